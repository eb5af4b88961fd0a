// The machinery behind the engine's interface: sessions' results, record
// locks, walks, finds, changes, sets, handles and the process's database.
// The calls themselves (platform/engine/include/cspdb32.h) are in engine_api.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/engine/src/engine_internal.h"

namespace cdb {

// Carries out the work behind the engine's calls on one process-wide state, created at first use
// and never freed. Walks, finds and set steps locate an index entry or a stored position and hand
// it to Deliver, which makes that record the handle's current one; rewriting and deleting then act
// on it. A change takes the table's write lock, checks the unique keys, commits one journal
// operation and only then alters the indexes. Byte locks on the lock file that OpenDatabase sets
// up keep processes apart, and the recordLocks map keeps apart the sessions within this process.
Db& TheDb() {
  static Db* db = new Db();
  return *db;
}

// Recursive, so a thread that holds it can take it again. It is never destroyed, so the exit
// handler set up in OpenDatabase can still lock it.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

// ---- lock audit --------------------------------------------------------------
CDB_LockEventPoster g_poster = nullptr;
std::vector<HWND__*> g_auditWindows;
static char g_lines[64][160];
static unsigned g_nextLine = 0;

void LockEvent(uint16_t session, const char* status, int file, const char* operation,
               uint32_t pos) {
  if (g_auditWindows.empty() || g_poster == nullptr) return;
  // The lines form a ring. A posted pointer stays readable because the storage is static, but its
  // text is overwritten by the 64th event after it.
  char* line = g_lines[g_nextLine++ % 64];
  std::snprintf(line, sizeof g_lines[0], "%-6u %-10s %-6d %s at %u", unsigned(session), status,
                file, operation, pos);
  // The loop runs over a copy of the list, so a poster that leads to a change of g_auditWindows
  // does not upset the iteration.
  for (HWND__* w : std::vector<HWND__*>(g_auditWindows)) g_poster(w, CDB_WM_LOCKEVENT, line);
}

// ---- results --------------------------------------------------------------------
Session* GetSession(CDB_SESSION s) {
  Db& db = TheDb();
  // Session numbers run from 1 to kMaxSessions; 0 stands for no session, so element 0 of the array
  // is not handed out here.
  if (s == 0 || s > kMaxSessions || !db.sessions[s].used) return nullptr;
  return &db.sessions[s];
}

// Returns 0 where Ok returns 1, so a caller can record the outcome and return it in one statement.
// A null session is allowed and records nothing.
int Fail(Session* s, int code, int file) {
  if (s != nullptr) {
    s->lastResult = int16_t(code);
    s->lastError = int16_t(code);
    s->lastFile = int16_t(file);
  }
  return 0;
}

int Ok(Session* s) {
  s->lastResult = 0;
  s->lastError = 0;
  s->lastFile = 0;
  return 1;
}

// A handle number carries its slot (bits 0-15), its session (bits 16-23) and
// a generation (bits 24-30), so that a closed handle is told apart from the
// one that reuses its slot and its session still learns of the mistake.
size_t HandleSlot(CDB_HANDLE id) { return size_t(id & 0xFFFF) - 1; }
uint16_t HandleSession(CDB_HANDLE id) { return uint16_t((id >> 16) & 0xFF); }

Handle* GetHandle(CDB_HANDLE id) {
  Db& db = TheDb();
  if (id <= 0 || (id & 0xFFFF) == 0) return nullptr;
  size_t slot = HandleSlot(id);
  // The whole number is compared, so a generation that has passed fails here even though its slot
  // is in use again. The mistake is recorded with the session named in the number, if that session
  // exists.
  if (slot >= db.handles.size() || !db.handles[slot] || db.handles[slot]->id != id) {
    Fail(GetSession(HandleSession(id)), CDB_ERR_NOT_OPEN, 0);
    return nullptr;
  }
  return db.handles[slot].get();
}

bool LockingReads(int mode) { return mode == 2 || mode == 3 || mode == 4 || mode == 11; }

// One lock byte stands for each record position: position 40 is locked at base + 56. The functions
// that release locks build the offset from the table number with the same 16, so the two forms
// must stay in step.
int64_t RecordLockOffset(const Table& t, uint32_t pos) { return t.lockBase() + 16 + pos; }

int AcquireRecordLock(Handle& h, uint32_t pos, const char* op) {
  Db& db = TheDb();
  Table& t = *h.table;
  auto key = std::make_pair(int(t.def->table), pos);
  // The map is asked first because all sessions here lock through the same descriptor, and a file
  // lock does not conflict with one held through that same descriptor. A session that already
  // holds the record gets 0 again; nothing is counted, so one release frees it.
  auto it = db.recordLocks.find(key);
  if (it != db.recordLocks.end()) {
    if (it->second == h.session) return 0;
    LockEvent(h.session, "BUSY", t.def->table, op, pos);
    return CDB_ERR_LOCKED;
  }
  if (!LockRange(db.lockFd, RecordLockOffset(t, pos), F_WRLCK, false)) {
    LockEvent(h.session, "BUSY", t.def->table, op, pos);
    return CDB_ERR_LOCKED;
  }
  db.recordLocks[key] = h.session;
  LockEvent(h.session, "LOCKED", t.def->table, op, pos);
  return 0;
}

void ReleaseRecordLock(int table, uint32_t pos) {
  Db& db = TheDb();
  db.recordLocks.erase(std::make_pair(table, pos));
  LockRange(db.lockFd, TableLockBase(table) + 16 + pos, F_UNLCK, false);
}

// Gives back the locks of one session, on one table or, with onlyTable 0, on all of them.
void FreeSessionLocks(uint16_t session, int onlyTable) {
  Db& db = TheDb();
  for (auto it = db.recordLocks.begin(); it != db.recordLocks.end();) {
    if (it->second == session && (onlyTable == 0 || it->first.first == onlyTable)) {
      // The key is copied out first, since erasing the entry ends the life of what the iterator
      // points to.
      int table = it->first.first;
      uint32_t pos = it->first.second;
      it = db.recordLocks.erase(it);
      LockRange(db.lockFd, TableLockBase(table) + 16 + pos, F_UNLCK, false);
      LockEvent(session, "FREED", table, "free", pos);
    } else {
      ++it;
    }
  }
}

// 42 when another session or process holds the record.
int CheckWritable(Handle& h, uint32_t pos, const char* op) {
  Db& db = TheDb();
  Table& t = *h.table;
  // This only tests and takes no lock: a record nobody has locked may be changed. The file is not
  // asked when this process has the database to itself.
  auto it = db.recordLocks.find(std::make_pair(int(t.def->table), pos));
  if (it != db.recordLocks.end()) {
    if (it->second == h.session) return 0;
    LockEvent(h.session, "BUSY", t.def->table, op, pos);
    return CDB_ERR_LOCKED;
  }
  if (!db.exclusiveProcess() && OthersLock(db.lockFd, RecordLockOffset(t, pos), F_WRLCK)) {
    LockEvent(h.session, "BUSY", t.def->table, op, pos);
    return CDB_ERR_LOCKED;
  }
  return 0;
}

bool ForeignChange(const Table& t, uint16_t session, uint64_t since) {
  // Versions grow by one with each change noted here, so equality means nothing happened. A
  // session's own changes do not count: if session 1 makes version 6 after `since` 5, session 1
  // gets false and session 2 gets true. A newer lastExternal is foreign to every session.
  if (t.localVersion == since) return false;
  if (t.lastExternal > since) return true;
  for (int s = 1; s <= kMaxSessions; ++s)
    if (s != session && t.lastChangeBy[s] > since) return true;
  return false;
}

// Key argument: -1 for stored order, else the index number.
int KeyIndex(const Table& t, int key, int* idx) {
  // The table's own number as key means the same as 0, the stored order, which has no index behind
  // it.
  if (key == 0 || key == t.def->table) {
    *idx = -1;
    return 0;
  }
  int i = t.indexOf(key);
  if (i < 0) return CDB_ERR_BAD_ARGUMENT;
  *idx = i;
  return 0;
}

// An index entry is the encoded key followed by the record's position in four bytes, highest
// first, so 00 00 01 2C is position 300.
uint32_t EntryPos(const Table& t, int i, const uint8_t* entry) {
  const uint8_t* p = entry + t.keyLen(i);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Moves p over index entries whose record is damaged (a variable-length
// record whose checksum fails); false when none is left that way.
bool SkipDamaged(const Table& t, int idx, const OrderedIndex& ix, OrderedIndex::Pos& p,
                 bool forward) {
  // Going back, prev itself reports that the start was passed. Going forward, running out shows
  // only in atEnd, which the final test turns into false. An entry already at the end is thus
  // accepted as input.
  while (!ix.atEnd(p) && !t.live(EntryPos(t, idx, ix.at(p)))) {
    if (forward) {
      ix.next(p);
    } else if (!ix.prev(p)) {
      return false;
    }
  }
  return !ix.atEnd(p);
}

bool StillCurrent(const Table& t) {
  if (t.sole()) return true;
  // The fence keeps the reads of the record made before it from being ordered after the load of
  // the sequence. An unchanged sequence therefore means that what was read belongs to the state
  // the table was last synced to.
  std::atomic_thread_fence(std::memory_order_acquire);
  return TheDb().sharedFor(t.def->table)->seq.load(std::memory_order_relaxed) == t.seenSeq;
}

// Reads the record at `pos` for handle `h` (locking it in the locking modes),
// copies its fixed part to `buffer` and makes it current. kRetry when another
// process changed the table meanwhile.
int Deliver(Handle& h, uint32_t pos, void* buffer, const char* op) {
  Db& db = TheDb();
  Table& t = *h.table;
  Session& s = db.sessions[h.session];
  bool locked = false;
  if (LockingReads(s.lockMode)) {
    // Noted before locking, so that a retry gives back only a lock this call took; one the session
    // held before stays.
    bool had = db.recordLocks.count(std::make_pair(int(t.def->table), pos)) != 0;
    int rc = AcquireRecordLock(h, pos, op);
    if (rc != 0) return rc;
    locked = !had;
  }
  // The record goes to the scratch buffer first and reaches the caller and the handle only once
  // StillCurrent has confirmed it, so a copy taken during another process's change is never
  // delivered. The later swap keeps both buffers' memory for the next read.
  std::vector<uint8_t>& fp = h.scratch;
  fp.resize(t.recLen);
  uint32_t len = 0;
  t.recordBytes(pos, &len);
  t.fixedPart(pos, fp.data());
  if (!StillCurrent(t)) {
    if (locked) ReleaseRecordLock(t.def->table, pos);
    return kRetry;
  }
  if (buffer != nullptr) std::memcpy(buffer, fp.data(), t.recLen);
  h.curRec.swap(fp);
  h.curPos = pos;
  h.curVarLen = len;
  h.hasCur = true;
  h.curLive = true;
  // Any saved index position belongs to the previous record. Walk and Find store the new one after
  // this function has returned 0.
  h.iterIdx = -1;
  h.seenVersion = t.localVersion;
  return 0;
}

std::atomic<uint64_t> g_recordChanges{0};
CdbChangeHook g_changeHook = nullptr;

bool ChangeAllowed() { return g_changeHook == nullptr || g_changeHook() != 0; }

void CountChange(int rc) {
  if (rc == 0) ++g_recordChanges;
}

int Finish(Handle& h, int rc) {
  Session* s = &TheDb().sessions[h.session];
  if (rc == 0) return Ok(s);
  return Fail(s, rc, h.table->def->table);
}

// ---- walks ---------------------------------------------------------------------

int Walk(Handle& h, int key, WalkStep step, void* buffer) {
  Table& t = *h.table;
  int idx;
  if (KeyIndex(t, key, &idx) != 0 || buffer == nullptr) return CDB_ERR_BAD_ARGUMENT;
  int synced = t.sync();
  if (synced != 0) return synced;
  // Another's change is reported once: the version is marked as seen here, so the same call
  // repeated goes on from the current record. First and Last start afresh and need no such
  // warning.
  if ((step == WalkStep::Next || step == WalkStep::Prev) && h.hasCur &&
      ForeignChange(t, h.session, h.seenVersion)) {
    h.seenVersion = t.localVersion;
    h.iterIdx = -1;
    return CDB_ERR_INDEX_CHANGED;
  }
  // Without a current record, Next behaves as First and Prev as Last.
  bool fromEdge = step == WalkStep::First || step == WalkStep::Last || !h.hasCur;
  bool forward = step == WalkStep::First || step == WalkStep::Next;
  return WithRetry(t, [&]() -> int {
    if (idx < 0) {
      // Position 0 is the answer for no further record, so it cannot be a record's own position.
      uint32_t pos = forward ? t.nextStored(h.curPos, fromEdge) : t.prevStored(h.curPos, fromEdge);
      if (pos == 0) return CDB_ERR_NOT_FOUND;
      return Deliver(h, pos, buffer, forward ? "next" : "previous");
    }
    OrderedIndex& ix = t.indexes[size_t(idx)];
    OrderedIndex::Pos p;
    if (fromEdge) {
      if (forward) {
        p = ix.begin();
      } else {
        p = ix.last();
      }
      if (ix.atEnd(p)) return CDB_ERR_NOT_FOUND;
    } else if (h.iterIdx == idx && h.iterVer == ix.version() && !ix.atEnd(h.iter)) {
      // The saved position is used only if it belongs to this index and the index has not changed
      // since; otherwise the step goes through a search.
      p = h.iter;
      if (forward) {
        ix.next(p);
        if (ix.atEnd(p)) return CDB_ERR_NOT_FOUND;
      } else if (!ix.prev(p)) {
        return CDB_ERR_NOT_FOUND;
      }
    } else {
      uint8_t e[600];
      // The current record's entry is rebuilt from the handle's copy and its neighbour is looked
      // up, which works even if the record is gone. With keys 10, 20 and 30 and the current record
      // 20 deleted, upperBound leads to 30, and lowerBound followed by prev leads to 10.
      t.encodeKey(idx, h.curRec.data(), h.curPos, e);
      if (forward) {
        p = ix.upperBound(e, t.entrySize(idx));
        if (ix.atEnd(p)) return CDB_ERR_NOT_FOUND;
      } else {
        p = ix.lowerBound(e, t.entrySize(idx));
        if (!ix.prev(p)) return CDB_ERR_NOT_FOUND;
      }
    }
    if (!SkipDamaged(t, idx, ix, p, forward)) return CDB_ERR_NOT_FOUND;
    int rc = Deliver(h, EntryPos(t, idx, ix.at(p)), buffer, forward ? "next" : "previous");
    // Saved only after success, and after Deliver, which clears iterIdx.
    if (rc == 0) {
      h.iterIdx = idx;
      h.iter = p;
      h.iterVer = ix.version();
    }
    return rc;
  });
}

int Find(Handle& h, int key, const void* value, Match m, void* buffer) {
  Table& t = *h.table;
  int idx;
  // A negative index means stored order, which cannot be searched by value.
  if (KeyIndex(t, key, &idx) != 0 || idx < 0 || value == nullptr || buffer == nullptr)
    return CDB_ERR_BAD_ARGUMENT;
  return WithRetry(t, [&]() -> int {
    OrderedIndex& ix = t.indexes[size_t(idx)];
    uint32_t K = t.keyLen(idx);
    uint8_t probe[600];
    // The probe is the key alone, without a position, so all entries with the same key compare
    // equal over K bytes. With keys 10, 20, 20 and 30, a search for 20 lands on the first 20
    // through lowerBound, while LessOrEqual steps back from 30 to the last 20.
    t.encodeValue(idx, static_cast<const uint8_t*>(value), K, probe);
    OrderedIndex::Pos p;
    if (m == Match::LessOrEqual) {
      p = ix.upperBound(probe, K);
      if (!ix.prev(p) || !SkipDamaged(t, idx, ix, p, false)) return CDB_ERR_NOT_FOUND;
    } else {
      p = ix.lowerBound(probe, K);
      if (!SkipDamaged(t, idx, ix, p, true)) return CDB_ERR_NOT_FOUND;
      // Compared after the skipping, because stepping over damaged records may have led to another
      // key.
      if (m == Match::Equal && std::memcmp(ix.at(p), probe, K) != 0) return CDB_ERR_NOT_FOUND;
    }
    int rc = Deliver(h, EntryPos(t, idx, ix.at(p)), buffer, "find");
    if (rc == 0) {
      h.iterIdx = idx;
      h.iter = p;
      h.iterVer = ix.version();
    }
    return rc;
  });
}

// ---- changes -------------------------------------------------------------------
void NoteChange(Handle& h) {
  Table& t = *h.table;
  // The new version is entered under the changing session, so ForeignChange reports it to the
  // others only. The handle's saved index position is dropped, as the indexes have just changed.
  t.lastChangeBy[h.session] = ++t.localVersion;
  h.seenVersion = t.localVersion;
  h.iterIdx = -1;
}

// Builds a variable-length record as it is stored: header, then body. The stored length includes
// the header, and Rewrite and DeleteCurrent rely on that when they compare sizes or set killLen;
// the checksum covers the body alone.
std::vector<uint8_t> VarImage(const uint8_t* body, uint32_t len) {
  std::vector<uint8_t> img(kVarHeader + size_t(len));
  img[kVarMark] = kVarLiveMark;
  img[kVarMark + 1] = kVarLiveMark;
  Put32(img.data() + kVarLength, kVarHeader + len);
  Put32(img.data() + kVarSum, uint32_t(Checksum(body, len)));
  if (len) std::memcpy(img.data() + kVarHeader, body, len);
  return img;
}

// An entry at `pos` itself is no clash, so a rewrite that keeps its key passes. The callers hold
// the table's write lock from this test until the commit, so no other process can slip in the same
// key between the two.
bool UniqueClash(Table& t, const uint8_t* fp, uint32_t pos) {
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    if (!t.def->indexes[i].unique) continue;
    uint8_t e[600];
    t.encodeKey(int(i), fp, pos, e);
    OrderedIndex& ix = t.indexes[i];
    OrderedIndex::Pos p = ix.lowerBound(e, t.keyLen(int(i)));
    for (; !ix.atEnd(p) && std::memcmp(ix.at(p), e, t.keyLen(int(i))) == 0; ix.next(p))
      if (EntryPos(t, int(i), ix.at(p)) != pos) return true;
  }
  return false;
}

int Add(Handle& h, uint8_t* record, uint32_t length, bool keepId) {
  Table& t = *h.table;
  if (record == nullptr) return CDB_ERR_BAD_ARGUMENT;
  if (t.variable && (length == 0 || length > kMaxVarRecord)) return CDB_ERR_LENGTH;
  // For a fixed-length table the caller's length is ignored.
  if (!t.variable) length = t.recLen;
  // A record starting with this byte would read as deleted, since that is what DeleteCurrent
  // writes over a fixed-length record.
  if (record[0] == kDeletedMark) return CDB_ERR_FF_RECORD;
  // From here on the write lock is held, and every way out has to pass endWrite.
  int rc = t.beginWrite();
  if (rc != 0) return rc;
  std::vector<uint8_t> body(record, record + length);
  JournalOp op;
  bool serialTable =
      !t.variable && t.def->serialIdOffset >= 0 && uint32_t(t.def->serialIdOffset) + 4 <= t.recLen;
  // The next number is put into the private copy and travels in the same operation as the record.
  // With the serial at 41 the record gets 42; after a duplicate key the operation is not committed
  // and the caller's record is left as it was.
  if (serialTable && !keepId) {
    op.setSerial = true;
    op.serial = t.serial() + 1;
    Put32(body.data() + t.def->serialIdOffset, op.serial);
  } else if (serialTable) {
    // A record loaded with its own id moves the serial number past that id
    // in the same change, so an id the engine gives later never repeats one
    // already stored, whatever happens to the load.
    int32_t id = int32_t(Get32(body.data() + t.def->serialIdOffset));
    // With the serial at 41, a loaded id of 90 moves it to 90 and an id of 7 leaves it. Zero and
    // negative ids are stored but do not touch it.
    if (id > 0 && uint32_t(id) > t.serial()) {
      op.setSerial = true;
      op.serial = uint32_t(id);
    }
  }
  // A variable-length record may be shorter than the fixed part the keys are taken from, so the
  // rest is filled with zeros.
  std::vector<uint8_t> fp(t.recLen, 0);
  std::memcpy(fp.data(), body.data(), std::min(length, t.recLen));
  // A new record goes to the end of the data. No entry can carry this position yet, so UniqueClash
  // excludes nothing by it.
  uint32_t pos = uint32_t(t.dataEnd);
  if (UniqueClash(t, fp.data(), pos)) {
    t.endWrite();
    return CDB_ERR_DUPLICATE;
  }
  std::vector<uint8_t> img = t.variable ? VarImage(body.data(), length) : body;
  op.pos = pos;
  op.image = img.data();
  op.imageLen = uint32_t(img.size());
  op.newEnd = t.dataEnd + img.size();
  rc = t.commit(op);
  if (rc != 0) {
    t.endWrite();
    return rc;
  }
  // The indexes follow the commit, so a failed one leaves them as they were.
  t.indexInsert(fp.data(), pos);
  t.endWrite();
  if (op.setSerial && !keepId) Put32(record + t.def->serialIdOffset, op.serial);
  NoteChange(h);
  h.curRec = fp;
  h.curPos = pos;
  h.curVarLen = length;
  h.hasCur = true;
  h.curLive = true;
  return 0;
}

// Starts a change of the handle's current record: checks its lock, takes the
// table's write lock and reads the record's fixed part as it stands. 0 with
// the write lock held, or the code that stopped it (the lock is then not held).
int BeginCurrentChange(Handle& h, const char* op, uint32_t* pos, std::vector<uint8_t>* oldFp) {
  Table& t = *h.table;
  // The record's lock is tested before the table's write lock is taken, so a record held by
  // someone else is refused without holding up the table.
  int rc = CheckWritable(h, h.curPos, op);
  if (rc != 0) return rc;
  rc = t.beginWrite();
  if (rc != 0) return rc;
  *pos = h.curPos;
  // Tested again under the write lock, because another process may have deleted the record since
  // this handle read it.
  if (!t.live(*pos)) {
    t.endWrite();
    return CDB_ERR_NO_CURRENT;
  }
  // The old index entries have to be found by the keys as they are stored now; the handle's own
  // copy may be out of date.
  oldFp->assign(t.recLen, 0);
  t.fixedPart(*pos, oldFp->data());
  return 0;
}

// Rewrites the current record. `length` 0 keeps a variable-length record's
// text behind the fixed part.
int Rewrite(Handle& h, const uint8_t* record, uint32_t length, bool whole) {
  Table& t = *h.table;
  if (record == nullptr) return CDB_ERR_BAD_ARGUMENT;
  if (!h.hasCur || !h.curLive) return CDB_ERR_NO_CURRENT;
  if (whole && t.variable && (length == 0 || length > kMaxVarRecord)) return CDB_ERR_LENGTH;
  if (record[0] == kDeletedMark) return CDB_ERR_FF_RECORD;
  uint32_t pos = 0;
  std::vector<uint8_t> oldFp;
  int rc = BeginCurrentChange(h, "rewrite", &pos, &oldFp);
  if (rc != 0) return rc;
  std::vector<uint8_t> body;
  if (!t.variable) {
    body.assign(record, record + t.recLen);
  } else if (whole) {
    body.assign(record, record + length);
  } else {
    uint32_t oldLen = 0;
    // The old body is copied first and the new fixed part laid over it. With recLen 40 and an old
    // body of 100 bytes, bytes 0 to 39 are new and 40 to 99 stay; an old body shorter than recLen
    // is filled up with zeros.
    const uint8_t* old = t.recordBytes(pos, &oldLen);
    body.assign(old, old + oldLen);
    if (body.size() < t.recLen) body.resize(t.recLen, 0);
    std::memcpy(body.data(), record, t.recLen);
  }
  std::vector<uint8_t> fp(t.recLen, 0);
  std::memcpy(fp.data(), body.data(), std::min<size_t>(body.size(), t.recLen));
  JournalOp op;
  std::vector<uint8_t> img;
  uint32_t newPos = pos;
  if (!t.variable) {
    img = body;
    op.pos = pos;
    op.newEnd = t.dataEnd;
  } else {
    img = VarImage(body.data(), uint32_t(body.size()));
    uint32_t oldBody = 0;
    // recordBytes points at the body, so the header lies kVarHeader bytes before it. The length
    // read there includes the header, as does img.size(), so the two compare directly.
    uint32_t oldL = Get32(t.recordBytes(pos, &oldBody) - kVarHeader + kVarLength);
    if (oldL == img.size()) {
      op.pos = pos;
      op.newEnd = t.dataEnd;
    } else {
      // A record of another length moves to the end of the file.
      newPos = uint32_t(t.dataEnd);
      // The new image and the removal of the old one go into a single operation, and the end of
      // the data moves by the new image's size.
      op.pos = newPos;
      op.killPos = pos;
      op.killLen = oldL;
      op.newEnd = t.dataEnd + img.size();
    }
  }
  // Checked against the old position even if the record is about to move, since its present index
  // entries still carry that one.
  if (UniqueClash(t, fp.data(), pos)) {
    t.endWrite();
    return CDB_ERR_DUPLICATE;
  }
  op.image = img.data();
  op.imageLen = uint32_t(img.size());
  rc = t.commit(op);
  if (rc != 0) {
    t.endWrite();
    return rc;
  }
  // The old fixed part finds the entries to remove; the new one supplies those to add, under the
  // new position.
  t.indexReplace(oldFp.data(), pos, fp.data(), newPos);
  t.endWrite();
  NoteChange(h);
  // A record lock is tied to a position, so after a move this session's lock on the place the
  // record left is given back.
  if (newPos != pos) {
    Db& db = TheDb();
    auto it = db.recordLocks.find(std::make_pair(int(t.def->table), pos));
    if (it != db.recordLocks.end() && it->second == h.session) ReleaseRecordLock(t.def->table, pos);
  }
  h.curRec = fp;
  h.curPos = newPos;
  h.curVarLen = uint32_t(body.size());
  return 0;
}

int DeleteCurrent(Handle& h) {
  Table& t = *h.table;
  if (!h.hasCur || !h.curLive) return CDB_ERR_NO_CURRENT;
  uint32_t pos = 0;
  std::vector<uint8_t> oldFp;
  int rc = BeginCurrentChange(h, "delete", &pos, &oldFp);
  if (rc != 0) return rc;
  // A fixed-length record is deleted by overwriting its first two bytes. A variable-length one has
  // no image and is named by killPos and killLen instead. Either way the end of the data stays
  // where it is.
  static const uint8_t kDeleted[2] = {kDeletedMark, kDeletedMark};
  JournalOp op;
  op.newEnd = t.dataEnd;
  if (!t.variable) {
    op.pos = pos;
    op.image = kDeleted;
    op.imageLen = 2;
  } else {
    uint32_t len = 0;
    op.killPos = pos;
    op.killLen = Get32(t.recordBytes(pos, &len) - kVarHeader + kVarLength);
  }
  rc = t.commit(op);
  if (rc != 0) {
    t.endWrite();
    return rc;
  }
  t.indexErase(oldFp.data(), pos);
  t.endWrite();
  NoteChange(h);
  // hasCur and the record's copy remain, so Walk can still step on from the deleted record, while
  // Rewrite and DeleteCurrent refuse it.
  h.curLive = false;
  return 0;
}

// ---- sets ------------------------------------------------------------------------
Set* GetSet(CDB_SET id) {
  auto& sets = TheDb().sets;
  auto it = sets.find(id);
  return it == sets.end() ? nullptr : it->second.get();
}

void DropSet(int32_t id) {
  Db& db = TheDb();
  auto it = db.sets.find(id);
  if (it == db.sets.end()) return;
  // The handle's list is cleaned first, because the set that leads to the handle goes with the
  // erase. An unknown number is ignored.
  Handle* h = it->second->handle;
  h->sets.erase(std::remove(h->sets.begin(), h->sets.end(), id), h->sets.end());
  db.sets.erase(it);
}

int SetStep(Set& st, bool forward, void* buffer) {
  // A set keeps its own place in its index, so walks on the same handle do not move it, though
  // each step does change the handle's current record.
  Handle& h = *st.handle;
  Table& t = *h.table;
  if (buffer == nullptr) return CDB_ERR_BAD_ARGUMENT;
  int synced = t.sync();
  if (synced != 0) return synced;
  // As in Walk, a foreign change is reported once and the repeated step then continues from the
  // set's last entry.
  if (ForeignChange(t, h.session, st.seenVersion)) {
    st.seenVersion = t.localVersion;
    return CDB_ERR_INDEX_CHANGED;
  }
  return WithRetry(t, [&]() -> int {
    OrderedIndex& ix = t.indexes[size_t(st.idx)];
    uint32_t es = t.entrySize(st.idx);
    OrderedIndex::Pos p;
    // The saved position serves while the index is unchanged; otherwise the place is found again
    // from the copied entry.
    if (st.iterVer == ix.version() && !ix.atEnd(st.iter)) {
      p = st.iter;
      if (forward) {
        ix.next(p);
      } else if (!ix.prev(p)) {
        return CDB_ERR_NOT_FOUND;
      }
    } else if (forward) {
      p = ix.upperBound(st.curEntry.data(), es);
    } else {
      p = ix.lowerBound(st.curEntry.data(), es);
      if (!ix.prev(p)) return CDB_ERR_NOT_FOUND;
    }
    // The set consists of the entries that begin with its prefix, so the first one that differs
    // ends it. The place is not moved then, and a step the other way still starts from the last
    // record delivered.
    if (!SkipDamaged(t, st.idx, ix, p, forward) ||
        std::memcmp(ix.at(p), st.prefix.data(), st.prefix.size()) != 0)
      return CDB_ERR_NOT_FOUND;
    int rc = Deliver(h, EntryPos(t, st.idx, ix.at(p)), buffer,
                     forward ? "next in set" : "previous in set");
    if (rc == 0) {
      st.curEntry.assign(ix.at(p), ix.at(p) + es);
      st.iter = p;
      st.iterVer = ix.version();
      st.seenVersion = t.localVersion;
      st.lastUse = ++TheDb().useCounter;
    }
    return rc;
  });
}

// ---- process-wide --------------------------------------------------------------
bool AcquirePresence() {
  Db& db = TheDb();
  // Taken once and kept for the whole process; CloseAll gives it back.
  if (db.presence != 0) return true;
  if (!LockRange(db.lockFd, kPresenceOffset, F_RDLCK, false)) return false;
  db.presence = 1;
  return true;
}

bool CloseHandle(Handle* h) {
  Db& db = TheDb();
  // DropSet removes each number from the handle's list, so the loop runs over a copy.
  std::vector<int32_t> sets = h->sets;
  for (int32_t s : sets) DropSet(s);
  Table* t = h->table;
  uint16_t session = h->session;
  int32_t id = h->id;
  // This destroys the handle, which is why its table, session and number were copied before. Only
  // empty slots at the end are then dropped: the others must keep their places, since handle
  // numbers contain them.
  db.handles[HandleSlot(id)].reset();
  while (!db.handles.empty() && !db.handles.back()) db.handles.pop_back();
  bool sessionStillUses = false;
  for (auto& o : db.handles)
    if (o && o->table == t && o->session == session) sessionStillUses = true;
  // Record locks and exclusive use belong to the session, not to one handle, so they last until
  // its final handle on this table is closed.
  if (!sessionStillUses) {
    FreeSessionLocks(session, t->def->table);
    if (t->exclusiveSession == session) {
      t->exclusiveSession = 0;
      // Others may read the table from now on: its changes go to the file.
      if (t->handles > 1) {
        // This handle is still included in the count tested above, so more than 1 means that other
        // handles remain. The data is written out before the open lock is changed.
        t->makeDurable();
        t->setOpenLock(false);
      }
    }
  }
  bool durable = true;
  if (--t->handles == 0) {
    durable = t->close();
    // The problem text is copied before the table's entry is removed.
    if (!durable) db.lastProblem = t->lastProblem;
    db.tables.erase(t->def->table);
  }
  return durable;
}

void ForgetInChild() {
  // After fork the child shares the parent's lock file description: it must
  // neither unlock nor write anything; it simply drops what it inherited.
  Db& db = TheDb();
  db.sets.clear();
  db.tables.clear();
  db.handles.clear();
  db.sets.clear();
  db.recordLocks.clear();
  if (db.shared != nullptr) Files().unmap(db.shared, db.sharedLen);
  // Closing the child's descriptor leaves the parent's locks in place, because the parent keeps
  // its own one open.
  if (db.lockFd >= 0) Files().close(db.lockFd);
  db.shared = nullptr;
  db.lockFd = -1;
  db.presence = 0;
  db.initialised = false;
  for (auto& s : db.sessions) s = Session{};
}

void ChildAfterFork() { ForgetInChild(); }

// Turns "/data/db//" into "/data/db" and leaves "/" alone, so that directories compared as plain
// text do not differ by trailing slashes.
std::string NormaliseDir(const char* dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

int MakeAllDurable() {
  int rc = 0;
  for (auto& [number, table] : TheDb().tables) {
    // A failure does not stop the loop: the remaining tables are still written, and the first
    // error is the one returned.
    int r = table->makeDurable();
    if (r != 0 && rc == 0) {
      rc = r;
      TheDb().lastProblem = table->lastProblem;
    }
  }
  return rc;
}

Durability ReadDurability(const std::string& dir) {
  int fd = Files().open(dir + "/settings.cdb", O_RDONLY, 0);
  // A missing or unreadable file means normal durability, as does a text with neither setting.
  // Only the first 255 bytes are looked at, and "full" wins if both are there.
  if (fd < 0) return Durability::kNormal;
  char text[256] = {};
  ssize_t n = Files().pread(fd, text, sizeof text - 1, 0);
  Files().close(fd);
  std::string s(text, n > 0 ? size_t(n) : 0);
  if (s.find("durability full") != std::string::npos) return Durability::kFull;
  if (s.find("durability off") != std::string::npos) return Durability::kOff;
  return Durability::kNormal;
}

bool CloseAll() {
  Db& db = TheDb();
  bool durable = true;
  for (size_t i = db.handles.size(); i > 0; --i)
    if (db.handles[i - 1]) durable = CloseHandle(db.handles[i - 1].get()) && durable;
  db.recordLocks.clear();
  for (int s = 1; s <= kMaxSessions; ++s) db.sessions[s] = Session{};
  // The lock file and its mapping go last, since closing handles still releases locks through
  // them.
  if (db.lockFd >= 0) LockRange(db.lockFd, kPresenceOffset, F_UNLCK, false);
  if (db.shared != nullptr) Files().unmap(db.shared, db.sharedLen);
  if (db.lockFd >= 0) Files().close(db.lockFd);
  db.shared = nullptr;
  db.lockFd = -1;
  db.presence = 0;
  db.initialised = false;
  db.dir.clear();
  db.dataFileNames.clear();
  return durable;
}

int OpenDatabase(const std::string& d) {
  Db& db = TheDb();
  // The handlers are registered once per process, however often databases are opened and closed.
  static bool atfork = false;
  if (!atfork) {
    pthread_atfork(nullptr, nullptr, ChildAfterFork);
    // A program that ends without closing its tables still leaves their
    // index files current.
    std::atexit([] {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      CloseAll();
    });
    atfork = true;
  }
  if (db.initialised) {
    // Returns 1 when the database is open, 2 when the directory has no catalogue file and 0 for
    // other failures. Opening the same directory again changes nothing; another one replaces it
    // only when no session is in use.
    if (db.dir == d) return 1;
    for (int s = 1; s <= kMaxSessions; ++s)
      if (db.sessions[s].used) return 0;  // another database is in use
    CloseAll();
  }
  struct stat st {};
  if (Files().stat(d + "/catalog.cdb", &st) != 0 || !S_ISREG(st.st_mode)) return 2;
  // The lock file is written by every program that opens the database: a
  // database on a read-only file system or of another user fails here, and
  // the tools show why ("cdb.lock: Read-only file system").
  int fd = Files().open(d + "/cdb.lock", O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    SetAdminError(SysError("cdb.lock"));
    return 0;
  }
  // The file is brought to its full size before it is mapped, because touching a mapped page
  // beyond the end of a file raises a bus error. An empty `why` afterwards means that fstat was
  // what failed.
  size_t len = LockFileSize();
  std::string why;
  if (Files().fstat(fd, &st) != 0 ||
      (size_t(st.st_size) < len &&
       ReserveSpace(fd, uint64_t(st.st_size), len, &why, "lock") != 0)) {
    SetAdminError(why.empty() ? SysError("cdb.lock") : why);
    Files().close(fd);
    return 0;
  }
  void* m = Files().map(fd, len, true, true);
  if (m == MAP_FAILED) {
    SetAdminError(SysError("cdb.lock"));
    Files().close(fd);
    return 0;
  }
  // The shared state is filled in only after every step has succeeded, so the failures above just
  // close the descriptor.
  db.lockFd = fd;
  db.shared = static_cast<SharedTable*>(m);
  db.sharedLen = len;
  db.dir = d;
  db.durability = ReadDurability(d);
  db.initialised = true;
  return 1;
}

namespace {

// Runs `change` on the files of a table of the open database with the
// table's write lock held, then tells every handle of the table to reload
// them. The table's definition, or the error with *why.
template <typename Change>
int WithTableFilesHeld(int table, std::string* why, const Change& change) {
  Db& db = TheDb();
  if (!db.initialised) {
    *why = "no database is open";
    return CDB_ERR_NO_DATABASE;
  }
  const schema::TableDef* def = schema::FindTable(table);
  if (def == nullptr || def->table > kMaxTableNumber) {
    *why = "no table " + std::to_string(table) + " in the catalogue";
    return CDB_ERR_UNKNOWN_TABLE;
  }
  if (!AcquirePresence()) {
    *why = "another process holds the database exclusively";
    return CDB_ERR_ACCESS_DENIED;
  }
  int64_t base = TableLockBase(def->table);
  auto own = db.tables.find(def->table);
  // If this process has the table open exclusively, there is no need to ask for the locks of
  // others.
  bool ownExclusive = own != db.tables.end() && own->second->exclusiveOpen;
  if (!ownExclusive && OthersLock(db.lockFd, base + 1, F_RDLCK)) {
    *why = "another process holds the table exclusively";
    return CDB_ERR_EXCLUSIVE;
  }
  if (!LockRange(db.lockFd, base, F_WRLCK, true)) {
    *why = SysError("locking table");
    return CDB_ERR_IO;
  }
  int rc = change(def);
  SharedTable* sh = db.sharedFor(def->table);
  uint64_t s = sh->seq.load(std::memory_order_acquire);
  // Gives the next even number above s: both 6 and 7 become 8. The sequence moves even if `change`
  // failed, as it may have touched the files, and handles holding the earlier value see that they
  // must sync.
  sh->seq.store((s | 1) + 1, std::memory_order_release);
  LockRange(db.lockFd, base, F_UNLCK, false);
  return rc;
}

// The files a table's records live in, moved together when a table is set
// aside: data, index and checksums (the journal is empty by then).
constexpr const char* kMovedFiles[] = {".dat", ".idx", ".sum"};

bool Exists(const std::string& path) {
  struct stat st {};
  return Files().stat(path, &st) == 0;
}

// Renames every file of `from` that is there to `to`, replacing what `to`
// has of that kind (a kind `from` lacks is removed at `to`, so that the next
// open builds it); the folder synced. On failure what was moved goes back.
bool MoveTableFiles(const std::string& dir, const std::string& from, const std::string& to,
                    std::string* why) {
  std::vector<std::string> moved;
  bool ok = true;
  for (const char* ext : kMovedFiles) {
    const std::string a = from + ext, b = to + ext;
    if (!Exists(a)) {
      // A file that is not there to be removed is no error.
      if (Files().unlink(b) != 0 && errno != ENOENT) ok = false;
      if (!ok) *why = SysError(b);
      if (!ok) break;
      continue;
    }
    if (Files().rename(a, b) != 0) {
      *why = SysError(a);
      ok = false;
      break;
    }
    moved.push_back(ext);
  }
  if (!ok)
    for (const std::string& ext : moved) Files().rename(to + ext, from + ext);
  // The folder is synced even after moving back, since the call stands before the test of `ok`;
  // the earlier error text is then kept.
  if (Files().syncDirectory(dir) != 0 && ok) {
    *why = SysError(dir);
    ok = false;
  }
  return ok;
}

// A name of a set-aside table: a plain file name, in the database folder.
bool GoodAsideName(const char* name, std::string* why) {
  // A null name is treated as empty and refused. A slash or a dot name could lead out of the
  // database folder.
  const std::string n = name != nullptr ? name : "";
  const bool ok =
      !n.empty() && n.size() < 200 && n.find('/') == std::string::npos && n != "." && n != "..";
  if (!ok) *why = "a set-aside table is named by a plain file name";
  return ok;
}

// A fresh, empty journal for the table at `live`: nothing of the files it
// holds now is pending.
bool EmptyJournal(const std::string& live, std::string* why) {
  // Written and synced under another name and then renamed, so the live name holds either the old
  // journal or the finished empty one.
  int fd = Files().open(live + ".jnl.new", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0 && Files().sync(fd) == 0;
  if (fd >= 0) Files().close(fd);
  ok = ok && Files().rename(live + ".jnl.new", live + ".jnl") == 0;
  if (!ok) *why = SysError(live + ".jnl");
  return ok;
}

}  // namespace

int CreateFileOnOpenDb(int table, std::string* why) {
  return WithTableFilesHeld(table, why, [&](const schema::TableDef* def) -> int {
    return CreateTableFiles(TheDb().dir, def, why);
  });
}

namespace {

// Runs `move` (given the table's definition and the paths of its live and
// its set-aside files, without extension) with the table's files held,
// after every change of this process has reached the data files (so the
// journals are empty and no pending change lands in files that move).
template <typename Move>
int WithSetAside(int table, const char* asideName, std::string* why, const Move& move) {
  // The name is checked before anything is written or locked.
  if (!GoodAsideName(asideName, why)) return CDB_ERR_BAD_ARGUMENT;
  if (MakeAllDurable() != 0) {
    *why = TheDb().lastProblem;
    return CDB_ERR_IO;
  }
  return WithTableFilesHeld(table, why, [&](const schema::TableDef* def) -> int {
    const std::string& dir = TheDb().dir;
    return move(def, dir + "/" + def->fileName, dir + "/" + asideName);
  });
}

}  // namespace

int SetTableAsideOnOpenDb(int table, const char* asideName, std::string* why) {
  return WithSetAside(
      table, asideName, why,
      [&](const schema::TableDef* def, const std::string& live, const std::string& aside) -> int {
        const std::string& dir = TheDb().dir;
        if (!Exists(live + ".dat")) {
          *why = SysError(live + ".dat");
          return CDB_ERR_IO;
        }
        if (!MoveTableFiles(dir, live, aside, why)) return CDB_ERR_IO;
        // The live names are free after the move, so a new empty table is built in their place.
        int rc = CreateTableFiles(dir, def, why);
        if (rc == 0 && !EmptyJournal(live, why)) rc = CDB_ERR_IO;
        // The set-aside files return over whatever was created. The text of that move is thrown
        // away so that *why keeps the first error.
        if (rc != 0) {
          std::string ignored;
          MoveTableFiles(dir, aside, live, &ignored);
        }
        return rc;
      });
}

int PutTableBackOnOpenDb(int table, const char* asideName, std::string* why) {
  // The table as it stands now is replaced whole.
  return WithSetAside(
      table, asideName, why,
      [&](const schema::TableDef*, const std::string& live, const std::string& aside) -> int {
        if (!Exists(aside + ".dat")) {
          *why = SysError(aside + ".dat");
          return CDB_ERR_IO;
        }
        // The journal is emptied first, so nothing recorded for the present files can be applied
        // to those put back. If that fails, no file is moved.
        if (!EmptyJournal(live, why) || !MoveTableFiles(TheDb().dir, aside, live, why))
          return CDB_ERR_IO;
        return 0;
      });
}

int RemoveSetAsideOnOpenDb(int table, const char* asideName, std::string* why) {
  if (!GoodAsideName(asideName, why)) return CDB_ERR_BAD_ARGUMENT;
  Db& db = TheDb();
  if (!db.initialised) {
    *why = "no database is open";
    return CDB_ERR_NO_DATABASE;
  }
  if (schema::FindTable(table) == nullptr) {
    *why = "no table " + std::to_string(table) + " in the catalogue";
    return CDB_ERR_UNKNOWN_TABLE;
  }
  const std::string aside = db.dir + "/" + asideName;
  // Missing files are accepted, and one that cannot be removed does not stop the others from being
  // tried.
  int rc = 0;
  for (const char* ext : kMovedFiles)
    if (Files().unlink(aside + ext) != 0 && errno != ENOENT) {
      *why = SysError(aside + ext);
      rc = CDB_ERR_IO;
    }
  Files().syncDirectory(db.dir);
  return rc;
}

}  // namespace cdb
