// maint's Database Health Report: the Run menu command and `maint --health`.
#pragma once

#include <windows.h>

// The menu command: the option dialog (report name, leave out names), then
// the report with its progress dialog. The database stays held by maint
// only while it is copied.
int RunHealthReport(HWND hwnd, HINSTANCE instance);

// With --health (and --no-names): after sign-in, makes the report (name
// "health") and returns the program's exit code (0 when the report was
// written, 1 when it failed or was cancelled); the program then ends. -1
// without --health.
int HealthAtStartUp(HWND hwnd, HINSTANCE instance);
