// maint end to end: the cleanup and housekeeping utilities, run through the
// scripted front end against small fixtures. Messages, transcripts, logs and
// the dumps of every table a run changes are compared with golden files
// under tests/maint/golden/cleanup/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "platform/engine/include/engine_admin.h"
#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/cleanup/" + name);
}

// ---------------------------------------------------------------------------
// Clear Zero IDs
// ---------------------------------------------------------------------------

// The list is sorted: Appointment, Claims, Office Journal, Prescriptions,
// Procedure Code.
std::string ChooseTable(int index) {
  // The script stops at the button press, so the caller has to append the answer to the message
  // that follows. An index of 1 gives "select 101 1", which picks Claims.
  return "command 81\ndialog \"Clear Zero IDs\"\n  select 101 " + std::to_string(index) +
         "\n  press 1\n";
}

// The index is the row in the sorted list of the dialog, counted from 0, while the table is the
// engine's number for the dump. The two are unrelated: claims are row 1 but table 282.
struct ZeroCase {
  const char* name;
  int index;
  int table;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failure output
// instead of the raw bytes of the struct.
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ClearZeroIdsRun : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ClearZeroIdsRun, DeletesTheRecordsWithIdZero) {
  const ZeroCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("zero_ids.jsonl"));
  std::string transcript;
  // The answer quotes no message text, so the wording and the counts are held by the golden
  // transcript below.
  RunResult r = practice.Maint(ChooseTable(c.index) + "message OK \"~\"\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/cleanup/zero_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", practice.Dump(c.table));
  practice.Cspdb({"check", practice.data()});
}

// The case name serves twice, as the suffix of the test name and as part of the golden file names.
// It has to be unique and made of letters, digits and underscores, and renaming a case means
// renaming its golden files.
INSTANTIATE_TEST_SUITE_P(Cases, ClearZeroIdsRun,
                         ::testing::Values(ZeroCase{"appointments", 0, 9},
                                           // Two claims with id 0 one after the other.
                                           ZeroCase{"claims", 1, 282},
                                           // Its message says "entires".
                                           ZeroCase{"journal", 2, 149},
                                           ZeroCase{"prescriptions", 3, 133},
                                           ZeroCase{"procedure_codes", 4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deleted claim of id 0 takes the note of claim 0 and its claim
// information with it, and the final message names them. Claim information
// 901 is also named by claim 503 and stays; so do claim 503's note and its
// claim information.
TEST(ClearZeroIds, ClaimTakesItsNoteAndClaimInformation) {
  Practice practice;
  // Three claims are checked and the two with id 0 go. The note on claim 0 goes with them, and so
  // does claim information 900. Record 901 is named by the second deleted claim as well, but claim
  // 503 still needs it, so the expected count of claim information records is 1 and not 2.
  e2e::LoadText(practice,
                "{\"table\": 282, \"ClaimKeyId\": 0, \"PatientId\": 101, \"GuarantorId\": 101, "
                "\"ClaimKind\": 2, \"ClaimInfoId\": 900}\n"
                "{\"table\": 282, \"ClaimKeyId\": 503, \"PatientId\": 101, \"GuarantorId\": 101, "
                "\"ClaimKind\": 2, \"ClaimInfoId\": 901}\n"
                "{\"table\": 282, \"ClaimKeyId\": 0, \"PatientId\": 102, \"GuarantorId\": 101, "
                "\"ClaimKind\": 2, \"ClaimInfoId\": 901}\n"
                "{\"table\": 16, \"ClaimInfoId\": 900, \"Date6\": \"2026-11-02\"}\n"
                "{\"table\": 16, \"ClaimInfoId\": 901, \"Date6\": \"2026-11-03\"}\n"
                "{\"table\": 44, \"NoteType\": 11, \"NoteId\": 0, \"text\": \"Note on claim 0\"}\n"
                "{\"table\": 44, \"NoteType\": 11, \"NoteId\": 503, \"text\": \"Sent by mail\"}\n");
  std::string transcript;
  RunResult r = practice.Maint(
      ChooseTable(1) +
          "message OK \"Number of invalid claims deleted - 2\\nNumber of claims checked - 3\\n"
          "Number of claim notes deleted with them - 1\\nNumber of claim information records "
          "deleted with them - 1\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/zero_claims_dependents.transcript", transcript);
  ExpectGolden("maint/golden/cleanup/zero_claims_dependents.dump",
               e2e::DumpAll(practice, {282, 16, 44}));
  // The golden dump shows which records are left. This check adds that none of them points at a
  // record the run removed, as claim 503 would if its claim information 901 had gone too.
  const std::string check = practice.Cspdb({"check", practice.data()});
  EXPECT_EQ(check.find("links to nothing"), std::string::npos) << check;
}

TEST(ClearZeroIds, EmptyTableReportsNothingDeletedAndNothingChecked) {
  Practice practice;
  std::string transcript;
  // With no claim deleted there is nothing to take along, and the expected message leaves out the
  // two lines on notes and claim information that the test above has.
  RunResult r = practice.Maint(
      ChooseTable(1) +
          "message OK \"Number of invalid claims deleted - 0\\nNumber of claims checked - 0\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
}

TEST(ClearZeroIds, NoSelectionStaysInTheDialog) {
  Practice practice;
  practice.Load(Fixture("zero_ids.jsonl"));
  const std::string before = practice.Dump(282);
  std::string transcript;
  // Button 1 is pressed without a select line before it. After the message the same dialog has to
  // be waiting again, and button 2 is what ends it.
  RunResult r = practice.Maint(
      "command 81\ndialog \"Clear Zero IDs\"\n  press 1\n"
      "message OK \"No Database has been selected\"\n"
      "dialog \"Clear Zero IDs\"\n  press 2\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/cleanup/zero_no_selection.transcript", transcript);
  EXPECT_EQ(practice.Dump(282), before);
}

// The script follows the order in which maint asks: the abort itself, then the question that
// confirms it, then the closing message with the counts. The claims table is used because its
// fixture has two records of id 0 in a row.
TEST(ClearZeroIds, AbortReportsTheCountsReached) {
  Practice practice;
  practice.Load(Fixture("zero_ids.jsonl"));
  std::string transcript;
  // The abort is seen after the fourth claim: two deleted of four examined.
  RunResult r = practice.Maint(ChooseTable(1) +
                                   "abort \"Clear Zero ID's\" after 3\n"
                                   "message OK \"Abort Procedure?\"\n"
                                   "message OK \"~\"\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectGolden("maint/golden/cleanup/zero_aborted.transcript", transcript);
  ExpectGolden("maint/golden/cleanup/zero_aborted.dump", practice.Dump(282));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Reset Network Station IDs and the lock watcher
// ---------------------------------------------------------------------------

const char* const kCleared = "message OK \"Network Identification file cleared.\"\n";

// Joins both settings files under a heading each, so that a single golden dump holds the station
// table and the two files a reset may write to.
std::string Settings(Practice& practice) {
  return "settings.ini:\n" + ReadFile(practice.data() + "/settings.ini") + "cuspora.ini:\n" +
         ReadFile(practice.data() + "/cuspora.ini");
}

// The number of resets is how often command 109 is given within one run of maint, not how often
// maint is started.
struct StationCase {
  const char* name;
  std::string fixture;  // empty: no stations
  int resets;
};

void PrintTo(const StationCase& c, std::ostream* os) { *os << c.name; }

class ResetStationIds : public ::testing::TestWithParam<StationCase> {};

TEST_P(ResetStationIds, ClearsEveryStationAndCountsEachReset) {
  const StationCase& c = GetParam();
  Practice practice;
  if (!c.fixture.empty()) practice.Load(Fixture(c.fixture));
  // Both counters start from known values other than zero, so the golden dump shows what one
  // reset, or two in a row, makes of them.
  e2e::WriteFile(practice.data() + "/settings.ini", "[Network]\r\nNetIdSync=41\r\n");
  e2e::WriteFile(practice.data() + "/cuspora.ini", "[GENERAL]\r\nNetVersion=12\r\n");
  std::string answers;
  // Each command brings up its own message, so command and answer are added as a pair. The case
  // "twice" gets two such pairs in one script.
  for (int i = 0; i < c.resets; ++i) answers += "command 109\n" + std::string(kCleared);
  std::string transcript;
  RunResult r = practice.Maint(answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  const std::string base = std::string("maint/golden/cleanup/stations_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", practice.Dump(192) + Settings(practice));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetStationIds,
                         ::testing::Values(StationCase{"three", "stations.jsonl", 1},
                                           StationCase{"empty_table", "", 1},
                                           StationCase{"twice", "stations.jsonl", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResetStationIds, TableThatCannotBeOpenedChangesNoSetting) {
  Practice practice;
  practice.Load(Fixture("stations.jsonl"));
  e2e::WriteFile(practice.data() + "/settings.ini", "[Network]\r\nNetIdSync=41\r\n");
  e2e::WriteFile(practice.data() + "/cuspora.ini", "[GENERAL]\r\nNetVersion=12\r\n");
  // The fixture is loaded first so that the file is there to remove. The assertion stops the test
  // if the removal fails, because the table could then still be opened and the rest would prove
  // nothing.
  ASSERT_EQ(std::remove((practice.data() + "/netid.dat").c_str()), 0);
  std::string transcript;
  RunResult r = practice.Maint(
      "command 109\nmessage OK \"Unable to open the network id file\\nprocess aborted.\"\n", {},
      &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  // The script's answer gives only the text of the message. The transcript line also carries the
  // caption, the button and the exclamation icon, so those are checked here.
  EXPECT_NE(transcript.find("\"Cuspora Dental Systems\" \"Unable to open the network id "
                            "file\\nprocess aborted.\" OK exclamation"),
            std::string::npos)
      << transcript;
  // The contents are compared whole, line ends included, so rewriting a file with the same values
  // in another form would fail as well.
  EXPECT_EQ(ReadFile(practice.data() + "/settings.ini"), "[Network]\r\nNetIdSync=41\r\n");
  EXPECT_EQ(ReadFile(practice.data() + "/cuspora.ini"), "[GENERAL]\r\nNetVersion=12\r\n");
}

TEST(WatchLocks, OpensWithAnEmptyListAndClosesByDoneOrEscape) {
  Practice practice;
  std::string transcript;
  // Both ways out are tried in one run. The first dialog is closed with button 1 and the second,
  // opened by a new command, with the Escape key sent to control 1000.
  RunResult r = practice.Maint(
      "command 101\ndialog \"Watching Cuspora Locks\"\n  press 1001\n  press 1\n"
      "command 101\ndialog \"Watching Cuspora Locks\"\n  key 1000 Escape\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/watch_locks.transcript", transcript);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Database Cleanup
// ---------------------------------------------------------------------------

const std::vector<int> kCleanupTables = {9,   55,  282, 16,  44,  71,  90,
                                         133, 100, 116, 120, 113, 127, 149};

using e2e::DumpAll;

// Builds one answer line for each question about a record whose patient is missing. Answers("No",
// 3) gives three lines of the form message No ~"Not Found", so the count has to follow the number
// of orphans in the fixture that are asked about.
std::string Answers(const char* answer, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += std::string("message ") + answer + " ~\"Not Found\"\n";
  return all;
}

// The answers cover just the questions about single records. The opening question and the closing
// messages are the same for each case and are added by the test body.
struct CleanupCase {
  const char* name;
  std::string fixture;
  std::string answers;  // after "Clean Database?"
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

class DatabaseCleanupRun : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(DatabaseCleanupRun, LogDatabaseAndTranscript) {
  const CleanupCase& c = GetParam();
  Practice practice;
  if (!c.fixture.empty()) practice.Load(Fixture(c.fixture));
  std::string transcript;
  // Two messages follow the last question: one whose text is left to the golden transcript, then
  // "Cleanup Complete!". A run that finds nothing goes straight to the second, as
  // NothingFoundWritesTheHeadersAndNoWarning shows.
  RunResult r = practice.Maint("command 104\nmessage OK \"Clean Database?\"\n" + c.answers +
                                   "message OK \"~\"\nmessage OK \"Cleanup Complete!\"\n",
                               {}, &transcript);
  const std::string base = std::string("maint/golden/cleanup/dbclean_") + c.name;
  ExpectGolden(base + ".log", ReadFile(practice.exportDir() + "/DBClean.log"));
  ExpectGolden(base + ".transcript", transcript);
  if (!c.fixture.empty()) {
    ExpectGolden(base + ".dump", DumpAll(practice, kCleanupTables));
    // Records kept on a No still point at their missing patients: cspdb check
    // lists them, and finds no damage.
    RunResult check = e2e::Run(CUSPORA_CSPDB, {"check", practice.data()});
    std::istringstream lines(check.stdoutText);
    for (std::string line; std::getline(lines, line);) {
      const bool kept = line.find(" links to nothing: no patient ") != std::string::npos ||
                        line.find(" link to records that do not exist") != std::string::npos;
      // Searching backwards from position 0 can match only at the start of the line, so this
      // accepts lines that begin with "warning: " and not lines that merely contain it. Any line
      // outside the four accepted forms fails the test and is printed.
      EXPECT_TRUE(kept || line == "No damage found." || line.rfind("warning: ", 0) == 0) << line;
    }
  }
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseCleanupRun,
                         ::testing::Values(
                             // Twelve records of missing patients are offered; one ledger entry
                             // moves to its guarantor without a question.
                             CleanupCase{"all_yes", "orphans.jsonl", Answers("Yes", 12)},
                             CleanupCase{"all_no", "orphans.jsonl", Answers("No", 12)},
                             // The ledger entry moved to its guarantor and another entry name a
                             // claim the run deletes, a recall an appointment it deletes: their
                             // links are cleared, each with its line. The recall on an
                             // appointment id another appointment still has keeps it, and so
                             // does the entry on a claim of a patient who is there.
                             CleanupCase{"links_yes", "linked_orphans.jsonl", Answers("Yes", 3)},
                             // Nothing deleted: every link stays.
                             CleanupCase{"links_no", "linked_orphans.jsonl", Answers("No", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseCleanup, NothingFoundWritesTheHeadersAndNoWarning) {
  Practice practice;
  std::string transcript;
  // The practice has no records loaded, so no question about a record is expected between the
  // opening question and the end. The log is still written and compared, because its headers do
  // not depend on anything being found.
  RunResult r = practice.Maint(
      "command 104\nmessage OK \"Clean Database?\"\nmessage OK \"Cleanup Complete!\"\n", {},
      &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/dbclean_nothing.log",
               ReadFile(practice.exportDir() + "/DBClean.log"));
  EXPECT_EQ(transcript.find("Totals May Not"), std::string::npos) << transcript;
}

TEST(DatabaseCleanup, DecliningChangesNothingAndWritesNoLog) {
  Practice practice;
  practice.Load(Fixture("orphans.jsonl"));
  // The three tables are dumped before the run and again after it, so the comparison needs no
  // golden file and keeps working when the fixture changes.
  const std::string before = DumpAll(practice, {9, 55, 282});
  std::string transcript;
  RunResult r =
      practice.Maint("command 104\nmessage Cancel \"Clean Database?\"\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(DumpAll(practice, {9, 55, 282}), before);
  EXPECT_EQ(ReadFile(practice.exportDir() + "/DBClean.log"), "");
}

// A log that cannot be created: nothing is cleaned.
TEST(DatabaseCleanup, ALogThatCannotBeCreatedChangesNothing) {
  Practice practice;
  practice.Load(Fixture("orphans.jsonl"));
  // A directory with the name of the log stands in the way, so opening the file for writing fails
  // with "Is a directory", the reason expected in the message below. This also works when the
  // tests run as root, where taking away write permission would not.
  std::filesystem::create_directories(practice.exportDir() + "/DBClean.log");
  const std::string before = DumpAll(practice, kCleanupTables);
  std::string transcript;
  RunResult r =
      practice.Maint("command 104\nmessage OK \"Clean Database?\"\nmessage OK \"" +
                         e2e::ReportFailureMessage("DBClean.log", "Is a directory") + "\"\n",
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(DumpAll(practice, kCleanupTables), before);
}

// Appointments of patients that are gone, or ledger entries whose patient is
// gone but whose guarantor is there.
std::string OrphanRecords(int table, int count) {
  // Patient 100 is the one patient who exists, and is also the guarantor. The records are numbered
  // from 1001 up, and each names a missing patient with the same number as its own key. The
  // callers rely on this: record 1001 is the first, and a key minus 1000 gives its place in the
  // run.
  std::string text =
      "{\"table\": 18, \"PatientId\": 100, \"FamilyId\": 100, \"GuarantorId\": 100, \"LastName\": "
      "\"Anderson\", \"GuarantorFlag\": 1, \"HeadOfHouseholdFlag\": 1}\n";
  for (int id = 1001; id <= 1000 + count; ++id) {
    // Table 9 gets appointments, which the cleanup offers to delete. Any other value gives ledger
    // entries whose guarantor 100 is there, so they are moved to that patient without a question.
    if (table == 9)
      text += "{\"table\": 9, \"ApptId\": " + std::to_string(id) +
              ", \"ApptDate\": \"2026-12-20\", \"OperatoryId\": \"OP01\", \"PatientId\": " +
              std::to_string(id) + "}\n";
    else
      text += "{\"table\": 55, \"EntryId\": " + std::to_string(id) +
              ", \"PatientId\": " + std::to_string(id) +
              ", \"GuarantorId\": 100, \"Status\": \"Z\", \"Date\": \"2026-11-20\", "
              "\"TransKind\": 4, \"Amount\": 100}\n";
  }
  return text;
}

// A log that fills the disk part-way: the records logged were cleaned, the
// rest were not touched.
TEST(DatabaseCleanup, ALogThatFillsTheDiskStopsAfterTheLastLoggedRecord) {
  // The two cases cover the two ways a record is cleaned. An appointment is deleted after a Yes,
  // while a ledger entry is moved without being asked about, so its answers are empty. The record
  // start is the text that begins a record in the log and is used to find where a cut log may end.
  struct Case {
    const char* name;
    int table;
    const char* key;
    const char* recordStart;
    std::string answers;  // after "Clean Database?", up to the end of the walk
  } cases[] = {
      {"appointments deleted", 9, "ApptId", "Patient ID -", "each message Yes ~\"Not Found\"\n"},
      {"ledger entries moved", 55, "EntryId", "Found Valid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = OrphanRecords(c.table, 200);
    const std::string start = "command 104\nmessage OK \"Clean Database?\"\n" + c.answers;
    // A run with enough room gives the complete log first. The cut log of the second run is
    // measured against it, so both runs must use the same fixture and the same answers.
    const std::string full =
        e2e::ReportWithRoom(fixture, start + "message OK \"Cleanup Complete!\"\n", "DBClean.log");

    Practice practice;
    e2e::LoadText(practice, fixture);
    // The export folder is made small only after the fixture is loaded, and the object has to live
    // until the log has been read. Where the small file system cannot be mounted the skip leaves
    // the whole test, not just this turn of the loop.
    e2e::SmallExport small(practice.exportDir());
    if (!small.mounted()) GTEST_SKIP() << small.reason();
    const std::string before = practice.Dump(c.table);
    const std::string message = e2e::ReportFailureMessage("DBClean.log", "No space left on device");
    std::string transcript;
    RunResult r = practice.Maint(start + "message OK \"" + message + "\"\n", {}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
    // The cut log has to end at a record boundary of the full log. The number of records it holds
    // is then the number of records that must have been cleaned in the table.
    size_t records = e2e::ExpectCutAtARecord(full, ReadFile(practice.exportDir() + "/DBClean.log"),
                                             c.recordStart);
    // With no record logged, the loop below would only show an untouched table and say nothing
    // about stopping part-way.
    EXPECT_GT(records, 0u);

    auto after = e2e::Records(practice.Dump(c.table), c.key);
    auto old = e2e::Records(before, c.key);
    for (const auto& [id, record] : old) {
      // Keys start at 1001 and the log follows their order, so the key tells whether a record was
      // reached. With 37 records in the log, 1037 must be cleaned and 1038 must be as it was.
      const bool cleaned = static_cast<size_t>(id - 1000) <= records;
      if (c.table == 9) {
        EXPECT_EQ(after.count(id), cleaned ? 0u : 1u) << "appointment " << id;
      } else {
        // A ledger entry is never deleted here, whether reached or not. What changes is its
        // patient, which becomes guarantor 100 once the move is logged and otherwise stays equal
        // to the entry's own key.
        ASSERT_EQ(after.count(id), 1u) << "entry " << id;
        EXPECT_EQ(after[id]["PatientId"], cleaned ? 100 : id) << "entry " << id;
      }
    }
  }
}

// A log that fills the disk while links to deleted appointments are cleared:
// an appointment is deleted, and its recall's link cleared, exactly when the
// recall's line was written; otherwise both stay as they were.
TEST(DatabaseCleanup, ALinkWhoseLineCannotBeWrittenIsPutBack) {
  std::string fixture =
      "{\"table\": 18, \"PatientId\": 100, \"FamilyId\": 100, \"GuarantorId\": 100, "
      "\"LastName\": \"Anderson\", \"GuarantorFlag\": 1, \"HeadOfHouseholdFlag\": 1}\n";
  // Each of the 150 appointments belongs to a missing patient and has one recall pointing at it.
  // The recalls belong to patient 100, who exists, so they are no orphans themselves and can
  // change only through the link to their appointment.
  for (int id = 1001; id <= 1150; ++id) {
    fixture += "{\"table\": 9, \"ApptId\": " + std::to_string(id) +
               ", \"ApptDate\": \"2026-12-20\", \"OperatoryId\": \"OP01\", \"PatientId\": " +
               std::to_string(id) + "}\n";
    fixture += "{\"table\": 100, \"RecordNo\": " + std::to_string(id) +
               ", \"PatientId\": 100, \"ApptId\": " + std::to_string(id) +
               ", \"DueDate\": \"2027-03-01\"}\n";
  }
  const std::string start =
      "command 104\nmessage OK \"Clean Database?\"\neach message Yes ~\"Not Found\"\n";
  const std::string full =
      e2e::ReportWithRoom(fixture, start + "message OK \"Cleanup Complete!\"\n", "DBClean.log");
  // The line of the last recall has to be in the full log. This shows that the run gets as far as
  // record 1150 and that the wording searched for below is the one the log uses.
  ASSERT_NE(full.find("Continuing Care Patient ID - 100 Appointment ID 1150 Cleared"),
            std::string::npos);

  Practice practice;
  e2e::LoadText(practice, fixture);
  e2e::SmallExport small(practice.exportDir());
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string message = e2e::ReportFailureMessage("DBClean.log", "No space left on device");
  std::string transcript;
  RunResult r = practice.Maint(start + "message OK \"" + message + "\"\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  const std::string log = ReadFile(practice.exportDir() + "/DBClean.log");
  // If the log is not shorter than the full one, the disk did not fill up and the checks below
  // would have nothing to test, so the test ends here.
  ASSERT_LT(log.size(), full.size());
  EXPECT_EQ(full.compare(0, log.size(), log), 0) << "not a prefix of the full log";

  auto appointments = e2e::Records(practice.Dump(9), "ApptId");
  auto recalls = e2e::Records(practice.Dump(100), "RecordNo");
  // Clearing a link must not cost the recall, so all 150 are still there however far the run got.
  ASSERT_EQ(recalls.size(), 150u);
  size_t deleted = 0;
  for (const auto& [id, recall] : recalls) {
    const std::string n = std::to_string(id);
    // The line end is part of the search, so a line that was cut off in the middle counts as not
    // written and its appointment and link must both still be there.
    const bool cleared = log.find("Appointment ID " + n + " Cleared\r\n") != std::string::npos;
    EXPECT_EQ(appointments.count(id), cleared ? 0u : 1u) << "appointment " << id;
    // A recall without an appointment field in the dump reads as 0, the same as a cleared link.
    EXPECT_EQ(recall.value("ApptId", 0L), cleared ? 0 : id) << "recall " << id;
    if (cleared) ++deleted;
  }
  // Both limits are needed. At 0 or at 150 one of the two outcomes would never have been checked,
  // and the log would not have filled up among the link lines.
  EXPECT_GT(deleted, 0u);
  EXPECT_LT(deleted, 150u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Clear Audit
// ---------------------------------------------------------------------------

std::string ClearAuditAnswers(const std::string& cutoff, const std::string& outcome) {
  // The cutoff is typed into control 2000 as month, day and year. The outcome is appended as it
  // stands, so it has to bring its own line end.
  return "command 107\ndialog \"Clear Audit Trail\"\n  set 2000 \"" + cutoff + "\"\n  press 1\n" +
         outcome;
}

// Tells whether the path exists at all, so a directory of that name counts as well as a file.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// These are the backups of the audit table and the old data file set aside during compaction. One
// left behind would take up room and could stand in the way of the next compaction, as the
// directory in the failure test below does.
void ExpectNoLeftovers(Practice& practice) {
  for (const char* name :
       {"Proclog3Dat.Bac", "Proclog3idx.Bac", "Proclog3jnl.Bac", "OldProclog3.dat"})
    EXPECT_FALSE(Exists(practice.data() + "/" + name)) << name;
}

TEST(ClearAudit, ClearsUpToTheCutoffAndCompacts) {
  Practice practice;
  practice.Load(Fixture("audit.jsonl"));
  std::string transcript;
  RunResult r = practice.Maint(
      ClearAuditAnswers("06/30/2025", "message OK \"Clear Audit Completed\"\n"), {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/audit_cleared.transcript", transcript);
  // The library's clear leaves its marker entry; the compaction then drops
  // the entries without a key or of an unknown type.
  ExpectGolden("maint/golden/cleanup/audit_cleared.dump", practice.Dump(262));
  ExpectNoLeftovers(practice);
  practice.Cspdb({"check", practice.data()});
}

TEST(ClearAudit, CancelChangesNothingAndReturnsToExclusiveUse) {
  Practice practice;
  practice.Load(Fixture("audit.jsonl"));
  const std::string before = practice.Dump(262);
  std::string transcript;
  // The clear lets other stations in while its dialog is open. Command 95 is given after the
  // cancel because its dialog can be expected only once maint has the database to itself again.
  RunResult r = practice.Maint(
      "command 107\ndialog \"Clear Audit Trail\"\n  press 2\ncommand 95\n"
      "dialog \"Verify Guarantor/Aging\"\n  press 2\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/audit_cancel.transcript", transcript);
  EXPECT_EQ(practice.Dump(262), before);
}

TEST(ClearAudit, EmptyOrBadDateStaysInTheDialog) {
  Practice practice;
  practice.Load(Fixture("audit.jsonl"));
  const std::string before = practice.Dump(262);
  std::string transcript;
  // One run goes through both refusals. The empty date brings message 9046 and 13/45/2025, with no
  // such month or day, brings 9047. The dialog has to come back after each, and the last one is
  // left with button 2.
  RunResult r = practice.Maint(
      "command 107\ndialog \"Clear Audit Trail\"\n  set 2000 \"\"\n  press 1\n"
      "message OK #9046\ndialog \"Clear Audit Trail\"\n  set 2000 \"13/45/2025\"\n  press 1\n"
      "message OK #9047\ndialog \"Clear Audit Trail\"\n  press 2\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(practice.Dump(262), before);
}

TEST(ClearAudit, AFailedCompactionRestoresTheTrailByteForByte) {
  Practice practice;
  practice.Load(Fixture("audit.jsonl"));
  // The raw files are kept along with the dump. A trail rebuilt from its records could give the
  // same dump and still differ in the file, which would not be a restored backup.
  const std::string data = ReadFile(practice.data() + "/Proclog3.dat");
  const std::string index = ReadFile(practice.data() + "/Proclog3.idx");
  const std::string before = practice.Dump(262);
  // The old data file cannot be set aside for the compaction.
  ASSERT_EQ(mkdir((practice.data() + "/OldProclog3.dat").c_str(), 0700), 0);
  std::string transcript;
  RunResult r = practice.Maint(
      ClearAuditAnswers("06/30/2025", "message OK ~\"has been restored to its previous state\"\n"),
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden("maint/golden/cleanup/audit_restored.transcript", transcript);
  EXPECT_EQ(practice.Dump(262), before);
  // The contents are compared inside EXPECT_TRUE so that a failure prints the short text and not
  // two binary files.
  EXPECT_TRUE(ReadFile(practice.data() + "/Proclog3.dat") == data) << "data file differs";
  EXPECT_TRUE(ReadFile(practice.data() + "/Proclog3.idx") == index) << "index file differs";
  // The backups are checked by name and not with ExpectNoLeftovers, because the directory made
  // above as OldProclog3.dat is still there and would be reported as a leftover.
  EXPECT_FALSE(Exists(practice.data() + "/Proclog3Dat.Bac"));
  EXPECT_FALSE(Exists(practice.data() + "/Proclog3idx.Bac"));
  practice.Cspdb({"check", practice.data()});
}

// Another station of the practice: once maint's transcript shows the
// cutoff dialog (Clear Audit has let other stations in by then), it writes
// `count` audit entries dated today, each retried until the engine takes it.
// Exit code 0 when all were written.
int WriteAuditEntries(const std::string& dataDir, const std::string& transcriptPath, int count,
                      int32_t today) {
  // Each step that can give up returns its own code, from 2 to 6, and the parent reads it as the
  // exit status. Here 2 means that the dialog did not show up in the transcript within 60 seconds.
  const auto start = std::chrono::steady_clock::now();
  while (e2e::ReadFile(transcriptPath).find("dialog \"Clear Audit Trail\" waits") ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return 2;
    usleep(200);
  }
  // The database is opened only now because maint holds it for itself until the cutoff dialog is
  // up.
  if (CDB_InitDataBase(dataDir.c_str()) != 1) return 3;
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0) return 4;
  // The access mode may be refused for a while, so it is asked for again each millisecond, up to
  // about a minute at the least.
  for (int wait = 0; CDB_SetAccessMode(session, 1) == 0; ++wait) {
    if (wait > 60000) return 5;
    usleep(1000);
  }
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    // The entry is built by hand as 215 zero bytes with three numbers set. Keys from 10000 up tell
    // these entries from the old keys 1 and 2 that the test looks for, and today's date lies after
    // the cutoff, so the clear has no reason to take them.
    std::vector<unsigned char> entry(215, 0);
    entry[0] = 1;
    rec::SetI32(entry.data(), entry.size(), 2, 10000 + i);  // AuditKey
    rec::SetI32(entry.data(), entry.size(), 6, today);      // AuditDate
    rec::SetI32(entry.data(), entry.size(), 14, 7);         // AuditType
    // The table is opened and closed again within each attempt, so this station does not hold it
    // while it waits for the next one. A handle of 0 and a failed add both count as refused.
    for (int attempt = 0;; ++attempt) {
      if (attempt > 60000) return 6;
      CDB_HANDLE handle = CDB_OpenFile(session, 262);
      bool added = false;
      if (handle != 0) {
        CDB_AddVRec(handle, entry.data(), static_cast<int>(entry.size()));
        // The result belongs to the session and not to the handle, so it is read before the close,
        // which is another call on the same session.
        added = CDB_GetLastResultNum(session) == 0;
        CDB_CloseFile(handle);
      }
      if (added) break;
      ++refused;
      usleep(1000);
    }
    // The pause spreads the 150 entries over at least 300 milliseconds, so that they do not all
    // land before the clear gets to work.
    usleep(2000);
  }
  CDB_EndSession(session);
  CdbCloseDatabase();
  // How often the held audit table turned this station away, for the log.
  e2e::WriteFile(dataDir + "/../refused.txt", std::to_string(refused));
  return 0;
}

TEST(ClearAudit, EntriesAnotherStationWritesDuringTheRunAreKept) {
  Practice practice;
  practice.Load(Fixture("audit.jsonl"));
  constexpr int kCount = 150;
  const int32_t today = rec::DayNumber(2026, 12, 16);
  // The writer is started before maint, so it is already watching the transcript when the dialog
  // appears. The child leaves through _exit, so it neither goes on with the other tests nor runs
  // the destructor of the practice that the parent still uses.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0)
    _exit(WriteAuditEntries(practice.data(), practice.root() + "/transcript.txt", kCount, today));

  std::string transcript;
  // When the other station still has the database open at the end, maint
  // cannot take it back and ends; the answers allow for both.
  practice.Maint(ClearAuditAnswers("06/30/2025", "message OK \"Clear Audit Completed\"\n"), {},
                 &transcript);
  int status = 0;
  // Waiting for the writer comes before the dump, since entries may still be on their way after
  // maint has ended. An exit status of 0 means that the engine accepted each of the 150, so a
  // missing one was lost afterwards.
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(transcript.find("Clear Audit Completed"), std::string::npos) << transcript;
  // The number depends on timing, so it is recorded in the test report and not compared with
  // anything.
  RecordProperty("refused_writes", ReadFile(practice.root() + "/refused.txt"));

  const std::string dump = practice.Dump(262);
  for (int i = 0; i < kCount; ++i)
    EXPECT_NE(dump.find("\"AuditKey\":" + std::to_string(10000 + i) + ","), std::string::npos)
        << "entry " << 10000 + i << " was lost";
  // The old entries must be gone, or the test would also pass when nothing was cleared. The comma
  // ends the number in the search: without it, key 1 would also match 10000.
  EXPECT_EQ(dump.find("\"AuditKey\":1,"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"AuditKey\":2,"), std::string::npos) << dump;
  practice.Cspdb({"check", practice.data()});
}

}  // namespace
