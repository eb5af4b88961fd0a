// Indexes of a table: key encoding, the in-memory indexes kept with every
// change, and the index file (read at open, written at the last close).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/engine/src/engine_internal.h"

namespace cdb {

// ---- keys ---------------------------------------------------------------------

namespace {
// Turns a segment into bytes whose plain left-to-right comparison gives the segment's own order.
// Integers are stored low byte first, so they are reversed. Text without case has only ASCII a to
// z folded to capitals, and other bytes keep their value. src and out must not overlap, because
// the reversal reads src while it fills out.
void EncodeSegment(const schema::KeySegment& s, const uint8_t* src, uint8_t* out) {
  switch (s.flags) {
    case schema::kSegNoCase:
      for (uint16_t i = 0; i < s.length; ++i) {
        uint8_t c = src[i];
        out[i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
      }
      break;
    case schema::kSegInt32:
    case schema::kSegUInt16:
      for (uint16_t i = 0; i < s.length; ++i) out[i] = src[s.length - 1 - i];
      // Flipping the sign bit puts negative numbers before positive ones: -1 becomes 7F FF FF FF,
      // 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01.
      if (s.flags == schema::kSegInt32 && s.length > 0) out[0] ^= 0x80;
      break;
    default:
      std::memcpy(out, src, s.length);
  }
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
}  // namespace

// Builds a whole index entry: the encoded segments back to back, then the record's position in
// four bytes. out must have room for the key length plus 4. The same record bytes and position
// always give the same entry, which is what lets indexErase and indexReplace find an entry again.
void Table::encodeKey(int i, const uint8_t* fp, uint32_t pos, uint8_t* out) const {
  const schema::IndexDef& ix = def->indexes[i];
  uint8_t tmp[512];
  uint8_t* o = out;
  for (int s = 0; s < ix.segmentCount; ++s) {
    const schema::KeySegment& seg = ix.segments[s];
    const uint8_t* src = fp + seg.offset;
    // With a record length of 100, a segment of 4 bytes at offset 98 takes two bytes from the
    // record and two zeros.
    if (uint32_t(seg.offset) + seg.length > recLen) {
      // Bytes past the record's end count as zero.
      std::memset(tmp, 0, seg.length);
      if (seg.offset < recLen) std::memcpy(tmp, fp + seg.offset, recLen - seg.offset);
      src = tmp;
    }
    EncodeSegment(seg, src, o);
    o += seg.length;
  }
  // The position makes entries with equal keys distinct, and with its high byte first they sort in
  // file order.
  PutBE32(o, pos);
}

// Encodes a search value the way encodeKey encodes a record, but the value holds its segments
// packed together, not at their record offsets, and no position follows. A short value is filled
// up with zeros before encoding: for segments of 4 and 10 bytes, a 6-byte value gives the second
// segment two bytes and eight zeros.
void Table::encodeValue(int i, const uint8_t* value, uint32_t valueLen, uint8_t* out) const {
  const schema::IndexDef& ix = def->indexes[i];
  uint8_t tmp[512];
  uint32_t at = 0;
  for (int s = 0; s < ix.segmentCount; ++s) {
    const schema::KeySegment& seg = ix.segments[s];
    std::memset(tmp, 0, seg.length);
    // The test on at also keeps the unsigned valueLen - at from wrapping once the value is used
    // up.
    if (at < valueLen) std::memcpy(tmp, value + at, std::min<uint32_t>(seg.length, valueLen - at));
    EncodeSegment(seg, tmp, out + at);
    at += seg.length;
  }
}

// Turns a number of significant value bytes into the number of encoded bytes to compare. Encoding
// reverses an integer, so its first bytes alone mean nothing as a prefix and a partly covered
// integer counts whole. For an integer of 4 bytes followed by 10 bytes of text, 2 gives 4, while 6
// stays 6.
uint32_t Table::prefixLen(int i, uint32_t sigLen) const {
  const schema::IndexDef& ix = def->indexes[i];
  uint32_t at = 0;
  for (int s = 0; s < ix.segmentCount; ++s) {
    const schema::KeySegment& seg = ix.segments[s];
    if (sigLen <= at) break;
    if (sigLen < at + seg.length) {
      bool integer = seg.flags == schema::kSegInt32 || seg.flags == schema::kSegUInt16;
      return integer ? at + seg.length : sigLen;
    }
    at += seg.length;
  }
  // Reached when sigLen ends exactly on a segment boundary or runs past the last segment; the
  // second case is what the cap is for.
  return std::min(sigLen, keyLen_.empty() ? 0 : keyLen_[i]);
}

// The result is a place in def->indexes and equally in indexes, as the two run in the same order;
// -1 means the table has no such index.
int Table::indexOf(int fileNumber) const {
  for (int i = 0; i < def->indexCount; ++i)
    if (def->indexes[i].fileNumber == fileNumber) return i;
  return -1;
}

void Table::indexInsert(const uint8_t* fp, uint32_t pos) {
  uint8_t e[600];
  for (size_t i = 0; i < indexes.size(); ++i) {
    encodeKey(int(i), fp, pos, e);
    indexes[i].insert(e);
  }
}

// Takes both images because an old entry can only be found by encoding the old bytes again. A
// record that moved differs in its last four bytes, so it is entered anew in every index even if
// its keys are the same.
void Table::indexReplace(const uint8_t* oldFp, uint32_t oldPos, const uint8_t* fp, uint32_t pos) {
  uint8_t before[600], after[600];
  for (size_t i = 0; i < indexes.size(); ++i) {
    encodeKey(int(i), oldFp, oldPos, before);
    encodeKey(int(i), fp, pos, after);
    // Entries are compared after encoding, so a change of case alone in a segment without case
    // leaves the index untouched.
    if (std::memcmp(before, after, entrySize(int(i))) == 0) continue;
    indexes[i].erase(before);
    indexes[i].insert(after);
  }
}

// fp must still hold the record as it was when entered; with changed key bytes the entry computed
// here would be a different one.
void Table::indexErase(const uint8_t* fp, uint32_t pos) {
  uint8_t e[600];
  for (size_t i = 0; i < indexes.size(); ++i) {
    encodeKey(int(i), fp, pos, e);
    indexes[i].erase(e);
  }
}

// Reads the data file once and gathers the entries of all indexes side by side. They are collected
// in file order, not key order, and handed to buildFrom that way.
bool Table::rebuildIndexes(std::string* /*why*/) {
  std::vector<std::vector<uint8_t>> all(indexes.size());
  // Counts deleted slots too, so for fixed-length records the reservation is never too small. The
  // number of variable-length records is not known before the walk.
  size_t estimate = variable ? 0 : size_t((dataEnd - hdrSize_) / recLen);
  for (size_t i = 0; i < indexes.size(); ++i) all[i].reserve(estimate * entrySize(int(i)));
  std::vector<uint8_t> fp(recLen);
  uint8_t e[600];
  auto add = [&](uint32_t pos) {
    fixedPart(pos, fp.data());
    for (size_t i = 0; i < indexes.size(); ++i) {
      encodeKey(int(i), fp.data(), pos, e);
      all[i].insert(all[i].end(), e, e + entrySize(int(i)));
    }
  };
  if (!variable) {
    for (uint64_t p = hdrSize_; p + recLen <= dataEnd; p += recLen)
      if (dat_[p] != kDeletedMark) add(uint32_t(p));
  } else {
    uint64_t p = hdrSize_;
    while (p < dataEnd) {
      // Damaged records are never returned; a broken frame is passed over
      // to the next record that checks.
      uint32_t L = 0;
      Frame f = frameAt(p, &L, true);
      if (f == Frame::kLive) add(uint32_t(p));
      p = afterFrame(p, f, L);
    }
  }
  for (size_t i = 0; i < indexes.size(); ++i) indexes[i].buildFrom(std::move(all[i]));
  // Unmapped only after buildFrom has replaced the contents of every index, since loadMapped gave
  // the indexes pointers into this map.
  if (idxMap_ != nullptr) {
    Files().unmap(idxMap_, idxMapLen_);
    idxMap_ = nullptr;
    idxMapLen_ = 0;
  }
  return true;
}

// Index file: a 64-byte header, 24 bytes per index (file number, entry
// size, entry count, checksum of its block ends and block checksums), then
// per index its entries in order, the last entry of every block of
// BlockEntries() entries, and every block's checksum. The header's checksum
// covers the header and the index descriptions, so an open checks the file's
// frame without reading the entries; an index's block ends are checked when
// the index is first used, each block when it is first used.
// The header's checksum also covers the catalogue's key definitions, so an
// index file written for other keys (an older catalogue) is out of date and
// rebuilt, never read in the wrong order. Version 2 files predate this.
namespace {
// Fields are fed byte by byte, low byte first, so struct padding and the machine's byte order do
// not enter the sum. The order of indexes and segments does count.
uint64_t KeyDefinitionSum(const schema::TableDef* def) {
  Hasher hash(def->indexCount);
  for (int i = 0; i < def->indexCount; ++i) {
    const schema::IndexDef& ix = def->indexes[i];
    uint8_t b[8] = {uint8_t(ix.fileNumber), uint8_t(ix.fileNumber >> 8), uint8_t(ix.segmentCount),
                    uint8_t(ix.unique)};
    hash.update(b, 4);
    for (int s = 0; s < ix.segmentCount; ++s) {
      const schema::KeySegment& seg = ix.segments[s];
      uint8_t d[8] = {uint8_t(seg.offset), uint8_t(seg.offset >> 8), uint8_t(seg.length),
                      uint8_t(seg.length >> 8), seg.flags};
      hash.update(d, 5);
    }
  }
  return hash.final();
}

// The version and the key definitions enter through the seed. The bytes from kIxSum up to kIxTotal
// are left out because the sum itself is stored there. All other header fields and descriptions
// must be final before this is called.
uint64_t IndexHeaderSum(const uint8_t* h, size_t nIndexes, const schema::TableDef* def) {
  Hasher hash(kIndexVersion ^ KeyDefinitionSum(def));
  hash.update(h, kIxSum);
  hash.update(h + kIxTotal, kIxHead - kIxTotal + kIndexDesc * nIndexes);
  return hash.final();
}
}  // namespace

// Checks the layout and fills parts in the order of def->indexes. The parts point into h and copy
// nothing, so h must outlive them. Only deep also checks the block ends and block checksums.
// Whether the file matches the present data is left to the caller; see loadSnapshot.
bool ParseIndexFile(const uint8_t* h, size_t len, const schema::TableDef* def,
                    std::vector<IndexFilePart>* parts, std::string* why, bool deep) {
  const size_t n = def->indexCount;
  // The length is tested first, as the reads after it need the whole header and all descriptions
  // to be there.
  if (len < kIxHead + kIndexDesc * n || std::memcmp(h, kIndexMagic, 8) != 0 ||
      Get32(h + kIxTable) != def->table || Get32(h + kIxCount) != n ||
      Get32(h + kIxRecLen) != def->recordLength || Get64(h + kIxTotal) != len) {
    *why = "damaged";
    return false;
  }
  // Tested before the checksum: the version is part of the checksum's seed, so a file of another
  // version would otherwise be called damaged instead of stale.
  if (Get32(h + kIxVersion) != kIndexVersion) {
    *why = "stale";  // written by an earlier engine, for keys it may have ordered otherwise
    return false;
  }
  if (IndexHeaderSum(h, n, def) != Get64(h + kIxSum)) {
    *why = "damaged";
    return false;
  }
  parts->clear();
  uint64_t at = kIxHead + kIndexDesc * n;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* d = h + kIxHead + kIndexDesc * i;
    IndexFilePart p;
    p.fileNumber = Get32(d + kIdFile);
    p.entrySize = Get32(d + kIdEntrySize);
    p.count = Get64(d + kIdCount);
    p.frameSum = Get64(d + kIdSum);
    uint32_t want = schema::KeyLength(def->indexes[i]) + 4;
    // An entry takes more than one byte, so a count above the file's length is impossible;
    // refusing it here also keeps a wild count out of the multiplications below.
    if (p.fileNumber != def->indexes[i].fileNumber || p.entrySize != want || p.count > len) {
      *why = "damaged";
      return false;
    }
    uint32_t per = OrderedIndex::BlockEntries(p.entrySize);
    // Rounds up: 250 entries at 100 to a block make 3 blocks, the last holding 50, and an empty
    // index has none. With entries of 20 bytes the part then takes 250 * 20 + 3 * 28 = 5084 bytes.
    p.chunks = (p.count + per - 1) / per;
    uint64_t size = p.count * p.entrySize + p.chunks * (p.entrySize + 8);
    if (at + size > len) {
      *why = "damaged";
      return false;
    }
    p.entries = h + at;
    p.fences = p.entries + p.count * p.entrySize;
    p.sums = p.fences + p.chunks * p.entrySize;
    if (deep && Checksum(p.fences, p.chunks * (p.entrySize + 8)) != p.frameSum) {
      *why = "damaged";
      return false;
    }
    at += size;
    parts->push_back(p);
  }
  // The parts must fill the file exactly; leftover bytes count as damage.
  if (at != len) {
    *why = "damaged";
    return false;
  }
  return true;
}

// Writes the entries first and the header last, into a temporary file that is then renamed over
// the index file, so a failed write leaves the previous index file in place. indexes must stand in
// the order of def->indexes.
bool WriteIndexFile(const std::string& path, const schema::TableDef* def, uint64_t fileId,
                    uint64_t commit, uint64_t end, const std::vector<OrderedIndex>& indexes,
                    std::string* why) {
  std::vector<uint8_t> head(kIxHead + kIndexDesc * indexes.size());
  uint64_t total = head.size();
  for (size_t i = 0; i < indexes.size(); ++i) {
    uint8_t* d = head.data() + kIxHead + kIndexDesc * i;
    uint32_t es = indexes[i].entrySize();
    uint64_t per = OrderedIndex::BlockEntries(es);
    uint64_t count = indexes[i].size();
    Put32(d + kIdFile, def->indexes[i].fileNumber);
    Put32(d + kIdEntrySize, es);
    Put64(d + kIdCount, count);
    total += count * es + (count + per - 1) / per * (es + 8);
  }
  uint8_t* h = head.data();
  std::memcpy(h, kIndexMagic, 8);
  Put32(h + kIxVersion, kIndexVersion);
  Put32(h + kIxTable, def->table);
  Put64(h + kIxFileId, fileId);
  Put64(h + kIxCommit, commit);
  Put64(h + kIxEnd, end);
  Put32(h + kIxCount, uint32_t(indexes.size()));
  Put32(h + kIxRecLen, def->recordLength);
  Put64(h + kIxTotal, total);
  std::string idx = path + ".idx";
  std::string tmp = idx + ".tmp" + std::to_string(getpid());
  int fd = Files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    *why = SysError(tmp);
    return false;
  }
  bool ok = true;
  off_t at = off_t(head.size());
  std::vector<uint8_t> buf;
  buf.reserve(1 << 20);
  // Collects small pieces into one large write. A piece as big as the buffer goes straight to the
  // file, which keeps the order because whatever was buffered has been written just before. After
  // a failure ok stays false and nothing more is written.
  auto put = [&](const uint8_t* p, size_t n) {
    if (buf.size() + n > buf.capacity()) {
      ok = ok && WriteAll(fd, buf.data(), buf.size(), at);
      at += off_t(buf.size());
      buf.clear();
    }
    if (n >= buf.capacity()) {
      ok = ok && WriteAll(fd, p, n, at);
      at += off_t(n);
    } else {
      buf.insert(buf.end(), p, p + n);
    }
  };
  std::vector<std::vector<uint8_t>> fences(indexes.size()), sums(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    const OrderedIndex& ix = indexes[i];
    const uint32_t es = ix.entrySize();
    const size_t chunkBytes = size_t(OrderedIndex::BlockEntries(es)) * es;
    Hasher chunk;
    size_t inChunk = 0;
    std::vector<uint8_t> last(es);
    // Ends a block: its checksum and last entry are kept aside, because in the file they follow
    // all entries of the index.
    auto close = [&]() {
      uint64_t sum = chunk.final();
      const uint8_t* sp = reinterpret_cast<const uint8_t*>(&sum);
      sums[i].insert(sums[i].end(), sp, sp + 8);
      fences[i].insert(fences[i].end(), last.begin(), last.end());
      chunk = Hasher();
      inChunk = 0;
    };
    // Runs need not match blocks, so each is cut at block ends. With blocks of 2000 bytes, a run
    // of 5000 gives 2000, 2000 and 1000, and the next run first fills up the open block.
    ix.forEachRun([&](const uint8_t* p, size_t n) {
      put(p, n);
      while (n > 0) {
        size_t take = std::min(n, chunkBytes - inChunk);
        chunk.update(p, take);
        // Overwritten with each piece, so when the block closes it holds the block's last entry.
        // This relies on every run being a whole number of entries.
        std::memcpy(last.data(), p + take - es, es);
        inChunk += take;
        p += take;
        n -= take;
        if (inChunk == chunkBytes) close();
      }
    });
    // Closes a short last block. An empty index gets no block at all, which agrees with the count
    // ParseIndexFile works out.
    if (inChunk > 0) close();
    put(fences[i].data(), fences[i].size());
    put(sums[i].data(), sums[i].size());
    Hasher frame;
    frame.update(fences[i].data(), fences[i].size());
    frame.update(sums[i].data(), sums[i].size());
    Put64(head.data() + kIxHead + kIndexDesc * i + kIdSum, frame.final());
  }
  ok = ok && WriteAll(fd, buf.data(), buf.size(), at);
  // Must follow the loop, as it covers the checksum stored in each index description there.
  Put64(h + 48, IndexHeaderSum(h, indexes.size(), def));
  // Synced before it is renamed into place, its directory after (unless
  // the database is kept with durability "off").
  const bool syncing = TheDb().durability != Durability::kOff;
  ok = ok && WriteAll(fd, head.data(), head.size(), 0) && (!syncing || Files().sync(fd) == 0);
  Files().close(fd);
  if (!ok || Files().rename(tmp, idx) != 0) {
    *why = SysError(idx);
    Files().unlink(tmp);
    return false;
  }
  if (syncing) Files().syncDirectory(DirectoryOf(idx));
  return true;
}

// The file is stamped with the present commit count and end of records, so the indexes must
// already reflect both.
bool Table::writeSnapshot(std::string* why) {
  return WriteIndexFile(path, def, fileId, commitCount, dataEnd, indexes, why);
}

// Puts the index file to use without reading its entries. On failure the indexes and any earlier
// map are left as they were, and why says missing, damaged or stale.
bool Table::loadSnapshot(std::string* why) {
  std::string idx = path + ".idx";
  int fd = Files().open(idx, O_RDONLY, 0);
  if (fd < 0) {
    *why = "missing";
    return false;
  }
  struct stat st {};
  if (Files().fstat(fd, &st) != 0 || st.st_size < off_t(kIxHead)) {
    Files().close(fd);
    *why = "damaged";
    return false;
  }
  size_t len = size_t(st.st_size);
  void* m = Files().map(fd, len, false, false);
  Files().close(fd);
  if (m == MAP_FAILED) {
    *why = "damaged";
    return false;
  }
  const uint8_t* h = static_cast<const uint8_t*>(m);
  std::vector<IndexFilePart> parts;
  if (!ParseIndexFile(h, len, def, &parts, why, false)) {
    Files().unmap(m, len);
    return false;
  }
  // A sound file can still belong to another state of the data: one stamped with commit 7 is
  // refused when the table is at commit 8.
  if (Get64(h + kIxFileId) != fileId || Get64(h + kIxCommit) != commitCount ||
      Get64(h + kIxEnd) != dataEnd) {
    Files().unmap(m, len);
    *why = "stale";
    return false;
  }
  for (size_t i = 0; i < indexes.size(); ++i)
    indexes[i].loadMapped(parts[i].entries, parts[i].count, parts[i].fences, parts[i].sums,
                          parts[i].frameSum);
  // The earlier map is released only once every index points into the new one.
  if (idxMap_ != nullptr) Files().unmap(idxMap_, idxMapLen_);
  idxMap_ = m;
  idxMapLen_ = len;
  return true;
}

bool Table::indexesDamaged() const {
  for (const OrderedIndex& ix : indexes)
    if (ix.damaged()) return true;
  return false;
}

// Rebuilds all indexes from the data file while holding the writer lock, taking it only if this
// table neither holds it nor is sole. If the lock cannot be had, nothing is changed.
void Table::repairIndexes() {
  bool took = false;
  if (!writerLocked_ && !sole()) {
    if (!LockRange(db.lockFd, lockBase(), F_WRLCK, true)) return;
    writerLocked_ = took = true;
  }
  std::string ignored;
  // A failed write of the index file is passed over: the indexes in memory are already rebuilt.
  if (rebuildIndexes(&ignored)) writeSnapshot(&ignored);
  lastExternal = ++localVersion;
  // Gives back only a lock taken above; one the caller already held stays held.
  if (took) {
    LockRange(db.lockFd, lockBase(), F_UNLCK, false);
    writerLocked_ = false;
  }
}

}  // namespace cdb
