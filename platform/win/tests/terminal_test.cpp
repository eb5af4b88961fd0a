// Smoke test of the terminal front end in a pseudo-terminal (tmux): opens
// the menu, fills a dialog, answers a message box and leaves by the menu.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/win/tests/test_util.h"

namespace {

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram({"/bin/sh", "-c", "command -v tmux"}).exitCode != 0)
      GTEST_SKIP() << "tmux is not installed";
    socket_ = "cspwin-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux({"kill-server"});
  }
  RunResult Tmux(std::vector<std::string> args) {
    std::vector<std::string> argv{"/bin/sh", "-c", ""};
    std::string cmd = "exec tmux -L '" + socket_ + "' -f /dev/null";
    for (auto& a : args) {
      std::string quoted;
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += " '" + quoted + "'";
    }
    argv[2] = cmd;
    return RunProgram(argv);
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "demo"}).out; }
  // Waits until the screen shows text; the screen on failure.
  bool WaitFor(const std::string& text, std::string* screen = nullptr) {
    std::string s;
    for (int i = 0; i < 500; ++i) {
      s = Screen();
      if (s.find(text) != std::string::npos) return true;
      usleep(20000);
    }
    if (screen) *screen = s;
    ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << s;
    return false;
  }
  void Keys(std::vector<std::string> keys) {
    std::vector<std::string> args{"send-keys", "-t", "demo"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
    usleep(100000);
  }
  std::string socket_;
  TempDir dir_;
};

TEST_F(TerminalTest, MenuDialogAndMessageBox) {
  std::string run = "XDG_RUNTIME_DIR='" + dir_.path() + "' TERM=xterm '" + CSPWIN_DEMO +
                    "' --front-end terminal --transcript '" + dir_.File("t") + "' --export '" +
                    dir_.path() + "'; echo $? > '" + dir_.File("rc") + "'";
  ASSERT_EQ(Tmux({"new-session", "-d", "-s", "demo", "-x", "100", "-y", "30", run}).exitCode, 0);
  ASSERT_TRUE(WaitFor("Desktop Layer Demo"));
  EXPECT_TRUE(WaitFor("File"));
  Keys({"F10"});
  Keys({"Enter"});  // opens File
  ASSERT_TRUE(WaitFor("Greet..."));
  Keys({"Enter"});  // Greet...
  ASSERT_TRUE(WaitFor("Greeting"));
  EXPECT_TRUE(WaitFor("Name:"));
  EXPECT_TRUE(WaitFor("< OK >"));
  {
    // The dialog's texts are drawn in its own colours (a white background),
    // not the terminal's, which are black on a dark terminal.
    std::string coloured = Tmux({"capture-pane", "-p", "-e", "-t", "demo"}).out;
    size_t at = coloured.find("Name:");
    ASSERT_NE(at, std::string::npos) << coloured;
    size_t esc = coloured.rfind("\x1b[", at);
    ASSERT_NE(esc, std::string::npos) << coloured;
    std::string sgr = coloured.substr(esc, at - esc);
    EXPECT_NE(sgr.find("47"), std::string::npos) << sgr;
  }
  Keys({"b", "o", "b"});  // replaces the selected "world"
  ASSERT_TRUE(WaitFor("BOB"));
  Keys({"Tab"});
  Keys({"Space"});  // checks Loud
  ASSERT_TRUE(WaitFor("[x] Loud"));
  Keys({"Enter"});  // the default button
  ASSERT_TRUE(WaitFor("Hello, BOB!!! (warm)"));
  Keys({"Enter"});  // OK in the message box ends the dialog
  for (int i = 0; i < 100 && Screen().find("Greeting") != std::string::npos; ++i) usleep(20000);
  EXPECT_EQ(Screen().find("Greeting"), std::string::npos);
  // The report opens in the read-only viewer; q closes it.
  Keys({"M-f"});
  ASSERT_TRUE(WaitFor("Report"));
  Keys({"r"});
  ASSERT_TRUE(WaitFor("Report line 20"));
  EXPECT_TRUE(WaitFor("(read-only)"));
  Keys({"q"});
  ASSERT_TRUE(WaitFor("F10: menu"));  // back in the main window
  // Ctrl+W closes the active dialog as its close box does (Cancel).
  Keys({"M-f"});
  ASSERT_TRUE(WaitFor("Greet..."));
  Keys({"g"});
  ASSERT_TRUE(WaitFor("Greeting"));
  Keys({"C-w"});
  for (int i = 0; i < 100 && Screen().find("Greeting") != std::string::npos; ++i) usleep(20000);
  EXPECT_EQ(Screen().find("Greeting"), std::string::npos);
  // Escape is Cancel too, and the dialog is drawn again after a resize.
  Keys({"M-f"});
  ASSERT_TRUE(WaitFor("Greet..."));
  Keys({"g"});
  ASSERT_TRUE(WaitFor("Greeting"));
  Tmux({"resize-window", "-t", "demo", "-x", "80", "-y", "24"});
  usleep(200000);
  EXPECT_TRUE(WaitFor("Greeting"));
  EXPECT_TRUE(WaitFor("< OK >"));
  Keys({"Escape"});
  for (int i = 0; i < 100 && Screen().find("Greeting") != std::string::npos; ++i) usleep(20000);
  EXPECT_EQ(Screen().find("Greeting"), std::string::npos);
  // Alt and the letter of a command on the menu bar itself (About, no
  // popup) runs it at once.
  Keys({"M-a"});
  ASSERT_TRUE(WaitFor("Demo of the desktop layer."));
  Keys({"Enter"});
  for (int i = 0; i < 100 && Screen().find("Demo of the desktop") != std::string::npos; ++i)
    usleep(20000);
  EXPECT_EQ(Screen().find("Demo of the desktop"), std::string::npos);
  // A Yes/No box answers to N and Y; Y here quits.
  std::string sock = "XDG_RUNTIME_DIR=" + dir_.path();
  for (const char* key : {"n", "y"}) {
    RunResult sent{};
    for (int i = 0; i < 100; ++i) {
      sent = RunProgram({CSPSEND, "CspDemo", "14"}, {sock});
      if (sent.exitCode == 0) break;
      usleep(50000);
    }
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(WaitFor("Quit now?"));
    Keys({key});
    for (int i = 0; i < 100 && Screen().find("Quit now?") != std::string::npos; ++i) usleep(20000);
    EXPECT_EQ(Screen().find("Quit now?"), std::string::npos) << key;
  }
  for (int i = 0; i < 500 && ReadFile(dir_.File("rc")).empty(); ++i) usleep(20000);
  EXPECT_EQ(ReadFile(dir_.File("rc")), "0\n");
  std::string t = ReadFile(dir_.File("t"));
  EXPECT_NE(t.find("dialog \"Greeting\" waits\n"), std::string::npos) << t;
  EXPECT_NE(t.find("message \"Greeting\" \"Hello, BOB!!! (warm)\" OK/Cancel information -> OK\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("dialog \"Greeting\" ended 1\n"), std::string::npos) << t;
  size_t first = t.find("dialog \"Greeting\" ended 2\n");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_NE(t.find("dialog \"Greeting\" ended 2\n", first + 1), std::string::npos) << t;
  EXPECT_NE(t.find("program started: notepad.exe " + dir_.File("demo-report.txt")),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\"About\" \"Demo of the desktop layer.\" OK information #42 -> OK\n"),
            std::string::npos)
      << t;
  size_t no = t.find("\"Remote\" \"Command 14 arrived.\\nQuit now?\" Yes/No question -> No\n");
  EXPECT_NE(no, std::string::npos) << t;
  EXPECT_NE(t.find("Quit now?\" Yes/No question -> Yes\n", no), std::string::npos) << t;
}

// A program whose terminal closes ends, also when no hang-up signal reaches
// it (here it runs in a session of its own, without a controlling
// terminal): reads that end are its terminal gone, not keys to wait for
// again and again.
TEST_F(TerminalTest, AProgramWhoseTerminalClosesEnds) {
  const std::string pidFile = dir_.File("pid");
  std::string run = "XDG_RUNTIME_DIR='" + dir_.path() +
                    "' TERM=xterm setsid -w sh -c 'echo $$ > \"" + pidFile + "\"; exec \"" +
                    CSPWIN_DEMO + "\" --front-end terminal --export \"" + dir_.path() + "\"'";
  ASSERT_EQ(Tmux({"new-session", "-d", "-s", "demo", "-x", "100", "-y", "30", run}).exitCode, 0);
  ASSERT_TRUE(WaitFor("Desktop Layer Demo"));
  const pid_t pid = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  Tmux({"kill-server"});
  socket_.clear();
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = kill(pid, 0) != 0;
    if (!ended) usleep(20000);
  }
  EXPECT_TRUE(ended) << "the program goes on without its terminal";
  if (!ended) kill(pid, SIGKILL);
}

}  // namespace
