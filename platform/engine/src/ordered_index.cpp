/*
 * Keeps fixed-size entries in ascending order in a list of blocks, with a copy of each block's
 * last entry in fences_. A search bisects fences_ to find the block and then bisects the block, so
 * fences_ must follow every change to a block's last entry. Loaded blocks point at bytes in a
 * mapping or in base_, and the first insert or erase in a block copies it. Searches, walks and
 * erase first go through ensure(), which sets up a mapped load and merges gathered inserts, so
 * even const calls can change the blocks.
 */
#include "platform/engine/src/ordered_index.h"

#include "platform/engine/src/engine_internal.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <numeric>

namespace cdb {

namespace {
// memcmp for the short keys of the indexes, without a library call.
inline int Compare(const uint8_t* a, const uint8_t* b, uint32_t len) {
  while (len >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      // Loaded on a little-endian machine, the first byte is the lowest; the swap makes it the
      // highest, so the integers order as the bytes do. Without it 01 00 would load as 1 and 00 02
      // as 512, the wrong way round.
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
    a += 8;
    b += 8;
    len -= 8;
  }
  if (len >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) {
      x = __builtin_bswap32(x);
      y = __builtin_bswap32(y);
      return x < y ? -1 : 1;
    }
    a += 4;
    b += 4;
    len -= 4;
  }
  for (; len > 0; --len, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}
// Sorts fixed-size entries in place and drops exact duplicates. The first
// eight bytes of each entry travel with its number, so most comparisons
// touch no entry at all.
void SortEntries(std::vector<uint8_t>& v, uint32_t es) {
  const size_t n = v.size() / es;
  struct Item {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<Item> items(n);
  const uint8_t* e = v.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b[8] = {};
    // Entries shorter than eight bytes are padded with zeros; all have the same length, so the
    // padding never decides the order.
    std::memcpy(b, e + i * es, std::min<uint32_t>(8, es));
    uint64_t x;
    std::memcpy(&x, b, 8);
    items[i] = Item{__builtin_bswap64(x), uint32_t(i)};
  }
  std::sort(items.begin(), items.end(), [e, es](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return es > 8 &&
           Compare(e + size_t(a.index) * es + 8, e + size_t(b.index) * es + 8, es - 8) < 0;
  });
  std::vector<uint8_t> sorted(v.size());
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* cur = e + size_t(items[i].index) * es;
    if (out > 0 && std::memcmp(sorted.data() + (out - 1) * es, cur, es) == 0) continue;
    std::memcpy(sorted.data() + out * es, cur, es);
    ++out;
  }
  sorted.resize(out * es);
  v.swap(sorted);
}
}  // namespace

// Entries of 8 bytes give 256 to a block; entries of 200 bytes give 16, since 2048 / 200 is only
// 10. Index files are cut into blocks by the same number, so with another one their stored fences
// and sums would no longer fit.
uint32_t OrderedIndex::BlockEntries(uint32_t entrySize) {
  return std::max<uint32_t>(16, 2048 / entrySize);
}

OrderedIndex::OrderedIndex(uint32_t entrySize) : entrySize_(entrySize) {
  perBlock_ = BlockEntries(entrySize_);
}

// Runs once per mapped block, as checked is set before the comparison. The bytes are handed out
// even on a mismatch, so a caller learns of it only from damaged().
void OrderedIndex::check(const Block& b) const {
  b.checked = true;
  if (Checksum(b.ro, size_t(b.n) * entrySize_) != b.sum) damaged_ = true;
}

void OrderedIndex::loadMapped(const uint8_t* entries, size_t count, const uint8_t* fences,
                              const uint8_t* sums, uint64_t frameSum) {
  clear();
  // The blocks are set up when the index is first used: opening a table
  // costs nothing for the indexes nobody walks.
  pending_ = Pending{entries, fences, sums, count, frameSum};
  hasPending_ = true;
  count_ = count;
}

void OrderedIndex::materialize() {
  hasPending_ = false;
  const uint8_t* entries = pending_.entries;
  const uint8_t* fences = pending_.fences;
  const uint8_t* sums = pending_.sums;
  size_t count = pending_.count;
  // Rounded up: 600 entries at 256 a block make 3 blocks, the last holding 88.
  size_t chunks = (count + perBlock_ - 1) / perBlock_;
  // One sum covers the block ends and the 8 bytes per block that follow them; the entries
  // themselves are not read here.
  if (Checksum(fences, chunks * (entrySize_ + 8)) != pending_.frameSum) {
    // The block ends cannot be trusted: an empty, damaged index.
    damaged_ = true;
    count_ = 0;
    ++version_;
    return;
  }
  blocks_.resize(chunks);
  for (size_t i = 0; i < chunks; ++i) {
    Block& b = blocks_[i];
    b.ro = entries + i * perBlock_ * entrySize_;
    b.n = static_cast<uint32_t>(std::min<size_t>(perBlock_, count - i * perBlock_));
    std::memcpy(&b.sum, sums + 8 * i, 8);
    b.checked = false;
  }
  fences_.assign(fences, fences + chunks * entrySize_);
  count_ = count;
  ++version_;
}

void OrderedIndex::setFence(size_t block) {
  const Block& b = blocks_[block];
  std::memcpy(fences_.data() + block * entrySize_, data(b) + size_t(b.n - 1) * entrySize_,
              entrySize_);
}

void OrderedIndex::rebuildFences() {
  fences_.resize(blocks_.size() * entrySize_);
  for (size_t i = 0; i < blocks_.size(); ++i) setFence(i);
}

void OrderedIndex::clear() {
  blocks_.clear();
  fences_.clear();
  damaged_ = false;
  hasPending_ = false;
  adds_.clear();
  base_.clear();
  base_.shrink_to_fit();
  count_ = 0;
  ++version_;
}

// clear() has emptied base_ by the time data is read, so data must not lie in this index's own
// store.
void OrderedIndex::loadSorted(const uint8_t* data, size_t count, bool borrowed) {
  clear();
  const uint8_t* src = data;
  if (!borrowed && count > 0) {
    base_.assign(data, data + count * entrySize_);
    src = base_.data();
  }
  blocks_.reserve(count / perBlock_ + 1);
  for (size_t i = 0; i < count; i += perBlock_) {
    Block b;
    b.ro = src + i * entrySize_;
    b.n = static_cast<uint32_t>(std::min<size_t>(perBlock_, count - i));
    blocks_.push_back(std::move(b));
  }
  count_ = count;
  rebuildFences();
  ++version_;
}

void OrderedIndex::buildFrom(std::vector<uint8_t>&& entries) {
  SortEntries(entries, entrySize_);
  setBlocksOver(std::move(entries));
}

// Makes the index exactly the given sorted entries.
void OrderedIndex::setBlocksOver(std::vector<uint8_t>&& sorted) {
  clear();
  // The blocks made below borrow from base_, so it must not be resized while one of them still
  // points into it.
  base_ = std::move(sorted);
  const size_t n = base_.size() / entrySize_;
  const uint8_t* base = base_.data();
  blocks_.reserve(n / perBlock_ + 1);
  for (size_t i = 0; i < n; i += perBlock_) {
    Block b;
    b.ro = base + i * entrySize_;
    b.n = static_cast<uint32_t>(std::min<size_t>(perBlock_, n - i));
    blocks_.push_back(std::move(b));
  }
  count_ = n;
  rebuildFences();
}

// Turns the gathered inserts into ordered entries. insert() counted each one, duplicates too, so
// count_ first goes back to what the blocks hold and then rises only by entries that are new.
void OrderedIndex::mergeAdds() {
  std::vector<uint8_t> adds;
  adds.swap(adds_);
  const uint32_t es = entrySize_;
  const size_t k = adds.size() / es;
  count_ -= k;
  SortEntries(adds, es);
  const size_t sortedK = adds.size() / es;
  // A few additions are cheaper to search for one by one: with 16000 entries, 999 go in singly and
  // 1000 are merged.
  if (sortedK <= 64 || sortedK * 16 < count_) {
    for (size_t i = 0; i < sortedK; ++i) insertNow(adds.data() + i * es);
    return;
  }
  // Many additions: one pass merging them with the entries in order.
  std::vector<uint8_t> merged;
  merged.reserve((count_ + sortedK) * es);
  size_t j = 0;
  const uint8_t* a = adds.data();
  for (const Block& b : blocks_) {
    const uint8_t* d = data(b);
    for (uint32_t i = 0; i < b.n; ++i) {
      const uint8_t* cur = d + size_t(i) * es;
      while (j < sortedK && Compare(a + j * es, cur, es) < 0) {
        merged.insert(merged.end(), a + j * es, a + (j + 1) * es);
        ++j;
      }
      if (j < sortedK && Compare(a + j * es, cur, es) == 0) ++j;  // already there
      merged.insert(merged.end(), cur, cur + es);
    }
  }
  merged.insert(merged.end(), a + j * es, a + sortedK * es);
#ifndef NDEBUG
  // The walks and finds rely on strictly ascending entries.
  for (size_t i = es; i < merged.size(); i += es)
    assert(Compare(merged.data() + i - es, merged.data() + i, es) < 0);
#endif
  // Read after the loop, since data() may have found a bad block there. setBlocksOver() resets the
  // flag, but that block's bytes are now among the merged entries.
  bool wasDamaged = damaged_;
  uint64_t version = version_;
  setBlocksOver(std::move(merged));
  damaged_ = damaged_ || wasDamaged;
  version_ = version + 1;
}

void OrderedIndex::makeOwned(Block& b) {
  if (b.owned) return;
  // data() settles the block's checksum before its bytes change; checked is true from then on, so
  // the sum is never compared with changed bytes.
  const uint8_t* src = data(b);
  b.own.assign(src, src + size_t(b.n) * entrySize_);
  b.own.reserve(size_t(perBlock_) * 2 * entrySize_);
  b.owned = true;
  b.ro = nullptr;
}

// With fences 10, 20 and 30, probe 20 gives block 1 for lower and block 2 for upper; probe 31
// gives 3, the number of blocks, meaning none.
size_t OrderedIndex::findBlock(const uint8_t* probe, uint32_t len, bool upper) const {
  // First block whose last entry is >= probe (lower) or > probe (upper).
  size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = Compare(fence(mid), probe, len);
    bool ok = upper ? c > 0 : c >= 0;
    if (ok)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Bisects one block and answers n when no entry passes. Only the first len bytes count, so a probe
// may be just the front part of an entry.
uint32_t OrderedIndex::inBlock(const Block& b, const uint8_t* probe, uint32_t len,
                               bool upper) const {
  const uint8_t* d = data(b);
  uint32_t lo = 0, hi = b.n;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    int c = Compare(d + size_t(mid) * entrySize_, probe, len);
    bool ok = upper ? c > 0 : c >= 0;
    if (ok)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

OrderedIndex::Pos OrderedIndex::lowerBound(const uint8_t* probe, uint32_t len) const {
  ensure();
  size_t b = findBlock(probe, len, false);
  if (b >= blocks_.size()) return end();
  return Pos{b, inBlock(blocks_[b], probe, len, false)};
}

OrderedIndex::Pos OrderedIndex::upperBound(const uint8_t* probe, uint32_t len) const {
  ensure();
  size_t b = findBlock(probe, len, true);
  if (b >= blocks_.size()) return end();
  return Pos{b, inBlock(blocks_[b], probe, len, true)};
}

// p must not be at the end. The pointer leads into a block's own or borrowed bytes, so the next
// change may leave it dangling.
const uint8_t* OrderedIndex::at(const Pos& p) const {
  ensure();
  return data(blocks_[p.block]) + size_t(p.off) * entrySize_;
}

void OrderedIndex::next(Pos& p) const {
  ensure();
  if (p.block >= blocks_.size()) return;
  if (++p.off >= blocks_[p.block].n) {
    ++p.block;
    p.off = 0;
  }
}

bool OrderedIndex::prev(Pos& p) const {
  ensure();
  if (p.off > 0 && p.block < blocks_.size()) {
    --p.off;
    return true;
  }
  if (p.block == 0) return false;
  // From end() this lands on the last entry; in an empty index end() is also block 0, so the test
  // above has already returned.
  size_t b = std::min(p.block, blocks_.size()) - 1;
  p.block = b;
  p.off = blocks_[b].n - 1;
  return true;
}

OrderedIndex::Pos OrderedIndex::last() const {
  ensure();
  if (blocks_.empty()) return end();
  // Relies on no block being empty, which erase() sees to by removing one that runs out.
  return Pos{blocks_.size() - 1, blocks_.back().n - 1};
}

OrderedIndex::Pos OrderedIndex::atRank(size_t rank) const {
  ensure();
  if (rank >= count_) return end();
  // Rank 600 over blocks of 256 leaves 344, then 88: block 2, offset 88. Only the counts are read,
  // no entries.
  for (size_t b = 0; b < blocks_.size(); ++b) {
    if (rank < blocks_[b].n) return Pos{b, static_cast<uint32_t>(rank)};
    rank -= blocks_[b].n;
  }
  return end();
}

void OrderedIndex::insert(const uint8_t* entry) {
  // This comes first because materialize() sets count_ from the load and would wipe out the
  // addition counted below.
  if (hasPending_) materialize();
  adds_.insert(adds_.end(), entry, entry + entrySize_);
  ++count_;
  ++version_;
}

bool OrderedIndex::insertNow(const uint8_t* entry) {
  const uint32_t es = entrySize_;
  if (blocks_.empty()) {
    Block b;
    b.owned = true;
    b.own.reserve(size_t(perBlock_) * 2 * es);
    b.own.assign(entry, entry + es);
    b.n = 1;
    blocks_.push_back(std::move(b));
    fences_.assign(entry, entry + es);
    ++count_;
    ++version_;
    return true;
  }
  size_t bi = findBlock(entry, es, false);
  if (bi >= blocks_.size()) bi = blocks_.size() - 1;
  Block& b = blocks_[bi];
  uint32_t off = b.n ? inBlock(b, entry, es, false) : 0;
  if (off < b.n && Compare(data(b) + size_t(off) * es, entry, es) == 0) return false;
  makeOwned(b);
  b.own.insert(b.own.begin() + ptrdiff_t(size_t(off) * es), entry, entry + es);
  ++b.n;
  // The entry stands between its neighbours, within the block and across
  // the end of the block before.
  assert(off == 0 || Compare(b.own.data() + size_t(off - 1) * es, entry, es) < 0);
  assert(off + 1 == b.n || Compare(entry, b.own.data() + size_t(off + 1) * es, es) < 0);
  assert(off != 0 || bi == 0 || Compare(fences_.data() + (bi - 1) * es, entry, es) < 0);
  ++count_;
  ++version_;
  if (off == b.n - 1) setFence(bi);
  // With 8-byte entries a block reaching 512 splits into 256 and 256.
  if (b.n >= perBlock_ * 2) {
    Block nb;
    nb.owned = true;
    uint32_t half = b.n / 2;
    nb.own.reserve(size_t(perBlock_) * 2 * es);
    nb.own.assign(b.own.begin() + ptrdiff_t(size_t(half) * es), b.own.end());
    nb.n = b.n - half;
    b.own.resize(size_t(half) * es);
    b.n = half;
    // This may move the blocks and leave b dangling, so b's count is set before it and the fence
    // is addressed by number after it.
    blocks_.insert(blocks_.begin() + ptrdiff_t(bi + 1), std::move(nb));
    // The old fence shifts to the new block, whose last entry it still is; only the lower half
    // needs a new one.
    fences_.insert(fences_.begin() + ptrdiff_t(bi * es), es, 0);
    setFence(bi);
  }
  return true;
}

bool OrderedIndex::erase(const uint8_t* entry) {
  ensure();
  const uint32_t es = entrySize_;
  size_t bi = findBlock(entry, es, false);
  if (bi >= blocks_.size()) return false;
  Block& b = blocks_[bi];
  uint32_t off = inBlock(b, entry, es, false);
  if (off >= b.n || Compare(data(b) + size_t(off) * es, entry, es) != 0) return false;
  makeOwned(b);
  b.own.erase(b.own.begin() + ptrdiff_t(size_t(off) * es),
              b.own.begin() + ptrdiff_t(size_t(off + 1) * es));
  --b.n;
  --count_;
  ++version_;
  if (b.n == 0) {
    blocks_.erase(blocks_.begin() + ptrdiff_t(bi));
    fences_.erase(fences_.begin() + ptrdiff_t(bi * es), fences_.begin() + ptrdiff_t((bi + 1) * es));
  } else if (off == b.n) {
    // n is already one less, so off equal to it means the last entry went.
    setFence(bi);
  }
  return true;
}

void OrderedIndex::appendAll(std::vector<uint8_t>& out) const {
  ensure();
  out.reserve(out.size() + count_ * entrySize_);
  for (const Block& b : blocks_) out.insert(out.end(), data(b), data(b) + size_t(b.n) * entrySize_);
}

}  // namespace cdb
