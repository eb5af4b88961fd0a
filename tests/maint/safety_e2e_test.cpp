// maint's safety net end to end: the snapshot taken when a changing command
// starts, --no-snapshot, the number of snapshots kept, and what-if runs
// that leave the database untouched and report what the run would change.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/snapshot/include/snapshot.h"
#include "tests/support/e2e_support.h"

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

// The files of `files` that a snapshot folder holds as well.
std::map<std::string, std::string> HeldBy(const std::map<std::string, std::string>& files,
                                          const fs::path& snapshot) {
  std::map<std::string, std::string> held;
  for (const auto& [name, bytes] : files) {
    if (fs::exists(snapshot / name)) held[name] = bytes;
  }
  return held;
}

// The data and catalogue files of a snapshot folder, by name.
std::vector<std::string> DataFileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : DataFiles(dir.string())) names.push_back(name);
  return names;
}

// What Verify Guarantor/Aging deletes from in its deleting mode: the
// snapshot before it holds these tables and no other.
const std::vector<std::string> kVerifyFiles = {"aging.dat",     "catalog.cdb", "claim.dat",
                                               "claiminfo.dat", "notes.dat",   "proc_log.dat"};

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
// Snapshots of the runs that change the database, and of no others
// ---------------------------------------------------------------------------

struct SnapshotCase {
  const char* name;
  std::string answers;
  std::vector<std::string> commandLine;
  std::vector<std::string> options;
  size_t snapshots;      // left after the run
  std::string settings;  // cuspora.ini before the run
};

class CommandSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(CommandSnapshot, TakenOnlyForARunThatChangesTheDatabase) {
  const SnapshotCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  if (!c.settings.empty()) e2e::WriteFile(practice.data() + "/cuspora.ini", c.settings);
  const auto before = DataFiles(practice.data());
  std::string transcript;
  RunResult r = practice.Maint(c.answers, c.commandLine, &transcript, c.options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const auto list = Snapshots(practice);
  ASSERT_EQ(list.size(), c.snapshots) << transcript;
  if (c.snapshots == 1) {
    // Taken before the first change: it holds the database as it was.
    EXPECT_NE(list[0].filename().string().find("-verify-guarantor-aging"), std::string::npos);
    EXPECT_NE(ReadFile((list[0] / ".snapshot").string()).find("command=Verify Guarantor/Aging"),
              std::string::npos);
    // Only the tables the command can change, as they were.
    EXPECT_EQ(DataFileNames(list[0]), kVerifyFiles);
    EXPECT_TRUE(DataFiles(list[0].string()) == HeldBy(before, list[0]));
    EXPECT_FALSE(DataFiles(practice.data()) == before);
    struct stat st {};
    ASSERT_EQ(stat(list[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Nothing is left half-taken either.
  const fs::path root = fs::path(practice.root()) / "snapshots";
  if (fs::exists(root)) {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename().string()[0] == '.') ADD_FAILURE() << "left: " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Safety, CommandSnapshot,
    ::testing::Values(
        SnapshotCase{"ChangingRun", kVerify, kDeleting, {}, 1, ""},
        SnapshotCase{"NoSnapshotOption", kVerify, kDeleting, {"--no-snapshot"}, 0, ""},
        // Cancelled before its first change.
        SnapshotCase{"CancelledDialog", kVerifyCancelled, kDeleting, {}, 0, ""},
        SnapshotCase{"CancelledQuestion",
                     "command 95\ndialog \"Verify Guarantor/Aging\"\n  press 1\n"
                     "message Cancel \"Run Guarantor/Aging Verification?\"\n"
                     "dialog \"Verify Guarantor/Aging\"\n  press 2\n",
                     kDeleting,
                     {},
                     0,
                     ""},
        // Runs and commands that only read.
        SnapshotCase{"VerifyWithoutDeleting", kVerify, {}, {}, 0, ""},
        SnapshotCase{"ViewPatientsEscaped",
                     "command 102\ndialog \"Select Patient\"\n  press 2\n",
                     {},
                     {},
                     0,
                     ""},
        SnapshotCase{"CheckLedgerEscaped",
                     "command 50\ndialog \"Check Ledger\"\n  press 2\n",
                     {},
                     {},
                     0,
                     ""},
        SnapshotCase{"AddressExport", "command 82\nmessage OK \"~\"\n", {}, {}, 0, ""},
        // A command snapshotted when it starts keeps it only when it changed
        // something: View Patients with Delete Patient turned on, looked
        // through and escaped, and Clear Referrals answered No change nothing.
        SnapshotCase{"ViewPatientsWithDeleteOnEscaped",
                     "command 102\ndialog \"Select Patient\"\n  press 2\n",
                     {},
                     {},
                     0,
                     "[MAINT]\r\nKWRTLU482957=1\r\n"},
        SnapshotCase{"ClearReferralsAnsweredNo",
                     "command 91\nmessage No \"Are you sure you wish to clear all patient "
                     "referral links?\"\n",
                     {},
                     {},
                     0,
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The snapshot cannot be taken (a file where the snapshots folder goes): the
// question comes after the command's own last question, and No leaves the
// database as it was without a word about a failed report.
struct BlockedCase {
  const char* name;
  const char* answer;
  bool changed;
  const char* after;  // the run stopped before its first change: its dialog stays open
};

class SnapshotBlocked : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(SnapshotBlocked, AsksWhetherToRunWithoutOne) {
  const BlockedCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  const auto before = DataFiles(practice.data());
  e2e::WriteFile(practice.root() + "/snapshots", "not a folder\n");
  std::string transcript;
  RunResult r =
      practice.Maint(kVerify + "message " + c.answer + " ~\"without a snapshot?\"\n" + c.after,
                     kDeleting, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/safety/no_snapshot_" + std::string(c.name) + ".transcript",
               transcript);
  EXPECT_EQ(DataFiles(practice.data()) != before, c.changed);
}

INSTANTIATE_TEST_SUITE_P(Safety, SnapshotBlocked,
                         ::testing::Values(BlockedCase{"RunWithoutAnsweredNo", "No", false,
                                                       "dialog \"Verify Guarantor/Aging\"\n"
                                                       "  press 2\n"},
                                           BlockedCase{"RunWithoutAnsweredYes", "Yes", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Undo points are pruned only by runs that take one: commands that read or
// are cancelled leave the kept ones alone, a changing run pushes out the
// oldest.
TEST(Safety, OnlyChangingRunsPushOutOlderSnapshots) {
  Practice practice;
  practice.Load(kFixture);
  e2e::WriteFile(practice.data() + "/cuspora.ini", "[Maint]\r\nSnapshotsKept=2\r\n");
  practice.Cspdb({"snapshot", practice.data(), "first"});
  practice.Cspdb({"snapshot", practice.data(), "second"});
  const auto kept = Snapshots(practice);
  ASSERT_EQ(kept.size(), 2u);
  for (int run = 0; run < 3; ++run) {
    RunResult r = practice.Maint(
        "command 102\ndialog \"Select Patient\"\n  press 2\n"
        "command 50\ndialog \"Check Ledger\"\n  press 2\n" +
            kVerifyCancelled,
        kDeleting, nullptr);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  }
  EXPECT_EQ(Snapshots(practice), kept);
  RunResult r = practice.Maint(kVerify, kDeleting, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const auto after = Snapshots(practice);
  ASSERT_EQ(after.size(), 2u);
  // The oldest ("first") went; the names carry different clocks, so the
  // order of the listing says nothing.
  const bool secondKept = after[0] == kept[1] || after[1] == kept[1];
  EXPECT_TRUE(secondKept);
  const bool verifyTaken =
      after[0].filename().string().find("verify-guarantor-aging") != std::string::npos ||
      after[1].filename().string().find("verify-guarantor-aging") != std::string::npos;
  EXPECT_TRUE(verifyTaken);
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
  EXPECT_EQ(DataFileNames(list[0]), kVerifyFiles);
  EXPECT_TRUE(DataFiles(list[0].string()) == HeldBy(realBefore, list[0]));
  EXPECT_FALSE(DataFiles(real.data()) == realBefore);
  const std::string realDiff = real.Cspdb({"diff", list[0].string(), real.data()});
  const size_t body = text.find("\n\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(text.substr(body + 2), realDiff);
  EXPECT_NE(realDiff.find("aging (table 75) GuarantorId 300: deleted"), std::string::npos);
}

// Without --export the reports and whatif.txt go to the export directory
// beside the real database, not beside the throwaway copy.
TEST(Safety, WhatIfWritesIntoTheExportDirectoryOfTheRealDatabase) {
  Practice practice;
  practice.Load(kFixture);
  e2e::WriteFile(practice.root() + "/answers.txt", kVerify);
  RunResult r = e2e::Run(
      CUSPORA_MAINT,
      {"--data", practice.data(), "--user", "admin", "--password-file", practice.passwordFile(),
       "--script", practice.root() + "/answers.txt", "--what-if", "DELETE", "GUAR"},
      {"CUSPORA_TODAY=2026-12-16"});
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const fs::path beside = fs::path(practice.root()) / "export";
  EXPECT_TRUE(fs::exists(beside / "whatif.txt"));
  EXPECT_TRUE(fs::exists(beside / "GUARFILE.ERR"));
  EXPECT_FALSE(fs::exists(fs::path(practice.root()) / "snapshots" / "export"));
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

// ---------------------------------------------------------------------------
// Snapshots of the tables a command can change
// ---------------------------------------------------------------------------

// The demo practice, built once for the cases below; each runs on a copy.
char gDemoRoot[] = "/tmp/cuspora-safety-demo-XXXXXX";

std::string DemoData() {
  static const std::string dir = [] {
    const std::string root = mkdtemp(gDemoRoot);
    e2e::WriteFile(root + "/admin.pw", "correct horse battery\n", 0600);
    RunResult built = e2e::Run(
        CUSPORA_CSPDB,
        {"demo", root + "/data", "--admin", "admin", "--password-file", root + "/admin.pw"},
        {"CUSPORA_TODAY=2026-12-16"});
    EXPECT_EQ(built.exitCode, 0) << built.stderrText;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(gDemoRoot, ec);
    });
    return root + "/data";
  }();
  return dir;
}

void UseDemo(Practice& practice) {
  fs::remove_all(practice.data());
  fs::copy(DemoData(), practice.data(), fs::copy_options::recursive);
}

// Every file of the data directory by name, but the lock files (the
// engine's and the empty ones the settings and users files are locked
// through) and the users files: they are no table's and hold no records.
std::map<std::string, std::string> AllFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() < 5 ||
        name.compare(name.size() - 5, 5, ".lock") == 0) {
      continue;
    }
    bool user = false;
    for (const char* u : snap::kUserFiles) user |= name == u;
    if (!user) files[name] = ReadFile(entry.path().string());
  }
  return files;
}

struct ScopeCase {
  const char* name;
  std::string answers;
};

class CommandScope : public ::testing::TestWithParam<ScopeCase> {};

// A run on the demo practice changes no file outside the tables its
// snapshot holds, and the snapshot holds those tables as they were.
TEST_P(CommandScope, ARunChangesNothingOutsideTheTablesItsSnapshotHolds) {
  Practice practice;
  UseDemo(practice);
  const auto before = AllFiles(practice.data());
  std::string transcript;
  RunResult r = practice.Maint(GetParam().answers, {}, &transcript);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  const auto after = AllFiles(practice.data());
  const auto list = Snapshots(practice);
  ASSERT_EQ(list.size(), 1u) << "the run changed nothing on the demo practice\n" << transcript;
  const snap::SnapshotScope scope = snap::ScopeOf(list[0].string());
  ASSERT_FALSE(scope.Whole());
  auto mayChange = [&](const std::string& name) {
    for (const char* settings : snap::kSettingsFiles) {
      if (name == settings) return scope.settings;
    }
    const int table = snap::TableOfFile(name);
    return std::find(scope.tables.begin(), scope.tables.end(), table) != scope.tables.end();
  };
  std::set<std::string> names;
  for (const auto& [name, bytes] : before) names.insert(name);
  for (const auto& [name, bytes] : after) names.insert(name);
  int changed = 0;
  for (const std::string& name : names) {
    const bool same = before.count(name) == after.count(name) &&
                      (before.count(name) == 0 || before.at(name) == after.at(name));
    if (same) continue;
    ++changed;
    EXPECT_TRUE(mayChange(name)) << name << " changed, but the snapshot holds "
                                 << snap::DescribeScope(scope);
  }
  EXPECT_GT(changed, 0);
  // The snapshot holds its tables' files as they were, and nothing else but
  // the catalogue.
  for (const auto& entry : fs::directory_iterator(list[0])) {
    const std::string name = entry.path().filename().string();
    if (name == ".snapshot") continue;
    EXPECT_TRUE(mayChange(name) || name == "catalog.cdb") << name << " copied";
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
    ASSERT_TRUE(before.count(name)) << name;
    EXPECT_TRUE(ReadFile(entry.path().string()) == before.at(name)) << name;
  }
  for (const auto& [name, bytes] : before) {
    if (mayChange(name)) {
      EXPECT_TRUE(fs::exists(list[0] / name)) << name << " not copied";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Safety, CommandScope,
    ::testing::Values(
        ScopeCase{"ClearReferrals",
                  "command 91\n"
                  "message Yes \"Are you sure you wish to clear all patient referral links?\"\n"},
        ScopeCase{"CheckFixGuarantor",
                  "command 40\ndialog \"Check/Fix Guarantor\"\n  press 1\n"
                  "message OK \"Run Check/Fix Guarantor?\"\n"},
        ScopeCase{"ChangeAgingDate",
                  "command 90\n"
                  "dialog \"Change Aging Date / Initial Balance Date\"\n"
                  "  set 160 \"12/19/2026\"\n  set 161 \"12/16/2026\"\n  press 1\n"
                  "message OK \"Run Aging Date Change?\"\n"},
        ScopeCase{"ClearAudit",
                  "command 107\ndialog \"Clear Audit Trail\"\n  set 2000 \"12/16/2026\"\n"
                  "  press 1\nmessage OK \"Clear Audit Completed\"\n"},
        ScopeCase{"ResetNetworkStationIds",
                  "command 109\nmessage OK \"Network Identification file cleared.\"\n"},
        ScopeCase{"RecalculateDeductibles",
                  "command 105\n"
                  "message Yes ~\"Recalculate Insurance Deductibles and Benefits\"\n"
                  "each message OK \"~\"\n"},
        ScopeCase{"DatabaseCleanup",
                  "command 104\nmessage OK \"Clean Database?\"\n"
                  "each message Yes ~\"Not Found\"\neach message OK \"~\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// cspdb on the snapshot maint takes before Clear Referrals: the listing
// says it holds the patient table, the diff compares that table, and a
// restore puts back the patient table alone and says so.
TEST(Safety, CspdbListsDiffsAndRestoresTheSnapshotOfACommand) {
  Practice practice;
  UseDemo(practice);
  const auto before = AllFiles(practice.data());
  RunResult r = practice.Maint(
      "command 91\n"
      "message Yes \"Are you sure you wish to clear all patient referral links?\"\n",
      {}, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  // A later change to another table, which the restore must leave.
  practice.Cspdb({"load", practice.data(), kFixture});
  const auto changed = AllFiles(practice.data());
  const auto list = Snapshots(practice);
  ASSERT_EQ(list.size(), 1u);
  const std::string name = list[0].filename().string();

  const std::string listing = practice.Cspdb({"snapshots", practice.data()});
  EXPECT_NE(listing.find("Holds"), std::string::npos) << listing;
  EXPECT_NE(listing.find(name + "  patient\n"), std::string::npos) << listing;

  const std::string diff = practice.Cspdb({"diff", practice.data(), name});
  EXPECT_NE(diff.find("patient (table 18)"), std::string::npos) << diff;
  for (const char* other : {"aging (table", "proc_log (table", "address (table"}) {
    EXPECT_EQ(diff.find(other), std::string::npos) << other;
  }
  RunResult refused = e2e::Run(CUSPORA_CSPDB, {"diff", practice.data(), name, "aging"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.stderrText.find("holds only patient, not table 75"), std::string::npos)
      << refused.stderrText;

  const std::string restored = practice.Cspdb({"restore", practice.data(), name});
  EXPECT_NE(restored.find("Restored patient of " + practice.data() + " from " + name +
                          "; the other tables were left as they are"),
            std::string::npos)
      << restored;
  const auto after = AllFiles(practice.data());
  for (const auto& [file, bytes] : changed) {
    if (snap::TableOfFile(file) == 18) {
      if (before.count(file)) {
        EXPECT_TRUE(after.count(file) && after.at(file) == before.at(file)) << file;
      }
    } else {
      EXPECT_TRUE(after.count(file) && after.at(file) == bytes) << file << " was touched";
    }
  }
  // What was replaced is a snapshot of the patient table too.
  const std::string again = practice.Cspdb({"snapshots", practice.data()});
  EXPECT_NE(again.find("Before restoring " + name), std::string::npos) << again;
  EXPECT_EQ(Snapshots(practice).size(), 2u);
  RunResult withUsers = e2e::Run(CUSPORA_CSPDB, {"restore", practice.data(), name, "--with-users"});
  EXPECT_EQ(withUsers.exitCode, 1);
  EXPECT_NE(withUsers.stderrText.find("not the users who may sign in"), std::string::npos)
      << withUsers.stderrText;
}
