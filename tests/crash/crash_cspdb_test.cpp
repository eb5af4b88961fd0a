// Power cuts during `cspdb load` and `cspdb compact`, run in this process
// as the program's main runs them, on a small practice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "tests/crash/crash_support.h"
#include "tests/support/e2e_support.h"
#include "tools/cspdb/commands.h"

namespace fs = std::filesystem;
using namespace crashtest;

namespace {

int Cspdb(std::vector<std::string> args) {
  args.insert(args.begin(), "cspdb");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return cspdb::RunCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Every date table of the practice, the ledger's variable-length notes
// among them.
const std::string kFixture = e2e::SourcePath("maint/fixtures/dates/all_dates.jsonl");

TEST(CspdbPowerCut, LoadLeavesRecordsOfBeforeOrAfterAndAllOfThemOnceItSucceeded) {
  for (uint32_t seed : {1u}) {
    SCOPED_TRACE(seed);
    e2e::Practice practice;
    const Tables before = ReadTables(practice.data());
    // The same load without cuts gives the database after it.
    const std::string reference = practice.root() + "/reference";
    fs::copy(practice.data(), reference, fs::copy_options::recursive);
    ASSERT_EQ(Cspdb({"load", reference, kFixture}), 0);
    const Tables after = ReadTables(reference);
    ASSERT_NE(before, after);

    CutPlan plan;
    plan.dataDir = practice.data();
    plan.seed = seed;
    // Each table the load opens grows by a step (1 MB) that every state
    // holds: a state at about every second file operation keeps it short.
    plan.chance = 0.6;
    const Cuts cuts = RunWithCuts(plan, [&] {
      return Cspdb({"load", practice.data(), kFixture}) == 0;
    });
    ASSERT_EQ(cuts.afterSuccess(), 4u);
    EXPECT_GE(cuts.size(), 150u);
    ExpectSoundCuts(cuts, before, after);
    EXPECT_EQ(ReadTables(practice.data()), after);
  }
}

// Deletes every second record of the tables that hold more than one.
void DeleteEverySecondRecord(const std::string& dir) {
  ASSERT_EQ(CDB_InitDataBase(dir.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  for (int table : {16, 18, 55, 75, 44, 9, 268}) {
    CDB_HANDLE h = CDB_OpenFile(s, table);
    ASSERT_NE(h, 0) << table;
    std::vector<uint8_t> buffer(1 << 16);
    int n = 0;
    for (int ok = CDB_FirstRec(h, 0, buffer.data()); ok; ok = CDB_NextRec(h, 0, buffer.data()))
      if (n++ % 2 == 0) {
        ASSERT_EQ(CDB_DeleteCurRec(h), 1) << table;
      }
    CDB_CloseFile(h);
  }
  CDB_EndSession(s);
  CdbCloseDatabase();
}

// A compaction keeps the same records in the same order: every cut must
// hold exactly them, whichever tables were already rewritten.
TEST(CspdbPowerCut, CompactLeavesTheSameRecordsWheneverItIsCut) {
  for (uint32_t seed : {11u}) {
    SCOPED_TRACE(seed);
    e2e::Practice practice;
    practice.Load(kFixture);
    DeleteEverySecondRecord(practice.data());
    const Tables before = ReadTables(practice.data());

    CutPlan plan;
    plan.dataDir = practice.data();
    plan.seed = seed;
    const Cuts cuts = RunWithCuts(plan, [&] { return Cspdb({"compact", practice.data()}) == 0; });
    ASSERT_EQ(cuts.afterSuccess(), 4u);
    EXPECT_GE(cuts.size(), 200u);
    ExpectSoundCuts(cuts, before, before);
    EXPECT_EQ(ReadTables(practice.data()), before);
  }
}

}  // namespace
