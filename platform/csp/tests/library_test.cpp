/*
 * Exercises the services csp32 offers the applications: stored settings, folders, the list of
 * recent patients, messages, country labels, starting programs and placing dialogs. Each test gets
 * an empty data folder from LibraryTest, and what it stores there is read back through the
 * library. Tests that show messages or windows first call Answers, which scripts the replies, and
 * end with Finish, after which the transcript can be read.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/csp/tests/library_fixture.h"

namespace {

using csp_test::LibraryTest;
using csp_test::ScopedEnv;

TEST_F(LibraryTest, SuiteAndApplicationSettingsRoundTrip) {
  // Nothing is stored yet, so the default passed in comes back.
  EXPECT_EQ(CSP_ReadSettingInt("CSCTREEM", "RETRY", 10), 10);
  ASSERT_EQ(CSP_WriteSettingInt("CSCTREEM", "RETRY", 20), 1);
  ASSERT_EQ(CSP_WriteSettingInt("CSCTREEM", "PAUSE", -5), 1);
  EXPECT_EQ(CSP_ReadSettingInt("CSCTREEM", "RETRY", 10), 20);
  // Section and key are matched without regard to case, and the minus sign survives storing.
  EXPECT_EQ(CSP_ReadSettingInt("cscTreem", "pause", 0), -5);

  char buf[210];
  // The result is the length of the text delivered, and a default counts too: 1 for ".", and 11
  // for the two codes below.
  EXPECT_EQ(CSP_ReadSettingStr("PERIONOTE", "CaseCode", ".", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, ".");
  ASSERT_EQ(CSP_WriteSettingStr("PERIONOTE", "CaseCode", "D4341,D4342"), 1);
  EXPECT_EQ(CSP_ReadSettingStr("PERIONOTE", "CaseCode", ".", buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "D4341,D4342");
  // A short buffer gets what fits.
  char small[6];
  // Six bytes hold five characters and the terminator, and the result is the number copied, not
  // the full length of 11.
  EXPECT_EQ(CSP_ReadSettingStr("PERIONOTE", "CaseCode", ".", small, sizeof small), 5);
  EXPECT_STREQ(small, "D4341");

  // The application's settings are a file of their own.
  EXPECT_EQ(CSP_ReadAppSettingInt("CSCTREEM", "RETRY", 7, "CUSPORA"), 7);
  ASSERT_EQ(CSP_WriteAppSettingInt("Maint", "EnableDateChange", 1, "CUSPORA"), 1);
  EXPECT_EQ(CSP_ReadAppSettingInt("MAINT", "ENABLEDATECHANGE", 0, "CUSPORA"), 1);
  EXPECT_EQ(CSP_ReadSettingInt("Maint", "EnableDateChange", 0), 0);
  EXPECT_TRUE(std::filesystem::exists(data_ + "/cuspora.ini"));
  EXPECT_TRUE(std::filesystem::exists(data_ + "/settings.ini"));
  // An integer setting holding a text gives the default.
  ASSERT_EQ(CSP_WriteAppSettingStr("GENERAL", "DEF_BILLTYPE", "two", "CUSPORA"), 1);
  EXPECT_EQ(CSP_ReadAppSettingInt("GENERAL", "DEF_BILLTYPE", 1, "CUSPORA"), 1);
}

// A null pointer and an empty text both delete the entry. Reading with a default tells this apart
// from storing an empty value, because a key that is still present would not give "dflt".
TEST_F(LibraryTest, WritingNoValueRemovesTheSetting) {
  ASSERT_EQ(CSP_WriteAppSettingStr("MAINT", "KWRTLU482957", "1", "CUSPORA"), 1);
  EXPECT_EQ(CSP_ReadAppSettingInt("MAINT", "KWRTLU482957", 0, "CUSPORA"), 1);
  ASSERT_EQ(CSP_WriteAppSettingStr("MAINT", "KWRTLU482957", nullptr, "CUSPORA"), 1);
  EXPECT_EQ(CSP_ReadAppSettingInt("MAINT", "KWRTLU482957", 0, "CUSPORA"), 0);
  ASSERT_EQ(CSP_WriteAppSettingStr("MAINT", "KWRTLU482957", "1", "CUSPORA"), 1);
  ASSERT_EQ(CSP_WriteAppSettingStr("MAINT", "KWRTLU482957", "", "CUSPORA"), 1);
  char buf[16];
  CSP_ReadAppSettingStr("MAINT", "KWRTLU482957", "dflt", buf, sizeof buf, "CUSPORA");
  EXPECT_STREQ(buf, "dflt");
  ASSERT_EQ(CSP_WriteSettingStr("GENERAL", "CDT4Codes", "1"), 1);
  ASSERT_EQ(CSP_WriteSettingStr("GENERAL", "CDT4Codes", nullptr), 1);
  EXPECT_EQ(CSP_ReadSettingInt("GENERAL", "CDT4Codes", 0), 0);
}

TEST_F(LibraryTest, SettingsRefuseUnsafeNamesAndMissingDataDirectory) {
  // An application name is never a path.
  EXPECT_EQ(CSP_WriteAppSettingInt("S", "K", 1, "../evil"), 0);
  EXPECT_EQ(CSP_WriteAppSettingInt("S", "K", 1, "a/b"), 0);
  // Taken as a path from the data folder, "../evil" would have ended up here, one level higher.
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("evil.ini")));
  EXPECT_EQ(CSP_ReadAppSettingInt("S", "K", 9, "../evil"), 9);
  // Settings are kept as lines of a file, so a value with a line end would break into a second
  // line.
  EXPECT_EQ(CSP_WriteSettingStr("S", "K", "two\nlines"), 0);

  // Both sources of the data folder have to go, the option and the environment variable. Without a
  // folder, writing reports 0 and reading still falls back to the default.
  SetPlatformOption("data", nullptr);
  ScopedEnv noData("CUSPORA_DATA", nullptr);
  EXPECT_EQ(CSP_WriteSettingInt("S", "K", 1), 0);
  EXPECT_EQ(CSP_ReadSettingInt("S", "K", 3), 3);
}

TEST_F(LibraryTest, DirectoriesFromOptionsEnvironmentAndDefaults) {
  char buf[512];
  // SetUp has already set the data option, so this variable is present but must lose.
  ScopedEnv envData("CUSPORA_DATA", "/env/data");
  ScopedEnv envExport("CUSPORA_EXPORT", nullptr);
  // The option wins over the environment.
  ASSERT_GT(CSP_GetDataPath(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), data_ + "/");
  ASSERT_GT(CSP_GetExportPath(buf, sizeof buf), 0);
  // Without an option or variable, the export folder is placed beside the data folder and not
  // inside it.
  EXPECT_EQ(std::string(buf), dir_.path() + "/export/");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.sub("export")));  // made for the reports

  std::string exportDir = dir_.sub("reports");
  {
    // The variable lasts only to the end of this block, so the option tested next stands alone.
    ScopedEnv env("CUSPORA_EXPORT", exportDir.c_str());
    ASSERT_GT(CSP_GetExportPath(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), exportDir + "/");
  }
  // This value already ends in a slash, and the result must not get a second one.
  SetPlatformOption("export", (exportDir + "-opt/").c_str());
  ASSERT_GT(CSP_GetExportPath(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), exportDir + "-opt/");

  SetPlatformOption("data", nullptr);
  ASSERT_GT(CSP_GetDataPath(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/env/data/");

  // A buffer too small for the path gets nothing.
  char tiny[5];
  // A path cut short would name a different folder, so the answer is 0 and an empty text, unlike
  // settings, which are cut to fit.
  EXPECT_EQ(CSP_GetDataPath(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

TEST_F(LibraryTest, DrivePathsMapUnderTheDriveRoot) {
  char buf[512];
  ASSERT_GT(CSP_MapDrivePath("c:\\insintf.csp", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), dir_.path() + "/drive_c/insintf.csp");  // default beside data
  std::string root = dir_.sub("c");
  SetPlatformOption("drive-c", root.c_str());
  // Backslashes become slashes and the folder for the file is created, so the caller can open the
  // file right away.
  ASSERT_GT(CSP_MapDrivePath("c:\\logs_new\\proc_log.out", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/logs_new/proc_log.out");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/logs_new"));
  // Climbing out of the root, a drive other than c and a null path are all refused with 0.
  EXPECT_EQ(CSP_MapDrivePath("c:\\..\\secret", buf, sizeof buf), 0);
  EXPECT_EQ(CSP_MapDrivePath("e:\\insintf.csp", buf, sizeof buf), 0);
  EXPECT_EQ(CSP_MapDrivePath(nullptr, buf, sizeof buf), 0);
}

// After the five calls the list is 104, 101, 103. Adding 101 again moved it and replaced its text
// without making a second entry, so 104 pushed out 102, by then the oldest.
TEST_F(LibraryTest, RecentPatientsNewestFirstThreeAtMost) {
  int32_t id = 0;
  char line[128];
  EXPECT_EQ(CSP_GetRecentPatient(1, line, sizeof line), 0);
  CSP_AddRecentPatient("*Smith, John\t01/02/1970\tDDS1\t\t101N", 101);
  CSP_AddRecentPatient("Jones, Ann;50%|x\t\t\t\t102N", 102);
  CSP_AddRecentPatient("Brown, Al\t\t\t\t103N", 103);
  CSP_AddRecentPatient("Smith, John (again)", 101);  // moves to the front
  CSP_AddRecentPatient("Green, Eve", 104);           // pushes the oldest out
  id = CSP_GetRecentPatient(1, line, sizeof line);
  EXPECT_EQ(id, 104);
  EXPECT_STREQ(line, "Green, Eve");
  EXPECT_EQ(CSP_GetRecentPatient(2, line, sizeof line), 101);
  EXPECT_STREQ(line, "Smith, John (again)");
  EXPECT_EQ(CSP_GetRecentPatient(3, line, sizeof line), 103);
  EXPECT_STREQ(line, "Brown, Al\t\t\t\t103N");
  EXPECT_EQ(CSP_GetRecentPatient(4, line, sizeof line), 0);
  // Positions for reading start at 1, so 0 is as invalid as one past the end.
  EXPECT_EQ(CSP_GetRecentPatient(0, line, sizeof line), 0);

  // Removes 101, and 103 moves up to close the gap.
  CSP_DropRecentPatient(1);  // counted from 0: the second entry
  EXPECT_EQ(CSP_GetRecentPatient(1, line, sizeof line), 104);
  EXPECT_EQ(CSP_GetRecentPatient(2, line, sizeof line), 103);
  EXPECT_EQ(CSP_GetRecentPatient(3, line, sizeof line), 0);

  // Texts with separators and tabs come back unchanged.
  CSP_AddRecentPatient("Jones, Ann;50%|x\t\t\t\t102N", 102);
  EXPECT_EQ(CSP_GetRecentPatient(1, line, sizeof line), 102);
  EXPECT_STREQ(line, "Jones, Ann;50%|x\t\t\t\t102N");
  char shortLine[6];
  // The number is still complete when the text has to be cut to the buffer.
  EXPECT_EQ(CSP_GetRecentPatient(1, shortLine, sizeof shortLine), 102);
  EXPECT_STREQ(shortLine, "Jones");
}

// The script must list its answers in the order the messages appear. The first two name a message
// by number; the third gives the full text, which shows that 18 was put into it as the table's
// name and number.
TEST_F(LibraryTest, NumberedMessagesReachTheFrontEndWithTheirNumber) {
  Answers(
      "message OK #3001\n"
      "message Yes #6083\n"
      "message OK \"The patient table (table 18) is already open; it is used as it is.\"\n");
  EXPECT_EQ(CSP_MessageNum(nullptr, 6, 3001, 0, 0, 0), IDOK);
  EXPECT_EQ(CSP_MessageNum(nullptr, 6, 6083, 0, 0, MB_YESNO), IDYES);
  EXPECT_EQ(CSP_MessageNum(nullptr, 6, 9048, 18, 0, 0), IDOK);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
  EXPECT_NE(Transcript().find("3001"), std::string::npos);
}

// The leading ~ goes with a fragment of the message in place of its whole text. The tables are
// passed as numbers and must appear by name: 75 as guarantor aging, 282 as claim and 18 as
// patient.
TEST_F(LibraryTest, LockedRetryAndDatabaseErrorsNameTheTable) {
  Answers(
      "message Yes \"~guarantor aging table is in use\"\n"
      "message No \"~claim table is in use\"\n"
      "message OK \"~patient table: the record was not found (error 101, file 19)\"\n"
      "message OK \"~was not found in\"\n");
  // The message is answered with Yes or No, but the caller gets IDRETRY or IDCANCEL and should
  // test for those.
  EXPECT_EQ(CSP_LockedRetry(nullptr, 75), IDRETRY);
  EXPECT_EQ(CSP_LockedRetry(nullptr, 282), IDCANCEL);
  CSP_DBError(nullptr, 18, 101, 19);
  CSP_DBFindErr(nullptr);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(LibraryTest, CountryLabelsAndPostalConvention) {
  EXPECT_EQ(CSP_PostalFormat(0), 0);  // no profile: the United States
  EXPECT_STREQ(CSP_GetString(0), "SS #");
  EXPECT_STREQ(CSP_GetString(1), "State");
  EXPECT_STREQ(CSP_GetString(2), "Zip Code");
  // The label for a dialog field carries an ampersand, which marks its shortcut key in Windows.
  EXPECT_STREQ(CSP_GetString(10), "&SS #");
  // The profile changes in the middle of the test and the next call must follow it, so the country
  // can't be remembered from the first call.
  csp_test::WriteFile(data_ + "/win.ini", "[Intl]\r\niCountry=2\r\n");
  EXPECT_EQ(CSP_PostalFormat(0), 1);
  EXPECT_STREQ(CSP_GetString(0), "SIN");
  EXPECT_STREQ(CSP_GetString(1), "Province");
  csp_test::WriteFile(data_ + "/win.ini", "[Intl]\r\niCountry=44\r\n");
  EXPECT_EQ(CSP_PostalFormat(0), 2);
  EXPECT_STREQ(CSP_GetString(1), "");
  // An index past the labels gives an empty text, never a null pointer.
  EXPECT_STREQ(CSP_GetString(99), "");
}

TEST_F(LibraryTest, NotepadOpensTheReportViewerAndOtherProgramsStartWithoutAShell) {
  // Answers the message that CSP_DialPhone shows further down, where the stored digits appear
  // formatted.
  Answers("message OK \"~Home: (555)123-4567\"\n");
  // The blank in the folder name checks that everything after "notepad.exe " is taken as one path
  // and not split.
  std::string report = dir_.sub("my reports/Address.err");
  std::filesystem::create_directories(dir_.sub("my reports"));
  csp_test::WriteFile(report, "   Address Check - \r\n");
  EXPECT_EQ(CSP_RunProgram(("notepad.exe " + report).c_str(), 5), 1);
  // A shell would create the file named after ">"; here it is only an argument.
  std::string marker = dir_.sub("made-by-shell");
  // The result 1 says only that the program was started; true ignores its arguments.
  EXPECT_EQ(CSP_RunProgram(("true > " + marker).c_str(), 5), 1);
  EXPECT_EQ(CSP_RunProgram("no-such-program-of-cuspora", 5), 0);
  CSP_DialPhone(nullptr, "5551234567", "");
  EXPECT_EQ(Finish(), 0);
  std::string t = Transcript();
  EXPECT_NE(t.find(report), std::string::npos) << t;
  EXPECT_NE(t.find("true > "), std::string::npos) << t;
  ::usleep(200 * 1000);
  // Programs are started without waiting for them, so the pause above gives a wrongly used shell
  // time to create the file before its absence is checked.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace

namespace {

// Leaves every message to the default handling, so nothing but the call under test moves the
// windows.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(LibraryTest, PlaceDialogCentresOverTheReferenceWindow) {
  // No message is expected; the call is needed for the scripted front end, in which the windows
  // are created.
  Answers("");
  WNDCLASS wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "CspPlaceTest";
  RegisterClass(&wc);
  // The reference is deliberately off the origin and larger than the dialog, so mixing up position
  // and size would show.
  HWND main = CreateWindow("CspPlaceTest", "main", WS_OVERLAPPED, 20, 70, 500, 100, nullptr,
                           nullptr, nullptr, nullptr);
  HWND dialog = CreateWindow("CspPlaceTest", "dialog", WS_POPUP, 0, 0, 200, 40, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_TRUE(main && dialog);
  RECT r{};
  CSP_PlaceDialog(dialog, main, 10);
  ASSERT_TRUE(GetWindowRect(dialog, &r));
  // With these numbers the corner is at 20 + 150 = 170 and 70 + 30 = 100.
  EXPECT_EQ(r.left, 20 + (500 - 200) / 2);
  EXPECT_EQ(r.top, 70 + (100 - 40) / 2);
  EXPECT_EQ(r.right - r.left, 200);  // the size stays
  EXPECT_EQ(r.bottom - r.top, 40);

  CSP_PlaceDialog(dialog, main, 3);  // other codes: the reference's corner
  ASSERT_TRUE(GetWindowRect(dialog, &r));
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 70);

  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  CSP_PlaceDialog(dialog, nullptr, 10);  // no reference: the screen
  ASSERT_TRUE(GetWindowRect(dialog, &r));
  // The desktop starts at 0, 0, so its right and bottom edges serve as width and height.
  EXPECT_EQ(r.left, (screen.right - 200) / 2);
  EXPECT_EQ(r.top, (screen.bottom - 40) / 2);
  EXPECT_EQ(Finish(), 0);
}

}  // namespace
