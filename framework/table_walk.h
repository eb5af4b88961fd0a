// Walks of a table through the ISAM access layer, as the utilities make them.
//
// Reads ride out another station changing the table under the walk: a read
// that ends with 160 (the index changed while read) is repeated, up to six
// attempts in all. A read that still ends with 160 after that counts as
// failed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct TableDesc;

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

// Rewrites the current record of a walk from its changed copy (RWTREC) and
// puts the walk back on the record's place (GETFPOS, SETCURI). A failed
// rewrite is shown as "RWTREC(file,cRecBuf2): error file". Returns 1 when
// the record was rewritten.
int RewriteInWalk(HWND owner, int fileNumber, const void* copy);
// Shows a walk read that failed: "FRSREC(file,cRecBuf): error file" for the
// first read, "NXTREC(...)" for the others.
void ShowWalkReadError(HWND owner, int fileNumber, bool firstRead);

// The tables a run holds open from its start to its end, opened all or
// none: when one cannot be opened (the layer has shown why) the ones
// already opened are closed again and the result is false. They are closed
// in the reverse order.
bool OpenRunTables(TableDesc* const* tables, size_t count);
void CloseRunTables(TableDesc* const* tables, size_t count);

// A walk of one table from its first record to its last under the shared
// abort dialog (wide form), with the reads riding out 160 as above:
//
//   ProgressWalk walk = {FN_PAT_IDX1, FN_PAT_DATA};
//   if (!OpenProgressWalk(&walk, owner, instance, "Checking ...")) ...;
//   while (NextProgressRecord(&walk, buffer)) { ... walk.position ... }
//   CloseProgressWalk(&walk);
//   walk.read, walk.result
//
// Before a record is handed over the abort dialog is polled: an abort ends
// the walk (the result stays 1). Each record handed over is counted in
// `read` and its count shown on the dialog's bottom line ("%ld"), and its
// place in the data file is in `position`, for putting the walk back on it
// (SETCURI) after work that moved the table's current record. A read that
// fails with anything but "no more records" ends the walk with result 0.
struct ProgressWalk {
  int fileNumber;  // the file walked: an index (its order) or the data file
  int dataFile;    // the table's data file
  // Run state, kept by the functions below.
  HWND owner = nullptr;
  long read = 0;
  int32_t position = 0;
  int result = 1;
  bool started = false;
};

// Opens the walk's abort dialog over the owner; false when it cannot be made.
bool OpenProgressWalk(ProgressWalk* walk, HWND owner, HINSTANCE instance, const char* title);
// Reads the walk's next record (the first at the first call) into buffer;
// false when the walk has ended.
bool NextProgressRecord(ProgressWalk* walk, void* buffer);
// Closes the walk's abort dialog.
void CloseProgressWalk(ProgressWalk* walk);
