// Compacting tables: a cleanup that deletes records in bulk leaves their slots
// in the data file (deleted slots are never reused, so that stored order stays
// the order of adding). Compacting writes the live records, in their stored
// order, to a new data file beside the old one and renames it into place; the
// next open of the table finds its index file out of date and builds it again
// from the new data file.
//
// Positions of records change, so the database must not be open in any other
// process: the whole run holds the database exclusively.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {

// Test seam: called at the steps of compacting a table (1 new data file
// written and flushed, 2 renamed into place, 3 indexes written) so that the
// crash tests can kill the compaction at each of them.
void (*g_compactStepHook)(int step) = nullptr;

namespace {

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return Files().stat(path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

void Step(int step) {
  if (g_compactStepHook != nullptr) g_compactStepHook(step);
}

// Buffered writing of the new data file.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(kChunk); }
  bool put(const uint8_t* p, size_t n) {
    if (buffer_.size() + n > kChunk && !flush()) return false;
    if (n >= kChunk) {
      if (!WriteAll(fd_, p, n, off_t(at_))) return false;
      at_ += n;
      return true;
    }
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    if (!WriteAll(fd_, buffer_.data(), buffer_.size(), off_t(at_))) return false;
    at_ += buffer_.size();
    buffer_.clear();
    return true;
  }
  uint64_t size() const { return at_ + buffer_.size(); }

 private:
  static constexpr size_t kChunk = 1 << 20;
  int fd_;
  uint64_t at_ = 0;
  std::vector<uint8_t> buffer_;
};

// Writes the live records of the open table `t`, in stored order, to a new
// data file beside its own (NAME.dat.compact), flushed to disk. 0 when done
// or when there is no deleted slot (result->removed stays 0), else an error
// code with the reason in *why.
int WriteCompactedFile(Table& t, CdbCompacted* result, std::string* why) {
  const std::string dat = t.path + ".dat";
  if (t.brokenFrames > 0 || t.scanFrames(true, nullptr) > 0) {
    *why = "its records are damaged; 'cspdb check' describes the damage";
    return CDB_ERR_DAMAGED;
  }
  if (t.unappliedJournal) {
    *why = "its journal holds a change that was set aside; 'cspdb check' describes it";
    return CDB_ERR_DAMAGED;
  }
  // Count what stays.
  uint64_t live = 0, liveBytes = 0;
  for (uint32_t p = t.nextStored(0, true); p != 0; p = t.nextStored(p, false)) {
    uint32_t len = 0;
    t.recordBytes(p, &len);
    ++live;
    liveBytes += t.variable ? uint64_t(len) + kVarHeader : len;
  }
  const uint64_t header = t.firstPos();
  result->records = live;
  if (header + liveBytes == t.dataEnd) return 0;  // no deleted slot
  if (t.variable) {
    uint64_t dead = 0;
    for (uint64_t p = header; p < t.dataEnd;) {
      uint32_t len = 0;
      Table::Frame f = t.frameAt(p, &len, false);
      if (f == Table::Frame::kDead) ++dead;
      p = t.afterFrame(p, f, len);
    }
    result->removed = dead;
  } else {
    result->removed = (t.dataEnd - header) / t.recLen - live;
  }

  // The header as it is, with the new end of records and a new identity: an
  // old journal entry or index file can never be taken for the new file's.
  std::vector<uint8_t> head(header);
  std::memcpy(head.data(), t.headerBytes(), head.size());
  PutSeptets(head.data() + kHdrEnd, kHdrEndBytes, header + liveBytes);
  PutSeptets(head.data() + kHdrFileId, kHdrFileIdBytes, RandomId());

  const std::string tmp = dat + ".compact";
  Files().unlink(tmp);
  int fd = Files().open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = SysError(tmp);
    return CDB_ERR_IO;
  }
  // Reserve the whole file first: a full disk fails here, not half way.
  int rc = ReserveSpace(fd, 0, header + liveBytes, why, tmp);
  Output out(fd);
  bool ok = rc == 0 && out.put(head.data(), head.size());
  std::vector<uint8_t> frame;
  for (uint32_t p = t.nextStored(0, true); ok && p != 0; p = t.nextStored(p, false)) {
    uint32_t len = 0;
    const uint8_t* bytes = t.recordBytes(p, &len);
    if (t.variable) {
      // The frame as stored: its marker, length and checksum.
      ok = out.put(bytes - kVarHeader, size_t(len) + kVarHeader);
    } else {
      ok = out.put(bytes, len);
    }
  }
  ok = ok && out.flush() && out.size() == header + liveBytes && Files().sync(fd) == 0;
  const int saved = errno;
  Files().close(fd);
  if (!ok) {
    if (rc == 0) {
      errno = saved;
      *why = SysError(tmp);
      rc = saved == ENOSPC || saved == EDQUOT ? CDB_ERR_TOO_MANY : CDB_ERR_IO;
    }
    Files().unlink(tmp);
    return rc;
  }
  Step(1);
  return 0;
}

// Puts the new data file written by WriteCompactedFile in place of the old.
int ReplaceDataFile(const std::string& dir, const std::string& dat, std::string* why) {
  const std::string tmp = dat + ".compact";
  if (Files().rename(tmp, dat) != 0) {
    *why = SysError(dat);
    Files().unlink(tmp);
    return CDB_ERR_IO;
  }
  if (Files().syncDirectory(dir) != 0) {
    *why = SysError(dir);
    return CDB_ERR_IO;
  }
  Step(2);
  return 0;
}

}  // namespace
}  // namespace cdb

using namespace cdb;

int CdbCompactTables(const char* dir, int table, const CdbCompactReporter& reporter) {
  ENGINE_LOCK;
  std::string d;
  std::vector<const schema::TableDef*> todo;
  CDB_SESSION s = OpenForWholeTables(dir, table, "compact", &d, &todo);
  if (s == 0) return -1;
  int compacted = 0;
  std::string problems;
  for (const schema::TableDef* def : todo) {
    CdbCompacted result;
    result.table = def->table;
    result.fileName = std::string(def->fileName) + ".dat";
    const std::string base = d + "/" + def->fileName;
    result.bytesBefore = FileSize(base + ".dat") + FileSize(base + ".idx");
    std::string why;
    int rc = 0;
    CDB_HANDLE h = CDB_OpenFileExclusive(s, def->table);
    if (h == 0) {
      rc = CDB_GetLastErrorNum(s);
      why = "cannot be opened, error " + std::to_string(rc) +
            (TheDb().lastProblem.empty() ? "" : " (" + TheDb().lastProblem + ")");
    } else {
      rc = WriteCompactedFile(*GetHandle(h)->table, &result, &why);
      CDB_CloseFile(h);
      if (rc == 0 && result.removed > 0) rc = ReplaceDataFile(d, base + ".dat", &why);
      if (rc == 0 && result.removed > 0) {
        // The next open finds the index file out of date and builds it
        // from the new data file; closing writes it.
        h = CDB_OpenFileExclusive(s, def->table);
        if (h == 0) {
          rc = CDB_GetLastErrorNum(s);
          why = "the new data file cannot be opened, error " + std::to_string(rc) +
                (TheDb().lastProblem.empty() ? "" : " (" + TheDb().lastProblem + ")");
        } else {
          CDB_CloseFile(h);
          Step(3);
          ++compacted;
        }
      }
    }
    result.bytesAfter = FileSize(base + ".dat") + FileSize(base + ".idx");
    if (rc != 0) {
      result.error = why;
      AddLine(&problems, std::string("table ") + std::to_string(def->table) + " (" +
                             result.fileName + "): " + why);
    }
    if (reporter) reporter(result);
  }
  CDB_EndSession(s);
  CloseAll();
  if (!problems.empty()) {
    SetAdminError(problems);
    return -1;
  }
  SetAdminError("");
  return compacted;
}
