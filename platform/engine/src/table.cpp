// Tables: the data file and redo journal of one engine table, changes through
// the journal and their recovery, records in stored order, and the creation
// of a table's files. Keys and index files are in table_index.cpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>

#include "platform/engine/src/engine_internal.h"

namespace cdb {

namespace {

constexpr size_t kPage = 4096;
// Changes made while the table is held alone are made durable in groups:
// after this many changes, this many journal bytes, or this much time.
constexpr uint64_t kGroupChanges = 8192;
constexpr uint64_t kGroupBytes = 8u << 20;
constexpr double kGroupSeconds = 1.0;

double Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

uint64_t GetSeptets(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 7) | (p[i] & 0x7F);
  return v;
}

void PutSeptets(uint8_t* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) {
    p[i] = uint8_t(v & 0x7F);
    v >>= 7;
  }
}

Hasher::Hasher(uint64_t seed) {
  h_[0] = seed ^ 0x243F6A8885A308D3ull;
  h_[1] = seed + kMul;
  h_[2] = seed ^ 0x13198A2E03707344ull;
  h_[3] = seed - kMul;
}

void Hasher::lanes(const uint8_t* p) {
  for (int l = 0; l < 4; ++l) {
    uint64_t w = Get64(p + 8 * size_t(l));
    h_[l] = (h_[l] ^ w) * kMul;
    h_[l] = (h_[l] << 29) | (h_[l] >> 35);
  }
}

void Hasher::update(const uint8_t* p, size_t n) {
  if (n == 0) return;
  total_ += n;
  if (fill_ > 0) {
    size_t take = std::min(n, sizeof buf_ - fill_);
    std::memcpy(buf_ + fill_, p, take);
    fill_ += take;
    p += take;
    n -= take;
    if (fill_ < sizeof buf_) return;
    lanes(buf_);
    fill_ = 0;
  }
  for (; n >= 32; p += 32, n -= 32) lanes(p);
  std::memcpy(buf_, p, n);
  fill_ = n;
}

uint64_t Hasher::final() const {
  uint64_t r = h_[0] ^ (h_[1] * 3) ^ (h_[2] * 5) ^ (h_[3] * 7) ^ total_;
  for (size_t i = 0; i < fill_; ++i) r = (r ^ buf_[i]) * 0x100000001B3ull;
  r ^= r >> 31;
  r *= kMul;
  r ^= r >> 29;
  return r;
}

uint64_t Checksum(const uint8_t* p, size_t n, uint64_t seed) {
  Hasher h(seed);
  h.update(p, n);
  return h.final();
}

uint64_t RandomId() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v) {
    v = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(time(nullptr));
  }
  return (v & ((uint64_t(1) << 56) - 1)) | 1;
}

std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

int ReserveSpace(int fd, uint64_t from, uint64_t to, std::string* why, const std::string& name) {
  if (to <= from) return 0;
  int err = Files().reserve(fd, off_t(from), off_t(to - from));
  if (err == 0) return 0;
  *why = name + ": " + std::strerror(err);
  return err == ENOSPC || err == EFBIG || err == EDQUOT ? CDB_ERR_TOO_MANY : CDB_ERR_IO;
}

bool LockRange(int fd, int64_t offset, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return false;
  }
}

bool OthersLock(int fd, int64_t offset, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// ---------------------------------------------------------------------------

Table::Table(Db& d, const schema::TableDef* t) : def(t), db(d) {
  path = db.dir + "/" + def->fileName;
  hdrSize_ = def->headerSize;
  recLen = def->recordLength;
  variable = def->variable;
  for (int i = 0; i < def->indexCount; ++i) {
    keyLen_.push_back(schema::KeyLength(def->indexes[i]));
    indexes.emplace_back(keyLen_.back() + 4);
  }
}

Table::~Table() { closeFiles(); }

int64_t Table::lockBase() const { return TableLockBase(def->table); }

bool Table::sole() const { return db.exclusiveProcess() || exclusiveOpen; }

int Table::openFiles() {
  std::string dat = path + ".dat";
  datFd_ = Files().open(dat, O_RDWR, 0);
  if (datFd_ < 0) {
    lastProblem = SysError(dat);
    return errno == ENOENT ? CDB_ERR_NO_DATABASE : CDB_ERR_IO;
  }
  struct stat st {};
  if (Files().fstat(datFd_, &st) != 0) {
    lastProblem = SysError(dat);
    return CDB_ERR_IO;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fileSize_ = uint64_t(st.st_size);
  datMap_ = RoundUp(std::max<size_t>(size_t(64) << 20, size_t(fileSize_) * 2), kPage);
  // A private mapping: changes stay in this process until their journal
  // entries are on disk, and reach the file only by flushPages.
  void* m = Files().map(datFd_, datMap_, true, false);
  if (m == MAP_FAILED) {
    lastProblem = SysError("mapping " + dat);
    datMap_ = 0;
    return CDB_ERR_IO;
  }
  dat_ = static_cast<uint8_t*>(m);
  dirtyMark_.clear();
  dirty_.clear();
  jnlAt_ = 0;
  jnlSynced_ = 0;
  pending_ = 0;
  failed_ = false;
  groupStart_ = Now();

  std::string jn = path + ".jnl";
  jnlFd_ = Files().open(jn, O_RDWR, 0);
  bool created = false;
  if (jnlFd_ < 0 && errno == ENOENT) {
    jnlFd_ = Files().open(jn, O_RDWR | O_CREAT, 0600);
    created = true;
  }
  if (jnlFd_ < 0) {
    lastProblem = SysError(jn);
    return CDB_ERR_IO;
  }
  if (Files().fstat(jnlFd_, &st) != 0) {
    lastProblem = SysError(jn);
    return CDB_ERR_IO;
  }
  size_t want = RoundUp(kJnlHead + std::max<size_t>(recLen + kVarHeader, 4096), kPage);
  size_t have = size_t(st.st_size);
  if (have < want) {
    int rc = ReserveSpace(jnlFd_, have, want, &lastProblem, jn);
    if (rc != 0) return rc;
    have = want;
  }
  jnlLen_ = have;
  // A new journal is in its directory on disk before any entry relies on it.
  if (created && db.durability != Durability::kOff &&
      (Files().sync(jnlFd_) != 0 || Files().syncDirectory(DirectoryOf(jn)) != 0)) {
    lastProblem = SysError(jn);
    return CDB_ERR_IO;
  }
  return 0;
}

void Table::closeFiles() {
  for (OrderedIndex& ix : indexes) ix.clear();
  if (dat_ != nullptr) Files().unmap(dat_, datMap_);
  if (idxMap_ != nullptr) Files().unmap(idxMap_, idxMapLen_);
  if (datFd_ >= 0) Files().close(datFd_);
  if (jnlFd_ >= 0) Files().close(jnlFd_);
  closeSums();
  dat_ = nullptr;
  keptPrivate_ = false;
  idxMap_ = nullptr;
  datFd_ = jnlFd_ = -1;
  datMap_ = jnlLen_ = idxMapLen_ = 0;
}

int Table::readHeader() {
  struct stat st {};
  if (Files().fstat(datFd_, &st) != 0) {
    lastProblem = SysError(path + ".dat");
    return CDB_ERR_IO;
  }
  fileSize_ = uint64_t(st.st_size);
  if (fileSize_ > datMap_) {
    size_t len = RoundUp(size_t(fileSize_) * 2, kPage);
    void* m = Files().remap(dat_, datMap_, len);
    if (m == MAP_FAILED) {
      lastProblem = SysError("mapping " + path + ".dat");
      return CDB_ERR_IO;
    }
    dat_ = static_cast<uint8_t*>(m);
    datMap_ = len;
  }
  const std::string name = path + ".dat";
  if (fileSize_ < kMinHeader || std::memcmp(dat_, kDataMagic, 8) != 0) {
    lastProblem = name + ": not a data file of this engine";
    return CDB_ERR_DAMAGED;
  }
  if (GetSeptets(dat_ + kHdrSize, kHdrSizeBytes) != hdrSize_ ||
      GetSeptets(dat_ + kHdrRecLen, kHdrRecLenBytes) != recLen ||
      GetSeptets(dat_ + kHdrTable, kHdrTableBytes) != def->table ||
      (GetSeptets(dat_ + kHdrFlags, kHdrFlagsBytes) & kHdrFlagVariable) !=
          (variable ? kHdrFlagVariable : 0u)) {
    lastProblem = name +
                  ": header does not match the catalogue (table, header size, record "
                  "length or kind)";
    return CDB_ERR_DAMAGED;
  }
  commitCount = GetSeptets(dat_ + kHdrCommit, kHdrCommitBytes);
  dataEnd = GetSeptets(dat_ + kHdrEnd, kHdrEndBytes);
  fileId = GetSeptets(dat_ + kHdrFileId, kHdrFileIdBytes);
  // An end past the file's length is judged after the journal is replayed:
  // a power cut may keep the header's page of a group of changes and lose
  // the growth of the file, which the journal's entries restore.
  if (dataEnd < hdrSize_ || dataEnd > kMaxDataEnd ||
      (!variable && (dataEnd - hdrSize_) % recLen != 0))
    return endDoesNotFit();
  return 0;
}

int Table::endDoesNotFit() {
  lastProblem = path + ".dat: end of records " + std::to_string(dataEnd) +
                " does not fit the file (" + std::to_string(fileSize_) + " bytes)";
  return CDB_ERR_DAMAGED;
}

void Table::writeHeaderNumbers(uint64_t commit, uint64_t end) {
  // The end first: a writer killed between the two leaves the change
  // counter one behind, and the journal entry then still belongs to the
  // file and is replayed.
  PutSeptets(dat_ + kHdrEnd, kHdrEndBytes, end);
  PutSeptets(dat_ + kHdrCommit, kHdrCommitBytes, commit);
  markDirty(0, hdrSize_);
}

uint32_t Table::serial() const { return Get32(dat_ + kHdrSerial); }

void (*g_changeStepHook)(int step) = nullptr;

void Table::markDirty(uint64_t from, uint64_t length) {
  if (length == 0) return;
  const uint64_t first = from / kPage, last = (from + length - 1) / kPage;
  if (dirtyMark_.size() <= last) dirtyMark_.resize(size_t(last) + 1 + 256, 0);
  for (uint64_t p = first; p <= last; ++p) {
    if (dirtyMark_[p]) continue;
    dirtyMark_[p] = 1;
    dirty_.push_back(uint32_t(p));
  }
}

void Table::applyJournal(const uint8_t* e) {
  // Only whole entries of this data file are applied: marked complete, their
  // checksum sound, and the file's next change (or, in recovery, one not yet
  // cleared).
  assert(Get32(e + kJState) == kJournalMark && Get64(e + kJFileId) == fileId);
  assert(Get64(e + kJSum) == JournalEntrySum(e));
  uint64_t pos = Get64(e + kJPos);
  uint32_t imageLen = Get32(e + kJImageLen);
  uint64_t killPos = Get64(e + kJKillPos);
  uint32_t killLen = Get32(e + kJKillLen);
  if (imageLen > 0) {
    markDirty(pos, imageLen);
    uint32_t half = g_changeStepHook != nullptr ? imageLen / 2 : imageLen;
    std::memcpy(dat_ + pos, e + kJnlHead, half);
    if (g_changeStepHook != nullptr) {
      g_changeStepHook(3);
      std::memcpy(dat_ + pos + half, e + kJnlHead + half, imageLen - half);
    }
  } else if (g_changeStepHook != nullptr) {
    g_changeStepHook(3);
  }
  if (killLen > 0) {
    // A deleted variable-length record: 00 00, its length, then zeros, so
    // that nothing in it can pass for a record header.
    markDirty(killPos, killLen);
    uint8_t* k = dat_ + killPos;
    std::memset(k + kVarSum, 0, killLen - kVarSum);
    Put32(k + kVarLength, killLen);
    k[kVarMark] = kVarDeadMark;
    k[kVarMark + 1] = kVarDeadMark;
  }
  if (Get32(e + kJFlags) & kJFlagSerial) Put32(dat_ + kHdrSerial, Get32(e + kJSerial));
  writeHeaderNumbers(Get64(e + kJCommit), Get64(e + kJNewEnd));
  dataEnd = Get64(e + kJNewEnd);
  // The checksums of the slots the change wrote.
  if (imageLen > 0) resum(pos);
  if (killLen > 0) resum(killPos);
}

size_t JournalEntrySize(uint32_t imageLen) {
  return (kJnlHead + size_t(imageLen) + 7) & ~size_t(7);
}

uint64_t JournalEntrySum(const uint8_t* e) {
  return Checksum(e + 8, kJSum - 8, Checksum(e + kJnlHead, Get32(e + kJImageLen)));
}

size_t ParseJournal(const uint8_t* p, size_t len, uint64_t fileId, std::vector<size_t>* entries) {
  entries->clear();
  size_t at = 0;
  uint64_t commit = 0;
  while (at + kJnlHead <= len) {
    const uint8_t* e = p + at;
    // Entries of an earlier engine were marked ready with 1.
    const uint32_t mark = Get32(e + kJState);
    if (mark != kJournalMark && !(mark == 1 && at == 0)) break;
    const uint32_t imageLen = Get32(e + kJImageLen);
    if (imageLen > len - at - kJnlHead || Get64(e + kJFileId) != fileId) break;
    if (!entries->empty() && Get64(e + kJCommit) != commit + 1) break;
    if (JournalEntrySum(e) != Get64(e + kJSum)) break;
    commit = Get64(e + kJCommit);
    entries->push_back(at);
    at += JournalEntrySize(imageLen);
  }
  return at;
}

bool JournalChainApplied(const uint8_t* p, const std::vector<size_t>& entries, uint64_t commit,
                         uint64_t end) {
  if (entries.empty()) return true;
  const uint8_t* last = p + entries.back();
  return Get64(last + kJCommit) == commit && Get64(last + kJNewEnd) == end;
}

bool Table::entryBelongs(const uint8_t* e) const {
  uint64_t commit = Get64(e + kJCommit);
  uint64_t pos = Get64(e + kJPos);
  uint32_t imageLen = Get32(e + kJImageLen);
  uint64_t killPos = Get64(e + kJKillPos);
  uint32_t killLen = Get32(e + kJKillLen);
  uint64_t newEnd = Get64(e + kJNewEnd);
  if (killLen > 0 && (killPos < hdrSize_ || killPos + killLen > dataEnd)) return false;
  if (commit == commitCount) {
    // Applied already, up to clearing the entry: the data file shows it.
    return newEnd == dataEnd && (imageLen == 0 || pos + imageLen <= dataEnd);
  }
  if (commit != commitCount + 1) return false;
  if (imageLen == 0) return newEnd == dataEnd;
  // A rewrite lies inside the records; an add starts at their end.
  if (pos < hdrSize_ || pos > dataEnd) return false;
  return newEnd == std::max<uint64_t>(dataEnd, pos + imageLen);
}

void Table::setAsideJournal(const uint8_t* chain, size_t length, uint64_t firstCommit,
                            const std::string& why) {
  std::string aside = path + ".jnl.unapplied";
  int fd = Files().open(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteAll(fd, chain, length, 0);
    Files().sync(fd);
    Files().close(fd);
    Files().syncDirectory(DirectoryOf(aside));
  }
  lastProblem = path + ".jnl: the unfinished change " + std::to_string(firstCommit) +
                " does not belong to the data file (" + why +
                "); it was not applied and is kept in " + aside;
  unappliedJournal = true;
}

bool Table::clearJournal() {
  static const uint8_t kZero[8] = {};
  if (!WriteAll(jnlFd_, kZero, sizeof kZero, 0)) {
    const int saved = errno;
    lastProblem = SysError(path + ".jnl");
    errno = saved;
    return false;
  }
  jnlAt_ = 0;
  jnlSynced_ = 0;
  return true;
}

bool Table::recoverJournal() {
  // Entries of this process not yet made durable are its own, not a crash's.
  if (jnlFd_ < 0 || jnlAt_ > 0) return false;
  struct stat st {};
  if (Files().fstat(jnlFd_, &st) != 0) return false;
  std::vector<uint8_t> j(size_t(st.st_size));
  uint8_t word[4] = {};
  // Nearly always the journal is clear: its first word says so.
  if (j.size() < kJnlHead) return false;
  if (!ReadAll(jnlFd_, word, 4, 0)) {
    lastProblem = SysError(path + ".jnl");
    journalUnreadable = true;
    return false;
  }
  if (Get32(word) != kJournalMark && Get32(word) != 1) return false;
  if (!ReadAll(jnlFd_, j.data(), j.size(), 0)) {
    lastProblem = SysError(path + ".jnl");
    journalUnreadable = true;
    return false;
  }
  std::vector<size_t> entries;
  const size_t chainLen = ParseJournal(j.data(), j.size(), fileId, &entries);
  if (entries.empty()) {
    // Torn before any entry was complete: nothing of it reached the data file.
    clearJournal();
    return false;
  }
  // A header that shows the last entry does not prove that every page of
  // the group reached the disk: the entries are replayed all the same.
  // The chain belongs to the data file when the file's header stands at its
  // start (the first change is the file's next one) or at one of its changes
  // (some of the group reached the file): every entry is then replayed in
  // order, whole images, so the file ends at the chain's last change
  // whichever of its pages had reached the disk.
  const uint64_t first = Get64(j.data() + entries.front() + kJCommit);
  const uint64_t last = Get64(j.data() + entries.back() + kJCommit);
  bool belongs = false;
  if (commitCount + 1 == first) {
    belongs = entryBelongs(j.data() + entries.front());
  } else if (commitCount >= first && commitCount <= last) {
    const uint8_t* at = j.data() + entries[size_t(commitCount - first)];
    belongs = Get64(at + kJNewEnd) == dataEnd;
  }
  if (!belongs) {
    // The data file is not the one these entries were written against (a
    // copy taken while the table was being changed, or a file that lost
    // writes): applying them would overwrite or invent records. Both stay
    // as they are; the entries are kept for a person to look at.
    setAsideJournal(j.data(), chainLen, first,
                    "change counter " + std::to_string(commitCount) + ", end of records " +
                        std::to_string(dataEnd));
    clearJournal();
    return false;
  }
  // The checksum file may show any change from the last clearing on.
  sumFloor = std::min(sumFloor, first - 1);
  for (size_t at : entries) {
    const uint8_t* e = j.data() + at;
    uint64_t need = std::max({Get64(e + kJPos) + Get32(e + kJImageLen),
                              Get64(e + kJKillPos) + Get32(e + kJKillLen), Get64(e + kJNewEnd)});
    if (need > kMaxDataEnd + kMaxVarRecord || ensureSize(need) != 0) return false;
    applyJournal(e);
  }
  commitCount = GetSeptets(dat_ + kHdrCommit, kHdrCommitBytes);
  dataEnd = GetSeptets(dat_ + kHdrEnd, kHdrEndBytes);
  // The replayed changes are made durable before anything else happens.
  jnlAt_ = chainLen;
  jnlSynced_ = 0;
  checkpoint(true);
  return true;
}

int Table::flushPages() {
  if (dirty_.empty()) return 0;
  std::sort(dirty_.begin(), dirty_.end());
  int rc = 0;
  for (size_t i = 0; i < dirty_.size() && rc == 0;) {
    size_t j = i + 1;
    while (j < dirty_.size() && dirty_[j] == dirty_[j - 1] + 1) ++j;
    uint64_t from = uint64_t(dirty_[i]) * kPage;
    uint64_t to = std::min<uint64_t>(uint64_t(dirty_[j - 1] + 1) * kPage, fileSize_);
    if (to > from) {
      if (!WriteAll(datFd_, dat_ + from, size_t(to - from), off_t(from))) {
        lastProblem = SysError(path + ".dat");
        rc = errno == ENOSPC || errno == EDQUOT ? CDB_ERR_TOO_MANY : CDB_ERR_IO;
        break;
      }
      // The file holds these pages now. While no other process can change
      // the table the private copies are kept (they are what the file
      // holds, and dropping them would cost a fault and a copy at the next
      // change of the page); otherwise they go, and a later read sees the
      // file with the other processes' changes.
      if (sole())
        keptPrivate_ = true;
      else
        madvise(dat_ + from, size_t(to - from + kPage - 1) / kPage * kPage, MADV_DONTNEED);
    }
    i = j;
  }
  if (rc != 0) return rc;
  for (uint32_t p : dirty_) dirtyMark_[p] = 0;
  dirty_.clear();
  return 0;
}

int Table::checkpoint(bool syncClear) {
  if (failed_) return CDB_ERR_IO;
  if (jnlAt_ == 0 && dirty_.empty()) return 0;
  const bool syncing = db.durability != Durability::kOff;
  auto fail = [&](const std::string& what) {
    lastProblem = SysError(what);
    failed_ = true;
    return CDB_ERR_IO;
  };
  // The journal first: no changed page may reach the data file before the
  // entry that can complete it is on disk.
  if (syncing && jnlSynced_ < jnlAt_ && Files().sync(jnlFd_) != 0) return fail(path + ".jnl");
  jnlSynced_ = jnlAt_;
  int rc = flushPages();
  if (rc != 0) {
    // A full disk (possible only where reserved space is not kept, or with
    // the tests' file system): the pages stay changed in this process and
    // the journal, on disk, keeps their changes; the next change or the
    // close tries again. Any other failure stops the changes.
    if (rc != CDB_ERR_TOO_MANY) failed_ = true;
    return rc;
  }
  if (syncing && Files().sync(datFd_) != 0) return fail(path + ".dat");
  // The checksums of the changes, before the journal that can recompute
  // them is cleared.
  rc = writeSums(syncing);
  if (rc != 0) {
    // As for the pages: a full disk leaves the journal to complete the
    // checksums later; any other failure stops the changes.
    if (rc != CDB_ERR_TOO_MANY) failed_ = true;
    return rc;
  }
  // Every change of the journal is in the data file on disk: the journal
  // is cleared (a clearing lost to a power cut replays changes the file
  // holds already, which changes nothing).
  if (!clearJournal()) {
    // A full disk: the journal keeps changes the data file already holds
    // (replaying them changes nothing); the next checkpoint clears it.
    if (errno == ENOSPC || errno == EDQUOT) return CDB_ERR_TOO_MANY;
    failed_ = true;
    return CDB_ERR_IO;
  }
  // The next group's entries go where this group's were: were the clearing
  // lost to a power cut, a mixture of old and new pages could show a part
  // of this group, which the data file has passed, as the changes to replay.
  // A single entry written through has no such mixture (it takes the place
  // of the last one whole or not at all).
  if (syncClear && syncing && Files().sync(jnlFd_) != 0) return fail(path + ".jnl");
  pending_ = 0;
  groupStart_ = Now();
  return 0;
}

int Table::makeDurable() {
  if (dat_ == nullptr) return 0;
  if (failed_) return CDB_ERR_IO;
  return checkpoint(true);
}

bool Table::tailIsZero(std::string* why) const {
  for (uint64_t p = dataEnd; p < fileSize_; ++p) {
    if (dat_[p] != 0) {
      *why = path + ".dat: " + std::to_string(fileSize_ - dataEnd) +
             " bytes lie past the end of the records (" + std::to_string(dataEnd) +
             ") and are not empty (first data at " + std::to_string(p) +
             "); the header may be damaged, so nothing is cut";
      return false;
    }
  }
  return true;
}

int Table::ensureSize(uint64_t bytes) {
  if (bytes > fileSize_ && !sole()) {
    struct stat st {};
    if (Files().fstat(datFd_, &st) != 0) return CDB_ERR_IO;
    fileSize_ = std::max<uint64_t>(fileSize_, uint64_t(st.st_size));
  }
  if (bytes > fileSize_) {
    // Grow in steps; the slack past the records is cut off again when the
    // last process closes the table. The space is reserved, not just
    // promised: a write through the mapping into space the file system
    // cannot give would kill the process. With too little room for a step
    // only what the change needs is asked for; a full disk fails the change
    // (code 10) before anything is written.
    uint64_t size =
        std::max<uint64_t>(bytes, fileSize_ + std::max<uint64_t>(1 << 20, fileSize_ / 8));
    int rc = ReserveSpace(datFd_, fileSize_, size, &lastProblem, path + ".dat");
    if (rc != 0 && size > bytes) {
      size = bytes;
      rc = ReserveSpace(datFd_, fileSize_, size, &lastProblem, path + ".dat");
    }
    if (rc != 0) {
      struct stat st {};
      if (Files().fstat(datFd_, &st) == 0)
        fileSize_ = std::max<uint64_t>(fileSize_, uint64_t(st.st_size));
      return rc;
    }
    fileSize_ = size;
  }
  if (fileSize_ > datMap_) {
    size_t len = RoundUp(size_t(fileSize_) * 2, kPage);
    // Moved, not mapped afresh: the changes not yet flushed live in this
    // mapping's private pages.
    void* m = Files().remap(dat_, datMap_, len);
    if (m == MAP_FAILED) {
      lastProblem = SysError("mapping " + path + ".dat");
      return CDB_ERR_IO;
    }
    dat_ = static_cast<uint8_t*>(m);
    datMap_ = len;
  }
  return 0;
}

bool Table::othersOpen() const { return OthersLock(db.lockFd, lockBase() + 1, F_WRLCK); }

int Table::setOpenLock(bool exclusive) {
  short type = exclusive ? F_WRLCK : F_RDLCK;
  if (!LockRange(db.lockFd, lockBase() + 1, type, false)) return CDB_ERR_EXCLUSIVE;
  openLocked_ = true;
  exclusiveLock_ = exclusive;
  exclusiveOpen = exclusive;
  return 0;
}

int Table::open() {
  int rc = openFiles();
  if (rc != 0) return rc;
  if (!writerLocked_ && !LockRange(db.lockFd, lockBase(), F_WRLCK, true)) {
    lastProblem = SysError("locking table");
    return CDB_ERR_IO;
  }
  bool took = true;
  writerLocked_ = true;
  auto done = [&](int code) {
    if (took) {
      LockRange(db.lockFd, lockBase(), F_UNLCK, false);
      writerLocked_ = false;
    }
    return code;
  };
  rc = readHeader();
  if (rc != 0) return done(rc);
  // Files grown by earlier builds may have holes; a write into one on a full
  // disk would kill the writer, so such a table takes no changes until there
  // is room for its whole file.
  std::string noRoom;
  roomForChanges = ReserveSpace(datFd_, 0, fileSize_, &noRoom, path + ".dat") == 0;
  journalUnreadable = false;
  sumFloor = commitCount;
  bool repaired = recoverJournal();
  // A journal that cannot be read may hold changes the data file lacks.
  if (journalUnreadable) return done(CDB_ERR_IO);
  if (dataEnd > fileSize_) return done(endDoesNotFit());
  bool sumsRebuilt = false;
  rc = loadSums(&sumsRebuilt);
  if (rc != 0) return done(rc);
  noteFrames();
  SharedTable* sh = db.sharedFor(def->table);
  uint64_t s = sh->seq.load(std::memory_order_acquire);
  if (s & 1) sh->seq.store(s + 1, std::memory_order_release);
  bool others = othersOpen();
  std::string why;
  bool rebuilt = false;
  if (!loadSnapshot(&why)) {
    if (!rebuildIndexes(&lastProblem)) return done(CDB_ERR_DAMAGED);
    // A snapshot that is merely older than the data is expected while other
    // processes are changing the table; anything else is a repair.
    rebuilt = !(others && why == "stale");
    std::string ignored;
    writeSnapshot(&ignored);
  }
  // Past the end of the records there may only be the zero slack of growth;
  // anything else means the header's end is wrong, and cutting it would
  // destroy records.
  if (fileSize_ > dataEnd && !tailIsZero(&lastProblem)) return done(CDB_ERR_DAMAGED);
  if (!others && fileSize_ > dataEnd) {
    if (Files().truncate(datFd_, off_t(dataEnd)) == 0) fileSize_ = dataEnd;
  }
  seenSeq = sh->seq.load(std::memory_order_acquire);
  seenRewrites_ = sh->rewrites.load(std::memory_order_acquire);
  done(0);
  if (repaired) return CDB_ERR_REPAIRED;
  return rebuilt ? CDB_ERR_REBUILT : 0;
}

bool Table::close() {
  bool durable = true;
  if (dat_ != nullptr) {
    // The changes first: an index file is never newer than the data on disk.
    durable = makeDurable() == 0;
    bool locked = sole() || LockRange(db.lockFd, lockBase(), F_WRLCK, true);
    if (locked) {
      writerLocked_ = true;
      SharedTable* sh = db.sharedFor(def->table);
      if (sh->seq.load(std::memory_order_acquire) != seenSeq) refresh();
      if (sh->seq.load(std::memory_order_acquire) == seenSeq) {
        // Write the index file unless it already matches the data.
        bool fresh = false;
        std::string idx = path + ".idx";
        int fd = Files().open(idx, O_RDONLY, 0);
        if (fd >= 0) {
          uint8_t h[64];
          if (ReadAll(fd, h, sizeof h, 0) && std::memcmp(h, kIndexMagic, 8) == 0 &&
              Get64(h + kIxFileId) == fileId && Get64(h + kIxCommit) == commitCount &&
              Get64(h + kIxEnd) == dataEnd)
            fresh = true;
          Files().close(fd);
        }
        std::string ignored;
        if (!fresh && durable) writeSnapshot(&ignored);
        std::string why;
        if (durable && !othersOpen() && fileSize_ > dataEnd && tailIsZero(&why)) {
          if (Files().truncate(datFd_, off_t(dataEnd)) == 0) fileSize_ = dataEnd;
        }
      }
      if (!sole()) LockRange(db.lockFd, lockBase(), F_UNLCK, false);
      writerLocked_ = false;
    }
  }
  if (openLocked_) LockRange(db.lockFd, lockBase() + 1, F_UNLCK, false);
  openLocked_ = false;
  exclusiveOpen = false;
  closeFiles();
  return durable;
}

int Table::sync() {
  uint64_t s = db.sharedFor(def->table)->seq.load(std::memory_order_acquire);
  if (s == seenSeq) return 0;
  return refresh();
}

void Table::dropPrivateCopies() {
  if (!keptPrivate_ || dat_ == nullptr) return;
  // Every page but those changed and not yet written (their only copy).
  const size_t pages = (size_t(std::min<uint64_t>(fileSize_, datMap_)) + kPage - 1) / kPage;
  for (size_t p = 0; p < pages;) {
    if (p < dirtyMark_.size() && dirtyMark_[p]) {
      ++p;
      continue;
    }
    size_t q = p + 1;
    while (q < pages && !(q < dirtyMark_.size() && dirtyMark_[q])) ++q;
    madvise(dat_ + p * kPage, (q - p) * kPage, MADV_DONTNEED);
    p = q;
  }
  keptPrivate_ = false;
}

int Table::refresh() {
  // Another process changed the table: what this process kept of pages it
  // wrote may be older than the file now.
  if (!sole()) dropPrivateCopies();
  bool took = false;
  if (!writerLocked_ && !sole()) {
    if (!LockRange(db.lockFd, lockBase(), F_WRLCK, true)) return CDB_ERR_IO;
    took = true;
    writerLocked_ = true;
  }
  auto done = [&](int code) {
    if (took) {
      LockRange(db.lockFd, lockBase(), F_UNLCK, false);
      writerLocked_ = false;
    }
    return code;
  };
  SharedTable* sh = db.sharedFor(def->table);
  struct stat st {};
  if (Files().stat(path + ".dat", &st) != 0) {
    lastProblem = SysError(path + ".dat");
    return done(CDB_ERR_NO_DATABASE);
  }
  bool sameFile = st.st_dev == dev_ && st.st_ino == ino_;
  if (!sameFile) {
    // The table was created afresh: take the new files (changes of this
    // process to the old ones have no place to go).
    closeFiles();
    int rc = openFiles();
    if (rc != 0) return done(rc);
  }
  const uint64_t knownEnd = dataEnd, knownFile = fileId, knownRewrites = seenRewrites_;
  int rc = readHeader();
  if (rc != 0) return done(rc);
  if (!sameFile || fileId != knownFile) closeSums();
  sumFloor = commitCount;
  bool replayed = recoverJournal();
  if (dataEnd > fileSize_) return done(endDoesNotFit());
  if (!sumsReady) {
    bool ignored = false;
    rc = loadSums(&ignored);
    if (rc != 0) return done(rc);
  }
  uint64_t s = sh->seq.load(std::memory_order_acquire);
  if (s & 1) sh->seq.store(s + 1, std::memory_order_release);
  // Changes other processes made through the engine are taken from the ring
  // of recent changes; anything else (a new file, a replayed change, changes
  // the ring no longer holds) builds the indexes again from the data file.
  bool pickedUp = sameFile && !replayed && brokenFrames == 0 && fileId == knownFile &&
                  pickUpChanges(knownRewrites, knownEnd);
  ++(pickedUp ? g_pickups.fromRing : g_pickups.rebuilt);
  if (!pickedUp) {
    // Another process's changes this one cannot name: its checksums are
    // taken from the records as they are.
    if (sameFile && fileId == knownFile) resumAll();
    noteFrames();
    if (!rebuildIndexes(&lastProblem)) return done(CDB_ERR_DAMAGED);
  }
  seenSeq = sh->seq.load(std::memory_order_acquire);
  seenRewrites_ = sh->rewrites.load(std::memory_order_acquire);
  lastExternal = ++localVersion;
  return done(0);
}

// ---- the ring of recent changes ---------------------------------------------

PickupCounts g_pickups;

namespace {
struct RingLayout {
  std::vector<size_t> offset;  // by table number; 0 for none
  size_t size = 0;
};
const RingLayout& Rings() {
  static const RingLayout layout = [] {
    RingLayout l;
    l.offset.assign(kMaxTableNumber + 1, 0);
    size_t at = sizeof(SharedTable) * (kMaxTableNumber + 1);
    size_t count = 0;
    const schema::TableDef* all = schema::AllTables(&count);
    for (size_t i = 0; i < count; ++i) {
      if (all[i].table > kMaxTableNumber) continue;
      l.offset[all[i].table] = at;
      at += (kChangeSlots * ChangeSlotSize(all[i].recordLength) + 63) & ~size_t(63);
    }
    l.size = RoundUp(at, kPage);
    return l;
  }();
  return layout;
}
}  // namespace

size_t ChangeRingOffset(int table) {
  return table >= 0 && table <= kMaxTableNumber ? Rings().offset[size_t(table)] : 0;
}
size_t LockFileSize() { return Rings().size; }

uint8_t* Table::changeSlot(uint64_t number) const {
  size_t ring = ChangeRingOffset(def->table);
  if (ring == 0 || db.shared == nullptr || db.sharedLen < LockFileSize()) return nullptr;
  return reinterpret_cast<uint8_t*>(db.shared) + ring +
         size_t(number % kChangeSlots) * ChangeSlotSize(recLen);
}

void Table::noteChange(const JournalOp& op) {
  // Records added at the end need no note: the others find them past the
  // end of records they knew.
  const uint64_t pos = op.imageLen > 0 && op.pos < dataEnd ? op.pos : 0;
  const uint64_t kill = op.killLen > 0 ? op.killPos : 0;
  if (pos == 0 && kill == 0) return;
  SharedTable* sh = db.sharedFor(def->table);
  const uint64_t number = sh->rewrites.load(std::memory_order_acquire) + 1;
  uint8_t* slot = changeSlot(number);
  if (slot == nullptr) return;
  auto* word = reinterpret_cast<uint64_t*>(slot + kCsNumber);
  __atomic_store_n(word, uint64_t(0), __ATOMIC_RELEASE);
  uint32_t flags = 0;
  if (pos != 0 && live(uint32_t(pos))) {
    flags |= 1;
    fixedPart(uint32_t(pos), slot + kCsHead);
  }
  if (kill != 0 && live(uint32_t(kill))) {
    flags |= 2;
    fixedPart(uint32_t(kill), slot + kCsHead + recLen);
  }
  Put64(slot + kCsFileId, fileId);
  Put64(slot + kCsPos, pos);
  Put64(slot + kCsKillPos, kill);
  Put32(slot + kCsTable, uint32_t(def->table));
  Put32(slot + kCsFlags, flags);
  __atomic_store_n(word, number, __ATOMIC_RELEASE);
  sh->rewrites.store(number, std::memory_order_release);
}

bool Table::pickUpChanges(uint64_t fromRewrite, uint64_t fromEnd) {
  const uint64_t now = db.sharedFor(def->table)->rewrites.load(std::memory_order_acquire);
  if (now < fromRewrite || now - fromRewrite > kChangeSlots || dataEnd < fromEnd) return false;
  // The records known before that were rewritten or deleted, with the fixed
  // part the indexes hold for them (the one before the first rewrite; null
  // when there was no live record). Records stored past the known end were
  // never in the indexes.
  std::map<uint32_t, const uint8_t*> touched;
  for (uint64_t n = fromRewrite + 1; n <= now; ++n) {
    const uint8_t* slot = changeSlot(n);
    if (slot == nullptr) return false;
    if (__atomic_load_n(reinterpret_cast<const uint64_t*>(slot + kCsNumber), __ATOMIC_ACQUIRE) !=
            n ||
        Get64(slot + kCsFileId) != fileId || Get32(slot + kCsTable) != uint32_t(def->table))
      return false;
    const uint32_t flags = Get32(slot + kCsFlags);
    const uint64_t pos = Get64(slot + kCsPos), kill = Get64(slot + kCsKillPos);
    if (pos != 0 && pos < fromEnd)
      touched.emplace(uint32_t(pos), (flags & 1) ? slot + kCsHead : nullptr);
    if (kill != 0 && kill < fromEnd)
      touched.emplace(uint32_t(kill), (flags & 2) ? slot + kCsHead + recLen : nullptr);
  }
  for (const auto& [pos, old] : touched) {
    if (old != nullptr) indexErase(old, pos);
    resum(pos);
  }
  std::vector<uint8_t> fp(recLen);
  for (const auto& [pos, old] : touched) {
    if (!live(pos)) continue;
    fixedPart(pos, fp.data());
    indexInsert(fp.data(), pos);
  }
  // The records added since.
  if (!variable) {
    for (uint64_t p = fromEnd; p + recLen <= dataEnd; p += recLen) {
      resum(p);
      if (dat_[p] == kDeletedMark) continue;
      indexInsert(dat_ + p, uint32_t(p));
    }
  } else {
    for (uint64_t p = fromEnd; p < dataEnd;) {
      uint32_t length = 0;
      if (frameAt(p, &length, false) != Frame::kBroken) resum(p);
      Frame f = frameAt(p, &length, true);
      if (f == Frame::kLive) {
        fixedPart(uint32_t(p), fp.data());
        indexInsert(fp.data(), uint32_t(p));
      }
      p = afterFrame(p, f, length);
    }
  }
  return true;
}

int Table::beginWrite() {
  if (brokenFrames > 0) {
    // Where the records' framing is broken a change could overwrite what
    // cannot be seen; the table is read only until it is repaired.
    lastProblem = path + ".dat: its records are not well framed; changes are refused";
    return CDB_ERR_DAMAGED;
  }
  if (!roomForChanges) {
    std::string why;
    roomForChanges = ReserveSpace(datFd_, 0, fileSize_, &why, path + ".dat") == 0;
    if (!roomForChanges) {
      lastProblem = why;
      return CDB_ERR_TOO_MANY;
    }
  }
  if (!sole()) {
    if (!LockRange(db.lockFd, lockBase(), F_WRLCK, true)) {
      lastProblem = SysError("locking table");
      return CDB_ERR_IO;
    }
    writerLocked_ = true;
  }
  writing_ = true;
  if (db.sharedFor(def->table)->seq.load(std::memory_order_acquire) != seenSeq) {
    int rc = refresh();
    if (rc != 0) {
      endWrite();
      return rc;
    }
  }
  return 0;
}

void Table::endWrite() {
  // An index block found damaged during the change: the data is right, so
  // the indexes are built again from it.
  if (indexesDamaged()) repairIndexes();
  if (writerLocked_) LockRange(db.lockFd, lockBase(), F_UNLCK, false);
  writerLocked_ = false;
  writing_ = false;
}

int Table::commit(const JournalOp& op) {
  if (failed_) {
    // A sync failed: what reached the disk is unknown, so this process
    // makes no more changes; reopening the table recovers what is there.
    return CDB_ERR_IO;
  }
  // A change stays inside the records it leaves: a fixed-length image is
  // (the start of) one whole slot, a variable-length one a whole record, the
  // end of the records never moves back and, for fixed-length tables, stays
  // on a slot boundary; only variable-length records are killed.
  assert(op.newEnd >= hdrSize_ && op.newEnd >= dataEnd);
  assert(op.pos + op.imageLen <= op.newEnd && op.killPos + op.killLen <= op.newEnd);
  assert(variable || (op.newEnd - hdrSize_) % recLen == 0);
  assert(op.imageLen == 0 || op.pos >= hdrSize_);
  assert(variable || op.imageLen == 0 ||
         ((op.pos - hdrSize_) % recLen == 0 && op.imageLen <= recLen));
  assert(!variable || op.imageLen == 0 || Get32(op.image + kVarLength) == op.imageLen);
  assert(op.killLen == 0 || (variable && op.killLen >= kVarHeader));
  uint64_t need = std::max({op.pos + op.imageLen, op.killPos + op.killLen, op.newEnd});
  if (need > kMaxDataEnd) return CDB_ERR_TOO_MANY;
  int rc = ensureSize(need);
  if (rc != 0) return rc;
  const size_t entrySize = JournalEntrySize(op.imageLen);
  if (jnlAt_ + entrySize > jnlLen_) {
    size_t len = RoundUp(std::max(jnlAt_ + entrySize, jnlLen_ + (jnlLen_ >> 1)), kPage);
    rc = ReserveSpace(jnlFd_, jnlLen_, len, &lastProblem, path + ".jnl");
    if (rc != 0) return rc;
    jnlLen_ = len;
  }
  const bool through = !sole() || db.durability == Durability::kFull;
  // Changes of a table written through that could not reach the data file
  // yet (a full disk) go first; while they cannot, nothing new is taken.
  if (through && (jnlAt_ > 0 || !dirty_.empty())) {
    rc = checkpoint(true);
    if (rc != 0) return rc;
  }
  SharedTable* sh = db.sharedFor(def->table);
  uint64_t s = sh->seq.load(std::memory_order_relaxed);
  sh->seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  auto undo = [&](int code) {
    sh->seq.store(s + 2, std::memory_order_release);
    seenSeq = s + 2;
    return code;
  };

  entry_.assign(entrySize, 0);
  uint8_t* e = entry_.data();
  Put64(e + kJFileId, fileId);
  Put64(e + kJPos, op.pos);
  Put64(e + kJKillPos, op.killPos);
  Put32(e + kJImageLen, op.imageLen);
  Put32(e + kJKillLen, op.killLen);
  Put64(e + kJNewEnd, op.newEnd);
  Put64(e + kJCommit, commitCount + 1);
  Put32(e + kJSerial, op.serial);
  Put32(e + kJFlags, op.setSerial ? kJFlagSerial : 0);
  if (op.imageLen) std::memcpy(e + kJnlHead, op.image, op.imageLen);
  Put64(e + kJSum, JournalEntrySum(e));
  // Other processes sharing the table pick the change up from the ring.
  if (!sole()) noteChange(op);
  // The entry goes to the journal file (its bytes are in the kernel, so a
  // killed process loses nothing), marked last when the tests watch the
  // steps.
  const bool stepped = g_changeStepHook != nullptr;
  if (!stepped) Put32(e + kJState, kJournalMark);
  if (!WriteAll(jnlFd_, e, entrySize, off_t(jnlAt_))) {
    lastProblem = SysError(path + ".jnl");
    return undo(errno == ENOSPC || errno == EDQUOT ? CDB_ERR_TOO_MANY : CDB_ERR_IO);
  }
  if (stepped) {
    g_changeStepHook(1);
    Put32(e + kJState, kJournalMark);
    if (!WriteAll(jnlFd_, e, 4, off_t(jnlAt_))) {
      lastProblem = SysError(path + ".jnl");
      return undo(CDB_ERR_IO);
    }
    g_changeStepHook(2);
  }
  jnlAt_ += entrySize;
  // Written through: every change of a table others may read reaches the
  // data file at once (they read it there), and at "full" every change is
  // durable before the call returns. The journal entry is on disk before
  // any of the change's pages can reach the data file.
  if (through && db.durability != Durability::kOff) {
    if (Files().sync(jnlFd_) != 0) {
      lastProblem = SysError(path + ".jnl");
      failed_ = true;
      return undo(CDB_ERR_IO);
    }
    jnlSynced_ = jnlAt_;
  }
  applyJournal(e);
  if (g_changeStepHook != nullptr) g_changeStepHook(4);
  commitCount += 1;
  dataEnd = op.newEnd;
  ++pending_;
  rc = 0;
  if (through || pending_ >= kGroupChanges || jnlAt_ >= kGroupBytes ||
      Now() - groupStart_ >= kGroupSeconds)
    rc = checkpoint(!through);
  // The change is made and its journal entry is on disk: a data file that
  // had no room for its pages yet is written later, not reported here.
  if (rc == CDB_ERR_TOO_MANY && !failed_) rc = 0;
  if (g_changeStepHook != nullptr) g_changeStepHook(5);

  // The writer was current before the change; its own rewrite is known.
  seenRewrites_ = sh->rewrites.load(std::memory_order_acquire);
  sh->seq.store(s + 2, std::memory_order_release);
  seenSeq = s + 2;
  return rc;
}

// ---- records ----------------------------------------------------------------

bool Table::validPos(uint32_t pos) const {
  if (pos < hdrSize_ || pos >= dataEnd) return false;
  if (!variable) return (pos - hdrSize_) % recLen == 0 && pos + uint64_t(recLen) <= dataEnd;
  if (pos + uint64_t(kVarHeader) > dataEnd) return false;
  uint32_t L = Get32(dat_ + pos + kVarLength);
  return L >= kVarHeader && pos + uint64_t(L) <= dataEnd;
}

bool Table::live(uint32_t pos) const {
  if (!validPos(pos)) return false;
  // A record whose slot fails its checksum (torn, zeroed or changed outside
  // the engine) is damaged, never a record.
  if (!variable) return dat_[pos] != kDeletedMark && recordSumsHold(pos);
  if (dat_[pos] != kVarLiveMark || dat_[pos + 1] != kVarLiveMark) return false;
  uint32_t L = Get32(dat_ + pos + kVarLength);
  return uint32_t(Checksum(dat_ + pos + kVarHeader, L - kVarHeader)) ==
             Get32(dat_ + pos + kVarSum) &&
         recordSumsHold(pos);
}

const uint8_t* Table::recordBytes(uint32_t pos, uint32_t* length) const {
  if (!variable) {
    *length = recLen;
    return dat_ + pos;
  }
  *length = Get32(dat_ + pos + kVarLength) - kVarHeader;
  return dat_ + pos + kVarHeader;
}

void Table::fixedPart(uint32_t pos, uint8_t* out) const {
  uint32_t len = 0;
  const uint8_t* p = recordBytes(pos, &len);
  uint32_t n = std::min(len, recLen);
  std::memcpy(out, p, n);
  if (n < recLen) std::memset(out + n, 0, recLen - n);
}

uint32_t Table::nextStored(uint32_t after, bool fromStart) const {
  uint64_t p;
  if (!variable) {
    p = fromStart ? hdrSize_ : uint64_t(after) + recLen;
    for (; p + recLen <= dataEnd; p += recLen)
      if (dat_[p] != kDeletedMark && recordSumsHold(p)) return uint32_t(p);
    return 0;
  }
  if (fromStart) {
    p = hdrSize_;
  } else {
    if (!validPos(after)) return 0;
    p = uint64_t(after) + Get32(dat_ + after + kVarLength);
  }
  while (p + kVarHeader <= dataEnd) {
    uint32_t L = 0;
    Frame f = frameAt(p, &L, true);
    if (f == Frame::kLive) return uint32_t(p);
    p = afterFrame(p, f, L);
  }
  return 0;
}

// ---- frames of variable-length records -------------------------------------

Table::Frame Table::frameAt(uint64_t p, uint32_t* length, bool verify) const {
  if (p + kVarHeader > dataEnd) return Frame::kBroken;
  uint32_t L = Get32(dat_ + p + kVarLength);
  *length = L;
  bool live = dat_[p] == kVarLiveMark && dat_[p + 1] == kVarLiveMark;
  bool dead = dat_[p] == 0 && dat_[p + 1] == 0;
  if ((!live && !dead) || L < kVarHeader || p + L > dataEnd) return Frame::kBroken;
  if (dead) return Frame::kDead;
  if (verify &&
      (uint32_t(Checksum(dat_ + p + kVarHeader, L - kVarHeader)) != Get32(dat_ + p + kVarSum) ||
       !recordSumsHold(p)))
    return Frame::kBadSum;
  return Frame::kLive;
}

uint64_t Table::afterFrame(uint64_t p, Frame f, uint32_t length) const {
  if (f == Frame::kLive || f == Frame::kDead) return p + length;
  if (f == Frame::kBadSum) {
    // The record's bytes are damaged; its length may be too. Trust it only
    // when it leads to the end or to another frame.
    uint64_t next = p + length;
    uint32_t ignored = 0;
    if (next == dataEnd || frameAt(next, &ignored, false) != Frame::kBroken) return next;
  }
  return resync(p + 1);
}

uint64_t Table::resync(uint64_t from) const {
  // The next live record whose checksum holds: a damaged stretch hides no
  // record stored after it.
  for (uint64_t q = from; q + kVarHeader <= dataEnd; ++q) {
    if (dat_[q] != kVarLiveMark || dat_[q + 1] != kVarLiveMark) continue;
    uint32_t L = 0;
    if (frameAt(q, &L, true) == Frame::kLive) return q;
  }
  return dataEnd;
}

int Table::scanFrames(bool verify, std::string* first) const {
  int damaged = 0;
  if (!variable) {
    // Slots whose checksum fails: torn, zeroed or changed outside the engine.
    if (!verify) return 0;
    for (uint64_t p = hdrSize_; p + recLen <= dataEnd; p += recLen) {
      if (dat_[p] == kDeletedMark || recordSumsHold(p)) continue;
      if (damaged++ == 0 && first != nullptr)
        *first = path + ".dat: the slot at byte " + std::to_string(p) +
                 " is damaged (its checksum does not match)";
    }
    return damaged;
  }
  uint64_t p = hdrSize_;
  while (p < dataEnd) {
    uint32_t L = 0;
    Frame f = frameAt(p, &L, verify);
    if (f == Frame::kBroken || f == Frame::kBadSum) {
      if (damaged++ == 0 && first != nullptr)
        *first = path + ".dat: " +
                 (f == Frame::kBroken ? "no record header at byte " + std::to_string(p)
                                      : "the record at byte " + std::to_string(p) +
                                            " is damaged (its checksum does not match)");
    }
    p = afterFrame(p, f, L);
  }
  return damaged;
}

void Table::noteFrames() {
  std::string first;
  brokenFrames = scanFrames(false, &first);
  if (brokenFrames > 0) lastProblem = first + "; records after it are found again further on";
}

uint32_t Table::prevStored(uint32_t before, bool fromEnd) const {
  if (!variable) {
    uint64_t p = fromEnd ? dataEnd : uint64_t(before);
    while (p >= uint64_t(hdrSize_) + recLen) {
      p -= recLen;
      if (dat_[p] != kDeletedMark && recordSumsHold(p)) return uint32_t(p);
    }
    return 0;
  }
  uint32_t found = 0;
  for (uint32_t p = nextStored(0, true); p != 0 && (fromEnd || p < before);
       p = nextStored(p, false))
    found = p;
  return found;
}

// ---- creation -----------------------------------------------------------------

int CreateTableFiles(const std::string& dir, const schema::TableDef* def, std::string* why) {
  if (def->headerSize < kMinHeader || def->recordLength == 0) {
    *why = std::string("table ") + std::to_string(def->table) + ": bad catalogue entry";
    return CDB_ERR_BAD_ARGUMENT;
  }
  std::string base = dir + "/" + def->fileName;
  std::vector<uint8_t> h(def->headerSize, 0);
  std::memcpy(h.data(), kDataMagic, 8);
  PutSeptets(h.data() + kHdrSize, kHdrSizeBytes, def->headerSize);
  PutSeptets(h.data() + kHdrRecLen, kHdrRecLenBytes, def->recordLength);
  PutSeptets(h.data() + kHdrTable, kHdrTableBytes, def->table);
  PutSeptets(h.data() + kHdrFlags, kHdrFlagsBytes, def->variable ? kHdrFlagVariable : 0);
  PutSeptets(h.data() + kHdrCommit, kHdrCommitBytes, 0);
  PutSeptets(h.data() + kHdrEnd, kHdrEndBytes, def->headerSize);
  uint64_t id = RandomId();
  PutSeptets(h.data() + kHdrFileId, kHdrFileIdBytes, id);
  std::string dat = base + ".dat";
  std::string tmp = dat + ".new" + std::to_string(getpid());
  int fd = Files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    *why = SysError(tmp);
    return CDB_ERR_IO;
  }
  bool ok = WriteAll(fd, h.data(), h.size(), 0) && Files().sync(fd) == 0;
  Files().close(fd);
  if (!ok || Files().rename(tmp, dat) != 0) {
    *why = SysError(dat);
    Files().unlink(tmp);
    return CDB_ERR_IO;
  }
  Files().syncDirectory(dir);
  // An empty index file that matches the new data file.
  std::vector<OrderedIndex> empty;
  for (int i = 0; i < def->indexCount; ++i)
    empty.emplace_back(schema::KeyLength(def->indexes[i]) + 4);
  if (!WriteIndexFile(base, def, id, 0, def->headerSize, empty, why)) return CDB_ERR_IO;
  return 0;
}

}  // namespace cdb
