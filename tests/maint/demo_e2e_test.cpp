// The demo practice against the README's table of what it leaves for the
// utilities to find: each row's utility is run on a copy of one demo
// practice through the scripted front end, and must find what the row says
// was planted (the count, where the row gives one), and Check Ledger
// nothing else.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunResult;

// Given both to the program that builds the demo and to each utility run, so the demo's dates and
// the utility's idea of today agree. Answers that contain dates, such as those for the audit trail
// and the aging date, are written for this day and must move with it.
const char kToday[] = "CUSPORA_TODAY=2026-12-16";

// What a run must show: `count` occurrences of `pattern` (see Found) in
// `file`: a file of the export folder, "transcript" for the run's
// transcript, or "dump N" for table N after the run; or, for "changed N",
// `count` records of table N changed or deleted by the run.
struct Finding {
  // The text after "dump " or "changed " is passed on as the table number. A plain file name is
  // taken from the export folder and may climb out of it, as "../drive_c/logs_new/proc_log.txt"
  // does.
  const char* file;
  // Left empty for "changed N", where records are compared and no text is searched.
  const char* pattern;
  long count;
};

// One README row with the run that should find its fault. The name becomes both the test's name
// and the folder of its copy of the demo, so two cases must not share one.
struct Case {
  const char* name;
  // The row's first column in the README, word for word.
  const char* fault;
  // An empty string means that no utility is run and the findings are looked up in the demo as it
  // was built, as for "plandock".
  const char* answers;
  std::vector<Finding> findings;
  // Has a default, so the cases that use the ordinary demo can leave it out of their braces.
  bool oldCodes = false;  // the demo built with --old-codes
};

// The README's table of planted faults: the first column of each row of
// the demo section.
std::vector<std::string> ReadmeFaults() {
  // The README is the source of the rows and is read afresh by each test, so rewording a row there
  // without changing the case here fails.
  const std::string readme = ReadFile(e2e::SourcePath("../README.md"));
  std::vector<std::string> faults;
  size_t at = readme.find("## What the demo practice leaves for the utilities to find");
  // A missing heading gives an empty list; the tests that use it then fail, rather than passing
  // with nothing to compare.
  if (at == std::string::npos) return faults;
  // The section ends at the next heading of any level. If none follows, end is npos, and substr
  // cuts the oversized length down to the rest of the text.
  const size_t end = readme.find("\n#", at + 3);
  std::istringstream lines(readme.substr(at, end - at));
  for (std::string line; std::getline(lines, line);) {
    // Passes over the prose and a divider row such as "|---|---|", which has no blank after its
    // first bar. The heading row does get through and is dropped by its text "Fault" below.
    if (line.rfind("| ", 0) != 0) continue;
    // The cell runs from position 2 to the next " | ". In "| abc | def |" that separator is found
    // at 5, so 5 - 2 = 3 characters are taken, "abc".
    const std::string first = line.substr(2, line.find(" | ") - 2);
    if (first != "Fault") faults.push_back(first);
  }
  return faults;
}

// How often `pattern` occurs in text: in the pattern "{#}" stands for a
// number, and "{n}" for a number that is added up instead of counting.
long Found(const std::string& text, const std::string& pattern) {
  // The pattern is first cut into pieces: "APPT {#}--{n}" becomes "APPT ", "{#}", "--" and "{n}".
  // The search below then only has to match piece after piece.
  std::vector<std::string> parts;  // literal texts, "{#}" and "{n}"
  for (size_t at = 0; at < pattern.size();) {
    // npos is the largest possible value, so a kind of token that does not occur loses to one that
    // does, and the result is npos only when neither is left.
    size_t token = std::min(pattern.find("{#}", at), pattern.find("{n}", at));
    // Also handles the text after the last token: with token at npos, substr takes everything that
    // remains and the next line ends the loop.
    if (token != at) parts.push_back(pattern.substr(at, token - at));
    if (token == std::string::npos) break;
    parts.push_back(pattern.substr(token, 3));
    at = token + 3;
  }
  // A single {n} anywhere turns the result from a count of matches into a sum of numbers.
  const bool adds = std::find(parts.begin(), parts.end(), "{n}") != parts.end();
  long found = 0;
  // Tries each start from the left. With the pattern "deleted - {n}", a text holding "deleted - 1"
  // and later "deleted - 2" gives 1 + 2 = 3, while "deleted - {#}" would give 2.
  for (size_t start = 0; start < text.size();) {
    size_t at = start;
    // Reset for each attempt, so a number read before a failed match is not added. In a pattern
    // with two {n}, the last number would count.
    long value = 0;
    bool matched = true;
    for (const std::string& part : parts) {
      if (part == "{#}" || part == "{n}") {
        size_t digits = at;
        // Takes the longest run of digits, so 106 is read as one number and not as 1. The cast is
        // needed because isdigit is undefined for negative values, which a plain char can have.
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
          ++digits;
        // A token needs at least one digit; "Errors Found = " with nothing after it does not
        // match.
        if (digits == at) {
          matched = false;
          break;
        }
        if (part == "{n}") value = std::stol(text.substr(at, digits - at));
        at = digits;
      } else if (text.compare(at, part.size(), part) == 0) {
        at += part.size();
      } else {
        matched = false;
        break;
      }
    }
    // The second condition matters for an empty pattern, which matches without using up any text:
    // it counts nothing, and start still moves on so the loop ends.
    if (matched && at > start) {
      found += adds ? value : 1;
      // The search goes on behind the match, so no piece of text is counted twice.
      start = at;
    } else {
      ++start;
    }
  }
  return found;
}

// Building a demo practice is shared between the cases, but each case works on its own copy, so
// whatever a utility changes stays out of sight of the others and the cases can run in any order.
class DemoPractice : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be an array that can be changed
    // and not a pointer to a literal.
    char name[] = "/tmp/cuspora-demo-XXXXXX";
    base_ = mkdtemp(name);
    // The one password file serves both the building of the demo, which creates the admin user
    // with it, and the sign-on of every run.
    e2e::WriteFile(base_ + "/admin.pw", "correct horse battery\n", 0600);
  }
  static void TearDownTestSuite() {
    // With an error code argument remove_all does not throw, so a folder that cannot be removed
    // does not turn a passed suite into a failed one.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // The demo practice (built once), copied to `root`/data with an empty
  // `root`/export.
  static std::string Copy(const std::string& name, bool oldCodes) {
    // The two kinds of demo have separate folders, and each is built the first time a case asks
    // for it; the existence of the folder is what marks it as built.
    const std::string demo = base_ + (oldCodes ? "/old-codes" : "/demo");
    if (!fs::exists(demo)) {
      std::vector<std::string> args = {"demo",  demo + "/data",    "--admin",
                                       "admin", "--password-file", base_ + "/admin.pw"};
      if (oldCodes) args.push_back("--old-codes");
      RunResult built = e2e::Run(CUSPORA_CSPDB, args, {kToday});
      EXPECT_EQ(built.exitCode, 0) << built.stderrText;
      // This function returns a value, so gtest's ASSERT macros cannot be used here. The empty
      // string takes their place, and the test stops when it gets one.
      if (built.exitCode != 0) return "";
    }
    const std::string root = base_ + "/" + name;
    // Clears an earlier copy of the same name, whose logs could otherwise be taken for those of
    // this run.
    fs::remove_all(root);
    fs::create_directories(root + "/export");
    // The target already exists, so the contents of the demo folder are copied into it and not the
    // folder itself. That brings along data and also drive_c, where the "plandock" case looks for
    // the sample exports without running anything.
    fs::copy(demo, root, fs::copy_options::recursive);
    return root;
  }

  static RunResult Maint(const std::string& root, const std::string& answers) {
    // The answers, the transcript and the export folder all lie inside the case's own root, so the
    // files a finding names there come from this run.
    e2e::WriteFile(root + "/answers.txt", answers);
    return e2e::Run(CUSPORA_MAINT,
                    {"--data", root + "/data", "--export", root + "/export", "--user", "admin",
                     "--password-file", base_ + "/admin.pw", "--script", root + "/answers.txt",
                     "--transcript", root + "/transcript.txt", "--no-snapshot"},
                    {kToday});
  }

  // Static because it is filled once for the suite, while gtest creates a new fixture object for
  // each test.
  static std::string base_;
};

std::string DemoPractice::base_;

// The order matters: the row is checked against the README, the demo is copied, the tables whose
// changes are counted are dumped, and only then does the utility run. Afterwards each finding
// picks its text and compares the count exactly, so finding more than expected fails just as
// finding less does.
TEST_P(DemoPractice, UtilityFindsWhatTheReadmeSays) {
  const Case& c = GetParam();
  const std::vector<std::string> readme = ReadmeFaults();
  // A row that does not match is reported, but the run goes on, so its findings are still checked.
  EXPECT_NE(std::find(readme.begin(), readme.end(), c.fault), readme.end())
      << "no README row \"" << c.fault << "\"";
  const std::string root = Copy(c.name, c.oldCodes);
  ASSERT_FALSE(root.empty());
  // Tables whose changed records are counted: their dumps before the run.
  std::map<std::string, std::string> before;
  // Runs the dump as a separate program and returns its output. The comparison of changed records
  // relies on one record per line.
  auto dump = [&](const std::string& table) {
    RunResult d = e2e::Run(CUSPORA_CSPDB, {"dump", root + "/data", table});
    EXPECT_EQ(d.exitCode, 0) << d.stderrText;
    return d.stdoutText;
  };
  // "changed " is 8 characters long, so "changed 262" leads to a dump of table 262. The dump is
  // stored under the whole text, under which it is looked up after the run.
  for (const Finding& f : c.findings)
    if (std::string(f.file).rfind("changed ", 0) == 0) before[f.file] = dump(f.file + 8);
  if (*c.answers != '\0') {
    RunResult r = Maint(root, c.answers);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  }
  for (const Finding& f : c.findings) {
    const std::string file = f.file;
    std::string text;
    if (file == "transcript") {
      text = ReadFile(root + "/transcript.txt");
    } else if (file.rfind("dump ", 0) == 0) {
      // Dumped after the run, so with a count of 0 it can show that a value is gone, such as the
      // state "LI" after its correction.
      text = dump(file.substr(5));
    } else if (file.rfind("changed ", 0) == 0) {
      // The records of the table the run changed or deleted.
      const std::string after = dump(file.substr(8));
      // Collects the lines as they are now. An old line that is not among them belongs to a record
      // that was edited or deleted, and counts once either way. Records the run added have no old
      // line and are not counted.
      std::set<std::string> kept;
      std::istringstream lines(after);
      for (std::string line; std::getline(lines, line);) kept.insert(line);
      long changed = 0;
      std::istringstream old(before[file]);
      for (std::string line; std::getline(old, line);) changed += kept.count(line) == 0 ? 1 : 0;
      EXPECT_EQ(changed, f.count) << file;
      // The count is already checked, and there is no text to search.
      continue;
    } else {
      text = ReadFile(root + "/export/" + file);
    }
    EXPECT_EQ(Found(text, f.pattern), f.count) << file << ": " << f.pattern << "\n" << text;
  }
}

// Answer files of the runs, each in the mode that reports what it finds
// and changes as little as the utility allows (the run is on a copy).
const char kVerify[] =
    "command 95\n"
    "dialog \"Verify Guarantor/Aging\"\n"
    "  press 1\n"
    "message OK \"Run Guarantor/Aging Verification?\"\n";
// The finding adds up the numbers after "--" and expects 22: the 21 records of the row and the
// provider's own. Its pattern ends in a backslash and an n because the transcript shows the line
// breaks of a message in that form.
const char kProvider[] =
    "command 97\n"
    "dialog \"Change Provider ID\"\n"
    "  type 1003 \"DR07\"\n"
    "  type 1004 \"DR08\"\n"
    "  press 1\n"
    "message OK \"Run Provider ID Change?\"\n"
    "message OK \"~\"\n";
// The same fields as for the provider, 1003 for the old id and 1004 for the new. Two patterns read
// the result, so the 4 appointments and the 1 appointment book set-up are checked separately.
const char kOperatory[] =
    "command 106\n"
    "dialog \"Change Operatory ID\"\n"
    "  type 1003 \"HYG1\"\n"
    "  type 1004 \"OP04\"\n"
    "  press 1\n"
    "message OK ~\"Run Operatory ID Change?\"\n"
    "message OK \"~\"\n";
// The replacement code typed here is also part of the finding, "changed to D0120"; change both
// together.
const char kInvalidCodes[] =
    "command 80\n"
    "dialog \"Change Invalid Procedure Codes\"\n"
    "  type 51 \"D0120\"\n"
    "  check 53\n"
    "  press 1\n"
    "message OK \"Run Proc Code Change?\"\n";
// Clear Zero IDs over each of its five tables (the list is sorted:
// Appointment, Claims, Office Journal, Prescriptions, Procedure Code).
const char kZeroIds[] =
    "command 81\ndialog \"Clear Zero IDs\"\n  select 101 0\n  press 1\nmessage OK \"~\"\n"
    "command 81\ndialog \"Clear Zero IDs\"\n  select 101 1\n  press 1\nmessage OK \"~\"\n"
    "command 81\ndialog \"Clear Zero IDs\"\n  select 101 2\n  press 1\nmessage OK \"~\"\n"
    "command 81\ndialog \"Clear Zero IDs\"\n  select 101 3\n  press 1\nmessage OK \"~\"\n"
    "command 81\ndialog \"Clear Zero IDs\"\n  select 101 4\n  press 1\nmessage OK \"~\"\n";
// Every record of a patient not found is listed and kept.
const char kCleanup[] =
    "command 104\n"
    "message OK \"Clean Database?\"\n"
    "each message No ~\"Not Found\"\n"
    "each message OK \"~\"\n";
// The date is the demo's today, and the finding expects all 3003 entries to be gone.
const char kAudit[] =
    "command 107\n"
    "dialog \"Clear Audit Trail\"\n"
    "  set 2000 \"12/16/2026\"\n"
    "  press 1\n"
    "message OK \"Clear Audit Completed\"\n";
const char kStations[] =
    "command 109\n"
    "message OK \"Network Identification file cleared.\"\n";
// The two steps of Check Insurance Plans, each run alone (each writes the
// log afresh); each unused plan is left.
const char kSubscriberCheck[] =
    "command 98\n"
    "dialog \"Check Patient Insurance Plans\"\n"
    "  check 101\n"
    "  press 1\n"
    "message OK \"Run Insurance Plan Check?\"\n"
    "message Cancel \"View Log File?\"\n";
// The dialog is answered three times, once for each unused plan of the row. A plan more or less in
// the demo needs a change here as well as in the finding.
const char kUnusedPlans[] =
    "command 98\n"
    "dialog \"Check Patient Insurance Plans\"\n"
    "  check 102\n"
    "  press 1\n"
    "dialog \"Clear Unused Insurance Plans:\"\n  press 130\n"
    "dialog \"Clear Unused Insurance Plans:\"\n  press 130\n"
    "dialog \"Clear Unused Insurance Plans:\"\n  press 130\n"
    "message Cancel \"~\"\n";
// Each broken link is left as it is.
const char kInsuranceLinks[] =
    "command 99\n"
    "dialog \"Check All Insurance Links\"\n"
    "  press 105\n"
    "each message No ~\"for this patient?\"\n"
    "each message OK ~\"re-established\"\n"
    "message OK ~\"Reached the End of Patient Records.\"\n";
// Covers both halves of the row: the 3 records reported as erroneous are also the 3 changed in
// table 52, and the fourth stays because 2 patients still name it.
const char kUnlinked[] =
    "command 93\n"
    "dialog \"Search For Erroneous Subscriber Records\"\n"
    "  press 1\n"
    "each message OK ~\"Erroneous INSURED_REC found\"\n"
    "each message OK ~\"was kept\"\n";
// The findings count rewritten records and not only stale ones, which is why they expect 37 and 29
// where the row speaks of 5 patients.
const char kDeductibles[] =
    "command 105\n"
    "message Yes ~\"Recalculate Insurance Deductibles and Benefits\"\n"
    "each message OK \"~\"\n";
const char kReferrals[] =
    "command 91\n"
    "message Yes \"Are you sure you wish to clear all patient referral links?\"\n";
// Shared by two rows, "ledger_guarantors" and "missing_aging", which look for different lines in
// the same FIXGUAR.ERR.
const char kFixGuarantor[] =
    "command 40\n"
    "dialog \"Check/Fix Guarantor\"\n"
    "  press 1\n"
    "message OK \"Run Check/Fix Guarantor?\"\n";
const char kFlags[] =
    "command 41\n"
    "dialog \"Check Guarantor Flags\"\n"
    "  press 1\n"
    "message OK \"Run Check Guarantor Flags?\"\n";
// The log must hold 3 errors of each kind, and its own total must be 3 + 3 = 6, so a further
// problem of another kind that is added to the total would show.
const char kLedger[] =
    "command 50\n"
    "dialog \"Check Ledger\"\n"
    "  press 1\n"
    "message OK \"Run Ledger Check?\"\n";
// The demo's aging date is today (12/16/2026); the faults are three days on.
const char kAgingDate[] =
    "command 90\n"
    "dialog \"Change Aging Date / Initial Balance Date\"\n"
    "  set 160 \"12/19/2026\"\n"
    "  set 161 \"12/16/2026\"\n"
    "  press 1\n"
    "message OK \"Run Aging Date Change?\"\n";
// The script matches the beginning of the message only; the number is then read from the
// transcript, where the finding expects 594.
const char kProcLogExport[] =
    "command 92\n"
    "message OK ~\"Number of records:\"\n";
const char kPaymentTable[] =
    "command 100\n"
    "message OK ~\"Check Complete - Number of records written\"\n";
// Button 1 starts the update, after which the dialog is shown again and button 2 closes it. This
// is the run that uses the demo with the old codes.
const char kUpdateCodes[] =
    "command 108\n"
    "dialog \"CDT-2005 Procedure Code Update\"\n"
    "  press 1\n"
    "dialog \"CDT-2005 Procedure Code Update\"\n"
    "  press 2\n";
// Check Address: the report alone, then with one repair box each; every
// finding shown one by one is answered.
#define CHECK_ADDRESS(boxes)                     \
  "command 70\ndialog \"Check Address\"\n" boxes \
  "  press 1\n"                                  \
  "each message OK \"~\"\n"
// The argument is joined to its neighbours as adjacent literals, so it has to be a string literal
// itself; the empty one ticks no box.
const char kAddressReport[] = CHECK_ADDRESS("");
// Used by two rows: the wrong pointer counts and the patient on a deleted address id are both read
// from the log of this run.
const char kAddressCounts[] = CHECK_ADDRESS("  check 63\n");
const char kAddressAttach[] = CHECK_ADDRESS("  check 65\n");
const char kAddressRepair[] = CHECK_ADDRESS("  check 66\n");
// Answers Yes for each employer offered, so those offered are purged, and the log must name
// exactly 2.
const char kEmployers[] =
    "command 103\n"
    "message OK \"Purge Employers?\"\n"
    "each message Yes ~\"Employer Name:\"\n"
    "message OK \"Purging Complete!\"\n";
const char kStateLI[] =
    "command 60\n"
    "dialog \"Change Data Base (State)\"\n"
    "  set 50 \"LI\"\n"
    "  set 51 \"IL\"\n"
    "  press 1\n"
    "message OK \"Run Data Base Change?\"\n";
// The old state is typed in small letters like the planted addresses, yet the run must change
// nothing: table 49 still has its 2 "wi" addresses and 0 changed records.
const char kStateWi[] =
    "command 60\n"
    "dialog \"Change Data Base (State)\"\n"
    "  set 50 \"wi\"\n"
    "  set 51 \"WI\"\n"
    "  press 1\n"
    "message OK \"Run Data Base Change?\"\n";

// Called both to create the tests and to compare the list with the README. An expected number need
// not be the one in the row, because it counts what the log or message shows. "address_counts"
// expects 16 changed pointer counts for 4 planted faults, and "cleanup" has 24 "Not Found" lines
// and 1 "Change to" line that make up its total of 25. Work such numbers out anew when the demo
// changes.
std::vector<Case> Cases() {
  return {
      {"verify_aging",
       "3 aging records left behind by deleted guarantors, with their ledger entries, notes and "
       "claims",
       kVerify,
       {{"GUARFILE.ERR", "# with Problems = {n}", 3}}},
      {"provider_id",
       "A retiring provider (DR07) whose id fills 21 records (6 appointments, 3 journal entries, 3 "
       "prescriptions, the time clock, 4 punches, a time clock note and 3 audit entries) besides "
       "the provider's own",
       kProvider,
       {{"transcript", "--{n}\\n", 22}}},
      {"operatory_id",
       "An operatory whose id (HYG1) is also the hygienist's, with 4 appointments and an "
       "appointment book set-up (the hygienist's resource is not of the provider kind, so no "
       "warning is shown)",
       kOperatory,
       {{"transcript", "APPT {#}--{n}", 4}, {"transcript", "RSCUSE {#}--{n}", 1}}},
      {"invalid_codes",
       "5 procedures whose procedure code was deleted from the procedure code table",
       kInvalidCodes,
       {{"proccode.err", "changed to D0120", 5}}},
      {"zero_ids",
       "9 records with id 0: 1 procedure code, 2 claims, 2 prescriptions, 2 appointments and 2 "
       "office journal entries",
       kZeroIds,
       {{"transcript", "deleted - {n}", 9}}},
      {"cleanup",
       "Records of deleted patients in the twelve tables Database Cleanup walks, among them a "
       "ledger entry whose guarantor remains and a claim without a patient: 13 planted; the log "
       "lists 25, with the 8 ledger entries of the deleted guarantors and the id-0 claims and "
       "prescriptions, whose patients are not on file either",
       kCleanup,
       {{"DBClean.log", "Not Found", 24},
        {"DBClean.log", "Change to", 1},
        {"DBClean.log", "Errors Found = {n}", 25}}},
      {"audit",
       "An audit trail of 3003 entries over the last two years (3 of them DR07's)",
       kAudit,
       {{"changed 262", "", 3003}}},
      {"stations",
       "5 network station records with their station ids",
       kStations,
       {{"changed 192", "", 5}}},
      {"plans_missing_subscribers",
       "4 patients whose insurance ids name missing subscriber records",
       kSubscriberCheck,
       {{"chkinspl.log", "With Pr/ScIndID's Cleared = [{n}]", 4}}},
      {"plans_deleted_plan",
       "2 subscriber records whose insurance plan was deleted",
       kSubscriberCheck,
       {{"chkinspl.log", "Subscriber Records Deleted = [{n}]", 2}}},
      {"plans_unused",
       "3 insurance plans no subscriber or claim uses: 2 with their documents, and the plan that "
       "keeps the employer Harbor Freight Lines in use",
       kUnusedPlans,
       {{"chkinspl.log", "is not currently in use and has no claims", 3}}},
      {"links_other_family",
       "A patient whose insurance holder belongs to another family",
       kInsuranceLinks,
       {{"transcript", " as the primary insurance holder", 1},
        {"transcript", "[{n}] Error(s) Encountered", 4}}},
      {"links_self",
       "A patient insured as Self whose subscriber record names another holder",
       kInsuranceLinks,
       {{"transcript", "re-established", 1}}},
      {"unlinked_subscribers",
       "3 subscriber records no family member names, and 1 of a missing holder that 2 patients "
       "still name",
       kUnlinked,
       {{"transcript", "Erroneous INSURED_REC found.", 3},
        {"transcript", "was kept: 2 patient(s) and 0 claim(s) still name it.", 1},
        {"changed 52", "", 3}}},
      {"deductibles",
       "Stale deductible and benefit totals on 5 patients and their subscriber records (last month "
       "closed); the demo keeps no totals, so the recalculation rewrites 37 patients and 29 "
       "subscriber records",
       kDeductibles,
       {{"changed 18", "", 37}, {"changed 52", "", 29}}},
      {"referrals", "6 patients with referral links", kReferrals, {{"changed 18", "", 6}}},
      {"ledger_guarantors",
       "3 ledger entries billed to another family's guarantor",
       kFixGuarantor,
       {{"FIXGUAR.ERR", ">>Guarantor changed for ledger entry", 3},
        {"FIXGUAR.ERR", "could not find patient", 10}}},
      {"missing_aging",
       "4 guarantors without an aging record",
       kFixGuarantor,
       {{"FIXGUAR.ERR", ">>Default billing type added", 4}}},
      {"guarantor_flags",
       "4 family heads missing the guarantor or head-of-household flag",
       kFlags,
       {{"Chkflags.err", "Set Guarantor", 4}}},
      {"check_ledger",
       "3 aging records whose buckets disagree with the ledger, and 3 open balance forwards the "
       "posted entries do not add up to",
       kLedger,
       {{"Ledger.err", "Current Ledger Error", 3},
        {"Ledger.err", "Ledger History Error", 3},
        {"Ledger.err", "Aging = {n} ", 106},
        {"Ledger.err", "Problems = {n}", 6}}},
      {"aging_date",
       "5 aging records and 5 initial balances dated three days after the other aging records",
       kAgingDate,
       {{"agedate.log", "Aging date changed", 5},
        {"agedate.log", "Initial Balance date changed", 5}}},
      {"proc_log_export",
       "12 ledger entries of a provider (ASC1) outside the fixed list of the procedure log export",
       kProcLogExport,
       {{"transcript", "Number of records: {n}", 594},
        {"../drive_c/logs_new/proc_log.txt", "|DDS1|", 300}}},
      {"payment_table",
       "Payment estimates of removed plans or procedure codes (3), and deleted estimates in the "
       "payment table",
       kPaymentTable,
       {{"transcript", "Number of records written [{n}]", 12}}},
      {"plandock",
       "An insurance plan the Trojan service delivered earlier (plan code DEMO002), with a sample "
       "export that updates it, and sample exports of a new plan and of a managed-care plan",
       "",
       {{"dump 268", R"("ServicePlanCode":"DEMO002")", 1},
        {"../drive_c/samples/new_plan.csp", "DEMO001", 1},
        {"../drive_c/samples/existing_plan.csp", "DEMO002", 1},
        {"../drive_c/samples/managed_care.csp", "DEMOMC1", 7}}},
      {"old_codes",
       "With `--old-codes`: procedure codes in the old \"0\" form, stored in payment estimates, "
       "coverage ranges, procedure code definitions, a payment plan, cross codes, a letter, the "
       "perio case codes and the chart icon buttons",
       kUpdateCodes,
       {{"dump 1", R"("ProcCode":"0)", 0}, {"CDT5Conv.txt", "...done", 10}},
       true},
      {"address_duplicates",
       "3 family members on a duplicate of the family's address record (other letter case)",
       kAddressRepair,
       {{"FamAddr.err", ">>DUPLICATE Address Record<<", 3}}},
      {"address_empty",
       "A household whose members point at an empty address record",
       kAddressAttach,
       {{"Address.err", "address not used 114 ", 1}}},
      {"address_shared",
       "2 address records shared by two families (6 \"Same address record\" lines, one per member "
       "who moved)",
       kAddressReport,
       {{"Address.err", "Same address record", 6}}},
      {"address_counts",
       "4 address records with a wrong pointer count",
       kAddressCounts,
       {{"Address.err", "Address Record PtrCount Changed", 16}}},
      {"address_deleted_id",
       "A patient on a deleted address id",
       kAddressCounts,
       {{"Address.err", "Invalid Address ID - New Address Record Created", 1}}},
      {"address_referral",
       "A referring doctor on a family's address record",
       kAddressReport,
       {{"Address.err", "Fixed - New Address ID for Dr", 1}}},
      {"address_unused",
       "5 address records nobody uses: 3 planted and the 2 the families who moved onto another's "
       "left (and one only a referral uses, which stays)",
       kAddressReport,
       {{"Address.err", "address not used", 5}}},
      {"employers",
       "2 employers no patient or insurance plan names (and one only a plan names, which stays)",
       kEmployers,
       {{"chkemp.log", "**Employer Purged", 2}}},
      {"state_mistyped",
       "The state \"IL\" mistyped as \"LI\" in 2 addresses and an insurance plan",
       kStateLI,
       {{"dump 49", R"("State":"LI")", 0},
        {"dump 268", R"("State":"LI")", 0},
        {"changed 49", "", 2},
        {"changed 268", "", 1}}},
      {"state_lower_case",
       "2 addresses with a lower-case state (\"wi\"), which the state change matches only in "
       "capitals and leaves alone",
       kStateWi,
       {{"dump 49", R"("State":"wi")", 2}, {"changed 49", "", 0}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, DemoPractice, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them to be unique.
                           return std::string(info.param.name);
                         });

// Every row of the README's table has its case.
TEST(DemoPracticeTable, EveryReadmeRowHasACase) {
  // The reverse of the check in the test above: there each case must have its row, here each row
  // its case. As a set it holds a fault named by two cases only once, so the count below is 1 or
  // 0.
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(c.fault);
  const std::vector<std::string> readme = ReadmeFaults();
  // Without this an empty list, as when the heading was renamed, would pass the loop with nothing
  // compared.
  EXPECT_FALSE(readme.empty());
  for (const std::string& fault : readme)
    EXPECT_EQ(covered.count(fault), 1u) << "README row without a case: " << fault;
}

}  // namespace
