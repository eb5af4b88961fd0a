// An ordered set of fixed-size entries (encoded key followed by the record's
// position, big-endian), compared with memcmp. Entries live in blocks of a
// few kilobytes; a block may borrow its bytes from a read-only mapping of the
// index file and is copied on its first change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cdb {

class OrderedIndex {
 public:
  struct Pos {
    size_t block = 0;
    uint32_t off = 0;
  };

  explicit OrderedIndex(uint32_t entrySize = 8);

  uint32_t entrySize() const { return entrySize_; }
  size_t size() const {
    ensure();
    return count_;
  }
  uint64_t version() const { return version_; }

  void clear();
  // Takes `count` sorted entries. With `borrowed` the bytes must outlive the
  // index (a mapping); otherwise they are copied.
  void loadSorted(const uint8_t* data, size_t count, bool borrowed);
  // Takes `count` sorted entries from an index file's mapping (which must
  // outlive the index), in blocks of BlockEntries() with their last entries
  // (`fences`) and checksums (`sums`, 8 bytes each). A block's bytes are
  // checked against its checksum when first used; a mismatch sets damaged().
  void loadMapped(const uint8_t* entries, size_t count, const uint8_t* fences, const uint8_t* sums,
                  uint64_t frameSum);
  bool damaged() const { return damaged_; }
  // Entries per block of an index file for entries of this size.
  static uint32_t BlockEntries(uint32_t entrySize);
  // Builds from unsorted entries (moved in), sorting them.
  void buildFrom(std::vector<uint8_t>&& entries);

  // Adds an entry. Additions are gathered and sorted into the blocks on the
  // index's next read, so a run of adds costs no searching.
  void insert(const uint8_t* entry);
  // false when the entry is not there.
  bool erase(const uint8_t* entry);

  // First entry whose first `len` bytes compare >= probe (lower) or > probe (upper).
  Pos lowerBound(const uint8_t* probe, uint32_t len) const;
  Pos upperBound(const uint8_t* probe, uint32_t len) const;
  Pos begin() const {
    ensure();
    return Pos{0, 0};
  }
  Pos end() const {
    ensure();
    return Pos{blocks_.size(), 0};
  }
  bool atEnd(const Pos& p) const {
    ensure();
    return p.block >= blocks_.size();
  }
  const uint8_t* at(const Pos& p) const;
  void next(Pos& p) const;
  // Steps back; returns false (and leaves p) at the first entry.
  bool prev(Pos& p) const;
  Pos last() const;
  // Entry of a given rank (0-based); end() when rank >= size().
  Pos atRank(size_t rank) const;

  // All entries in order, appended to `out`.
  void appendAll(std::vector<uint8_t>& out) const;
  // Calls f(bytes, length) for each block's entries in order.
  template <class F>
  void forEachRun(F&& f) const {
    ensure();
    for (const Block& b : blocks_) f(data(b), size_t(b.n) * entrySize_);
  }

 private:
  struct Block {
    const uint8_t* ro = nullptr;  // borrowed bytes, when not owned
    std::vector<uint8_t> own;     // owned bytes
    uint32_t n = 0;
    bool owned = false;
    mutable bool checked = true;  // borrowed bytes already compared with `sum`
    uint64_t sum = 0;
    const uint8_t* raw() const { return owned ? own.data() : ro; }
  };
  const uint8_t* data(const Block& b) const {
    if (!b.checked) check(b);
    return b.raw();
  }
  void check(const Block& b) const;
  void makeOwned(Block& b);
  // The last entry of every block, side by side, so that finding a block
  // touches one array instead of every block.
  const uint8_t* fence(size_t block) const { return fences_.data() + block * entrySize_; }
  void setFence(size_t block);
  void rebuildFences();
  size_t findBlock(const uint8_t* probe, uint32_t len, bool upper) const;
  uint32_t inBlock(const Block& b, const uint8_t* probe, uint32_t len, bool upper) const;

  uint32_t entrySize_;
  uint32_t perBlock_;
  size_t count_ = 0;
  uint64_t version_ = 0;
  std::vector<Block> blocks_;
  std::vector<uint8_t> base_;  // backing store of a rebuilt index
  std::vector<uint8_t> fences_;
  mutable bool damaged_ = false;
  // A mapped load waiting for its first use.
  struct Pending {
    const uint8_t* entries = nullptr;
    const uint8_t* fences = nullptr;
    const uint8_t* sums = nullptr;
    size_t count = 0;
    uint64_t frameSum = 0;
  };
  Pending pending_;
  bool hasPending_ = false;
  void materialize();
  // Entries added since the last read, unsorted.
  std::vector<uint8_t> adds_;
  void mergeAdds();
  bool insertNow(const uint8_t* entry);
  void setBlocksOver(std::vector<uint8_t>&& sorted);
  void ensure() const {
    if (hasPending_) const_cast<OrderedIndex*>(this)->materialize();
    if (!adds_.empty()) const_cast<OrderedIndex*>(this)->mergeAdds();
  }
};

}  // namespace cdb
