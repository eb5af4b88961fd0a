#include "framework/table_walk.h"

#include <cstdio>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "framework/abort.h"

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

bool OpenRunTables(TableDesc* const* tables, size_t count) {
  for (size_t opened = 0; opened < count; ++opened) {
    if (!OpenTable(tables[opened])) {
      while (opened > 0) CloseTable(tables[--opened]);
      return false;
    }
  }
  return true;
}

void CloseRunTables(TableDesc* const* tables, size_t count) {
  for (size_t i = count; i > 0; --i) CloseTable(tables[i - 1]);
}

bool OpenProgressWalk(ProgressWalk* walk, HWND owner, HINSTANCE instance, const char* title) {
  walk->owner = owner;
  walk->read = 0;
  walk->position = 0;
  walk->result = 1;
  walk->started = false;
  return OpenAbortDialogWide(owner, instance, title, 1) != 0;
}

bool NextProgressRecord(ProgressWalk* walk, void* buffer) {
  const int status = walk->started ? NextRecordRetrying(walk->fileNumber, buffer)
                                   : FirstRecordRetrying(walk->fileNumber, buffer);
  walk->started = true;
  if (status != 0) {
    if (isamError != CDB_ERR_NOT_FOUND) walk->result = 0;
    return false;
  }
  if (CheckAbort()) return false;
  ++walk->read;
  char count[32];
  snprintf(count, sizeof count, "%ld", walk->read);
  SetAbortLine(walk->owner, count, 1);
  walk->position = GETFPOS(walk->dataFile);
  return true;
}

void CloseProgressWalk(ProgressWalk* walk) { CloseAbortDialog(walk->owner); }
