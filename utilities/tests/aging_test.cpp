// The guarantor aging computation over a scratch practice database: the
// buckets and last payments computed from small ledgers, the credit rule,
// the running totals of the guarantor's provider and the default aging date.
#include "utilities/guarantor/aging.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <winext.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"

namespace {

namespace fs = std::filesystem;

using Buckets = std::array<int32_t, 4>;
using Bytes = std::vector<unsigned char>;

// Dates are plain day numbers, so subtracting 30 steps back 30 days. From November 30, 2026 the
// boundaries fall on October 31, October 1 and September 1. These constants are initialized in the
// order written, so each must stay below the one it is derived from.
const int32_t kAgingDate = CSP_DateIn(2026, 11, 30);
const int32_t kB30 = kAgingDate - 30;
const int32_t kB60 = kB30 - 30;
const int32_t kB90 = kB60 - 30;
constexpr int32_t kGuarantor = 500;

// Every field other than the guarantor and the aging date starts at zero, so a test that needs
// older buckets or payments must seed them before the call.
Bytes AgingRecord(int32_t agingDate) {
  Bytes r(aging::kSize, 0);
  rec::SetI32(r.data(), r.size(), aging::GuarantorId, kGuarantor);
  rec::SetI32(r.data(), r.size(), aging::AgingDate, agingDate);
  return r;
}

// The order runs from the youngest bucket to the oldest, and SetBuckets and the expected values in
// the tables rely on the same order.
Buckets BucketsOf(const Bytes& r) {
  return {rec::GetI32(r.data(), r.size(), aging::Aging0To30),
          rec::GetI32(r.data(), r.size(), aging::Aging31To60),
          rec::GetI32(r.data(), r.size(), aging::Aging61To90),
          rec::GetI32(r.data(), r.size(), aging::AgingOver90)};
}

void SetBuckets(Bytes& r, const Buckets& b) {
  rec::SetI32(r.data(), r.size(), aging::Aging0To30, b[0]);
  rec::SetI32(r.data(), r.size(), aging::Aging31To60, b[1]);
  rec::SetI32(r.data(), r.size(), aging::Aging61To90, b[2]);
  rec::SetI32(r.data(), r.size(), aging::AgingOver90, b[3]);
}

// One ledger entry of the test guarantor.
struct Entry {
  // In the ledgers below 'f' marks charges and 'Z' marks transactions; entries with 'i' or 'e' are
  // there to show that they are left out of the buckets.
  char status;
  int32_t date;
  // The sign matters: a negative amount is a credit, whether it sits on a charge or on a
  // transaction.
  int32_t amount;
  // For 'Z' entries, 1 feeds the last payment fields, 3 the insurance payment fields, and 0 makes
  // the entry a balance forward that can bring its own buckets.
  uint8_t kind = 0;
  // A posted entry stays out of the buckets, but its payment can still supply the last payment
  // when no open one exists.
  uint8_t posted = 0;
  Buckets bf = {0, 0, 0, 0};
  uint8_t subType = 0;
};

// The guarantor is also the patient of the entry, so entryId alone tells the entries of one ledger
// apart.
Bytes EntryRecord(const Entry& e, int32_t entryId) {
  Bytes r(proclog::kSize, 0);
  rec::SetI32(r.data(), r.size(), proclog::PatientId, kGuarantor);
  rec::SetI32(r.data(), r.size(), proclog::EntryId, entryId);
  rec::SetI32(r.data(), r.size(), proclog::GuarantorId, kGuarantor);
  rec::SetU8(r.data(), r.size(), proclog::Status, static_cast<uint8_t>(e.status));
  rec::SetI32(r.data(), r.size(), proclog::Date, e.date);
  rec::SetI32(r.data(), r.size(), proclog::Amount, e.amount);
  rec::SetU8(r.data(), r.size(), proclog::TransKind, e.kind);
  rec::SetU8(r.data(), r.size(), proclog::TransSubType, e.subType);
  rec::SetU8(r.data(), r.size(), proclog::PostedFlag, e.posted);
  rec::SetI32(r.data(), r.size(), proclog::BFAging0To30, e.bf[0]);
  rec::SetI32(r.data(), r.size(), proclog::BFAging31To60, e.bf[1]);
  rec::SetI32(r.data(), r.size(), proclog::BFAging61To90, e.bf[2]);
  rec::SetI32(r.data(), r.size(), proclog::BFAgingOver90, e.bf[3]);
  return r;
}

// ---------------------------------------------------------------------------
// Rules without a database
// ---------------------------------------------------------------------------

TEST(AgingRules, CreditsAreSpentFromTheOldestBucket) {
  // For {100, 0, 0, 80} and -150, the oldest bucket gives 80, the remaining 70 comes out of the
  // current 100, and 30 is left. If all buckets run out, the rest stays in the current bucket as a
  // negative amount. With {10, 0, -30, 0} and -1, the result is 10 - 30 - 1 = -21, whereas a
  // credit of 0 leaves the -30 where it was.
  struct Case {
    Buckets before;
    int32_t credit;
    Buckets after;
    int result;
  } cases[] = {
      {{100, 0, 0, 80}, -150, {30, 0, 0, 0}, 1},
      {{0, 0, 0, 100}, -150, {-50, 0, 0, 0}, 1},
      {{10, 20, 30, 40}, -45, {10, 20, 25, 0}, 1},
      {{10, 20, 30, 40}, -100, {0, 0, 0, 0}, 1},
      {{0, 0, 0, 0}, -5, {-5, 0, 0, 0}, 1},
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1},
      // A negative older bucket moves into the current bucket.
      {{10, 0, -30, 0}, 0, {10, 0, -30, 0}, 1},
      {{10, 0, -30, 0}, -1, {-21, 0, 0, 0}, 1},
      // A positive credit is refused and changes nothing.
      {{10, 20, 30, 40}, 5, {10, 20, 30, 40}, 0},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps one case's result from becoming the next one's starting
    // balance.
    Bytes r = AgingRecord(kAgingDate);
    SetBuckets(r, c.before);
    EXPECT_EQ(ApplyCredits(r.data(), c.credit), c.result) << c.credit;
    EXPECT_EQ(BucketsOf(r), c.after) << c.before[0] << " " << c.credit;
  }
}

TEST(AgingRules, LastPaymentsKeepTheLatestDayAndSumThatDay) {
  // Payments are negative in the ledger but positive in the aging record: -2000 and -3000 on day
  // 100 give 5000. A later day replaces the sum, so -700 on day 105 leaves 700. The insurance
  // fields follow the same rule on their own, which is why 150 on day 90 does not displace the 9
  // of day 80.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int32_t payDate, payAmount, insDate, insAmount;
  } cases[] = {
      {"same day summed", {{'Z', 100, -2000, 1}, {'Z', 100, -3000, 1}}, 100, 5000, 0, 0},
      {"later wins", {{'Z', 100, -2000, 1}, {'Z', 105, -700, 1}}, 105, 700, 0, 0},
      {"earlier ignored", {{'Z', 105, -700, 1}, {'Z', 100, -2000, 1}}, 105, 700, 0, 0},
      {"insurance apart",
       {{'Z', 90, -100, 3}, {'Z', 90, -50, 3}, {'Z', 80, -9, 1}},
       80,
       9,
       90,
       150},
      {"other kinds ignored",
       {{'Z', 90, -100, 2}, {'Z', 91, 500, 4}, {'Z', 92, -1, 7}},
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    Bytes r = AgingRecord(kAgingDate);
    int id = 1;
    // The entries go in one at a time in table order, so the cases cover both ascending and
    // descending dates. The temporary record lives until the call ends, which keeps its data
    // pointer valid.
    for (const Entry& e : c.entries) UpdateLastPayments(r.data(), EntryRecord(e, id++).data());
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastPaymentDate), c.payDate) << c.name;
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastPaymentAmount), c.payAmount) << c.name;
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastInsPaymentDate), c.insDate) << c.name;
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastInsPaymentAmount), c.insAmount) << c.name;
  }
}

// 2000 is a leap year because it divides by 400, while 1900 and 2100 divide only by 100 and are
// not. A month outside 1 to 12 gives 0 days.
TEST(AgingRules, MonthLengthsFollowTheGregorianCalendar) {
  struct Case {
    int year, month, days;
  } cases[] = {{2026, 1, 31}, {2026, 2, 28}, {2024, 2, 29},  {2000, 2, 29}, {1900, 2, 28},
               {2100, 2, 28}, {2026, 4, 30}, {2026, 12, 31}, {2026, 0, 0},  {2026, 13, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "/" << c.month;
}

// ---------------------------------------------------------------------------
// The computation over a ledger
// ---------------------------------------------------------------------------

class AgingDatabase : public ::testing::Test {
 protected:
  // The database must exist before the engine is initialized on it and the tables can be opened.
  // If an assertion fails here, the test body is skipped but TearDown still runs.
  void SetUp() override {
    // This has to be a writable array, because mkdtemp replaces the X characters in place with the
    // name it chose.
    char name[] = "/tmp/cuspora-aging-XXXXXX";
    root_ = mkdtemp(name);
    data_ = root_ + "/data";
    ASSERT_EQ(CdbCreateDatabase(data_.c_str()), 1) << CdbLastAdminError();
    SetPlatformOption("data", data_.c_str());
    SetPlatformOption("export", (root_ + "/export").c_str());
    // Fixing today's date makes the fallback of GetDefaultAgingDate predictable.
    setenv("CUSPORA_TODAY", "2026-12-16", 1);
    // Each test has its own data directory, so a setting remembered from an earlier test must not
    // carry over.
    ForgetRunningTotalSetting();
    ASSERT_EQ(CDB_InitDataBase(data_.c_str()), 1);
    ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  }

  void TearDown() override {
    // SetUp may have stopped before the tables were opened, so the close depends on what is
    // current.
    if (CURISAM() != 0) CLSISAM();
    ResetDesktop();
    CdbCloseDatabase();
    unsetenv("CUSPORA_TODAY");
    SetPlatformOption("data", nullptr);
    SetPlatformOption("export", nullptr);
    ForgetRunningTotalSetting();
    // The overload with an error code does not throw, so a failed removal cannot turn a passed
    // test into a failed one.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The table is opened and closed around each record, so a helper leaves nothing open for the
  // code under test. The record is taken by value because ADDREC gets a writable pointer, and the
  // caller's copy must stay as it was.
  void Add(TableDesc* desc, Bytes record) {
    ASSERT_EQ(OPNFIL(desc), 0);
    // This is an EXPECT so that the table is still closed when the add fails.
    EXPECT_EQ(ADDREC(desc->table, record.data()), 0) << desc->table;
    CLSFIL(desc);
  }

  // Entry ids restart at 1 on each call. A second ledger in the same test would repeat them, so
  // those tests recreate the table first.
  void AddLedger(const std::vector<Entry>& entries) {
    int id = 1;
    for (const Entry& e : entries) Add(&TD_PROC_LOG, EntryRecord(e, id++));
  }

  // The patient is head of the family and guarantor at once. The provider set here decides which
  // running totals record the computation changes.
  void AddGuarantor(const char* provider) {
    Bytes p(pat::kSize, 0);
    rec::SetI32(p.data(), p.size(), pat::PatientId, kGuarantor);
    rec::SetI32(p.data(), p.size(), pat::FamilyId, kGuarantor);
    rec::SetI32(p.data(), p.size(), pat::GuarantorId, kGuarantor);
    rec::SetChars(p.data(), p.size(), pat::ProviderId, 4, provider);
    Add(&TD_PAT, p);
  }

  // The tests store two sorts of record this way: kind 0 with month and year 0 holds the running
  // totals of a provider, and kind 1 holds a closed month and has no provider.
  void AddTotals(uint16_t kind, uint16_t month, uint16_t year, const char* provider,
                 const Buckets& buckets = {0, 0, 0, 0}, int32_t credit = 0) {
    Bytes t(totals::kSize, 0);
    rec::SetU16(t.data(), t.size(), totals::Kind, kind);
    rec::SetU16(t.data(), t.size(), totals::Month, month);
    rec::SetU16(t.data(), t.size(), totals::Year, year);
    rec::SetChars(t.data(), t.size(), totals::ProviderId, 4, provider);
    rec::SetI32(t.data(), t.size(), totals::Aging0To30Total, buckets[0]);
    rec::SetI32(t.data(), t.size(), totals::Aging31To60Total, buckets[1]);
    rec::SetI32(t.data(), t.size(), totals::Aging61To90Total, buckets[2]);
    rec::SetI32(t.data(), t.size(), totals::AgingOver90Total, buckets[3]);
    rec::SetI32(t.data(), t.size(), totals::CreditTotal, credit);
    Add(&TD_TOTALS, t);
  }

  // The running totals record of a provider: four buckets and the credit.
  std::array<int32_t, 5> RunningTotals(const char* provider) {
    // The -1 values remain when the lookup finds no record, so a missing record cannot pass for
    // one whose totals are zero.
    std::array<int32_t, 5> out = {-1, -1, -1, -1, -1};
    EXPECT_EQ(OPNFIL(&TD_TOTALS), 0);
    unsigned char key[10] = {};
    // Exactly four bytes are copied, so the provider must be at least three characters plus its
    // NUL, as "DR1" is. The rest of the key stays zero.
    memcpy(key, provider, 4);
    Bytes t(totals::kSize + 64, 0);
    if (EQLREC(FN_TOTALS_IDX2, BLDKEY(FN_TOTALS_IDX2, key), t.data()) == 0) {
      out = {rec::GetI32(t.data(), t.size(), totals::Aging0To30Total),
             rec::GetI32(t.data(), t.size(), totals::Aging31To60Total),
             rec::GetI32(t.data(), t.size(), totals::Aging61To90Total),
             rec::GetI32(t.data(), t.size(), totals::AgingOver90Total),
             rec::GetI32(t.data(), t.size(), totals::CreditTotal)};
    }
    CLSFIL(&TD_TOTALS);
    return out;
  }

  void WriteSettings(const std::string& text) {
    // Binary mode keeps the \r\n line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete before anything reads it.
    std::ofstream(data_ + "/settings.ini", std::ios::binary) << text;
  }

  std::string root_;
  std::string data_;
};

struct LedgerCase {
  const char* name;
  std::vector<Entry> entries;
  Buckets expected;
};

TEST_F(AgingDatabase, BucketsFromTheLedger) {
  // The four parts add up to 1234, the amount of the positive balance forward entries that carry
  // them.
  const Buckets bf = {1000, 200, 30, 4};
  // A balance forward dated kB30 + 2 moves each bucket one period older: {1000, 200, 30, 4}
  // becomes {0, 1000, 200, 34}, as 30 and 4 meet in the last one, and two such entries give {0,
  // 2000, 400, 68}. At kB60 + 2 it moves two periods, so 200, 30 and 4 add up to 234. Plain
  // charges get no such grace: kB30 + 1 is still current.
  const LedgerCase cases[] = {
      {"no entries", {}, {0, 0, 0, 0}},
      {"charges by age, the boundary day belongs to the older bucket",
       {{'f', kB30 + 1, 100},
        {'f', kB30, 200},
        {'f', kB60, 400},
        {'f', kB90 + 1, 800},
        {'f', kB90, 1600}},
       {100, 200, 1200, 1600}},
      {"transactions with a positive amount age by date without grace",
       {{'Z', kB30, 300, 4}, {'Z', kB30 + 1, 50, 4}},
       {50, 300, 0, 0}},
      {"an amount of 0 changes nothing", {{'f', kB30 + 5, 0}, {'Z', kB30 + 5, 0, 1}}, {0, 0, 0, 0}},
      {"other statuses and posted entries are not aged",
       {{'i', kB30 + 5, 900}, {'e', kB30 + 5, 900}, {'f', kB30 + 5, 900, 0, 1}},
       {0, 0, 0, 0}},
      {"a balance forward three days past the boundary keeps its buckets",
       {{'Z', kB30 + 3, 1234, 0, 0, bf}},
       {1000, 200, 30, 4}},
      {"a balance forward within the grace days is one period older",
       {{'Z', kB30 + 2, 1234, 0, 0, bf}, {'Z', kB30 + 1, 1234, 0, 0, bf}},
       {0, 2000, 400, 68}},
      {"a balance forward two periods older", {{'Z', kB60 + 2, 1234, 0, 0, bf}}, {0, 0, 1000, 234}},
      {"an old balance forward puts its amount over 90",
       {{'Z', kB90 + 2, 1234, 0, 0, bf}},
       {0, 0, 0, 1234}},
      {"a balance forward without a positive amount is a credit",
       {{'Z', kB30 + 5, -40, 0, 0, bf}, {'f', kB30 + 5, 100}},
       {60, 0, 0, 0}},
      {"credits spill from the oldest bucket",
       {{'f', kB30 + 5, 100}, {'f', kB90, 80}, {'Z', kB30 + 6, -150, 1}},
       {30, 0, 0, 0}},
      {"a credit larger than the balance stays current",
       {{'f', kB90, 100}, {'Z', kB30 + 6, -150, 2}},
       {-50, 0, 0, 0}},
      {"procedure credits count too",
       {{'f', kB60 - 5, 500}, {'f', kB30 + 5, -200}},
       {0, 0, 300, 0}},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own ledger.
    ASSERT_EQ(CREIFIL(&TD_PROC_LOG), 0);
    AddLedger(c.entries);
    Bytes r = AgingRecord(kAgingDate);
    // The leftover 7s must be replaced, not added to, or every expected bucket would be off by 7.
    SetBuckets(r, {7, 7, 7, 7});
    // There is no patient or totals record in this test, so the result of 1 also shows that the
    // ledger computation does not depend on them.
    EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
    EXPECT_EQ(BucketsOf(r), c.expected);
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::AgingDate), kAgingDate);
  }
}

TEST_F(AgingDatabase, LastPaymentFromOpenThenPostedTransactionsThenKept) {
  // Open payments come first. In the second case the open entry is of kind 2 and does not count,
  // so the posted payments are searched and the later one, 700 on kB60, wins over the 100 on kB90.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int32_t expectedDate, expectedAmount;
  } cases[] = {
      {"open payments of the same day",
       {{'Z', kB30 + 4, -2000, 1}, {'Z', kB30 + 4, -3000, 1}},
       kB30 + 4,
       5000},
      {"posted payment when no open one",
       {{'Z', kB60, -700, 1, 1}, {'Z', kB90, -100, 1, 1}, {'Z', kB30 + 4, -10, 2}},
       kB60,
       700},
      {"the one from before is put back when none is found", {{'f', kB30 + 4, 100}}, 77, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CREIFIL(&TD_PROC_LOG), 0);
    AddLedger(c.entries);
    Bytes r = AgingRecord(kAgingDate);
    // These older values must survive only in the last case. In the first two they must be
    // replaced, so 1234 may not be added to the sum found.
    rec::SetI32(r.data(), r.size(), aging::LastPaymentDate, 77);
    rec::SetI32(r.data(), r.size(), aging::LastPaymentAmount, 1234);
    // No case has an insurance payment, so these values must be gone afterwards.
    rec::SetI32(r.data(), r.size(), aging::LastInsPaymentDate, 66);
    rec::SetI32(r.data(), r.size(), aging::LastInsPaymentAmount, 99);
    EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastPaymentDate), c.expectedDate);
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastPaymentAmount), c.expectedAmount);
    // The insurance payment fields are never put back.
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastInsPaymentDate), 0);
    EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastInsPaymentAmount), 0);
  }
}

// The fields are cleared even though the call fails, so a caller that needs the previous values
// must save them before calling.
TEST_F(AgingDatabase, GuarantorZeroFailsWithClearedFields) {
  Bytes r = AgingRecord(kAgingDate);
  SetBuckets(r, {1, 2, 3, 4});
  rec::SetI32(r.data(), r.size(), aging::LastPaymentDate, 77);
  EXPECT_EQ(CalcGuarantorAging(nullptr, 0, r.data()), 0);
  EXPECT_EQ(BucketsOf(r), (Buckets{0, 0, 0, 0}));
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), aging::LastPaymentDate), 0);
}

TEST_F(AgingDatabase, RunningTotalsFollowTheBucketChanges) {
  AddGuarantor("DR1");
  AddTotals(0, 0, 0, "DR1", {1000, 1000, 1000, 1000}, -100);
  // A second provider shows that the change reaches only the record of the guarantor's own
  // provider.
  AddTotals(0, 0, 0, "DR2", {5, 5, 5, 5}, 0);
  AddLedger({{'f', kB30 + 5, 40}});
  Bytes r = AgingRecord(kAgingDate);
  // The buckets already in the record are the base of the change: the totals move by new minus
  // old. They must therefore be the values the totals were last built with.
  SetBuckets(r, {-25, 10, 0, 300});
  EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
  EXPECT_EQ(BucketsOf(r), (Buckets{40, 0, 0, 0}));
  // d = (65, -10, 0, -300); the credit of -25 is gone.
  EXPECT_EQ(RunningTotals("DR1"), (std::array<int32_t, 5>{1065, 990, 1000, 700, -75}));
  EXPECT_EQ(RunningTotals("DR2"), (std::array<int32_t, 5>{5, 5, 5, 5, 0}));

  // From 40 back to a credit of -25 lowers the credit total by 25.
  ASSERT_EQ(CREIFIL(&TD_PROC_LOG), 0);
  AddLedger({{'Z', kB30 + 5, -25, 1}});
  // The record still holds {40, 0, 0, 0} from the first call, so the current bucket changes by -65
  // and its total returns from 1065 to 1000.
  EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
  EXPECT_EQ(RunningTotals("DR1"), (std::array<int32_t, 5>{1000, 990, 1000, 700, -100}));
}

TEST_F(AgingDatabase, RunningTotalsSwitchedOffOrMissingLeaveTheComputationWhole) {
  AddGuarantor("DR9");  // a provider without a running totals record
  AddTotals(0, 0, 0, "DR1", {1, 2, 3, 4}, 0);
  AddLedger({{'f', kB30 + 5, 40}});
  Bytes r = AgingRecord(kAgingDate);
  // The copy keeps the zero buckets from before the computation, which gives the direct calls
  // below a real difference of 40 to apply.
  Bytes before = r;
  EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
  EXPECT_EQ(BucketsOf(r), (Buckets{40, 0, 0, 0}));
  // The missing record makes the update itself report 0, although the computation above that
  // includes it still returned 1.
  EXPECT_EQ(UpdateRunningTotals(nullptr, before.data(), r.data()), 0);
  EXPECT_EQ(RunningTotals("DR1"), (std::array<int32_t, 5>{1, 2, 3, 4, 0}));

  WriteSettings("[TOTALS]\r\nRunning Total=0\r\n");
  // The setting was already looked up by the calls above, so the new file takes effect only after
  // it is forgotten.
  ForgetRunningTotalSetting();
  // With the totals switched off there is nothing to do, which counts as success even for a
  // provider without a record.
  EXPECT_EQ(UpdateRunningTotals(nullptr, before.data(), r.data()), 1);
  EXPECT_EQ(RunningTotals("DR1"), (std::array<int32_t, 5>{1, 2, 3, 4, 0}));
}

TEST_F(AgingDatabase, ACallersWalkOverThePatientTableContinues) {
  AddGuarantor("DR1");
  // One id lies below the guarantor's 500 and one above, so the walk has a record to reach on
  // either side of it.
  for (int32_t id : {100, 900}) {
    Bytes p(pat::kSize, 0);
    rec::SetI32(p.data(), p.size(), pat::PatientId, id);
    Add(&TD_PAT, p);
  }
  AddTotals(0, 0, 0, "DR1");
  AddLedger({{'f', kB30 + 5, 40}});
  ASSERT_TRUE(OpenTable(&TD_PAT));
  Bytes p(pat::kSize + 64, 0);
  ASSERT_EQ(FRSREC(FN_PAT_IDX1, p.data()), 0);  // patient 100
  Bytes r = AgingRecord(kAgingDate);
  EXPECT_EQ(CalcGuarantorAging(nullptr, kGuarantor, r.data()), 1);
  // The changed total proves that the guarantor's patient record was looked up during the walk,
  // which is what could have moved the caller's position.
  EXPECT_EQ(RunningTotals("DR1")[0], 40);
  // The walk must resume after patient 100. Had the position stayed on the guarantor, this step
  // would return 900 and skip 500.
  ASSERT_EQ(NXTREC(FN_PAT_IDX1, p.data()), 0);
  EXPECT_EQ(rec::GetI32(p.data(), p.size(), pat::PatientId), kGuarantor);
  ASSERT_EQ(NXTREC(FN_PAT_IDX1, p.data()), 0);
  EXPECT_EQ(rec::GetI32(p.data(), p.size(), pat::PatientId), 900);
  CloseTable(&TD_PAT);
}

TEST_F(AgingDatabase, DefaultAgingDateIsTheLatestMonthEnd) {
  EXPECT_EQ(GetDefaultAgingDate(nullptr), CSP_DateIn(2026, 12, 16));  // no record: today
  // Months 13 and 0 have no month end, so those records are passed over and today's date is
  // returned. An old month such as 2/1900 still counts when it is the only one.
  struct Case {
    uint16_t month, year;
    int32_t expected;
  } cases[] = {
      {2, 2000, CSP_DateIn(2000, 2, 29)},   {2, 1900, CSP_DateIn(1900, 2, 28)},
      {2, 2024, CSP_DateIn(2024, 2, 29)},   {11, 2026, CSP_DateIn(2026, 11, 30)},
      {13, 2026, CSP_DateIn(2026, 12, 16)}, {0, 2026, CSP_DateIn(2026, 12, 16)},
  };
  for (const Case& c : cases) {
    // Without a new table the month of an earlier case would remain and could win as the latest.
    ASSERT_EQ(CREIFIL(&TD_TOTALS), 0);
    AddTotals(0, 0, 0, "DR1");  // running totals are of another kind
    AddTotals(1, c.month, c.year, "");
    EXPECT_EQ(GetDefaultAgingDate(nullptr), c.expected) << c.month << "/" << c.year;
  }
}

TEST_F(AgingDatabase, DefaultAgingDateTakesTheLatestOfSeveralMonthEnds) {
  // The year decides before the month: 10/2026 beats 12/2025 although 12 is the larger month. The
  // winner is added in the middle, so neither the first nor the last record added can pass by
  // chance.
  AddTotals(1, 12, 2025, "");
  AddTotals(1, 10, 2026, "");
  AddTotals(1, 11, 2024, "");
  EXPECT_EQ(GetDefaultAgingDate(nullptr), CSP_DateIn(2026, 10, 31));
}

}  // namespace
