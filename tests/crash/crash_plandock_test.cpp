// Power cuts during Plandock's plan import, run in this process through the
// scripted front end as Plandock's entry runs it: a new group plan with its
// employer, coverage and payment lines, and a plan the practice already
// holds, updated in place.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "catalogue/records.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/engine/tests/fault_fs.h"
#include "tests/crash/crash_support.h"
#include "tests/crash/program_run.h"
#include "tests/support/e2e_support.h"

using namespace crashtest;

namespace {

// The fixed-width export Plandock reads: blank-filled, each field at its
// offset.
struct Export {
  std::string bytes = std::string(7264, ' ');
  Export& Put(size_t offset, std::string_view text) {
    bytes.replace(offset, text.size(), text);
    return *this;
  }
  Export& Payment(int slot, std::string_view code, std::string_view amount) {
    size_t at = 4733 + 12 * static_cast<size_t>(slot);
    Put(at, std::string(code).append(5 - code.size(), ' '));
    return Put(at + 5, std::string(amount).append(7 - amount.size(), ' '));
  }
};

// A plan the practice lacks (NEW0001), or the one it holds (EXIST01).
std::string PlanExport(std::string_view code) {
  Export e;
  e.Put(0, code).Put(7, "ACME WIDGETS OF 4TH STREET").Put(37, "12 MAIN ST").Put(67, "Floor 2");
  e.Put(97, "PORTLAND").Put(112, "OR").Put(114, "97201").Put(119, "503").Put(122, "555-0123");
  e.Put(136, "DELTA DENTAL").Put(166, "p.o. box 12").Put(196, "SEATTLE").Put(211, "WA");
  e.Put(213, "98101").Put(218, "GRP-1").Put(233, "K").Put(236, "E");
  e.Put(239, "Z").Put(241, "M").Put(243, "E").Put(246, "Q").Put(260, "Z");
  e.Put(486, "1500.00,").Put(886, "50,150,").Put(1386, "NONE");
  e.Put(4711, "206").Put(4714, "555-0199").Put(4726, "Y");
  e.Payment(0, "0120", "0012345").Payment(1, "0150", "0009900").Payment(2, "1110", "0004500");
  e.Payment(3, "2150", "0002000");
  return e.bytes;
}

// The plans fixture, the code generation set, and the export of the plan
// `code` in the exchange file of drive C.
struct PlanPractice {
  e2e::Practice practice;
  std::string driveC, exchange;
  explicit PlanPractice(const std::string& code) {
    setenv("CUSPORA_TODAY", "2026-12-16", 1);
    practice.Load(e2e::SourcePath("import/fixtures/plans.jsonl"));
    e2e::WriteFile(practice.data() + "/settings.ini", "[General]\nTrojanCodes=4\n", 0600);
    driveC = practice.root() + "/drive_c";
    std::filesystem::create_directories(driveC);
    exchange = driveC + "/insintf.csp";
    e2e::WriteFile(exchange, PlanExport(code), 0600);
  }
};

int32_t I32At(const Record& r, int offset) {
  int32_t v = 0;
  if (offset + 4 <= static_cast<int>(r.size())) memcpy(&v, r.data() + offset, 4);
  return v;
}

// No plan names an employer that is not there, and no coverage or payment
// line a plan that is not there.
void ExpectLinksHold(const Tables& tables) {
  auto ids = [&](int table, int offset) {
    std::set<int32_t> found;
    if (auto t = tables.find(table); t != tables.end())
      for (const Record& r : t->second) found.insert(I32At(r, offset));
    return found;
  };
  const std::set<int32_t> employers = ids(employer::kTable, employer::EmployerId);
  const std::set<int32_t> plans = ids(insplan::kTable, insplan::InsPlanId);
  if (auto t = tables.find(insplan::kTable); t != tables.end())
    for (const Record& r : t->second) {
      const int32_t e = I32At(r, insplan::EmployerId);
      EXPECT_TRUE(e == 0 || employers.count(e))
          << "plan " << I32At(r, insplan::InsPlanId) << " names employer " << e << ", not there";
    }
  for (auto [table, offset] : {std::pair{coverage::kTable, coverage::InsPlanId},
                               std::pair{inspay::kTable, inspay::InsPlanId}})
    if (auto t = tables.find(table); t != tables.end()) {
      for (const Record& r : t->second) {
        EXPECT_TRUE(plans.count(I32At(r, offset)))
            << "a line of table " << table << " names plan " << I32At(r, offset) << ", not there";
      }
    }
}

// Imports the plan `code` with the crash file system installed, in a new
// practice for each seed, and checks every cut. `result`: the code the
// import writes over the export once it is done.
void ExpectEveryCutSound(const std::string& code, char result) {
  for (uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(seed);
    PlanPractice p(code);
    e2e::Practice& practice = p.practice;
    const std::string& driveC = p.driveC;
    const std::string& exchange = p.exchange;
    const Tables before = ReadTables(practice.data());

    auto done = [&] {
      const std::string text = ReadText(exchange);
      return text.size() == 2 && text[0] == result;
    };
    const std::string transcript = practice.root() + "/transcript.txt";
    CutPlan plan;
    plan.dataDir = practice.data();
    plan.seed = seed;
    plan.reportedSuccess = done;
    int exitCode = -1;
    const Cuts cuts = RunWithCuts(plan, [&] {
      exitCode = RunProgram(
          {{"data", practice.data()}, {"export", practice.exportDir()}, {"drive-c", driveC}}, "",
          "Ins", transcript);
      return exitCode == 0 && done();
    });
    ASSERT_EQ(exitCode, 0) << ReadText(transcript);
    ASSERT_TRUE(done()) << ReadText(exchange).substr(0, 16) << "\n" << ReadText(transcript);
    const Tables after = ReadTables(practice.data());
    ASSERT_NE(before, after) << "the import changed nothing";
    EXPECT_GE(cuts.size(), 100u);
    EXPECT_GE(cuts.afterSuccess(), 4u);
    ExpectSoundCuts(cuts, before, after, ExpectLinksHold);
  }
}

// The stored plan rewritten in place, its employer, coverage and payment
// lines with it.
TEST(PlandockPowerCut, ExistingPlanUpdatedInPlace) { ExpectEveryCutSound("EXIST01", '4'); }

// A new plan added with its employer, coverage and payment lines: every cut
// leaves each record as it was before or as the finished import left it (the
// plan is added whole, after its employer, before the lines that name it).
TEST(PlandockPowerCut, NewPlanAddedWithItsEmployerCoverageAndPayments) {
  ExpectEveryCutSound("NEW0001", '2');
}

// The new plan cannot be added (the disk is full for the plan table's files
// only): the import says so (result 1) and leaves neither the plan nor the
// employer it added for it.
TEST(PlandockFullDisk, ANewPlanThatCannotBeAddedLeavesNoEmployerBehind) {
  PlanPractice p("NEW0001");
  e2e::Practice& practice = p.practice;
  const std::string& driveC = p.driveC;
  const std::string& exchange = p.exchange;
  const Tables before = ReadTables(practice.data());

  enginetest::FaultFs full(practice.data() + "/insplan.");
  full.fullDiskAtWrite = 1;
  const std::string transcript = practice.root() + "/transcript.txt";
  {
    enginetest::InstalledFs installed(&full);
    RunProgram({{"data", practice.data()}, {"export", practice.exportDir()}, {"drive-c", driveC}},
               "", "Ins", transcript);
    CdbCloseDatabase();
  }
  EXPECT_GT(full.writes, 0) << "the plan table was never written";
  EXPECT_EQ(ReadText(exchange).substr(0, 1), "1") << ReadText(transcript);
  const Tables after = ReadTables(practice.data());
  for (int table : {insplan::kTable, employer::kTable, coverage::kTable, inspay::kTable})
    EXPECT_TRUE(after.at(table) == before.at(table)) << "table " << table << " changed";
}

}  // namespace
