// The in-memory ordered index against std::set as the oracle: gathered
// additions merged one by one and in bulk, removals, bounds, steps and ranks,
// also over an index taken from a mapped index file.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "platform/engine/src/engine_internal.h"

namespace {

using cdb::OrderedIndex;

// Big-endian bytes make plain byte comparison agree with number order: 1 is 00 00 00 01 and sorts
// before 256, 00 00 01 00. The position keeps entries with equal keys apart.
std::string Entry(uint32_t key, uint32_t pos) {
  // 4-byte big-endian key and 4-byte big-endian position plus 4 filler bytes.
  std::string e(12, '\0');
  for (int i = 0; i < 4; ++i) {
    e[size_t(i)] = char(key >> (24 - 8 * i));
    e[size_t(4 + i)] = char(pos >> (24 - 8 * i));
  }
  return e;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<std::string> All(const OrderedIndex& ix) {
  std::vector<std::string> out;
  for (OrderedIndex::Pos p = ix.begin(); !ix.atEnd(p); ix.next(p))
    out.emplace_back(reinterpret_cast<const char*>(ix.at(p)), 12);
  return out;
}

// A failed ASSERT here leaves only this helper; the calling test goes on with its next batch.
void CheckAgainst(const OrderedIndex& ix, const std::set<std::string>& oracle, std::mt19937& rng) {
  ASSERT_EQ(ix.size(), oracle.size());
  std::vector<std::string> all = All(ix);
  ASSERT_EQ(all, std::vector<std::string>(oracle.begin(), oracle.end()));
  // Backwards from the last.
  std::vector<std::string> back;
  OrderedIndex::Pos p = ix.last();
  // An empty index has no last entry, so the do loop, which reads before it steps, must not start.
  if (!ix.atEnd(p)) {
    do back.emplace_back(reinterpret_cast<const char*>(ix.at(p)), 12);
    while (ix.prev(p));
  }
  ASSERT_EQ(back, std::vector<std::string>(oracle.rbegin(), oracle.rend()));
  for (int i = 0; i < 50; ++i) {
    // The probe is the four key bytes alone. As a prefix it sorts before every full entry with
    // that key, so the set's lower_bound finds the first of them, as the index should.
    std::string probe = Entry(rng() % 2000, 0).substr(0, 4);
    auto lo = oracle.lower_bound(probe);
    OrderedIndex::Pos l = ix.lowerBound(Bytes(probe), 4);
    if (lo == oracle.end()) {
      EXPECT_TRUE(ix.atEnd(l));
    } else {
      ASSERT_FALSE(ix.atEnd(l));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(ix.at(l)), 12), *lo);
    }
    std::string upperProbe = probe;
    // Compares only the key bytes, to find the first entry past all those with the probe's key.
    // For keys 5, 5, 8 and probe 5, the lower bound is the first 5 and the upper bound is 8.
    auto up = std::find_if(oracle.begin(), oracle.end(),
                           [&](const std::string& e) { return e.compare(0, 4, probe) > 0; });
    OrderedIndex::Pos u = ix.upperBound(Bytes(upperProbe), 4);
    EXPECT_EQ(ix.atEnd(u), up == oracle.end());
    if (up != oracle.end() && !ix.atEnd(u)) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(ix.at(u)), 12), *up);
    }
  }
  if (!oracle.empty()) {
    // Ranks count from 0, so rank 0 must be the smallest entry.
    size_t rank = rng() % oracle.size();
    OrderedIndex::Pos r = ix.atRank(rank);
    ASSERT_FALSE(ix.atEnd(r));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ix.at(r)), 12),
              *std::next(oracle.begin(), long(rank)));
  }
}

}  // namespace

TEST(OrderedIndex, MatchesASetThroughBatchesOfEverySize) {
  std::mt19937 rng(7);
  OrderedIndex ix(12);
  std::set<std::string> oracle;
  // Runs on across all batches, so entries stay distinct although keys repeat, as they must when
  // 5000 additions draw from 2000 keys.
  uint32_t pos = 1;
  // Batches of additions between reads: one by one, a few, and large ones
  // that are merged in a single pass.
  for (int batch : {1, 3, 70, 5, 2000, 1, 40, 5000, 10, 300}) {
    for (int i = 0; i < batch; ++i) {
      std::string e = Entry(rng() % 2000, pos++);
      ix.insert(Bytes(e));
      oracle.insert(e);
    }
    // Some removals, of present and absent entries.
    for (int i = 0; i < batch / 3 + 1 && !oracle.empty(); ++i) {
      // The index erases first, because the entry's bytes belong to the set and go with its node.
      // The first batch adds one entry and removes 1 / 3 + 1 = 1, so the first check is of an
      // empty index.
      auto it = std::next(oracle.begin(), long(rng() % oracle.size()));
      EXPECT_TRUE(ix.erase(Bytes(*it)));
      oracle.erase(it);
    }
    // Drawn keys stay below 2000, so key 5000 is absent and erase must say so.
    EXPECT_FALSE(ix.erase(Bytes(Entry(5000, 1))));
    CheckAgainst(ix, oracle, rng);
  }
}

TEST(OrderedIndex, AnIndexFileRoundTripsAndADamagedBlockIsNoticed) {
  const schema::TableDef* def = schema::FindTable(18);
  ASSERT_NE(def, nullptr);
  std::vector<OrderedIndex> indexes;
  std::mt19937 rng(11);
  std::vector<std::set<std::string>> oracle(def->indexCount);
  for (int i = 0; i < def->indexCount; ++i) {
    // Entry sizes differ between the table's indexes, so the fixed 12 bytes of Entry do not serve
    // here.
    uint32_t es = schema::KeyLength(def->indexes[i]) + 4;
    indexes.emplace_back(es);
    for (int k = 0; k < 3000; ++k) {
      std::string e(es, '\0');
      // Only seven byte values, so many entries share their leading bytes and the order is decided
      // further in.
      for (auto& c : e) c = char(rng() % 7);
      indexes.back().insert(Bytes(e));
      oracle[size_t(i)].insert(e);
    }
  }
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/ordered_index_roundtrip";
  std::string why;
  ASSERT_TRUE(cdb::WriteIndexFile(path, def, 42, 7, 1000, indexes, &why)) << why;
  // WriteIndexFile was given the path without its extension; the file is found under that path
  // plus .idx.
  std::FILE* f = std::fopen((path + ".idx").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  std::remove((path + ".idx").c_str());
  std::vector<cdb::IndexFilePart> parts;
  // The parts point into this buffer, so it must stay alive and keep its size while they or an
  // index loaded from them are in use.
  ASSERT_TRUE(cdb::ParseIndexFile(bytes.data(), bytes.size(), def, &parts, &why, true));
  for (size_t i = 0; i < parts.size(); ++i) {
    OrderedIndex loaded(parts[i].entrySize);
    loaded.loadMapped(parts[i].entries, parts[i].count, parts[i].fences, parts[i].sums,
                      parts[i].frameSum);
    std::vector<std::string> got;
    for (OrderedIndex::Pos p = loaded.begin(); !loaded.atEnd(p); loaded.next(p))
      got.emplace_back(reinterpret_cast<const char*>(loaded.at(p)), parts[i].entrySize);
    // Part i is compared with the set of index i, so the file must also keep the indexes in the
    // definition's order.
    EXPECT_EQ(got, std::vector<std::string>(oracle[i].begin(), oracle[i].end()));
    EXPECT_FALSE(loaded.damaged());
  }
  // One flipped bit in an entry: noticed when its block is first used.
  bytes[size_t(parts[0].entries - bytes.data()) + 5] ^= 0x10;
  // The flip went into the buffer the part already points to, so a fresh index loaded from the
  // same part meets the changed entry without another parse.
  OrderedIndex damaged(parts[0].entrySize);
  damaged.loadMapped(parts[0].entries, parts[0].count, parts[0].fences, parts[0].sums,
                     parts[0].frameSum);
  EXPECT_FALSE(damaged.damaged());
  // Called for its check alone; the entry it returns is not used.
  damaged.at(damaged.begin());
  EXPECT_TRUE(damaged.damaged());
}
