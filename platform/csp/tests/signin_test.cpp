/*
 * Checks signing in, the rights that follow from it, and the override by which a second user lends
 * a right. A test prepares scripted answers for the dialogs and message boxes, sets the user and
 * password file as options or in the environment if no dialog is wanted, and then calls the
 * library. CSP_SignIn gives 1 or -1; CSP_CheckRight gives 1 for granted, 0 for refused and -1 when
 * the dialog was cancelled or failed too often. A scripted failure count of 0 shows that the
 * dialogs matched the script.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/csp/include/csp_users.h"
#include "platform/csp/tests/library_fixture.h"

namespace {

using csp::users::User;
using csp_test::ScopedEnv;

// Hashing is slow on purpose: each password is hashed once for all tests.
const std::string& HashOf(const std::string& password) {
  static std::map<std::string, std::string> hashes;
  auto it = hashes.find(password);
  if (it == hashes.end()) it = hashes.emplace(password, csp::users::HashPassword(password)).first;
  return it->second;
}

// Gives the tests three users with different rights, saved to the data directory before the test
// body runs. Right 195 is the one that separates bob from carol; 107 is held by alice alone,
// through allRights.
class SignInTest : public csp_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::vector<User> users(3);
    users[0].name = "alice";  // the administrator
    users[0].passwordHash = HashOf("alice-pw");
    users[0].allRights = true;
    users[1].name = "bob";  // may run maint
    users[1].passwordHash = HashOf("bob-pw");
    users[1].rights = {195};
    users[2].name = "carol";  // may do nothing special
    users[2].passwordHash = HashOf("carol-pw");
    std::string error;
    ASSERT_TRUE(csp::users::Save(data_, users, &error)) << error;
  }

  // Writes the password as a line of its own and returns the path. The counter gives each call a
  // new file, and the mode is set by chmod after writing, since the mode at creation depends on
  // the umask.
  std::string PasswordFile(const std::string& password, mode_t mode = 0600) {
    std::string path = dir_.sub("pw-" + std::to_string(++files_));
    csp_test::WriteFile(path, password + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }

  int files_ = 0;
};

TEST_F(SignInTest, UnattendedSignInWithAPrivatePasswordFile) {
  // The script is empty, so a sign-in that opened a dialog would find no answer.
  Answers("");
  std::string pw = PasswordFile("bob-pw");
  SetPlatformOption("user", "bob");
  SetPlatformOption("password-file", pw.c_str());
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 1);
  EXPECT_EQ(CSP_CheckRight(nullptr, 0, 0), 0);  // flag 0 asks nothing
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, UnattendedSignInFromTheEnvironment) {
  Answers("");
  std::string pw = PasswordFile("alice-pw");
  ScopedEnv user("CUSPORA_USER", "ALICE");  // names match without regard to case
  ScopedEnv file("CUSPORA_PASSWORD_FILE", pw.c_str());
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  // Right 107 is in no user's list; alice passes because of allRights.
  EXPECT_EQ(CSP_CheckRight(nullptr, 107, 0), 1);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, UnattendedWrongPasswordFailsWithoutADialog) {
  Answers("");
  std::string pw = PasswordFile("not-bobs");
  SetPlatformOption("user", "bob");
  SetPlatformOption("password-file", pw.c_str());
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  // The password file set above stays in force, so just the name changes: an unknown user gets the
  // same result as a wrong password.
  SetPlatformOption("user", "nobody");
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  EXPECT_EQ(ScriptedFailureCount(), 0);  // no dialog, no message box
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 0), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, PasswordFileReadableByOthersIsRefused) {
  Answers("message OK \"~can be read by other users\"\n");
  // The password itself is right, so the file's mode is the sole reason for the refusal. Unlike a
  // wrong password, this one is reported in a message box.
  std::string pw = PasswordFile("bob-pw", 0644);
  SetPlatformOption("user", "bob");
  SetPlatformOption("password-file", pw.c_str());
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, SignInDialog) {
  Answers(
      "dialog \"Sign In\"\n"
      "  set 100 \"bob\"\n"
      "  set 101 \"bob-pw\"\n"
      "  press 1\n");
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
  std::string t = Transcript();
  EXPECT_NE(t.find("Sign In"), std::string::npos);
  EXPECT_EQ(t.find("bob-pw"), std::string::npos) << t;  // never shown
}

TEST_F(SignInTest, ThreeFailuresEndTheSignIn) {
  const std::string attempt =
      "dialog \"Sign In\"\n  set 100 \"bob\"\n  set 101 \"guess\"\n  press 1\n";
  const std::string again = "message OK \"~Please try again.\"\n";
  // The first two failures lead to a new dialog, the third to the closing message. A fourth dialog
  // would have no answer in the script.
  std::string answers =
      attempt + again + attempt + again + attempt + "message OK \"~failed three times\"\n";
  Answers(answers);
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 0), 0);  // nobody signed in
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, SecondAttemptMaySucceed) {
  Answers(
      "dialog \"Sign In\"\n  set 100 \"bob\"\n  set 101 \"wrong\"\n  press 1\n"
      "message OK \"~Please try again.\"\n"
      "dialog \"Sign In\"\n  set 100 \"bob\"\n  set 101 \"bob-pw\"\n  press 1\n");
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SignInTest, CancelEndsTheSignIn) {
  Answers("dialog \"Sign In\"\n  press 2\n");
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

// A refusal must not tell who exists: an unknown name costs the same password
// check as a known one with a wrong password. Failures are remembered per name
// across runs (the next checks of that name wait), and a success clears them.
TEST_F(SignInTest, RefusalsCostTheSameForAnyNameAndAreRemembered) {
  struct Case {
    const char* name;
  } cases[] = {{"bob"}, {"nobody"}, {"BOB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPlatformOption("user", c.name);
    SetPlatformOption("password-file", PasswordFile("wrong-guess").c_str());
    // The counter runs on through the process, so the difference is compared, not the value.
    long before = csp::users::PasswordChecks();
    EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
    EXPECT_EQ(csp::users::PasswordChecks() - before, 1);
  }
  // "bob" and "BOB" count together, which makes 2. No name gets to a third failure here, so the
  // sign-ins of this test are not slowed by a delay.
  EXPECT_EQ(csp::users::FailedSignIns(data_, "bob"), 2);  // names fold case
  EXPECT_EQ(csp::users::FailedSignIns(data_, "nobody"), 1);
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/signin.failures").c_str(), &st), 0);
  // The file holds names of users, so group and others get no access.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // The wait starts at the third failure, grows to 4 seconds at the fifth and is capped at 30.
  EXPECT_EQ(csp::users::SignInDelaySeconds(2), 0u);
  EXPECT_EQ(csp::users::SignInDelaySeconds(3), 1u);
  EXPECT_EQ(csp::users::SignInDelaySeconds(5), 4u);
  EXPECT_EQ(csp::users::SignInDelaySeconds(100), 30u);

  SetPlatformOption("user", "bob");
  SetPlatformOption("password-file", PasswordFile("bob-pw").c_str());
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  EXPECT_EQ(csp::users::FailedSignIns(data_, "bob"), 0);
  EXPECT_EQ(csp::users::FailedSignIns(data_, "nobody"), 1);
}

// A password file that is a FIFO is refused at once, not waited on.
TEST_F(SignInTest, APasswordFileThatIsNotAPlainFileIsRefused) {
  std::string fifo = dir_.sub("pw-fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Mode 0600
  // makes sure the file's type and not its permissions causes the refusal.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string password, error;
  EXPECT_FALSE(csp::users::ReadPasswordFile(fifo, &password, &error));
  EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
}

TEST_F(SignInTest, NoUsersMeansNoSignIn) {
  // Takes away the file that SetUp saved.
  std::filesystem::remove(data_ + "/users.json");
  Answers("message OK \"~No users are set up\"\n");
  EXPECT_EQ(CSP_SignIn(nullptr, nullptr), -1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

// Starts from carol, who lacks right 195. She signs in by password file, so the scripted dialogs
// are left for the overrides.
class OverrideTest : public SignInTest {
 protected:
  void SignInCarol() {
    std::string pw = PasswordFile("carol-pw");
    SetPlatformOption("user", "carol");
    SetPlatformOption("password-file", pw.c_str());
    ASSERT_EQ(CSP_SignIn(nullptr, nullptr), 1);
  }
};

TEST_F(OverrideTest, AnotherUserWhoHoldsTheRightAllowsIt) {
  Answers("dialog \"Override\"\n  set 100 \"bob\"\n  set 101 \"bob-pw\"\n  press 1\n");
  SignInCarol();
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 1);
  // Bob acts now: his rights apply until the override ends.
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 0), 1);
  EXPECT_EQ(CSP_CheckRight(nullptr, 0, 0), 0);
  CSP_SetOverrideToLoggedIn();
  // With the override ended, carol's own rights count again, and flag 0 refuses without a dialog.
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 0), 0);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(OverrideTest, WrongPasswordOrMissingRightIsRefusedAndCancelIsCancel) {
  Answers(
      "dialog \"Override\"\n  set 100 \"bob\"\n  set 101 \"nope\"\n  press 1\n"
      "dialog \"Override\"\n  set 100 \"bob\"\n  set 101 \"bob-pw\"\n  press 1\n"
      "dialog \"Override\"\n  press 2\n");
  SignInCarol();
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 0);  // wrong password
  // Bob's password is right this time; knowing it is not enough without the right.
  EXPECT_EQ(CSP_CheckRight(nullptr, 107, 1), 0);  // bob does not hold 107
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), -1);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 0), 0);  // still carol
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(Transcript().find("bob-pw"), std::string::npos);
}

TEST_F(OverrideTest, ThreeWrongAnswersEndTheOverride) {
  const std::string wrong =
      "dialog \"Override\"\n  set 100 \"bob\"\n  set 101 \"nope\"\n  press 1\n";
  Answers(wrong + wrong + wrong + "message OK \"~Override has failed three times.\"\n");
  SignInCarol();
  // Each call shows one dialog, and the failures add up across calls: the first two give 0, the
  // third shows the message and gives -1.
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 0);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), 0);
  EXPECT_EQ(CSP_CheckRight(nullptr, 195, 1), -1);  // the program ends as on Cancel
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

}  // namespace
