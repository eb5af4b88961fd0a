// maint end to end for the address, employer and state utilities: Change
// Data Base (State), Check Address with the family address links, and Check
// Employers, run through the scripted front end against small practices
// built with cspdb. Reports, transcripts and dumps of every table a run may
// change are compared with golden files under tests/maint/golden/address/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/address/" + name);
}

using e2e::DumpAll;

// ---------------------------------------------------------------------------
// Change Data Base (State)
// ---------------------------------------------------------------------------

const std::vector<int> kStateTables = {49, 268};

// Opens the dialog, fills both fields (and the boxes) and presses OK.
std::string StateDialog(const std::string& match, const std::string& replacement,
                        const std::string& boxes = "") {
  return "command 60\ndialog \"Change Data Base (State)\"\n  set 50 \"" + match +
         "\"\n  set 51 \"" + replacement + "\"\n" + boxes + "  press 1\n";
}

const std::string kRunStateChange = "message OK \"Run Data Base Change?\"\n";
const std::string kCloseStateDialog = "dialog \"Change Data Base (State)\"\n  press 2\n";

struct StateCase {
  const char* name;
  const char* fixture;
  std::string answers;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateChangeRun : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateChangeRun, DatabaseAndTranscript) {
  const StateCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture(c.fixture));
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/address/state_") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, kStateTables));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateChangeRun,
    ::testing::Values(
        // "ca" is taken as "CA": only records holding exactly "CA" change,
        // the address holding "ca" stays.
        StateCase{"both_tables", "states.jsonl", StateDialog("ca", "nv") + kRunStateChange},
        StateCase{"addresses_only", "states.jsonl",
                  StateDialog("CA", "AZ", "  uncheck 56\n") + kRunStateChange},
        StateCase{"plans_only", "states.jsonl",
                  StateDialog("CA", "AZ", "  uncheck 55\n") + kRunStateChange},
        // An empty state to match finds the records without a state; an
        // empty new state blanks the matching ones.
        StateCase{"fill_empty", "states.jsonl", StateDialog("", "wa") + kRunStateChange},
        StateCase{"blank_out", "states.jsonl", StateDialog("OR", "") + kRunStateChange},
        StateCase{"no_boxes", "states.jsonl",
                  StateDialog("CA", "NV", "  uncheck 55\n  uncheck 56\n") + kRunStateChange},
        // Bad fields are refused one after the other and nothing runs.
        StateCase{"bad_fields", "states.jsonl",
                  StateDialog("C", "NV") + "message OK #9056\n" +
                      "dialog \"Change Data Base (State)\"\n  set 50 \"CA\"\n  set 51 \"CAL\"\n"
                      "  press 1\nmessage OK #9056\n"
                      "dialog \"Change Data Base (State)\"\n  set 51 \"C1\"\n  press 1\n"
                      "message OK #9056\n" +
                      kCloseStateDialog},
        StateCase{"declined", "states.jsonl",
                  StateDialog("CA", "NV") + "message Cancel \"Run Data Base Change?\"\n" +
                      kCloseStateDialog},
        // An abort during the address pass keeps what was written, leaves
        // the plans alone and keeps the dialog open.
        StateCase{"aborted", "states.jsonl",
                  StateDialog("CA", "NV") + kRunStateChange +
                      "abort \"Running Data Base Change\" after 2\n" + kCloseStateDialog},
        // No address records: the first read's error is shown and the plans
        // are still changed.
        StateCase{
            "no_addresses", "plans_only.jsonl",
            StateDialog("CA", "NV") + kRunStateChange + "message OK \"\\nerror FRSREC, 101\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Employers
// ---------------------------------------------------------------------------

// Documents filed for employers 3 and 4 and for insurance plan 3 (kind 4):
// only the purged employer's line and file may go.
const std::string kDocumentIndex = "3\t3\tcedar.pdf\tContract\n4\t3\tplan3.pdf\n3\t4\techo.pdf\n";

void FileDocuments(Practice& practice) {
  const std::string folder = practice.data() + "/documents";
  std::filesystem::create_directories(folder);
  e2e::WriteFile(folder + "/index.txt", kDocumentIndex);
  for (const char* file : {"cedar.pdf", "plan3.pdf", "echo.pdf"})
    e2e::WriteFile(folder + "/" + file, "%PDF");
}

std::string DocumentState(Practice& practice) {
  const std::string folder = practice.data() + "/documents";
  std::string state = ReadFile(folder + "/index.txt");
  for (const char* file : {"cedar.pdf", "plan3.pdf", "echo.pdf"})
    state += std::string(file) +
             (std::filesystem::exists(folder + "/" + file) ? " kept\n" : " deleted\n");
  return state;
}

const std::string kPurge = "command 103\nmessage OK \"Purge Employers?\"\n";

struct EmployerCase {
  const char* name;
  std::string answers;
  bool longExportPath;
};

void PrintTo(const EmployerCase& c, std::ostream* os) { *os << c.name; }

class CheckEmployersRun : public ::testing::TestWithParam<EmployerCase> {};

// Employer 1 is a patient's, 5001 shares its slot, 2 is named only by an
// insurance plan and 12000 has no slot: only 3 and 4 may be offered.
TEST_P(CheckEmployersRun, LogDatabaseDocumentsAndTranscript) {
  const EmployerCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("employers.jsonl"));
  FileDocuments(practice);
  std::vector<std::string> extra;
  if (c.longExportPath) {
    // An export directory whose path leaves no room for the log's name.
    std::string dir =
        practice.root() + "/export/" + std::string(120, 'a') + "/" + std::string(130, 'b');
    std::filesystem::create_directories(dir);
    extra = {"--export", dir + "/"};
  }
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript, extra);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/address/employers_") + c.name;
  ExpectGolden(base + ".log", ReadFile(practice.exportDir() + "/chkemp.log"));
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, {38}) + "# documents\n" + DocumentState(practice));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckEmployersRun,
    ::testing::Values(
        EmployerCase{"purge",
                     kPurge + "message Yes \"Employer Name: Cedar Mills\"\n"
                              "message No \"Employer Name: Echo Labs\"\n"
                              "message OK \"Purging Complete!\"\n",
                     false},
        EmployerCase{"keep_all",
                     kPurge + "message No \"Employer Name: Cedar Mills\"\n"
                              "message No \"Employer Name: Echo Labs\"\n"
                              "message OK \"Purging Complete!\"\n",
                     false},
        EmployerCase{"declined", "command 103\nmessage Cancel \"Purge Employers?\"\n", false},
        // A marking walk that stops early leaves employers unmarked that may
        // be in use: nothing is offered.
        EmployerCase{"marking_aborted",
                     kPurge + "abort \"Loading Employers\" after 1\n"
                              "message OK \"Abort Procedure?\"\n"
                              "message OK \"Cleanup NOT Complete. Cleanup Aborted\"\n"
                              "message OK ~\"No employer was purged.\"\n",
                     false},
        // An abort in the purge walk ends the questions; what was answered
        // before stays answered.
        EmployerCase{"purge_aborted",
                     kPurge + "abort \"Checking Employers\" after 1\n"
                              "message OK \"Abort Procedure?\"\n"
                              "message OK \"Cleanup NOT Complete. Cleanup Aborted\"\n"
                              "message OK \"Purging Complete!\"\n",
                     false},
        EmployerCase{"path_too_long", kPurge + "message OK \"Path too long\"\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Address and the family address links
// ---------------------------------------------------------------------------

const std::vector<int> kAddressTables = {49, 18, 207};

// Opens Check Address, applies the dialog actions and presses OK.
std::string AddressDialog(const std::string& actions) {
  return "command 70\ndialog \"Check Address\"\n" + actions + "  press 1\n";
}
const std::string kRunCheck = "message OK \"Run Address Check?\"\n";
const std::string kCloseAddressDialog = "dialog \"Check Address\"\n  press 2\n";

struct AddressCase {
  const char* name;
  const char* fixture;
  std::string answers;
  std::vector<std::string> reports;  // files of the export directory to compare
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class CheckAddressRun : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CheckAddressRun, ReportsDatabaseAndTranscript) {
  const AddressCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture(c.fixture));
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/address/address_") + c.name;
  std::string reports;
  for (const std::string& file : c.reports)
    reports += "# " + file + "\n" + ReadFile(practice.exportDir() + "/" + file);
  ExpectGolden(base + ".report", reports);
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, kAddressTables));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAddressRun,
    ::testing::Values(
        // Findings only; the referrals on a family's record still get their
        // own copies, both of them.
        AddressCase{
            "check_only", "addresses.jsonl", AddressDialog("") + kRunCheck, {"Address.err"}},
        // Splits the shared record (the copy counts its members), deletes
        // the unused record but not the one only a referral uses, gives the
        // patient on a deleted id a blank record, and lists the counts.
        AddressCase{"repair_all",
                    "addresses.jsonl",
                    AddressDialog("  check 61\n  check 62\n  check 64\n") + kRunCheck,
                    {"Address.err"}},
        AddressCase{"reset_counts",
                    "addresses.jsonl",
                    AddressDialog("  check 63\n") + kRunCheck,
                    {"Address.err"}},
        AddressCase{"named_report",
                    "addresses.jsonl",
                    AddressDialog("  set 50 \"ADDR.TXT\"\n") + kRunCheck,
                    {"ADDR.TXT"}},
        AddressCase{"declined",
                    "addresses.jsonl",
                    AddressDialog("  check 61\n  check 62\n") +
                        "message Cancel \"Run Address Check?\"\n" + kCloseAddressDialog,
                    {"Address.err"}},
        // An abort in the patient pass skips the unused pass: nothing is
        // deleted on what was only partly seen.
        AddressCase{"aborted",
                    "addresses.jsonl",
                    AddressDialog("  check 61\n  check 62\n") + kRunCheck +
                        "abort \"Abort Address Check\" after 8\n"
                        "message OK \"Abort Procedure?\"\n",
                    {"Address.err"}},
        AddressCase{"bad_report_names",
                    "addresses.jsonl",
                    AddressDialog("  set 50 \"../x.err\"\n") +
                        "message OK \"The report name must be a file name without a folder.\"\n"
                        "dialog \"Check Address\"\n  set 50 \"\"\n  set 49 \"..\"\n  press 1\n"
                        "message OK \"The report name must not contain \\\"..\\\".\"\n" +
                        kCloseAddressDialog,
                    {"Address.err", "FamAddr.err"}},
        // No referrals at all: the unused pass still runs.
        AddressCase{"no_referrals",
                    "no_referrals.jsonl",
                    AddressDialog("  check 62\n") + kRunCheck,
                    {"Address.err"}},
        // Two patients share one id and two more have id 0: the walks that
        // step aside come back by position and the run ends.
        AddressCase{"shared_patient_id",
                    "shared_patient_id.jsonl",
                    AddressDialog("  check 64\n") + kRunCheck,
                    {"Address.err"}},
        AddressCase{"shared_patient_id_fixed",
                    "shared_patient_id.jsonl",
                    AddressDialog("  check 61\n  check 64\n") + kRunCheck,
                    {"Address.err"}},
        // Blank and duplicate records of a family end on the head's record;
        // a record goes only when no patient and no referral points to it.
        AddressCase{"family_links",
                    "family_links.jsonl",
                    AddressDialog("  check 66\n") + kRunCheck,
                    {"Address.err", "FamAddr.err"}},
        // An aborted family repair keeps the dialog open; the families
        // finished before the abort stay repaired.
        AddressCase{"family_links_aborted",
                    "family_links.jsonl",
                    AddressDialog("  check 66\n") + kRunCheck +
                        "abort \"Family Address Links\" after 2\n"
                        "message OK \"Abort Procedure?\"\n" +
                        kCloseAddressDialog,
                    {"FamAddr.err"}},
        AddressCase{"family_links_named",
                    "family_links.jsonl",
                    AddressDialog("  check 66\n  set 49 \"LINKS.TXT\"\n") + kRunCheck,
                    {"LINKS.TXT"}},
        // Members on an empty record move to the head's; the counts are
        // reset afterwards, also when the check itself is declined.
        AddressCase{"attach",
                    "attach.jsonl",
                    AddressDialog("  check 65\n") +
                        "message OK \"---HofH---\\nP,F,G=[501,501,500]\"\n"
                        "message OK \"Could not read lpTable[].AddressID\\n[0]Anderson, Lee R\"\n"
                        "message OK \"Address still failed!\"\n" +
                        kRunCheck,
                    {"Address.err"}},
        // No address records: every patient with an address id gets a
        // blank record of its own; a patient on id 0 gets none.
        AddressCase{
            "no_address_records",
            "no_address_records.jsonl",
            AddressDialog("  check 63\n") + kRunCheck + "message OK \"\\nerror FRSREC, 101\"\n",
            {"Address.err"}},
        // Tom shares his id with another family's patient who comes first:
        // the attach moves Tom, where it read him. Al's head is on a record
        // that is not there: Al stays on his empty record, and both say so.
        AddressCase{"attach_damaged",
                    "attach_damaged.jsonl",
                    AddressDialog("  check 65\n") + kRunCheck,
                    {"Address.err"}},
        // The attach's lines stay when the check is declined, and a second
        // OK goes on in the same file.
        AddressCase{"attach_declined_then_run",
                    "attach.jsonl",
                    AddressDialog("  check 65\n") +
                        "message OK \"---HofH---\\nP,F,G=[501,501,500]\"\n"
                        "message OK \"Could not read lpTable[].AddressID\\n[0]Anderson, Lee R\"\n"
                        "message OK \"Address still failed!\"\n"
                        "message Cancel \"Run Address Check?\"\n"
                        "dialog \"Check Address\"\n  uncheck 65\n  press 1\n" +
                        kRunCheck,
                    {"Address.err"}},
        AddressCase{"attach_declined",
                    "attach.jsonl",
                    AddressDialog("  check 65\n") +
                        "message OK \"---HofH---\\nP,F,G=[501,501,500]\"\n"
                        "message OK \"Could not read lpTable[].AddressID\\n[0]Anderson, Lee R\"\n"
                        "message OK \"Address still failed!\"\n"
                        "message Cancel \"Run Address Check?\"\n" +
                        kCloseAddressDialog,
                    {"Address.err"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A practice with more addresses than the old 30,000-entry working tables
// ---------------------------------------------------------------------------

constexpr int kManyAddresses = 30010;

// One single-patient family per address 1 to 30,010, every count right,
// and past the 30,000th: a wrong count (30003), a record nobody uses
// (30005), a patient on a missing id (30007), a family on another's record
// (30009 on 30008) and a household whose second member is on an empty
// record (30011, family 30010).
std::string ManyAddresses() {
  std::string text;
  auto patient = [&](int id, int family, int address) {
    const bool head = id == family;
    text += "{\"table\": 18, \"PatientId\": " + std::to_string(id) +
            ", \"FamilyId\": " + std::to_string(family) +
            ", \"GuarantorId\": " + std::to_string(family) +
            ", \"LastName\": \"Patient\", \"FirstName\": \"No" + std::to_string(id) +
            "\", \"GuarantorFlag\": " + (head ? "1" : "0") +
            ", \"HeadOfHouseholdFlag\": " + (head ? "1" : "0") +
            ", \"AddressId\": " + std::to_string(address) + "}\n";
  };
  for (int id = 1; id <= kManyAddresses; ++id) {
    if (id != 30007 && id != 30009)
      text += "{\"table\": 49, \"AddressId\": " + std::to_string(id) + ", \"Street\": \"" +
              std::to_string(id) +
              " Main St\", \"City\": \"Fresno\", \"PtrCount\": " + (id == 30003 ? "4" : "1") +
              "}\n";
    if (id == 30005) continue;
    patient(id, id, id == 30007 ? 990000 : id == 30009 ? 30008 : id);
  }
  text += "{\"table\": 49, \"AddressId\": 30011, \"PtrCount\": 1}\n";
  patient(30011, 30010, 30011);
  return text;
}

// The dump lines of the records past the 30,000th (and those added).
std::string DumpPastTheOldTables(Practice& practice) {
  std::string kept;
  for (auto [table, key] : {std::pair{49, "AddressId"}, std::pair{18, "PatientId"}}) {
    kept += "# table " + std::to_string(table) + "\n";
    std::istringstream lines(practice.Dump(table));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json record = nlohmann::json::parse(line);
      if (record.value(key, 0L) > 30000) kept += line + "\n";
    }
  }
  return kept;
}

TEST(CheckAddressPastTheOldTables, EveryAddressIsCheckedAndEveryFaultRepaired) {
  Practice practice;
  e2e::LoadText(practice, ManyAddresses());
  std::string transcript;
  RunResult r =
      practice.Maint(AddressDialog("  check 61\n  check 62\n  check 63\n  check 65\n") + kRunCheck,
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = "maint/golden/address/many_addresses";
  ExpectGolden(base + ".report", ReadFile(practice.exportDir() + "/Address.err"));
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpPastTheOldTables(practice));

  // The pointer count report then finds every patient's record: no
  // "Invalid Address ID" and no message, one "address - " line a patient.
  r = practice.Maint(AddressDialog("  check 64\n") + kRunCheck, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_EQ(transcript.find("message \"Message\""), std::string::npos) << transcript;
  const std::string report = ReadFile(practice.exportDir() + "/Address.err");
  EXPECT_EQ(report.find("Invalid Address ID"), std::string::npos);
  size_t listed = 0;
  for (size_t at = report.find("\naddress - "); at != std::string::npos;
       at = report.find("\naddress - ", at + 1))
    ++listed;
  EXPECT_EQ(listed, static_cast<size_t>(kManyAddresses));
}

// ---------------------------------------------------------------------------
// Reports that cannot be created or written
// ---------------------------------------------------------------------------

// Families of two, each member on a record that repeats the head's.
std::string FamiliesWithDuplicateAddresses(int families) {
  std::string text;
  for (int k = 0; k < families; ++k) {
    const int head = 2000 + 2 * k;
    for (int id : {head, head + 1}) {
      text += "{\"table\": 49, \"AddressId\": " + std::to_string(id) +
              ", \"Street\": \"12 Oak St\", \"City\": \"Fresno\", \"State\": \"CA\", \"Zip\": "
              "\"93701\", \"PtrCount\": 1}\n";
      text += "{\"table\": 18, \"PatientId\": " + std::to_string(id) +
              ", \"FamilyId\": " + std::to_string(head) +
              ", \"GuarantorId\": " + std::to_string(head) +
              ", \"LastName\": \"Patient\", \"FirstName\": \"No" + std::to_string(id) +
              "\", \"GuarantorFlag\": " + (id == head ? "1" : "0") +
              ", \"HeadOfHouseholdFlag\": " + (id == head ? "1" : "0") +
              ", \"AddressId\": " + std::to_string(id) + "}\n";
    }
  }
  return text;
}

// Address records nobody uses, or (withPatients) each used by a patient of
// its own while its pointer count says 0.
std::string AddressRecords(int count, bool withPatients) {
  // A patient on no record: the patient pass has someone to read.
  std::string text =
      "{\"table\": 18, \"PatientId\": 1, \"FamilyId\": 1, \"GuarantorId\": 1, \"LastName\": "
      "\"Nobody\", \"AddressId\": 0}\n";
  for (int id = 1001; id <= 1000 + count; ++id) {
    text += "{\"table\": 49, \"AddressId\": " + std::to_string(id) +
            ", \"Street\": \"1 Main St\", \"PtrCount\": " + (withPatients ? "0" : "1") + "}\n";
    if (withPatients)
      text += "{\"table\": 18, \"PatientId\": " + std::to_string(id) +
              ", \"FamilyId\": " + std::to_string(id) + ", \"GuarantorId\": " + std::to_string(id) +
              ", \"LastName\": \"Patient\", \"FirstName\": \"One\", \"GuarantorFlag\": 1, "
              "\"HeadOfHouseholdFlag\": 1, \"AddressId\": " +
              std::to_string(id) + "}\n";
  }
  return text;
}

std::string UnusedEmployers(int count) {
  std::string text;
  for (int id = 1001; id <= 1000 + count; ++id)
    text += "{\"table\": 38, \"EmployerId\": " + std::to_string(id) + ", \"Name\": \"Employer " +
            std::to_string(id) + "\"}\n";
  return text;
}

std::string WithoutPositions(const std::map<long, nlohmann::json>& records) {
  std::string text;
  for (auto [id, record] : records) {
    record.erase("position");
    text += record.dump() + "\n";
  }
  return text;
}

// A run whose report or log cannot be created changes nothing and says so;
// a dialog stays open.
TEST(AddressReports, AReportThatCannotBeCreatedStopsTheRunBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string fixture;
    const char* folder;  // a folder in the file's place
    std::string answers;
    std::vector<int> tables;
  } cases[] = {
      {"check address", AddressRecords(3, false), "Address.err",
       AddressDialog("  check 61\n  check 62\n") + kRunCheck + "message OK \"" +
           e2e::ReportFailureMessage("Address.err", "Is a directory") + "\"\n" +
           kCloseAddressDialog,
       kAddressTables},
      // The attach to the guarantor's address moves nobody and the check
      // does not run.
      {"attach", ReadFile(Fixture("attach.jsonl")), "Address.err",
       AddressDialog("  check 65\n") + "message OK \"" +
           e2e::ReportFailureMessage("Address.err", "Is a directory") + "\"\n" +
           kCloseAddressDialog,
       kAddressTables},
      // The address check itself changes nothing here; the family repair
      // does not start.
      {"family links", FamiliesWithDuplicateAddresses(2), "FamAddr.err",
       AddressDialog("  check 66\n") + kRunCheck + "message OK \"" +
           e2e::ReportFailureMessage("FamAddr.err", "Is a directory") + "\"\n" +
           kCloseAddressDialog,
       kAddressTables},
      // The employer log keeps its own message when it cannot be started.
      {"employers",
       UnusedEmployers(3),
       "chkemp.log",
       kPurge + "message OK ~\"/export/chkemp.log could not be created.\"\n",
       {38}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Practice practice;
    e2e::LoadText(practice, c.fixture);
    std::filesystem::create_directories(practice.exportDir() + "/" + c.folder);
    const std::string before = DumpAll(practice, c.tables);
    std::string transcript;
    RunResult r = practice.Maint(c.answers, {}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(DumpAll(practice, c.tables), before);
  }
}

struct StopCase {
  const char* name;
  std::string fixture;
  std::string answers;  // the run with room for its report
  std::string stop;     // after the failure's message, in the stopped run
  const char* report;
  const char* recordStart;
  int freePages;
  // Checks the practice after the stopped run, given how many records its
  // report lists and the dump of the tables before.
  std::function<void(size_t, Practice&, const std::string&)> check;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AddressReportFillsTheDisk : public ::testing::TestWithParam<StopCase> {};

TEST_P(AddressReportFillsTheDisk, TheRunStopsAfterTheLastReportedRecord) {
  const StopCase& c = GetParam();
  const std::string full = e2e::ReportWithRoom(c.fixture, c.answers, c.report);

  Practice practice;
  e2e::LoadText(practice, c.fixture);
  e2e::SmallExport small(practice.exportDir(), c.freePages);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string before = DumpAll(practice, {49, 18, 38});
  const std::string message = e2e::ReportFailureMessage(c.report, "No space left on device");
  // The answers of the stopped run: those up to the failure (an each step
  // answers what comes), its message, and what closes the run.
  std::string answers = c.answers.substr(0, c.answers.rfind("message OK \"Purging Complete!\""));
  std::string transcript;
  RunResult r =
      practice.Maint(answers + "message OK \"" + message + "\"\n" + c.stop, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_NE(transcript.find(message), std::string::npos) << transcript;
  size_t records =
      e2e::ExpectCutAtARecord(full, ReadFile(practice.exportDir() + "/" + c.report), c.recordStart);
  EXPECT_GT(records, 0u);
  c.check(records, practice, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressReportFillsTheDisk,
    ::testing::Values(
        // The unused records reported are deleted; the rest stay.
        StopCase{"unused_deleted", AddressRecords(200, false),
                 AddressDialog("  check 62\n") + kRunCheck, kCloseAddressDialog, "Address.err",
                 "address not used", 1,
                 [](size_t records, Practice& practice, const std::string&) {
                   auto addresses = e2e::Records(practice.Dump(49), "AddressId");
                   EXPECT_EQ(addresses.size(), 200 - records);
                   for (const auto& [id, address] : addresses)
                     EXPECT_GT(static_cast<size_t>(id - 1000), records) << "address " << id;
                 }},
        // The counts reported are rewritten; the rest keep their 0.
        StopCase{"counts_reset", AddressRecords(200, true),
                 AddressDialog("  check 63\n") + kRunCheck, kCloseAddressDialog, "Address.err",
                 "Address Record PtrCount Changed", 1,
                 [](size_t records, Practice& practice, const std::string&) {
                   auto addresses = e2e::Records(practice.Dump(49), "AddressId");
                   ASSERT_EQ(addresses.size(), 200u);
                   ASSERT_EQ(e2e::Records(practice.Dump(18), "PatientId").size(), 201u);
                   for (const auto& [id, address] : addresses)
                     EXPECT_EQ(address.value("PtrCount", 0),
                               static_cast<size_t>(id - 1000) <= records ? 1 : 0)
                         << "address " << id;
                 }},
        // The members reported move to their head's record; the families
        // after them keep theirs. (The address check's own report takes a
        // page first.)
        StopCase{"family_links", FamiliesWithDuplicateAddresses(80),
                 AddressDialog("  check 66\n") + kRunCheck, kCloseAddressDialog, "FamAddr.err",
                 ">>DUPLICATE", 2,
                 [](size_t records, Practice& practice, const std::string&) {
                   auto patients = e2e::Records(practice.Dump(18), "PatientId");
                   auto addresses = e2e::Records(practice.Dump(49), "AddressId");
                   ASSERT_EQ(patients.size(), 160u);
                   for (const auto& [id, patient] : patients) {
                     const size_t family = static_cast<size_t>(id - 2000) / 2;
                     const long head = 2000 + 2 * static_cast<long>(family);
                     const bool moved = id != head && family < records;
                     EXPECT_EQ(patient["AddressId"], moved ? head : id) << "patient " << id;
                     EXPECT_EQ(addresses.count(id), moved ? 0u : 1u) << "address " << id;
                   }
                 }},
        // The employers reported as purged are gone, the rest are there as
        // they were.
        StopCase{
            "employers", UnusedEmployers(150),
            kPurge + "each message Yes ~\"Employer Name:\"\nmessage OK \"Purging Complete!\"\n", "",
            "chkemp.log", "     **Employer", 1,
            [](size_t records, Practice& practice, const std::string& before) {
              auto employers = e2e::Records(practice.Dump(38), "EmployerId");
              EXPECT_EQ(employers.size(), 150 - records);
              auto kept = e2e::Records(before.substr(before.find("# table 38")), "EmployerId");
              for (auto it = kept.begin(); it != kept.end();)
                it = static_cast<size_t>(it->first - 1000) <= records ? kept.erase(it)
                                                                      : std::next(it);
              EXPECT_EQ(WithoutPositions(employers), WithoutPositions(kept));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
