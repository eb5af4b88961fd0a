// The guarantor, aging and ledger utilities end to end: Check/Fix
// Guarantor, Check Guarantor Flags and Check Ledger run through the scripted
// front end on small practices; reports, transcripts and dumps of the
// tables they change are compared with golden files under
// tests/maint/golden/guarantor/.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/guarantor/" + name);
}

using e2e::DumpAll;

// One run of a utility: the fixtures, settings written before the start,
// the answers, and the report whose bytes are compared.
struct RunCase {
  const char* name;
  std::vector<std::string> fixtures;
  std::string settings;  // the text of data/cuspora.ini, when not empty
  std::string answers;
  std::string reportName;  // empty: no report is expected
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Runs the case and compares report, transcript and dump with the golden
// files named after the group and the case.
// A read-only utility must leave the tables as they were.
void RunAndCompare(const RunCase& c, const std::string& group, const std::vector<int>& tables,
                   bool readOnly = false) {
  Practice practice;
  for (const std::string& fixture : c.fixtures) practice.Load(Fixture(fixture));
  if (!c.settings.empty()) e2e::WriteFile(practice.data() + "/cuspora.ini", c.settings);
  const std::string before = DumpAll(practice, tables);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = "maint/golden/guarantor/" + group + "_" + c.name;
  if (c.reportName.empty() || readOnly) {
    EXPECT_EQ(DumpAll(practice, tables), before);
  }
  if (c.reportName.empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(practice.exportDir())) << "a report was written";
  } else {
    ExpectGolden(base + ".report", ReadFile(practice.exportDir() + "/" + c.reportName));
    if (!readOnly) ExpectGolden(base + ".dump", DumpAll(practice, tables));
  }
  ExpectGolden(base + ".transcript", transcript);
}

// ---------------------------------------------------------------------------
// Check/Fix Guarantor
// ---------------------------------------------------------------------------

std::string OpenFixGuarantor(const std::string& actions = "") {
  return "command 40\ndialog \"Check/Fix Guarantor\"\n" + actions + "  press 1\n";
}
const std::string kRunFixGuarantor = "message OK \"Run Check/Fix Guarantor?\"\n";
const std::string kCloseFixGuarantor = "dialog \"Check/Fix Guarantor\"\n  press 2\n";

class CheckFixGuarantorRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CheckFixGuarantorRun, ReportDatabaseAndTranscript) {
  RunAndCompare(GetParam(), "fixguar", {75, 55, 87});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFixGuarantorRun,
    ::testing::Values(
        // Both steps; a default billing type of 0 gives new records type 1.
        RunCase{"normal",
                {"families.jsonl"},
                "[GENERAL]\r\nDEF_BILLTYPE=0\r\n",
                OpenFixGuarantor() + kRunFixGuarantor,
                "FIXGUAR.ERR"},
        RunCase{"billing_types_only",
                {"families.jsonl"},
                "[GENERAL]\r\nDEF_BILLTYPE=4\r\n",
                OpenFixGuarantor("  uncheck 70\n  set 50 \"BILLING.ERR\"\n") + kRunFixGuarantor,
                "BILLING.ERR"},
        RunCase{"ledger_only",
                {"families.jsonl"},
                "",
                OpenFixGuarantor("  uncheck 71\n") + kRunFixGuarantor,
                "FIXGUAR.ERR"},
        // Tom's current guarantor (id 2) is not on file: his entries stay
        // with the guarantor they bill, Mary or the missing 999, and the
        // report says why.
        RunCase{"missing_guarantor",
                {"missing_guarantor.jsonl"},
                "",
                OpenFixGuarantor("  uncheck 71\n") + kRunFixGuarantor,
                "FIXGUAR.ERR"},
        // An abort during the billing types skips the ledger step and
        // leaves the dialog open.
        RunCase{"aborted",
                {"families.jsonl"},
                "",
                OpenFixGuarantor() + kRunFixGuarantor +
                    "abort \"Abort Check/Fix Guarantor\" after 3\n"
                    "message OK \"Abort Procedure?\"\n" +
                    kCloseFixGuarantor,
                "FIXGUAR.ERR"},
        RunCase{"no_options",
                {"families.jsonl"},
                "",
                OpenFixGuarantor("  uncheck 70\n  uncheck 71\n") +
                    "message OK \"No options were selected.\"\n" + kCloseFixGuarantor,
                ""},
        RunCase{"cancelled",
                {"families.jsonl"},
                "",
                OpenFixGuarantor() + "message Cancel \"Run Check/Fix Guarantor?\"\n" +
                    kCloseFixGuarantor,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Guarantor Flags
// ---------------------------------------------------------------------------

std::string OpenFlags(const std::string& actions = "") {
  return "command 41\ndialog \"Check Guarantor Flags\"\n" + actions + "  press 1\n";
}
const std::string kRunFlags = "message OK \"Run Check Guarantor Flags?\"\n";
const std::string kCloseFlags = "dialog \"Check Guarantor Flags\"\n  press 2\n";

class CheckGuarantorFlagsRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CheckGuarantorFlagsRun, ReportDatabaseAndTranscript) {
  RunAndCompare(GetParam(), "flags", {18});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckGuarantorFlagsRun,
    ::testing::Values(
        RunCase{"normal", {"flags.jsonl"}, "", OpenFlags() + kRunFlags, "Chkflags.err"},
        RunCase{"named_report",
                {"flags.jsonl"},
                "",
                OpenFlags("  set 50 \"FLAGS.TXT\"\n") + kRunFlags,
                "FLAGS.TXT"},
        // An empty patient table: the report has its title only and the
        // dialog stays open.
        RunCase{"empty", {}, "", OpenFlags() + kRunFlags + kCloseFlags, "Chkflags.err"},
        RunCase{"cancelled",
                {"flags.jsonl"},
                "",
                OpenFlags() + "message Cancel \"Run Check Guarantor Flags?\"\n" + kCloseFlags,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Ledger
// ---------------------------------------------------------------------------

std::string OpenLedger(const std::string& actions = "") {
  return "command 50\ndialog \"Check Ledger\"\n" + actions + "  press 1\n";
}
const std::string kRunLedger = "message OK \"Run Ledger Check?\"\n";
const std::string kCloseLedger = "dialog \"Check Ledger\"\n  press 2\n";

class CheckLedgerRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CheckLedgerRun, ReportAndTranscriptWithTheDatabaseUnchanged) {
  RunAndCompare(GetParam(), "ledger", {75, 55, 18}, true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLedgerRun,
    ::testing::Values(
        RunCase{"normal", {"ledger.jsonl"}, "", OpenLedger() + kRunLedger, "Ledger.err"},
        RunCase{"history_only",
                {"ledger.jsonl"},
                "",
                OpenLedger("  uncheck 52\n  set 50 \"HIST.ERR\"\n") + kRunLedger,
                "HIST.ERR"},
        // The balance forward still dates the current-ledger headings.
        RunCase{"current_only",
                {"ledger.jsonl"},
                "",
                OpenLedger("  uncheck 51\n") + kRunLedger,
                "Ledger.err"},
        RunCase{"aborted",
                {"ledger.jsonl"},
                "",
                OpenLedger() + kRunLedger + "abort \"Running History Check\" after 3\n",
                "Ledger.err"},
        RunCase{"empty",
                {},
                "",
                OpenLedger() + kRunLedger + "message OK \"\\nerror FRSREC, 101\"\n" + kCloseLedger,
                "Ledger.err"},
        RunCase{"no_options",
                {"ledger.jsonl"},
                "",
                OpenLedger("  uncheck 51\n  uncheck 52\n") +
                    "message OK \"No options were selected.\"\n" + kCloseLedger,
                ""},
        RunCase{"cancelled",
                {"ledger.jsonl"},
                "",
                OpenLedger() + "message Cancel \"Run Ledger Check?\"\n" + kCloseLedger,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A run whose report cannot be created changes nothing, says why and keeps
// its dialog open.
TEST(GuarantorChangingRuns, AReportThatCannotBeCreatedStopsTheRunBeforeAnyChange) {
  struct Case {
    const char* report;
    const char* fixture;
    std::string answers;
    std::vector<int> tables;
  } cases[] = {
      {"FIXGUAR.ERR", "families.jsonl", OpenFixGuarantor() + kRunFixGuarantor, {75, 55, 87}},
      {"Chkflags.err", "flags.jsonl", OpenFlags() + kRunFlags, {18}},
      {"Ledger.err", "ledger.jsonl", OpenLedger() + kRunLedger, {75, 55, 18}},
  };
  const std::map<std::string, std::string> close = {{"FIXGUAR.ERR", kCloseFixGuarantor},
                                                    {"Chkflags.err", kCloseFlags},
                                                    {"Ledger.err", kCloseLedger}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Practice practice;
    practice.Load(Fixture(c.fixture));
    // A folder in the report's place: the report cannot be written.
    std::filesystem::create_directory(practice.exportDir() + "/" + c.report);
    const std::string before = DumpAll(practice, c.tables);
    const std::string message = e2e::ReportFailureMessage(c.report, "Is a directory");
    std::string transcript;
    RunResult r = practice.Maint(
        c.answers + "message OK \"" + message + "\"\n" + close.at(c.report), {}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
    EXPECT_EQ(DumpAll(practice, c.tables), before);
  }
}

// ---------------------------------------------------------------------------
// A report that fills the disk part-way through the run
// ---------------------------------------------------------------------------

struct StopCase {
  const char* name;
  std::string fixture;  // JSON lines, generated
  std::string answers;  // up to the run's confirmation
  std::string close;    // the answers that close the dialog left open
  const char* report;
  const char* recordStart;  // how a record's first report line begins
  std::vector<int> tables;
  // Checks the tables after the stopped run, given how many records its
  // report lists and the tables' dump before the run.
  std::function<void(size_t, Practice&, const std::string&)> check;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string Patient(long id, long family, long guarantor, int flags) {
  char line[300];
  snprintf(line, sizeof line,
           "{\"table\": 18, \"PatientId\": %ld, \"FamilyId\": %ld, \"GuarantorId\": %ld, "
           "\"LastName\": \"Patient\", \"FirstName\": \"No%ld\", \"ProviderId\": \"DDS1\", "
           "\"GuarantorFlag\": %d, \"HeadOfHouseholdFlag\": %d, \"PatientStatus\": 1}\n",
           id, family, guarantor, id, flags, flags);
  return line;
}

// Two families and forty ledger entries of the Andersons' son billed to the
// Bakers.
std::string MisbilledLedger() {
  std::string text =
      "{\"table\": 1, \"ProcCodeId\": 15, \"ProcCode\": \"D1110\", \"Description\": "
      "\"Prophylaxis - adult\", \"TreatArea\": 0}\n";
  text += Patient(100, 100, 100, 1) + Patient(101, 100, 100, 0) + Patient(200, 200, 200, 1);
  for (int guarantor : {100, 200})
    text += "{\"table\": 75, \"GuarantorId\": " + std::to_string(guarantor) +
            ", \"AgingDate\": \"2026-11-30\", \"BillingType\": 1}\n";
  for (int id = 1; id <= 40; ++id)
    text += "{\"table\": 55, \"EntryId\": " + std::to_string(id) +
            ", \"PatientId\": 101, \"GuarantorId\": 200, \"Status\": \"f\", \"Date\": "
            "\"2026-11-02\", \"ProcCodeId\": 15, \"TransKind\": 9, \"Amount\": " +
            std::to_string(1000 + id) + ", \"ProviderId\": \"DDS1\"}\n";
  return text;
}

// Guarantors with the given flags and no aging record.
std::string Guarantors(int count, int flags) {
  std::string text;
  for (long id = 1001; id <= 1000 + count; ++id) text += Patient(id, id, id, flags);
  return text;
}

// Guarantors without an aging record, each owing 1.00 from November, and
// their provider's running totals.
std::string GuarantorsOwing(int count) {
  std::string text = Guarantors(count, 1);
  text += "{\"table\": 87, \"Kind\": 0, \"ProviderId\": \"DDS1\", \"Aging0To30Total\": 50000}\n";
  for (int id = 1001; id <= 1000 + count; ++id)
    text += "{\"table\": 55, \"EntryId\": " + std::to_string(id) +
            ", \"PatientId\": " + std::to_string(id) + ", \"GuarantorId\": " + std::to_string(id) +
            ", \"Status\": \"f\", \"Date\": \"2026-11-20\", \"TransKind\": 9, \"Amount\": 100, "
            "\"ProviderId\": \"DDS1\"}\n";
  return text;
}

// Aging records whose guarantor is gone, each with a balance its (empty)
// ledger does not give.
std::string OrphanAgingRecords(int count) {
  std::string text;
  for (int id = 1001; id <= 1000 + count; ++id)
    text += "{\"table\": 75, \"GuarantorId\": " + std::to_string(id) +
            ", \"Aging0To30\": 100, \"AgingDate\": \"2026-11-30\", \"BillingType\": 1}\n";
  return text;
}

class GuarantorReportFillsTheDisk : public ::testing::TestWithParam<StopCase> {};

TEST_P(GuarantorReportFillsTheDisk, TheRunStopsAfterTheLastReportedRecord) {
  const StopCase& c = GetParam();
  // The same run with room for its report, to compare with.
  const std::string full = e2e::ReportWithRoom(c.fixture, c.answers, c.report);

  Practice practice;
  e2e::LoadText(practice, c.fixture);
  e2e::SmallExport small(practice.exportDir());
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string before = DumpAll(practice, c.tables);
  const std::string message = e2e::ReportFailureMessage(c.report, "No space left on device");
  std::string transcript;
  RunResult r =
      practice.Maint(c.answers + "message OK \"" + message + "\"\n" + c.close, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
  const std::string stopped = ReadFile(practice.exportDir() + "/" + c.report);
  size_t records = e2e::ExpectCutAtARecord(full, stopped, c.recordStart);
  EXPECT_GT(records, 0u);
  c.check(records, practice, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuarantorReportFillsTheDisk,
    ::testing::Values(
        // The entries reported were moved to the Andersons; the rest still
        // bill the Bakers.
        StopCase{"fixguar_ledger",
                 MisbilledLedger(),
                 OpenFixGuarantor() + kRunFixGuarantor,
                 kCloseFixGuarantor,
                 "FIXGUAR.ERR",
                 ">>Guarantor changed",
                 {75, 55, 87},
                 [](size_t records, Practice& practice, const std::string&) {
                   auto entries = e2e::Records(practice.Dump(55), "EntryId");
                   ASSERT_EQ(entries.size(), 40u);
                   for (const auto& [id, entry] : entries)
                     EXPECT_EQ(entry["GuarantorId"], static_cast<size_t>(id) <= records ? 100 : 200)
                         << "entry " << id;
                 }},
        // Only the guarantors reported have an aging record, and the totals
        // count only theirs.
        StopCase{"fixguar_billing_types",
                 GuarantorsOwing(120),
                 OpenFixGuarantor("  uncheck 70\n") + kRunFixGuarantor,
                 kCloseFixGuarantor,
                 "FIXGUAR.ERR",
                 ">>Default billing type added",
                 {75, 55, 87},
                 [](size_t records, Practice& practice, const std::string&) {
                   auto aging = e2e::Records(practice.Dump(75), "GuarantorId");
                   EXPECT_EQ(aging.size(), records);
                   for (const auto& [id, record] : aging) {
                     EXPECT_LE(static_cast<size_t>(id - 1000), records) << "guarantor " << id;
                     EXPECT_EQ(record.value("Aging0To30", 0), 100) << "guarantor " << id;
                   }
                   // The running totals hold the balances of the records
                   // added, none of the one taken out again.
                   auto totals = e2e::Records(practice.Dump(87), "Kind");
                   EXPECT_EQ(totals[0].value("Aging0To30Total", 0),
                             50000 + 100 * static_cast<int>(records));
                 }},
        // Only the family heads reported have their flags set.
        StopCase{"flags",
                 Guarantors(150, 0),
                 OpenFlags() + kRunFlags,
                 kCloseFlags,
                 "Chkflags.err",
                 "Set Guarantor and HofH flags",
                 {18},
                 [](size_t records, Practice& practice, const std::string&) {
                   auto patients = e2e::Records(practice.Dump(18), "PatientId");
                   ASSERT_EQ(patients.size(), 150u);
                   for (const auto& [id, patient] : patients) {
                     const int expected = static_cast<size_t>(id - 1000) <= records ? 1 : 0;
                     EXPECT_EQ(patient.value("GuarantorFlag", 0), expected) << "patient " << id;
                     EXPECT_EQ(patient.value("HeadOfHouseholdFlag", 0), expected)
                         << "patient " << id;
                   }
                 }},
        // A check that changes nothing still ends at the failed write.
        StopCase{"ledger",
                 OrphanAgingRecords(40),
                 OpenLedger("  uncheck 51\n") + kRunLedger,
                 kCloseLedger,
                 "Ledger.err",
                 "ErrorReadingRec",
                 {75, 55, 18},
                 [](size_t, Practice& practice, const std::string& before) {
                   EXPECT_EQ(DumpAll(practice, {75, 55, 18}), before);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
