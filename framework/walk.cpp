/*
 * Maps one NXTREC result to a walk step; a success clears the caller's count, so separated
 * failures never add up.
 */
#include "framework/walk.h"

#include "db/cspdb32.h"
#include "db/isam.h"

WalkStep NextInWalk(int fileNumber, void* buffer, int* failedReads) {
  if (NXTREC(fileNumber, buffer) == 0) {
    *failedReads = 0;
    return kWalkNext;
  }
  if (isamError == CDB_ERR_NOT_FOUND) return kWalkEnd;
  ShowMessage("\nerror NXTREC, %d", isamError);
  return ++*failedReads >= 2 ? kWalkBroken : kWalkNext;
}
