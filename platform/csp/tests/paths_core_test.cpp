/*
 * Checks how the library builds directory names and turns the suite's drive paths into paths below
 * a root directory. An empty directory stays empty and an empty root maps nothing, so a missing
 * setting does not turn into a path at the file system's root. The last test covers copying a text
 * into a caller's fixed buffer.
 */
#include <string>

#include "platform/csp/include/csp_internal.h"
#include "platform/csp/tests/test_support.h"

namespace {

TEST(PathsCore, DirectoriesEndWithTheirSeparator) {
  EXPECT_EQ(csp::WithSeparator("/srv/practice"), "/srv/practice/");
  EXPECT_EQ(csp::WithSeparator("/srv/practice/"), "/srv/practice/");
  EXPECT_EQ(csp::WithSeparator(""), "");
}

TEST(PathsCore, DefaultsLieBesideTheDataDirectory) {
  EXPECT_EQ(csp::DefaultExportDir("/srv/demo/data/"), "/srv/demo/export/");
  EXPECT_EQ(csp::DefaultExportDir("/srv/demo/data"), "/srv/demo/export/");
  // A bare name has no parent to take, so the result starts from the current directory.
  EXPECT_EQ(csp::DefaultExportDir("data"), "./export/");
  EXPECT_EQ(csp::DefaultExportDir("/data/"), "/export/");
  EXPECT_EQ(csp::DefaultDriveDir("/srv/demo/data/"), "/srv/demo/drive_c/");
  EXPECT_EQ(csp::DefaultExportDir(""), "");
}

TEST(PathsCore, MapsTheSuiteDrivePaths) {
  // Either slash, doubled slashes and "." are accepted, but ".." is refused even where it would
  // stay below the root, as in "c:\a\..". A path must also name a file, so a trailing separator is
  // refused.
  struct Case {
    const char* suite;
    const char* mapped;  // nullptr: refused
  } cases[] = {
      {"c:\\insintf.csp", "/root/insintf.csp"},
      {"C:\\mcintf.csp", "/root/mcintf.csp"},
      {"c:\\children\\address.out", "/root/children/address.out"},
      {"c:\\logs_new\\proc_log.out", "/root/logs_new/proc_log.out"},
      {"c:/logs_new//./proc_log.txt", "/root/logs_new/proc_log.txt"},
      {"c:\\..\\etc\\passwd", nullptr},
      {"c:\\children\\..\\..\\x", nullptr},
      {"c:\\a\\..", nullptr},
      {"d:\\insintf.csp", nullptr},
      {"insintf.csp", nullptr},
      {"c:insintf.csp", nullptr},
      {"c:\\", nullptr},
      {"c:\\children\\", nullptr},
      {"/etc/passwd", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto mapped = csp::MapDrivePath("/root", c.suite);
    if (c.mapped) {
      ASSERT_TRUE(mapped.has_value()) << c.suite;
      EXPECT_EQ(*mapped, c.mapped) << c.suite;
    } else {
      EXPECT_FALSE(mapped.has_value()) << c.suite << " gave " << mapped.value_or("");
    }
  }
  EXPECT_FALSE(csp::MapDrivePath("", "c:\\insintf.csp").has_value());
}

TEST(PathsCore, CopyOutRefusesWhatDoesNotFit) {
  // Six bytes hold five characters and the closing zero; a sixth character is refused, and the
  // buffer is emptied, not cut short.
  char buf[6];
  EXPECT_TRUE(csp::CopyOut("abcde", buf, sizeof buf));
  EXPECT_STREQ(buf, "abcde");
  EXPECT_FALSE(csp::CopyOut("abcdef", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(csp::CopyOut("a", nullptr, 4));
}

}  // namespace
