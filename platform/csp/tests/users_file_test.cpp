/*
 * Checks the users file and the rules around it: hashing, saving and loading, changing in place,
 * and which names, passwords and password files are accepted. Users are kept as a vector that is
 * saved whole to users.json in the given directory and read back from there. Passwords enter as
 * hashes made beforehand, so the tests also look for the plain text where it must not appear.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/csp/include/csp_users.h"
#include "platform/csp/tests/test_support.h"

namespace {

using csp::users::User;

TEST(UsersFile, PasswordHashesAreSaltedAndVerify) {
  std::string a = csp::users::HashPassword("correct horse");
  std::string b = csp::users::HashPassword("correct horse");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);  // salted
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(a.find("correct horse"), std::string::npos);
  User u;
  u.passwordHash = a;
  EXPECT_TRUE(csp::users::VerifyPassword(u, "correct horse"));
  // Blanks count: one more at the end makes a different password.
  EXPECT_FALSE(csp::users::VerifyPassword(u, "correct horse "));
  EXPECT_FALSE(csp::users::VerifyPassword(u, ""));
  // A user without a stored hash cannot be verified with any password tried here, not even the
  // former one.
  u.passwordHash.clear();
  EXPECT_FALSE(csp::users::VerifyPassword(u, "correct horse"));
}

TEST(UsersFile, SavesPrivatelyAndLoadsBack) {
  csp_test::TempDir dir;
  std::vector<User> users(2);
  users[0].name = "Alice";
  users[0].passwordHash = csp::users::HashPassword("pw-a");
  users[0].allRights = true;
  users[1].name = "bob";
  users[1].passwordHash = csp::users::HashPassword("pw-b");
  users[1].rights = {0, 195};
  users[1].providerId = "DDS1";
  std::string error;
  ASSERT_TRUE(csp::users::Save(dir.path(), users, &error)) << error;

  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("users.json").c_str(), &st), 0);
  // Checked under whatever umask the test runs with, so the mode must not depend on it being
  // strict.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = csp_test::ReadFile(dir.sub("users.json"));
  EXPECT_EQ(text.find("pw-a"), std::string::npos);

  std::vector<User> loaded;
  ASSERT_TRUE(csp::users::Load(dir.path(), &loaded, &error)) << error;
  ASSERT_EQ(loaded.size(), 2u);
  // The lookup ignores case: "ALICE" finds the stored "Alice".
  const User* alice = csp::users::Find(loaded, "ALICE");
  ASSERT_NE(alice, nullptr);
  // Alice has an empty list of rights; allRights grants 195 and 0 alike. Bob gets just what his
  // list names.
  EXPECT_TRUE(csp::users::HoldsRight(*alice, 195));
  EXPECT_TRUE(csp::users::HoldsRight(*alice, 0));
  const User* bob = csp::users::Find(loaded, "bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(csp::users::HoldsRight(*bob, 195));
  EXPECT_FALSE(csp::users::HoldsRight(*bob, 107));
  EXPECT_EQ(bob->providerId, "DDS1");
  EXPECT_TRUE(csp::users::VerifyPassword(*bob, "pw-b"));
  EXPECT_EQ(csp::users::Find(loaded, "carol"), nullptr);
}

TEST(UsersFile, MissingFileHasNoUsersAndBadFileIsRefused) {
  csp_test::TempDir dir;
  std::vector<User> users;
  std::string error;
  // A missing file counts as success with no users, whereas a file that is there but cannot be
  // used is an error. This keeps a damaged file from passing for an empty one.
  EXPECT_TRUE(csp::users::Load(dir.path(), &users, &error));
  EXPECT_TRUE(users.empty());
  // Valid JSON, but the user has nothing except a name, and that is refused as well.
  csp_test::WriteFile(dir.sub("users.json"), "{\"users\": [{\"name\": \"x\"}]}");
  EXPECT_FALSE(csp::users::Load(dir.path(), &users, &error));
  EXPECT_NE(error.find("users.json"), std::string::npos);
  csp_test::WriteFile(dir.sub("users.json"), "not json");
  EXPECT_FALSE(csp::users::Load(dir.path(), &users, &error));
}

TEST(UsersFile, UpdateLeavesTheFileAloneWhenTheChangeRefuses) {
  csp_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(csp::users::Update(
      dir.path(),
      [](std::vector<User>* users, std::string*) {
        User u;
        u.name = "admin";
        u.passwordHash = "$argon2id$dummy";
        users->push_back(u);
        return true;
      },
      &error));
  std::string before = csp_test::ReadFile(dir.sub("users.json"));
  // The change empties the list before it returns false. The file must still be the same byte for
  // byte, so the result of a refused change is dropped, and its error text reaches the caller.
  EXPECT_FALSE(csp::users::Update(
      dir.path(),
      [](std::vector<User>* users, std::string* e) {
        users->clear();
        *e = "refused";
        return false;
      },
      &error));
  EXPECT_EQ(error, "refused");
  EXPECT_EQ(csp_test::ReadFile(dir.sub("users.json")), before);
}

TEST(UsersFile, NamesAndPasswords) {
  EXPECT_TRUE(csp::users::NameOk("dr.smith_2"));
  EXPECT_FALSE(csp::users::NameOk(""));
  EXPECT_FALSE(csp::users::NameOk("a b"));
  EXPECT_FALSE(csp::users::NameOk("../x"));
  // One character over the accepted length, as 33 is refused.
  EXPECT_FALSE(csp::users::NameOk(std::string(33, 'a')));
  EXPECT_TRUE(csp::users::PasswordOk("p w"));
  EXPECT_FALSE(csp::users::PasswordOk(""));
  // A password file is read up to its first line end, so a password with a line break could not be
  // given that way.
  EXPECT_FALSE(csp::users::PasswordOk("a\nb"));
}

TEST(UsersFile, PasswordFilesMustBePrivate) {
  csp_test::TempDir dir;
  std::string file = dir.sub("pw");
  // The second line shows that reading stops after the first.
  csp_test::WriteFile(file, "s3cret\nsecond line\n");
  std::string password, error;
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(csp::users::ReadPasswordFile(file, &password, &error));
  EXPECT_NE(error.find("other users"), std::string::npos);
  // A refusal must leave no password behind in the output.
  EXPECT_TRUE(password.empty());
  ::chmod(file.c_str(), 0640);
  // Read access for the group alone is already too much.
  EXPECT_FALSE(csp::users::ReadPasswordFile(file, &password, &error));
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(csp::users::ReadPasswordFile(file, &password, &error)) << error;
  EXPECT_EQ(password, "s3cret");
  EXPECT_FALSE(csp::users::ReadPasswordFile(dir.sub("missing"), &password, &error));
  // A directory is refused too, like the missing file before it.
  EXPECT_FALSE(csp::users::ReadPasswordFile(dir.path(), &password, &error));
}

}  // namespace
