// Reads of a table walk through the ISAM access layer that ride out another
// station changing the table under the walk: a read that ends with 160 (the
// index changed while read) is repeated, up to six attempts in all. A read
// that still ends with 160 after that counts as failed.
#pragma once

constexpr int kWalkReadAttempts = 6;

// FRSREC on the file number, repeated while it ends with 160. Returns the
// layer's result (0 read, 101 nothing there, other codes failures).
int FirstRecordRetrying(int fileNumber, void* buffer);
// NXTREC on the file number, repeated while it ends with 160.
int NextRecordRetrying(int fileNumber, void* buffer);

#include <windows.h>

// Rewrites the current record of a walk from its changed copy (RWTREC) and
// puts the walk back on the record's place (GETFPOS, SETCURI). A failed
// rewrite is shown as "RWTREC(file,cRecBuf2): error file". Returns 1 when
// the record was rewritten.
int RewriteInWalk(HWND owner, int fileNumber, const void* copy);
// Shows a walk read that failed: "FRSREC(file,cRecBuf): error file" for the
// first read, "NXTREC(...)" for the others.
void ShowWalkReadError(HWND owner, int fileNumber, bool firstRead);
