// The safety net of maint: a snapshot of the data directory before every
// command that changes the database, and what-if runs on a throwaway copy.
#pragma once

#include <string>

#include <windows.h>

// Before WinMain opens the database: with --what-if, copies the database
// (held exclusively while copied) into a throwaway folder and makes that
// the data directory of the run. False when the run cannot start.
bool StartWhatIf(HWND hwnd);

// After the message loop: with --what-if, writes the differences between
// the real database and the throwaway copy to whatif.txt in the export
// directory, opens it in the report viewer and removes the copy.
void FinishWhatIf(HWND hwnd);

// When command `id` starts: a snapshot of the database unless the command
// only reads, --no-snapshot or --what-if was given. False when the user
// chose not to run the command without one. *taken is the snapshot's
// path ("" when none was taken).
bool SnapshotBeforeCommand(HWND hwnd, int id, const char* name, std::string* taken);

// When the command has returned: the oldest snapshots are pruned to the
// number kept.
void AfterCommand(const std::string& taken);
