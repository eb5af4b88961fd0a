// Inner working of the practice database engine, shared by its source files.
// See docs/engine.md for the files, formats, locking and recovery.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "catalogue/schema.h"
#include "platform/engine/src/file_format.h"
#include "platform/engine/src/file_system.h"
#include "platform/engine/src/ordered_index.h"

namespace cdb {

constexpr int kMaxSessions = 64;

// ---- little helpers --------------------------------------------------------
inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint64_t Get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
// Numbers of the data file header are stored seven bits per byte so that no
// header byte can look like the start of a variable-length record (FA FA).
uint64_t GetSeptets(const uint8_t* p, int bytes);
void PutSeptets(uint8_t* p, int bytes, uint64_t v);
uint64_t Checksum(const uint8_t* p, size_t n, uint64_t seed = 0);
// The same checksum over bytes given piece by piece.
class Hasher {
 public:
  explicit Hasher(uint64_t seed = 0);
  void update(const uint8_t* p, size_t n);
  uint64_t final() const;

 private:
  static constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  void lanes(const uint8_t* p);
  uint64_t h_[4];
  uint8_t buf_[32];
  size_t fill_ = 0;
  uint64_t total_ = 0;
};
uint64_t RandomId();

// ---- shared per-table control word in the database lock file ---------------
struct SharedTable {
  std::atomic<uint64_t> seq;  // odd while a change is being made
  // Changes that rewrote or deleted a record while the table was shared,
  // numbering the ring of recent changes (see below).
  std::atomic<uint64_t> rewrites;
  uint64_t pad[6];
};
static_assert(sizeof(SharedTable) == 64);
constexpr int kMaxTableNumber = 4095;

// ---- recent changes, in the database lock file -----------------------------
// After the control words, every table of the catalogue has a ring of its
// last kChangeSlots rewrites and deletions made while the table was shared:
// where the change wrote and which record it deleted, and the fixed parts
// those records had before. Another process picks up changes by taking the
// old keys of those records out of its indexes and putting the keys of the
// records as they are now in, and by adding the records stored past the end
// it knew; so a pickup costs time in proportion to the change, not the
// table. When the ring no longer holds every rewrite it missed, the process
// builds its indexes again from the data file.
constexpr uint64_t kChangeSlots = 32;
inline size_t ChangeSlotSize(uint32_t recordLength) {
  return (size_t(kCsHead) + 2 * size_t(recordLength) + 7) & ~size_t(7);
}
// How this process took up other processes' changes: through the ring, or by
// building a table's indexes again (for the tests and benchmarks).
struct PickupCounts {
  uint64_t fromRing = 0, rebuilt = 0;
};
extern PickupCounts g_pickups;
// Offset of the table's ring from the start of the lock file, and the size
// of the whole file.
size_t ChangeRingOffset(int table);
size_t LockFileSize();

// ---- journal ---------------------------------------------------------------
// The journal holds the changes not yet known to be durable in the data
// file, one entry after another (a single entry while others share the
// table). An entry: a 72-byte head, then the record image, padded to 8.
size_t JournalEntrySize(uint32_t imageLen);
uint64_t JournalEntrySum(const uint8_t* entry);
// The entries of a journal that follow each other (one change number after
// another, checksums sound, written for the data file `fileId`): their
// offsets in `entries`; returns the length they cover.
size_t ParseJournal(const uint8_t* p, size_t len, uint64_t fileId, std::vector<size_t>* entries);
// Whether the data file's header (change counter, end of records) already
// shows the last of the entries.
bool JournalChainApplied(const uint8_t* p, const std::vector<size_t>& entries, uint64_t commit,
                         uint64_t end);

// What a change has on disk when it returns (docs/engine.md).
enum class Durability { kOff = 0, kNormal = 1, kFull = 2 };

struct JournalOp {
  uint64_t pos = 0;  // where `image` goes
  const uint8_t* image = nullptr;
  uint32_t imageLen = 0;
  uint64_t killPos = 0;  // variable-length record to mark deleted
  uint32_t killLen = 0;
  uint64_t newEnd = 0;
  bool setSerial = false;
  uint32_t serial = 0;
};

struct Db;

class Table {
 public:
  Table(Db& db, const schema::TableDef* def);
  ~Table();

  // Opens the files, recovers and loads the indexes. Returns 0, 14 or 15 on
  // success, else an error code.
  int open();
  // False when the changes could not be made durable (lastProblem says why).
  bool close();
  // Makes the in-memory state current with the files (other processes'
  // changes). Returns 0 or an error code.
  int sync();
  // Whether no other process can be using this table now.
  bool sole() const;
  // Cross-process writer lock around a change.
  int beginWrite();
  void endWrite();
  int commit(const JournalOp& op);

  // Record access. `pos` is the byte offset of a record in the data file.
  bool live(uint32_t pos) const;
  bool validPos(uint32_t pos) const;
  const uint8_t* recordBytes(uint32_t pos, uint32_t* length) const;  // variable: body
  // The record's fixed part (recordLength bytes, zero padded) into out.
  void fixedPart(uint32_t pos, uint8_t* out) const;
  uint32_t firstPos() const { return hdrSize_; }
  // The data file's header as this process sees it (hdrSize_ bytes).
  const uint8_t* headerBytes() const { return dat_; }
  // Next/previous live record in stored order; 0 when none.
  uint32_t nextStored(uint32_t after, bool fromStart) const;
  uint32_t prevStored(uint32_t before, bool fromEnd) const;

  void encodeKey(int i, const uint8_t* fixedPart, uint32_t pos, uint8_t* out) const;
  void encodeValue(int i, const uint8_t* value, uint32_t valueLen, uint8_t* out) const;
  uint32_t keyLen(int i) const { return keyLen_[i]; }
  uint32_t entrySize(int i) const { return keyLen_[i] + 4; }
  int indexOf(int fileNumber) const;  // -1 for none
  // Encoded length of a prefix of `sigLen` raw key bytes.
  uint32_t prefixLen(int i, uint32_t sigLen) const;

  void indexInsert(const uint8_t* fixedPart, uint32_t pos);
  void indexErase(const uint8_t* fixedPart, uint32_t pos);
  // Moves the record's entries in the indexes whose key changed.
  void indexReplace(const uint8_t* oldFp, uint32_t oldPos, const uint8_t* fp, uint32_t pos);
  // Rebuilds the in-memory indexes from the data file; false when the data
  // file's records are not well formed (message in `why`).
  bool rebuildIndexes(std::string* why);
  bool writeSnapshot(std::string* why);
  // Whether a block of an index file failed its checksum when first used;
  // repairIndexes builds the indexes again from the data file.
  bool indexesDamaged() const;
  void repairIndexes();
  // Replays an unfinished journal entry that belongs to the data file as it
  // is (its change is the file's next one, or the last one not yet cleared,
  // and it lies inside the records or just past their end); true when one was
  // applied. An entry that does not belong is set aside, not applied.
  bool recoverJournal();
  bool entryBelongs(const uint8_t* entry) const;
  void setAsideJournal(const uint8_t* chain, size_t length, uint64_t firstCommit,
                       const std::string& why);
  // Makes every change of this process durable in the data file (journal
  // synced, changed pages written, data file synced, journal cleared). 0 or
  // an error code; after a failed sync the table takes no more changes.
  int makeDurable();
  // Whether everything between the end of the records and the end of the
  // file is zero (the slack of growth); otherwise `why` says what is there.
  bool tailIsZero(std::string* why) const;
  bool unappliedJournal = false;
  bool journalUnreadable = false;
  // Framing of variable-length records: a record, a deleted record, a record
  // whose checksum fails, or no record header at all.
  enum class Frame { kLive, kDead, kBadSum, kBroken };
  Frame frameAt(uint64_t p, uint32_t* length, bool verify) const;
  // Where a walk goes after the frame at p; past a broken frame, the next
  // live record whose checksum holds (the end of the records when none).
  uint64_t afterFrame(uint64_t p, Frame f, uint32_t length) const;
  uint64_t resync(uint64_t from) const;
  // Number of damaged stretches (with `verify`, also records whose checksum
  // fails); `first` describes the first.
  int scanFrames(bool verify, std::string* first) const;
  // Counts the broken frames (a table with any takes no changes).
  void noteFrames();
  int brokenFrames = 0;

  // Slot checksums (file_format.h): one CRC32C per slot, kept with every
  // change, checked when a record is read, written to the checksum file
  // with the data at each checkpoint.
  // The checksum the slot or record frame at pos has now.
  uint32_t slotSum(uint64_t pos) const;
  // The entry of the slot or frame at pos; -1 for none.
  int64_t sumEntry(uint64_t pos) const;
  // Whether the slot or frame at pos matches its checksum (true while the
  // checksums are not loaded, and for a frame that has none).
  bool recordSumsHold(uint64_t pos) const;
  // Takes the checksum of the slot or frame at pos again.
  void resum(uint64_t pos);
  // Takes every checksum again from the records as they are.
  void resumAll();
  // Loads the checksum file at open; builds it again when it is missing or
  // not of the data file as it is. `rebuilt` tells which.
  int loadSums(bool* rebuilt);
  // Writes the changed checksums and the file's stamp (synced unless
  // `sync` is false). 0 or an error code.
  int writeSums(bool sync);
  void closeSums();
  std::vector<uint32_t> sums;       // by slot, or by frame in stored order
  std::vector<uint32_t> sumStarts;  // variable-length: each frame's position
  bool sumsReady = false;
  uint64_t sumFloor = 0;       // oldest change counter a checksum file may show after recovery
  bool roomForChanges = true;  // the whole data file is allocated
  int ensureSize(uint64_t bytes);
  uint32_t serial() const;

  const schema::TableDef* def;
  Db& db;
  std::string path;  // without extension
  std::vector<OrderedIndex> indexes;
  uint64_t dataEnd = 0;
  uint64_t commitCount = 0;
  uint64_t fileId = 0;
  uint32_t hdrSize_ = 0, recLen = 0;
  bool variable = false;

  // In-process bookkeeping.
  int handles = 0;
  int exclusiveSession = 0;  // session holding the table exclusively
  uint64_t localVersion = 1;
  uint64_t lastExternal = 0;
  uint64_t lastChangeBy[kMaxSessions + 1] = {};
  uint64_t seenSeq = 0;
  std::string lastProblem;

  // Lock offsets in the database lock file.
  int64_t lockBase() const;

 private:
  int openFiles();
  void closeFiles();
  int readHeader();
  int endDoesNotFit();
  bool loadSnapshot(std::string* why);
  int refresh();
  void applyJournal(const uint8_t* entry);
  void markDirty(uint64_t from, uint64_t length);
  int flushPages();
  int checkpoint(bool syncClear);
  bool clearJournal();
  // The ring of recent changes (see above); null when the lock file has none.
  uint8_t* changeSlot(uint64_t commit) const;
  void noteChange(const JournalOp& op);
  // Brings the indexes from rewrite number `fromRewrite` and end of records
  // `fromEnd` to the data file as it is, through the ring; false when the
  // ring does not hold every rewrite between them.
  bool pickUpChanges(uint64_t fromRewrite, uint64_t fromEnd);
  uint64_t seenRewrites_ = 0;
  void writeHeaderNumbers(uint64_t commit, uint64_t end);
  bool othersOpen() const;

  std::vector<uint32_t> keyLen_;
  int datFd_ = -1, jnlFd_ = -1;
  uint8_t* dat_ = nullptr;
  size_t datMap_ = 0;
  uint64_t fileSize_ = 0;
  size_t jnlLen_ = 0;     // bytes reserved for the journal
  size_t jnlAt_ = 0;      // where the next entry goes
  size_t jnlSynced_ = 0;  // journal bytes known on disk
  std::vector<uint8_t> entry_;
  // Pages of the private mapping changed since they were last written to
  // the data file.
  std::vector<uint8_t> dirtyMark_;
  // Pages written to the file whose private copies were kept (the table
  // was this process's alone); dropped before another process's changes
  // are read.
  bool keptPrivate_ = false;
  void dropPrivateCopies();
  std::vector<uint32_t> dirty_;
  uint64_t pending_ = 0;  // changes not yet durable
  double groupStart_ = 0;
  bool failed_ = false;
  void* idxMap_ = nullptr;
  size_t idxMapLen_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool writing_ = false;
  bool writerLocked_ = false;
  bool openLocked_ = false;
  bool exclusiveLock_ = false;
  int sumFd_ = -1;
  std::vector<uint64_t> pendingSums_;  // slots changed before the checksums were loaded
  std::vector<uint8_t> sumPageDirty_;  // per 512 entries
  bool sumHeadDirty_ = false;

 public:
  bool exclusiveOpen = false;  // this process holds the table exclusively
  int setOpenLock(bool exclusive);
};

// Creates the data and index files of a table afresh (replacing any). Returns
// 0 or an error code.
// One index of an index file, as parsed from its mapping.
struct IndexFilePart {
  uint32_t fileNumber = 0, entrySize = 0;
  uint64_t count = 0, chunks = 0;
  uint64_t frameSum = 0;
  const uint8_t* entries = nullptr;
  const uint8_t* fences = nullptr;
  const uint8_t* sums = nullptr;
};
// Checks an index file's frame (header and index descriptions; with `deep`
// also each index's block ends and block checksums) against the catalogue.
bool ParseIndexFile(const uint8_t* bytes, size_t len, const schema::TableDef* def,
                    std::vector<IndexFilePart>* parts, std::string* why, bool deep);

int CreateTableFiles(const std::string& dir, const schema::TableDef* def, std::string* why);
bool WriteIndexFile(const std::string& path, const schema::TableDef* def, uint64_t fileId,
                    uint64_t commit, uint64_t end, const std::vector<OrderedIndex>& indexes,
                    std::string* why);

struct Session {
  bool used = false;
  int accessMode = 0;  // 0 none, 1 shared, 2 exclusive
  int lockMode = 0;
  int16_t lastResult = 0, lastError = 0, lastFile = 0;
};

struct Set;

struct Handle {
  int32_t id = 0;
  uint16_t session = 0;
  Table* table = nullptr;
  bool exclusive = false;
  bool hasCur = false;
  bool curLive = false;
  uint32_t curPos = 0;
  uint32_t curVarLen = 0;
  std::vector<uint8_t> curRec;  // fixed part of the current record
  std::vector<uint8_t> scratch;
  int iterIdx = -1;
  OrderedIndex::Pos iter;
  uint64_t iterVer = 0;
  uint64_t seenVersion = 0;
  std::vector<int32_t> sets;
};

struct Set {
  int32_t id = 0;
  Handle* handle = nullptr;
  int idx = 0;
  std::vector<uint8_t> prefix;  // encoded
  bool hasCur = false;
  std::vector<uint8_t> curEntry;
  OrderedIndex::Pos iter;
  uint64_t iterVer = 0;
  uint64_t seenVersion = 0;
  uint64_t lastUse = 0;
};

struct Db {
  bool initialised = false;
  std::string dir;
  int lockFd = -1;
  SharedTable* shared = nullptr;
  size_t sharedLen = 0;
  int presence = 0;  // 0 none, 1 shared, 2 exclusive
  std::map<int, std::unique_ptr<Table>> tables;
  Session sessions[kMaxSessions + 1];
  std::vector<std::unique_ptr<Handle>> handles;  // id = index + 1
  std::unordered_map<int32_t, std::unique_ptr<Set>> sets;
  int32_t nextSetId = 1;
  uint64_t useCounter = 0;
  // Record locks of this process: (table, position) -> session.
  std::map<std::pair<int, uint32_t>, uint16_t> recordLocks;
  std::map<int, std::string> dataFileNames;
  std::string lastProblem;  // text of the last failed table open
  Durability durability = Durability::kNormal;

  SharedTable* sharedFor(int table) { return &shared[table]; }
  bool exclusiveProcess() const { return presence == 2; }
};

Db& TheDb();
// Byte-range locks on the database lock file (open file description locks).
bool LockRange(int fd, int64_t offset, short type, bool wait);
// Whether another process holds a lock conflicting with `type` there.
bool OthersLock(int fd, int64_t offset, short type);
constexpr int64_t kPresenceOffset = int64_t(1) << 40;
inline int64_t TableLockBase(int table) {
  return (int64_t(1) << 41) + int64_t(table) * (int64_t(1) << 33);
}

std::string SysError(const std::string& what);
// Allocates the bytes [from, to) of a file (extending it), so that writes
// through a mapping there cannot fail. 0, or 10 when the file system is full
// (2 for other failures), with the reason in `why`.
int ReserveSpace(int fd, uint64_t from, uint64_t to, std::string* why, const std::string& name);

// Test seam: when set, called at the steps of every change (1 journal
// written, 2 journal marked, 3 half applied, 4 applied, 5 journal cleared) so
// that the crash tests can kill a writer at each of them.
extern void (*g_changeStepHook)(int step);

// ---- the machinery behind the call interface (engine.cpp) ------------------
// A step that met another process's change and must be made again.
constexpr int kRetry = -1;
constexpr size_t kMaxSetsPerHandle = 256;
// The lock audit's windows and the poster that delivers its lines.
extern std::vector<HWND__*> g_auditWindows;
extern CDB_LockEventPoster g_poster;
void LockEvent(uint16_t session, const char* status, int file, const char* operation, uint32_t pos);
// The used session of a session number, or null.
Session* GetSession(CDB_SESSION s);
// Sets the session's results to the failure `code` on table `file`; 0.
int Fail(Session* s, int code, int file);
// Sets the session's results to success; 1.
int Ok(Session* s);
void ReleaseRecordLock(int table, uint32_t pos);
// Frees the session's record locks (of one table, or all for 0).
void FreeSessionLocks(uint16_t session, int onlyTable);
// Key argument: -1 for stored order, else the index number; or an error.
int KeyIndex(const Table& t, int key, int* idx);
// The record position an index entry points at.
uint32_t EntryPos(const Table& t, int i, const uint8_t* entry);
// Moves p over index entries whose record is damaged; false when none is
// left that way.
bool SkipDamaged(const Table& t, int idx, const OrderedIndex& ix, OrderedIndex::Pos& p,
                 bool forward);
// Whether the table's control word still shows what this process last saw.
bool StillCurrent(const Table& t);
// Runs `attempt` with the table made current, again while another process's
// change makes it answer kRetry, and after repairing indexes found damaged.
template <class F>
int WithRetry(Table& t, F&& attempt) {
  for (int i = 0; i < 1000; ++i) {
    int rc = t.sync();
    if (rc != 0) return rc;
    rc = attempt();
    if (t.indexesDamaged()) {
      t.repairIndexes();
      continue;
    }
    if (rc != kRetry) return rc;
  }
  return CDB_ERR_IO;
}
// Reads the record at `pos` for the handle (locking it in the locking
// modes), copies its fixed part to `buffer` and makes it current.
int Deliver(Handle& h, uint32_t pos, void* buffer, const char* op);
enum class WalkStep { First, Last, Next, Prev };
int Walk(Handle& h, int key, WalkStep step, void* buffer);
enum class Match { Equal, GreaterOrEqual, LessOrEqual };
int Find(Handle& h, int key, const void* value, Match m, void* buffer);
// Rewrites the current record (`whole`: also the text of a variable one).
int Rewrite(Handle& h, const uint8_t* record, uint32_t length, bool whole);
int DeleteCurrent(Handle& h);
Set* GetSet(CDB_SET id);
void DropSet(int32_t id);
int SetStep(Set& st, bool forward, void* buffer);
// Takes the process's presence lock on the database; false when refused.
bool AcquirePresence();
bool CloseHandle(Handle* h);
// Creates a table's files afresh while the database is open.
int CreateFileOnOpenDb(int table, std::string* why);
// The calls behind CDB_SetTableAside, CDB_PutTableBack and
// CDB_RemoveSetAside: 0 or an error code with *why.
int SetTableAsideOnOpenDb(int table, const char* asideName, std::string* why);
int PutTableBackOnOpenDb(int table, const char* asideName, std::string* why);
int RemoveSetAsideOnOpenDb(int table, const char* asideName, std::string* why);

// ---- the call interface, shared by engine.cpp and admin.cpp ----------------
// Every entry point holds the engine's mutex for the whole call.
std::recursive_mutex& Mutex();
#define ENGINE_LOCK std::lock_guard<std::recursive_mutex> engineLock(Mutex())
// The open handle of a handle number, or null (the session learns why).
Handle* GetHandle(CDB_HANDLE id);
#define HANDLE_OR_FAIL(hid)   \
  Handle* h = GetHandle(hid); \
  if (h == nullptr) return 0;
// Sets the handle's session results from rc; returns nonzero on success.
int Finish(Handle& h, int rc);
// Records added, rewritten and deleted by this process (CdbRecordChanges):
// CountChange(rc) after each such change counts it when it succeeded.
extern std::atomic<uint64_t> g_recordChanges;
void CountChange(int rc);
// The program's hook before a record change (CdbSetChangeHook); false when
// it refuses the change.
extern CdbChangeHook g_changeHook;
bool ChangeAllowed();
// Adds a record through the handle; with keepId the record keeps the id it
// carries instead of taking the next serial number.
int Add(Handle& h, uint8_t* record, uint32_t length, bool keepId);
std::string NormaliseDir(const char* dir);
// Makes `dir` the process's database: 1, 2 when it holds no database, 0 when
// another database is in use or the lock file cannot be opened.
int OpenDatabase(const std::string& dir);
// False when a table's changes could not be made durable.
bool CloseAll();
// Makes the changes of every open table durable; 0 or an error code.
int MakeAllDurable();
// The durability level kept in the database directory ("normal" when none).
Durability ReadDurability(const std::string& dir);
void SetAdminError(const std::string& e);
// The tables an administration call works on: `table` (a table or index file
// number) or every table of the catalogue for 0. False, with the admin error
// set, for a number the catalogue does not know.
bool TablesFor(int table, std::vector<const schema::TableDef*>* out);
// Opens the database in `dir` and takes it exclusively for a command over
// whole tables (compact, salvage): the session, with the normalised
// directory in *d and the tables to work on in *todo (`table`, or all for
// 0). 0 with the administration error set, naming `verb`, when it cannot.
CDB_SESSION OpenForWholeTables(const char* dir, int table, const char* verb, std::string* d,
                               std::vector<const schema::TableDef*>* todo);
// Adds a line to a list of problems, one per line.
void AddLine(std::string* list, const std::string& line);

}  // namespace cdb
