// cspdb snapshot, snapshots, restore and diff as a user runs them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"

namespace fs = std::filesystem;

namespace {

// What one run of the program left behind. The code stays -1 unless the run ended by a normal
// exit.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened gives
// an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives each test a fresh database with an admin user and one patient. The commands run as
// separate processes, while some tests also open the database in the test process itself to play
// the other program.
class SnapshotCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's folders.
    // Anything left under the same name is cleared first.
    dir_ = fs::temp_directory_path() /
           ("cuspora_snapcli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path secret = dir_ / "admin.pw";
    // The temporary stream closes at the end of the statement, so the password is on disk before
    // the program reads it.
    std::ofstream(secret) << "correct horse battery staple\n";
    ::chmod(secret.c_str(), 0600);
    // A fatal failure in SetUp keeps the test body from running, so no test starts without its
    // database.
    ASSERT_EQ(Run({"init", Data(), "--admin", "admin", "--password-file", secret.string()}).code,
              0);
    Load(R"({"table": 18, "PatientId": 1, "LastName": "Okafor", "FirstName": "Ada"})");
  }
  void TearDown() override {
    // Runs after each test, including one that a failed ASSERT ended before its own close, so the
    // engine is shut before its files are deleted.
    CdbCloseDatabase();
    fs::remove_all(dir_);
  }

  std::string Data() const { return (dir_ / "data").string(); }

  // Runs the program through the shell and waits for it. Input comes from /dev/null, so a prompt
  // cannot hang the test. Both output files are overwritten by the next run, which is why their
  // contents are copied into the Result.
  Result Run(const std::vector<std::string>& args) {
    std::string command = Quote(CSPDB_EXE);
    for (const std::string& a : args) command.append(" ").append(Quote(a));
    command +=
        " </dev/null >" + Quote((dir_ / "out").string()) + " 2>" + Quote((dir_ / "err").string());
    Result r;
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, which has to be extracted from it.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(dir_ / "out");
    r.err = ReadAll(dir_ / "err");
    return r;
  }

  // Replaces records.jsonl with this one line and loads it. The ASSERT leaves just this function,
  // so the calling test goes on after a failed load.
  void Load(const std::string& line) {
    std::ofstream(dir_ / "records.jsonl") << line << "\n";
    Result r = Run({"load", Data(), (dir_ / "records.jsonl").string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // The name of the snapshot a `cspdb snapshot` run reports.
  static std::string TakenName(const Result& r) {
    // "Snapshot " is 9 characters long, and the name runs from there to the next space: "Snapshot
    // abc-x of" would give "abc-x". The result is empty when nothing was reported.
    const size_t at = r.out.find("Snapshot ");
    if (at == std::string::npos) return "";
    const size_t end = r.out.find(' ', at + 9);
    return r.out.substr(at + 9, end - at - 9);
  }

  fs::path dir_;
};

TEST_F(SnapshotCli, SnapshotChangeRestoreAndDiff) {
  // Kept from before the second patient is added, to compare with the file after the restore.
  const std::string before = ReadAll(fs::path(Data()) / "patient.dat");
  Result taken = Run({"snapshot", Data(), "before the fix"});
  ASSERT_EQ(taken.code, 0) << taken.err;
  const std::string name = TakenName(taken);
  // The label becomes part of the folder name, with hyphens for its spaces.
  EXPECT_NE(name.find("-before-the-fix"), std::string::npos) << taken.out;

  Load(R"({"table": 18, "PatientId": 2, "LastName": "Lind", "FirstName": "Cleo"})");
  // DIR and one of its snapshots, by name or by path, in either order: what
  // changed since the snapshot.
  const std::string path = (dir_ / "snapshots" / name).string();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"diff", Data(), name, "patient", "--json"},
                                             {"diff", Data(), path, "patient", "--json"},
                                             {"diff", path, Data(), "patient", "--json"}}) {
    Result diff = Run(args);
    ASSERT_EQ(diff.code, 0) << diff.err;
    // Parsing the whole output as one JSON value also proves that there is exactly one change,
    // since a second line would make parse throw.
    const nlohmann::json line = nlohmann::json::parse(diff.out);
    // The answer is "added" even with the snapshot's path given last, so the comparison runs from
    // snapshot to database whatever the order of the arguments.
    EXPECT_EQ(line["change"], "added") << args[1];
    EXPECT_EQ(line["PatientId"], 2);
  }
  Result text = Run({"diff", Data(), name, "patient"});
  // rfind with position 0 looks at the very start, so this tests what the output begins with.
  EXPECT_EQ(text.out.rfind("Changes in " + Data() + " since snapshot " + name + " (taken ", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find(" for before the fix):\n\npatient (table 18) PatientId 2: added\n"),
            std::string::npos)
      << text.out;
  // The closing line is 38 characters long, its newline included.
  EXPECT_EQ(text.out.substr(text.out.size() - 38), "1 record added, 0 deleted, 0 changed.\n");

  Result listed = Run({"snapshots", Data()});
  ASSERT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find("before the fix"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;

  Result restored = Run({"restore", Data(), name});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(ReadAll(fs::path(Data()) / "patient.dat"), before);
  listed = Run({"snapshots", Data()});
  // A restore first takes a snapshot of the state it is about to replace, so the restore itself
  // can be undone.
  EXPECT_NE(listed.out.find("Before restoring " + name), std::string::npos) << listed.out;
  const std::string same = Run({"diff", Data(), name}).out;
  // The total follows directly on the heading, so no change is listed between them.
  EXPECT_NE(same.find("):\n\n0 records added, 0 deleted, 0 changed.\n"), std::string::npos) << same;
}

// Reading a snapshot never changes it: no lock file, no rebuilt index, and
// the private copy it is read through is gone afterwards.
TEST_F(SnapshotCli, DiffLeavesTheSnapshotAsItWasTaken) {
  const std::string name = TakenName(Run({"snapshot", Data(), "untouched"}));
  ASSERT_FALSE(name.empty());
  const fs::path snapshot = dir_ / "snapshots" / name;
  // An index older than its data file, as a snapshot may hold: opening the
  // snapshot itself would rebuild it.
  fs::remove(snapshot / "patient.idx");
  // Joins the name and bytes of each entry, so a file added, removed or altered changes the
  // string.
  auto listing = [&] {
    std::string all;
    for (const auto& entry : fs::directory_iterator(snapshot)) {
      all += entry.path().filename().string() + "=" + ReadAll(entry.path()) + "\n";
    }
    return all;
  };
  // Taken after the index was removed, so a rebuilt patient.idx would show up as an extra entry.
  const std::string before = listing();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diff", Data(), name}, {"diff", snapshot.string(), Data(), "--json"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(snapshot / "cdb.lock"));
  for (const auto& entry : fs::directory_iterator(dir_ / "snapshots")) {
    // A private copy left behind would lie beside the snapshots under a name starting with
    // ".reading-".
    EXPECT_NE(entry.path().filename().string().rfind(".reading-", 0), 0u) << entry.path();
  }
}

// Who may sign in is not undone by a restore unless asked: the users file
// and the failure counts stay; --with-users brings back the snapshot's and
// names the users that change.
TEST_F(SnapshotCli, RestoreKeepsTheUsersUnlessAskedToBringThemBack) {
  const fs::path secret = dir_ / "admin.pw";
  // The order sets up the test: the snapshot comes before both the clerk and the second patient,
  // so a restore has a user and a record that it could take away.
  const std::string name = TakenName(Run({"snapshot", Data(), "before the clerk"}));
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(
      Run({"user", "add", Data(), "clerk", "--password-file", secret.string(), "--rights", "195"})
          .code,
      0);
  Load(R"({"table": 18, "PatientId": 2, "LastName": "Lind", "FirstName": "Cleo"})");
  const std::string users = ReadAll(fs::path(Data()) / "users.json");

  Result kept = Run({"restore", Data(), name});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.out.find("The users who may sign in were kept"), std::string::npos) << kept.out;
  EXPECT_EQ(ReadAll(fs::path(Data()) / "users.json"), users);
  Result listed = Run({"user", "list", Data()});
  EXPECT_NE(listed.out.find("clerk"), std::string::npos) << listed.out;
  // The records are the snapshot's.
  Result diff = Run({"diff", Data(), name, "--json"});
  // With --json, an unchanged database prints nothing at all, not even the closing total of the
  // text form.
  EXPECT_EQ(diff.out, "");

  Result back = Run({"restore", Data(), name, "--with-users"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_NE(back.err.find("warning"), std::string::npos) << back.err;
  // The clerk is in the current users file but not in the snapshot's, so bringing that one back
  // removes the account. The command still succeeds, and the notice goes to the error output.
  EXPECT_NE(back.err.find("clerk (removed)"), std::string::npos) << back.err;
  listed = Run({"user", "list", Data()});
  EXPECT_EQ(listed.out.find("clerk"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("admin"), std::string::npos) << listed.out;
}

TEST_F(SnapshotCli, CompactRefusedSaysOnlyWhy) {
  // The test process holds the database open itself, which makes it the other program for the
  // child process that Run starts.
  ASSERT_EQ(CDB_InitDataBase(Data().c_str()), 1);
  CDB_SESSION session = CDB_StartSession(1);
  ASSERT_NE(CDB_SetAccessMode(session, 1), 0);
  Result r = Run({"compact", Data()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.out.find("Compacted"), std::string::npos) << r.out;
  // The session ends before the database it belongs to is closed.
  CDB_EndSession(session);
  CdbCloseDatabase();
}

TEST_F(SnapshotCli, VersionAndListingsOfWhatIsNotThere) {
  Result version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("cspdb (Cuspora) ", 0), 0u) << version.out;
  // A missing database is an error with exit code 1 and nothing on the normal output, while a
  // database that has no snapshots is a valid answer with code 0.
  Result none = Run({"snapshots", (dir_ / "nonexistent").string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("there is no practice database"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");
  // A database without snapshots has none to list.
  Result empty = Run({"snapshots", Data()});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "No snapshots of " + Data() + "\n");
}

// Another process with the database open: nothing is copied or replaced.
TEST_F(SnapshotCli, RefusedWhileAnotherProgramHasTheDatabaseOpen) {
  ASSERT_EQ(Run({"snapshot", Data(), "first"}).code, 0);
  // Restore is given a snapshot that really exists, so its refusal can come from the open database
  // and not from a bad name.
  const std::string name = TakenName(Run({"snapshot", Data(), "second"}));
  ASSERT_EQ(CDB_InitDataBase(Data().c_str()), 1);
  CDB_SESSION session = CDB_StartSession(1);
  ASSERT_NE(CDB_SetAccessMode(session, 1), 0);
  const std::string listedBefore = Run({"snapshots", Data()}).out;
  struct Case {
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{{"snapshot", Data(), "third"}}, Case{{"restore", Data(), name}}}) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_NE(r.err.find("another program has the database open"), std::string::npos) << r.err;
  }
  // The list must be unchanged: neither a third snapshot nor the one a restore takes beforehand
  // may appear.
  EXPECT_EQ(Run({"snapshots", Data()}).out, listedBefore);
  CDB_EndSession(session);
  CdbCloseDatabase();
}

// Exit code 2 stands for a command line that is wrong in itself, such as a missing argument or an
// unknown option or table. Code 1 is for a well-formed command whose database or snapshot cannot
// be found.
TEST_F(SnapshotCli, BadArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"snapshot"}, 2, "Usage: cspdb snapshot"},
      {{"snapshot", (dir_ / "none").string()}, 1, "there is no practice database"},
      {{"restore", Data()}, 2, "Usage: cspdb restore"},
      {{"restore", Data(), "19990101-000000-x"}, 1, "there is no snapshot"},
      {{"diff", Data()}, 2, "Usage: cspdb diff"},
      {{"diff", Data(), Data(), "nosuchtable"}, 2, "unknown table"},
      {{"diff", Data(), Data(), "--yaml"}, 2, "unknown option"},
      {{"diff", Data(), "nosnapshot"}, 1, "neither a folder nor a snapshot"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
