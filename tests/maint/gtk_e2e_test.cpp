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

#include "tests/support/e2e_support.h"
#include "tests/support/x_server.h"

namespace {

const std::string kFixture = e2e::SourcePath("maint/fixtures/guarantors.jsonl");

using xtest::Have;
using xtest::Spawn;
using xtest::Wait;

class MaintInWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    std::string why;
    display_ = xserver_.Start(&why);
    if (display_.empty()) GTEST_SKIP() << why;
    setenv("DISPLAY", display_.c_str(), 1);  // for xdotool
  }
  void TearDown() override {
    if (maint_ > 0) {
      kill(maint_, SIGKILL);
      waitpid(maint_, nullptr, 0);
    }
    xserver_.Stop();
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
  std::string WaitWindow(const std::string& title, const std::string& other = "",
                         int tries = 1000) {
    for (int i = 0; i < tries; ++i) {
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
  // Types the keys at the main window until the window they open appears (a
  // main window on screen may not take input until its start-up is over,
  // which on a loaded machine can take a while); its id.
  std::string KeysOpen(const std::string& window, const std::vector<std::string>& keys,
                       const std::string& title) {
    for (int attempt = 0; attempt < 12; ++attempt) {
      Keys(window, keys);
      const std::string opened = WaitWindow(title, "", 250);
      if (!opened.empty()) return opened;
    }
    return "";
  }
  // maint in windows on the practice, signed in, writing its transcript.
  void StartMaint(const e2e::Practice& practice, const std::string& transcript,
                  const std::string& err) {
    maint_ = Spawn({CUSPORA_MAINT, "--front-end", "gtk", "--data", practice.data(), "--export",
                    practice.exportDir(), "--user", "admin", "--password-file",
                    practice.passwordFile(), "--transcript", transcript},
                   {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + practice.root(),
                    "CUSPORA_TODAY=2026-12-16", "ASAN_OPTIONS=detect_leaks=0"},
                   err);
  }
  std::string display_;
  xtest::XServer xserver_;
  pid_t maint_ = 0;
};

TEST_F(MaintInWindows, VerifyGuarantorAgingFromTheKeyboard) {
  e2e::Practice practice;
  practice.Load(kFixture);
  const std::string err = practice.root() + "/maint.err";
  const std::string transcript = practice.root() + "/transcript.txt";
  StartMaint(practice, transcript, err);
  ASSERT_GT(maint_, 0);
  std::string main = WaitWindow("Cuspora Maintenance Utility");
  ASSERT_FALSE(main.empty()) << e2e::ReadFile(err) << xserver_.Log();

  // Alt+R opens the Run menu, G picks Verify &Guarantor/Aging.
  std::string dialog = KeysOpen(main, {"alt+r", "g"}, "Verify Guarantor/Aging");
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

// F1 at the main window opens the help on the commands in the report
// viewer, as the Help menu's item does.
TEST_F(MaintInWindows, F1OpensTheHelpInTheViewer) {
  e2e::Practice practice;
  const std::string err = practice.root() + "/maint.err";
  const std::string transcript = practice.root() + "/transcript.txt";
  StartMaint(practice, transcript, err);
  ASSERT_GT(maint_, 0);
  std::string main = WaitWindow("Cuspora Maintenance Utility");
  ASSERT_FALSE(main.empty()) << e2e::ReadFile(err) << xserver_.Log();

  const std::string file = practice.exportDir() + "/MaintHelp.txt";
  // The viewer's title is the file's path; xdotool takes it as a pattern.
  std::string title;
  for (char c : file + " (read-only)") {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) title += '\\';
    title += c;
  }
  std::string viewer = KeysOpen(main, {"F1"}, title);
  EXPECT_FALSE(viewer.empty()) << e2e::ReadFile(transcript) << e2e::ReadFile(err);

  Keys(main, {"ctrl+w"});
  EXPECT_EQ(Wait(maint_, 60), 0) << e2e::ReadFile(err);
  const std::string t = e2e::ReadFile(transcript);
  EXPECT_NE(t.find("program started: notepad.exe " + file + "\n"), std::string::npos) << t;
  EXPECT_NE(e2e::ReadFile(file).find("95  Verify Guarantor/Aging\n"), std::string::npos);
}

}  // namespace
