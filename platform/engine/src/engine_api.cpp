// The engine's call interface (platform/engine/include/cspdb32.h): database, sessions, access
// modes, tables, records, walks, sets, record locks and the lock audit. Each
// call takes the engine's mutex, checks its arguments and hands the work to
// the machinery in engine.cpp and table.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/engine_internal.h"

using namespace cdb;

// ---- database and sessions -----------------------------------------------------

int CDB_InitDataBase(const char* dataDirectory) {
  ENGINE_LOCK;
  // A null or empty directory is answered with 2 here, before OpenDatabase is reached.
  if (dataDirectory == nullptr || *dataDirectory == 0) return 2;
  return OpenDatabase(NormaliseDir(dataDirectory));
}

// The session number is the slot number, so the lowest free slot from 1 up is taken and 0 is left
// to mean failure. With slots 1 and 2 in use the caller gets 3; with every slot in use it gets 0.
CDB_SESSION CDB_StartSession(int kind) {
  ENGINE_LOCK;
  Db& db = TheDb();
  if (!db.initialised || kind < 0) return 0;
  for (int s = 1; s <= kMaxSessions; ++s) {
    if (db.sessions[s].used) continue;
    // The slot may have served an earlier session, so it is reset before use; old locks, modes and
    // results must not show through.
    db.sessions[s] = Session{};
    db.sessions[s].used = true;
    // A session is handed out even when presence can't be had. It then carries access mode 0, and
    // OpenTable tries again and raises the mode to 1.
    db.sessions[s].accessMode = AcquirePresence() ? 1 : 0;
    return CDB_SESSION(s);
  }
  return 0;
}

// Order matters here: handles are closed and locks freed while the session still exists, then the
// slot is cleared, and only then is the presence lock reconsidered for the sessions that remain.
int CDB_EndSession(CDB_SESSION session) {
  ENGINE_LOCK;
  Db& db = TheDb();
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  // Counting i down to 1 and using i - 1 keeps the unsigned index from wrapping below zero. Free
  // slots hold null and are skipped.
  for (size_t i = db.handles.size(); i > 0; --i)
    if (db.handles[i - 1] && db.handles[i - 1]->session == session)
      CloseHandle(db.handles[i - 1].get());
  FreeSessionLocks(session, 0);
  *s = Session{};
  // The ended session's slot is already cleared, so this scan sees only the sessions that stay.
  bool any = false, exclusive = false;
  for (int i = 1; i <= kMaxSessions; ++i) {
    any |= db.sessions[i].used;
    exclusive |= db.sessions[i].used && db.sessions[i].accessMode == 2;
  }
  // Others may open the database from now on: every change goes to the files.
  if (db.presence == 2 && !exclusive) MakeAllDurable();
  // The last session out gives up the presence lock altogether. If others remain but none is in
  // mode 2, a write lock is only lowered to a shared one, so the database still counts as in use.
  if (!any) {
    LockRange(db.lockFd, kPresenceOffset, F_UNLCK, false);
    db.presence = 0;
  } else if (db.presence == 2 && !exclusive) {
    LockRange(db.lockFd, kPresenceOffset, F_RDLCK, false);
    db.presence = 1;
  }
  return 1;
}

// Mode 1 is shared and mode 2 exclusive; other values are refused. The file lock belongs to the
// process as a whole, while accessMode belongs to the session, so the two are kept in step by
// looking at all sessions.
int CDB_SetAccessMode(CDB_SESSION session, int mode) {
  ENGINE_LOCK;
  Db& db = TheDb();
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  if (mode == 1) {
    if (db.presence == 0 && !AcquirePresence()) return Fail(s, CDB_ERR_ACCESS_DENIED, 0);
    // Set before the scan below, so that this session no longer counts as an exclusive one.
    s->accessMode = 1;
    bool exclusive = false;
    for (int i = 1; i <= kMaxSessions; ++i)
      exclusive |= db.sessions[i].used && db.sessions[i].accessMode == 2;
    // The write lock is lowered only when no session needs it. With sessions 1 and 2 both in mode
    // 2, session 1 going to mode 1 leaves db.presence at 2. A failed write to the files also
    // leaves it at 2, so the lock stays.
    if (db.presence == 2 && !exclusive) {
      // Others may open the database from now on: every change goes to the
      // files before they can.
      if (MakeAllDurable() != 0) return Fail(s, CDB_ERR_IO, 0);
      LockRange(db.lockFd, kPresenceOffset, F_RDLCK, false);
      db.presence = 1;
    }
    return Ok(s);
  }
  if (mode == 2) {
    // With presence already 2 the process holds the write lock, so a further session can enter
    // mode 2 without asking for it again.
    if (db.presence != 2) {
      if (!LockRange(db.lockFd, kPresenceOffset, F_WRLCK, false))
        return Fail(s, CDB_ERR_ACCESS_DENIED, 0);
      db.presence = 2;
    }
    s->accessMode = 2;
    return Ok(s);
  }
  return Fail(s, CDB_ERR_BAD_ARGUMENT, 0);
}

int CDB_GetAccessMode(CDB_SESSION session) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  return s == nullptr ? 0 : s->accessMode;
}

// An unknown session has nowhere to keep a result, so the error number itself is returned. Reading
// the result does not change it.
int16_t CDB_GetLastResultNum(CDB_SESSION session) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  return s == nullptr ? int16_t(CDB_ERR_NO_SESSION) : s->lastResult;
}

int16_t CDB_GetLastErrorNum(CDB_SESSION session) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  return s == nullptr ? int16_t(CDB_ERR_NO_SESSION) : s->lastError;
}

int16_t CDB_GetLastFileNum(CDB_SESSION session) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  return s == nullptr ? 0 : s->lastFile;
}

// Mode 0 frees the session's record locks as well as clearing the mode. Modes 6, 7, 8 and 14 are
// stored as one of the basic modes, and CDB_GetLockMode then reports the stored one.
int CDB_LKISAM(CDB_SESSION session, int lockMode) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  switch (lockMode) {
    case 0:
      FreeSessionLocks(session, 0);
      s->lockMode = 0;
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 11:
      s->lockMode = lockMode;
      break;
    case 6:
      s->lockMode = 2;
      break;
    // The mapping is not in numeric order: 7 becomes 4, while 8 becomes 3.
    case 7:
      s->lockMode = 4;
      break;
    case 8:
      s->lockMode = 3;
      break;
    case 14:
      s->lockMode = 11;
      break;
    default:
      return Fail(s, CDB_ERR_BAD_ARGUMENT, 0);
  }
  return Ok(s);
}

int CDB_GetLockMode(CDB_SESSION session) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  // Records success in the session, as a return of 0 may mean either mode 0 or an unknown session.
  Ok(s);
  return s->lockMode;
}

// ---- tables ----------------------------------------------------------------------

static CDB_HANDLE OpenTable(CDB_SESSION session, int table, bool exclusive) {
  // The caller must already hold the engine's mutex, as both public open calls do. There is one
  // Table object per table number, shared by all handles on it, and each open adds a Handle of its
  // own.
  Db& db = TheDb();
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  const schema::TableDef* def = schema::FindTable(table);
  if (def == nullptr || def->table > kMaxTableNumber) return Fail(s, CDB_ERR_UNKNOWN_TABLE, table);
  if (!AcquirePresence()) return Fail(s, CDB_ERR_ACCESS_DENIED, def->table);
  // A session that started without presence has it now, so its mode is brought up to shared.
  if (s->accessMode == 0) s->accessMode = 1;
  int rc = 0;
  Table* t = nullptr;
  auto it = db.tables.find(def->table);
  if (it != db.tables.end()) {
    t = it->second.get();
    // Another session's exclusive open blocks every open, but the owning session may open the
    // table again.
    if (t->exclusiveSession != 0 && t->exclusiveSession != session)
      return Fail(s, CDB_ERR_EXCLUSIVE, def->table);
    if (exclusive) {
      // An exclusive open is refused while any other session has a handle on the table; the
      // session's own handles don't count.
      for (auto& h : db.handles)
        if (h && h->table == t && h->session != session)
          return Fail(s, CDB_ERR_EXCLUSIVE, def->table);
      // If the exclusive open lock can't be had, the shared one is asked for again, because the
      // table is still in use through its existing handles.
      if (!t->exclusiveOpen && t->setOpenLock(true) != 0) {
        t->setOpenLock(false);
        return Fail(s, CDB_ERR_EXCLUSIVE, def->table);
      }
    }
    // The table was loaded earlier, so it is brought up to date before a new handle records its
    // version.
    rc = t->sync();
    if (rc != 0) return Fail(s, rc, def->table);
  } else {
    // Owned by this local pointer until the open succeeds and it enters db.tables further down, so
    // a failed open leaves no half-opened table to be found later.
    auto fresh = std::make_unique<Table>(db, def);
    t = fresh.get();
    if (t->setOpenLock(exclusive) != 0) return Fail(s, CDB_ERR_EXCLUSIVE, def->table);
    rc = t->open();
    // Rebuilt and repaired tables count as open. The code stays in rc, and the end of the function
    // reports it beside a valid handle.
    if (rc != 0 && rc != CDB_ERR_REBUILT && rc != CDB_ERR_REPAIRED) {
      // The text is copied to the Db because the Table is destroyed on return.
      db.lastProblem = t->lastProblem;
      t->close();
      return Fail(s, rc, def->table);
    }
    db.tables[def->table] = std::move(fresh);
  }
  if (exclusive) t->exclusiveSession = session;
  auto h = std::make_unique<Handle>();
  h->session = session;
  h->table = t;
  h->exclusive = exclusive;
  h->seenVersion = t->localVersion;
  t->handles++;
  // The first free slot is reused, and the list grows only when there is none.
  size_t slot = 0;
  while (slot < db.handles.size() && db.handles[slot]) ++slot;
  // The slot number plus one has to fit the low 16 bits of the handle id, so 0xFFFE is the highest
  // slot that can be used.
  if (slot >= 0xFFFF) return Fail(s, CDB_ERR_TOO_MANY, def->table);
  if (slot == db.handles.size()) db.handles.emplace_back();
  static uint32_t generation = 0;
  // The generation changes with each open, so a stale id for a reused slot differs from the new
  // one until the count comes round after 128 opens. Seven bits leave the sign bit clear.
  generation = (generation + 1) & 0x7F;
  // Generation in the top byte, then the session, then slot plus one, which keeps the id from
  // being 0. Generation 1, session 2 and slot 0 give 0x01020001.
  h->id = int32_t((generation << 24) | (uint32_t(session) << 16) | uint32_t(slot + 1));
  // Taken now, since h is empty once it has been moved into the list.
  CDB_HANDLE id = h->id;
  db.handles[slot] = std::move(h);
  if (rc != 0) {
    // The caller still gets a usable handle; the session's result tells it that the table was
    // rebuilt or repaired.
    Fail(s, rc, def->table);
  } else {
    Ok(s);
  }
  return id;
}

CDB_HANDLE CDB_OpenFile(CDB_SESSION session, int table) {
  ENGINE_LOCK;
  return OpenTable(session, table, false);
}

CDB_HANDLE CDB_OpenFileExclusive(CDB_SESSION session, int table) {
  ENGINE_LOCK;
  return OpenTable(session, table, true);
}

int CDB_CloseFile(CDB_HANDLE handle) {
  ENGINE_LOCK;
  Handle* h = GetHandle(handle);
  if (h == nullptr) return 0;
  // The session and the table number are fetched before the close, because h must not be used
  // after it.
  Session* s = &TheDb().sessions[h->session];
  const int table = h->table->def->table;
  // Closing a changed table makes its changes durable; when that fails the
  // close says so (2), though the handle is closed all the same.
  if (!CloseHandle(h)) return Fail(s, CDB_ERR_IO, table);
  return Ok(s);
}

int CDB_CreateFile(int table) {
  ENGINE_LOCK;
  std::string why;
  // There is no session to record an error in, so the reason is dropped and only 1 or 0 comes
  // back. CDB_CREIFIL does the same work and records the code.
  return CreateFileOnOpenDb(table, &why) == 0 ? 1 : 0;
}

int CDB_CREIFIL(CDB_SESSION session, int table) {
  ENGINE_LOCK;
  Session* s = GetSession(session);
  if (s == nullptr) return 0;
  std::string why;
  int rc = CreateFileOnOpenDb(table, &why);
  if (rc != 0) return Fail(s, rc, table);
  return Ok(s);
}

const char* CDB_GetDataFileName(int table) {
  ENGINE_LOCK;
  Db& db = TheDb();
  const schema::TableDef* def = schema::FindTable(table);
  if (def == nullptr || !db.initialised) return nullptr;
  // The name is kept in the Db so that the returned pointer outlives this call. A later call for
  // the same table assigns the string again, so callers should copy what they want to keep.
  std::string& name = db.dataFileNames[def->table];
  name = db.dir + "/" + def->fileName;
  return name.c_str();
}

// ---- records ---------------------------------------------------------------------

int CDB_FirstRec(CDB_HANDLE handle, int key, void* buffer) {
  ENGINE_LOCK;
  // Declares h for the rest of the call, or leaves the function when the handle is unknown. The
  // calls below rely on it in the same way.
  HANDLE_OR_FAIL(handle);
  // The four walk calls differ only in the step they pass. Walk returns an engine code, and Finish
  // turns it into the session's result and the caller's answer.
  return Finish(*h, Walk(*h, key, WalkStep::First, buffer));
}

int CDB_NextRec(CDB_HANDLE handle, int key, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  return Finish(*h, Walk(*h, key, WalkStep::Next, buffer));
}

int CDB_PrevRec(CDB_HANDLE handle, int key, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  return Finish(*h, Walk(*h, key, WalkStep::Prev, buffer));
}

int CDB_LastRec(CDB_HANDLE handle, int key, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  return Finish(*h, Walk(*h, key, WalkStep::Last, buffer));
}

int CDB_FindRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  // The three find calls share Find and differ only in the Match they ask for.
  return Finish(*h, Find(*h, key, keyValue, Match::Equal, buffer));
}

int CDB_GreaterThanOrEqualRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  return Finish(*h, Find(*h, key, keyValue, Match::GreaterOrEqual, buffer));
}

int CDB_LessThanOrEqualRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  return Finish(*h, Find(*h, key, keyValue, Match::LessOrEqual, buffer));
}

int CDB_ReadRec(CDB_HANDLE handle, int32_t position, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  // Tested while still signed: a position of -1 would turn into 4294967295 in the cast below.
  if (buffer == nullptr || position <= 0) return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  return Finish(*h, WithRetry(t, [&]() -> int {
    uint32_t pos = uint32_t(position);
    // A position that can't be a record's is a bad argument, while a proper position whose record
    // is gone is reported as not found.
    if (!t.validPos(pos)) return CDB_ERR_BAD_ARGUMENT;
    if (!t.live(pos)) return CDB_ERR_NOT_FOUND;
    return Deliver(*h, pos, buffer, "read");
  }));
}

int32_t CDB_GetFilePos(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Ok(&TheDb().sessions[h->session]);
  // Positions start above 0, so 0 can stand for no current record.
  return h->hasCur ? int32_t(h->curPos) : 0;
}

int CDB_AddRec(CDB_HANDLE handle, void* record) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  // The calls that change records share this order: ask whether changes are allowed, bring the
  // table up to date, do the work only if that succeeded, and pass the code to CountChange whether
  // or not it worked.
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  Table& t = *h->table;
  int rc = t.sync();
  // Fixed-length adds use the table's own record length; CDB_AddVRec goes through the same Add
  // with the caller's length.
  if (rc == 0) rc = Add(*h, static_cast<uint8_t*>(record), t.recLen, false);
  CountChange(rc);
  return Finish(*h, rc);
}

int CDB_WriteRec(CDB_HANDLE handle, const void* record) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  int rc = h->table->sync();
  // Length 0 with false marks a fixed-length rewrite; CDB_WriteVRec passes a real length with
  // true.
  if (rc == 0) rc = Rewrite(*h, static_cast<const uint8_t*>(record), 0, false);
  CountChange(rc);
  return Finish(*h, rc);
}

int CDB_DeleteCurRec(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  int rc = h->table->sync();
  if (rc == 0) rc = DeleteCurrent(*h);
  CountChange(rc);
  return Finish(*h, rc);
}

int CDB_UnlockCurRecord(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Db& db = TheDb();
  if (!h->hasCur) return Finish(*h, CDB_ERR_NO_CURRENT);
  // Record locks are keyed by table number and position, not by handle, so any handle of the
  // session that stands on the record can release its lock.
  auto key = std::make_pair(int(h->table->def->table), h->curPos);
  auto it = db.recordLocks.find(key);
  // A record that isn't locked, or is locked by another session, is left alone and the call still
  // succeeds.
  if (it != db.recordLocks.end() && it->second == h->session) {
    ReleaseRecordLock(key.first, key.second);
    LockEvent(h->session, "UNLOCKED", key.first, "unlock", key.second);
  }
  return Finish(*h, 0);
}

// Makes the record at a given position current without a search. The key is only checked for being
// valid; it doesn't choose the record.
int CDB_SETCURI(CDB_HANDLE handle, int key, int32_t position, const void* record, int length) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  int idx;
  if (KeyIndex(t, key, &idx) != 0 || position <= 0 || length < 0)
    return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  return Finish(*h, WithRetry(t, [&]() -> int {
    uint32_t pos = uint32_t(position);
    if (!t.validPos(pos)) return CDB_ERR_BAD_ARGUMENT;
    if (!t.live(pos)) return CDB_ERR_NOT_FOUND;
    std::vector<uint8_t> fp(t.recLen);
    t.fixedPart(pos, fp.data());
    uint32_t len = 0;
    t.recordBytes(pos, &len);
    // The bytes count only if the table didn't change while they were being read. The handle isn't
    // touched before this test, so a discarded attempt leaves the old current record in place.
    if (!StillCurrent(t)) return kRetry;
    // The caller's image is laid over the stored one. With a record length of 100 and a length of
    // 40, the first 40 bytes come from the caller and the last 60 from the file; anything beyond
    // 100 is ignored.
    if (record != nullptr && length > 0)
      std::memcpy(fp.data(), record, std::min<size_t>(size_t(length), t.recLen));
    h->curRec = std::move(fp);
    h->curPos = pos;
    h->curVarLen = len;
    h->hasCur = true;
    h->curLive = true;
    // The saved walk position belonged to the former current record, so it is dropped.
    h->iterIdx = -1;
    h->seenVersion = t.localVersion;
    return 0;
  }));
}

// Reads the current record's fixed part afresh into the handle. The position stays the same, and
// the saved walk position is dropped.
int CDB_UPDCURI(CDB_HANDLE handle, int key, int mode) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  int idx;
  if (KeyIndex(t, key, &idx) != 0 || (mode != 0 && mode != 1))
    return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  if (!h->hasCur) return Finish(*h, CDB_ERR_NO_CURRENT);
  return Finish(*h, WithRetry(t, [&]() -> int {
    // The record may have been deleted since it became current, in which case there is nothing to
    // refresh.
    if (!t.live(h->curPos)) return CDB_ERR_NO_CURRENT;
    std::vector<uint8_t> fp(t.recLen);
    t.fixedPart(h->curPos, fp.data());
    if (!StillCurrent(t)) return kRetry;
    h->curRec = std::move(fp);
    h->curLive = true;
    h->iterIdx = -1;
    return 0;
  }));
}

// Places the handle at a fraction of the way through a key's order, value1 out of value2. It needs
// a real index, hence the refusal of a negative idx.
int CDB_MIDSET(CDB_HANDLE handle, int key, int32_t value1, int32_t value2) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  int idx;
  if (KeyIndex(t, key, &idx) != 0 || idx < 0 || value2 <= 0 || value1 < 0 || value1 > value2)
    return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  return Finish(*h, WithRetry(t, [&]() -> int {
    OrderedIndex& ix = t.indexes[size_t(idx)];
    // Must come before the clamp below, where size() - 1 would wrap on an empty index.
    if (ix.size() == 0) return CDB_ERR_NOT_FOUND;
    // Multiplied in 64 bits, as entries times value1 can pass 32. With 200 entries, 1 of 4 gives
    // rank 50; 4 of 4 gives 200, which the next line brings back to 199, the last entry.
    size_t rank = size_t(uint64_t(ix.size()) * uint64_t(value1) / uint64_t(value2));
    if (rank >= ix.size()) rank = ix.size() - 1;
    OrderedIndex::Pos p = ix.atRank(rank);
    int rc = Deliver(*h, EntryPos(t, idx, ix.at(p)), nullptr, "position");
    if (rc == 0) {
      // The place is saved with the index version it was taken from, so that a walk can go on from
      // here and a changed index can be noticed.
      h->iterIdx = idx;
      h->iter = p;
      h->iterVer = ix.version();
    }
    return rc;
  }));
}

// ---- variable-length records ------------------------------------------------------

int CDB_GetVarRecLength(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  // A current record that is no longer live has no length to give, so both flags are needed.
  if (!h->hasCur || !h->curLive) return Finish(*h, CDB_ERR_NO_CURRENT);
  uint32_t len = 0;
  int rc = WithRetry(t, [&]() -> int {
    if (!t.live(h->curPos)) return CDB_ERR_NO_CURRENT;
    t.recordBytes(h->curPos, &len);
    return StillCurrent(t) ? 0 : kRetry;
  });
  Finish(*h, rc);
  // 0 covers every failure; the session's result holds the cause.
  return rc == 0 ? int(len) : 0;
}

// No buffer size is passed, so the caller must provide room for the whole record;
// CDB_GetVarRecLength gives the length.
int CDB_ReadEntireVarRec(CDB_HANDLE handle, void* buffer) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  if (buffer == nullptr) return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  if (!h->hasCur || !h->curLive) return Finish(*h, CDB_ERR_NO_CURRENT);
  return Finish(*h, WithRetry(t, [&]() -> int {
    if (!t.live(h->curPos)) return CDB_ERR_NO_CURRENT;
    uint32_t len = 0;
    const uint8_t* p = t.recordBytes(h->curPos, &len);
    // Copied aside first, so that an attempt thrown away by the test below never reaches the
    // caller's buffer.
    std::vector<uint8_t> copy(p, p + len);
    if (!StillCurrent(t)) return kRetry;
    if (len) std::memcpy(buffer, copy.data(), len);
    h->curVarLen = len;
    return 0;
  }));
}

int CDB_AddVRec(CDB_HANDLE handle, void* record, int length) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  Table& t = *h->table;
  // Refused while still signed, before the cast to an unsigned length.
  if (length <= 0) return Finish(*h, CDB_ERR_LENGTH);
  int rc = t.sync();
  if (rc == 0) rc = Add(*h, static_cast<uint8_t*>(record), uint32_t(length), false);
  CountChange(rc);
  return Finish(*h, rc);
}

int CDB_WriteVRec(CDB_HANDLE handle, const void* record, int length) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  if (length <= 0) return Finish(*h, CDB_ERR_LENGTH);
  int rc = h->table->sync();
  if (rc == 0) rc = Rewrite(*h, static_cast<const uint8_t*>(record), uint32_t(length), true);
  CountChange(rc);
  return Finish(*h, rc);
}

// ---- serial numbers, loads, durability and files --------------------------------

int CDB_SetSerialNumber(CDB_HANDLE handle, uint32_t value) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  Table& t = *h->table;
  // The serial number can be set only on tables of fixed-length records.
  if (t.variable) return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  int rc = t.sync();
  // Once beginWrite has succeeded, the code must reach endWrite below, even when the commit fails.
  // The early return is only for the case where writing never began.
  if (rc == 0) rc = t.beginWrite();
  if (rc != 0) return Finish(*h, rc);
  // Setting the value it already has succeeds without a journal entry.
  if (t.serial() != value) {
    JournalOp op;
    // The end of the data is passed on unchanged, so this operation alters the serial number
    // alone.
    op.newEnd = t.dataEnd;
    op.setSerial = true;
    op.serial = value;
    rc = t.commit(op);
  }
  t.endWrite();
  return Finish(*h, rc);
}

// Tells which number would come next without reserving it. If the serial stands at 41 the answer
// is 42, and it stays 42 on further calls until the serial itself changes.
int32_t CDB_NextSerialId(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  if (t.variable || t.def->serialIdOffset < 0) {
    Finish(*h, CDB_ERR_BAD_ARGUMENT);
    return 0;
  }
  const int rc = t.sync();
  Finish(*h, rc);
  return rc == 0 ? int32_t(t.serial() + 1) : 0;
}

int CDB_AddRecKeepId(CDB_HANDLE handle, const void* record, int length) {
  return CdbAddRecordKeepId(handle, record, length);
}

namespace cdb {
int ReadDataFileRecords(const std::string& base, const schema::TableDef* def,
                        const CdbRecordVisitor& visit, CdbTableFileRead* result,
                        const std::function<void()>& passedOver);
}  // namespace cdb

namespace {
// The reason the last of the set-aside calls failed, for CDB_LastFileProblem.
std::string& FileProblem() {
  // A single text for the whole process, not one per session. It lives as long as the program, so
  // the pointer from CDB_LastFileProblem stays usable until a later call changes the text.
  static std::string text;
  return text;
}
// Turns an engine code, where 0 is good, into the interface's 1 or 0. Success also clears the
// reason left by an earlier failure.
int Answer(int rc, const std::string& why) {
  FileProblem() = rc == 0 ? "" : why;
  return rc == 0 ? 1 : 0;
}
}  // namespace

int CDB_SetTableAside(int table, const char* asideName) {
  ENGINE_LOCK;
  std::string why;
  // Answer takes why by reference, so it sees the text written by the inner call whichever
  // argument is evaluated first.
  return Answer(SetTableAsideOnOpenDb(table, asideName, &why), why);
}

int CDB_PutTableBack(int table, const char* asideName) {
  ENGINE_LOCK;
  std::string why;
  return Answer(PutTableBackOnOpenDb(table, asideName, &why), why);
}

int CDB_RemoveSetAside(int table, const char* asideName) {
  ENGINE_LOCK;
  std::string why;
  return Answer(RemoveSetAsideOnOpenDb(table, asideName, &why), why);
}

// Hands the records of a set-aside data file to the caller's reader. A reader that returns 0 gets
// no more calls, and that still counts as success.
int CDB_ReadSetAside(int table, const char* asideName, CDB_RecordReader reader, void* context,
                     long* unsound) {
  std::string dir, why;
  const schema::TableDef* def = schema::FindTable(table);
  {
    // The mutex is held only to copy the directory. The reading and the reader's own code run
    // without it, so a long read doesn't hold up other sessions.
    ENGINE_LOCK;
    if (!TheDb().initialised) return Answer(CDB_ERR_NO_DATABASE, "no database is open");
    dir = TheDb().dir;
  }
  if (unsound != nullptr) *unsound = 0;
  const std::string name = asideName != nullptr ? asideName : "";
  // The definition found must carry exactly the number asked for. A slash is refused because the
  // name is joined to the database directory and has to be a plain file name.
  if (def == nullptr || def->table != table || reader == nullptr || name.empty() ||
      name.find('/') != std::string::npos)
    return Answer(CDB_ERR_BAD_ARGUMENT, "no such table, set-aside name or reader");
  // The set-aside files belong to no table of the database: read straight
  // from them, the records handed over one by one.
  bool stopped = false;
  CdbTableFileRead read;
  const int ok = ReadDataFileRecords(
      dir + "/" + name, def,
      [&](uint32_t, const uint8_t* record, size_t length) {
        // Setting stopped only silences the reader. This callback returns nothing, so it can't end
        // the reading itself.
        if (!stopped && reader(context, record, int(length)) == 0) stopped = true;
      },
      &read,
      [&] {
        // A null record of length 0 tells the reader that something was passed over at this point,
        // so readers must be ready for it.
        if (!stopped && reader(context, nullptr, 0) == 0) stopped = true;
      });
  if (!ok) return Answer(CDB_ERR_IO, CdbLastAdminError());
  if (unsound != nullptr) *unsound = read.damaged;
  return Answer(0, "");
}

const char* CDB_LastFileProblem() { return FileProblem().c_str(); }

int CDB_MakeDurable() { return CdbMakeDurable(); }

int CDB_RestoreTableFiles(int table, const char* dataCopy, const char* indexCopy,
                          const char* journalCopy) {
  return CdbRestoreTableFiles(table, dataCopy, indexCopy, journalCopy);
}

// Works on a bare file descriptor, with no session or open table. Any failure gives 0: a bad
// descriptor, a short read or bytes that can't be septets.
long long CDB_RawRecordsEnd(int fd) {
  uint8_t bytes[kHdrEndBytes];
  if (fd < 0 || !ReadAll(fd, bytes, sizeof bytes, kHdrEnd)) return 0;
  // Every byte of a number in septets is below 80 hex.
  for (uint8_t b : bytes)
    if (b >= 0x80) return 0;
  return static_cast<long long>(GetSeptets(bytes, kHdrEndBytes));
}

// ---- sets --------------------------------------------------------------------------

CDB_SET CDB_StartSet(CDB_HANDLE handle, int key, int which, const void* keyValue, void* buffer,
                     int significantLength) {
  // Starts a set, the run of index entries sharing the first part of a key, at its first record
  // (which 0) or its last (which 1). The set gets its id and is registered only after that record
  // has been delivered, so a failure leaves nothing behind.
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Db& db = TheDb();
  Table& t = *h->table;
  int idx;
  if (KeyIndex(t, key, &idx) != 0 || idx < 0 || (which != 0 && which != 1) || buffer == nullptr ||
      significantLength < 0 || (keyValue == nullptr && significantLength > 0))
    return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  // A length beyond the key is cut to the key's own length.
  uint32_t sig = std::min<uint32_t>(uint32_t(significantLength), t.keyLen(idx));
  auto st = std::make_unique<Set>();
  int rc = WithRetry(t, [&]() -> int {
    OrderedIndex& ix = t.indexes[size_t(idx)];
    uint8_t probe[600];
    // The value is put into the index's own encoding, so that entries can be compared with it byte
    // by byte.
    t.encodeValue(idx, static_cast<const uint8_t*>(keyValue), sig, probe);
    uint32_t plen = t.prefixLen(idx, sig);
    OrderedIndex::Pos p;
    // Take entries A1, B1, B2, C1 and the prefix B. The lower bound lands on B1, the first of the
    // set; the upper bound lands on C1, and one step back gives B2, the last.
    if (which == 0) {
      p = ix.lowerBound(probe, plen);
    } else {
      p = ix.upperBound(probe, plen);
      if (!ix.prev(p)) return CDB_ERR_NOT_FOUND;
    }
    // Compared after skipping, since skipping may leave the set, and a bound also lands on some
    // other key when nothing matches.
    if (!SkipDamaged(t, idx, ix, p, which == 0) || std::memcmp(ix.at(p), probe, plen) != 0)
      return CDB_ERR_NOT_FOUND;
    rc = Deliver(*h, EntryPos(t, idx, ix.at(p)), buffer, "start set");
    if (rc != 0) return rc;
    st->prefix.assign(probe, probe + plen);
    // The entry is copied as well as the iterator, because the iterator is tied to the index
    // version saved below.
    st->curEntry.assign(ix.at(p), ix.at(p) + t.entrySize(idx));
    st->iter = p;
    st->iterVer = ix.version();
    return 0;
  });
  if (rc != 0) return Finish(*h, rc);
  if (h->sets.size() >= kMaxSetsPerHandle) {
    // Sets are seldom ended by their users: the least recently used goes.
    int32_t oldest = h->sets.front();
    uint64_t use = UINT64_MAX;
    for (int32_t id : h->sets) {
      Set* o = GetSet(id);
      if (o != nullptr && o->lastUse < use) {
        use = o->lastUse;
        oldest = id;
      }
    }
    DropSet(oldest);
  }
  st->id = db.nextSetId++;
  if (db.nextSetId <= 0) db.nextSetId = 1;
  st->handle = h;
  st->idx = idx;
  st->seenVersion = t.localVersion;
  // The counter only grows, so the smallest lastUse marks the set that has gone unused longest,
  // which is the one dropped above.
  st->lastUse = ++db.useCounter;
  CDB_SET id = st->id;
  h->sets.push_back(id);
  db.sets[id] = std::move(st);
  Finish(*h, 0);
  return id;
}

int CDB_NextRecInSet(CDB_SET set, void* buffer) {
  ENGINE_LOCK;
  Set* st = GetSet(set);
  // An unknown set has no handle and so no session to record an error in; the caller just gets 0.
  if (st == nullptr) return 0;
  return Finish(*st->handle, SetStep(*st, true, buffer));
}

int CDB_PrevRecInSet(CDB_SET set, void* buffer) {
  ENGINE_LOCK;
  Set* st = GetSet(set);
  if (st == nullptr) return 0;
  return Finish(*st->handle, SetStep(*st, false, buffer));
}

int CDB_EndSet(CDB_SET set) {
  ENGINE_LOCK;
  Set* st = GetSet(set);
  if (st == nullptr) return 0;
  // Fetched first, because st is no longer valid once the set is dropped.
  Handle* h = st->handle;
  DropSet(set);
  return Finish(*h, 0);
}

// ---- lock audit -------------------------------------------------------------------

int CDB_StartAudit(HWND__* window) {
  ENGINE_LOCK;
  if (window == nullptr) return 0;
  // A window is listed once however often it asks, and a repeated call still answers 1. One
  // CDB_StopAudit therefore ends its audit.
  if (std::find(g_auditWindows.begin(), g_auditWindows.end(), window) == g_auditWindows.end())
    g_auditWindows.push_back(window);
  return 1;
}

int CDB_StopAudit(HWND__* window) {
  ENGINE_LOCK;
  auto it = std::find(g_auditWindows.begin(), g_auditWindows.end(), window);
  // Stopping an audit that was never started, or was already stopped, answers 0.
  if (it == g_auditWindows.end()) return 0;
  g_auditWindows.erase(it);
  return 1;
}

void CDB_SetLockEventPoster(CDB_LockEventPoster poster) {
  ENGINE_LOCK;
  // There is one poster for the whole engine, and the latest call replaces the earlier one.
  g_poster = poster;
}
