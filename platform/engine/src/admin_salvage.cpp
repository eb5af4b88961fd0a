// Salvaging tables: a table whose header and file disagree (it does not
// open) or whose slots fail their checksums is read straight from its data
// file; every slot that passes its checksum and its layout is kept, in its
// stored order, in a new data file renamed into place, and everything else
// goes to a file set aside beside it ("<name>.set-aside", then
// ".set-aside.2" ...): for each piece a 16-byte head (its byte position in
// the old data file and its length, 64-bit little-endian) and its bytes.
// The indexes and the checksums are built again by the next open, which the
// salvage makes itself.
//
// Positions of records change, so the whole run holds the database
// exclusively, as compacting does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/crc32c.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {
namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out, bool* exists) {
  out->clear();
  *exists = false;
  int fd = Files().open(path, O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  struct stat st {};
  bool ok = Files().fstat(fd, &st) == 0;
  if (ok) {
    out->resize(size_t(st.st_size));
    ok = out->empty() || ReadAll(fd, out->data(), out->size(), 0);
  }
  Files().close(fd);
  return ok;
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The checksums of a data file, when its checksum file is of this very
// state of it (identity and change counter): by slot, or by frame position.
struct Sums {
  bool usable = false;
  std::vector<uint32_t> sum;
  std::vector<uint32_t> start;  // variable-length: each frame's position
};
Sums ReadSums(const std::string& path, const schema::TableDef* def, uint64_t fileId,
              uint64_t commit) {
  Sums s;
  std::vector<uint8_t> f;
  bool exists = false;
  if (!ReadWhole(path, &f, &exists) || f.size() < kSumHead ||
      std::memcmp(f.data(), kSumMagic, 8) != 0 || Get64(f.data() + kSumFileId) != fileId ||
      Get64(f.data() + kSumCommit) != commit)
    return s;
  const uint64_t count = Get64(f.data() + kSumCount);
  const uint64_t entrySize = def->variable ? 8 : 4;
  if (count > f.size() || f.size() < kSumHead + entrySize * count) return s;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = f.data() + kSumHead + entrySize * i;
    if (def->variable) s.start.push_back(Get32(e));
    s.sum.push_back(Get32(e + (def->variable ? 4 : 0)));
  }
  s.usable = true;
  return s;
}

struct Plan {
  std::vector<std::pair<uint64_t, uint64_t>> keep;   // position, length
  std::vector<std::pair<uint64_t, uint64_t>> aside;  // position, length
  uint64_t deleted = 0;
};

// Whether the slot or frame of `n` bytes at p matches its checksum (true
// where there is none to go by).
bool SumHolds(const std::vector<uint8_t>& d, const schema::TableDef* def, const Sums& s, uint64_t p,
              uint64_t n) {
  if (!s.usable) return true;
  size_t i;
  if (!def->variable) {
    i = size_t((p - def->headerSize) / def->recordLength);
    if (i >= s.sum.size()) return true;
  } else {
    auto it = std::lower_bound(s.start.begin(), s.start.end(), uint32_t(p));
    if (it == s.start.end() || *it != p) return true;
    i = size_t(it - s.start.begin());
  }
  return Crc32c(d.data() + p, size_t(n)) == s.sum[i];
}

void PlanFixed(const std::vector<uint8_t>& d, const schema::TableDef* def, uint64_t end,
               const Sums& s, Plan* plan) {
  const uint64_t hdr = def->headerSize, len = def->recordLength;
  uint64_t p = hdr;
  for (; p + len <= d.size(); p += len) {
    const uint8_t* slot = d.data() + p;
    const bool zero = AllZero(slot, len);
    if (zero && p >= end) continue;  // the slack of growth
    if (slot[0] == kDeletedMark && slot[1] == kDeletedMark) {
      ++plan->deleted;
      continue;
    }
    if (zero || slot[0] == kDeletedMark || !SumHolds(d, def, s, p, len))
      plan->aside.emplace_back(p, len);
    else
      plan->keep.emplace_back(p, len);
  }
  if (p < d.size() && !AllZero(d.data() + p, d.size() - p))
    plan->aside.emplace_back(p, d.size() - p);
}

// Whether a sound live variable-length record starts at p: its frame, its
// own checksum and the slot checksums of the blocks it lies in.
bool SoundVar(const std::vector<uint8_t>& d, const schema::TableDef* def, const Sums& s, uint64_t p,
              uint32_t* length) {
  if (p + kVarHeader > d.size() || d[p] != kVarLiveMark || d[p + 1] != kVarLiveMark) return false;
  const uint32_t L = Get32(d.data() + p + kVarLength);
  if (L < kVarHeader || L - kVarHeader > kMaxVarRecord || p + L > d.size()) return false;
  if (uint32_t(Checksum(d.data() + p + kVarHeader, L - kVarHeader)) !=
      Get32(d.data() + p + kVarSum))
    return false;
  if (!SumHolds(d, def, s, p, L)) return false;
  *length = L;
  return true;
}

void PlanVariable(const std::vector<uint8_t>& d, const schema::TableDef* def, uint64_t end,
                  const Sums& s, Plan* plan) {
  uint64_t p = def->headerSize;
  while (p < d.size()) {
    uint32_t L = 0;
    if (SoundVar(d, def, s, p, &L)) {
      plan->keep.emplace_back(p, L);
      p += L;
      continue;
    }
    const uint32_t deadLen = p + kVarHeader <= d.size() ? Get32(d.data() + p + kVarLength) : 0;
    if (d[p] == kVarDeadMark && p + 1 < d.size() && d[p + 1] == kVarDeadMark &&
        deadLen >= kVarHeader && p + deadLen <= d.size() && (p < end || deadLen > kVarHeader) &&
        !AllZero(d.data() + p + kVarLength, 4)) {
      ++plan->deleted;
      p += deadLen;
      continue;
    }
    // Not a record: everything up to the next sound record goes aside
    // (zeros past the end of the records are the slack of growth).
    uint64_t q = p + 1;
    while (q < d.size() && !SoundVar(d, def, s, q, &L)) ++q;
    if (!(p >= end && AllZero(d.data() + p, size_t(q - p)))) plan->aside.emplace_back(p, q - p);
    p = q;
  }
}

// A name beside `base` that is not taken yet.
std::string FreeName(const std::string& base) {
  struct stat st {};
  if (Files().stat(base, &st) != 0) return base;
  for (int i = 2;; ++i) {
    std::string name = base + "." + std::to_string(i);
    if (Files().stat(name, &st) != 0) return name;
  }
}

bool WriteFileSynced(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  int fd = Files().open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = SysError(path);
    return false;
  }
  bool ok = (bytes.empty() || WriteAll(fd, bytes.data(), bytes.size(), 0)) && Files().sync(fd) == 0;
  if (!ok) *why = SysError(path);
  Files().close(fd);
  if (!ok) Files().unlink(path);
  return ok;
}

// Salvages one table of the database open in this process (held
// exclusively by session s). 0 or an error code, with `why`.
int SalvageTable(const std::string& dir, CDB_SESSION s, const schema::TableDef* def,
                 CdbSalvaged* result, std::string* why) {
  const std::string base = dir + "/" + def->fileName;
  const std::string dat = base + ".dat";
  // An open completes an unfinished change where it can; a table that opens
  // and whose records all pass their checksums needs no salvage.
  CDB_HANDLE h = CDB_OpenFileExclusive(s, def->table);
  if (h != 0) {
    std::string first;
    const int damaged = CdbTableDamage(h, &first);
    CDB_CloseFile(h);
    if (damaged == 0) return 0;
  }
  std::vector<uint8_t> d;
  bool exists = false;
  if (!ReadWhole(dat, &d, &exists) || !exists) {
    *why = exists ? SysError(dat) : dat + ": missing";
    return exists ? CDB_ERR_IO : CDB_ERR_NO_DATABASE;
  }
  const uint64_t hdr = def->headerSize;
  if (d.size() < hdr || std::memcmp(d.data(), kDataMagic, 8) != 0 ||
      GetSeptets(d.data() + kHdrSize, kHdrSizeBytes) != hdr ||
      GetSeptets(d.data() + kHdrRecLen, kHdrRecLenBytes) != def->recordLength ||
      GetSeptets(d.data() + kHdrTable, kHdrTableBytes) != def->table) {
    *why = dat + ": its header is not this table's; salvage cannot tell where its records lie";
    return CDB_ERR_DAMAGED;
  }
  const uint64_t fileId = GetSeptets(d.data() + kHdrFileId, kHdrFileIdBytes);
  const uint64_t commit = GetSeptets(d.data() + kHdrCommit, kHdrCommitBytes);
  uint64_t end = GetSeptets(d.data() + kHdrEnd, kHdrEndBytes);
  if (end < hdr || end > d.size()) end = d.size();
  const Sums sums = ReadSums(base + ".sum", def, fileId, commit);
  Plan plan;
  if (def->variable)
    PlanVariable(d, def, end, sums, &plan);
  else
    PlanFixed(d, def, end, sums, &plan);

  // The pieces set aside, then the new data file in place of the old.
  std::vector<uint8_t> aside;
  uint64_t asideBytes = 0;
  for (const auto& [p, n] : plan.aside) {
    uint8_t head[16];
    Put64(head, p);
    Put64(head + 8, n);
    aside.insert(aside.end(), head, head + 16);
    aside.insert(aside.end(), d.begin() + ptrdiff_t(p), d.begin() + ptrdiff_t(p + n));
    asideBytes += n;
  }
  if (!plan.aside.empty()) {
    result->setAsideFile = FreeName(base + ".set-aside");
    if (!WriteFileSynced(result->setAsideFile, aside, why)) {
      result->setAsideFile.clear();
      return CDB_ERR_IO;
    }
  }
  std::vector<uint8_t> out(d.begin(), d.begin() + ptrdiff_t(hdr));
  for (const auto& [p, n] : plan.keep)
    out.insert(out.end(), d.begin() + ptrdiff_t(p), d.begin() + ptrdiff_t(p + n));
  // A new identity: no journal entry, index or checksum file of the old
  // file can be taken for the new one's.
  PutSeptets(out.data() + kHdrEnd, kHdrEndBytes, out.size());
  PutSeptets(out.data() + kHdrFileId, kHdrFileIdBytes, RandomId());
  const std::string tmp = dat + ".salvage";
  Files().unlink(tmp);
  if (!WriteFileSynced(tmp, out, why)) return CDB_ERR_IO;
  if (Files().rename(tmp, dat) != 0 || Files().syncDirectory(dir) != 0) {
    *why = SysError(dat);
    Files().unlink(tmp);
    return CDB_ERR_IO;
  }
  result->records = plan.keep.size();
  result->setAside = plan.aside.size();
  result->setAsideBytes = asideBytes;
  result->deleted = plan.deleted;
  result->salvaged = true;
  // The open builds the index and checksum files from the new data file;
  // closing writes the index file.
  h = CDB_OpenFileExclusive(s, def->table);
  if (h == 0) {
    *why = "the salvaged data file cannot be opened, error " +
           std::to_string(CDB_GetLastErrorNum(s)) +
           (TheDb().lastProblem.empty() ? "" : " (" + TheDb().lastProblem + ")");
    return CDB_ERR_DAMAGED;
  }
  CDB_CloseFile(h);
  return 0;
}

}  // namespace
}  // namespace cdb

using namespace cdb;

int CdbSalvageTables(const char* dir, int table, const CdbSalvageReporter& reporter) {
  ENGINE_LOCK;
  std::string d;
  std::vector<const schema::TableDef*> todo;
  CDB_SESSION s = OpenForWholeTables(dir, table, "salvage", &d, &todo);
  if (s == 0) return -1;
  int salvaged = 0;
  std::string problems;
  for (const schema::TableDef* def : todo) {
    CdbSalvaged result;
    result.table = def->table;
    result.fileName = std::string(def->fileName) + ".dat";
    std::string why;
    const int rc = SalvageTable(d, s, def, &result, &why);
    if (rc != 0) {
      result.error = why;
      AddLine(&problems, std::string("table ") + std::to_string(def->table) + " (" +
                             result.fileName + "): " + why);
    } else if (result.salvaged) {
      ++salvaged;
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
  return salvaged;
}
