// The guarantor, aging and ledger utilities end to end: Check/Fix
// Guarantor, Check Guarantor Flags and Check Ledger run through the scripted
// front end on small practices; reports, transcripts and dumps of the
// tables they change are compared with golden files under
// tests/maint/golden/guarantor/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/maint/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/guarantor/" + name);
}

std::string DumpAll(Practice& practice, const std::vector<int>& tables) {
  std::string all;
  for (int table : tables) {
    all += "# table " + std::to_string(table) + "\n";
    all += practice.Dump(table);
  }
  return all;
}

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

// A changing run whose report cannot be created changes nothing and keeps
// its dialog open.
TEST(GuarantorChangingRuns, AReportThatCannotBeCreatedStopsTheRunBeforeAnyChange) {
  struct Case {
    const char* report;
    const char* fixture;
    std::string answers;
    std::vector<int> tables;
  } cases[] = {
      {"FIXGUAR.ERR",
       "families.jsonl",
       OpenFixGuarantor() + kRunFixGuarantor +
           "message OK \"The report file could not be created.\"\n" + kCloseFixGuarantor,
       {75, 55, 87}},
      {"Chkflags.err",
       "flags.jsonl",
       OpenFlags() + kRunFlags + "message OK \"The report file could not be created.\"\n" +
           kCloseFlags,
       {18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Practice practice;
    practice.Load(Fixture(c.fixture));
    // A folder in the report's place: the report cannot be written.
    std::filesystem::create_directory(practice.exportDir() + "/" + c.report);
    const std::string before = DumpAll(practice, c.tables);
    std::string transcript;
    RunResult r = practice.Maint(c.answers, {}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(DumpAll(practice, c.tables), before);
  }
}

}  // namespace
