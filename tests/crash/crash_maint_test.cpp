// Power cuts during maint's changing utilities, run in this process through
// the scripted front end as maint's entry runs them: Verify Guarantor/Aging
// deleting the aging records of missing guarantors with what hangs on them,
// and Change All Dates moving every date of the practice.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "tests/crash/crash_support.h"
#include "tests/crash/program_run.h"
#include "tests/support/e2e_support.h"

using namespace crashtest;

namespace {

struct UtilityCase {
  const char* name;
  std::string fixture;      // under tests/maint/fixtures
  std::string commandLine;  // maint's
  std::string answers;
  std::string succeeded;  // the transcript's line once the run said it was done
};

void PrintTo(const UtilityCase& c, std::ostream* os) { *os << c.name; }

class MaintPowerCut : public ::testing::TestWithParam<UtilityCase> {};

TEST_P(MaintPowerCut, EveryCutOpensSoundWithRecordsOfBeforeOrAfterAndAllOfAfterOnceDone) {
  const UtilityCase& c = GetParam();
  setenv("CUSPORA_TODAY", "2026-12-16", 1);
  for (uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    e2e::Practice practice;
    practice.Load(e2e::SourcePath("maint/fixtures/" + c.fixture));
    const Tables before = ReadTables(practice.data());

    const std::string transcript = practice.root() + "/transcript.txt";
    CutPlan plan;
    plan.dataDir = practice.data();
    plan.seed = seed;
    plan.reportedSuccess = [&] {
      return ReadText(transcript).find(c.succeeded) != std::string::npos;
    };
    // Without the snapshot maint takes first: it is a copy beside the
    // database, which the cuts leave alone.
    int exitCode = -1;
    const Cuts cuts = RunWithCuts(plan, [&] {
      exitCode = RunProgram({{"data", practice.data()},
                             {"export", practice.exportDir()},
                             {"user", "admin"},
                             {"password-file", practice.passwordFile()},
                             {"no-snapshot", "1"}},
                            c.answers, c.commandLine, transcript);
      return exitCode == 0 && ReadText(transcript).find(c.succeeded) != std::string::npos;
    });
    ASSERT_EQ(exitCode, 0) << ReadText(transcript);
    ASSERT_NE(ReadText(transcript).find(c.succeeded), std::string::npos) << ReadText(transcript);
    // The database the run left, read once it ended.
    const Tables after = ReadTables(practice.data());
    ASSERT_NE(before, after) << "the run changed nothing";
    EXPECT_GE(cuts.size(), 100u);
    EXPECT_GE(cuts.afterSuccess(), 4u);
    ExpectSoundCuts(cuts, before, after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Utilities, MaintPowerCut,
    ::testing::Values(UtilityCase{"VerifyGuarantorAgingDeleting", "guarantors.jsonl", "DELETE GUAR",
                                  "command 95\ndialog \"Verify Guarantor/Aging\"\n  press 1\n"
                                  "message OK \"Run Guarantor/Aging Verification?\"\n",
                                  "dialog \"Verify Guarantor/Aging\" ended 1"},
                      UtilityCase{
                          "ChangeAllDates", "dates/all_dates.jsonl", "",
                          "command 94\ndialog \"Change All Cuspora Dates\"\n  set 103 \"10\"\n"
                          "  press 1\nmessage OK ~\"Total Records Changed\"\n",
                          "Total Records Changed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
