// Program-wide state of the maint shell.
#pragma once

#include <windows.h>

#include <cstdint>

extern HINSTANCE hInst;         // the program instance, passed to every utility
extern int32_t DeleteGuarFlag;  // 1 when the command line is exactly "DELETE GUAR"

constexpr const char* kMainClass = "Maint";
constexpr const char* kMainTitle = "Cuspora Maintenance Utility";

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the utility of a main-window command. Returns 0 when the command has
// no row in the command table (the caller passes it on to DefWindowProc).
int DispatchCommand(HWND hwnd, int commandId);

// 1 when the command line turns on the deleting mode of Verify Guarantor/Aging.
int IsDeleteGuarCommandLine(const char* commandLine);

// Shows the open database and the runs of the session in the main window's
// panel (after start-up and after each command).
void RefreshRunsPanel(HWND hwnd);
// Tab, Enter and the arrows among the panel's controls, as in a dialog:
// true when the message was handled.
bool IsPanelMessage(HWND hwnd, MSG* msg);
