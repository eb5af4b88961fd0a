// maint end to end: start-up, the command table and Verify Guarantor/Aging,
// run through the scripted front end against practice databases built with
// cspdb from small fixtures. Reports, transcripts and database dumps are
// compared with golden files under tests/maint/golden/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

// Runs maint with scripted answers and judges it by exit code, stderr, transcript, report file and
// table contents. Tests that need a database create a Practice of their own, so records loaded by
// one are not seen by another. Within a test the order matters: users, settings and fixtures are
// put in place first, then maint runs to its end, and only then are the report and tables read. A
// script lists the dialogs and messages in the order maint must show them, each with its reply.
// Two parameterized suites repeat one body over a table of cases.
const std::string kFixture = e2e::SourcePath("maint/fixtures/guarantors.jsonl");

// Answers that open Verify Guarantor/Aging, run it with the default report
// name and close its dialog.
std::string RunVerification(const std::string& reportName = "") {
  std::string answers = "command 95\n";
  answers += "dialog \"Verify Guarantor/Aging\"\n";
  // An empty name adds no line, so field 50 keeps what the dialog put there; a single blank is not
  // empty and is typed in. The line must come before "press 1", which submits the dialog. The name
  // goes between the quotes unescaped, so it must hold no quote or backslash.
  if (!reportName.empty()) answers += "  set 50 \"" + reportName + "\"\n";
  answers += "  press 1\n";
  answers += "message OK \"Run Guarantor/Aging Verification?\"\n";
  return answers;
}

using e2e::DumpAll;

// Table numbers given to DumpAll. The golden dumps and the before/after comparisons see these
// tables and no others, so a utility that starts changing another table needs it added here and
// the .dump files renewed.
const std::vector<int> kTouchedTables = {75, 55, 282, 16, 44, 18};

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

TEST(MaintStartup, NoDatabaseShowsTheReportAndEnds) {
  Practice practice;
  std::string transcript;
  // Nothing creates this folder, so maint is pointed at a path without a database.
  const std::string empty = practice.root() + "/nowhere";
  RunResult r = practice.Maint("message OK \"~\"\n", {}, &transcript, {"--data", empty});
  EXPECT_EQ(r.exitCode, 1) << r.stderrText;
  EXPECT_NE(r.stderrText.find("maint: there is no practice database in " + empty),
            std::string::npos)
      << r.stderrText;
  ExpectGolden("maint/golden/startup_no_database.transcript", transcript);
}

TEST(MaintStartup, AnotherProcessHoldingTheDatabaseRefusesExclusiveUse) {
  Practice practice;
  // This test process holds the database open in shared use.
  ASSERT_EQ(CDB_InitDataBase(practice.data().c_str()), 1);
  // Each step builds on the one before, and ASSERT ends the test at the first that fails: unless
  // the table is really held open, the run of maint below would prove nothing.
  CDB_SESSION session = CDB_StartSession(1);
  ASSERT_NE(session, 0);
  ASSERT_NE(CDB_SetAccessMode(session, 1), 0);
  CDB_HANDLE handle = CDB_OpenFile(session, 18);
  ASSERT_NE(handle, 0);

  std::string transcript;
  RunResult r =
      practice.Maint("message OK \"Another Cuspora module is still open!\"\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 1) << r.stderrText;
  EXPECT_NE(r.stderrText.find("maint: Another Cuspora module is still open!"), std::string::npos)
      << r.stderrText;
  ExpectGolden("maint/golden/startup_database_in_use.transcript", transcript);

  // Released only after maint has ended, since the hold must last for its whole start-up. Handle,
  // session and database close in the reverse of the order they were opened, so that this process
  // does not carry an open database into the next test.
  CDB_CloseFile(handle);
  CDB_EndSession(session);
  CdbCloseDatabase();
}

TEST(MaintStartup, RightRefusedThenGrantedByOverride) {
  Practice practice;
  // Mode 0600 is needed: maint turns down a password file that others can read, as the 0644 case
  // in FailedSignInsEndWithTheirReason shows.
  e2e::WriteFile(practice.root() + "/clerk.pw", "clerk password\n", 0600);
  practice.Cspdb(
      {"user", "add", practice.data(), "clerk", "--password-file", practice.root() + "/clerk.pw"});
  // Shares the clerk's password file, so the script below can type a correct password for clerk2
  // and the refusal comes from the missing right, not from a failed sign-in.
  practice.Cspdb(
      {"user", "add", practice.data(), "clerk2", "--password-file", practice.root() + "/clerk.pw"});
  // Two rounds of the same dialog: clerk2 is refused with message 3001, identified by number
  // instead of text, and the dialog returns for admin, who has the right.
  const std::string answers =
      "dialog \"Override\"\n"
      "  set 100 \"clerk2\"\n"
      "  set 101 \"clerk password\"\n"
      "  press 1\n"
      "message OK #3001\n"
      "dialog \"Override\"\n"
      "  set 100 \"admin\"\n"
      "  set 101 \"correct horse battery\"\n"
      "  press 1\n";
  std::string transcript;
  RunResult r =
      practice.Maint(answers, {}, &transcript,
                     {"--user", "clerk", "--password-file", practice.root() + "/clerk.pw"});
  // The script holds no command after the override, so maint starts, finds nothing more to do and
  // ends normally.
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/startup_override.transcript", transcript);
}

TEST(MaintStartup, CancelledOverrideEndsTheProgram) {
  Practice practice;
  e2e::WriteFile(practice.root() + "/clerk.pw", "clerk password\n", 0600);
  practice.Cspdb(
      {"user", "add", practice.data(), "clerk", "--password-file", practice.root() + "/clerk.pw"});
  std::string transcript;
  // The clerk signs in with a valid password, so the start gets as far as the check of the right;
  // button 2 then cancels the override.
  RunResult r =
      practice.Maint("dialog \"Override\"\n  press 2\n", {}, &transcript,
                     {"--user", "clerk", "--password-file", practice.root() + "/clerk.pw"});
  EXPECT_EQ(r.exitCode, 1) << r.stderrText;
  EXPECT_NE(r.stderrText.find("maint: the right to run maintenance (195) was not granted"),
            std::string::npos)
      << r.stderrText;
  ExpectGolden("maint/golden/startup_override_cancelled.transcript", transcript);
}

// A start that fails ends with a nonzero exit code and says why on stderr.
TEST(MaintStartup, FailedSignInsEndWithTheirReason) {
  Practice practice;
  e2e::WriteFile(practice.root() + "/wrong.pw", "not the password\n", 0600);
  // Holds the correct password, so the file mode is the one thing that can make this case fail.
  e2e::WriteFile(practice.root() + "/open.pw", "correct horse battery\n", 0644);
  e2e::WriteFile(practice.root() + "/cancel.txt", "dialog \"Sign In\"\n  press 2\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  };
  // This case passes no --user, which makes maint ask through the Sign In dialog; the script
  // cancels it.
  const std::string script = practice.root() + "/cancel.txt";
  const Case cases[] = {
      {"wrong password",
       {"--user", "admin", "--password-file", practice.root() + "/wrong.pw"},
       "the user name or password is not correct"},
      {"password file others can read",
       {"--user", "admin", "--password-file", practice.root() + "/open.pw"},
       "open.pw"},
      {"Sign In cancelled", {"--script", script}, "nobody signed in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--data", practice.data()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Started directly instead of through practice.Maint, because each case brings its own sign-in
    // arguments or none. CUSPORA_TODAY fixes the date maint works with.
    RunResult r = e2e::Run(CUSPORA_MAINT, args, {"CUSPORA_TODAY=2026-12-16"});
    EXPECT_EQ(r.exitCode, 1) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.reason), std::string::npos) << r.stderrText;
    // Checked besides the specific reason: whatever went wrong, the closing line is the same.
    EXPECT_NE(r.stderrText.find("maint: nobody signed in"), std::string::npos) << r.stderrText;
  }
}

// In the terminal the reason is written after the screen is given back,
// where it stays readable.
TEST(MaintStartup, TheReasonShowsAfterTheTerminalScreen) {
  Practice practice;
  e2e::WriteFile(practice.root() + "/wrong.pw", "not the password\n", 0600);
  // The shell prints maint's exit code into the output, because echo runs last and the exit code
  // of the command as a whole would be that of echo. The single quotes keep paths with blanks in
  // one piece.
  const std::string command = std::string("'") + CUSPORA_MAINT + "' --front-end terminal --data '" +
                              practice.data() + "' --user admin --password-file '" +
                              practice.root() + "/wrong.pw'; echo \"exit=$?\"";
  // script(1) runs the command on a pseudo-terminal, which the terminal front end needs; its own
  // log goes to /dev/null.
  RunResult r = e2e::Run("/usr/bin/script", {"-qec", command, "/dev/null"},
                         {"TERM=xterm", "CUSPORA_TODAY=2026-12-16"});
  // 127 is the usual code for a command that was not found. Without "exit=" the shell never got to
  // its echo, so there is nothing to judge and the test is skipped.
  if (r.exitCode == 127 || r.stdoutText.find("exit=") == std::string::npos)
    GTEST_SKIP() << "no pseudo-terminal: " << r.stdoutText << r.stderrText;
  const std::string& out = r.stdoutText;
  EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
  const size_t reason = out.find("maint: nobody signed in");
  ASSERT_NE(reason, std::string::npos) << out;
  // Nothing of the screen is drawn after it.
  EXPECT_EQ(out.find('\x1b', reason), std::string::npos) << out;
}

// Windows asked for where none can be shown, and no terminal to fall back
// on: the program ends at once instead of waiting for answers.
TEST(MaintStartup, GtkWithoutADisplayOrATerminalFails) {
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = getenv(display);
    if (value != nullptr && *value != '\0') GTEST_SKIP() << display << " names a display";
  }
  Practice practice;
  RunResult r = e2e::Run(CUSPORA_MAINT,
                         {"--front-end", "gtk", "--data", practice.data(), "--user", "admin",
                          "--password-file", practice.passwordFile()},
                         {"DISPLAY=", "WAYLAND_DISPLAY="});
  // Code 2, unlike the 1 of a refused sign-in or a missing database. The user and password are
  // valid, so they cannot be the cause.
  EXPECT_EQ(r.exitCode, 2) << r.stderrText;
  EXPECT_NE(r.stderrText.find("cannot open the display"), std::string::npos) << r.stderrText;
}

TEST(MaintStartup, HelpAndVersion) {
  RunResult help = e2e::Run(CUSPORA_MAINT, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The leading blanks are part of the check: ids are right-aligned in five columns, three blanks
  // before 95 and two before 108.
  for (const char* expected :
       {"maintenance program", "DELETE GUAR", "   95  Verify Guarantor/Aging",
        "   91  Clear Referrals  (no menu item)", "  108  Update ADA Codes", "--what-if",
        "--no-snapshot", "--version"}) {
    EXPECT_NE(help.stdoutText.find(expected), std::string::npos) << expected;
  }
  RunResult version = e2e::Run(CUSPORA_MAINT, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind starting at position 0 can match nowhere but at the start, so this tests a prefix and
  // leaves the version number itself open.
  EXPECT_EQ(version.stdoutText.rfind("maint (Cuspora) ", 0), 0u) << version.stdoutText;
}

TEST(MaintStartup, TheHiddenFeaturesSwitchIsClearedWhenMaintCloses) {
  Practice practice;
  // Set before the start; the other settings of the file are kept.
  e2e::WriteFile(practice.data() + "/cuspora.ini",
                 "[MAINT]\r\nKWRTLU482957=1\r\n[Maint]\r\nEnableDateChange=1\r\n");
  std::string transcript;
  // With no answers maint starts and closes at once, which is enough to have the switch cleared.
  RunResult r = practice.Maint("", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string settings = ReadFile(practice.data() + "/cuspora.ini");
  // Searches for the key alone, so a line kept with another value, such as 0, fails as well.
  EXPECT_EQ(settings.find("KWRTLU482957"), std::string::npos) << settings;
  EXPECT_NE(settings.find("EnableDateChange=1"), std::string::npos) << settings;
  EXPECT_EQ(transcript, "exit 0\n");
}

// ---------------------------------------------------------------------------
// The deleting-mode command line
// ---------------------------------------------------------------------------

struct CommandLineCase {
  const char* name;
  std::vector<std::string> words;
  bool deleting;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class DeleteGuarCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(DeleteGuarCommandLine, OnlyTheExactWordsTurnOnDeletingMode) {
  const CommandLineCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  // Each word is passed as an argument of its own, so {"DELETE", "GUAR"} and {"DELETE GUAR"} reach
  // maint differently.
  RunResult r = practice.Maint(RunVerification(), c.words, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  std::string report = ReadFile(practice.exportDir() + "/GUARFILE.ERR");
  // The mode is read from the report, which states it; the database is not compared here.
  bool deleting = report.find("Delete Records Option Turned On.") != std::string::npos;
  EXPECT_EQ(deleting, c.deleting) << report;
}

// The expected values fit joining the words with one blank and comparing the whole, case included:
// "DELETE GUAR" matches, while "DELETE GUAR " and "DELETE GUAR NOW" do not. Case names become test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteGuarCommandLine,
    ::testing::Values(CommandLineCase{"Exact", {"DELETE", "GUAR"}, true},
                      CommandLineCase{"OneArgument", {"DELETE GUAR"}, true},
                      CommandLineCase{"LowerCase", {"delete", "guar"}, false},
                      CommandLineCase{"TrailingBlank", {"DELETE GUAR "}, false},
                      CommandLineCase{"ExtraWord", {"DELETE", "GUAR", "NOW"}, false},
                      CommandLineCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The command table
// ---------------------------------------------------------------------------

TEST(MaintCommands, EveryCommandReachesItsHandler) {
  Practice practice;
  practice.Load(kFixture);
  std::string answers;
  // Built utilities open their dialogs; an id without a row runs nothing.
  answers += "command 40\ndialog \"Check/Fix Guarantor\"\n  press 2\n";
  answers += "command 41\ndialog \"Check Guarantor Flags\"\n  press 2\n";
  answers += "command 50\ndialog \"Check Ledger\"\n  press 2\n";
  answers += "command 90\ndialog \"Change Aging Date / Initial Balance Date\"\n  press 2\n";
  answers += "command 94\ndialog \"Change All Cuspora Dates\"\n  press 2\n";
  answers += "command 95\ndialog \"Verify Guarantor/Aging\"\n  press 2\n";
  // The procedure code update asks for confirmation first.
  answers += "command 108\ndialog \"CDT-2005 Procedure Code Update\"\n  press 2\n";
  answers += "command 102\ndialog \"Select Patient\"\n  press 2\n";
  answers += "command 60\ndialog \"Change Data Base (State)\"\n  press 2\n";
  // This command asks by message instead of a dialog; Cancel keeps the employers.
  answers += "command 103\nmessage Cancel \"Purge Employers?\"\n";
  answers += "command 70\ndialog \"Check Address\"\n  press 2\n";
  // The id without a row: no dialog or message follows it in the script, because none may appear.
  answers += "command 42\n";
  std::string transcript;
  RunResult r = practice.Maint(answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/commands.transcript", transcript);
}

// ---------------------------------------------------------------------------
// Verify Guarantor/Aging
// ---------------------------------------------------------------------------

struct VerifyCase {
  // Also part of the golden file names: "normal" reads verify_normal.report, .transcript and
  // .dump, so renaming a case means renaming three files.
  const char* name;
  std::vector<std::string> commandLine;
  std::string answers;
  std::vector<std::string> extraFixtures;
  // The file the report is expected in, not the name typed: the blank_report_name case types " "
  // and expects GUARFILE.ERR.
  std::string reportName;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyGuarantorAgingRun : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyGuarantorAgingRun, ReportDatabaseAndTranscript) {
  const VerifyCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  // Loaded on top of the common fixture, so an extra file can add records that refer to those
  // already there.
  for (const std::string& extra : c.extraFixtures)
    practice.Load(e2e::SourcePath("maint/fixtures/" + extra));
  std::string transcript;
  RunResult r = practice.Maint(c.answers, c.commandLine, &transcript);
  // Holds for the aborted and the broken cases too: a utility that stops early does not make maint
  // itself fail.
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/verify_") + c.name;
  ExpectGolden(base + ".report", ReadFile(practice.exportDir() + "/" + c.reportName));
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, kTouchedTables));
}

// "normal" and "deleting" share script and fixture, so their golden files differ by the mode
// alone. After an error message the dialog is still open, so the broken case must cancel it with
// button 2, a step the successful runs do not have. The doubled backslash leaves \n as two
// characters in the script.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyGuarantorAgingRun,
    ::testing::Values(
        VerifyCase{"normal", {}, RunVerification(), {}, "GUARFILE.ERR"},
        VerifyCase{"deleting", {"DELETE", "GUAR"}, RunVerification(), {}, "GUARFILE.ERR"},
        VerifyCase{"named_report", {}, RunVerification("MYCHECK.TXT"), {}, "MYCHECK.TXT"},
        // A blank name means the default report, not a file named " ".
        VerifyCase{"blank_report_name", {}, RunVerification(" "), {}, "GUARFILE.ERR"},
        VerifyCase{"aborted",
                   {"DELETE", "GUAR"},
                   RunVerification() + "abort \"Verifying Guarantor/Aging\" after 2\n",
                   {},
                   "GUARFILE.ERR"},
        VerifyCase{"broken_claim_information",
                   {},
                   RunVerification() +
                       "message OK \"\\nError reading claim information to delete, 101\"\n"
                       "dialog \"Verify Guarantor/Aging\"\n  press 2\n",
                   {"broken_claim_information.jsonl"},
                   "GUARFILE.ERR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyGuarantorAging, EmptyAgingTableReportsTheFirstReadAndStaysOpen) {
  Practice practice;
  std::string transcript;
  // No fixture was loaded, so the first read of the aging table finds nothing and gives error 101.
  // The dialog stays open and has to be cancelled.
  RunResult r = practice.Maint(RunVerification() +
                                   "message OK \"\\nError reading 1st Aging record, 101\"\n"
                                   "dialog \"Verify Guarantor/Aging\"\n  press 2\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/verify_empty.report",
               ReadFile(practice.exportDir() + "/GUARFILE.ERR"));
}

TEST(VerifyGuarantorAging, CancelAtTheQuestionChangesNothing) {
  Practice practice;
  practice.Load(kFixture);
  const std::string before = DumpAll(practice, kTouchedTables);
  std::string answers =
      "command 95\ndialog \"Verify Guarantor/Aging\"\n  press 1\n"
      "message Cancel \"Run Guarantor/Aging Verification?\"\n"
      "dialog \"Verify Guarantor/Aging\"\n  press 2\n";
  // Deleting mode makes the check stricter: a run that went ahead despite Cancel would remove
  // records and show up in the dump.
  RunResult r = practice.Maint(answers, {"DELETE", "GUAR"}, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_EQ(DumpAll(practice, kTouchedTables), before);
  EXPECT_EQ(ReadFile(practice.exportDir() + "/GUARFILE.ERR"), "");
}

// The report is the only record of what a deleting run removed: when it
// cannot be created, nothing is deleted and the user is told why.
TEST(VerifyGuarantorAging, AReportThatCannotBeCreatedStopsTheRunBeforeAnyChange) {
  for (const std::vector<std::string>& commandLine :
       {std::vector<std::string>{"DELETE", "GUAR"}, std::vector<std::string>{}}) {
    // Created inside the loop, so the second mode starts from fresh records and without the folder
    // made by the first.
    Practice practice;
    practice.Load(kFixture);
    const std::string before = DumpAll(practice, kTouchedTables);
    // A folder where the report should go: the report cannot be created.
    std::filesystem::create_directories(practice.exportDir() + "/GUARFILE.ERR/inside");
    const std::string refusal =
        "The report file GUARFILE.ERR could not be written (Is a directory). The run was "
        "stopped; the remaining records were not changed.";
    std::string answers = RunVerification() + "message OK \"" + refusal + "\"\n" +
                          "dialog \"Verify Guarantor/Aging\"\n  press 2\n";
    std::string transcript;
    RunResult r = practice.Maint(answers, commandLine, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    // Proves the report is opened before the first deletion, not merely that the error is shown.
    EXPECT_EQ(DumpAll(practice, kTouchedTables), before);
  }
}

TEST(VerifyGuarantorAging, ReportNameWithAFolderIsRefused) {
  Practice practice;
  practice.Load(kFixture);
  // Two refusals in one run, the dialog returning after each: "../x.err" breaks the rule against
  // folders, while ".." has no separator and is caught by a rule of its own. The quotes inside the
  // second message are escaped once for C++ and once for the script.
  std::string answers =
      "command 95\ndialog \"Verify Guarantor/Aging\"\n"
      "  set 50 \"../x.err\"\n  press 1\n"
      "message OK \"The report name must be a file name without a folder.\"\n"
      "dialog \"Verify Guarantor/Aging\"\n  set 50 \"..\"\n  press 1\n"
      "message OK \"The report name must not contain \\\"..\\\".\"\n"
      "dialog \"Verify Guarantor/Aging\"\n  press 2\n";
  RunResult r = practice.Maint(answers, {}, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  // Where "../x.err" would land from an export folder directly under the root; nothing may have
  // been written there.
  EXPECT_EQ(ReadFile(practice.root() + "/x.err"), "");
}

}  // namespace
