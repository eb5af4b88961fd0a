// maint's safety net end to end: the snapshot taken when a changing command
// starts, --no-snapshot, the number of snapshots kept, and what-if runs
// that leave the database untouched and report what the run would change.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/maint/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

const std::string kFixture = e2e::SourcePath("maint/fixtures/guarantors.jsonl");

// Verify Guarantor/Aging in its deleting mode: the changing run of this
// build whose changes are known (the records of deleted guarantors go).
const std::vector<std::string> kDeleting = {"DELETE GUAR"};
const std::string kVerify =
    "command 95\n"
    "dialog \"Verify Guarantor/Aging\"\n"
    "  press 1\n"
    "message OK \"Run Guarantor/Aging Verification?\"\n";
const std::string kVerifyCancelled =
    "command 95\n"
    "dialog \"Verify Guarantor/Aging\"\n"
    "  press 2\n";

std::map<std::string, std::string> DataFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".dat" || name == "catalog.cdb") {
      files[name] = ReadFile(entry.path().string());
    }
  }
  return files;
}

std::vector<fs::path> Snapshots(const Practice& practice) {
  std::vector<fs::path> list;
  const fs::path root = fs::path(practice.root()) / "snapshots";
  if (!fs::exists(root)) return list;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string()[0] != '.') list.push_back(entry.path());
  }
  std::sort(list.begin(), list.end());
  return list;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// ---------------------------------------------------------------------------
// Snapshots when a command starts
// ---------------------------------------------------------------------------

struct SnapshotCase {
  const char* name;
  std::string answers;
  std::vector<std::string> options;
  size_t snapshots;  // left after the run
  // A file where the snapshots folder goes: no snapshot can be taken and
  // the user is asked whether to run without one (transcript compared).
  bool blocked = false;
};

class CommandSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(CommandSnapshot, TakenBeforeTheDialogOfAChangingCommandOnly) {
  const SnapshotCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  const auto before = DataFiles(practice.data());
  if (c.blocked) e2e::WriteFile(practice.root() + "/snapshots", "not a folder\n");
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript, c.options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  if (c.blocked) {
    ExpectGolden("maint/golden/safety/no_snapshot_" + std::string(c.name) + ".transcript",
                 transcript);
    return;
  }
  const auto list = Snapshots(practice);
  ASSERT_EQ(list.size(), c.snapshots) << transcript;
  if (c.snapshots == 1) {
    // Taken when the command started, though its dialog was cancelled.
    EXPECT_NE(list[0].filename().string().find("-verify-guarantor-aging"), std::string::npos);
    EXPECT_NE(ReadFile((list[0] / ".snapshot").string()).find("command=Verify Guarantor/Aging"),
              std::string::npos);
    EXPECT_TRUE(DataFiles(list[0].string()) == before);
    struct stat st {};
    ASSERT_EQ(stat(list[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Safety, CommandSnapshot,
    ::testing::Values(SnapshotCase{"ChangingCommand", kVerifyCancelled, {}, 1},
                      SnapshotCase{"NoSnapshotOption", kVerifyCancelled, {"--no-snapshot"}, 0},
                      // The address diagnostic export only reads.
                      SnapshotCase{"ReadOnlyCommand", "command 82\nmessage OK \"~\"\n", {}, 0},
                      SnapshotCase{"RunWithoutAnsweredNo",
                                   "command 95\nmessage No ~\"without a snapshot?\"\n",
                                   {},
                                   0,
                                   true},
                      SnapshotCase{"RunWithoutAnsweredYes",
                                   "command 95\nmessage Yes ~\"without a snapshot?\"\n" +
                                       kVerifyCancelled.substr(11),
                                   {},
                                   0,
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Safety, KeepsTheNumberOfSnapshotsTheSettingSays) {
  Practice practice;
  practice.Load(kFixture);
  e2e::WriteFile(practice.data() + "/cuspora.ini", "[Maint]\r\nSnapshotsKept=2\r\n");
  for (int run = 0; run < 3; ++run) {
    RunResult r = practice.Maint(kVerifyCancelled, {}, nullptr);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  }
  EXPECT_EQ(Snapshots(practice).size(), 2u);
}

// ---------------------------------------------------------------------------
// What-if runs
// ---------------------------------------------------------------------------

TEST(Safety, WhatIfLeavesTheDatabaseAsItWasAndShowsWhatTheRealRunChanges) {
  Practice whatIf;
  whatIf.Load(kFixture);
  const auto before = DataFiles(whatIf.data());
  std::string transcript;
  RunResult r = whatIf.Maint(kVerify, kDeleting, &transcript, {"--what-if"});
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_TRUE(DataFiles(whatIf.data()) == before) << "the what-if run changed the database";
  EXPECT_TRUE(Snapshots(whatIf).empty());
  // The throwaway copy is gone.
  for (const auto& entry : fs::directory_iterator(fs::path(whatIf.root()) / "snapshots")) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  ExpectGolden("maint/golden/safety/whatif_verify_deleting.transcript", transcript);
  const std::string report = whatIf.exportDir() + "/whatif.txt";
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = Replace(ReadFile(report), whatIf.root(), "<root>");
  ExpectGolden("maint/golden/safety/whatif_verify_deleting.txt", text);

  // The same run made for real: its snapshot and the database after it
  // differ by exactly what the what-if run reported.
  Practice real;
  real.Load(kFixture);
  const auto realBefore = DataFiles(real.data());
  r = real.Maint(kVerify, kDeleting, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const auto list = Snapshots(real);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(DataFiles(list[0].string()) == realBefore);
  EXPECT_FALSE(DataFiles(real.data()) == realBefore);
  const std::string realDiff = real.Cspdb({"diff", list[0].string(), real.data()});
  const size_t body = text.find("\n\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(text.substr(body + 2), realDiff);
  EXPECT_NE(realDiff.find("aging (table 75) GuarantorId 300: deleted"), std::string::npos);
}

// The diff between the snapshot taken before Check/Fix Guarantor and the
// database after it lists exactly what the run says it did: the ledger
// entries it moved to the patient's guarantor (their GuarantorId and nothing
// else) and the aging records it gave the default billing type; besides
// them only the running totals its aging recomputation keeps.
TEST(Safety, TheDiffOfACheckFixGuarantorRunIsWhatItsReportSays) {
  Practice practice;
  practice.Load(e2e::SourcePath("maint/fixtures/guarantor/families.jsonl"));
  e2e::WriteFile(practice.data() + "/cuspora.ini", "[GENERAL]\r\nDEF_BILLTYPE=0\r\n");
  RunResult r = practice.Maint(
      "command 40\ndialog \"Check/Fix Guarantor\"\n  press 1\n"
      "message OK \"Run Check/Fix Guarantor?\"\n",
      {}, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const auto list = Snapshots(practice);
  ASSERT_EQ(list.size(), 1u);
  const std::string report = ReadFile(practice.exportDir() + "/FIXGUAR.ERR");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = report.find(what); at != std::string::npos; at = report.find(what, at + 1))
      ++n;
    return n;
  };
  const size_t moved = count(">>Guarantor changed for ledger entry");
  const size_t billed = count(">>Default billing type added");
  ASSERT_GT(moved, 0u) << report;
  ASSERT_GT(billed, 0u) << report;

  const std::string diff = practice.Cspdb({"diff", list[0].string(), practice.data(), "--json"});
  size_t ledger = 0, aging = 0;
  std::istringstream lines(diff);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.find("\"table\":55,") != std::string::npos) {
      ++ledger;
      EXPECT_NE(line.find("\"change\":\"changed\""), std::string::npos);
      // Its guarantor and nothing else: the fields object ends right after
      // the GuarantorId change.
      const std::string fields = "\"fields\":{\"GuarantorId\":{";
      const size_t at = line.find(fields);
      ASSERT_NE(at, std::string::npos);
      const size_t close = line.find('}', at + fields.size());
      ASSERT_NE(close, std::string::npos);
      EXPECT_EQ(line.compare(close, 2, "}}"), 0)
          << "a ledger entry changed in more than its guarantor";
    } else if (line.find("\"table\":75,") != std::string::npos) {
      ++aging;
      EXPECT_NE(line.find("BillingType"), std::string::npos);
    } else if (line.find("\"table\":87,") != std::string::npos) {
      EXPECT_NE(line.find("\"change\":\"changed\""), std::string::npos);
    } else {
      ADD_FAILURE() << "a change outside the ledger, the aging records and the totals";
    }
  }
  EXPECT_EQ(ledger, moved) << diff;
  EXPECT_EQ(aging, billed) << diff;
}

}  // namespace
