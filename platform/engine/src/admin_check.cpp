// Offline verification of a practice database's files (cspdb check).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/crc32c.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {

namespace {

// A read-only mapping of a whole file.
struct Mapped {
  // Null for a file that is missing, empty or could not be mapped, with `len` then 0. Testing
  // `len` first therefore also guards against reading through a null pointer.
  const uint8_t* p = nullptr;
  size_t len = 0;
  // Set as soon as the file opens, so an empty file can be told from one that is missing or cannot
  // be opened.
  bool exists = false;
  explicit Mapped(const std::string& path) {
    int fd = Files().open(path, O_RDONLY, 0);
    if (fd < 0) return;
    exists = true;
    struct stat st {};
    if (Files().fstat(fd, &st) == 0 && st.st_size > 0) {
      void* m = Files().map(fd, size_t(st.st_size), false, false);
      if (m != MAP_FAILED) {
        p = static_cast<const uint8_t*>(m);
        len = size_t(st.st_size);
      }
    }
    // A mapping stays valid after its descriptor is closed, so no descriptor is held while the
    // table is checked.
    Files().close(fd);
  }
  ~Mapped() {
    if (p != nullptr) Files().unmap(const_cast<uint8_t*>(p), len);
  }
  // A copy would unmap the same range a second time when it is destroyed.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
};

// Whether the journal holds changes the data file does not show yet.
bool JournalPending(const std::string& jnl, uint64_t fileId, uint64_t commit, uint64_t end) {
  Mapped j(jnl);
  if (j.p == nullptr) return false;
  std::vector<size_t> entries;
  // An entry that ParseJournal lists for this file id counts as pending; the change number and end
  // of the data file are not consulted. A missing or empty journal has already been answered with
  // false.
  ParseJournal(j.p, j.len, fileId, &entries);
  (void)commit;
  (void)end;
  return !entries.empty();
}

// The journal's entries for the data file `fileId`: the change number the
// first follows, and the byte ranges of the data file they write.
struct JournalChain {
  bool any = false;
  uint64_t floor = 0;
  // Half-open ranges, from the first byte to one past the last.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
};
JournalChain ReadChain(const std::string& jnl, uint64_t fileId) {
  JournalChain c;
  Mapped j(jnl);
  if (j.p == nullptr) return c;
  std::vector<size_t> entries;
  ParseJournal(j.p, j.len, fileId, &entries);
  if (entries.empty()) return c;
  c.any = true;
  // If the first entry carries change 42, the data file it applies to stood at 41, so 41 is the
  // oldest state a checksum file may still describe.
  c.floor = Get64(j.p + entries.front() + kJCommit) - 1;
  for (size_t at : entries) {
    const uint8_t* e = j.p + at;
    // Each entry can write two places, its image and its kill bytes. A part of length 0 gives an
    // empty range such as 500 to 500, which matches no position.
    c.ranges.emplace_back(Get64(e + kJPos), Get64(e + kJPos) + Get32(e + kJImageLen));
    c.ranges.emplace_back(Get64(e + kJKillPos), Get64(e + kJKillPos) + Get32(e + kJKillLen));
  }
  return c;
}

// The slots (fixed-length tables) or record frames (variable-length tables)
// that fail their checksums in the checksum file, by position. Nothing when
// the checksum file is missing or not of the data file as it is (the next
// open builds it).
std::vector<uint64_t> SlotsFailingSums(const Mapped& d, const schema::TableDef* def,
                                       const std::string& sumPath, uint64_t fileId, uint64_t commit,
                                       uint64_t end, const JournalChain& chain) {
  std::vector<uint64_t> bad;
  Mapped m(sumPath);
  // The length is tested before the magic and the file id are read, and a checksum file made for a
  // different data file says nothing about this one.
  if (m.p == nullptr || m.len < kSumHead || std::memcmp(m.p, kSumMagic, 8) != 0 ||
      Get64(m.p + kSumFileId) != fileId)
    return bad;
  const uint64_t stampCommit = Get64(m.p + kSumCommit), stampEnd = Get64(m.p + kSumEnd);
  const uint64_t count = Get64(m.p + kSumCount);
  // With a journal that starts at change 42 and a data file at 45, stamps from 41 to 45 are
  // accepted. Without a journal the floor equals the commit, so only 45 passes.
  const uint64_t floor = chain.any ? std::min(chain.floor, commit) : commit;
  if (stampCommit < floor || stampCommit > commit || stampEnd > end || stampEnd < def->headerSize)
    return bad;
  // With no unfinished change to explain a difference, the checksum file must describe exactly the
  // same end of the records.
  if (!chain.any && stampEnd != end) return bad;
  // A fixed-length table stores only the checksum, as the slot number gives the position; a
  // variable-length table stores position and checksum, 4 bytes each.
  const uint64_t entrySize = def->variable ? 8 : 4;
  // The count is bounded by the bytes of records before it is multiplied, so a damaged count
  // cannot overflow the size test. The subtraction is sound because stampEnd was checked against
  // the header size above.
  if (count > stampEnd - def->headerSize || m.len < kSumHead + entrySize * count) return bad;
  // A slot an unfinished change writes is checked after the open completes it.
  auto named = [&](uint64_t at) {
    for (const auto& [a, b] : chain.ranges)
      if (a <= at && at < b) return true;
    return false;
  };
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t pos, length;
    uint32_t want;
    if (!def->variable) {
      pos = def->headerSize + i * def->recordLength;
      length = def->recordLength;
      want = Get32(m.p + kSumHead + 4 * i);
      // Fixed slots come in rising order, so the first one past the end finishes the loop;
      // variable-length entries carry their own positions and are skipped one by one instead.
      if (pos + length > end) break;
    } else {
      pos = Get32(m.p + kSumHead + 8 * i);
      want = Get32(m.p + kSumHead + 8 * i + 4);
      if (pos < def->headerSize || pos >= end) continue;
      length = kVarHeader;
      // The length comes from the record's own header, which may itself be damaged. It is raised
      // to at least the header size and cut at the end of the records, so the checksum never reads
      // past them.
      if (pos + kVarHeader <= end)
        length = std::max<uint64_t>(Get32(d.p + pos + kVarLength), kVarHeader);
      length = std::min(length, end - pos);
    }
    if (named(pos)) continue;
    // Only what could be taken for a record is named: a deleted slot or
    // frame never is.
    if (!def->variable && d.p[pos] == kDeletedMark) continue;
    if (def->variable &&
        (d.p[pos] != kVarLiveMark || pos + 1 >= end || d.p[pos + 1] != kVarLiveMark))
      continue;
    if (Crc32c(d.p + pos, size_t(length)) != want) bad.push_back(pos);
  }
  return bad;
}

// True also for zero bytes. CheckTable uses it only to choose between the words "zeroed" and "torn
// or changed".
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Checks one table from the data file outwards: header, end of the records, journal, checksums,
// records, then the index. It returns early where the later steps would rest on something already
// found wrong, and otherwise goes on so that one run reports as much as it can.
int CheckTable(Db& scratch, const schema::TableDef* def, const CdbRepairReporter& report) {
  int damages = 0;
  // The `damage` lambda reads this by reference, so it must be set before each group of checks; a
  // report made under the previous value would name the wrong repair.
  CdbRepair repair = CdbRepair::kNone;
  bool recordsDamaged = false;
  auto damage = [&](const std::string& text) {
    ++damages;
    // Once a report has named salvage this stays true, and the index damages found later name
    // salvage as well.
    recordsDamaged = recordsDamaged || repair == CdbRepair::kSalvage;
    if (report) report(def->table, text, repair);
  };
  Table t(scratch, def);  // for its catalogue facts and key encoding only
  const std::string dat = t.path + ".dat", idx = t.path + ".idx", jnl = t.path + ".jnl";
  Mapped d(dat);
  if (!d.exists) {
    damage(dat + ": missing");
    return damages;
  }
  if (d.len < kMinHeader || std::memcmp(d.p, kDataMagic, 8) != 0) {
    damage(dat + ": not a data file of this engine");
    return damages;
  }
  if (GetSeptets(d.p + kHdrSize, kHdrSizeBytes) != def->headerSize ||
      GetSeptets(d.p + kHdrRecLen, kHdrRecLenBytes) != def->recordLength ||
      GetSeptets(d.p + kHdrTable, kHdrTableBytes) != def->table ||
      (GetSeptets(d.p + kHdrFlags, kHdrFlagsBytes) & kHdrFlagVariable) !=
          (def->variable ? kHdrFlagVariable : 0u)) {
    damage(dat + ": header does not match the catalogue");
    return damages;
  }
  // Damage of the records: salvage keeps what passes its checksums.
  repair = CdbRepair::kSalvage;
  uint64_t commit = GetSeptets(d.p + kHdrCommit, kHdrCommitBytes);
  uint64_t end = GetSeptets(d.p + kHdrEnd, kHdrEndBytes);
  uint64_t fileId = GetSeptets(d.p + kHdrFileId, kHdrFileIdBytes);
  // The end is compared with the header size first, since a smaller end would make the unsigned
  // subtraction wrap. With a header of 64 bytes and records of 100, an end of 264 fits two slots,
  // while 270 leaves 6 bytes over and is reported.
  if (end < def->headerSize || end > d.len ||
      (!def->variable && (end - def->headerSize) % def->recordLength != 0)) {
    damage(dat + ": the end of the records (" + std::to_string(end) + ") does not fit the file (" +
           std::to_string(d.len) + " bytes)");
    return damages;
  }
  // The file may be longer than its records, but the rest must be zero. The first nonzero byte is
  // reported and the loop stops, so a long tail gives one damage and not one for each byte.
  for (uint64_t p = end; p < d.len; ++p) {
    if (d.p[p] != 0) {
      damage(dat + ": " + std::to_string(d.len - end) + " bytes lie past the end of the records (" +
             std::to_string(end) + ") and are not empty (first data at byte " + std::to_string(p) +
             "); the end of the records in the header may be damaged, and the table is not "
             "opened until someone decides");
      break;
    }
  }
  repair = CdbRepair::kNone;
  if (struct stat aside{}; Files().stat(jnl + ".unapplied", &aside) == 0)
    damage(jnl +
           ".unapplied: an unfinished change that did not belong to the data file (a "
           "copy taken while the table changed, or lost writes) was set aside unapplied");
  repair = CdbRepair::kOpen;
  if (JournalPending(jnl, fileId, commit, end))
    damage(jnl + ": a change was interrupted; the next open of the table completes it");
  repair = CdbRepair::kSalvage;
  const JournalChain chain = ReadChain(jnl, fileId);
  // Slots failing their checksums: their bytes are not what the index was
  // built from, so the index is not compared with them.
  const std::vector<uint64_t> badSlots =
      SlotsFailingSums(d, def, t.path + ".sum", fileId, commit, end, chain);
  for (uint64_t p : badSlots) {
    // For a variable-length record only the frame header is tested for zeros, as its stored length
    // cannot be relied on here.
    const size_t len = def->variable ? std::min<uint64_t>(kVarHeader, end - p) : def->recordLength;
    const bool zeroed = AllZero(d.p + p, len);
    damage(dat + ": the " + (def->variable ? "record" : "slot") + " at byte " + std::to_string(p) +
           (zeroed ? " is zeroed" : " is torn or changed") +
           " (its checksum does not match); the engine does not take it for a record");
  }

  // Expected index entries from the records.
  std::vector<std::vector<uint8_t>> expected(def->indexCount);
  std::vector<uint8_t> fp(def->recordLength);
  uint8_t e[600];
  // Turns one record into its entry for each index. A body shorter than the fixed part is padded:
  // 40 bytes of a fixed part of 100 leave 60 zero bytes, so the keys never pick up bytes of the
  // record handled before.
  auto add = [&](uint32_t pos, const uint8_t* body, uint32_t len) {
    uint32_t n = std::min(len, def->recordLength);
    std::memcpy(fp.data(), body, n);
    std::memset(fp.data() + n, 0, def->recordLength - n);
    for (int i = 0; i < def->indexCount; ++i) {
      t.encodeKey(i, fp.data(), pos, e);
      // Entries are laid end to end in one byte array per index, each entrySize(i) long, and are
      // sorted only when that index is compared.
      expected[size_t(i)].insert(expected[size_t(i)].end(), e, e + t.entrySize(i));
    }
  };
  // False means the expected entries cannot be relied on: the walk broke off or some slots fail
  // their checksums. The index blocks are still verified then, but not compared with the records.
  bool framed = true;
  if (!def->variable) {
    for (uint64_t p = def->headerSize; p + def->recordLength <= end; p += def->recordLength)
      if (d.p[p] != kDeletedMark) add(uint32_t(p), d.p + p, def->recordLength);
  } else {
    uint64_t p = def->headerSize;
    while (p < end) {
      // A header that does not fit before the end gives a length of 0, which fails the test for
      // the smallest frame below.
      uint32_t L = p + kVarHeader <= end ? Get32(d.p + p + kVarLength) : 0;
      bool isLive = d.p[p] == kVarLiveMark && p + 1 < end && d.p[p + 1] == kVarLiveMark;
      bool isDead = d.p[p] == 0 && p + 1 < end && d.p[p + 1] == 0;
      // The sum is 64 bits wide, so even the largest 32-bit length cannot wrap past the end test.
      if ((!isLive && !isDead) || L < kVarHeader || p + L > end) {
        damage(dat + ": no record header at byte " + std::to_string(p));
        framed = false;
        // Without a usable length the start of the next frame is unknown, so the walk stops here.
        break;
      }
      if (isLive) {
        // The frame is intact even though the body is not, so the record is reported and left out
        // of the expected entries, and the walk goes on by its length.
        if (uint32_t(Checksum(d.p + p + kVarHeader, L - kVarHeader)) != Get32(d.p + p + kVarSum))
          damage(dat + ": the record at byte " + std::to_string(p) +
                 " is damaged (its checksum does not match); the engine skips it");
        else
          add(uint32_t(p), d.p + p + kVarHeader, L - kVarHeader);
      }
      p += L;
    }
  }

  // Where the records themselves are damaged, salvage builds the index too.
  repair = recordsDamaged ? CdbRepair::kSalvage : CdbRepair::kRebuild;
  // Entries of failing slots were collected above all the same, so the comparison has to be
  // switched off as a whole.
  if (!badSlots.empty()) framed = false;
  Mapped x(idx);
  if (!x.exists) {
    damage(idx + ": missing");
    return damages;
  }
  const size_t n = size_t(def->indexCount);
  const uint8_t* h = x.p;
  std::vector<IndexFilePart> parts;
  std::string why;
  // An index file that exists but is empty has no mapping and is reported as damaged, not as
  // missing.
  if (h == nullptr || !ParseIndexFile(h, x.len, def, &parts, &why, true)) {
    damage(idx + ": damaged");
    return damages;
  }
  // The index must carry the data file's id, change number and end. If one of them differs, its
  // entries belong to another state and comparing them would only repeat the same finding.
  if (Get64(h + kIxFileId) != fileId || Get64(h + kIxCommit) != commit ||
      Get64(h + kIxEnd) != end) {
    damage(idx + ": out of date (older than the data file)");
    return damages;
  }
  for (size_t i = 0; i < n; ++i) {
    const IndexFilePart& part = parts[i];
    const uint32_t es = part.entrySize;
    const uint64_t per = OrderedIndex::BlockEntries(es);
    bool blocksSound = true;
    for (uint64_t c = 0; c < part.chunks; ++c) {
      // The last block may be short: 2500 entries in blocks of 1000 give two full blocks and one
      // of 500.
      uint64_t first = c * per, cnt = std::min<uint64_t>(per, part.count - first);
      if (Checksum(part.entries + first * es, cnt * es) != Get64(part.sums + 8 * c))
        blocksSound = false;
    }
    if (!blocksSound) {
      damage(idx + ": index " + std::to_string(part.fileNumber) + " is damaged");
      // A damaged index is not compared with the records as well, so it is counted once; the
      // table's other indexes are still checked.
      continue;
    }
    if (!framed) continue;
    std::vector<uint8_t>& want = expected[i];
    size_t m = want.size() / es;
    std::vector<uint32_t> order(m);
    for (size_t k = 0; k < m; ++k) order[k] = uint32_t(k);
    // The index file keeps its entries in byte order, while the expected ones lie in data-file
    // order. Sorting positions instead of the entries themselves avoids moving the longer byte
    // strings.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(want.data() + size_t(a) * es, want.data() + size_t(b) * es, es) < 0;
    });
    // The counts are compared first: if they differ the loop does not run, so it cannot read past
    // the entries of the index part.
    bool same = part.count == m;
    for (size_t k = 0; same && k < m; ++k)
      same = std::memcmp(part.entries + k * es, want.data() + size_t(order[k]) * es, es) == 0;
    if (!same)
      damage(idx + ": index " + std::to_string(part.fileNumber) +
             " does not match the records of the data file");
  }
  return damages;
}

// Whether a sound live variable-length record starts at `p` (before `end`);
// its length in `*length`.
bool SoundVarRecord(const Mapped& d, uint64_t p, uint64_t end, uint32_t* length) {
  // The whole header must lie before the end, so the marks and the length can be read. `*length`
  // is set only when the result is true.
  if (p + kVarHeader > end || d.p[p] != kVarLiveMark || d.p[p + 1] != kVarLiveMark) return false;
  const uint32_t L = Get32(d.p + p + kVarLength);
  if (L < kVarHeader || p + L > end) return false;
  // The checksum covers the body after the frame header, and its low 32 bits are compared with the
  // stored value.
  if (uint32_t(Checksum(d.p + p + kVarHeader, L - kVarHeader)) != Get32(d.p + p + kVarSum))
    return false;
  *length = L;
  return true;
}

}  // namespace
}  // namespace cdb

using namespace cdb;

namespace cdb {

// Reads the live records of the data file "<base>.dat" of the table `def`
// (its checksums from "<base>.sum", its journal "<base>.jnl"), as
// CdbReadTableFile says; `passedOver` (may be empty) is called for each
// slot or frame that holds no record: deleted, or damaged. 1, or 0 with the
// admin error set.
int ReadDataFileRecords(const std::string& base, const schema::TableDef* def,
                        const CdbRecordVisitor& visit, CdbTableFileRead* result,
                        const std::function<void()>& passedOver) {
  CdbTableFileRead ignored;
  CdbTableFileRead& out = result != nullptr ? *result : ignored;
  // The result is cleared first, so counts from an earlier read are not carried into this one,
  // even when the read fails.
  out = CdbTableFileRead{};
  const std::string dat = base + ".dat";
  // Mapped reports no error of its own. It returns directly after a failed open, so errno still
  // holds the reason for the text below.
  errno = 0;
  Mapped d(dat);
  if (!d.exists) {
    SetAdminError(SysError(dat));
    return 0;
  }
  if (d.len < kMinHeader || std::memcmp(d.p, kDataMagic, 8) != 0 ||
      GetSeptets(d.p + kHdrSize, kHdrSizeBytes) != def->headerSize ||
      GetSeptets(d.p + kHdrRecLen, kHdrRecLenBytes) != def->recordLength ||
      GetSeptets(d.p + kHdrTable, kHdrTableBytes) != def->table) {
    SetAdminError(dat + ": not the data file of table " + std::to_string(def->table));
    return 0;
  }
  const uint64_t end = GetSeptets(d.p + kHdrEnd, kHdrEndBytes);
  if (end < def->headerSize || end > d.len) {
    SetAdminError(dat + ": the end of the records does not fit the file");
    return 0;
  }
  out.serial = Get32(d.p + kHdrSerial);
  const uint64_t fileId = GetSeptets(d.p + kHdrFileId, kHdrFileIdBytes);
  const uint64_t commit = GetSeptets(d.p + kHdrCommit, kHdrCommitBytes);
  // An unfinished change is only noted: the records are read as the data file holds them now,
  // without the journal applied.
  out.unfinishedChange = JournalPending(base + ".jnl", fileId, commit, end);
  auto damage = [&](const std::string& text) {
    // Only the first damage is kept as text; later ones raise the count.
    if (out.damaged++ == 0) out.firstDamage = text;
  };
  // Slots and frames failing their checksums (when the checksum file is of
  // this state of the data file) are never taken for records.
  std::vector<uint64_t> badSlots = SlotsFailingSums(d, def, base + ".sum", fileId, commit, end,
                                                    ReadChain(base + ".jnl", fileId));
  // The binary search below needs rising positions, and in a variable-length table the checksum
  // file's own order is not relied on.
  std::sort(badSlots.begin(), badSlots.end());
  auto bad = [&](uint64_t p) { return std::binary_search(badSlots.begin(), badSlots.end(), p); };
  if (!def->variable) {
    // Each slot leads to exactly one outcome, a visit or a pass-over, so a caller that supplies
    // both callbacks can count the slots.
    for (uint64_t p = def->headerSize; p + def->recordLength <= end; p += def->recordLength) {
      if (d.p[p] == kDeletedMark) {
        if (passedOver) passedOver();
        continue;
      }
      if (bad(p)) {
        damage("the slot at byte " + std::to_string(p) +
               " is torn or changed (its checksum does not match)");
        if (passedOver) passedOver();
        continue;
      }
      if (visit) visit(uint32_t(p), d.p + p, def->recordLength);
    }
  } else {
    uint64_t p = def->headerSize;
    while (p < end) {
      uint32_t L = 0;
      // A record has to pass both checksums, the one in its own frame and, where it applies, the
      // one in the checksum file.
      if (SoundVarRecord(d, p, end, &L) && !bad(p)) {
        // The position is that of the frame, while the bytes start after the frame header.
        if (visit) visit(uint32_t(p), d.p + p + kVarHeader, L - kVarHeader);
        p += L;
        continue;
      }
      // A deleted frame counts as one only with a usable length, since the walk steps over it by
      // that length; otherwise it is treated as a broken frame below.
      const bool dead = p + kVarHeader <= end && d.p[p] == kVarDeadMark &&
                        d.p[p + 1] == kVarDeadMark && Get32(d.p + p + kVarLength) >= kVarHeader &&
                        p + Get32(d.p + p + kVarLength) <= end;
      if (dead) {
        if (passedOver) passedOver();
        p += Get32(d.p + p + kVarLength);
        continue;
      }
      const bool framed = p + kVarHeader <= end && d.p[p] == kVarLiveMark &&
                          d.p[p + 1] == kVarLiveMark && Get32(d.p + p + kVarLength) >= kVarHeader &&
                          p + Get32(d.p + p + kVarLength) <= end;
      // The marks and the length hold but a checksum failed, so exactly this record is lost and
      // the next frame is found by the length.
      if (framed) {
        damage("the record at byte " + std::to_string(p) +
               " is damaged (its checksum does not match)");
        if (passedOver) passedOver();
        p += Get32(d.p + p + kVarLength);
        continue;
      }
      // A broken frame: go on at the next sound record.
      if (passedOver) passedOver();
      const uint64_t from = p;
      // The search moves one byte at a time, because nothing tells where the next frame begins. A
      // break at 500 with the next sound record at 620 is one damage of 120 bytes and one
      // pass-over, and if none follows the stretch runs to the end.
      for (++p; p < end && !SoundVarRecord(d, p, end, &L); ++p) {
      }
      damage("no record header at byte " + std::to_string(from) + " (" + std::to_string(p - from) +
             " bytes passed over)");
    }
  }
  SetAdminError("");
  return 1;
}

}  // namespace cdb

int CdbReadTableFile(const char* dir, int table, const CdbRecordVisitor& visit,
                     CdbTableFileRead* result) {
  const schema::TableDef* def = schema::FindTable(table);
  // The number must be the table's own: FindTable may also resolve an index file number, which is
  // refused here.
  if (dir == nullptr || *dir == 0 || def == nullptr || def->table != table) {
    if (result != nullptr) *result = CdbTableFileRead{};
    SetAdminError("no table " + std::to_string(table) + " in the catalogue");
    return 0;
  }
  // A local Db serves only to build the table's path, so the process-wide database is neither
  // opened nor touched.
  Db scratch;
  scratch.dir = NormaliseDir(dir);
  Table t(scratch, def);
  return ReadDataFileRecords(t.path, def, visit, result, {});
}

int CdbCheckDatabase(const char* dir, const CdbDamageReporter& reporter) {
  // The same check with the repair dropped from each report. The reporter is tested inside the
  // wrapper, so an empty one still gives the count.
  return CdbCheckDatabaseRepairs(
      dir, CdbRepairReporter([&](int table, const std::string& damage, CdbRepair) {
        if (reporter) reporter(table, damage);
      }));
}

int CdbCheckDatabaseRepairs(const char* dir, const CdbRepairReporter& reporter) {
  if (dir == nullptr || *dir == 0) {
    SetAdminError("no directory given");
    return -1;
  }
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  struct stat st {};
  if (Files().stat(d + "/catalog.cdb", &st) != 0) {
    SetAdminError("no practice database in " + d);
    return -1;
  }
  // The tables are checked against a local Db, so a database open in this process is left as it
  // is.
  Db scratch;
  scratch.dir = d;
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  int damages = 0;
  // A damaged table does not stop the others, and the result is the sum over the whole catalogue.
  for (size_t i = 0; i < count; ++i) damages += CheckTable(scratch, &all[i], reporter);
  SetAdminError("");
  return damages;
}
