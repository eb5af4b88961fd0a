// maint end to end: the insurance utilities (Check Insurance Plans, Check
// Insurance Links, Delete Unlinked Subscriber Record, Recalculate Ins
// Deductibles/Benefits and Clear Referrals) through the scripted front end,
// on small practices built with cspdb from the fixtures under
// tests/maint/fixtures/insurance/. Transcripts, logs and dumps of the tables
// each run changes are compared with golden files under
// tests/maint/golden/insurance/.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

std::string Fixture(const std::string& name) {
  return e2e::SourcePath("maint/fixtures/insurance/" + name);
}

using e2e::DumpAll;

// One run of a utility: the fixture, the answers, the tables it may change
// and the log it writes (empty: none). Golden files are named after the case.
struct RunCase {
  const char* name;
  std::vector<std::string> fixtures;  // none: an empty practice
  std::string answers;
  std::vector<int> tables;
  std::string log;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

void RunAndCompare(const RunCase& c) {
  Practice practice;
  for (const std::string& fixture : c.fixtures) practice.Load(Fixture(fixture));
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/insurance/") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, c.tables));
  if (!c.log.empty()) ExpectGolden(base + ".log", ReadFile(practice.exportDir() + "/" + c.log));
}

// ---------------------------------------------------------------------------
// Clear Referrals (hidden command 91)
// ---------------------------------------------------------------------------

const std::string kClearReferrals =
    "command 91\n"
    "message Yes \"Are you sure you wish to clear all patient referral links?\"\n";

class ClearReferralsRun : public ::testing::TestWithParam<RunCase> {};
TEST_P(ClearReferralsRun, TranscriptAndPatients) { RunAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearReferralsRun,
    ::testing::Values(
        RunCase{"referrals_cleared", {"referrals.jsonl"}, kClearReferrals, {18}, ""},
        RunCase{"referrals_declined",
                {"referrals.jsonl"},
                "command 91\n"
                "message No \"Are you sure you wish to clear all patient referral links?\"\n",
                {18},
                ""},
        // Abort after the second record: the records rewritten so far stay
        // cleared, the rest keep their links.
        RunCase{"referrals_aborted",
                {"referrals.jsonl"},
                kClearReferrals + "abort \"Clearing Patient Referrals\" after 2\n"
                                  "message OK \"Abort Procedure?\"\n",
                {18},
                ""},
        RunCase{"referrals_empty", {}, kClearReferrals, {18}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Insurance Links (command 99)
// ---------------------------------------------------------------------------

const std::string kStartLinks = "command 99\ndialog \"Check All Insurance Links\"\n  press 105\n";

// The questions of the links fixture in walk order, each with its answer.
std::string LinkQuestions(const char* answer) {
  const std::string a = answer;
  return "message " + a +
         " \"Adams, Carl [100] has Clark, Ivy [300] as the primary insurance holder.\\n"
         "Clear Primary Insurance for this patient?\\n[2] Errors Encountered\"\n"
         "message " +
         a +
         " \"Adams, Dora [0] has an invalid primary insurance holder.\\n"
         "Clear Primary Insurance for this patient?\\n[3] Errors Encountered\"\n";
}

const std::string kLinksRepairs =
    "message OK \"This Record Changed - Primary Insurance Link re-established.\"\n";

std::string LinksRun(const char* answer) {
  const std::string a = answer;
  return kStartLinks + kLinksRepairs + LinkQuestions(answer) +
         "message OK \"This Record Changed - Secondary Insurance Link re-established.\"\n"
         "message " +
         a +
         " \"Adams, Gus [999] has an invalid secondary insurance holder.\\n"
         "Clear Secondary Insurance for this patient?\\n[5] Errors Encountered\"\n"
         "message " +
         a +
         " \"Adams, Hal [100] has Clark, Ivy [300] as the primary insurance holder.\\n"
         "Clear Secondary Insurance for this patient?\\n[6] Errors Encountered\"\n"
         "message OK \"Reached the End of Patient Records.\\n[6] Error(s) Encountered.\"\n";
}

class CheckInsuranceLinksRun : public ::testing::TestWithParam<RunCase> {};
TEST_P(CheckInsuranceLinksRun, TranscriptAndTables) { RunAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInsuranceLinksRun,
    ::testing::Values(RunCase{"links_cleared", {"links.jsonl"}, LinksRun("Yes"), {18, 52}, ""},
                      // No keeps the patients but still counts the errors; the Self
                      // repairs are made without a question either way.
                      RunCase{"links_kept", {"links.jsonl"}, LinksRun("No"), {18, 52}, ""},
                      RunCase{"links_cancelled",
                              {"links.jsonl"},
                              "command 99\ndialog \"Check All Insurance Links\"\n  press 2\n",
                              {18, 52},
                              ""},
                      RunCase{"links_empty",
                              {},
                              kStartLinks + "message OK \"Reached the End of Patient Records.\"\n",
                              {18, 52},
                              ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A second run after the repairs and the clearing finds nothing more.
TEST(CheckInsuranceLinks, SecondRunAfterRepairsFindsNothing) {
  Practice practice;
  practice.Load(Fixture("links.jsonl"));
  RunResult first = practice.Maint(LinksRun("Yes"), {}, nullptr);
  ASSERT_EQ(first.exitCode, 0) << first.stderrText;
  std::string transcript;
  RunResult second = practice.Maint(
      kStartLinks + "message OK \"Reached the End of Patient Records.\"\n", {}, &transcript);
  EXPECT_EQ(second.exitCode, 0) << second.stderrText << transcript;
}

// Two patients share a patient id (0 on a damaged database, or any other):
// Bob, stored first, is insured as Self and sound; Amy's holder is missing.
// Amy is asked about once, her coverage is cleared on her own record, Bob's
// is left as it was, and the walk ends.
std::string SharedIdPatients(int id) {
  const std::string i = std::to_string(id);
  return "{\"table\": 18, \"PatientId\": " + i +
         ", \"FamilyId\": 501, \"GuarantorId\": 501, \"LastName\": \"Baker\", "
         "\"FirstName\": \"Bob\", \"InsPFlg\": 1, \"PrimaryRelation\": 1, \"PrInsID\": 720}\n"
         "{\"table\": 18, \"PatientId\": " +
         i +
         ", \"FamilyId\": 500, \"GuarantorId\": 500, \"LastName\": \"Baker\", "
         "\"FirstName\": \"Amy\", \"InsPFlg\": 1, \"PrimaryRelation\": 3, \"PrInsID\": 721}\n"
         "{\"table\": 52, \"SubscriberId\": 720, \"InsPlanId\": 700, \"InsuredPatientId\": " +
         i +
         "}\n"
         "{\"table\": 52, \"SubscriberId\": 721, \"InsPlanId\": 700, \"InsuredPatientId\": "
         "999}\n";
}

class CheckInsuranceLinksSharedId : public ::testing::TestWithParam<int> {};

TEST_P(CheckInsuranceLinksSharedId, AsksOnceAndClearsTheWalkedPatient) {
  Practice practice;
  e2e::LoadText(practice, SharedIdPatients(GetParam()));
  std::string transcript;
  RunResult r = practice.Maint(
      kStartLinks +
          "message Yes \"Baker, Amy [999] has an invalid primary insurance holder.\\n"
          "Clear Primary Insurance for this patient?\\n[1] Errors Encountered\"\n"
          "message OK \"Reached the End of Patient Records.\\n1 Error Encountered.\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  const std::string base = "maint/golden/insurance/links_shared_id_" + std::to_string(GetParam());
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, {18, 52}));
}

INSTANTIATE_TEST_SUITE_P(Ids, CheckInsuranceLinksSharedId, ::testing::Values(0, 500));

// ---------------------------------------------------------------------------
// Delete Unlinked Subscriber Record (command 93)
// ---------------------------------------------------------------------------

const std::string kStartUnlinked =
    "command 93\ndialog \"Search For Erroneous Subscriber Records\"\n  press 1\n";

// 600's holder is gone: it is shown and deleted, the holder named by its
// id. 603 is not named in its holder's family, but Clark, Ivy of another
// family names it: it is kept, so that her link does not lead to nothing.
const std::string kUnlinkedMissingHolder =
    "message OK \"Erroneous INSURED_REC found: subscriber record [600] of missing holder "
    "<Patient ID 999>.\"\n";
const std::string kUnlinkedFound =
    kUnlinkedMissingHolder +
    "message OK \"Erroneous INSURED_REC found.\"\n"
    "message OK \"Subscriber record [603] was kept: 1 patient(s) and 0 claim(s) still name it.\"\n"
    "message OK \"Erroneous INSURED_REC found.\"\n";

class DeleteUnlinkedRun : public ::testing::TestWithParam<RunCase> {};
TEST_P(DeleteUnlinkedRun, TranscriptAndSubscribers) { RunAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteUnlinkedRun,
    ::testing::Values(
        RunCase{"unlinked_deleted", {"unlinked.jsonl"}, kStartUnlinked + kUnlinkedFound, {52}, ""},
        RunCase{"unlinked_cancelled",
                {"unlinked.jsonl"},
                "command 93\ndialog \"Search For Erroneous Subscriber Records\"\n  press 2\n",
                {52},
                ""},
        // Abort pressed while the third record is shown: the deletes made
        // so far stay, nothing after the abort is looked at.
        RunCase{"unlinked_aborted",
                {"unlinked.jsonl"},
                kStartUnlinked + kUnlinkedMissingHolder +
                    "abort \"Checking Insurance Plans\" after 3\n"
                    "message OK \"Abort Procedure?\"\n"
                    "message OK \"Erroneous INSURED_REC found.\"\n",
                {52},
                ""},
        RunCase{"unlinked_empty", {}, kStartUnlinked, {52}, ""},
        // Holders gone: a record two patients name and one a claim names
        // are kept and the user is told; the one nothing names is shown,
        // its holder named by id, and goes.
        RunCase{"unlinked_in_use",
                {"unlinked_in_use.jsonl"},
                kStartUnlinked +
                    "message OK \"Subscriber record [630] was kept: 2 patient(s) and 0 claim(s) "
                    "still name it.\"\n"
                    "message OK \"Subscriber record [631] was kept: 0 patient(s) and 1 claim(s) "
                    "still name it.\"\n"
                    "message OK \"Erroneous INSURED_REC found: subscriber record [632] of missing "
                    "holder <Patient ID 997>.\"\n",
                {18, 52},
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Check Insurance Plans (command 98)
// ---------------------------------------------------------------------------

// The serial number the engine takes the next plan id from.
int32_t PlanSerialNumber(Practice& practice) {
  const std::string data = ReadFile(practice.data() + "/insplan.dat");
  if (data.size() < 24) return -1;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[20 + i]);
  return static_cast<int32_t>(value);
}

// Documents of two unused plans: Cigna's (902) goes with its plan, Guardian's
// (904) stays with the plan that is left.
void AddPlanDocuments(Practice& practice) {
  const std::string folder = practice.data() + "/documents";
  std::filesystem::create_directories(folder);
  e2e::WriteFile(folder + "/index.txt",
                 "4\t902\tcigna.pdf\tCigna contract\n4\t904\tguardian.pdf\tGuardian contract\n");
  e2e::WriteFile(folder + "/cigna.pdf", "cigna");
  e2e::WriteFile(folder + "/guardian.pdf", "guardian");
}

std::string PlansDialog(bool subscribers, bool unused, const std::string& logName = "") {
  std::string answers = "command 98\ndialog \"Check Patient Insurance Plans\"\n";
  if (subscribers) answers += "  check 101\n";
  if (unused) answers += "  check 102\n";
  if (!logName.empty()) answers += "  set 100 \"" + logName + "\"\n";
  return answers + "  press 1\n";
}

const std::string kRunCheck = "message OK \"Run Insurance Plan Check?\"\n";
const std::string kNoLog = "message Cancel \"View Log File?\"\n";

std::string PlanAnswer(const char* carrier, const char* button) {
  return std::string("dialog \"Clear Unused Insurance Plans:\"\n  press ") + button + "\n# " +
         carrier + "\n";
}

struct PlansCase {
  const char* name;
  std::string answers;
  std::string log;        // the log file's name
  int32_t serial;         // the plan table's serial number after the run
  std::string documents;  // the document index after the run
};

void PrintTo(const PlansCase& c, std::ostream* os) { *os << c.name; }

const std::string kAllDocuments =
    "4\t902\tcigna.pdf\tCigna contract\n4\t904\tguardian.pdf\tGuardian contract\n";
const std::string kGuardianDocument = "4\t904\tguardian.pdf\tGuardian contract\n";

class CheckInsurancePlansRun : public ::testing::TestWithParam<PlansCase> {};

TEST_P(CheckInsurancePlansRun, LogTablesSerialNumberAndDocuments) {
  const PlansCase& c = GetParam();
  Practice practice;
  practice.Load(Fixture("plans.jsonl"));
  AddPlanDocuments(practice);
  const int32_t serialBefore = PlanSerialNumber(practice);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/insurance/") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".dump", DumpAll(practice, {18, 52, 268}));
  if (!c.log.empty()) ExpectGolden(base + ".log", ReadFile(practice.exportDir() + "/" + c.log));
  EXPECT_EQ(PlanSerialNumber(practice), c.serial < 0 ? serialBefore : c.serial);
  EXPECT_EQ(ReadFile(practice.data() + "/documents/index.txt"), c.documents);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInsurancePlansRun,
    ::testing::Values(
        // The subscriber steps alone: subscriber records of missing plans,
        // links to missing subscriber records, insured flags nobody backs.
        PlansCase{"plans_subscribers", PlansDialog(true, false) + kRunCheck + kNoLog,
                  "chkinspl.log", -1, kAllDocuments},
        // The unused plans alone, in a log of another name: Cigna deleted
        // with its document, Guardian left, Humana and United Concordia
        // deleted; MetLife has a claim, Delta Dental and Aetna subscribers.
        PlansCase{"plans_unused",
                  PlansDialog(false, true, "plans.txt") + PlanAnswer("Cigna", "1") +
                      PlanAnswer("Guardian", "130") + PlanAnswer("Humana", "1") +
                      PlanAnswer("United Concordia", "1") +
                      "message Cancel \"3 Insurance Plans were deleted out of 7 Plans read.\\n"
                      "Would you like to view log file?\"\n",
                  "plans.txt", 914, kGuardianDocument},
        // Both steps: the subscriber log is offered, then replaced by the
        // unused-plan log. The plan of the deleted subscriber record is
        // gone, so Aetna's subscriber keeps it in use.
        PlansCase{"plans_both",
                  PlansDialog(true, true) + kRunCheck + "message OK \"View Log File?\"\n" +
                      PlanAnswer("Cigna", "130") + PlanAnswer("Guardian", "130") +
                      PlanAnswer("Humana", "130") + PlanAnswer("United Concordia", "130") +
                      "message OK \"No Insurance Plans were deleted.\\n7 Plans were checked.\\n"
                      "Would you like to view the log file\"\n",
                  "chkinspl.log", 916, kAllDocuments},
        // Cancel asks first; No keeps the dialog, Yes ends the walk. The
        // plans not read (United Concordia) still count for the serial
        // number, so no plan still there gets its id again.
        PlansCase{"plans_cancelled_walk",
                  PlansDialog(false, true) + PlanAnswer("Cigna", "1") +
                      "dialog \"Clear Unused Insurance Plans:\"\n  press 2\n"
                      "message No ~\"Would you still like to cancel?\"\n"
                      "dialog \"Clear Unused Insurance Plans:\"\n  press 130\n" +
                      "dialog \"Clear Unused Insurance Plans:\"\n  press 2\n"
                      "message Yes ~\"Would you still like to cancel?\"\n"
                      "message Cancel \"1 Insurance Plans were deleted out of 6 Plans read.\\n"
                      "Would you like to view log file?\"\n",
                  "chkinspl.log", 916, kGuardianDocument},
        // Cancelling the first question skips the unused-plan step too.
        PlansCase{"plans_check_declined",
                  PlansDialog(true, true) + "message Cancel \"Run Insurance Plan Check?\"\n", "",
                  -1, kAllDocuments},
        PlansCase{"plans_dialog_cancelled",
                  "command 98\ndialog \"Check Patient Insurance Plans\"\n  press 2\n", "", -1,
                  kAllDocuments}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged databases, each on the smallest practice that shows the damage.
const std::string kLeaveUnusedPlans = PlanAnswer("Cigna", "130") + PlanAnswer("Guardian", "130") +
                                      PlanAnswer("Humana", "130") +
                                      PlanAnswer("United Concordia", "130");

class CheckInsurancePlansDamage : public ::testing::TestWithParam<RunCase> {};
TEST_P(CheckInsurancePlansDamage, LogAndTables) { RunAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInsurancePlansDamage,
    ::testing::Values(
        // Two patients share id 200; Bob, found first by that id, is insured.
        // Amy's insured flag is cleared on Amy's own record, and Bob's record
        // is left as it was.
        RunCase{"plans_shared_patient_id",
                {"shared_patient_id.jsonl"},
                PlansDialog(true, false) + kRunCheck + kNoLog,
                {18, 52},
                "chkinspl.log"},
        // Subscriber records of missing plans: one of id 0 (the id of every
        // empty link) changes no patient; one of id 810 shares its id with a
        // record of a plan that exists, so Ruth's link to 810 stays.
        RunCase{"plans_damaged_subscribers",
                {"damaged_subscribers.jsonl"},
                PlansDialog(true, false) + kRunCheck + kNoLog,
                {18, 52},
                "chkinspl.log"},
        // A deleted plan takes its coverage and payment estimates with it,
        // each named in the log; those of plans left stay.
        RunCase{"plans_deleted_with_records",
                {"plans.jsonl", "plan_records.jsonl"},
                PlansDialog(false, true) + PlanAnswer("Cigna", "1") +
                    PlanAnswer("Guardian", "130") + PlanAnswer("Humana", "1") +
                    PlanAnswer("United Concordia", "1") +
                    "message Cancel \"3 Insurance Plans were deleted out of 7 Plans read.\\n"
                    "Would you like to view log file?\"\n",
                {36, 69, 268},
                "chkinspl.log"},
        // A payment estimate left by a plan deleted before (id 950) keeps
        // the serial number above its id, so no new plan takes it over.
        RunCase{"plans_orphan_estimate",
                {"plans.jsonl", "orphan_estimate.jsonl"},
                PlansDialog(false, true) + kLeaveUnusedPlans +
                    "message Cancel \"No Insurance Plans were deleted.\\n7 Plans were checked."
                    "\\nWould you like to view the log file\"\n",
                {69, 268},
                "chkinspl.log"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckInsurancePlans, WithoutPlansTheSerialNumberBecomesTen) {
  Practice practice;
  std::string transcript;
  RunResult r = practice.Maint(PlansDialog(false, true) +
                                   "message Cancel \"No Insurance Plans were deleted.\\n0 Plans "
                                   "were checked.\\nWould you like to view the log file\"\n",
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(PlanSerialNumber(practice), 10);
}

// A claims table that cannot be read must not make every plan look unused:
// the step ends with a message, no plan is offered or deleted and the serial
// number stays.
TEST(CheckInsurancePlans, UnreadableClaimsEndTheUnusedPlanStep) {
  Practice practice;
  practice.Load(Fixture("plans.jsonl"));
  AddPlanDocuments(practice);
  e2e::WriteFile(practice.data() + "/claim.dat", std::string(300, 'x'));
  const std::string plansBefore = practice.Dump(268);
  const int32_t serialBefore = PlanSerialNumber(practice);
  std::string transcript;
  RunResult r = practice.Maint(
      PlansDialog(false, true) + "message OK \"Unable to open Subscriber or Claim Database!\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(practice.Dump(268), plansBefore);
  EXPECT_EQ(PlanSerialNumber(practice), serialBefore);
  EXPECT_EQ(ReadFile(practice.data() + "/documents/index.txt"), kAllDocuments);
}

// A log that cannot be written (a full disk) stops the changes: nothing is
// changed or deleted without its line in the log. The unused-plan step still
// sets the serial number above every plan.
TEST(CheckInsurancePlans, LogThatCannotBeWrittenStopsTheChanges) {
  Practice practice;
  practice.Load(Fixture("plans.jsonl"));
  AddPlanDocuments(practice);
  std::filesystem::create_symlink("/dev/full", practice.exportDir() + "/full.log");
  const std::string before = DumpAll(practice, {18, 52, 268});
  const std::string cannotWrite = "message OK ~\"Cannot write [\"\n";
  std::string transcript;
  RunResult r = practice.Maint(PlansDialog(true, true, "full.log") + kRunCheck + cannotWrite +
                                   cannotWrite + cannotWrite + kNoLog,
                               {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(DumpAll(practice, {18, 52, 268}), before);

  r = practice.Maint(PlansDialog(false, true, "full.log") + cannotWrite +
                         "message Cancel \"No Insurance Plans were deleted.\\n3 Plans were "
                         "checked.\\nWould you like to view the log file\"\n",
                     {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  // Only the serial number moved, above every plan.
  EXPECT_EQ(DumpAll(practice, {18, 52, 268}), before + "{\"table\":268,\"serialNumber\":916}\n");
  EXPECT_EQ(PlanSerialNumber(practice), 916);
  EXPECT_EQ(ReadFile(practice.data() + "/documents/index.txt"), kAllDocuments);
}

// A plan whose only subscriber has a holder id below 0 is in use: the
// search for a plan's first subscriber starts at the lowest holder id.
TEST(CheckInsurancePlans, SubscriberWithANegativeHolderIdKeepsItsPlan) {
  Practice practice;
  practice.Load(Fixture("plans.jsonl"));
  practice.Load(Fixture("negative_holder.jsonl"));
  std::string transcript;
  RunResult r = practice.Maint(
      PlansDialog(false, true) + PlanAnswer("Cigna", "130") + PlanAnswer("Guardian", "130") +
          PlanAnswer("Humana", "130") + PlanAnswer("United Concordia", "130") +
          "message Cancel \"No Insurance Plans were deleted.\\n8 Plans were checked.\\n"
          "Would you like to view the log file\"\n",
      {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(transcript.find("Lowland Mutual"), std::string::npos) << transcript;
}

TEST(CheckInsurancePlans, LogNamesWithAFolderAreRefused) {
  Practice practice;
  practice.Load(Fixture("plans.jsonl"));
  std::string answers = PlansDialog(false, true, "../chkinspl.log") +
                        "message OK \"The report name must be a file name without a folder.\"\n"
                        "dialog \"Check Patient Insurance Plans\"\n  press 2\n";
  RunResult r = practice.Maint(answers, {}, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_FALSE(std::filesystem::exists(practice.root() + "/chkinspl.log"));
}

// ---------------------------------------------------------------------------
// Recalculate Ins Deductibles/Benefits (command 105)
// ---------------------------------------------------------------------------

const std::string kQuestion =
    "\"Recalculate Insurance Deductibles and Benefits\\r\\nfor the Previous Year and Current "
    "Year based on\\r\\nthe Benefit Renewal Month?\"\n";
const std::string kRecalc = "command 105\nmessage Yes " + kQuestion;
const std::string kRefused =
    "command 105\nmessage OK \"You have not closed out the previous month. Until the\\r\\n"
    "previous month has been closed using Month End Update\\r\\n from the Ledger module, this "
    "utility cannot run!\"\n";

class RecalcRun : public ::testing::TestWithParam<RunCase> {};
TEST_P(RecalcRun, TranscriptAndTotals) { RunAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RecalcRun,
    ::testing::Values(
        // November closed, today in December: runs.
        RunCase{"recalc_run", {"recalc.jsonl", "closed_november.jsonl"}, kRecalc, {18, 52}, ""},
        RunCase{"recalc_declined",
                {"recalc.jsonl", "closed_november.jsonl"},
                "command 105\nmessage No " + kQuestion,
                {18, 52},
                ""},
        // The month after the last month-end is not this one: refused.
        RunCase{"recalc_october_closed",
                {"recalc.jsonl", "closed_october.jsonl"},
                kRefused,
                {18, 52},
                ""},
        RunCase{"recalc_december_closed",
                {"recalc.jsonl", "closed_december_last_year.jsonl"},
                kRefused,
                {18, 52},
                ""},
        RunCase{"recalc_never_closed", {"recalc.jsonl"}, kRefused, {18, 52}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A second run rebuilds the same totals: nothing is counted twice, also not
// on the subscriber record that is never recalculated.
TEST(RecalcInsDeductibles, SecondRunChangesNothing) {
  Practice practice;
  practice.Load(Fixture("recalc.jsonl"));
  practice.Load(Fixture("closed_november.jsonl"));
  RunResult first = practice.Maint(kRecalc, {}, nullptr);
  ASSERT_EQ(first.exitCode, 0) << first.stderrText;
  const std::string afterFirst = DumpAll(practice, {18, 52});
  RunResult second = practice.Maint(kRecalc, {}, nullptr);
  ASSERT_EQ(second.exitCode, 0) << second.stderrText;
  EXPECT_EQ(DumpAll(practice, {18, 52}), afterFirst);
}

// The second line of the progress dialog shows the claims walked, in steps
// of a hundred.
TEST(RecalcInsDeductibles, ProgressCountsTheClaimsByHundreds) {
  Practice practice;
  practice.Load(Fixture("recalc.jsonl"));
  practice.Load(Fixture("closed_november.jsonl"));
  std::string claims;
  for (int i = 0; i < 250; ++i)
    claims += "{\"table\": 282, \"ClaimStatus\": 1, \"ClaimKeyId\": " + std::to_string(1000 + i) +
              ", \"PatientId\": 100, \"ClaimKind\": 2, \"InsPlanId\": 900}\n";
  e2e::WriteFile(practice.root() + "/claims.jsonl", claims);
  practice.Load(practice.root() + "/claims.jsonl");
  std::string transcript;
  RunResult r = practice.Maint(kRecalc, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_NE(transcript.find("  text 107 \"200\"\n"), std::string::npos) << transcript;
}

// ---------------------------------------------------------------------------
// A subscriber table that cannot be opened: each utility says so and
// changes nothing.
// ---------------------------------------------------------------------------

struct UnreadableCase {
  const char* name;
  std::vector<std::string> fixtures;
  std::string answers;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

const std::string kCannotOpenSubscribers = "message OK #3075\n";

class UnreadableSubscriberTable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSubscriberTable, IsReportedAndNothingChanges) {
  const UnreadableCase& c = GetParam();
  Practice practice;
  for (const std::string& fixture : c.fixtures) practice.Load(Fixture(fixture));
  e2e::WriteFile(practice.data() + "/insured.dat", std::string(300, 'x'));
  const std::string before = practice.Dump(18);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(practice.Dump(18), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSubscriberTable,
    ::testing::Values(
        UnreadableCase{"links",
                       {"links.jsonl"},
                       "command 99\n" + kCannotOpenSubscribers +
                           "message OK \"Unable to Open Insured Records [11]\"\n"},
        UnreadableCase{"unlinked",
                       {"unlinked.jsonl"},
                       "command 93\ndialog \"Search For Erroneous Subscriber Records\"\n"
                       "  press 1\n" +
                           kCannotOpenSubscribers},
        // No totals are zeroed when a table is missing, and the
        // user is told.
        UnreadableCase{"recalc",
                       {"recalc.jsonl", "closed_november.jsonl"},
                       kRecalc + "message OK ~\"could not be opened (error 11).\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
