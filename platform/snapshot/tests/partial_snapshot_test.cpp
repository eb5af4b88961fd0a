// Partial snapshots: the files a table owns, a snapshot of some tables,
// putting those tables back (also when killed at every step), and the
// comparison of such a snapshot with the database.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/snapshot/include/record_diff.h"
#include "platform/snapshot/include/snapshot.h"
#include "platform/snapshot/tests/snapshot_support.h"

namespace snaptest {
namespace {

const std::vector<std::string> kRecords = {
    R"({"table": 18, "PatientId": 1, "FamilyId": 1, "LastName": "Okafor", "FirstName": "Ada"})",
    R"({"table": 18, "PatientId": 2, "FamilyId": 1, "LastName": "Okafor", "FirstName": "Ben"})",
    R"({"table": 49, "AddressId": 12, "Street": "4 Elm St"})",
};
const std::vector<std::string> kLater = {
    R"({"table": 18, "PatientId": 3, "FamilyId": 3, "LastName": "Lind", "FirstName": "Cleo"})",
    R"({"table": 49, "AddressId": 13, "Street": "9 Oak Rd"})",
};

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != ".snapshot") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The entries of `files` whose names start with one of `stems`.
std::map<std::string, std::string> Only(const std::map<std::string, std::string>& files,
                                        const std::vector<std::string>& stems) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, bytes] : files) {
    for (const std::string& stem : stems) {
      if (name.rfind(stem, 0) == 0) kept[name] = bytes;
    }
  }
  return kept;
}

const snap::SnapshotScope kPatientsOnly{{18}, false};

TEST(TableOfFile, EveryFileNamedAfterATableIsThatTables) {
  const struct {
    const char* file;
    int table;
  } cases[] = {
      {"patient.dat", 18},     {"patient.idx", 18},
      {"patient.jnl", 18},     {"patient.jnl.unapplied", 18},
      {"patient.dat.sum", 18},                             // a checksum file beside the data file
      {"patient.sum", 18},     {"patient.set-aside", 18},  // the engine's slot checksums, a salvage
      {"claim.dat", 282},      {"claiminfo.idx", 16},      // not claims', whose name it starts with
      {"Proclog3.dat", 262},   {"Proclog3Dat.Bac", 262},  // Clear Audit's backup of the audit trail
      {"proc_log.jnl", 55},    {"catalog.cdb", 0},
      {"settings.ini", 0},     {"cuspora.ini", 0},
      {"users.json", 0},       {"cdb.lock", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(snap::TableOfFile(c.file), c.table) << c.file;
}

using PartialSnapshot = Practice;

TEST_F(PartialSnapshot, HoldsOnlyItsTablesTheirSiblingFilesAndTheSettingsAskedFor) {
  Create("data", kRecords);
  const fs::path data = Dir();
  Write(data / "patient.dat.sum", "checksums");
  Write(data / "patient.jnl", "");
  Write(data / "settings.ini", "[TOTALS]\r\nRunning Total=1\r\n");
  Write(data / "cuspora.ini", "[Maint]\r\nSnapshotsKept=5\r\n");
  Write(data / "win.ini", "[Intl]\r\niCountry=1\r\n");
  std::string error;

  snap::SnapshotInfo plain;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Clear Referrals", &plain, &error, kPatientsOnly)) << error;
  std::vector<std::string> patientFiles = snap::TableFiles(Dir(), 18);
  ASSERT_GE(patientFiles.size(), 4u);  // data, index, journal, checksums
  std::vector<std::string> expected = patientFiles;
  expected.push_back("catalog.cdb");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(plain.path), expected);
  for (const std::string& name : expected) {
    EXPECT_EQ(Read(fs::path(plain.path) / name), Read(data / name)) << name;
  }
  EXPECT_EQ(plain.scope.tables, std::vector<int>{18});
  EXPECT_EQ(plain.bytes, snap::DatabaseBytes(Dir(), kPatientsOnly));
  EXPECT_LT(plain.bytes, snap::DatabaseBytes(Dir()));

  snap::SnapshotInfo withSettings;
  ASSERT_TRUE(
      snap::TakeSnapshot(Dir(), "Change Aging Date", &withSettings, &error, {{55, 75, 55}, true}))
      << error;
  const std::vector<std::string> names = Names(withSettings.path);
  for (const char* name : {"settings.ini", "cuspora.ini", "proc_log.dat", "aging.dat"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const char* name : {"win.ini", "users.json", "patient.dat", "address.dat", "cdb.lock"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  }

  // The listing says what each holds.
  std::vector<snap::SnapshotInfo> list;
  ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error)) << error;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(snap::DescribeScope(list[0].scope), "patient");
  EXPECT_EQ(snap::DescribeScope(list[1].scope), "proc_log, aging, settings");
  EXPECT_EQ(snap::DescribeScope(snap::SnapshotScope{}), "all tables");
}

// A command's snapshot stands for the tables it holds: a change elsewhere
// does not keep it, one to its tables (a new sibling file too) does.
TEST_F(PartialSnapshot, UnchangedSinceLooksAtItsOwnTablesOnly) {
  Create("data", kRecords);
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Clear Referrals", &taken, &error, kPatientsOnly));
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));
  Add("data", {kLater[1]});  // an address
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));
  Write(fs::path(Dir()) / "patient.jnl.unapplied", "x");
  EXPECT_FALSE(snap::UnchangedSince(Dir(), taken));
  fs::remove(fs::path(Dir()) / "patient.jnl.unapplied");
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));
  Add("data", {kLater[0]});  // a patient
  EXPECT_FALSE(snap::UnchangedSince(Dir(), taken));
}

int CountRecords(const std::string& dir, int table) {
  EXPECT_EQ(CDB_InitDataBase(dir.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(s, table);
  EXPECT_NE(h, 0);
  std::vector<unsigned char> record(4096);
  int n = 0;
  for (int found = CDB_FirstRec(h, table, record.data()); found != 0;
       found = CDB_NextRec(h, table, record.data())) {
    ++n;
  }
  CDB_CloseFile(h);
  CDB_EndSession(s);
  CdbCloseDatabase();
  return n;
}

TEST_F(PartialSnapshot, RestorePutsBackItsTablesAndLeavesEverythingElse) {
  Create("data", kRecords);
  const fs::path data = Dir();
  Write(data / "cuspora.ini", "[Maint]\r\nSnapshotsKept=5\r\n");
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Clear Referrals", &taken, &error, kPatientsOnly));
  const auto patientsThen = Only(DataFiles(Dir()), {"patient."});
  const std::string indexThen = Read(data / "patient.idx");

  // Since then: a patient and an address added, a file of the patient table
  // the snapshot does not have, a user, a setting and a filed document.
  Add("data", kLater);
  Write(data / "patient.jnl.unapplied", "set aside");
  Write(data / "users.json", "{\"users\": \"of today\"}");
  Write(data / "cuspora.ini", "[Maint]\r\nSnapshotsKept=3\r\n");
  fs::create_directories(data / "documents");
  Write(data / "documents" / "index.txt", "4\t7\tplan7.pdf\n");
  Write(data / "documents" / "plan7.pdf", "%PDF");
  const auto now = DataFiles(Dir());
  const auto patientsNow = Only(now, {"patient."});
  ASSERT_NE(patientsNow, patientsThen);

  snap::SnapshotInfo replaced;
  ASSERT_TRUE(snap::RestoreSnapshot(Dir(), taken, &replaced, &error)) << error;
  auto after = DataFiles(Dir());
  EXPECT_EQ(Only(after, {"patient."}), patientsThen);
  EXPECT_EQ(Read(data / "patient.idx"), indexThen);
  EXPECT_FALSE(fs::exists(data / "patient.jnl.unapplied"));
  // Everything else as it was before the restore.
  auto others = now;
  for (const auto& [name, bytes] : patientsNow) others.erase(name);
  for (const auto& [name, bytes] : patientsThen) after.erase(name);
  EXPECT_EQ(after, others);
  EXPECT_EQ(Read(data / "users.json"), "{\"users\": \"of today\"}");
  EXPECT_EQ(Read(data / "cuspora.ini"), "[Maint]\r\nSnapshotsKept=3\r\n");
  EXPECT_EQ(Read(data / "documents" / "plan7.pdf"), "%PDF");
  EXPECT_EQ(Read(data / "documents" / "index.txt"), "4\t7\tplan7.pdf\n");
  EXPECT_EQ(CountRecords(Dir(), 18), 2);
  EXPECT_EQ(CountRecords(Dir(), 49), 2);

  // What was replaced is a snapshot of the same table, and of nothing else.
  EXPECT_EQ(replaced.scope.tables, std::vector<int>{18});
  EXPECT_EQ(Only(DataFiles(replaced.path), {"patient."}), patientsNow);
  EXPECT_EQ(Read(fs::path(replaced.path) / "patient.jnl.unapplied"), "set aside");
  for (const std::string& name : Names(replaced.path)) {
    EXPECT_TRUE(snap::TableOfFile(name) == 18 || name == "catalog.cdb") << name;
  }
  // The files left alone are the database's own, not shared with a snapshot.
  Add("data", {R"({"table": 49, "AddressId": 14, "Street": "1 Pine Ln"})"});
  EXPECT_FALSE(fs::exists(fs::path(replaced.path) / "address.dat"));
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "data" || name == "snapshots") << name;
  }

  // Restoring what was replaced brings the patients of today back.
  snap::SnapshotInfo again;
  ASSERT_TRUE(snap::RestoreSnapshot(Dir(), replaced, &again, &error)) << error;
  EXPECT_EQ(Only(DataFiles(Dir()), {"patient."}), patientsNow);
  EXPECT_EQ(CountRecords(Dir(), 18), 3);
  EXPECT_EQ(CountRecords(Dir(), 49), 3);

  // The users are not in a partial snapshot: asking for them changes nothing.
  snap::RestoreOptions withUsers;
  withUsers.withUsers = true;
  const auto before = DataFiles(Dir());
  EXPECT_FALSE(snap::RestoreSnapshot(Dir(), taken, &again, &error, withUsers));
  EXPECT_NE(error.find("holds only patient"), std::string::npos) << error;
  EXPECT_EQ(DataFiles(Dir()), before);
}

// A whole restore carries the folders of the data directory over as well.
TEST_F(PartialSnapshot, AWholeRestoreKeepsTheDocumentsFolder) {
  Create("data", kRecords);
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "cspdb snapshot", &taken, &error));
  fs::create_directories(fs::path(Dir()) / "documents");
  Write(fs::path(Dir()) / "documents" / "plan7.pdf", "%PDF");
  snap::SnapshotInfo replaced;
  ASSERT_TRUE(snap::RestoreSnapshot(Dir(), taken, &replaced, &error)) << error;
  EXPECT_EQ(Read(fs::path(Dir()) / "documents" / "plan7.pdf"), "%PDF");
  EXPECT_FALSE(fs::exists(fs::path(replaced.path) / "documents"));
}

TEST_F(PartialSnapshot, DiffComparesOnlyTheTablesItHolds) {
  Create("data", kRecords);
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Clear Referrals", &taken, &error, kPatientsOnly));
  Add("data", kLater);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  snap::DiffCounts counts;
  ASSERT_TRUE(snap::DiffDatabases(taken.path, Dir(), {}, out, &counts, &error)) << error;
  fclose(out);
  const std::string diff(text, size);
  free(text);
  EXPECT_EQ(counts.added, 1);
  EXPECT_NE(diff.find("patient (table 18) PatientId 3: added"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("address"), std::string::npos) << diff;

  // A table the snapshot does not hold is no comparison at all.
  snap::DiffOptions addresses;
  addresses.tables = {49};
  out = fopen("/dev/null", "w");
  EXPECT_FALSE(snap::DiffDatabases(taken.path, Dir(), addresses, out, &counts, &error));
  fclose(out);
  EXPECT_NE(error.find("holds only patient, not table 49"), std::string::npos) << error;
}

// A partial restore killed after each of its steps, on a file system that
// swaps folders and on one that cannot: after recovery the patient table
// is wholly the old or wholly the restored one, the address table (not in
// the snapshot) is as it was, and nothing is left beside the data
// directory.
class PartialRestoreKill : public Practice, public ::testing::WithParamInterface<bool> {};

TEST_P(PartialRestoreKill, EveryStepLeavesTheOldOrTheRestoredTables) {
  const bool noExchange = GetParam();
  Create("data", kRecords);
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Clear Referrals", &taken, &error, kPatientsOnly));
  ASSERT_TRUE(snap::CopyDatabaseFiles(Dir(), Dir("base"), &error)) << error;
  Add("data", kLater);
  const auto oldFiles = DataFiles(Dir());
  auto restoredFiles = oldFiles;
  for (const auto& [name, bytes] : Only(DataFiles(taken.path), {"patient."})) {
    restoredFiles[name] = bytes;
  }
  ASSERT_NE(restoredFiles, oldFiles);

  int steps = 0;
  {
    ASSERT_TRUE(snap::CopyDatabaseFiles(Dir(), Dir("scratch"), &error)) << error;
    snap::RestoreOptions count;
    count.noExchange = noExchange;
    count.hook = [&](const char*) { ++steps; };
    snap::SnapshotInfo replaced;
    ASSERT_TRUE(snap::RestoreSnapshot(Dir("scratch"), taken, &replaced, &error, count)) << error;
    EXPECT_EQ(DataFiles(Dir("scratch")), restoredFiles);
    fs::remove_all(Dir("scratch"));
    fs::remove_all(replaced.path);
  }
  ASSERT_GT(steps, 4);

  bool sawOld = false, sawRestored = false;
  for (int killAt = 1; killAt <= steps; ++killAt) {
    SCOPED_TRACE("killed at step " + std::to_string(killAt));
    fs::remove_all(Dir());
    ASSERT_TRUE(snap::CopyDatabaseFiles(Dir("base"), Dir(), &error)) << error;
    Add("data", kLater);
    ASSERT_EQ(DataFiles(Dir()), oldFiles);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int n = 0;
      snap::RestoreOptions options;
      options.noExchange = noExchange;
      options.hook = [&](const char*) {
        if (++n == killAt) raise(SIGKILL);
      };
      snap::SnapshotInfo replaced;
      std::string childError;
      snap::RestoreSnapshot(Dir(), taken, &replaced, &childError, options);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the restore ran to its end";

    bool recovered = false;
    ASSERT_TRUE(snap::RecoverRestore(Dir(), &recovered, &error)) << error;
    const auto now = DataFiles(Dir());
    const bool isOld = now == oldFiles;
    const bool isRestored = now == restoredFiles;
    EXPECT_TRUE(isOld || isRestored);
    sawOld |= isOld;
    sawRestored |= isRestored;
    EXPECT_EQ(CountRecords(Dir(), 49), 2);
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "data" || name == "snapshots" || name == "base") << name;
    }
    std::vector<snap::SnapshotInfo> list;
    ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error));
    if (isRestored) {
      // Recovery keeps what was replaced as a snapshot of the patients only.
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list[1].scope.tables, std::vector<int>{18});
      EXPECT_EQ(DataFiles(list[1].path), Only(oldFiles, {"patient.", "catalog."}));
    } else {
      EXPECT_EQ(list.size(), 1u);
    }
    for (size_t i = 1; i < list.size(); ++i) fs::remove_all(list[i].path);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawRestored);
}

INSTANTIATE_TEST_SUITE_P(Snapshot, PartialRestoreKill, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "TwoRenames" : "SwapInOneStep");
                         });

}  // namespace
}  // namespace snaptest
