// Taking, listing, pruning and restoring snapshots, and restores killed at
// every step.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/snapshot/include/snapshot.h"
#include "platform/snapshot/tests/snapshot_support.h"

namespace snaptest {
namespace {

const std::vector<std::string> kPatients = {
    R"({"table": 18, "PatientId": 1, "FamilyId": 1, "LastName": "Okafor", "FirstName": "Ada"})",
    R"({"table": 18, "PatientId": 2, "FamilyId": 1, "LastName": "Okafor", "FirstName": "Ben"})",
};
const std::vector<std::string> kMore = {
    R"({"table": 18, "PatientId": 3, "FamilyId": 3, "LastName": "Lind", "FirstName": "Cleo"})",
};

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

using SnapshotTest = Practice;

TEST_F(SnapshotTest, SnapshotChangeRestoreGivesBackTheDataFilesByteForByte) {
  Create("data", kPatients);
  const auto before = DataFiles(Dir());
  snap::SnapshotInfo taken;
  std::string error;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Check/Fix Guarantor", &taken, &error)) << error;
  EXPECT_EQ(taken.command, "Check/Fix Guarantor");
  EXPECT_NE(taken.name.find("-check-fix-guarantor"), std::string::npos) << taken.name;
  EXPECT_EQ(fs::path(taken.path).parent_path(), root_ / "snapshots");
  EXPECT_EQ(DataFiles(taken.path), before);

  // Private health data: folders 0700, files 0600.
  EXPECT_EQ(ModeOf(root_ / "snapshots"), 0700u);
  EXPECT_EQ(ModeOf(taken.path), 0700u);
  for (const auto& entry : fs::directory_iterator(taken.path)) {
    EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
  }

  Add("data", kMore);
  const auto changed = DataFiles(Dir());
  ASSERT_NE(changed, before);

  snap::SnapshotInfo replaced;
  ASSERT_TRUE(snap::RestoreSnapshot(Dir(), taken, &replaced, &error)) << error;
  EXPECT_EQ(DataFiles(Dir()), before);
  EXPECT_EQ(ModeOf(Dir()), 0700u);
  // The state replaced is a snapshot of its own; the one restored stays.
  EXPECT_EQ(DataFiles(replaced.path), changed);
  EXPECT_EQ(DataFiles(taken.path), before);
  std::vector<snap::SnapshotInfo> list;
  ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, taken.name);
  EXPECT_EQ(list[1].name, replaced.name);
  EXPECT_EQ(list[1].command, "Before restoring " + taken.name);
  EXPECT_GT(list[0].bytes, 0u);
  // No helper folder or journal is left beside the data directory.
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "data" || name == "snapshots") << name;
  }
}

// Whether a run changed the database: a byte changed in place with the file's
// size and time put back is still found (its time is recent), a new file is
// a change, and the users files are not practice data.
TEST_F(SnapshotTest, UnchangedSinceFindsEveryChangeButTheUsersFiles) {
  Create("data", kPatients);
  snap::SnapshotInfo taken;
  std::string error;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "Check Address", &taken, &error)) << error;
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));

  std::ofstream(fs::path(Dir()) / "users.json") << "{\"version\": 1, \"users\": []}\n";
  std::ofstream(fs::path(Dir()) / "signin.failures") << "clerk 3\n";
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));

  const fs::path data = fs::path(Dir()) / "patient.dat";
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  {
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(st.st_size - 1);
    char last = 0;
    f.seekg(st.st_size - 1);
    f.get(last);
    f.seekp(st.st_size - 1);
    f.put(static_cast<char>(last ^ 0x55));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
  EXPECT_FALSE(snap::UnchangedSince(Dir(), taken));

  // Put back: the same again, until a file is added.
  ASSERT_TRUE(snap::RestoreSnapshot(Dir(), taken, nullptr, &error)) << error;
  EXPECT_TRUE(snap::UnchangedSince(Dir(), taken));
  std::ofstream(fs::path(Dir()) / "GuessSav.dat") << "saved";
  EXPECT_FALSE(snap::UnchangedSince(Dir(), taken));
  ASSERT_TRUE(snap::RemoveSnapshot(taken));
  EXPECT_FALSE(fs::exists(taken.path));
}

TEST_F(SnapshotTest, PruneKeepsTheNewestEvenWithinOneSecond) {
  Create("data", kPatients);
  std::string error;
  for (int i = 1; i <= 7; ++i) {
    snap::SnapshotInfo taken;
    ASSERT_TRUE(snap::TakeSnapshot(Dir(), "run " + std::to_string(i), &taken, &error)) << error;
  }
  EXPECT_EQ(snap::PruneSnapshots(Dir(), 5), 2);
  std::vector<snap::SnapshotInfo> list;
  ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error));
  std::vector<std::string> commands;
  for (const auto& s : list) commands.push_back(s.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"run 3", "run 4", "run 5", "run 6", "run 7"}));
  EXPECT_EQ(snap::PruneSnapshots(Dir(), 5), 0);
}

TEST_F(SnapshotTest, AnInterruptedSnapshotIsNeverListedAndIsCleanedUp) {
  Create("data", kPatients);
  fs::create_directories(root_ / "snapshots" / ".taking-dead");
  std::ofstream(root_ / "snapshots" / ".taking-dead" / "patient.dat") << "half";
  std::vector<snap::SnapshotInfo> list;
  std::string error;
  ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error));
  EXPECT_TRUE(list.empty());
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "next", &taken, &error)) << error;
  EXPECT_FALSE(fs::exists(root_ / "snapshots" / ".taking-dead"));
}

TEST_F(SnapshotTest, UnknownSnapshotAndMissingFolderAreRefused) {
  Create("data", kPatients);
  snap::SnapshotInfo found;
  std::string error;
  EXPECT_FALSE(snap::FindSnapshot(Dir(), "20000101-000000-none", &found, &error));
  EXPECT_NE(error.find("no snapshot"), std::string::npos) << error;
  EXPECT_FALSE(snap::TakeSnapshot(Dir("nothing"), "x", &found, &error));
}

// A restore killed after each of its steps, on a file system that swaps
// folders and on one that cannot: after recovery the data directory is
// wholly the old database or wholly the restored one, and nothing is left
// beside it.
struct KillCase {
  const char* name;
  bool noExchange;
};

class RestoreKill : public Practice, public ::testing::WithParamInterface<KillCase> {};

TEST_P(RestoreKill, EveryStepLeavesTheOldOrTheRestoredDatabase) {
  Create("data", kPatients);
  std::string error;
  snap::SnapshotInfo taken;
  ASSERT_TRUE(snap::TakeSnapshot(Dir(), "before", &taken, &error)) << error;
  Add("data", kMore);
  const auto oldFiles = DataFiles(Dir());
  const auto restoredFiles = DataFiles(taken.path);

  // The steps a whole restore makes, on a scratch copy.
  std::vector<std::string> steps;
  {
    ASSERT_TRUE(snap::CopyDatabaseFiles(Dir(), Dir("scratch"), &error)) << error;
    snap::RestoreOptions count;
    count.noExchange = GetParam().noExchange;
    count.hook = [&](const char* step) { steps.push_back(step); };
    snap::SnapshotInfo replaced;
    ASSERT_TRUE(snap::RestoreSnapshot(Dir("scratch"), taken, &replaced, &error, count)) << error;
    fs::remove_all(Dir("scratch"));
    fs::remove_all(replaced.path);
  }
  ASSERT_GT(steps.size(), 4u);
  // Every named step, and among the files copied the first and the last
  // (the ones between are alike and each costs a whole database copy).
  std::vector<int> killAts;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool copy = steps[i] == std::string("copied a file");
    const bool firstCopy = copy && (i == 0 || steps[i - 1] != steps[i]);
    const bool lastCopy = copy && (i + 1 == steps.size() || steps[i + 1] != steps[i]);
    if (!copy || firstCopy || lastCopy) killAts.push_back(static_cast<int>(i) + 1);
  }

  bool sawOld = false, sawRestored = false;
  for (int killAt : killAts) {
    SCOPED_TRACE("killed at step " + std::to_string(killAt) + ", " + steps[killAt - 1]);
    fs::remove_all(Dir());
    ASSERT_TRUE(snap::CopyDatabaseFiles(taken.path, Dir(), &error)) << error;
    Add("data", kMore);
    ASSERT_EQ(DataFiles(Dir()), oldFiles);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int n = 0;
      snap::RestoreOptions options;
      options.noExchange = GetParam().noExchange;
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
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "data" || name == "snapshots") << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(Dir()) / ".restore-token"));
    // Once restored, the replaced state is kept as a snapshot.
    std::vector<snap::SnapshotInfo> list;
    ASSERT_TRUE(snap::ListSnapshots(Dir(), &list, &error));
    if (isRestored) {
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(DataFiles(list[1].path), oldFiles);
    } else {
      EXPECT_EQ(list.size(), 1u);
    }
    for (size_t i = 1; i < list.size(); ++i) fs::remove_all(list[i].path);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawRestored);
}

INSTANTIATE_TEST_SUITE_P(Snapshot, RestoreKill,
                         ::testing::Values(KillCase{"SwapInOneStep", false},
                                           KillCase{"TwoRenames", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace snaptest
