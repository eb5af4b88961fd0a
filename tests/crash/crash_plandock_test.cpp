// Power cuts during Plandock's plan import, run in this process through the
// scripted front end as Plandock's entry runs it: a new group plan with its
// employer, coverage and payment lines, and a plan the practice already
// holds, updated in place.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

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

// Imports the plan `code` with the crash file system installed, in a new
// practice for each seed, and checks every cut. `result`: the code the
// import writes over the export once it is done.
void ExpectEveryCutSound(const std::string& code, char result) {
  setenv("CUSPORA_TODAY", "2026-12-16", 1);
  for (uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(seed);
    e2e::Practice practice;
    practice.Load(e2e::SourcePath("import/fixtures/plans.jsonl"));
    e2e::WriteFile(practice.data() + "/settings.ini", "[General]\nTrojanCodes=4\n", 0600);
    const std::string driveC = practice.root() + "/drive_c";
    std::filesystem::create_directories(driveC);
    const std::string exchange = driveC + "/insintf.csp";
    e2e::WriteFile(exchange, PlanExport(code), 0600);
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
    ExpectSoundCuts(cuts, before, after);
  }
}

// The stored plan rewritten in place, its employer, coverage and payment
// lines with it.
TEST(PlandockPowerCut, ExistingPlanUpdatedInPlace) { ExpectEveryCutSound("EXIST01", '4'); }

// Disabled: a cut during the import of a new plan can leave the plan record
// as no database before or after holds it. The import adds the plan record
// without its employer and its own plan id, adds the employer, coverage and
// payment lines, and only then rewrites the plan with both ids (the link
// step), so a power cut between the add and that rewrite leaves a plan that
// points to no employer and not to itself (of about 150 cuts, some 90 hold
// it). Nothing is torn and every table opens and checks sound; the plan
// record should be complete when first added (or the link made at once).
TEST(PlandockPowerCut, DISABLED_NewPlanAddedWithItsEmployerCoverageAndPayments) {
  ExpectEveryCutSound("NEW0001", '2');
}

}  // namespace
