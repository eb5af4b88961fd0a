/*
 * Checks the reading and writing of settings files through IniRead and IniWrite, mostly against
 * the exact bytes on disk. A write replaces one key and leaves the other lines in place, and lines
 * end in CR LF afterwards. The later tests cover what a careless change would break first: several
 * processes writing the same file, and the permissions of the file and its lock file. Each test
 * works in its own temporary directory.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/csp/include/csp_internal.h"
#include "platform/csp/tests/test_support.h"

namespace {

using csp::IniRead;
using csp::IniWrite;

TEST(SettingsFile, WritesReadsAndReplacesValues) {
  csp_test::TempDir dir;
  std::string file = dir.sub("settings.ini");
  EXPECT_FALSE(IniRead(file, "GENERAL", "CDT4Codes").has_value());  // no file yet

  ASSERT_TRUE(IniWrite(file, "GENERAL", "CDT4Codes", "1"));
  ASSERT_TRUE(IniWrite(file, "PERIONOTE", "CaseCode", "D4341,D4342"));
  // This key comes after another section was added, yet must land in the first section and not at
  // the end of the file.
  ASSERT_TRUE(IniWrite(file, "GENERAL", "NetVersion", "7"));
  ASSERT_TRUE(IniWrite(file, "GENERAL", "CDT4Codes", "0"));

  EXPECT_EQ(IniRead(file, "GENERAL", "CDT4Codes"), "0");
  EXPECT_EQ(IniRead(file, "GENERAL", "NetVersion"), "7");
  EXPECT_EQ(IniRead(file, "PERIONOTE", "CaseCode"), "D4341,D4342");
  // Keys of one section stay together, each once.
  EXPECT_EQ(
      csp_test::ReadFile(file),
      "[GENERAL]\r\nCDT4Codes=0\r\nNetVersion=7\r\n\r\n[PERIONOTE]\r\nCaseCode=D4341,D4342\r\n");
}

TEST(SettingsFile, SectionAndKeyIgnoreLetterCase) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  ASSERT_TRUE(IniWrite(file, "GENERAL", "CDT4Codes", "1"));
  EXPECT_EQ(IniRead(file, "General", "cdt4codes"), "1");
  ASSERT_TRUE(IniWrite(file, "general", "CDT4CODES", "2"));
  EXPECT_EQ(IniRead(file, "GENERAL", "CDT4Codes"), "2");
  // The key takes the spelling of the last write, while the section header keeps its first one.
  EXPECT_EQ(csp_test::ReadFile(file), "[GENERAL]\r\nCDT4CODES=2\r\n");
}

TEST(SettingsFile, NullValueRemovesTheKeyOnly) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  ASSERT_TRUE(IniWrite(file, "MAINT", "KWRTLU482957", "1"));
  ASSERT_TRUE(IniWrite(file, "MAINT", "Other", "x"));
  // A null value deletes, which differs from an empty value: that one is stored and reads back as
  // "".
  ASSERT_TRUE(IniWrite(file, "MAINT", "KWRTLU482957", nullptr));
  EXPECT_FALSE(IniRead(file, "MAINT", "KWRTLU482957").has_value());
  EXPECT_EQ(IniRead(file, "MAINT", "Other"), "x");
  // Removing what is not there succeeds and changes nothing.
  EXPECT_TRUE(IniWrite(file, "NOSUCH", "Key", nullptr));
  EXPECT_EQ(IniRead(file, "MAINT", "Other"), "x");
}

TEST(SettingsFile, ValuesKeepBlanksAndEqualSigns) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  ASSERT_TRUE(IniWrite(file, "CHART", "IconButton1", " a=b, c ,,"));
  EXPECT_EQ(IniRead(file, "CHART", "IconButton1"), " a=b, c ,,");
  ASSERT_TRUE(IniWrite(file, "CHART", "Empty", ""));
  EXPECT_EQ(IniRead(file, "CHART", "Empty"), "");
}

TEST(SettingsFile, RefusesTextsThatWouldBreakTheFile) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  // These texts would be read back as something else: a "]" ends the section name early, a "=" the
  // key, and a line break starts a new line.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"GEN]ERAL", "k", "v"},   {"", "k", "v"},   {"S", "a=b", "v"}, {"S", "", "v"},
      {"S", "k", "two\nlines"}, {"S", "[k", "v"}, {"S", " k", "v"},  {"S\n", "k", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IniWrite(file, c.section, c.key, c.value)) << c.section << " " << c.key;
  }
  // ReadFile gives "" for a missing file too, so this holds whether or not a refused write creates
  // the file, as long as nothing is written into it.
  EXPECT_EQ(csp_test::ReadFile(file), "");
}

TEST(SettingsFile, KeepsCommentsAndForeignLines) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  // The input has bare line feeds; rewriting turns them into CR LF even on lines the write does
  // not concern.
  csp_test::WriteFile(file, "; practice settings\n[Network]\nNetIdSync=4\n# note\n");
  ASSERT_TRUE(IniWrite(file, "Network", "NetIdSync", "5"));
  EXPECT_EQ(csp_test::ReadFile(file),
            "; practice settings\r\n[Network]\r\nNetIdSync=5\r\n# note\r\n");
}

TEST(SettingsFile, ParsesIntegers) {
  EXPECT_EQ(csp::ParseSettingInt("10"), 10);
  EXPECT_EQ(csp::ParseSettingInt(" -3 "), -3);
  EXPECT_FALSE(csp::ParseSettingInt("").has_value());
  // The whole text must be a number; leading digits are not enough. The next value has eleven
  // digits and does not fit a 32-bit int.
  EXPECT_FALSE(csp::ParseSettingInt("12abc").has_value());
  EXPECT_FALSE(csp::ParseSettingInt("99999999999").has_value());
}

// Several processes write their own keys into one file at once; every write
// must survive.
TEST(SettingsFile, ConcurrentWritersLoseNothing) {
  csp_test::TempDir dir;
  std::string file = dir.sub("s.ini");
  constexpr int kWriters = 6;
  constexpr int kKeys = 25;
  // Six writers with 25 keys make 150 entries. Two shared sections, "Odd" and "Even", make the
  // processes change the same parts of the file, so a read and rewrite without a common lock would
  // drop entries.
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither goes on with the test nor runs the TempDir
    // destructor, which would delete the directory under the other writers.
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        std::string key =
            std::string("W").append(std::to_string(w)).append("K").append(std::to_string(k));
        // The write stands before "&& ok" so that it is still tried after an earlier one failed.
        // Values are unique: writer 3 with key 7 stores 3007 under "Odd".
        ok =
            IniWrite(file, k % 2 ? "Odd" : "Even", key, std::to_string(w * 1000 + k).c_str()) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // The children must have ended before the file is read, or missing keys could just be late.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) {
      std::string key =
          std::string("W").append(std::to_string(w)).append("K").append(std::to_string(k));
      EXPECT_EQ(IniRead(file, k % 2 ? "Odd" : "Even", key), std::to_string(w * 1000 + k)) << key;
    }
}

}  // namespace

namespace {

// Settings name recently viewed patients: a new settings file and its lock
// file are owner-only under the usual umask 022; a file the practice made
// readable on purpose keeps its mode when rewritten.
TEST(SettingsFile, NewFilesAreOwnerOnlyWhateverTheUmask) {
  csp_test::TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t old = ::umask(022);
  const std::string file = dir.sub("cuspora.ini");
  const bool written = IniWrite(file, "Recent", "Patient1", "7|Okafor, Ada");
  ::umask(old);
  ASSERT_TRUE(written);
  for (const std::string& path : {file, file + ".lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(IniWrite(file, "Recent", "Patient2", "8|Okafor, Ben"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
