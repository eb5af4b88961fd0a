// The safety net of maint: a snapshot of the data directory before every
// command that changes the database, and what-if runs on a throwaway copy.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "platform/snapshot/include/snapshot.h"

// Before WinMain opens the database: with --what-if, copies the database
// (held exclusively while copied) into a throwaway folder and makes that
// the data directory of the run. False when the run cannot start.
bool StartWhatIf(HWND hwnd);

// After the message loop: with --what-if, writes the differences between
// the real database and the throwaway copy to whatif.txt in the export
// directory, opens it in the report viewer and removes the copy.
void FinishWhatIf(HWND hwnd);

// When the snapshot of a command is taken (docs/snapshots.md).
enum SnapshotPoint {
  kNever,          // the command only reads the database
  kAtReport,       // when its report is started: after its last question, before its first change
  kAtFirstChange,  // just before its first record change (or its report, whichever comes first)
  kAtStart,        // when it starts, before its dialog; kept only when it changed the database
};

// When a command starts (before its dialog), while the database is held
// exclusively. The snapshot holds what `scope` names: the tables the
// command can change and, when it changes them, the settings files (the
// whole database when the scope names no table). kAtStart: the snapshot is taken now. kAtReport: it
// is taken when the command starts its report, and not at all when the command is cancelled before;
// should it then fail and the user choose not to run without one, the report is not started, so the
// run changes nothing. kAtFirstChange: it is taken when the command's first record add, rewrite or
// delete reaches the engine (or its report starts first); should it fail and the user choose not to
// run without one, that change and every later one of the run are refused (CDB_ERR_REFUSED).
// Nothing is taken with --no-snapshot or --what-if. False when the snapshot could not be taken now
// and the user chose not to run the command without one. Every call is paired with AfterCommand
// (commands may nest: one sent while another runs its message pump).
bool BeginCommand(HWND hwnd, const char* name, SnapshotPoint point,
                  const snap::SnapshotScope& scope);

// When the command has returned (or was not run): a snapshot of a run that
// changed nothing is removed (the database is as it was), else the oldest
// snapshots are pruned to the number kept.
void AfterCommand();

// What the command table (shell/commands.cpp) declares of each command's
// snapshot, for the tests of the table.
struct CommandSnapshotDecl {
  int id;
  const char* name;
  SnapshotPoint point;
  snap::SnapshotScope scope;
};
std::vector<CommandSnapshotDecl> CommandSnapshotTable();
