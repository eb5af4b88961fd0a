// Walks of a table through the ISAM access layer, as the utilities make them.
//
// Reads ride out another station changing the table under the walk: a read
// that ends with 160 (the index changed while read) is repeated, up to six
// attempts in all. A read that still ends with 160 after that counts as
// failed.
#pragma once

constexpr int kWalkReadAttempts = 6;

// FRSREC on the file number, repeated while it ends with 160. Returns the
// layer's result (0 read, 101 nothing there, other codes failures).
int FirstRecordRetrying(int fileNumber, void* buffer);
// NXTREC on the file number, repeated while it ends with 160.
int NextRecordRetrying(int fileNumber, void* buffer);

// Stepping a walk the way the utilities that go on past a failed read do: a
// failed step is shown and the walk goes on with the record still in the
// buffer, but a read error that comes back on the very next step as well
// ends the walk, so a file that keeps failing at one place cannot hold it.
enum WalkStep {
  kWalkBroken = -1,  // a read error came back on the next step: stop here
  kWalkEnd = 0,      // no more records (101)
  kWalkNext = 1,     // a record to work on is in the buffer
};

// Steps the walk on `fileNumber` (NextRecordRetrying). `failedReads` counts
// the failed steps in a row; set it to 0 when the walk starts. Each failed
// step shows "\nerror NXTREC, %d" with the layer's error.
WalkStep NextInWalk(int fileNumber, void* buffer, int* failedReads);

#include <windows.h>

// Rewrites the current record of a walk from its changed copy (RWTREC) and
// puts the walk back on the record's place (GETFPOS, SETCURI). A failed
// rewrite is shown as "RWTREC(file,cRecBuf2): error file". Returns 1 when
// the record was rewritten.
int RewriteInWalk(HWND owner, int fileNumber, const void* copy);
// Shows a walk read that failed: "FRSREC(file,cRecBuf): error file" for the
// first read, "NXTREC(...)" for the others.
void ShowWalkReadError(HWND owner, int fileNumber, bool firstRead);
