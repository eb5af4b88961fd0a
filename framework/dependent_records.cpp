/*
 * Deletes at most one record per call by looking its key up in an index, with one shared routine
 * that opens the table, finds, deletes and closes again.
 */
#include "framework/dependent_records.h"

#include <vector>

#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"

namespace {

// Finds the record with the key in the index and deletes it.
int DeleteByKey(CDB_SESSION session, int table, int index, const void* key) {
  CDB_HANDLE handle = CDB_OpenFile(session, table);
  if (handle == 0) return CDB_GetLastErrorNum(session) != 0 ? CDB_GetLastErrorNum(session) : -1;
  const schema::TableDef* def = schema::FindTable(table);
  std::vector<unsigned char> record(def->recordLength + 64, 0);
  int error = 0;
  CDB_FindRec(handle, index, key, record.data());
  if (CDB_GetLastResultNum(session) == 0) {
    CDB_DeleteCurRec(handle);
    if (CDB_GetLastResultNum(session) != 0) error = CDB_GetLastErrorNum(session);
  } else if (CDB_GetLastErrorNum(session) != CDB_ERR_NOT_FOUND) {
    // Not finding the record is success, since there is then nothing to delete; other lookup
    // errors are returned.
    error = CDB_GetLastErrorNum(session);
  }
  CDB_CloseFile(handle);
  return error;
}

}  // namespace

int DeleteOwnedNote(CDB_SESSION session, uint8_t type, int32_t id) {
  // Key layout: the type in byte 0, the id from byte 1, the bytes after it zero.
  unsigned char key[9] = {type};
  rec::SetI32(key, sizeof key, 1, id);
  return DeleteByKey(session, FN_NOTES_DATA, FN_NOTES_IDX1, key);
}

int DeleteClaimInformation(CDB_SESSION session, int32_t claimInfoId) {
  if (claimInfoId == 0) return 0;
  return DeleteByKey(session, FN_CLAIMINFO_DATA, FN_CLAIMINFO_IDX1, &claimInfoId);
}
