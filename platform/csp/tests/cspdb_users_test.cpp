// The users subcommands of cspdb and the first administrator of init, run
// as a user would run them.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/csp/include/csp_users.h"
#include "platform/csp/tests/test_support.h"

namespace {

// Keeps status at -1 until a normal exit has been seen. That value lies outside the exit codes 0
// to 255, so a run that never started can't pass for a success.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs the tool through the shell, so args is split at blanks and must hold no characters the
// shell would interpret. Standard input comes from /dev/null, so the tool finds no terminal there
// to ask on, and standard error joins the captured output.
ToolRun Cspdb(const std::string& args) {
  ToolRun r;
  std::string command = std::string(CSPDB_EXE) + " " + args + " </dev/null 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose returns a wait status, not an exit code: on Linux an exit with 1 arrives as 256. Only a
  // normal exit is unpacked; an end by signal, or a failure of pclose itself, becomes -1.
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Gives each test a new database whose one user is boss, holding every right, with the password
// "admin secret".
class CspdbUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.sub("db");
    adminPw_ = PasswordFile("admin-pw", "admin secret");
    // If init fails, the fatal assertion here keeps the test body from running against a database
    // that doesn't exist.
    ToolRun init = Cspdb("init " + db_ + " --admin boss --password-file " + adminPw_);
    ASSERT_EQ(init.status, 0) << init.output;
  }
  std::string PasswordFile(const std::string& name, const std::string& password,
                           mode_t mode = 0600) {
    std::string path = dir_.sub(name);
    // The line end isn't part of the password: the tests later verify the text without it. The
    // explicit chmod below sets the mode whatever the umask is.
    csp_test::WriteFile(path, password + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Loads the users through the library, not through the tool, so a test sees what was really
  // stored. The file is read again on every call; fetch the list anew after each command that
  // changes it.
  std::vector<csp::users::User> Users() {
    std::vector<csp::users::User> users;
    std::string error;
    EXPECT_TRUE(csp::users::Load(db_, &users, &error)) << error;
    return users;
  }

  csp_test::TempDir dir_;
  std::string db_, adminPw_;
};

TEST_F(CspdbUsersTest, InitCreatesTheFirstAdministrator) {
  auto users = Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "boss");
  EXPECT_TRUE(users[0].allRights);
  EXPECT_TRUE(csp::users::VerifyPassword(users[0], "admin secret"));
  struct stat st {};
  ASSERT_EQ(::stat((db_ + "/users.json").c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(csp_test::ReadFile(db_ + "/users.json").find("admin secret"), std::string::npos);
}

TEST_F(CspdbUsersTest, InitWithoutAdministratorAndWithoutTerminalFails) {
  ToolRun r = Cspdb("init " + dir_.sub("other"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("--admin NAME"), std::string::npos) << r.output;
  // The refusal has to come before the catalog is created, or a failed init would leave half a
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("other") + "/catalog.cdb"));
}

TEST_F(CspdbUsersTest, AddChangeListAndRemoveUsers) {
  std::string pw = PasswordFile("bob-pw", "bob secret");
  ToolRun add =
      Cspdb("user add " + db_ + " bob --password-file " + pw + " --rights 195,0 --provider DDS1");
  ASSERT_EQ(add.status, 0) << add.output;
  // The same name in capitals counts as taken, so user names are compared without regard to case.
  EXPECT_NE(Cspdb("user add " + db_ + " BOB --password-file " + pw).status, 0);  // exists

  ToolRun rights = Cspdb("user rights " + db_ + " bob --revoke 0 --grant 107");
  ASSERT_EQ(rights.status, 0) << rights.output;
  ToolRun list = Cspdb("user list " + db_);
  ASSERT_EQ(list.status, 0);
  // Bob began with 195 and 0; taking 0 and granting 107 leaves 107 and 195, listed in ascending
  // order and not in the order given. The provider column is missing for boss, who has none.
  EXPECT_EQ(list.output, "boss\trights: all\nbob\trights: 107,195\tprovider: DDS1\n");

  std::string newPw = PasswordFile("bob-new", "bob newer");
  ASSERT_EQ(Cspdb("user passwd " + db_ + " bob --password-file " + newPw).status, 0);
  auto users = Users();
  const csp::users::User* bob = csp::users::Find(users, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(csp::users::VerifyPassword(*bob, "bob newer"));
  // Checking the old password as well shows that the new one replaced it and wasn't merely added.
  EXPECT_FALSE(csp::users::VerifyPassword(*bob, "bob secret"));

  ASSERT_EQ(Cspdb("user remove " + db_ + " bob").status, 0);
  EXPECT_EQ(Cspdb("user list " + db_).output, "boss\trights: all\n");
}

TEST_F(CspdbUsersTest, RefusesUnsafeOrImpossibleRequests) {
  // Mode 0644 lets group and others read the file, which the first case below expects to be
  // refused.
  std::string open = PasswordFile("open-pw", "x", 0644);
  // Pairs a command line with a fragment of the message it must produce, so a command that fails
  // for some other reason doesn't count as refused.
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"user add " + db_ + " eve --password-file " + open, "other users"},
      {"user add " + db_ + " eve --password secret", "never given on the command line"},
      {"user add " + db_ + " eve", "no terminal"},
      {"user add " + db_ + " ../eve --password-file " + adminPw_, "cannot be a user name"},
      {"user add " + db_ + " eve --rights 1,x --password-file " + adminPw_, "not a right number"},
      {"user remove " + db_ + " boss", "only user who holds every right"},
      {"user rights " + db_ + " boss --no-all-rights", "only user who holds every right"},
      {"user remove " + db_ + " nobody", "no user nobody"},
      {"user list " + dir_.sub("nothing"), "not a practice database"},
      {"user frobnicate " + db_, "unknown command"},
  };
  for (const Case& c : cases) {
    ToolRun r = Cspdb(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
  }
  // None of the ten refused commands may have left a trace: eve wasn't added and boss is still
  // there.
  EXPECT_EQ(Users().size(), 1u);
  EXPECT_EQ(Cspdb("user --help").status, 0);
}

// On a terminal, init asks for the administrator and the password (twice,
// without echo).
TEST(CspdbInitOnATerminal, AsksForTheAdministrator) {
  csp_test::TempDir dir;
  std::string db = dir.sub("db");
  int master = -1;
  // The child gets a new pseudo terminal as its controlling terminal and standard streams, while
  // the parent plays the user on the master side.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // In the child execl returns only on failure. _exit then leaves at once, without running the
  // exit handlers copied from the test program, and 127 shows up in the status check below.
  if (pid == 0) {
    ::execl(CSPDB_EXE, CSPDB_EXE, "init", db.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  // Searches everything received so far, not just the newest piece. A prompt may arrive split over
  // two reads, or together with other text, and is found either way.
  auto waitFor = [&](const std::string& text) {
    char buf[256];
    while (seen.find(text) == std::string::npos) {
      // A prompt that never comes fails the test instead of hanging it.
      pollfd ready{master, POLLIN, 0};
      // The limit of 20000 milliseconds applies to each wait for more output, not to the whole
      // conversation.
      if (::poll(&ready, 1, 20000) <= 0) return false;
      ssize_t n = ::read(master, buf, sizeof buf);
      // Once the child has closed its side, Linux reports an error on the master instead of an end
      // of file, so both count as the end.
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  auto send = [&](const std::string& text) {
    return ::write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  ASSERT_TRUE(waitFor("Name of the first administrator: ")) << seen;
  ASSERT_TRUE(send("chief\n"));
  ASSERT_TRUE(waitFor("New password for chief: ")) << seen;
  // The password may be sent only after its prompt has appeared. Typed earlier, while the terminal
  // still echoes, it would show up in seen and fail the echo check.
  ASSERT_TRUE(send("tty secret\n"));
  ASSERT_TRUE(waitFor("Repeat the password: ")) << seen;
  ASSERT_TRUE(send("tty secret\n"));
  // The tool isn't expected to print this character, so the loop runs until reading fails. That
  // collects the last output for the checks below and keeps the child from blocking on a full
  // terminal buffer before waitpid.
  waitFor("\x04");  // read to the end
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.find("tty secret"), std::string::npos) << "the password was echoed: " << seen;
  std::vector<csp::users::User> users;
  std::string error;
  ASSERT_TRUE(csp::users::Load(db, &users, &error)) << error;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "chief");
  EXPECT_TRUE(csp::users::VerifyPassword(users[0], "tty secret"));
}

}  // namespace
