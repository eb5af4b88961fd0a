// The date utilities end to end: the aging date and initial balance date
// change run through the scripted front end on a small practice; logs,
// transcripts and dumps of the tables they change are compared with golden
// files under tests/maint/golden/dates/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/include/engine_admin.h"
#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

// The name is appended to a fixed folder, so "aging_dates.jsonl" becomes
// "maint/fixtures/dates/aging_dates.jsonl" before SourcePath resolves it.
std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/dates/" + name);
}

using e2e::DumpAll;

// One scripted run. The name does double duty as the test's suffix and as part of the golden file
// names, so it must be unique in the suite and hold only letters, digits and underscores, as gtest
// demands of parameter names.
struct RunCase {
  const char* name;
  std::string answers;
  std::string logName;  // empty: nothing is written or changed
};

// gtest finds this overload by argument lookup and uses it when it prints a parameter, so a
// failure shows the case's name rather than the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// Change Aging Date / Initial Balance Date
// ---------------------------------------------------------------------------

std::string OpenAgingDate(const std::string& actions) {
  // The actions are pasted in front of "  press 1", so each must be a complete line with its own
  // line break; without the last break the button press would run into the action before it. An
  // empty string just presses the button.
  return "command 90\ndialog \"Change Aging Date / Initial Balance Date\"\n" + actions +
         "  press 1\n";
}
// Field 160 takes the date to look for and 161 the date to put in its place: records dated
// 11/30/2026 come out as 12/31/2026.
const std::string kDates = "  set 160 \"11/30/2026\"\n  set 161 \"12/31/2026\"\n";
// Kept apart from OpenAgingDate because not every run gets this far: a missing date or a refused
// log name brings another message first, and the cancelled case answers the same question with
// Cancel.
const std::string kRunAgingDate = "message OK \"Run Aging Date Change?\"\n";
// For runs that are refused, cancelled or fail: the dialog comes up again afterwards and the
// script has to close it with button 2 before the run can end.
const std::string kCloseAgingDate =
    "dialog \"Change Aging Date / Initial Balance Date\"\n  press 2\n";

// The fixture class holds nothing; it only ties the cases to the test body. Each test loads a
// practice of its own, so no case depends on another having run.
class AgingDateChangeRun : public ::testing::TestWithParam<RunCase> {};

// Loads the fixture, plays the answers and then compares by kind of case: a run that logs is held
// to its golden log and table dump, a refused one to an empty export folder and unchanged tables.
// The exit code is 0 in both kinds, since a refusal is shown in a message and not reported as a
// failed run.
TEST_P(AgingDateChangeRun, LogDatabaseAndTranscript) {
  const RunCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("aging_dates.jsonl"));
  // The run can change both: 75 has the aging dates and 55 the initial balance dates. Dumping the
  // two together also shows when a case that should change one of them touches the other.
  const std::vector<int> tables = {75, 55};
  const std::string before = DumpAll(practice, tables);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/dates/agingdate_") + c.name;
  // The whole folder must be empty, so a log written under some other name fails the test as well.
  if (c.logName.empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(practice.exportDir())) << "a log was written";
    EXPECT_EQ(DumpAll(practice, tables), before);
  } else {
    // The file is looked up under the name the case expects, which for "initial_balances_only" is
    // the INITBAL.LOG typed into field 164 and not the usual agedate.log.
    ExpectGolden(base + ".log", ReadFile(practice.exportDir() + "/" + c.logName));
    ExpectGolden(base + ".dump", DumpAll(practice, tables));
  }
  // Compared for both kinds of case, so the messages of a refused run are held to a golden file
  // too.
  ExpectGolden(base + ".transcript", transcript);
}

// The first four cases run and write a log; the last three are refused or cancelled and leave
// logName empty. The function at the end makes each case's name the last part of its test name, so
// one case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgingDateChangeRun,
    ::testing::Values(
        RunCase{"normal", OpenAgingDate(kDates) + kRunAgingDate, "agedate.log"},
        RunCase{
            "initial_balances_only",
            OpenAgingDate(kDates + "  uncheck 162\n  set 164 \"INITBAL.LOG\"\n") + kRunAgingDate,
            "INITBAL.LOG"},
        // The same date for both: every matching record is rewritten and
        // logged; two-digit years are placed around today.
        RunCase{"same_date",
                OpenAgingDate("  set 160 \"113026\"\n  set 161 \"11/30/26\"\n") + kRunAgingDate,
                "agedate.log"},
        // An abort ends the aging walk and the initial balances are not
        // looked at.
        RunCase{"aborted",
                OpenAgingDate(kDates) + kRunAgingDate +
                    "abort \"Abort Aging Date Change\" after 2\n"
                    "message OK \"Abort Procedure?\"\n",
                "agedate.log"},
        RunCase{
            "missing_old_date",
            OpenAgingDate("  set 161 \"12/31/2026\"\n") + "message OK #9046\n" + kCloseAgingDate,
            ""},
        RunCase{"log_name_with_folder",
                OpenAgingDate(kDates + "  set 164 \"../x.log\"\n") +
                    "message OK \"The report name must be a file name without a folder.\"\n" +
                    kCloseAgingDate,
                ""},
        RunCase{
            "cancelled",
            OpenAgingDate(kDates) + "message Cancel \"Run Aging Date Change?\"\n" + kCloseAgingDate,
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A log that cannot be created: no date is changed and the dialog stays open.
TEST(AgingDateChange, ALogThatCannotBeCreatedChangesNothing) {
  Practice practice;
  practice.Load(Fixture("aging_dates.jsonl"));
  // A folder that already has the log's name makes the creation fail with "Is a directory". Unlike
  // a read-only folder, this also fails when the tests run as root.
  std::filesystem::create_directories(practice.exportDir() + "/agedate.log");
  const std::vector<int> tables = {75, 55};
  const std::string before = DumpAll(practice, tables);
  std::string transcript;
  // The question is answered OK before the failure appears, so the log is opened only after the
  // user has confirmed. The script then expects the dialog again, which shows that the failure
  // does not end it.
  RunResult r = practice.Maint(OpenAgingDate(kDates) + kRunAgingDate + "message OK \"" +
                                   e2e::ReportFailureMessage("agedate.log", "Is a directory") +
                                   "\"\n" + kCloseAgingDate,
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(DumpAll(practice, tables), before);
}

// Guarantors with an aging record and an initial balance each, all dated
// 11/30/2026.
std::string GuarantorsDatedNovember(int count) {
  // One id serves as patient, family, guarantor and ledger entry, and ids run without gaps from
  // 1001, so a record's place in the run can be worked out from its id: 1001 is the first and,
  // with a count of 150, 1150 the last.
  std::string text;
  for (int id = 1001; id <= 1000 + count; ++id) {
    const std::string n = std::to_string(id);
    // The name comes out as "Patient", "No1001" and so on. The disk-full test looks for "Patient,
    // No" as the start of a record in the log, so the two must be changed together.
    text += "{\"table\": 18, \"PatientId\": " + n + ", \"FamilyId\": " + n +
            ", \"GuarantorId\": " + n + ", \"LastName\": \"Patient\", \"FirstName\": \"No" + n +
            "\", \"GuarantorFlag\": 1, \"HeadOfHouseholdFlag\": 1}\n";
    text += "{\"table\": 75, \"GuarantorId\": " + n +
            ", \"AgingDate\": \"2026-11-30\", \"BillingType\": 1}\n";
    text += "{\"table\": 55, \"EntryId\": " + n + ", \"PatientId\": " + n +
            ", \"GuarantorId\": " + n +
            ", \"Status\": \"Z\", \"Date\": \"2026-11-30\", \"TransKind\": 0, \"TransSubType\": 1, "
            "\"Amount\": 500}\n";
  }
  return text;
}

// A log that fills the disk part-way: the records logged have the new date,
// the rest keep the old one.
TEST(AgingDateChange, ALogThatFillsTheDiskStopsAfterTheLastLoggedRecord) {
  // Each case unticks the box of the other half, so one table is changed and the log holds one
  // kind of record: without 163 only aging dates are done, without 162 only initial balances.
  struct Case {
    const char* name;
    std::string boxes;
    int table;
    const char* key;
    const char* field;
    const char* recordStart;
  } cases[] = {
      {"aging dates", "  uncheck 163\n", 75, "GuarantorId", "AgingDate", "Patient, No"},
      {"initial balances", "  uncheck 162\n", 55, "EntryId", "Date", "Patient, No"},
  };
  // The count must be large enough for the log to outgrow the small export folder; otherwise the
  // failure message the script waits for would not come. The 150 is repeated in the size check
  // below.
  const std::string fixture = GuarantorsDatedNovember(150);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answers = OpenAgingDate(kDates + c.boxes) + kRunAgingDate;
    // The same answers with enough room give the complete log, against which the cut one is
    // measured.
    const std::string full = e2e::ReportWithRoom(fixture, answers, "agedate.log");

    Practice practice;
    e2e::LoadText(practice, fixture);
    // Declared after the practice and therefore destroyed before it. Where the small folder cannot
    // be set up, GTEST_SKIP returns from the whole test, so the case after this one is not tried
    // either.
    e2e::SmallExport small(practice.exportDir());
    if (!small.mounted()) GTEST_SKIP() << small.reason();
    // Taken before the run for both tables, because the one the case does not change must come out
    // exactly as it went in.
    const std::map<int, std::string> before = {{75, practice.Dump(75)}, {55, practice.Dump(55)}};
    const std::string message = e2e::ReportFailureMessage("agedate.log", "No space left on device");
    std::string transcript;
    RunResult r = practice.Maint(answers + "message OK \"" + message + "\"\n" + kCloseAgingDate, {},
                                 &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
    // Gives the number of records in the cut log, which must be a beginning of the full log that
    // ends at a record. That number decides below which dates should have changed.
    size_t records = e2e::ExpectCutAtARecord(full, ReadFile(practice.exportDir() + "/agedate.log"),
                                             c.recordStart);
    // With 0 records the loop below would expect the old date everywhere and pass without showing
    // that any record was changed and logged before the disk filled.
    EXPECT_GT(records, 0u);
    auto changed = e2e::Records(practice.Dump(c.table), c.key);
    // No record may be lost or added by the failure, and a short list would let the loop check too
    // little.
    ASSERT_EQ(changed.size(), 150u);
    // The place of a record is its id less 1000. If the log holds 40 records, ids 1001 to 1040
    // must have the new date and 1041 onward the old one. This relies on the run taking the
    // records in ascending order of id.
    for (const auto& [id, record] : changed)
      EXPECT_EQ(record[c.field],
                static_cast<size_t>(id - 1000) <= records ? "2026-12-31" : "2026-11-30")
          << c.key << " " << id;
    // The other table is not touched.
    const int other = c.table == 75 ? 55 : 75;
    EXPECT_EQ(practice.Dump(other), before.at(other));
  }
}

// Every record whose date the run changed has its line in the log, also
// when its guarantor is not on file (guarantor 400 of the fixture): the log
// then names him by his id.
TEST(AgingDateChange, EveryChangedRecordHasItsLine) {
  Practice practice;
  practice.Load(Fixture("aging_dates.jsonl"));
  // One run changes both tables and writes both kinds of line into one log, so the end of the line
  // is what tells them apart. It includes the line break, so the same words elsewhere in a line do
  // not count.
  struct Kind {
    int table;
    const char* key;
    const char* field;
    const char* line;  // how the log ends the record's line
  } kinds[] = {
      {75, "GuarantorId", "AgingDate", " --  Aging date changed  \r\n"},
      {55, "EntryId", "Date", " --  Initial Balance date changed  \r\n"},
  };
  // Records are kept by table and then by id, so old and new versions are paired by key and not by
  // their position in the dump.
  std::map<int, std::map<long, nlohmann::json>> before;
  for (const Kind& k : kinds) before[k.table] = e2e::Records(practice.Dump(k.table), k.key);
  RunResult r = practice.Maint(OpenAgingDate(kDates) + kRunAgingDate, {}, nullptr);
  // Stops here on failure, since the counts below mean nothing without a completed run and its
  // log.
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string log = ReadFile(practice.exportDir() + "/agedate.log");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.field);
    size_t changed = 0;
    // Only the date field is compared. A record that was not there before makes at(id) throw,
    // which fails the test as well.
    for (const auto& [id, record] : e2e::Records(practice.Dump(k.table), k.key))
      if (record[k.field] != before[k.table].at(id)[k.field]) ++changed;
    size_t lines = 0;
    // Stepping on by one character is enough: the text ends in its only line feed, so two
    // occurrences cannot overlap.
    for (size_t at = log.find(k.line); at != std::string::npos; at = log.find(k.line, at + 1))
      ++lines;
    // Equality catches both errors, a changed record without a line and a line for a record that
    // did not change.
    EXPECT_EQ(lines, changed) << log;
    // The leading line feed makes sure the id stands at the start of the line, where a name would
    // be. Aging lines have two more blanks before the dashes than initial balance lines, hence the
    // extra piece for table 75.
    EXPECT_NE(log.find(std::string("\n<Guar. ID 400>") + (k.table == 75 ? "  " : "") + k.line),
              std::string::npos)
        << log;
  }
}

// ---------------------------------------------------------------------------
// Change All Dates
// ---------------------------------------------------------------------------

// The sixteen tables it changes, and the notes table, which it leaves alone.
const std::vector<int> kDateTables = {16, 18, 268, 207, 9,  94,  55,  66, 69,
                                      75, 77, 282, 71,  90, 100, 116, 44};

// Days are the unit unless a box is ticked: the cases set 103 alone for days, and tick 104, 107 or
// 110 before filling 106, 109 or 112 for weeks, months or years.
std::string ChangeDates(const std::string& actions) {
  return "command 94\ndialog \"Change All Cuspora Dates\"\n" + actions + "  press 1\n";
}
// The number is left out because it differs from case to case; the golden transcript holds the
// message with its number.
const std::string kTotal = "message OK ~\"Total Records Changed\"\n";

// As for RunCase, the name goes into both the test name and the golden file names. A case can end
// with the total message and still have changes set to false, as "zero" does.
struct ShiftCase {
  const char* name;
  std::string answers;
  bool changes;  // false: every table is left as it was
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class ChangeAllDatesRun : public ::testing::TestWithParam<ShiftCase> {};

// The dump covers all the listed tables at once, so a date field missed in one of them, or a
// change to the notes, shows up as a difference from the golden file.
TEST_P(ChangeAllDatesRun, EveryDateFieldOfEveryTable) {
  const ShiftCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("all_dates.jsonl"));
  const std::string before = DumpAll(practice, kDateTables);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/dates/alldates_") + c.name;
  if (c.changes)
    ExpectGolden(base + ".dump", DumpAll(practice, kDateTables));
  else
    EXPECT_EQ(DumpAll(practice, kDateTables), before);
  ExpectGolden(base + ".transcript", transcript);
}

// The counts cover both ends of the allowed range: -255 in "years_back" is the last value
// accepted, 256 in "count_too_large" the first one refused. The refused run returns to the dialog,
// which the script closes with button 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeAllDatesRun,
    ::testing::Values(
        ShiftCase{"days_forward", ChangeDates("  set 103 \"10\"\n") + kTotal, true},
        ShiftCase{"days_back", ChangeDates("  set 103 \"-10\"\n") + kTotal, true},
        ShiftCase{"weeks_forward", ChangeDates("  check 104\n  set 106 \"2\"\n") + kTotal, true},
        ShiftCase{"months_forward", ChangeDates("  check 107\n  set 109 \"1\"\n") + kTotal, true},
        ShiftCase{"months_back", ChangeDates("  check 107\n  set 109 \"-1\"\n") + kTotal, true},
        ShiftCase{"years_forward", ChangeDates("  check 110\n  set 112 \"1\"\n") + kTotal, true},
        ShiftCase{"years_back", ChangeDates("  check 110\n  set 112 \"-255\"\n") + kTotal, true},
        // A count of 0 rewrites every record and changes no date, leap
        // days included.
        ShiftCase{"zero", ChangeDates("  check 110\n  set 112 \"0\"\n") + kTotal, false},
        ShiftCase{"count_too_large",
                  ChangeDates("  set 103 \"256\"\n") +
                      "message OK \"The number must be between 0 and 255 (or -255 to "
                      "subtract).\"\n"
                      "dialog \"Change All Cuspora Dates\"\n  press 2\n",
                  false},
        // An abort keeps what was changed so far and shows its total.
        ShiftCase{"aborted",
                  ChangeDates("  set 103 \"1\"\n") +
                      "abort \"Change All Cuspora Dates\" after 12\n"
                      "message OK \"Abort Procedure?\"\n" +
                      kTotal,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Insurance payment table rebuild
// ---------------------------------------------------------------------------

void PatchFile(const std::string& path, long offset, const std::string& bytes);

struct RebuildCase {
  const char* name;
  std::string answers;
  bool rebuilt;  // false: the table is put back as it was
};

void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class PaymentTableRebuild : public ::testing::TestWithParam<RebuildCase> {};

// The practice is prepared with a deleted slot and a leftover save file, then the rebuild runs to
// its end or is aborted. Both ways must leave no save files and a database that passes the check;
// they differ only in what the payment table should hold.
TEST_P(PaymentTableRebuild, TableAfterwardsAndTheSavedFiles) {
  const RebuildCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("payments.jsonl"));
  // The last estimate is a deleted slot of the data file.
  PatchFile(practice.data() + "/inspay.dat", 128 + 5 * 26, "\xFF\xFF");
  // The patch wrote straight into the data file, at 128 + 5 * 26 = 258 for slot 5 counted from 0,
  // behind the engine's back. Rebuilding the indexes of table 69 brings them into line with the
  // file before the run starts.
  ASSERT_EQ(CdbRebuildIndexes(practice.data().c_str(), 69), 1);
  // A save file of an earlier run is replaced.
  e2e::WriteFile(practice.data() + "/GuessSav.dat", "left over");
  // Taken after the patch and the index rebuild, so the aborted case is compared with the table
  // exactly as the run found it.
  const std::string before = practice.Dump(69);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/dates/rebuild_") + c.name;
  if (c.rebuilt)
    ExpectGolden(base + ".dump", practice.Dump(69));
  else
    EXPECT_EQ(practice.Dump(69), before);
  ExpectGolden(base + ".transcript", transcript);
  // Holds for the aborted run too, where the table has to be put back first, and for the leftover
  // file written above.
  EXPECT_FALSE(std::filesystem::exists(practice.data() + "/GuessSav.dat"));
  EXPECT_FALSE(std::filesystem::exists(practice.data() + "/GuessSav.idx"));
  practice.Cspdb({"check", practice.data()});  // fails the test on damage
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaymentTableRebuild,
    ::testing::Values(
        // Plan 9 and code D9999 are gone: two of the five records are dropped.
        RebuildCase{"complete",
                    "command 100\nmessage OK \"Check Complete - Number of records written [3]\"\n",
                    true},
        RebuildCase{"aborted",
                    "command 100\nabort \"Checking Payment Tables\" after 2\n"
                    "message OK \"Abort Procedure?\"\n"
                    "message OK \"The rebuild was aborted. The payment table was put back as it "
                    "was.\"\n",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Diagnostic raw exports
// ---------------------------------------------------------------------------

// Changes bytes of a data file in place, as damage outside the engine would.
void PatchFile(const std::string& path, long offset, const std::string& bytes) {
  // Opened for reading as well as writing, because a stream opened for writing alone would empty
  // the file first. The ASSERT below returns from this function and not from the test that called
  // it.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.seekp(offset);
  // The length is passed explicitly, so zero bytes in the text are written like any others.
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(RawExports, AddressRecordsOutTextAndDeletedFiles) {
  Practice practice;
  practice.Load(Fixture("raw_exports.jsonl"));
  const std::string data = practice.data() + "/address.dat";
  // Record n, counted from 0, starts at 178 + n * 178: record 3 at 712 and record 4 at 890. The
  // file is then cut at 1168, which leaves 100 of the 178 bytes of record 5 and gives the one
  // "wrong size" in the message.
  const long header = 178, size = 178;
  PatchFile(data, header + 3 * size, std::string("\x01", 1));   // not a live record
  PatchFile(data, header + 4 * size, "10,15,");                 // the repair pattern
  std::filesystem::resize_file(data, header + 5 * size + 100);  // the last one cut short
  std::string transcript;
  RunResult r = practice.Maint(
      "command 82\nmessage OK \"Number of records: 3\\nDeleted: 1\\nwrong size: 1\"\n", {},
      &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  // These exports go to a fixed folder on the practice's drive_c and not to the export folder the
  // other utilities write their logs to.
  const std::string folder = practice.root() + "/drive_c/children/";
  ExpectGolden("maint/golden/dates/address.out", ReadFile(folder + "address.out"));
  ExpectGolden("maint/golden/dates/address.txt", ReadFile(folder + "address.txt"));
  // Must be empty even though the statistics count one deleted record.
  EXPECT_EQ(ReadFile(folder + "address.del"), "");
  ExpectGolden("maint/golden/dates/address_export.transcript", transcript);
  // Owner only: practice data.
  EXPECT_EQ(std::filesystem::status(folder + "address.out").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(RawExports, ProcedureLogOutTextAndDeletedFiles) {
  Practice practice;
  practice.Load(Fixture("raw_exports.jsonl"));
  const std::string data = practice.data() + "/proc_log.dat";
  // The same layout rule with other sizes: record 5 starts at 220 + 5 * 154 = 990 and record 6 at
  // 1144. Only the first byte of each is changed.
  const long header = 220, size = 154;
  PatchFile(data, header + 5 * size, std::string("\xFE", 1));  // to be cleared
  PatchFile(data, header + 6 * size, std::string("\xFF", 1));  // deleted
  // Old output is replaced, not appended to.
  e2e::WriteFile(practice.root() + "/drive_c/logs_new/proc_log.txt", "old text\r\n");
  std::string transcript;
  RunResult r = practice.Maint(
      "command 92\nmessage OK \"Number of records: 5\\nDeleted: 3\\nbad status: 1\\nlkey=0: "
      "1\\nwrong size: 0\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string folder = practice.root() + "/drive_c/logs_new/";
  ExpectGolden("maint/golden/dates/proc_log.out", ReadFile(folder + "proc_log.out"));
  ExpectGolden("maint/golden/dates/proc_log.txt", ReadFile(folder + "proc_log.txt"));
  ExpectGolden("maint/golden/dates/proc_log.del", ReadFile(folder + "proc_log.del"));
  ExpectGolden("maint/golden/dates/proc_log_export.transcript", transcript);
}

TEST(RawExports, AHeaderOnlyFileGivesZeroStatisticsAndNoOtherMessage) {
  // Nothing is loaded, so the export meets a file without records.
  Practice practice;
  std::string transcript;
  RunResult r = practice.Maint(
      "command 82\nmessage OK \"Number of records: 0\\nDeleted: 0\\nwrong size: 0\"\n", {},
      &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  // The whole transcript is spelled out here, so one more message of any kind would make the
  // comparison fail.
  EXPECT_EQ(transcript,
            "command 82\nmessage \"Statistics\" \"Number of records: 0\\nDeleted: 0\\nwrong "
            "size: 0\" OK -> OK\nexit 0\n");
  EXPECT_EQ(ReadFile(practice.root() + "/drive_c/children/address.out"), "");
}

}  // namespace
