// maint in real windows: on a private X server (Xvfb, started here) a user
// opens the Run menu from the keyboard, runs Verify Guarantor/Aging through
// its dialog and confirmation, and closes the program. The report must be
// the same bytes the scripted run writes.
//
// maint's GTK libraries keep allocations until the process ends, so maint
// runs here with LeakSanitizer off (ASAN_OPTIONS=detect_leaks=0 in its
// environment only); this test program keeps leak checking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/maint/e2e_support.h"

extern char** environ;

namespace {

const std::string kFixture = e2e::SourcePath("maint/fixtures/guarantors.jsonl");

bool Have(const std::string& tool) {
  return e2e::Run("/bin/sh", {"-c", "command -v " + tool}).exitCode == 0;
}

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
            const std::string& errFile) {
  // The extra entries replace the inherited ones of the same name.
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (auto& x : extraEnv) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Wait(pid_t& pid, int seconds) {
  for (int i = 0; i < seconds * 100 && pid > 0; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -2;
}

class MaintInWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          "1024x768x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) xvfb_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    char c;
    while (xvfb_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) GTEST_SKIP() << "Xvfb could not start an X server";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);  // for xdotool
  }
  void TearDown() override {
    for (pid_t* p : {&maint_, &xvfb_}) {
      if (*p > 0) {
        kill(*p, p == &maint_ ? SIGKILL : SIGTERM);
        waitpid(*p, nullptr, 0);
      }
    }
  }
  e2e::RunResult X(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return e2e::Run("/usr/bin/env", args, {"DISPLAY=" + display_});
  }
  // X ids of the visible windows with this title, oldest first.
  std::vector<std::string> Windows(const std::string& title) {
    std::vector<std::string> ids;
    std::string out = X({"search", "--onlyvisible", "--name", "^" + title + "$"}).stdoutText;
    for (size_t at = 0; at < out.size();) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      if (nl > at) ids.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return ids;
  }
  // Waits for a window with this title other than the one given; its id.
  std::string WaitWindow(const std::string& title, const std::string& other = "") {
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& id : Windows(title))
        if (id != other) return id;
      usleep(20000);
    }
    return "";
  }
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    X({"windowfocus", "--sync", window});
    std::vector<std::string> args{"key", "--delay", "100"};
    args.insert(args.end(), keys.begin(), keys.end());
    X(args);
  }
  std::string display_;
  pid_t xvfb_ = 0;
  pid_t maint_ = 0;
};

TEST_F(MaintInWindows, VerifyGuarantorAgingFromTheKeyboard) {
  e2e::Practice practice;
  practice.Load(kFixture);
  const std::string err = practice.root() + "/maint.err";
  const std::string transcript = practice.root() + "/transcript.txt";
  maint_ = Spawn({CUSPORA_MAINT, "--front-end", "gtk", "--data", practice.data(), "--export",
                  practice.exportDir(), "--user", "admin", "--password-file",
                  practice.passwordFile(), "--transcript", transcript},
                 {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + practice.root(),
                  "CUSPORA_TODAY=2026-12-16", "ASAN_OPTIONS=detect_leaks=0"},
                 err);
  ASSERT_GT(maint_, 0);
  std::string main = WaitWindow("Cuspora Maintenance Utility");
  ASSERT_FALSE(main.empty()) << e2e::ReadFile(err);

  // Alt+R opens the Run menu, G picks Verify &Guarantor/Aging.
  Keys(main, {"alt+r", "g"});
  std::string dialog = WaitWindow("Verify Guarantor/Aging");
  ASSERT_FALSE(dialog.empty()) << e2e::ReadFile(transcript) << e2e::ReadFile(err);
  Keys(dialog, {"Return"});  // OK, the default button
  // The confirmation has the same title: OK is its default button too.
  std::string confirm = WaitWindow("Verify Guarantor/Aging", dialog);
  ASSERT_FALSE(confirm.empty()) << e2e::ReadFile(transcript);
  Keys(confirm, {"Return"});

  // When the dialog is gone the run is over; Ctrl+W closes the main window
  // as its close box does.
  for (int i = 0; i < 1000 && !Windows("Verify Guarantor/Aging").empty(); ++i) usleep(20000);
  EXPECT_TRUE(Windows("Verify Guarantor/Aging").empty()) << e2e::ReadFile(transcript);
  Keys(main, {"ctrl+w"});
  EXPECT_EQ(Wait(maint_, 60), 0) << e2e::ReadFile(err);

  EXPECT_EQ(e2e::ReadFile(practice.exportDir() + "/GUARFILE.ERR"),
            e2e::ReadFile(e2e::SourcePath("maint/golden/verify_normal.report")));
  std::string t = e2e::ReadFile(transcript);
  EXPECT_NE(t.find("message \"Verify Guarantor/Aging\" \"Run Guarantor/Aging Verification?\" "
                   "OK/Cancel stop -> OK"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("dialog \"Verify Guarantor/Aging\" ended 1"), std::string::npos) << t;
  EXPECT_NE(t.find("exit 0"), std::string::npos) << t;
}

}  // namespace
