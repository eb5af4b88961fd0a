// maint asked to end (SIGTERM) in the middle of a utility run on a practice
// large enough for the run to take a while: it finishes the record change
// under way, closes its tables and ends, leaving a sound database and a
// report whose lines are whole.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunResult;

const char kVerify[] =
    "command 95\n"
    "dialog \"Verify Guarantor/Aging\"\n"
    "  press 1\n"
    "message OK \"Run Guarantor/Aging Verification?\"\n";

// A demo practice of a few hundred families, built once for every case: its
// orphaned aging records give Verify Guarantor/Aging a report of many lines
// and, in deleting mode, many deletions.
class SignalDuringRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/cuspora-reliability-XXXXXX";
    base_ = mkdtemp(name);
    e2e::WriteFile(base_ + "/admin.pw", "correct horse battery\n", 0600);
    RunResult r =
        e2e::Run(CUSPORA_CSPDB, {"demo", base_ + "/demo", "--admin", "admin", "--password-file",
                                 base_ + "/admin.pw", "--families", "400"});
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // A copy of the demo practice in `name`/data with an empty `name`/export.
  std::string Copy(const std::string& name) {
    const std::string root = base_ + "/" + name;
    fs::remove_all(root);
    fs::create_directories(root + "/export");
    fs::copy(base_ + "/demo", root + "/data", fs::copy_options::recursive);
    return root;
  }

  // Starts maint on the practice in `root`; its pid.
  pid_t Start(const std::string& root, const std::vector<std::string>& commandLine) {
    e2e::WriteFile(root + "/answers.txt", kVerify);
    std::vector<std::string> args = {CUSPORA_MAINT,
                                     "--data",
                                     root + "/data",
                                     "--export",
                                     root + "/export",
                                     "--user",
                                     "admin",
                                     "--password-file",
                                     base_ + "/admin.pw",
                                     "--script",
                                     root + "/answers.txt",
                                     "--transcript",
                                     root + "/transcript.txt",
                                     "--no-snapshot"};
    args.insert(args.end(), commandLine.begin(), commandLine.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
    envStore.emplace_back("CUSPORA_TODAY=2026-12-16");
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (root + "/stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (root + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, CUSPORA_MAINT, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for the end of `pid` for at most `seconds` (a guard against a
  // hang, not a measure); its wait status, or -1 after killing it.
  static int Wait(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static std::string base_;
};

std::string SignalDuringRun::base_;

struct SignalCase {
  const char* name;
  std::vector<std::string> commandLine;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalDuringRunCase : public SignalDuringRun,
                            public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalDuringRunCase, EndsAfterTheRecordChangeWithASoundDatabaseAndWholeReportLines) {
  const SignalCase& c = GetParam();
  // The whole run first, on a copy of its own: the report the stopped run
  // must have begun.
  const std::string whole = Copy(std::string(c.name) + "-whole");
  const pid_t reference = Start(whole, c.commandLine);
  ASSERT_NE(Wait(reference, 600), -1) << "the whole run did not end";
  const std::string report = ReadFile(whole + "/export/GUARFILE.ERR");
  ASSERT_GT(report.size(), 1000u);

  const std::string root = Copy(std::string(c.name) + "-stopped");
  const std::string checkBefore = e2e::Run(CUSPORA_CSPDB, {"check", root + "/data"}).stdoutText;
  const pid_t pid = Start(root, c.commandLine);
  // The report is created when the run starts and grows by whole lines. maint
  // is held still once the first findings are in it, sent the signal and let
  // go: the signal is taken during the walk, however fast the machine.
  const std::string reportPath = root + "/export/GUARFILE.ERR";
  struct stat st {};
  int status = 0;
  bool ended = false;
  while (::stat(reportPath.c_str(), &st) != 0 || st.st_size < 400) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    usleep(200);
  }
  ASSERT_FALSE(ended) << ReadFile(root + "/stderr");
  kill(pid, SIGSTOP);
  kill(pid, c.signal);
  kill(pid, SIGCONT);
  status = Wait(pid, 120);
  ASSERT_NE(status, -1) << "maint did not end after the signal";
  EXPECT_TRUE(WIFEXITED(status)) << "maint ended by the signal itself, not by its handler";

  // The lines the whole run wrote up to where it stopped, each whole, then
  // the closing lines of an aborted report.
  const std::string rule = std::string(70, '-') + "\r\n";
  const std::string aborted = rule + "**** Report Aborted , Report Not Complete ******\r\n" + rule;
  const std::string stopped = ReadFile(reportPath);
  ASSERT_GT(stopped.size(), aborted.size());
  ASSERT_EQ(stopped.substr(stopped.size() - aborted.size()), aborted) << stopped;
  const std::string body = stopped.substr(0, stopped.size() - aborted.size());
  EXPECT_EQ(report.compare(0, body.size(), body), 0) << body;
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
  EXPECT_NE(report.compare(body.size(), rule.size(), rule), 0)
      << "the run was not stopped part way: the whole report ends there";
  EXPECT_NE(report.find("* Report Complete"), std::string::npos);

  // Tables closed and sound: the checks find what they found before (the
  // demo's planted links), no damage, and nobody holds the database.
  RunResult check = e2e::Run(CUSPORA_CSPDB, {"check", root + "/data"});
  EXPECT_EQ(check.stderrText, "");
  if (c.commandLine.empty()) {
    EXPECT_EQ(check.stdoutText, checkBefore);
  } else {
    // The deletions went by whole records with their notes and claim
    // information: no record is left pointing at one deleted before it.
    EXPECT_EQ(check.stdoutText.find("damage"), std::string::npos) << check.stdoutText;
    std::istringstream lines(check.stdoutText);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" links to nothing: ") != std::string::npos) {
        EXPECT_NE(checkBefore.find(line + "\n"), std::string::npos) << line;
      }
    }
  }
  const std::string transcript = ReadFile(root + "/transcript.txt");
  EXPECT_NE(transcript.find("modeless \"Verifying Guarantor/Aging\" destroyed"), std::string::npos)
      << transcript;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalDuringRunCase,
                         ::testing::Values(SignalCase{"report_sigterm", {}, SIGTERM},
                                           SignalCase{
                                               "deleting_sigterm", {"DELETE", "GUAR"}, SIGTERM},
                                           SignalCase{"report_sighup", {}, SIGHUP}));

// A practice database on a read-only file system cannot be opened (every
// program writes its lock file): maint says why instead of ending without a
// word. As root, permission bits stop nothing: a read-only bind mount.
TEST(ReadOnlyDatabase, MaintSaysWhyItCannotOpenIt) {
  e2e::Practice practice;
  const std::string mounted = practice.root() + "/mounted";
  fs::create_directories(mounted);
  if (::getuid() != 0 ||
      std::system(
          ("mount --bind -o ro '" + practice.data() + "' '" + mounted + "' 2>/dev/null").c_str()) !=
          0)
    GTEST_SKIP() << "no read-only mount here";
  e2e::WriteFile(practice.root() + "/answers.txt",
                 "message OK \"The practice database in " + mounted +
                     "/ cannot be opened: cdb.lock: Read-only file system\"\n");
  RunResult r = e2e::Run(
      CUSPORA_MAINT,
      {"--data", mounted, "--export", practice.exportDir(), "--user", "admin", "--password-file",
       practice.passwordFile(), "--script", practice.root() + "/answers.txt", "--transcript",
       practice.root() + "/transcript.txt"},
      {"CUSPORA_TODAY=2026-12-16"});
  std::system(("umount '" + mounted + "'").c_str());
  // maint did not start: a nonzero exit code with the reason.
  EXPECT_EQ(r.exitCode, 1) << r.stderrText << ReadFile(practice.root() + "/transcript.txt");
  EXPECT_NE(r.stderrText.find("cdb.lock: Read-only file system"), std::string::npos)
      << r.stderrText;
}

}  // namespace
