// Commands between programs: FindWindow and PostMessage across processes,
// cspsend, and the per-user directory's checks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/win/tests/test_util.h"

// Drives the demonstration program from another process, through window calls made here and
// through the cspsend tool. StartDemo spawns the program and returns once its socket exists; a
// test can then find its window and send commands, and WaitDemo collects the exit status before
// the transcript is compared. The child's pid is shared through the fixture, so TearDown can end a
// program that a test left running. The other tests run cspsend by itself and check its exit
// codes, its messages and the mode of the directory that holds the sockets.
extern char** environ;

namespace {

class IpcTest : public DesktopTest {
 protected:
  // Starts the demonstration program unattended (no terminal, no answers)
  // and waits until it listens for commands.
  void StartDemo() {
    std::string transcript = "--transcript=" + tmp_.File("demo.t");
    std::vector<std::string> args{CSPWIN_DEMO, transcript};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Errors go to a file so that the last assertion can show why the program did not start.
    posix_spawn_file_actions_addopen(&fa, 2, tmp_.File("demo.err").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    ASSERT_EQ(posix_spawn(&pid_, CSPWIN_DEMO, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    std::string sock = tmp_.File("cuspora/CspDemo.sock");
    struct stat st;
    // The socket's appearance is the sign that the program listens. 1000 tries of 10 ms give it
    // about ten seconds.
    for (int i = 0; i < 1000 && stat(sock.c_str(), &st) != 0; ++i) usleep(10000);
    ASSERT_EQ(stat(sock.c_str(), &st), 0) << ReadFile(tmp_.File("demo.err"));
  }
  int WaitDemo() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once waited for, the pid may be given to another process; zero keeps TearDown from killing
    // that one.
    pid_ = 0;
    // Exit codes are 0 to 255, so -1 can stand for an end by signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    DesktopTest::TearDown();
  }
  pid_t pid_ = 0;
};

TEST_F(IpcTest, FindWindowAndPostMessageReachAnotherProgram) {
  StartDemo();
  StartHeadlessFrontEnd();
  HWND remote = FindWindow("CspDemo", nullptr);
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(IsWindow(remote));
  EXPECT_TRUE(PostMessage(remote, WM_COMMAND, 16, 0));
  // Pointers do not travel between programs.
  EXPECT_FALSE(PostMessage(remote, WM_COMMAND, 16, 1234));
  // Let the first command finish before the next one comes.
  for (int i = 0;
       i < 1000 && ReadFile(tmp_.File("demo.t")).find("message \"Hidden\"") == std::string::npos;
       ++i)
    usleep(10000);
  RunResult r = RunProgram({CSPSEND, "CspDemo", "12"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Unattended, the hidden command's message box had nobody to answer it.
  EXPECT_EQ(WaitDemo(), 3);
  EXPECT_EQ(ReadFile(tmp_.File("demo.t")),
            "received command 16\n"
            "unexpected: message \"Hidden\" \"The hidden command ran.\" OK -> OK\n"
            "message \"Hidden\" \"The hidden command ran.\" OK -> OK\n"
            "received command 12\n"
            "exit 3\n");
  struct stat st;
  EXPECT_NE(stat(tmp_.File("cuspora/CspDemo.sock").c_str(), &st), 0);  // removed at exit
  EXPECT_EQ(FindWindow("CspDemo", nullptr), nullptr);
  EXPECT_FALSE(IsWindow(remote));  // the program has ended
  EXPECT_FALSE(PostMessage(remote, WM_COMMAND, 16, 0));
}

TEST_F(IpcTest, CspsendNamesWhatIsWrong) {
  RunResult none = RunProgram({CSPSEND, "Plandock", "101"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no running program has a window of class \"Plandock\""),
            std::string::npos)
      << none.err;
  // Exit code 2 marks a wrong command line, 1 a command that could not be delivered.
  EXPECT_EQ(RunProgram({CSPSEND, "Plandock"}).exitCode, 2);
  RunResult bad = RunProgram({CSPSEND, "Plandock", "1x"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("not a command number"), std::string::npos);
  EXPECT_EQ(RunProgram({CSPSEND, "../etc", "1"}).exitCode, 1);
  RunResult help = RunProgram({CSPSEND, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: cspsend CLASS COMMAND"), std::string::npos);
}

TEST_F(IpcTest, PerUserDirectoryMustBePrivate) {
  RunResult first = RunProgram({CSPSEND, "Maint", "1"});
  EXPECT_EQ(first.exitCode, 1);
  struct stat st;
  // Even a send that fails must leave the directory in place, with access for its owner alone.
  ASSERT_EQ(stat(tmp_.File("cuspora").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(tmp_.File("cuspora").c_str(), 0755);
  // Both runs end with 1, so the message is what tells the refused directory from the missing
  // window.
  RunResult open = RunProgram({CSPSEND, "Maint", "1"});
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_NE(open.err.find("is not a private directory of this user"), std::string::npos)
      << open.err;
}

}  // namespace
