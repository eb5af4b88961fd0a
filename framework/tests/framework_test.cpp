// Progress dialogs, report files and date fields, driven through the
// scripted front end with maint's own dialog templates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winext.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/csp/include/csp32.h"
#include "framework/abort.h"
#include "framework/datefield.h"
#include "framework/report.h"
#include "framework/table_walk.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps \r\n as stored, so expectations can tell the line ends apart. A file that
// cannot be opened reads as an empty string, not as an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

const char kDateDialog[] = R"(
dialog DLG_TEST_DATE 10 10 120 40
  caption "Date Test"
  edit 2000 "" 8 8 60 12
  defpushbutton 1 "OK" 8 24 40 14
  pushbutton 2 "Cancel" 60 24 40 14
end
)";

// TRUE for WM_INITDIALOG lets the dialog manager set the first focus; FALSE leaves every other
// message to its default handling.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Gives each test its own temporary folder, a fixed date, two resource modules and an enabled
// owner window. Options, environment and desktop are process-wide, so TearDown has to put them
// back before the next test.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/cuspora-framework-XXXXXX";
    root_ = mkdtemp(name);
    // The trailing slash matters: the tests build a report's path by appending the bare file name
    // to this string.
    exportDir_ = root_ + "/export/";
    fs::create_directories(exportDir_);
    SetPlatformOption("data", (root_ + "/data").c_str());
    SetPlatformOption("export", exportDir_.c_str());
    // Fixes today for the whole process; the title dates and the century chosen for two-digit
    // years in the tests below depend on it.
    setenv("CUSPORA_TODAY", "2026-12-16", 1);

    instance_ = RegisterResourceModule(
        "maint-resources", ReadText(CUSPORA_SOURCE_DIR "/resources/maint/maint.rc").c_str());
    ASSERT_NE(instance_, nullptr);
    dateInstance_ = RegisterResourceModule("framework-test", kDateDialog);
    ASSERT_NE(dateInstance_, nullptr);
    WNDCLASS wc = {};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "FrameworkOwner";
    RegisterClass(&wc);
    owner_ = CreateWindow("FrameworkOwner", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                          nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }

  void TearDown() override {
    ResetDesktop();
    unsetenv("CUSPORA_TODAY");
    SetPlatformOption("data", nullptr);
    SetPlatformOption("export", nullptr);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Loads the answers for the dialogs and messages a test expects. An ASSERT in a helper leaves
  // only the helper, so the calling test runs on after a failure here, already marked as failed.
  void Answer(const std::string& answers) {
    char error[256] = "";
    ASSERT_TRUE(StartScriptedFrontEnd(answers.c_str(), "answers", error, sizeof error)) << error;
  }

  std::string root_;
  std::string exportDir_;
  HINSTANCE instance_ = nullptr;
  HINSTANCE dateInstance_ = nullptr;
  HWND owner_ = nullptr;
};

// ---------------------------------------------------------------------------
// Abort and count dialogs
// ---------------------------------------------------------------------------

TEST_F(FrameworkTest, AbortDialogWithoutTitleIsCalledAbortAndDisablesItsOwner) {
  Answer("");
  ASSERT_EQ(OpenAbortDialog(owner_, instance_, "", 1), 1);
  char caption[64] = "";
  GetWindowText(AbortWindow, caption, sizeof caption);
  EXPECT_STREQ(caption, "ABORT");
  EXPECT_FALSE(IsWindowEnabled(owner_));
  SetAbortLine(owner_, "Address Count", 0);
  SetAbortLine(owner_, "12", 1);
  char line[64] = "";
  GetDlgItemText(AbortWindow, 103, line, sizeof line);
  EXPECT_STREQ(line, "Address Count");
  GetDlgItemText(AbortWindow, 102, line, sizeof line);
  EXPECT_STREQ(line, "12");
  EXPECT_EQ(CheckAbort(), 0);
  CloseAbortDialog(owner_);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(AbortWindow, nullptr);
  EXPECT_EQ(ScriptedFailureCount(), 0);
}

TEST_F(FrameworkTest, AbortAnsweredCancelKeepsTheWalkGoing) {
  // The script presses Abort after one pump and answers the question with Cancel. Both happen
  // inside the five checks below, and each of those must still return 0.
  Answer("abort \"Abort Address Check\" after 1\nmessage Cancel \"Abort Procedure?\"\n");
  ASSERT_EQ(OpenAbortDialog(owner_, instance_, "Abort Address Check", 1), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CheckAbort(), 0) << i;
  EXPECT_NE(AbortWindow, nullptr);
  EXPECT_TRUE(IsWindow(AbortWindow));
  CloseAbortDialog(owner_);
  EXPECT_EQ(FinishFrontEnd(0), 0);  // both steps were used
}

TEST_F(FrameworkTest, AbortAnsweredOkStopsTheWalkAndStaysAborted) {
  Answer("abort \"Abort Address Check\" after 2\nmessage OK \"Abort Procedure?\"\n");
  ASSERT_EQ(OpenAbortDialog(owner_, instance_, "Abort Address Check", 1), 1);
  // The bound of 10 ends the loop even if the abort never arrives; the count would then be 10 and
  // fail the comparison with 2.
  int checks = 0;
  while (CheckAbort() == 0 && checks < 10) ++checks;
  EXPECT_EQ(checks, 2);  // pumped twice, then Abort was pressed in the third
  EXPECT_EQ(AbortFlag, 1);
  EXPECT_EQ(AbortWindow, nullptr);
  // The abort is remembered after the window is gone, so a later check still stops the run. The
  // owner stays disabled until CloseAbortDialog, which therefore has to be called after an abort
  // as well.
  EXPECT_EQ(CheckAbort(), 1);
  EXPECT_FALSE(IsWindowEnabled(owner_));
  CloseAbortDialog(owner_);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(FinishFrontEnd(0), 0);  // both steps were used
}

TEST_F(FrameworkTest, EnterInACountDialogAbortsLikeItsButton) {
  Answer("");
  CountDialog count = {};
  ASSERT_EQ(OpenCountDialog(&count, owner_, instance_, "DLG_CHKABORTGUAR"), 1);
  SetCountField(&count, 11, 42);
  char text[16] = "";
  GetDlgItemText(count.window, 11, text, sizeof text);
  EXPECT_STREQ(text, "42");
  EXPECT_EQ(PumpCountDialog(&count), 1);
  // The key goes to the control with id 10, not to the dialog itself, so the pump has to turn
  // Enter on a child control into an abort.
  PostMessage(GetDlgItem(count.window, 10), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(PumpCountDialog(&count), 0);
  EXPECT_EQ(count.abortFlag, 1);
  EXPECT_EQ(count.window, nullptr);
  // The abort has already cleared count.window, so closing must cope with a null window and still
  // leave the owner enabled.
  CloseCountDialog(&count);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// The program must always end when asked: a quit taken by a progress pump is
// put back for the main loop, and SIGTERM, SIGHUP or a close of the busy main
// window stop a run as Abort does.

LRESULT CALLBACK BusyMainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A disabled main window means a progress dialog is running over it. Returning 0 here keeps
  // DefWindowProc from destroying the window under the run; an enabled window closes in the usual
  // way.
  if (message == WM_CLOSE && !IsWindowEnabled(hwnd)) {
    RequestProgramEnd();
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(FrameworkTest, AQuitTakenByAProgressPumpStopsTheRunAndReachesTheMainLoop) {
  // Puts both kinds of dialog behind one interface where pump returns 1 to go on and 0 to stop.
  // CheckAbort answers the other way round, so its case inverts the result.
  struct Case {
    const char* what;
    std::function<int()> open;
    std::function<int()> pump;
    std::function<void()> close;
  };
  // Declared outside the table because the three count dialog lambdas capture it by reference and
  // must share one dialog state.
  CountDialog count = {};
  Case cases[] = {
      {"count dialog",
       [&] { return OpenCountDialog(&count, owner_, instance_, "DLG_CHKABORTGUAR"); },
       [&] { return PumpCountDialog(&count); }, [&] { CloseCountDialog(&count); }},
      {"abort dialog", [&] { return OpenAbortDialog(owner_, instance_, "Abort Test", 1); },
       [&] { return CheckAbort() == 0 ? 1 : 0; }, [&] { CloseAbortDialog(owner_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer("");
    ASSERT_EQ(c.open(), 1);
    EXPECT_EQ(c.pump(), 1);
    // The exit code 5 is there to be recognised: the main loop must receive the same code in
    // wParam, not just some quit message.
    PostQuitMessage(5);
    EXPECT_EQ(c.pump(), 0);  // the run stops
    c.close();
    MSG msg;
    // GetMessage returns FALSE for WM_QUIT. The pump has already taken that message off the queue,
    // so this holds only if the quit was posted again.
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));  // and the main loop ends
    EXPECT_EQ(msg.wParam, 5u);
  }
}

TEST_F(FrameworkTest, EndSignalsAndABusyCloseStopTheRunAsAbortDoes) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = BusyMainProc;
  wc.lpszClassName = "BusyMain";
  RegisterClass(&wc);
  struct Case {
    const char* what;
    std::function<void(HWND)> ask;
  } cases[] = {
      {"SIGTERM", [](HWND) { raise(SIGTERM); }},
      {"SIGHUP", [](HWND) { raise(SIGHUP); }},
      {"close from another program", [](HWND main) { PostMessage(main, WM_CLOSE, 0, 0); }},
  };
  // Must come before the first raise, since the default action of SIGTERM and SIGHUP would end the
  // test process.
  CatchEndSignals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer("");
    // The request outlives the dialog that saw it. Without clearing it, the previous case's
    // request would still be set and the first pump below could not be expected to return 1.
    ForgetProgramEndRequest();
    HWND main = CreateWindow("BusyMain", "Main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    CountDialog count = {};
    ASSERT_EQ(OpenCountDialog(&count, main, instance_, "DLG_CHKABORTGUAR"), 1);
    EXPECT_EQ(PumpCountDialog(&count), 1);
    // The signals are raised directly, while WM_CLOSE is only posted and reaches BusyMainProc when
    // the next pump dispatches it. The same single pump has to notice either.
    c.ask(main);
    EXPECT_EQ(PumpCountDialog(&count), 0);
    EXPECT_EQ(count.abortFlag, 1);
    EXPECT_TRUE(ProgramEndRequested());
    EXPECT_TRUE(IsWindow(main)) << "the window waits for the run to end";
    // The dialog is closed before its owner is destroyed, the order a run follows when it unwinds.
    CloseCountDialog(&count);
    DestroyWindow(main);
  }
  // Signal handlers belong to the process, so the defaults are put back for the tests that follow.
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  ForgetProgramEndRequest();
}

// ---------------------------------------------------------------------------
// Report files
// ---------------------------------------------------------------------------

TEST_F(FrameworkTest, TitleLinesOfEveryForm) {
  // The forms differ in their endings as well as their dates. kTitleClock keeps the newline of a
  // ctime style text before the final \r\n, kTitleClockNoLf drops it, and only kTitleShortDate
  // adds the report name. The clock forms expect noon, as CUSPORA_TODAY holds a date without a
  // time.
  struct Case {
    ReportTitleForm form;
    const char* expected;
  } cases[] = {
      {kTitleSuiteDate, "   Check - 12/16/2026\r\n\r\n"},
      {kTitleNone, "   Check - \r\n\r\n"},
      {kTitleShortDate, "   Check - 12/16/26 - T.ERR\r\n\r\n"},
      {kTitleClock, "   Check - Wed Dec 16 12:00:00 2026\n\r\n"},
      {kTitleClockNoLf, "   Check - Wed Dec 16 12:00:00 2026\r\n"},
  };
  for (const Case& c : cases) {
    ReportFile report = {"   Check - ", c.form, ""};
    SetReportName(&report, "T.ERR", "DEFAULT.ERR");
    ASSERT_EQ(StartReport(&report), 1);
    EXPECT_EQ(ReadText(exportDir_ + "T.ERR"), c.expected) << c.form;
  }
}

TEST_F(FrameworkTest, EachRunStartsTheReportAnewAndLinesAppend) {
  ReportFile report = {"T - ", kTitleNone, ""};
  // An empty name selects the default given as the last argument.
  SetReportName(&report, "", "RUN.ERR");
  EXPECT_STREQ(report.name, "RUN.ERR");
  ASSERT_EQ(StartReport(&report), 1);
  AppendReportLine(&report, "first run");
  // Starting again empties the file, so "first run" must be gone at the end. AppendReportLine adds
  // a space and \r\n to its text, while AppendReportRaw writes exactly what it is given.
  ASSERT_EQ(StartReport(&report), 1);
  AppendReportLine(&report, "second run");
  AppendReportRaw(&report, "raw\r\n");
  EXPECT_EQ(ReadText(exportDir_ + "RUN.ERR"), "T - \r\n\r\nsecond run \r\nraw\r\n");
}

TEST_F(FrameworkTest, AppendingToAMissingReport) {
  ReportFile report = {"T - ", kTitleNone, ""};
  SetReportName(&report, "NEW.ERR", "X");
  // WriteReport in append mode does not create a file and returns 0. That refusal is not kept as a
  // failure of the report: AppendReportLine then creates the file, and the same append succeeds
  // after it.
  EXPECT_EQ(WriteReport(&report, "appended", kReportAppend), 0);
  EXPECT_FALSE(fs::exists(exportDir_ + "NEW.ERR"));
  AppendReportLine(&report, "line");
  EXPECT_EQ(ReadText(exportDir_ + "NEW.ERR"), "line \r\n");
  EXPECT_EQ(WriteReport(&report, "more", kReportAppend), 1);
  EXPECT_EQ(ReadText(exportDir_ + "NEW.ERR"), "line \r\nmore\r\n");
}

TEST_F(FrameworkTest, AnOverlongExportPathIsRefused) {
  std::string longDir = root_ + "/";
  // Builds a path of exactly 250 characters from folder names of at most 60. From a 30 character
  // start the length grows to 91, 152, 213 and 251; it is then cut to 249 and closed with a slash.
  // The ten characters of chkemp.log bring the full path to 260.
  while (longDir.size() < 250)
    longDir += std::string(std::min<size_t>(60, 250 - longDir.size()), 'x') + "/";
  longDir.resize(249);
  longDir += "/";
  fs::create_directories(longDir);
  SetPlatformOption("export", longDir.c_str());
  Answer("message OK \"Path too long\"\n");
  ReportFile report = {"  Employer Purge Log - ", kTitleNone, ""};
  SetReportName(&report, "chkemp.log", "chkemp.log");
  EXPECT_EQ(AppendReportTexts(&report, "a", nullptr, "b"), 0);
  EXPECT_FALSE(fs::exists(longDir + "chkemp.log"));
  EXPECT_EQ(ScriptedFailureCount(), 0);
}

TEST_F(FrameworkTest, ReportNamesTypedByTheUserAreFileNames) {
  // Slash, backslash and colon each count as naming a folder. "../x" breaks two rules and expects
  // the folder message, so that check comes before the one for "..". The ".." rule covers the
  // middle of a name too, as "x..y" shows. The extra backslashes escape quotes inside the script's
  // own quoted text.
  struct Case {
    const char* name;
    int accepted;
    const char* message;
  } cases[] = {
      {"GUARFILE.ERR", 1, nullptr},
      {"a.b", 1, nullptr},
      {"../x", 0, "The report name must be a file name without a folder."},
      {"..\\x", 0, "The report name must be a file name without a folder."},
      {"c:x.err", 0, "The report name must be a file name without a folder."},
      {"/etc", 0, "The report name must be a file name without a folder."},
      {"..", 0, "The report name must not contain \\\"..\\\"."},
      {"x..y", 0, "The report name must not contain \\\"..\\\"."},
      {"a\rb.err", 0, "The report name must not contain control characters."},
      {"\x1b[2J.err", 0, "The report name must not contain control characters."},
      {"tab\t.err", 0, "The report name must not contain control characters."},
  };
  for (const Case& c : cases) {
    // An accepted name gets an empty script, so a message box shown for it would find no answer
    // waiting.
    Answer(c.message ? std::string("message OK \"") + c.message + "\"\n" : "");
    EXPECT_EQ(CheckReportName(owner_, c.name), c.accepted) << c.name;
    EXPECT_EQ(ScriptedFailureCount(), 0) << c.name;
  }
}

// A report is the only record of what a changing run did: it is private,
// written to the file the run created and nowhere else, and a write that fails
// is reported to the run, which stops.

TEST_F(FrameworkTest, ReportsAreOwnerOnlyWhateverTheUmask) {
  // A mask of 022 takes away only write permission for group and others, and 0 takes away nothing.
  // The expected 0600 therefore has to come from the mode the report code asks for.
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    mode_t old = umask(mask);
    ReportFile report = {"T - ", kTitleNone, ""};
    SetReportName(&report, "MODE.ERR", "X");
    ASSERT_EQ(StartReport(&report), 1);
    EXPECT_EQ(CloseReport(&report), 1);
    ReportFile appended = {"T - ", kTitleNone, ""};
    SetReportName(&appended, "APPEND.ERR", "X");
    // A creation mode applies only when a file is created. The file left by the first pass is
    // removed so that the second mask is tested on a new one.
    fs::remove(exportDir_ + "APPEND.ERR");
    ASSERT_EQ(AppendReportLine(&appended, "line"), 1);
    CloseReport(&appended);
    umask(old);
    for (const char* name : {"MODE.ERR", "APPEND.ERR"}) {
      struct stat st {};
      ASSERT_EQ(stat((exportDir_ + name).c_str(), &st), 0);
      // Masking with 0777 drops the file type bits that st_mode also carries.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name << " under umask " << mask;
    }
  }
}

TEST_F(FrameworkTest, ASymlinkAtTheReportNameIsNeverFollowed) {
  const std::string victim = root_ + "/victim.txt";
  const std::string path = exportDir_ + "SWAP.ERR";
  struct Case {
    const char* name;
    bool swapMidRun;  // false: the link is there before the run starts
  } cases[] = {{"link before the run", false}, {"link swapped in mid-run", true}};
  for (const Case& c : cases) {
    // Written afresh for each case, so a change made in one case cannot hide in the next.
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << "keep me\n";
    fs::remove(path);
    // With the link already in place the start must still succeed, by putting a regular file where
    // the link was and not by opening its target.
    if (!c.swapMidRun) fs::create_symlink(victim, path);
    ReportFile report = {"T - ", kTitleNone, ""};
    SetReportName(&report, "SWAP.ERR", "X");
    ASSERT_EQ(StartReport(&report), 1) << c.name;
    ASSERT_EQ(AppendReportLine(&report, "first"), 1) << c.name;
    if (c.swapMidRun) {
      // Moves the run's own file away and puts a link at its old name. The next lines must land in
      // moved.err, which works only if the report keeps writing to the file it opened at the start
      // and does not open the path again.
      fs::rename(path, root_ + "/moved.err");
      fs::create_symlink(victim, path);
    }
    EXPECT_EQ(AppendReportLine(&report, "second"), 1) << c.name;
    EXPECT_EQ(WriteReport(&report, "third", kReportAppend), 1) << c.name;
    CloseReport(&report);
    EXPECT_EQ(ReadText(victim), "keep me\n") << c.name;
    const std::string written = c.swapMidRun ? root_ + "/moved.err" : path;
    EXPECT_FALSE(fs::is_symlink(written)) << c.name;
    EXPECT_EQ(ReadText(written), "T - \r\n\r\nfirst \r\nsecond \r\nthird\r\n") << c.name;
  }
  // Appending without a run of its own does not follow a link either.
  fs::remove(path);
  fs::create_symlink(victim, path);
  ReportFile report = {"T - ", kTitleNone, ""};
  SetReportName(&report, "SWAP.ERR", "X");
  // No StartReport came first, so the append has to open the path itself. Unlike a missing file,
  // which it would create, a link is refused and marks the report as failed.
  EXPECT_EQ(AppendReportLine(&report, "line"), 0);
  EXPECT_TRUE(ReportFailed(&report));
  CloseReport(&report);
  EXPECT_EQ(ReadText(victim), "keep me\n");
}

TEST_F(FrameworkTest, AReportThatCannotBeCreatedFailsTheStart) {
  // The export directory lies below a plain file, so it can never be made.
  std::ofstream(root_ + "/plain") << "x";
  SetPlatformOption("export", (root_ + "/plain/export/").c_str());
  ReportFile report = {"T - ", kTitleNone, ""};
  SetReportName(&report, "GONE.ERR", "X");
  EXPECT_EQ(StartReport(&report), 0);
  EXPECT_TRUE(ReportFailed(&report));
  // The failed start is remembered, so later lines are refused until CloseReport clears the state.
  EXPECT_EQ(AppendReportLine(&report, "line"), 0);
  // "Not a directory" is the system's text for ENOTDIR, raised because a plain file stands in the
  // middle of the path. The message must carry the cause saved at the start, although other calls
  // have run since.
  Answer(
      "message OK \"The report file GONE.ERR could not be written (Not a directory). The run was "
      "stopped; the remaining records were not changed.\"\n");
  ShowReportFailure(owner_, &report, "Check");
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(CloseReport(&report), 0);
  EXPECT_FALSE(ReportFailed(&report));  // the next run starts clean
}

TEST_F(FrameworkTest, AFailedWriteStaysFailedForTheRestOfTheRun) {
  // A file size limit makes the file system refuse writes past 64 bytes,
  // as a full disk does.
  ReportFile report = {"T - ", kTitleNone, ""};
  SetReportName(&report, "FULL.ERR", "X");
  ASSERT_EQ(StartReport(&report), 1);
  struct sigaction ignore {
  }, old{};
  // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead and the report code can handle it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are kept and checked only after the limit is lifted, because the limit applies to
  // the whole process and could also cut off test output written to a file.
  int first = AppendReportLine(&report, "a line that fits");
  int second = AppendReportLine(&report, std::string(80, 'x').c_str());
  int third = AppendReportLine(&report, "short");
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 0);  // nothing is written after a failure, even what would fit
  EXPECT_TRUE(ReportFailed(&report));
  EXPECT_EQ(report.error, EFBIG);
  EXPECT_EQ(CloseReport(&report), 0);
  // The part of the long line that found room is cut off again: the report
  // ends with the last complete line.
  EXPECT_EQ(ReadText(exportDir_ + "FULL.ERR"), "T - \r\n\r\na line that fits \r\n");
}

// ---------------------------------------------------------------------------
// Date fields (today is 12/16/2026)
// ---------------------------------------------------------------------------

TEST_F(FrameworkTest, DateTextsAreTidiedIntoFourDigitYears) {
  // With today in 2026, year 45 becomes 2045 and year 46 becomes 1946, so the window reaches 19
  // years ahead. Separators and leading zeros are optional as shown, and impossible dates such as
  // February 29 in 2025 are refused rather than moved to a near day.
  struct Case {
    const char* text;
    const char* expected;  // nullptr: no date
  } cases[] = {
      {"010245", "01/02/2045"},
      {"010246", "01/02/1946"},
      {"01/02/45", "01/02/2045"},
      {"12/31/99", "12/31/1999"},
      {" 03/04/2026 ", "03/04/2026"},
      {"3/4/2026", "03/04/2026"},
      {"03042026", "03/04/2026"},
      {"02/29/2024", "02/29/2024"},
      {"02/29/2025", nullptr},
      {"13/01/2026", nullptr},
      {"abcdef", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char output[32] = "";
    int ok = NormalizeDateText(c.text, output, sizeof output);
    if (c.expected == nullptr) {
      EXPECT_EQ(ok, 0) << c.text;
    } else {
      EXPECT_EQ(ok, 1) << c.text;
      EXPECT_STREQ(output, c.expected) << c.text;
    }
  }
}

TEST_F(FrameworkTest, ReadingADateFieldOnOk) {
  // A required field tells empty (9046) from blank or unreadable (9047); an optional one accepts
  // both empty and blank as day 0. An accepted date is written back in its tidy form, while
  // refused text stays as typed for the user to correct.
  struct Case {
    const char* text;
    int required;
    const char* answer;  // the message the field shows, or nullptr
    int result;
    int32_t day;
    const char* fieldAfter;
  } cases[] = {
      {"010245", 1, nullptr, 1, CSP_DateIn(2045, 1, 2), "01/02/2045"},
      {" 1/2/2026 ", 1, nullptr, 1, CSP_DateIn(2026, 1, 2), "01/02/2026"},
      {"", 1, "message OK #9046\n", 0, 0, ""},
      {" ", 1, "message OK #9047\n", 0, 0, " "},
      {"", 0, nullptr, 1, 0, ""},
      {" ", 0, nullptr, 1, 0, " "},
      {"99/99/99", 1, "message OK #9047\n", 0, -1, "99/99/99"},
      {"nonsense", 1, "message OK #9047\n", 0, 0, "nonsense"},
  };
  for (const Case& c : cases) {
    Answer(c.answer ? c.answer : "");
    HWND dialog = CreateDialogParam(dateInstance_, "DLG_TEST_DATE", owner_, PlainDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    SetDlgItemText(dialog, 2000, c.text);
    // Starts at -1 so that an expected 0 proves the call stored it. The 99/99/99 row expects -1
    // and so cannot tell a stored value from an untouched one.
    int32_t day = -1;
    EXPECT_EQ(ReadDateField(dialog, 2000, &day, c.required), c.result) << "[" << c.text << "]";
    EXPECT_EQ(day, c.day) << "[" << c.text << "]";
    char after[32] = "";
    GetDlgItemText(dialog, 2000, after, sizeof after);
    EXPECT_STREQ(after, c.fieldAfter) << "[" << c.text << "]";
    EXPECT_EQ(ScriptedFailureCount(), 0) << "[" << c.text << "]";
    DestroyWindow(dialog);
  }
}

// ---------------------------------------------------------------------------
// Walk steps
// ---------------------------------------------------------------------------

// Without a session every step fails the same way: the first failure is
// shown and the walk goes on, the second in a row ends it.
TEST_F(FrameworkTest, AReadErrorThatComesBackEndsTheWalk) {
  // Two answers are needed because the step that returns kWalkBroken shows its message as well.
  // The count goes from 0 to 1, which lets the walk go on, and then to 2, which ends it.
  Answer("message OK \"\\nerror NXTREC, 12\"\nmessage OK \"\\nerror NXTREC, 12\"\n");
  unsigned char record[600] = {};
  int failedReads = 0;
  EXPECT_EQ(NextInWalk(19, record, &failedReads), kWalkNext);
  EXPECT_EQ(failedReads, 1);
  EXPECT_EQ(NextInWalk(19, record, &failedReads), kWalkBroken);
  EXPECT_EQ(FinishFrontEnd(0), 0);  // both messages were shown
}

}  // namespace
