// maint end to end: the provider, operatory and procedure code id changes,
// run through the scripted front end against small fixtures. Summaries and
// transcripts, reports and the dumps of every table a change touches are
// compared with golden files under tests/maint/golden/ids/.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/ids/" + name);
}

using e2e::DumpAll;

// The boxes of the five id pairs, old and new.
const int kOldBoxes[] = {1003, 1006, 1019, 1021, 1023};
// Runs parallel to kOldBoxes: the pair at index i goes into kOldBoxes[i] and kNewBoxes[i], so
// index 2 means boxes 1019 and 1020. TypePairs indexes both arrays by position without a bounds
// check, so a case may hold at most five pairs.
const int kNewBoxes[] = {1004, 1007, 1020, 1022, 1024};

// One row of an id dialog, used for providers and operatories alike. An empty string means that
// nothing is typed in that box, which is how the cases express a blank old id or a missing new
// one.
struct Pair {
  std::string oldId;
  std::string newId;
};

// Dialog actions typing the pairs into rows 1 to 5 (an empty pair leaves
// its row alone).
std::string TypePairs(const std::vector<Pair>& pairs) {
  std::string actions;
  // The two halves are tested separately so that a half-filled row can be typed. {{"DDS1",
  // "DDS9"}, {"", ""}, {"HYG1", "HYG2"}} types into 1003, 1004, 1019 and 1020 and skips 1006 and
  // 1007; {{"", "OLD1"}} types into 1004 only.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].oldId.empty())
      actions += "  type " + std::to_string(kOldBoxes[i]) + " \"" + pairs[i].oldId + "\"\n";
    if (!pairs[i].newId.empty())
      actions += "  type " + std::to_string(kNewBoxes[i]) + " \"" + pairs[i].newId + "\"\n";
  }
  return actions;
}

// ---------------------------------------------------------------------------
// Change Provider ID
// ---------------------------------------------------------------------------

// Every table whose provider fields the change rewrites.
const std::vector<int> kProviderTables = {6,   18,  9,   94,  55,  75,  282, 87,  71,
                                          90,  113, 120, 97,  100, 108, 149, 133, 44,
                                          145, 143, 218, 241, 248, 154, 265, 258, 262};

// Builds the script of a run that goes through: open the dialog, type, press 1, confirm, accept
// the closing message. AbortShowsOnlyTheRowsThatRan searches this text for its last line to put an
// abort before it, so a new wording of that line must be made there too.
std::string RunProviderChange(const std::vector<Pair>& pairs) {
  return "command 97\ndialog \"Change Provider ID\"\n" + TypePairs(pairs) +
         "  press 1\nmessage OK \"Run Provider ID Change?\"\nmessage OK \"~\"\n";
}

// The name serves twice, as the suffix of the test's name and as part of its golden file names, so
// it must be unique in the suite and hold only letters, digits and underscores.
struct ProviderCase {
  const char* name;
  std::vector<Pair> pairs;
  int country;  // the workstation's iCountry, 0 none
};

// GoogleTest finds this overload through the argument's namespace and prints the case by its name
// in failure messages; without it the struct would be shown as raw bytes.
void PrintTo(const ProviderCase& c, std::ostream* os) { *os << c.name; }

class ChangeProviderIdRun : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ChangeProviderIdRun, SummaryDatabaseAndCheck) {
  const ProviderCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("providers.jsonl"));
  // The setting has to be on disk before maint starts. The canada case writes iCountry=2, while a
  // country of 0 writes no file here, so those cases run with what the practice has by itself.
  if (c.country != 0)
    e2e::WriteFile(practice.data() + "/win.ini",
                   "[Intl]\r\niCountry=" + std::to_string(c.country) + "\r\n");
  std::string transcript;
  RunResult r = practice.Maint(RunProviderChange(c.pairs), {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  // The case "renames" is compared with provider_renames.transcript and provider_renames.dump. The
  // exit code above is checked with EXPECT, so both comparisons still run and show their
  // differences after a failed run.
  const std::string base = std::string("maint/golden/ids/provider_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, kProviderTables));
  // Indexes and records still agree after the rewrites.
  practice.Cspdb({"check", practice.data()});
}

// The last argument names the tests after their cases, as in
// Cases/ChangeProviderIdRun.SummaryDatabaseAndCheck/renames, instead of by index, so adding a case
// in the middle renames no other test.
INSTANTIATE_TEST_SUITE_P(Cases, ChangeProviderIdRun,
                         ::testing::Values(
                             // Two renames with an unused pair between them; HYG1 is a kind-2
                             // provider, DDS1 also names an operatory, which keeps its id.
                             ProviderCase{
                                 "renames", {{"DDS1", "DDS9"}, {"", ""}, {"HYG1", "HYG2"}}, 0},
                             // The post-dated cheques take part in Canada only.
                             ProviderCase{"canada", {{"DDS1", "DDS9"}}, 2},
                             // An empty old id fills the empty provider fields with an active
                             // provider's id; typed letters become capitals and a sixth
                             // character is not read.
                             ProviderCase{"fill_empty", {{"", "dds2xy"}}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeProviderId, NewIdWithATimeClockRecordKeepsTheOldTimeClockTogether) {
  Practice practice;
  practice.Load(Fixture("providers.jsonl"));
  std::string transcript;
  // EMP7, a staff member and no provider, already has a time clock record:
  // DDS1's time clock record, notes and punches stay together under DDS1
  // while every provider field moves to EMP7.
  practice.Load(Fixture("timeclock_only.jsonl"));
  RunResult r = practice.Maint(RunProviderChange({{"DDS1", "EMP7"}}), {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/ids/provider_timeclock_kept.transcript", transcript);
  // Only three of kProviderTables are dumped here; the move of the other provider fields shows in
  // this test only as far as the transcript reports it.
  ExpectGolden("maint/golden/ids/provider_timeclock_kept.dump", DumpAll(practice, {44, 145, 143}));
}

// The message is set between double quotes in a script line, so it must be given in the script's
// own spelling, with a line break written as a backslash and an n.
struct RefusalCase {
  const char* name;
  std::vector<Pair> pairs;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ChangeProviderIdRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The doubled backslash leaves the two characters \n in the script. A real line break would split
// the action over two lines of a script that is read as one action per line.
const char* const kBlankOldText =
    "When an Old ID is left blank, the New ID must be an ID for an active\\nprovider that is "
    "listed from Practice Resources in the Office Manager.";
const char* const kUniqueText =
    "The new Provider ID is already being used for a provider.  New Provider IDs\\n must be "
    "unique IDs that have not already been used in the provider setup.";
const char* const kFormText = "New Provider IDs must be 4 alpha/numeric characters.";

// The script itself proves that the dialog stays open: after the refusal it answers the same
// dialog again without a new "command 97". That nothing changed is shown by equal dumps before and
// after, for four of the provider tables.
TEST_P(ChangeProviderIdRefusal, RefusesChangesNothingAndStaysOpen) {
  const RefusalCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("providers.jsonl"));
  const std::vector<int> tables = {6, 18, 44, 262};
  const std::string before = DumpAll(practice, tables);
  // The dialog stays open after the refusal; Cancel then closes it.
  std::string answers = "command 97\ndialog \"Change Provider ID\"\n" + TypePairs(c.pairs) +
                        "  press 1\nmessage OK \"" + c.message +
                        "\"\ndialog \"Change Provider ID\"\n  press 2\n";
  std::string transcript;
  RunResult r = practice.Maint(answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  // The script answers the message by its text and button alone, so the kind of message is looked
  // for in the transcript instead.
  EXPECT_NE(transcript.find("exclamation"), std::string::npos) << transcript;
  // The 0 is the result after press 2. A dialog that closes by way of its run ends with 1, as the
  // operatory and procedure code tests further down expect, so this tells a refusal followed by
  // Cancel from a run.
  EXPECT_NE(transcript.find("dialog \"Change Provider ID\" ended 0"), std::string::npos)
      << transcript;
  EXPECT_EQ(DumpAll(practice, tables), before);
}

// OLD1 appears with both messages: with a blank old id it is refused for not being active, with
// DDS1 as the old id for being taken already. SecondPairBad has a good first pair, so it fails if
// pairs are applied before the whole list has been checked. SameNewIdTwice repeats DDS9, which is
// accepted when it is given once, so the pairs must also be compared with one another.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeProviderIdRefusal,
    ::testing::Values(RefusalCase{"NothingEntered", {}, "An ID must be entered."},
                      RefusalCase{"ThreeCharacters", {{"DDS1", "DD9"}}, kFormText},
                      RefusalCase{"Punctuation", {{"DDS1", "DD-9"}}, kFormText},
                      RefusalCase{"Blank", {{"DDS1", "DD 9"}}, kFormText},
                      RefusalCase{"OldWithoutNew", {{"DDS1", ""}}, kFormText},
                      RefusalCase{"SecondPairBad", {{"DDS1", "DDS9"}, {"DDS2", "X"}}, kFormText},
                      RefusalCase{"BlankOldInactiveProvider", {{"", "OLD1"}}, kBlankOldText},
                      RefusalCase{"BlankOldUnknownProvider", {{"", "NONE"}}, kBlankOldText},
                      RefusalCase{"NewIdIsAProvider", {{"DDS1", "DDS2"}}, kUniqueText},
                      RefusalCase{"NewIdIsAKindTwoProvider", {{"DDS1", "HYG1"}}, kUniqueText},
                      RefusalCase{"NewIdIsInactiveProvider", {{"DDS1", "OLD1"}}, kUniqueText},
                      RefusalCase{
                          "SameNewIdTwice", {{"DDS1", "DDS9"}, {"DDS2", "DDS9"}}, kUniqueText}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers both ways out in one session. Cancel at the question closes the dialog, which is why the
// script has to give command 97 again before it can press 2 in a fresh one.
TEST(ChangeProviderId, CancelAtTheQuestionClosesAndChangesNothing) {
  Practice practice;
  practice.Load(Fixture("providers.jsonl"));
  const std::string before = DumpAll(practice, kProviderTables);
  std::string answers = "command 97\ndialog \"Change Provider ID\"\n" +
                        TypePairs({{"DDS1", "DDS9"}}) +
                        "  press 1\nmessage Cancel \"Run Provider ID Change?\"\n"
                        "command 97\ndialog \"Change Provider ID\"\n  press 2\n";
  std::string transcript;
  RunResult r = practice.Maint(answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/ids/provider_cancel.transcript", transcript);
  EXPECT_EQ(DumpAll(practice, kProviderTables), before);
}

TEST(ChangeProviderId, AbortShowsOnlyTheRowsThatRan) {
  Practice practice;
  practice.Load(Fixture("providers.jsonl"));
  // The resources table has 7 records, the patient table 3: the abort
  // lands in the patient table.
  std::string answers = RunProviderChange({{"DDS1", "DDS9"}});
  // The abort has to stand before the closing message, since actions are answered in order and the
  // summary comes after the abort. The count of 9 is the 7 resources plus 2 of the 3 patients. If
  // the searched line were absent, find would give npos and insert would throw std::out_of_range.
  answers.insert(answers.find("message OK \"~\""),
                 "abort \"Changing Provider IDs\" after 9\nmessage OK \"Abort Procedure?\"\n");
  std::string transcript;
  RunResult r = practice.Maint(answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/ids/provider_aborted.transcript", transcript);
  ExpectGolden("maint/golden/ids/provider_aborted.dump", DumpAll(practice, kProviderTables));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Change Operatory ID
// ---------------------------------------------------------------------------

const std::vector<int> kOperatoryTables = {6, 9, 94};

// Used as the confirmation in the run, cancel, abort and empty table tests. It must match the
// message in full, including where the lines break.
const char* const kRunOperatoryText =
    "After running the Operatory ID utility, global lock errors\\nmay occur in the Appointment "
    "Book, until Appointment\\nBook Views are re-assigned to the new operatories at each "
    "workstation.\\n\\nRun Operatory ID Change?";
const char* const kProviderSharesText =
    "There is a provider that has the same ID as an Operatory Old ID (an Operatory ID that will "
    "be changed). If this provider has any time blocks setup in the Appointment Book, the time "
    "block setup for the provider will be cleared (the Provider ID will not be changed). "
    "Continue?";

// Stops after press 1, unlike RunProviderChange, because what follows differs from test to test: a
// warning about a provider, a refusal or the confirmation. The caller appends those answers.
std::string OpenOperatoryChange(const std::vector<Pair>& pairs) {
  return "command 106\ndialog \"Change Operatory ID\"\n" + TypePairs(pairs) + "  press 1\n";
}

// The questions are whole script lines, each ending in a line break, because they are pasted
// between press 1 and the confirmation. An empty string means that the confirmation comes at once.
struct OperatoryCase {
  const char* name;
  std::vector<Pair> pairs;
  std::string questions;  // answered before the confirmation
};

void PrintTo(const OperatoryCase& c, std::ostream* os) { *os << c.name; }

class ChangeOperatoryIdRun : public ::testing::TestWithParam<OperatoryCase> {};

TEST_P(ChangeOperatoryIdRun, SummaryAndDatabase) {
  const OperatoryCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("operatories.jsonl"));
  std::string transcript;
  // For provider_shares_old_id the script after press 1 reads: OK to the provider warning, OK to
  // the run question, OK to the summary. The warning comes first, so it cannot be moved behind
  // kRunOperatoryText.
  RunResult r = practice.Maint(OpenOperatoryChange(c.pairs) + c.questions + "message OK \"" +
                                   kRunOperatoryText + "\"\nmessage OK \"~\"\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/ids/operatory_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, kOperatoryTables));
  practice.Cspdb({"check", practice.data()});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeOperatoryIdRun,
    ::testing::Values(
        // Typed in lower case, with a fifth character the box does not take.
        OperatoryCase{"renames", {{"op01", "opa1x"}, {"", ""}, {"OP03", "OPA3"}}, ""},
        // OP02 is also a provider's id: the provider's own record keeps it,
        // its set-up record takes the new id.
        OperatoryCase{"provider_shares_old_id",
                      {{"OP02", "OPB2"}},
                      std::string("message OK \"") + kProviderSharesText + "\"\n"},
        // An empty old id fills every empty operatory field.
        OperatoryCase{"fill_empty", {{"", "OPX1"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds whole script lines where RefusalCase holds just a message, because not every case here is
// answered with OK: ProviderWarningCancelled stays in the dialog by pressing Cancel on the
// warning.
struct OperatoryRefusalCase {
  const char* name;
  std::vector<Pair> pairs;
  std::string answers;  // what is asked and answered before the dialog waits again
};

void PrintTo(const OperatoryRefusalCase& c, std::ostream* os) { *os << c.name; }

class ChangeOperatoryIdRefusal : public ::testing::TestWithParam<OperatoryRefusalCase> {};

// The answers lead back to the waiting dialog, which the script then leaves with press 2. A run
// question at that point would not fit the script, so these cases also show that the checks come
// before the confirmation.
TEST_P(ChangeOperatoryIdRefusal, StaysInTheDialogAndChangesNothing) {
  const OperatoryRefusalCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("operatories.jsonl"));
  const std::string before = DumpAll(practice, kOperatoryTables);
  std::string transcript;
  RunResult r = practice.Maint(
      OpenOperatoryChange(c.pairs) + c.answers + "dialog \"Change Operatory ID\"\n  press 2\n", {},
      &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find("dialog \"Change Operatory ID\" ended 0"), std::string::npos)
      << transcript;
  EXPECT_EQ(DumpAll(practice, kOperatoryTables), before);
}

// A complete script line, unlike the message constants above, so it can serve as a case's answers
// and be joined into the script of the empty table test.
const std::string kFourCharacters = "message OK \"Operatory IDs must be 4 characters\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeOperatoryIdRefusal,
    ::testing::Values(
        OperatoryRefusalCase{"ThreeCharacters", {{"OP01", "OPA"}}, kFourCharacters},
        OperatoryRefusalCase{"OldWithoutNew", {{"OP01", ""}}, kFourCharacters},
        OperatoryRefusalCase{
            "NewIdIsAProvider",
            {{"OP01", "HYG1"}},
            "message OK \"Operatory ID HYG1 is already in use. Please use a different ID\"\n"},
        OperatoryRefusalCase{
            "NewIdIsAnOperatory",
            {{"OP01", "OP03"}},
            "message OK \"Operatory ID OP03 is already in use. Please use a different ID\"\n"},
        OperatoryRefusalCase{
            "SameNewIdTwice",
            {{"OP01", "OPZ9"}, {"OP03", "OPZ9"}},
            "message OK \"Operatory ID OPZ9 is already in use. Please use a different ID\"\n"},
        OperatoryRefusalCase{"ProviderWarningCancelled",
                             {{"OP02", "OPB2"}},
                             std::string("message Cancel \"") + kProviderSharesText + "\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// No fixture is loaded, so OP01 exists nowhere, and the run still goes ahead: an unknown old id is
// no reason to refuse. The first try fails on the three characters of OP1. The second sets only
// box 1004, as 1003 still holds OP01. The summary is matched in full, with one zero line for each
// of the three operatory tables.
TEST(ChangeOperatoryId, EmptyTablesGiveZeroLinesAfterTheLengthCheck) {
  Practice practice;
  std::string transcript;
  RunResult r =
      practice.Maint(OpenOperatoryChange({{"OP01", "OP1"}}) + kFourCharacters +
                         "dialog \"Change Operatory ID\"\n  set 1004 \"OP1X\"\n  press 1\n"
                         "message OK \"" +
                         kRunOperatoryText + "\"\nmessage OK \"--0\\n--0\\n--0\\n\"\n",
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
}

// Cancel at this question closes the dialog with result 1, so the script has no press 2 after it.
// The unchanged dumps are what tells this apart from a completed run.
TEST(ChangeOperatoryId, CancelAtTheQuestionClosesWithoutChanges) {
  Practice practice;
  practice.Load(Fixture("operatories.jsonl"));
  const std::string before = DumpAll(practice, kOperatoryTables);
  std::string transcript;
  RunResult r = practice.Maint(
      OpenOperatoryChange({{"OP01", "OPA1"}}) + "message Cancel \"" + kRunOperatoryText + "\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find("dialog \"Change Operatory ID\" ended 1"), std::string::npos)
      << transcript;
  EXPECT_EQ(DumpAll(practice, kOperatoryTables), before);
}

TEST(ChangeOperatoryId, AbortEndsTheWalkAndShowsWhatWasDone) {
  // The abort count of 8 is the 6 resources plus 2 appointments, so the number must be adjusted
  // when the fixture gains or loses a resource.
  Practice practice;
  practice.Load(Fixture("operatories.jsonl"));
  std::string transcript;
  // 6 resources, then the abort lands in the appointments.
  RunResult r =
      practice.Maint(OpenOperatoryChange({{"OP01", "OPA1"}}) + "message OK \"" + kRunOperatoryText +
                         "\"\nabort \"Changing Operatory IDs\" after 8\n"
                         "message OK \"Abort Procedure?\"\nmessage OK \"~\"\n",
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/ids/operatory_aborted.transcript", transcript);
  ExpectGolden("maint/golden/ids/operatory_aborted.dump", DumpAll(practice, kOperatoryTables));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Change Invalid Procedure Codes
// ---------------------------------------------------------------------------

struct CodeOptions {
  // The cases fill this struct by position, as in {"D0120", false, true, ""}, which means no
  // confirmation and a report. The two flags have the same type, so swapping their order would
  // still compile and silently exchange their meaning.
  std::string code = "D0120";
  bool confirm = false;
  bool report = false;
  std::string reportName;  // empty: the default in the box
};

// Ends at press 1 like OpenOperatoryChange. Box 51 takes the code, 50 the report name, 52 asks
// before each replacement and 53 turns the report on. An empty code leaves box 51 untouched, which
// the NoCode case needs; an empty report name keeps the default.
std::string OpenCodeChange(const CodeOptions& o) {
  std::string answers = "command 80\ndialog \"Change Invalid Procedure Codes\"\n";
  if (!o.code.empty()) answers += "  type 51 \"" + o.code + "\"\n";
  if (!o.reportName.empty()) answers += "  set 50 \"" + o.reportName + "\"\n";
  if (o.confirm) answers += "  check 52\n";
  if (o.report) answers += "  check 53\n";
  return answers + "  press 1\n";
}

const std::string kRunCodes = "message OK \"Run Proc Code Change?\"\n";

struct CodeCase {
  const char* name;
  CodeOptions options;
  std::string answers;  // after the confirmation
  // Names the file expected in the export directory; an empty name means that no report is
  // expected.
  std::string reportFile;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ChangeInvalidCodesRun : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ChangeInvalidCodesRun, ReportLedgerAndTranscript) {
  const CodeCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("proccodes.jsonl"));
  std::string transcript;
  RunResult r = practice.Maint(OpenCodeChange(c.options) + kRunCodes + c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/ids/codes_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", practice.Dump(55));
  // An empty reportFile turns the check round: the default report, proccode.err, must then read as
  // empty, so a run without the report box cannot leave text there unnoticed.
  if (!c.reportFile.empty())
    ExpectGolden(base + ".report", ReadFile(practice.exportDir() + "/" + c.reportFile));
  else
    EXPECT_EQ(ReadFile(practice.exportDir() + "/proccode.err"), "");
}

const char* const kQuestion = "Invalid Procedure - REPLACE?";

// With the confirm flag set, each message line answers one replacement question, in order. Both
// confirm cases give five answers: Yes, No, Yes, No, Yes in the first, where the patient's name
// ties each answer to its entry, and five times No in the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeInvalidCodesRun,
    ::testing::Values(
        CodeCase{"all_reported", {"D0120", false, true, ""}, "", "proccode.err"},
        CodeCase{"no_report", {"D0120", false, false, ""}, "", ""},
        // Yes, No, Yes, No for the four invalid entries, in entry order.
        CodeCase{"confirm_some",
                 {"D0120", true, true, "CODES.TXT"},
                 "message Yes ~\"Abbott, Ann M\"\nmessage No ~\"Abbott-Worthington\"\n"
                 "message Yes ~\"Abbott-Worthington\"\nmessage No ~\"Abbott, Ann M\"\n"
                 "message Yes ~\"Abbott, Ann M\"\n",
                 "CODES.TXT"},
        CodeCase{"confirm_none",
                 {"D0120", true, true, ""},
                 "message No ~\"\"\nmessage No ~\"\"\nmessage No ~\"\"\nmessage No ~\"\"\n"
                 "message No ~\"\"\n",
                 "proccode.err"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodeRefusalCase {
  const char* name;
  CodeOptions options;
  std::string message;
};

void PrintTo(const CodeRefusalCase& c, std::ostream* os) { *os << c.name; }

class ChangeInvalidCodesRefusal : public ::testing::TestWithParam<CodeRefusalCase> {};

// The refusal is expected directly after press 1, with no kRunCodes before it, so the code and the
// report name must be checked before the user is asked to confirm.
TEST_P(ChangeInvalidCodesRefusal, StaysInTheDialogAndChangesNothing) {
  const CodeRefusalCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("proccodes.jsonl"));
  const std::string before = practice.Dump(55);
  std::string transcript;
  RunResult r = practice.Maint(OpenCodeChange(c.options) + "message OK \"" + c.message +
                                   "\"\ndialog \"Change Invalid Procedure Codes\"\n  press 2\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find("dialog \"Change Invalid Procedure Codes\" ended 0"), std::string::npos)
      << transcript;
  EXPECT_EQ(practice.Dump(55), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeInvalidCodesRefusal,
    ::testing::Values(
        CodeRefusalCase{"NoCode", {"", false, true, ""}, "No Procedure Code Entered."},
        CodeRefusalCase{
            "UnknownCode", {"D9999", false, true, ""}, "Procedure Code D9999 Not Valid!"},
        // The typed text is shown as it is, never read as a format.
        CodeRefusalCase{
            "FormatCharacters", {"%s%n%x", false, true, ""}, "Procedure Code %s%n%x Not Valid!"},
        CodeRefusalCase{"ReportNameWithFolder",
                        {"D0120", false, true, "../x.err"},
                        "The report name must be a file name without a folder."}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancel at the question leads back to the dialog here, while the provider and operatory dialogs
// close. Hence the extra press 2 and the result 0. The empty braces take the defaults: code D0120,
// no confirmation, no report.
TEST(ChangeInvalidCodes, CancelAtTheQuestionStaysInTheDialog) {
  Practice practice;
  practice.Load(Fixture("proccodes.jsonl"));
  const std::string before = practice.Dump(55);
  std::string transcript;
  RunResult r = practice.Maint(OpenCodeChange({}) +
                                   "message Cancel \"Run Proc Code Change?\"\n"
                                   "dialog \"Change Invalid Procedure Codes\"\n  press 2\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find("dialog \"Change Invalid Procedure Codes\" ended 0"), std::string::npos)
      << transcript;
  EXPECT_EQ(practice.Dump(55), before);
}

// The ledger and the report are both compared, so a change that was made but not reported, or
// reported but not made, before the abort would show.
TEST(ChangeInvalidCodes, AbortKeepsTheChangesMadeSoFar) {
  Practice practice;
  practice.Load(Fixture("proccodes.jsonl"));
  std::string transcript;
  RunResult r = practice.Maint(OpenCodeChange({"D0120", false, true, ""}) + kRunCodes +
                                   "abort \"Abort Invalid Code Check\" after 3\n"
                                   "message OK \"Abort Procedure?\"\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/ids/codes_aborted.transcript", transcript);
  ExpectGolden("maint/golden/ids/codes_aborted.dump", practice.Dump(55));
  ExpectGolden("maint/golden/ids/codes_aborted.report",
               ReadFile(practice.exportDir() + "/proccode.err"));
}

// A report that cannot be created: no code is changed and the dialog stays
// open.
TEST(ChangeInvalidCodes, AReportThatCannotBeCreatedChangesNothing) {
  Practice practice;
  practice.Load(Fixture("proccodes.jsonl"));
  // A directory under the report's name makes opening it for writing fail with "Is a directory",
  // for root too, which removing write permission would not do. The script answers kRunCodes
  // first, so the failure is expected after the confirmation.
  std::filesystem::create_directories(practice.exportDir() + "/proccode.err");
  const std::string before = practice.Dump(55);
  std::string transcript;
  RunResult r =
      practice.Maint(OpenCodeChange({"D0120", false, true, ""}) + kRunCodes + "message OK \"" +
                         e2e::ReportFailureMessage("proccode.err", "Is a directory") +
                         "\"\ndialog \"Change Invalid Procedure Codes\"\n  press 2\n",
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(practice.Dump(55), before);
}

// A report that fills the disk part-way: the entries reported carry the new
// code, the rest keep their invalid one.
TEST(ChangeInvalidCodes, AReportThatFillsTheDiskStopsAfterTheLastReportedEntry) {
  // One valid code (13, D0120), one patient, and ledger entries that point to code 999, which has
  // no record in table 1 and is therefore invalid.
  std::string fixture =
      "{\"table\": 1, \"ProcCodeId\": 13, \"ProcCode\": \"D0120\"}\n"
      "{\"table\": 18, \"PatientId\": 101, \"FamilyId\": 101, \"GuarantorId\": 101, "
      "\"LastName\": \"Patient\", \"FirstName\": \"One\"}\n";
  // Six months of 28 days, a length that fits February too, give 168 entries. The ids follow the
  // dates: January 1 is 1001, February 1 is 1029 and June 28 is 1168. Sorting by date or by id
  // therefore gives the same sequence, on which the final loop depends.
  for (int month = 1; month <= 6; ++month) {
    for (int day = 1; day <= 28; ++day) {
      // A formatted line takes about 165 characters. snprintf would cut a line that outgrew the
      // buffer, losing its closing brace and line break, so enlarge the buffer when adding fields.
      char line[300];
      snprintf(line, sizeof line,
               "{\"table\": 55, \"PatientId\": 101, \"EntryId\": %d, \"GuarantorId\": 101, "
               "\"Status\": \"f\", \"Date\": \"2026-%02d-%02d\", \"ProcCodeId\": 999, "
               "\"ProviderId\": \"DDS1\", \"Amount\": 8000}\n",
               1000 + (month - 1) * 28 + day, month, day);
      fixture += line;
    }
  }
  const std::string answers = OpenCodeChange({"D0120", false, true, ""}) + kRunCodes;
  // The same fixture and answers with enough room give the complete report, the reference against
  // which the cut one is compared.
  const std::string full = e2e::ReportWithRoom(fixture, answers, "proccode.err");

  Practice practice;
  e2e::LoadText(practice, fixture);
  // Set up after the fixture is loaded and before maint runs, so that only the report meets the
  // small space. It is declared after the practice and so destroyed before it. Where it cannot be
  // mounted the test is skipped, not failed.
  e2e::SmallExport small(practice.exportDir());
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string message = e2e::ReportFailureMessage("proccode.err", "No space left on device");
  std::string transcript;
  RunResult r = practice.Maint(answers + "message OK \"" + message +
                                   "\"\ndialog \"Change Invalid Procedure Codes\"\n  press 2\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
  size_t records = e2e::ExpectCutAtARecord(full, ReadFile(practice.exportDir() + "/proccode.err"),
                                           "Patient, One");
  // With no record written, the loop below would only show that nothing changed; at least one is
  // needed to show that reported entries do get the new code.
  EXPECT_GT(records, 0u);
  auto entries = e2e::Records(practice.Dump(55), "EntryId");
  ASSERT_EQ(entries.size(), 168u);
  // The ids start at 1001, so id - 1000 is an entry's place in the report. With 40 records
  // reported, 1001 to 1040 must carry code 13 and 1041 to 1168 still 999.
  for (const auto& [id, entry] : entries)
    EXPECT_EQ(entry["ProcCodeId"], static_cast<size_t>(id - 1000) <= records ? 13 : 999)
        << "entry " << id;
}

TEST(ChangeInvalidCodes, EmptyLedgerShowsTheFirstReadAndCloses) {
  Practice practice;
  // Table 1 gets the code so that D0120 passes the validity check and the run gets as far as
  // reading the ledger, which has no entries. The error is answered once and the dialog then
  // closes with 1, so no press 2 follows.
  e2e::WriteFile(practice.root() + "/code.jsonl",
                 "{\"table\": 1, \"ProcCodeId\": 13, \"ProcCode\": \"D0120\"}\n");
  practice.Load(practice.root() + "/code.jsonl");
  std::string transcript;
  RunResult r = practice.Maint(
      OpenCodeChange({}) + kRunCodes + "message OK \"\\nerror FRSREC, 101\"\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find("dialog \"Change Invalid Procedure Codes\" ended 1"), std::string::npos)
      << transcript;
}

}  // namespace
