/*
 * Checks audit entries by writing them through the CSP_Audit calls and then reading the bytes of
 * the data file directly, so that the stored layout is tested as well as the calls. The fixture
 * builds a database, opens a session and signs in a user without a dialog. ReadBack closes the
 * database before the raw read and opens it again afterwards, which replaces session_. Offsets in
 * the tests count from the end of the 10-byte record header. The scrambling of provider ids has a
 * test of its own that needs no database.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/schema.h"
#include "catalogue/audit_scramble.h"
#include "platform/csp/include/csp_users.h"
#include "platform/csp/tests/library_fixture.h"
#include "platform/engine/include/engine_admin.h"

namespace {

struct RawRecord {
  std::vector<unsigned char> bytes;
  // Joins four bytes with the lowest first, whatever the machine's byte order: 1F 00 00 00 gives
  // 31. The offset is not checked, so a test must know that the record is long enough.
  int32_t At(size_t offset) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Stops at the first zero byte, so the field has to be terminated within the record.
  std::string Text(size_t offset) const {
    return std::string(reinterpret_cast<const char*>(&bytes[offset]));
  }
};

// Reads the audit data file the way the audit rebuild does: records start
// with FA FA, a 32-bit total length including the 10-byte header and 4
// further bytes; anything else between records is passed over.
std::vector<RawRecord> ReadAuditFileRaw(const std::string& path, size_t headerSize) {
  std::string data = csp_test::ReadFile(path);
  std::vector<RawRecord> records;
  size_t at = headerSize;
  while (at + 10 <= data.size()) {
    if (static_cast<unsigned char>(data[at]) != 0xFA ||
        static_cast<unsigned char>(data[at + 1]) != 0xFA) {
      ++at;
      continue;
    }
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2 + i])) << (8 * i);
    // No record can have such a length, so the marker is passed over as stray bytes. A valid
    // record at 100 with length 240 gives bytes 110 to 339, and the search goes on at 340.
    if (length <= 10 || at + length > data.size()) {
      at += 2;
      continue;
    }
    RawRecord r;
    r.bytes.assign(data.begin() + static_cast<long>(at + 10),
                   data.begin() + static_cast<long>(at + length));
    records.push_back(std::move(r));
    at += length;
  }
  return records;
}

class AuditTest : public csp_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    db_ = dir_.sub("practice");
    SetPlatformOption("data", db_.c_str());
    ASSERT_EQ(CdbCreateDatabase(db_.c_str()), 1) << CdbLastAdminError();
    ASSERT_EQ(CDB_InitDataBase(db_.c_str()), 1);
    session_ = CDB_StartSession(1);
    ASSERT_NE(session_, 0);

    // A signed-in user with a provider id, so that entries carry it.
    std::vector<csp::users::User> users(1);
    users[0].name = "drjones";
    users[0].passwordHash = csp::users::HashPassword("pw");
    users[0].allRights = true;
    users[0].providerId = "DJ1";
    std::string error;
    ASSERT_TRUE(csp::users::Save(db_, users, &error)) << error;
    std::string pw = dir_.sub("pw");
    // ReadPasswordFile refuses a file with permission bits for the group or others, hence the mode
    // 0600 set next. With a password file CSP_SignIn shows no dialog, so null handles will do.
    csp_test::WriteFile(pw, "pw\n");
    ::chmod(pw.c_str(), 0600);
    SetPlatformOption("user", "drjones");
    SetPlatformOption("password-file", pw.c_str());
    ASSERT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  }
  void TearDown() override {
    CdbCloseDatabase();
    LibraryTest::TearDown();
  }

  std::vector<RawRecord> ReadBack() {
    CdbCloseDatabase();  // everything written reaches the files
    const schema::TableDef* t = schema::FindTable(262);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one. The test goes on after a failure, so t is checked again below.
    EXPECT_NE(t, nullptr);
    auto records = ReadAuditFileRaw(db_ + "/Proclog3.dat", t ? t->headerSize : 0);
    EXPECT_EQ(CDB_InitDataBase(db_.c_str()), 1);
    session_ = CDB_StartSession(1);
    return records;
  }

  std::string db_;
  CDB_SESSION session_ = 0;
};

TEST_F(AuditTest, EntriesReadBackRawInTheEngineLayout) {
  csp_test::ScopedEnv today("CUSPORA_TODAY", "2026-12-16");
  ASSERT_EQ(CSP_AuditWrite(session_, 31, "CDT-2005 update", "all codes converted"), 0);
  ASSERT_EQ(CSP_AuditVWrite(session_, 0, CSP_DateIn(2025, 1, 2), "13:45:10", "marker text"), 0);

  std::vector<RawRecord> records = ReadBack();
  ASSERT_EQ(records.size(), 2u);
  const RawRecord& first = records[0];
  // Has to end the test on failure, since the reads below do not check their offsets.
  ASSERT_GE(first.bytes.size(), 215u + std::strlen("all codes converted") + 1);
  EXPECT_NE(first.At(2), 0);                         // AuditKey
  EXPECT_EQ(first.At(6), CSP_DateIn(2026, 12, 16));  // AuditDate
  EXPECT_EQ(first.At(14), 31);                       // AuditType
  unsigned char provider[4];
  // Scrambling works in place, so it is done on a copy; applying it to the stored bytes gives the
  // plain id back.
  std::memcpy(provider, &first.bytes[18], 4);
  EXPECT_NE(std::memcmp(provider, "DJ1\0", 4), 0);  // stored scrambled
  csp::ScrambleAuditProviderId(provider);
  EXPECT_EQ(std::memcmp(provider, "DJ1\0", 4), 0);
  EXPECT_EQ(first.Text(22), "drjones");
  EXPECT_EQ(first.Text(55), "CDT-2005 update");
  EXPECT_EQ(first.Text(215), "all codes converted");

  const RawRecord& second = records[1];
  EXPECT_GT(second.At(2), first.At(2));  // keys grow
  EXPECT_EQ(second.At(6), CSP_DateIn(2025, 1, 2));
  // Seconds since midnight: 46800 + 2700 + 10 = 49510.
  EXPECT_EQ(second.At(10), 13 * 3600 + 45 * 60 + 10);
  EXPECT_EQ(second.At(14), 0);
  EXPECT_EQ(second.Text(43), "13:45:10");
  EXPECT_EQ(second.Text(215), "marker text");
}

TEST_F(AuditTest, ClearRemovesEntriesUpToTheCutoffAndRecordsTheClearing) {
  csp_test::ScopedEnv today("CUSPORA_TODAY", "2026-12-16");
  // An entry dated on the cutoff is cleared too. Of the four entries only "after" is later and
  // stays, and the entry that records the clearing makes two. "older" is written last, so the
  // clearing has to go by date and not by position.
  const int32_t cutoff = CSP_DateIn(2026, 6, 30);
  ASSERT_EQ(CSP_AuditVWrite(session_, 5, CSP_DateIn(2025, 3, 1), "08:00:00", "old"), 0);
  ASSERT_EQ(CSP_AuditVWrite(session_, 6, cutoff, "09:00:00", "on the cutoff"), 0);
  ASSERT_EQ(CSP_AuditVWrite(session_, 7, cutoff + 1, "10:00:00", "after"), 0);
  ASSERT_EQ(CSP_AuditVWrite(session_, 8, CSP_DateIn(2024, 1, 1), "11:00:00", "older"), 0);

  ASSERT_EQ(CSP_AuditClear(session_, cutoff), 0);
  std::vector<RawRecord> records = ReadBack();
  std::vector<std::string> texts;
  for (const RawRecord& r : records) texts.push_back(r.Text(215));
  ASSERT_EQ(records.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "after");
  EXPECT_EQ(texts[1],
            std::string(1, static_cast<char>(246)) + "-<AUDIT FILE WAS CLEARED AS OF 06/30/26>-");
  EXPECT_EQ(records[1].At(6), CSP_DateIn(2026, 12, 16));
  EXPECT_EQ(records[1].At(14), 0);
}

TEST_F(AuditTest, NoSessionIsAnError) {
  EXPECT_EQ(CSP_AuditWrite(0, 1, "", ""), CDB_ERR_NO_SESSION);
  EXPECT_EQ(CSP_AuditClear(0, 0), CDB_ERR_NO_SESSION);
}

TEST(AuditScramble, ScramblingTwiceGivesTheIdBack) {
  unsigned char id[4] = {'A', 'B', 'C', 'D'};
  csp::ScrambleAuditProviderId(id);
  EXPECT_NE(std::memcmp(id, "ABCD", 4), 0);
  csp::ScrambleAuditProviderId(id);
  EXPECT_EQ(std::memcmp(id, "ABCD", 4), 0);
  // The generator's first four outputs from the seed decide the key bytes.
  uint32_t state = csp::kAuditScrambleSeed;
  // Zero bytes come out as the key bytes themselves. The unsigned state wraps at 32 bits, and the
  // shift and the cast leave bits 16 to 23 of each state.
  unsigned char zero[4] = {0, 0, 0, 0};
  csp::ScrambleAuditProviderId(zero);
  for (int k = 0; k < 4; ++k) {
    state = state * 214013u + 2531011u;
    EXPECT_EQ(zero[k], static_cast<unsigned char>((state >> 16) & 0x7fff));
  }
}

}  // namespace
