// Index files as derived data (rebuilt on open with code 14), damaged data
// files, and the admin check and rebuild.
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

namespace {

// Damages table and index files on disk in set ways and checks what the engine's open, its reads
// and its admin functions report and repair. The tests fill a table through the engine, change the
// closed files as raw bytes, then compare the admin check's findings with what the next open or
// walk returns. The helpers share session_: Damages closes the database and starts a new session,
// so a table is opened again after it. Where damage is to be reported, the check comes before the
// open, because opening or using the table repairs the index and leaves nothing to find.
class IndexRecovery : public EngineTest {
 protected:
  // Adds patients 1..n and closes the table, leaving a clean index file.
  void Fill(uint32_t n) {
    // The value at offset 6 falls as the id at offset 2 rises: 999 for id 1, 950 for id 50.
    // Indexes over the two fields therefore give opposite orders, and a test can tell them apart.
    CDB_HANDLE h = Open(18);
    for (uint32_t id = 1; id <= n; ++id) {
      std::vector<uint8_t> r(558, 0);
      Put32(r, 2, id);
      Put32(r, 6, 1000 - id);
      ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    }
    CDB_CloseFile(h);
  }
  // Opens the patient table; returns the open's last error.
  int OpenCode(CDB_HANDLE* h) {
    *h = CDB_OpenFile(session_, 18);
    // A rebuild sets an error number although the open succeeds, so the handle is checked apart
    // from the code.
    EXPECT_NE(*h, 0);
    return CDB_GetLastErrorNum(session_);
  }
  // Reads the id at offset 2 of each record in the order of index `key`. The walk ends at the
  // first result of 0, so a failed read shows up as a list that is too short.
  std::vector<uint32_t> Ids(CDB_HANDLE h, int key) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> r(558);
    for (int ok = CDB_FirstRec(h, key, r.data()); ok; ok = CDB_NextRec(h, key, r.data()))
      ids.push_back(Get32(r, 2));
    return ids;
  }
  std::string Idx() const { return db_->file("patient.idx"); }
  // The admin check works on the files of a closed database, hence the close before it and the new
  // session after it. Only the first message is kept; the return value is the check's own count.
  int Damages() {
    CdbCloseDatabase();
    std::vector<std::string> seen;
    int n = CdbCheckDatabase(db_->dir().c_str(),
                             [&](int, const std::string& text) { seen.push_back(text); });
    lastDamage_ = seen.empty() ? "" : seen.front();
    EXPECT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    return n;
  }
  std::string lastDamage_;
};

}  // namespace

TEST_F(IndexRecovery, ACleanTableOpensWithoutARebuild) {
  Fill(50);
  CDB_HANDLE h;
  EXPECT_EQ(OpenCode(&h), 0);
  EXPECT_EQ(Ids(h, 19).size(), 50u);
  EXPECT_EQ(Damages(), 0);
}

TEST_F(IndexRecovery, MissingDamagedOrStaleIndexFilesAreRebuiltWithCode14) {
  Fill(50);
  auto clean = ReadFile(Idx());
  struct Case {
    const char* what;
    std::function<void()> harm;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(Idx()); }},
      {"damaged description",
       [&] {
         auto b = clean;
         // Byte 64 + 48 + 9 = 121 lies in the third description, so the entries themselves stay
         // intact and only the description disagrees with them.
         b[64 + 24 * 2 + 9] ^= 0x40;  // the entry count of the third index
         WriteFile(Idx(), b);
       }},
      {"cut short",
       [&] {
         auto b = clean;
         b.resize(b.size() / 2);
         WriteFile(Idx(), b);
       }},
      {"garbage", [&] { WriteFile(Idx(), std::vector<uint8_t>(4096, 0x5A)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each harm starts from the bytes in `clean` or removes the file, so no case depends on what
    // the one before it left behind.
    c.harm();
    EXPECT_GT(Damages(), 0);
    EXPECT_NE(lastDamage_.find("patient.idx"), std::string::npos) << lastDamage_;
    CDB_HANDLE h;
    EXPECT_EQ(OpenCode(&h), CDB_ERR_REBUILT);
    EXPECT_EQ(CDB_GetLastResultNum(session_), CDB_ERR_REBUILT);
    EXPECT_EQ(CDB_GetLastFileNum(session_), 18);
    std::vector<uint32_t> ids = Ids(h, 19);
    ASSERT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(Ids(h, 21).front(), 50u);  // family ids descend
    CDB_CloseFile(h);
    EXPECT_EQ(OpenCode(&h), 0);  // the rebuilt index was written
    CDB_CloseFile(h);
    EXPECT_EQ(Damages(), 0);
  }
  // Stale: an index file from before the last changes.
  CDB_HANDLE h;
  OpenCode(&h);
  std::vector<uint8_t> r(558, 0);
  Put32(r, 2, 77);
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  CDB_CloseFile(h);
  // The file put back is sound in itself but lacks id 77, so only a comparison with the data file
  // can show that it is old.
  WriteFile(Idx(), clean);
  EXPECT_GT(Damages(), 0);
  EXPECT_NE(lastDamage_.find("out of date"), std::string::npos) << lastDamage_;
  EXPECT_EQ(OpenCode(&h), CDB_ERR_REBUILT);
  EXPECT_EQ(Ids(h, 19).back(), 77u);
}

// Month-end totals (table 87) are found as "the latest month-end record": a
// less-or-equal search on index 88 from the highest year and month. An index
// file written by an earlier engine, which ordered that key by kind, month,
// year, is rebuilt on open instead of being searched in the wrong order.
TEST_F(IndexRecovery, AnIndexFileOfAnEarlierEngineIsRebuiltInTodaysKeyOrder) {
  // The months are added out of order, so a walk in stored order cannot pass for one in key order.
  struct MonthEnd {
    uint16_t year, month;
  } const monthEnds[] = {{2025, 11}, {2024, 12}, {2026, 3}, {2026, 1}, {2025, 2}};
  CDB_HANDLE h = Open(87);
  for (const MonthEnd& m : monthEnds) {
    std::vector<uint8_t> r(272, 0);
    uint16_t kind = 1;
    std::memcpy(&r[2], &kind, 2);
    std::memcpy(&r[4], &m.month, 2);
    std::memcpy(&r[6], &m.year, 2);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  CDB_CloseFile(h);
  // An index file as the earlier engine wrote it carries version 2.
  std::vector<uint8_t> file = ReadFile(db_->file("totals.idx"));
  ASSERT_GT(file.size(), 12u);
  // Only the version byte changes. The entries still fit the data, so the rebuild expected below
  // can come from the version alone.
  file[8] = 2;
  WriteFile(db_->file("totals.idx"), file);

  h = CDB_OpenFile(session_, 87);
  ASSERT_NE(h, 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_REBUILT);
  auto yearMonth = [](const std::vector<uint8_t>& r) {
    uint16_t year = 0, month = 0;
    std::memcpy(&month, &r[4], 2);
    std::memcpy(&year, &r[6], 2);
    return year * 100 + month;
  };
  std::vector<int> order;
  std::vector<uint8_t> r(272);
  for (int ok = CDB_FirstRec(h, 88, r.data()); ok; ok = CDB_NextRec(h, 88, r.data()))
    order.push_back(yearMonth(r));
  // Ordered by month before year, the same records would read 202601, 202502, 202603, 202511,
  // 202412.
  EXPECT_EQ(order, (std::vector<int>{202412, 202502, 202511, 202601, 202603}));

  // The first search shows why the order matters: from 9999/12 the latest record is 202603, while
  // an order by month first would end at 202412. The others fall between two records, or before
  // the first.
  struct Search {
    uint16_t year, month;
    int found;  // year * 100 + month, 0: none
  } const searches[] = {
      {9999, 12, 202603}, {2026, 2, 202601}, {2025, 12, 202511}, {2025, 1, 202412}, {2024, 11, 0}};
  for (const Search& s : searches) {
    SCOPED_TRACE(s.year * 100 + s.month);
    // The key holds kind, year, month, two bytes each, while the record stores the month at offset
    // 4 and the year at 6. The bytes 1, 0 are kind 1 in little-endian form.
    uint8_t key[6] = {1, 0};
    std::memcpy(key + 2, &s.year, 2);
    std::memcpy(key + 4, &s.month, 2);
    int ok = CDB_LessThanOrEqualRec(h, 88, key, r.data());
    if (s.found == 0) {
      // Before every month-end record lies nothing of kind 1.
      EXPECT_TRUE(!ok || r[2] != 1);
    } else {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(yearMonth(r), s.found);
    }
  }
  CDB_CloseFile(h);
}

TEST_F(IndexRecovery, RebuildRepairsEveryIndexFile) {
  Fill(20);
  std::filesystem::remove(Idx());
  std::filesystem::remove(db_->file("address.idx"));
  CdbCloseDatabase();
  // Two missing index files count as two damages. A null callback is accepted when only the count
  // is wanted.
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 2);
  // 19 is the number of an index of patient table 18. One file is rebuilt, and the check that
  // follows finds one damage left.
  EXPECT_EQ(CdbRebuildIndexes(db_->dir().c_str(), 19), 1);
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 1);
  size_t count = 0;
  schema::AllTables(&count);
  // Table number 0 rebuilds the indexes of all tables and returns how many tables that was; an
  // unknown number or folder gives -1.
  EXPECT_EQ(CdbRebuildIndexes(db_->dir().c_str(), 0), int(count));
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
  EXPECT_EQ(CdbRebuildIndexes(db_->dir().c_str(), 9999), -1);
  EXPECT_EQ(CdbRebuildIndexes((db_->dir() + "/nothing").c_str(), 0), -1);
  EXPECT_EQ(CdbCheckDatabase((db_->dir() + "/nothing").c_str(), nullptr), -1);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  CDB_HANDLE h;
  EXPECT_EQ(OpenCode(&h), 0);
  EXPECT_EQ(Ids(h, 19).size(), 20u);
}

TEST_F(IndexRecovery, ADataFileThatDoesNotFitItsHeaderIsRefused) {
  Fill(3);
  CdbCloseDatabase();
  std::string dat = db_->file("patient.dat");
  auto good = ReadFile(dat);
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
  } cases[] = {
      {"cut inside the records",
       [&] {
         auto b = good;
         // A patient record is 558 bytes long, so taking off 100 ends the file in the middle of a
         // record.
         b.resize(b.size() - 100);
         return b;
       }},
      {"another table's header",
       [&] {
         auto b = good;
         b[16] ^= 1;
         return b;
       }},
      {"not a data file", [&] { return std::vector<uint8_t>(good.size(), 0x11); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dat, c.make());
    EXPECT_GT(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
    // One damaged table does not stop the database from opening; the refusal comes when that table
    // is opened, as a handle of 0.
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    EXPECT_EQ(CDB_OpenFile(s, 18), 0);
    EXPECT_EQ(CDB_GetLastErrorNum(s), CDB_ERR_DAMAGED);
    EXPECT_EQ(CDB_GetLastFileNum(s), 18);
    CdbCloseDatabase();
  }
  // With the good bytes back the check finds nothing, so the refused opens left the index file
  // matching its data.
  WriteFile(dat, good);
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
}

TEST_F(IndexRecovery, ADamagedVariableLengthRecordIsNeverReturned) {
  CDB_HANDLE h = Open(262);
  for (uint32_t k = 1; k <= 3; ++k) {
    std::vector<uint8_t> r(240, uint8_t('a' + k));
    Put32(r, 2, k);
    Put32(r, 6, 100 + k);
    ASSERT_EQ(CDB_AddVRec(h, r.data(), int(r.size())), 1);
  }
  CDB_CloseFile(h);
  CdbCloseDatabase();
  std::string dat = db_->file("Proclog3.dat");
  auto b = ReadFile(dat);
  const uint32_t header = schema::FindTable(262)->headerSize;
  // A 240-byte record takes 250 bytes in this file, so the second one starts at header + 250 and
  // the changed byte is 100 bytes into it.
  b[header + 250 + 100] ^= 0x01;  // inside the second record's text
  WriteFile(dat, b);
  std::string damage;
  EXPECT_GT(CdbCheckDatabase(db_->dir().c_str(),
                             [&](int, const std::string& t) {
                               if (damage.empty()) damage = t;
                             }),
            0);
  EXPECT_NE(damage.find("checksum"), std::string::npos) << damage;
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  h = CDB_OpenFile(session_, 262);
  ASSERT_NE(h, 0);
  std::vector<uint8_t> r(215);
  std::vector<uint32_t> keys;
  for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data()))
    keys.push_back(Get32(r, 2));
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 3}));
  keys.clear();
  // The walk by index has to skip record 2 just as the walk in stored order does, and the direct
  // read by position below has to fail.
  for (int ok = CDB_FirstRec(h, 263, r.data()); ok; ok = CDB_NextRec(h, 263, r.data()))
    keys.push_back(Get32(r, 2));
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(CDB_ReadRec(h, int32_t(header + 250), r.data()), 0);
}

TEST_F(IndexRecovery, DamageInsideAnIndexIsRepairedWhenFirstUsed) {
  Fill(50);
  const auto clean = ReadFile(Idx());
  // Past the header and the nine index descriptions (24 bytes each) come the
  // entries of index 19 (4-byte key, 4-byte position); the file ends with the
  // block checksums of the last index.
  const size_t entries = 64 + 24 * schema::FindTable(18)->indexCount;
  struct Case {
    const char* what;
    size_t offset;
    int key;
  } cases[] = {{"an entry", entries + 8 * 10 + 3, 19}, {"a block checksum", clean.size() - 3, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = clean;
    b[c.offset] ^= 0x7F;
    WriteFile(Idx(), b);
    EXPECT_GT(Damages(), 0);
    EXPECT_NE(lastDamage_.find("patient.idx"), std::string::npos) << lastDamage_;
    EXPECT_NE(lastDamage_.find("damaged"), std::string::npos) << lastDamage_;
    CDB_HANDLE h;
    EXPECT_EQ(OpenCode(&h), 0);  // the open reads only the index file's frame
    // The walk over the harmed index comes first, since using that index is what finds and repairs
    // the damage.
    EXPECT_EQ(Ids(h, c.key).size(), 50u);
    std::vector<uint32_t> ids = Ids(h, 19);
    ASSERT_EQ(ids.size(), 50u);
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(ids[i], i + 1);
    CDB_CloseFile(h);
    // No damage is left on disk, so the repair was written to the file and not just held in
    // memory.
    EXPECT_EQ(Damages(), 0);
  }
}
