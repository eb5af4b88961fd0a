// The ISAM access layer over the practice database engine.
#include "db/isam.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "catalogue/schema.h"

// ---------------------------------------------------------------------------
// Descriptors and the file-number map
// ---------------------------------------------------------------------------
TableDesc TD_DATABASE = {1, 0, 3, 0};
TableDesc TD_PROCCODE = {2, 1, 1, 0};
TableDesc TD_RES = {3, 6, 1, 0};
TableDesc TD_APPT = {14, 9, 1, 0};
TableDesc TD_CLAIMINFO = {17, 16, 1, 0};
TableDesc TD_PAT = {4, 18, 1, 0};
TableDesc TD_COVERAGE = {6, 36, 1, 0};
TableDesc TD_EMPLOYER = {7, 38, 1, 0};
TableDesc TD_NOTES = {11, 44, 5, 0};
TableDesc TD_DEF = {12, 47, 1, 0};
TableDesc TD_ADDRESS = {10, 49, 1, 0};
TableDesc TD_INSURED = {5, 52, 1, 0};
TableDesc TD_PROC_LOG = {15, 55, 1, 0};
TableDesc TD_COMM = {18, 66, 1, 0};
TableDesc TD_INSPAY = {19, 69, 1, 0};
TableDesc TD_PAYPLAN = {24, 71, 1, 0};
TableDesc TD_AGING = {20, 75, 1, 0};
TableDesc TD_LETTER = {21, 77, 1, 0};
TableDesc TD_TOTALS = {23, 87, 1, 0};
TableDesc TD_PERIO = {28, 90, 1, 0};
TableDesc TD_TABLE92 = {16, 92, 5, 0};
TableDesc TD_APPTSETUP = {29, 94, 1, 0};
TableDesc TD_CCSETUP = {25, 97, 1, 0};
TableDesc TD_RECALL = {26, 100, 1, 0};
TableDesc TD_FEESCHED = {27, 106, 1, 0};
TableDesc TD_CCVIEW = {13, 108, 1, 0};
TableDesc TD_TABLE110 = {31, 110, 1, 0};
TableDesc TD_EXAM = {32, 113, 1, 0};
TableDesc TD_IMAGE = {30, 116, 1, 0};
TableDesc TD_WELLNESS = {33, 120, 1, 0};
TableDesc TD_REFERRAL = {9, 207, 1, 0};
TableDesc TD_INSPLAN = {8, 268, 1, 0};
TableDesc TD_CLAIM = {22, 282, 1, 0};

namespace {

// The range is inclusive at both ends, and several file numbers can lead to one descriptor, so 18
// through 27 all reach TD_PAT.
struct MapRow {
  int first;
  int last;
  TableDesc* desc;
};

// The ranges do not overlap, so the order of the rows does not matter to the scan in DescForFile.
// File numbers in the gaps, such as 28 to 35, belong to no table and make the operations return
// ISAM_BAD_FILE. TD_DATABASE has no row, because it is only passed to the table operations by
// descriptor.
const MapRow kFileMap[] = {
    {1, 5, &TD_PROCCODE},    {6, 8, &TD_RES},          {9, 15, &TD_APPT},
    {16, 17, &TD_CLAIMINFO}, {18, 27, &TD_PAT},        {36, 37, &TD_COVERAGE},
    {38, 40, &TD_EMPLOYER},  {44, 45, &TD_NOTES},      {47, 48, &TD_DEF},
    {49, 51, &TD_ADDRESS},   {52, 54, &TD_INSURED},    {55, 64, &TD_PROC_LOG},
    {66, 68, &TD_COMM},      {69, 70, &TD_INSPAY},     {71, 74, &TD_PAYPLAN},
    {75, 76, &TD_AGING},     {77, 80, &TD_LETTER},     {87, 89, &TD_TOTALS},
    {90, 91, &TD_PERIO},     {92, 93, &TD_TABLE92},    {94, 96, &TD_APPTSETUP},
    {97, 99, &TD_CCSETUP},   {100, 105, &TD_RECALL},   {106, 107, &TD_FEESCHED},
    {108, 109, &TD_CCVIEW},  {110, 112, &TD_TABLE110}, {113, 115, &TD_EXAM},
    {116, 118, &TD_IMAGE},   {120, 121, &TD_WELLNESS}, {207, 209, &TD_REFERRAL},
    {268, 275, &TD_INSPLAN}, {282, 287, &TD_CLAIM},
};

constexpr int kSlots = 34;  // slots 1..33
constexpr int kSetEntries = 256;

// Zero means no session. The session operations are what set it.
CDB_SESSION g_session = 0;
// Indexed directly by TableDesc::slot; 0 means the table is not open. OPNFIL fills an entry and
// CLSFIL clears it.
CDB_HANDLE g_handles[kSlots] = {};
// Sets begun by StartSet, kept here so that a later StepSet can continue them.
CDB_SET g_sets[kSetEntries] = {};
// Added to a table's slot to choose its entry in g_sets. It is 0 until SELSET stores n + 35, so
// slot 4 uses entry 4 by default and entry 41 after SELSET(2).
int32_t g_setSelector = 0;

void SetState(int result, int error, int fileNumber) {
  isamResult = static_cast<int16_t>(result);
  isamError = static_cast<int16_t>(error);
  isamFileNum = static_cast<int16_t>(fileNumber);
}

// Leaves isamResult alone, so the callers decide separately whether the result changes too.
void ReadEngineState() {
  isamError = CDB_GetLastErrorNum(g_session);
  isamFileNum = CDB_GetLastFileNum(g_session);
}

// The session's last result, error and file number become the layer's.
int TakeEngineResult() {
  isamResult = CDB_GetLastResultNum(g_session);
  ReadEngineState();
  return isamResult;
}

// True, with the no-session state set, when the layer has no session.
bool NoSession() {
  if (g_session != 0) return false;
  SetState(ISAM_NO_SESSION, ISAM_NO_SESSION, 0);
  return true;
}

// What every file-number operation begins with: a session, and the open
// handle of the table the file number belongs to. Returns the handle, or 0
// with the state set and *code holding what the operation returns.
CDB_HANDLE FrameHandle(int fileNumber, int* code, bool checkSession = true) {
  if (checkSession && g_session == 0) {
    SetState(ISAM_NO_SESSION, ISAM_NO_SESSION, 0);
    *code = ISAM_NO_SESSION;
    return 0;
  }
  // The checks run from session to map to handle, and the first that fails decides the code the
  // caller sees.
  TableDesc* desc = DescForFile(fileNumber);
  if (desc == nullptr) {
    SetState(ISAM_BAD_FILE, ISAM_BAD_FILE, fileNumber);
    *code = ISAM_BAD_FILE;
    return 0;
  }
  CDB_HANDLE handle = g_handles[desc->slot];
  if (handle == 0) {
    SetState(ISAM_NOT_OPEN, ISAM_NOT_OPEN, fileNumber);
    *code = ISAM_NOT_OPEN;
    return 0;
  }
  return handle;
}

// Runs an engine call, retrying while the record is locked when asked to.
template <class Call>
int RunOp(int fileNumber, bool retried, Call call) {
  int code = 0;
  CDB_HANDLE handle = FrameHandle(fileNumber, &code);
  if (handle == 0) return code;
  int attempt = 0;
  for (;;) {
    // What the engine call itself returns is not the outcome; that is read from the session right
    // afterwards.
    call(handle);
    isamResult = CDB_GetLastResultNum(g_session);
    // The first try counts towards the limit: with isamRetryCount at 10 there are at most ten
    // calls and nine pauses. A count of 1 or less gives a single call.
    if (retried && isamResult == CDB_ERR_LOCKED && attempt + 1 < isamRetryCount) {
      ++attempt;
      RetryPause();
      continue;
    }
    break;
  }
  ReadEngineState();
  return isamResult;
}

// The set-table entry of a walk on this file number's slot, or -1 when the
// selected set lies beyond the table.
int SetEntry(int fileNumber) {
  TableDesc* desc = DescForFile(fileNumber);
  if (desc == nullptr) return -1;
  int entry = desc->slot + g_setSelector;
  // The limit depends on the slot as well as the selector: with a selector of 230, slot 4 gives
  // entry 234, while slot 33 gives 263 and therefore -1.
  return entry < kSetEntries ? entry : -1;
}

// FRSSET passes 0 for `which` and LSTSET passes 1; both leave the set in g_sets for NXTSET and
// PRVSET.
int StartSet(int fileNumber, int which, const void* keyValue, void* buffer, int16_t length) {
  int entry = SetEntry(fileNumber);
  // Only the range error is raised here. With no session or an unmapped file number, RunOp returns
  // the code for that before the lambda runs, so a negative entry never indexes g_sets.
  if (g_session != 0 && DescForFile(fileNumber) != nullptr && entry < 0) {
    SetState(ISAM_SET_RANGE, ISAM_SET_RANGE, fileNumber);
    return ISAM_SET_RANGE;
  }
  return RunOp(fileNumber, true, [&](CDB_HANDLE h) {
    g_sets[entry] = CDB_StartSet(h, fileNumber, which, keyValue, buffer, length);
  });
}

// Continues the set that StartSet stored under the same slot and selector, so the selector must be
// the same as when the set began. File numbers of one table share a slot and therefore a set. The
// lambda ignores the handle, but RunOp still insists that the table is open.
int StepSet(int fileNumber, void* buffer, bool forward) {
  int entry = SetEntry(fileNumber);
  if (g_session != 0 && DescForFile(fileNumber) != nullptr && entry < 0) {
    SetState(ISAM_SET_RANGE, ISAM_SET_RANGE, fileNumber);
    return ISAM_SET_RANGE;
  }
  return RunOp(fileNumber, true, [&](CDB_HANDLE) {
    if (forward)
      CDB_NextRecInSet(g_sets[entry], buffer);
    else
      CDB_PrevRecInSet(g_sets[entry], buffer);
  });
}

// A zero-filled key block for a search: the caller's key bytes, then zeros
// up to the index's whole key (the engine reads that much) and 20 more.
std::vector<unsigned char> KeyBlock(int fileNumber, const void* keyValue, int keyLength) {
  // A negative length counts as an empty key. The copy below is then skipped, so keyValue is not
  // read at all.
  if (keyLength < 0) keyLength = 0;
  size_t size = static_cast<size_t>(keyLength);
  if (const schema::IndexDef* index = schema::FindIndex(fileNumber)) {
    // A caller may give only the leading part of a key: 4 bytes for an index whose whole key is 12
    // give a block of 32 bytes, 4 copied and 28 zero.
    size = std::max<size_t>(size, schema::KeyLength(*index));
  }
  std::vector<unsigned char> block(size + 20, 0);
  if (keyLength > 0) std::memcpy(block.data(), keyValue, static_cast<size_t>(keyLength));
  return block;
}

}  // namespace

int16_t isamResult = 0;
int16_t isamError = 0;
int16_t isamFileNum = 0;
int32_t isamRetryCount = 10;
int32_t isamPause = 0;

TableDesc* DescForFile(int fileNumber) {
  for (const MapRow& row : kFileMap) {
    if (fileNumber >= row.first && fileNumber <= row.last) return row.desc;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Session operations
// ---------------------------------------------------------------------------
int OPNISAM(int16_t, int16_t, int16_t) {
  // The three parameters are not used. The retry settings are loaded only once a session exists,
  // and loading them leaves isamResult as the engine gave it.
  g_session = CDB_StartSession(1);
  if (NoSession()) return ISAM_NO_SESSION;
  isamResult = CDB_GetLastResultNum(g_session);
  ReadEngineState();
  LoadRetrySettings();
  return isamResult;
}

int CLSISAM() {
  if (g_session == 0) {
    isamResult = isamError = ISAM_NO_SESSION;
    return ISAM_NO_SESSION;
  }
  CDB_EndSession(g_session);
  g_session = 0;
  // The state is set by hand because there is no longer a session to ask for it.
  SetState(0, 0, 0);
  return 0;
}

// Adopts a session started elsewhere. The one it replaces is not ended, so a caller that still
// needs it must fetch it with CURISAM first.
void USEISAM(CDB_SESSION session) {
  g_session = session;
  LoadRetrySettings();
}

CDB_SESSION CURISAM() { return g_session; }

// Returns 1 whatever happens; the outcome of the reopening is in isamResult. Without a session
// CLSISAM merely sets the state, so this then works as a plain open.
int RSTISAM() {
  CLSISAM();
  OPNISAM(12, 299, 8);
  return 1;
}

// Returns 0 when there is no session, but 0 is also a mode that EnsureLocks acts on, so only
// isamError tells the two apart.
int GETLKM() {
  if (NoSession()) return 0;
  int mode = CDB_GetLockMode(g_session);
  isamResult = CDB_GetLastResultNum(g_session);
  ReadEngineState();
  return mode;
}

// ---------------------------------------------------------------------------
// Table operations
// ---------------------------------------------------------------------------
int OPNFIL(TableDesc* desc) {
  if (NoSession()) return ISAM_NO_SESSION;
  // The whole database has no handle to keep; this branch only sets the session's access mode.
  if (desc->table == 0) {
    CDB_SetAccessMode(g_session, (desc->mode & 1) ? 1 : 2);
  } else {
    CDB_HANDLE handle = (desc->mode & 1) ? CDB_OpenFile(g_session, desc->table)
                                         : CDB_OpenFileExclusive(g_session, desc->table);
    // Whatever the engine returns is stored, 0 included, so a 0 leaves the table counted as not
    // open.
    g_handles[desc->slot] = handle;
  }
  return TakeEngineResult();
}

int CLSFIL(TableDesc* desc) {
  if (NoSession()) return ISAM_NO_SESSION;
  CDB_HANDLE handle = g_handles[desc->slot];
  // Closing a table that is not open, or the whole database, succeeds and clears the state, so
  // callers need not track what is open.
  if (desc->table == 0 || handle == 0) {
    SetState(0, 0, 0);
    return 0;
  }
  CDB_CloseFile(handle);
  // The slot is cleared before the outcome is read, so the table counts as closed even if the
  // engine reports an error.
  g_handles[desc->slot] = 0;
  return TakeEngineResult();
}

int CREIFIL(TableDesc* desc) {
  if (NoSession()) return ISAM_NO_SESSION;
  // Works from the table number alone and stores no handle; the table still needs OPNFIL before
  // record operations.
  CDB_CREIFIL(g_session, desc->table);
  return TakeEngineResult();
}

// ---------------------------------------------------------------------------
// Record operations
// ---------------------------------------------------------------------------
int FRSREC(int fn, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_FirstRec(h, fn, buffer); });
}
int NXTREC(int fn, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_NextRec(h, fn, buffer); });
}
int PRVREC(int fn, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_PrevRec(h, fn, buffer); });
}
int LSTREC(int fn, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_LastRec(h, fn, buffer); });
}
// The engine reads the index's whole key from this pointer, so a shorter key must be padded first,
// as KeyBlock does for FindRecord.
int EQLREC(int fn, const void* key, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_FindRec(h, fn, key, buffer); });
}
int GTEREC(int fn, const void* key, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_GreaterThanOrEqualRec(h, fn, key, buffer); });
}
int LTEREC(int fn, const void* key, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_LessThanOrEqualRec(h, fn, key, buffer); });
}
// The file number only selects the table's handle here; the record is chosen by position.
int REDREC(int fn, int32_t position, void* buffer) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_ReadRec(h, position, buffer); });
}
int FRSSET(int fn, const void* key, void* buffer, int16_t length) {
  return StartSet(fn, 0, key, buffer, length);
}
int LSTSET(int fn, const void* key, void* buffer, int16_t length) {
  return StartSet(fn, 1, key, buffer, length);
}
int NXTSET(int fn, void* buffer) { return StepSet(fn, buffer, true); }
int PRVSET(int fn, void* buffer) { return StepSet(fn, buffer, false); }
// Does not go through g_sets, so SELSET has no influence on it.
int MIDSET(int fn, int32_t value1, int32_t value2) {
  return RunOp(fn, true, [&](CDB_HANDLE h) { CDB_MIDSET(h, fn, value1, value2); });
}
int ADDREC(int fn, void* record) {
  // Operations that change records pass false for `retried`: a locked record comes back to the
  // caller after one call instead of being tried again.
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_AddRec(h, record); });
}
int RWTREC(int fn, const void* record) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_WriteRec(h, record); });
}
int ADDVREC(int fn, void* record, int length) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_AddVRec(h, record, length); });
}
int RWTVREC(int fn, const void* record, int length) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_WriteVRec(h, record, length); });
}
int DELREC(int fn) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_DeleteCurRec(h); });
}
int DELVREC(int fn) { return DELREC(fn); }

int UNLREC(int fn) {
  int code = 0;
  // The session check is skipped, but an unmapped file number or a table without a handle still
  // returns its code.
  CDB_HANDLE handle = FrameHandle(fn, &code, /*checkSession=*/false);
  if (handle == 0) return code;
  CDB_UnlockCurRecord(handle);
  if (g_session == 0) {
    SetState(0, 0, 0);
    return 0;
  }
  return TakeEngineResult();
}

int REDVREC(int fn, void* buffer, int size) {
  int code = 0;
  CDB_HANDLE handle = FrameHandle(fn, &code);
  if (handle == 0) return code;
  // The length is tested beforehand because the engine's read takes no buffer size. A record of
  // 100 bytes fits a size of 100; one of 101 is refused and the buffer stays untouched.
  int length = CDB_GetVarRecLength(handle);
  if (length > size) {
    SetState(ISAM_BUFFER_SMALL, ISAM_BUFFER_SMALL, fn);
    return ISAM_BUFFER_SMALL;
  }
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_ReadEntireVarRec(h, buffer); });
}

int SETCURI(int fn, int32_t position, const void* record, int length) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_SETCURI(h, fn, position, record, length); });
}
int UPDCURI(int fn, int mode) {
  return RunOp(fn, false, [&](CDB_HANDLE h) { CDB_UPDCURI(h, fn, mode); });
}

int32_t GETFPOS(int fn) {
  int code = 0;
  CDB_HANDLE handle = FrameHandle(fn, &code);
  if (handle == 0) {
    // For a table that is not open the result is cleared while isamError keeps ISAM_NOT_OPEN, so a
    // caller must look at isamError to tell this 0 from a position. The other failures leave
    // isamResult set.
    if (code == ISAM_NOT_OPEN) isamResult = 0;
    return 0;
  }
  int32_t position = CDB_GetFilePos(handle);
  ReadEngineState();
  return position;
}

int32_t NXTSERIAL(int fn) {
  int code = 0;
  CDB_HANDLE handle = FrameHandle(fn, &code);
  if (handle == 0) return 0;
  const int32_t id = CDB_NextSerialId(handle);
  // Unlike GETFPOS and GETVLEN, this also stores the result, so a caller that gets 0 can look at
  // isamResult.
  isamResult = CDB_GetLastResultNum(g_session);
  ReadEngineState();
  return id;
}

int GETVLEN(int fn) {
  int code = 0;
  CDB_HANDLE handle = FrameHandle(fn, &code);
  if (handle == 0) {
    // Follows the same rule as GETFPOS: the result is cleared and only isamError shows that the
    // table was not open.
    if (code == ISAM_NOT_OPEN) isamResult = 0;
    return 0;
  }
  int length = CDB_GetVarRecLength(handle);
  ReadEngineState();
  return length;
}

// Builds nothing: the caller's pointer comes back unchanged and must stay valid through the
// search. Its effects are the session check and the clearing of the state, and a null return for a
// non-null key means there is no session.
const void* BLDKEY(int, const void* keyValue) {
  if (g_session == 0) {
    isamResult = isamError = ISAM_NO_SESSION;
    return nullptr;
  }
  SetState(0, 0, 0);
  return keyValue;
}

// ---------------------------------------------------------------------------
// Locks and sets
// ---------------------------------------------------------------------------
int LKISAM(int lockMode) {
  // The mode applies to the session, not to one table, so changing it affects work on the other
  // tables too.
  if (NoSession()) return ISAM_NO_SESSION;
  CDB_LKISAM(g_session, lockMode);
  return TakeEngineResult();
}

// Only checks the request; nothing is reserved, since g_sets has a fixed size. A count of 220
// passes and 221 gives ISAM_SET_RANGE. While a set is selected the answer is ISAM_SET_SELECTED, so
// RELSETS must come first.
int DCLSETS(int count) {
  int result = 0;
  if (g_session == 0)
    result = ISAM_NO_SESSION;
  else if (g_setSelector != 0)
    result = ISAM_SET_SELECTED;
  else if (count > 220)
    result = ISAM_SET_RANGE;
  SetState(result, result, 0);
  return result;
}

int SELSET(int n) {
  if (g_session == 0) {
    isamResult = isamError = ISAM_NO_SESSION;
    return ISAM_NO_SESSION;
  }
  g_setSelector = n + 35;
  // Accepted values run from 0 to 220, as 220 + 35 is 255. The offset keeps selected entries clear
  // of the default ones: the lowest is 36, for n 0 and slot 1, while unselected tables use 1 to
  // 33.
  int result = (n + 35 > 255 || n < 0) ? ISAM_SET_RANGE : 0;
  isamResult = isamError = static_cast<int16_t>(result);
  return result;
}

int RELSETS() {
  if (g_session == 0) {
    isamResult = isamError = ISAM_NO_SESSION;
    return ISAM_NO_SESSION;
  }
  // Only the selection is dropped. The sets stay in g_sets, and selecting the same n again reaches
  // them.
  g_setSelector = 0;
  isamResult = isamError = 0;
  return 0;
}

int LoadRetrySettings() {
  isamRetryCount = CSP_ReadSettingInt("CSCTREEM", "RETRY", 10);
  isamPause = CSP_ReadSettingInt("CSCTREEM", "PAUSE", 0);
  if (isamPause > 200) isamPause = 200;
  // Keeps the total wait for one operation within about two seconds: a count of 20 with a pause of
  // 150 would be 3000 ms, so the count becomes 2000 / 150 = 13. The product is taken in 64 bits
  // because a large count from the settings could overflow an int.
  if (isamPause >= 1 && static_cast<int64_t>(isamRetryCount) * isamPause > 2000)
    isamRetryCount = 2000 / isamPause;
  return 1;
}

int RetryPause() {
  // With no pause configured, RunOp's retries follow each other at once.
  if (isamPause < 1) return 1;
  // A busy wait on the time of day; epoch seconds so that a minute boundary
  // cannot make the elapsed time negative.
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Both nanosecond parts are reduced to milliseconds: from 10.900 s to 11.050 s this is 1000 -
    // 900 + 50 = 150.
    int64_t elapsed = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 -
                      start.tv_nsec / 1000000 + now.tv_nsec / 1000000;
    if (elapsed >= isamPause) break;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Error reports
// ---------------------------------------------------------------------------
namespace {

// The position in the list is the offset of the table's message within each block of messages, so
// entries must not be moved or removed. The -1 entries hold places that no table uses, and a table
// not listed gets 22, one past the last entry.
int TableReportIndex(int table) {
  static const int kTables[] = {1,  6,  9,  16, 18, 268, 36, 38, 207, 49, 44,
                                47, -1, 52, 55, 92, -1,  66, 69, 75,  77, 282};
  for (int i = 0; i < static_cast<int>(sizeof kTables / sizeof kTables[0]); ++i) {
    if (kTables[i] == table) return i;
  }
  return 22;
}

}  // namespace

int ErrorReportNumber(ReportKind kind, int table, int error) {
  // Both arrays are indexed by ReportKind and must follow its order. A failed write on table 18
  // gives 3155 + 4 = 3159, and one on the unlisted table 90 gives 3155 + 22 = 3177.
  static const int kBase[] = {3062, 3086, 3109, 3132, 3155};
  static const int kWhole[] = {0, 3205, 3206, 3207, 3208};
  // For the whole database the number depends on the kind alone. The 0 for kReportOpen is not
  // shown by ReportDbError, which handles that case before asking for a number.
  if (table == 0) return kWhole[kind];
  // This one combination has its own message instead of the 3155 + 10 = 3165 it would otherwise
  // get.
  if (kind == kReportWrite && table == 44 && error == 2) return 3283;
  return kBase[kind] + TableReportIndex(table);
}

void ReportDbError(ReportKind kind, int table, int error, int fileNumber) {
  if (kind == kReportOpen && table == 0) {
    CSP_DBFindErr(GetDesktopWindow());
    return;
  }
  CSP_MessageNum(GetActiveWindow(), 6, ErrorReportNumber(kind, table, error), error, fileNumber, 0);
}

// ---------------------------------------------------------------------------
// Reporting routines
// ---------------------------------------------------------------------------
int OpenTable(TableDesc* desc) {
  // The sense is reversed from OPNFIL: 1 means the caller may go on, 0 that it may not.
  if (OPNFIL(desc) == 0) return 1;
  // Gets its own message and still counts as success, so a return of 1 does not mean that OPNFIL
  // returned 0.
  if (isamError == CDB_ERR_EXCLUSIVE) {
    CSP_MessageNum(GetActiveWindow(), 6, 9048, desc->table, 0, 0);
    return 1;
  }
  // Kept in a local so that the tests below do not depend on what the report leaves in isamError.
  int error = isamError;
  ReportDbError(kReportOpen, desc->table, error, isamFileNum);
  // These two errors show a second message and then let the caller continue.
  if (error == CDB_ERR_REBUILT || error == CDB_ERR_REPAIRED) {
    CSP_MessageNum(GetActiveWindow(), 6, 9049, desc->table, 0, 0);
    return 1;
  }
  return 0;
}

// A failed close is shown to the user but not passed on; the return is 1 either way.
int CloseTable(TableDesc* desc) {
  if (CLSFIL(desc) != 0) ReportDbError(kReportClose, desc->table, isamError, isamFileNum);
  return 1;
}

// Expects the table to be open already, unlike ReadRecordOnce. Returns 0 with the record in the
// buffer, or the error number.
int FindRecord(HWND owner, TableDesc* desc, int fileNumber, const void* keyValue, int keyLength,
               void* buffer) {
  std::vector<unsigned char> block = KeyBlock(fileNumber, keyValue, keyLength);
  for (;;) {
    const void* key = BLDKEY(fileNumber, block.data());
    if (key == nullptr) return isamError;
    if (EQLREC(fileNumber, key, buffer) == 0) return 0;
    // EQLREC has used up its own retries by now, so the user is asked. Choosing retry begins a new
    // round with the same key block.
    if (isamError == CDB_ERR_LOCKED) {
      if (CSP_LockedRetry(owner, desc->table) == IDRETRY) continue;
      break;
    }
    // A missing record is an ordinary answer, returned without a message; the remaining errors are
    // shown first.
    if (isamError == CDB_ERR_NOT_FOUND) break;
    CSP_DBError(GetActiveWindow(), desc->table, isamError, isamFileNum);
    break;
  }
  return isamError;
}

int ReadRecordOnce(HWND owner, int lockFlag, TableDesc* desc, int fileNumber, const void* keyValue,
                   int keyLength, void* buffer, int16_t* fileNumberOut) {
  // Nothing was opened for use, so this return skips the closing and lock handling at the end.
  if (!OpenTable(desc)) {
    if (fileNumberOut) *fileNumberOut = isamFileNum;
    return isamError;
  }
  std::vector<unsigned char> block = KeyBlock(fileNumber, keyValue, keyLength);
  int outcome = 0;
  for (;;) {
    // The lock mode must be set before the read it is meant to cover, and a refusal ends the
    // attempt without reading.
    if (lockFlag == 1 && LKISAM(2) != 0) {
      if (fileNumberOut) *fileNumberOut = isamFileNum;
      outcome = isamError;
      ReportDbError(kReportLock, desc->table, isamError, isamFileNum);
      break;
    }
    const void* key = BLDKEY(fileNumber, block.data());
    if (key != nullptr && EQLREC(fileNumber, key, buffer) == 0) {
      outcome = 0;
      break;
    }
    if (isamError == CDB_ERR_NOT_FOUND) {
      if (fileNumberOut) *fileNumberOut = isamFileNum;
      outcome = CDB_ERR_NOT_FOUND;
      break;
    }
    if (isamError == CDB_ERR_LOCKED) {
      if (CSP_LockedRetry(owner, desc->table) == IDRETRY) {
        // Undone before the next round, because the top of the loop sets mode 2 again.
        if (lockFlag == 1) LKISAM(0);
        continue;
      }
      if (fileNumberOut) *fileNumberOut = isamFileNum;
      outcome = CDB_ERR_LOCKED;
      break;
    }
    CSP_DBError(GetActiveWindow(), desc->table, isamError, isamFileNum);
    if (fileNumberOut) *fileNumberOut = isamFileNum;
    outcome = isamError;
    break;
  }
  // Closing overwrites the error state, which is why the result was kept in `outcome`. The table
  // is closed even when the record was found, so a following WriteRecord needs it opened again.
  CloseTable(desc);
  // After a successful read the lock mode stays on, and a caller that passed 1 must end it with
  // LKISAM(0).
  if (lockFlag == 1 && outcome != 0) LKISAM(0);
  return outcome;
}

int WriteRecord(HWND, TableDesc* desc, int fileNumber, const void* record) {
  if (RWTREC(fileNumber, record) == 0) return 0;
  // Saved before the report, so the caller gets the write's own error whatever the message display
  // does to the state.
  int error = isamError;
  ReportDbError(kReportWrite, desc->table, error, isamFileNum);
  return error;
}

int AddRecord(HWND, TableDesc* desc, int fileNumber, void* record) {
  if (ADDREC(fileNumber, record) == 0) return 0;
  int error = isamError;
  // Adding shares the message block of rewriting, so the user sees the same text for both.
  ReportDbError(kReportWrite, desc->table, error, isamFileNum);
  return error;
}

// Takes no key: it deletes the engine's current record, so the caller must have positioned on the
// right one first.
int DeleteRecord(HWND, TableDesc* desc, int fileNumber) {
  if (DELREC(fileNumber) == 0) return 0;
  int error = isamError;
  ReportDbError(kReportDelete, desc->table, error, isamFileNum);
  return error;
}

int ShowMessage(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 255 characters plus the terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  MessageBox(GetActiveWindow(), text, "Message", MB_OK);
  return 1;
}

// ---------------------------------------------------------------------------
// Lock-mode routines
// ---------------------------------------------------------------------------
int SuspendLocks() {
  // The returned mode must be handed to ResumeLocks, which uses it to choose the matching call.
  int mode = GETLKM();
  if (mode == 2 || mode == 3 || mode == 4 || mode == 11) LKISAM(5);
  return mode;
}

// The numbers given to LKISAM differ from the modes GETLKM reported: a mode of 3 was suspended
// with 5 and is resumed with 8. Modes that SuspendLocks left alone are left alone here too.
void ResumeLocks(int mode) {
  switch (mode) {
    case 2:
      LKISAM(6);
      break;
    case 3:
      LKISAM(8);
      break;
    case 4:
      LKISAM(7);
      break;
    case 11:
      LKISAM(14);
      break;
    default:
      break;
  }
}

int EnsureLocks() {
  int mode = GETLKM();
  // Modes above 11 are left as they are, and RestoreLocks ignores them in turn.
  if (mode > 11) return mode;
  switch (mode) {
    case 0:
      LKISAM(2);
      break;
    // These modes are first suspended with 5 and then resumed with 6, the call ResumeLocks uses
    // for mode 2.
    case 3:
    case 4:
    case 11:
      LKISAM(5);
      LKISAM(6);
      break;
    case 5:
      LKISAM(6);
      break;
    default:
      break;
  }
  return mode;
}

// Undoes EnsureLocks from the mode it returned. For mode 4, EnsureLocks issued 5 and 6, and this
// issues 5 and 7. Mode 2 needs nothing in either routine, so a caller that already had it keeps
// it.
void RestoreLocks(int mode) {
  switch (mode) {
    case 0:
      LKISAM(0);
      break;
    case 3:
      LKISAM(5);
      LKISAM(8);
      break;
    case 4:
      LKISAM(5);
      LKISAM(7);
      break;
    case 5:
      LKISAM(5);
      break;
    case 11:
      LKISAM(5);
      LKISAM(14);
      break;
    default:
      break;
  }
}
