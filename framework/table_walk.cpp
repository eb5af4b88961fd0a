/*
 * Steps through an ISAM table one record at a time, repeats a read while the index change code
 * comes back, and rewrites records without losing the walk's place. The caller reads the first
 * record, then steps with a failure count it owns. Messages take their codes from the layer's
 * isamError and isamFileNum, so each is built right after the call it reports.
 */
#include "framework/table_walk.h"

#include <cstdio>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"

namespace {

int Retrying(int (*read)(int, void*), int fileNumber, void* buffer) {
  int result = 0;
  for (int attempt = 0; attempt < kWalkReadAttempts; ++attempt) {
    result = read(fileNumber, buffer);
    if (result != CDB_ERR_INDEX_CHANGED) break;
  }
  return result;
}

}  // namespace

int FirstRecordRetrying(int fileNumber, void* buffer) {
  return Retrying(FRSREC, fileNumber, buffer);
}

int NextRecordRetrying(int fileNumber, void* buffer) {
  return Retrying(NXTREC, fileNumber, buffer);
}

WalkStep NextInWalk(int fileNumber, void* buffer, int* failedReads) {
  if (NextRecordRetrying(fileNumber, buffer) == 0) {
    *failedReads = 0;
    return kWalkNext;
  }
  if (isamError == CDB_ERR_NOT_FOUND) return kWalkEnd;
  ShowMessage("\nerror NXTREC, %d", isamError);
  return ++*failedReads >= 2 ? kWalkBroken : kWalkNext;
}

int RewriteInWalk(HWND owner, int fileNumber, const void* copy) {
  // Taken before RWTREC and restored on both outcomes, so a failed rewrite leaves the walk on the
  // same record too.
  int32_t position = GETFPOS(fileNumber);
  int rewritten = RWTREC(fileNumber, copy) == 0 ? 1 : 0;
  if (!rewritten) {
    char text[96];
    snprintf(text, sizeof text, "RWTREC(%d,cRecBuf2): %d %d", fileNumber, isamError, isamFileNum);
    MessageBox(owner, text, "", MB_OK);
  }
  SETCURI(fileNumber, position, nullptr, 0);
  return rewritten;
}

void ShowWalkReadError(HWND owner, int fileNumber, bool firstRead) {
  char text[96];
  snprintf(text, sizeof text, firstRead ? "FRSREC(%d,cRecBuf): %d %d" : "NXTREC(%d,cRecBuf): %d %d",
           fileNumber, isamError, isamFileNum);
  MessageBox(owner, text, "", MB_OK);
}
