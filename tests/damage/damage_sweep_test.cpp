// The damage sweep: every whole-database utility of maint, in its changing
// mode, run on small damaged practices (ids given twice, records of id 0,
// links to records that are gone, records of a missing patient, a household
// on a missing address, two plans with one id; the address utilities also on
// a practice past 30,000 addresses). After each run:
//   - the run ended: maint is stopped after a time limit, and the answer
//     files answer every per-record question the same way for as long as it
//     is asked, so a walk that comes back to the same records runs into the
//     limit (or runs out of answers);
//   - `cspdb check` finds no damage and no broken link it did not find
//     before, and no link the repairs keep points at nothing where it did
//     not before;
//   - every record the run changed, added or deleted is named in the
//     utility's report, log or messages (by the key field the utility names
//     it by), or, for a utility without a report of its records, lies in the
//     tables and fields the utility is there to change;
//   - no patient lost its id, name or SS#.
#include <gtest/gtest.h>

#include <filesystem>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "tests/damage/damaged_practice.h"
#include "tests/damage/sweep.h"
#include "tests/support/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using damage::Change;
using damage::Json;
using damage::Snapshot;

// A run that takes longer than this under the sanitizers does not end.
constexpr int kTimeLimitSeconds = 90;

// ---------------------------------------------------------------------------
// How a utility names a record in its report
// ---------------------------------------------------------------------------

struct Context {
  const damage::Report& report;
  const Snapshot& before;
  const Snapshot& after;
  const std::set<std::pair<int, long>>& deletedIds;  // table, id
};

// One way a record is named: a test on the record (before or after the run).
using Naming = std::function<bool(const Json& record, const Context& c)>;

// By the patient or guarantor in `field`: a name or "ID n".
Naming Person(const char* field) {
  return [field](const Json& r, const Context& c) {
    return damage::NamesPerson(c.report, damage::Number(r, field), c.before, c.after);
  };
}
// A patient record by its own name; by its id only where no other patient
// has that id.
Naming Self() {
  return [](const Json& r, const Context& c) {
    if (damage::NamesPatientRecord(c.report, r)) return true;
    const long id = damage::Number(r, "PatientId");
    int holders = 0;
    for (auto it = c.before.lower_bound({18, id, 0}); it != c.before.end(); ++it) {
      if (it->first.table != 18 || it->first.key != id) break;
      ++holders;
    }
    return holders <= 1 && c.report.ids.count(id) != 0;
  };
}
// By the number in `field`.
Naming Num(const char* field) {
  return [field](const Json& r, const Context& c) {
    return damage::NamesNumber(c.report, damage::Number(r, field));
  };
}
// By the text in `field`.
Naming Text(const char* field) {
  return [field](const Json& r, const Context& c) {
    const Json v = damage::Field(r, field);
    return v.is_string() && !v.get<std::string>().empty() &&
           c.report.text.find(v.get<std::string>()) != std::string::npos;
  };
}
// By the carrier of the plan in `field`, or its id in brackets.
Naming Plan(const char* field) {
  return [field](const Json& r, const Context& c) {
    const long plan = damage::Number(r, field);
    if (c.report.ids.count(plan) != 0) return true;
    for (const Snapshot* s : {&c.before, &c.after}) {
      for (auto it = s->lower_bound({268, plan, 0}); it != s->end(); ++it) {
        if (it->first.table != 268 || it->first.key != plan) break;
        if (Text("CarrierName")(it->second, c)) return true;
      }
    }
    return false;
  };
}
// An address record by its id, or by a patient or referral on it.
Naming AddressUser() {
  return [](const Json& r, const Context& c) {
    const long address = damage::Number(r, "AddressId");
    if (damage::NamesNumber(c.report, address)) return true;
    for (const Snapshot* s : {&c.before, &c.after}) {
      for (int table : {18, 207}) {
        for (auto it = s->lower_bound({table, LONG_MIN, 0}); it != s->end(); ++it) {
          if (it->first.table != table) break;
          if (damage::Number(it->second, "AddressId") != address) continue;
          if (table == 18 ? Person("PatientId")(it->second, c) : Text("LastName")(it->second, c))
            return true;
        }
      }
    }
    return false;
  };
}
// A note or claim information that went with its ledger entry or claim.
Naming WithItsParent() {
  return [](const Json& r, const Context& c) {
    const long type = damage::Number(r, "NoteType");
    if (r.contains("NoteType"))
      return c.deletedIds.count({type == 11 ? 282 : 55, damage::Number(r, "NoteId")}) != 0;
    if (r.contains("ClaimInfoId")) {
      for (const auto& [where, record] : c.before) {
        if (where.table == 282 && damage::Number(record, "ClaimInfoId") == r["ClaimInfoId"] &&
            c.deletedIds.count({282, where.key}) != 0)
          return true;
      }
    }
    return false;
  };
}
// A record whose id field is 0 (Clear Zero IDs).
Naming ZeroId(const char* field) {
  return [field](const Json& r, const Context&) { return damage::Number(r, field) == 0; };
}
// A record that linked to nothing (a rebuild drops those).
Naming LinkedToNothing(int table) {
  return [table](const Json& r, const Context& c) {
    return damage::HasBrokenLink(table, r, c.before);
  };
}

// An audit entry before Clear Audit's cutoff, or the entry saying the
// trail was cleared.
Naming ClearedAuditEntry() {
  return [](const Json& r, const Context&) {
    const Json date = damage::Field(r, "AuditDate");
    const Json text = damage::Field(r, "text");
    return (date.is_string() && date.get<std::string>() < "2025-06-30") ||
           (text.is_string() &&
            text.get<std::string>().find("AUDIT FILE WAS CLEARED") != std::string::npos);
  };
}

// A table a utility may change. With namings, each record it changes must
// be named by one of them; without, every changed field must pass `field`
// (nullptr: any), and records may be added or deleted only when
// `addOrDelete`.
struct TableRule {
  int table;  // -1: every table
  std::vector<Naming> namings;
  std::function<bool(int table, const std::string& field)> field = nullptr;
  bool addOrDelete = false;
};

bool IsDate(int table, const std::string& name) {
  const rec::Layout* layout = rec::FindLayout(table);
  const rec::FieldDef* f = layout != nullptr ? rec::FindField(*layout, name) : nullptr;
  return f != nullptr && f->type == rec::FieldType::Day;
}
std::function<bool(int, const std::string&)> OneOf(std::set<std::string> names) {
  return [names](int, const std::string& name) { return names.count(name) != 0; };
}
std::function<bool(int, const std::string&)> Containing(std::vector<std::string> parts) {
  return [parts](int, const std::string& name) {
    for (const std::string& p : parts)
      if (name.find(p) != std::string::npos) return true;
    return false;
  };
}

struct Utility {
  const char* name;
  // bench/utilities/NAME.answers, or the answers themselves (text with a
  // line end) where the benchmark's fit only the demo practice.
  const char* answers;
  std::vector<std::string> commandLine;
  std::vector<TableRule> rules;
  bool addresses = false;  // also run on the practice past 30,000 addresses
  // Also run on the second practice: for the utilities whose repairs
  // depend on how the damaged records of a practice relate (whose family a
  // shared id lands in, which plan id is given twice), which the seed picks.
  bool secondPractice = false;
  // Answers that depend on the practice, made from its records (instead of
  // `answers`).
  std::function<std::string(const Snapshot&)> answersFor = nullptr;
};

// Check Insurance Plans with both steps: the subscriber checks, then one
// "Clear Unused Insurance Plans:" dialog for each plan record no subscriber
// record and no claim names, each answered Delete.
std::string CheckInsurancePlansAnswers(const Snapshot& before) {
  std::set<long> used;
  for (const auto& [where, record] : before)
    if (where.table == 52 || where.table == 282) used.insert(damage::Number(record, "InsPlanId"));
  std::string answers =
      "command 98\n"
      "dialog \"Check Patient Insurance Plans\"\n"
      "  check 101\n"
      "  check 102\n"
      "  press 1\n"
      "message OK \"Run Insurance Plan Check?\"\n"
      "message Cancel \"View Log File?\"\n";
  for (const auto& [where, record] : before)
    if (where.table == 268 && used.count(damage::Number(record, "InsPlanId")) == 0)
      answers += "dialog \"Clear Unused Insurance Plans:\"\n  press 1\n";
  return answers + "message Cancel ~\"log file\"\n";
}

const std::vector<Utility>& Utilities() {
  static const std::vector<Utility> kUtilities = {
      {"CheckFixGuarantor",
       "check_fix_guarantor",
       {},
       {{75, {Person("GuarantorId")}}, {55, {Person("PatientId")}}},
       false,
       true},
      {"CheckGuarantorFlags", "check_guarantor_flags", {}, {{18, {Self()}}}},
      {"ChangeAgingDate",
       "change_aging_date",
       {},
       {{75, {Person("GuarantorId")}}, {55, {Person("GuarantorId")}}},
       false,
       true},
      {"ChangeAllDates", "change_all_dates", {}, {{-1, {}, IsDate}}},
      {"ChangeInvalidProcCodes",
       "change_invalid_proc_codes",
       {},
       {{55, {Person("PatientId"), Person("GuarantorId")}}}},
      {"ChangeOperatoryId",
       "change_operatory_id",
       {},
       {{6, {}, OneOf({"ResourceId"})},
        {9, {}, OneOf({"OperatoryId"})},
        {94, {}, OneOf({"ResourceId", "OperatoryIds"})}}},
      {"ChangeProviderId",
       "change_provider_id",
       {},
       {{-1, {}, Containing({"ProviderId", "ResourceId", "EmployeeId"})}}},
      {"ChangeState",
       "change_state",
       {},
       {{49, {}, OneOf({"State"})}, {268, {}, OneOf({"State"})}},
       true},
      {"CheckAddress",
       "check_address",
       {},
       {{49, {AddressUser()}}, {18, {Self()}}, {207, {Text("LastName")}}},
       true,
       true},
      {"CheckEmployers", "check_employers", {}, {{38, {Text("Name")}}}},
      {"CheckInsuranceLinks",
       "check_insurance_links",
       {},
       {{18, {Self()}}, {52, {Person("InsuredPatientId"), Num("SubscriberId")}}},
       false,
       true},
      {"CheckInsurancePlans",
       "",
       {},
       {{52, {Person("InsuredPatientId")}},
        {18, {Self()}},
        {268, {Text("CarrierName")}},
        {36, {Plan("InsPlanId")}},
        {69, {Plan("InsPlanId")}}},
       false,
       true,
       CheckInsurancePlansAnswers},
      {"ClearReferrals", "clear_referrals", {}, {{18, {}, OneOf({"ReferralLinks", "Date204"})}}},
      {"ClearZeroIds",
       "clear_zero_ids",
       {},
       {{282, {ZeroId("ClaimKeyId")}}, {44, {WithItsParent()}}, {16, {WithItsParent()}}}},
      {"DatabaseCleanup",
       // The totals warning comes only on some practices: every box with
       // only OK is answered OK.
       "command 104\n"
       "message OK \"Clean Database?\"\n"
       "each message Yes ~\"Not Found\"\n"
       "each message OK ~\"\"\n",
       {},
       {{9, {Person("PatientId")}},
        // A ledger entry whose link to a deleted claim is cleared: by its id.
        {55, {Person("PatientId"), Num("EntryId")}},
        {282, {Person("PatientId")}},
        {71, {Person("PatientId")}},
        {90, {Person("PatientId")}},
        {133, {Person("PatientId")}},
        {100, {Person("PatientId")}},
        {116, {Person("PatientId")}},
        {120, {Person("PatientId")}},
        {113, {Person("PatientId")}},
        {127, {Person("PatientId")}},
        {149, {Person("PatientId")}},
        {44, {WithItsParent()}},
        {16, {WithItsParent()}}},
       false,
       true},
      {"DeleteUnlinkedSubscribers",
       "delete_unlinked_subscribers",
       {},
       {{52, {Person("InsuredPatientId"), Num("SubscriberId")}}},
       false,
       true},
      {"RecalcInsDeductibles",
       "recalc_ins_deductibles",
       {},
       {{18, {}, Containing({"DedUsed", "BenUsed"})},
        {52, {}, Containing({"DedUsed", "BenUsed"})},
        {87, {}, nullptr, true}}},
      {"RebuildInsPaymentTable", "rebuild_ins_payment_table", {}, {{69, {LinkedToNothing(69)}}}},
      {"UpdateAdaCodes",
       "update_ada_codes",
       {},
       {{1, {}, nullptr, true},
        {36, {}, OneOf({"RangeFromCode", "RangeToCode"})},
        {47, {}, OneOf({"DefText"})},
        {69, {}, nullptr, true},
        {71, {}, OneOf({"ProcCode"})},
        {77, {}, Containing({"ProcCode"})},
        {165, {}, nullptr},
        {182, {}, OneOf({"ProcCode"})},
        {262, {}, nullptr, true}}},
      {"VerifyGuarantorAging",
       "verify_guarantor_aging",
       {"DELETE", "GUAR"},
       {{75, {Num("GuarantorId")}},
        {55, {Num("GuarantorId"), Num("PatientId")}},
        {282, {Num("GuarantorId"), Num("PatientId")}},
        {44, {WithItsParent()}},
        {16, {WithItsParent()}}},
       false,
       true},
      {"ClearAudit", "clear_audit", {}, {{262, {ClearedAuditEntry()}}}},
      {"ResetNetworkStationIds", "reset_network_station_ids", {}, {{192, {}, nullptr, true}}},
      // Checks that only list what they find: they must end and change
      // nothing.
      {"CheckLedger", "check_ledger", {}, {}},
  };
  return kUtilities;
}

// ---------------------------------------------------------------------------
// The cases: each utility on each practice
// ---------------------------------------------------------------------------

struct SweepCase {
  const Utility* utility;
  damage::PracticeRecipe practice;
};

std::string CaseName(const SweepCase& c) {
  return std::string(c.utility->name) + "_seed" + std::to_string(c.practice.seed) +
         (c.practice.extraAddresses > 0 ? "_past30000addresses" : "");
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << CaseName(c); }

// Every utility on the first practice; those whose repairs depend on how
// the damaged records relate also on the second; the address utilities on
// the practice past 30,000 addresses (a test of its own in CMakeLists.txt,
// so that it is built once and its utilities run in one process).
const damage::PracticeRecipe kFirstPractice{11, 60, 0};
const damage::PracticeRecipe kSecondPractice{23, 90, 0};
const damage::PracticeRecipe kLargePractice{37, 50, 30050};

std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  for (const Utility& u : Utilities()) {
    cases.push_back({&u, kFirstPractice});
    if (u.secondPractice) cases.push_back({&u, kSecondPractice});
    if (u.addresses) cases.push_back({&u, kLargePractice});
  }
  return cases;
}

// A damaged practice loaded once per process, with what was found in it
// before any run: each case runs on a copy of it.
struct PreparedPractice {
  std::vector<std::string> planted;
  e2e::Practice practice;  // never run on
  std::vector<std::string> checkBefore;
  Snapshot before;
};

// A practice without records, for reading snapshots.
e2e::Practice& EmptyPractice() {
  static e2e::Practice empty;
  return empty;
}

const PreparedPractice& Prepared(const damage::PracticeRecipe& recipe) {
  static std::map<std::tuple<uint32_t, int, int>, std::unique_ptr<PreparedPractice>> prepared;
  auto& slot = prepared[{recipe.seed, recipe.families, recipe.extraAddresses}];
  if (!slot) {
    slot = std::make_unique<PreparedPractice>();
    e2e::LoadText(slot->practice, damage::DamagedPractice(recipe, &slot->planted));
    slot->checkBefore =
        damage::CheckFindings(e2e::Run(CUSPORA_CSPDB, {"check", slot->practice.data()}).stdoutText);
    slot->before = damage::ReadSnapshot(EmptyPractice().data(), slot->practice.data());
  }
  return *slot;
}

std::string AllReports(e2e::Practice& practice, const std::string& transcript) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(practice.exportDir(), ec)) {
    if (entry.is_regular_file()) text += e2e::ReadFile(entry.path().string()) + "\n";
  }
  return text + transcript;
}

std::string CheckOutput(const std::string& dir) {
  return e2e::Run(CUSPORA_CSPDB, {"check", dir}).stdoutText;
}

// The first few of a list of findings, for a failure message.
std::string FirstOf(const std::vector<std::string>& items, size_t count = 12) {
  std::string text;
  for (size_t i = 0; i < items.size() && i < count; ++i) text += "\n    " + items[i];
  if (items.size() > count)
    text += "\n    ... and " + std::to_string(items.size() - count) + " more";
  return text;
}

class DamageSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DamageSweep, RepairKeepsTheRules) {
  const SweepCase& c = GetParam();
  const Utility& u = *c.utility;
  const std::string who =
      std::string(u.name) + ", seed " + std::to_string(c.practice.seed) +
      (c.practice.extraAddresses > 0 ? " (practice past 30,000 addresses)" : "");

  const PreparedPractice& prepared = Prepared(c.practice);
  const std::vector<std::string>& planted = prepared.planted;
  const std::vector<std::string>& checkBefore = prepared.checkBefore;
  const Snapshot& before = prepared.before;
  const std::string beforeDir = prepared.practice.data();
  e2e::Practice& empty = EmptyPractice();
  ASSERT_FALSE(before.empty());
  // The run's own copy of the practice, with an empty export folder (one
  // scratch practice for the process, emptied before each case).
  static e2e::Practice practice;
  fs::remove_all(practice.data());
  fs::remove_all(practice.exportDir());
  fs::create_directories(practice.exportDir());
  fs::copy(beforeDir, practice.data(), fs::copy_options::recursive);

  const std::string answers =
      u.answersFor != nullptr ? u.answersFor(before)
      : std::string(u.answers).find('\n') != std::string::npos
          ? std::string(u.answers)
          : e2e::ReadFile(
                e2e::SourcePath("../bench/utilities/" + std::string(u.answers) + ".answers"));
  ASSERT_FALSE(answers.empty()) << "no answer file for " << u.name;
  std::string transcript;
  const e2e::RunResult run = practice.MaintWithin(kTimeLimitSeconds, answers, u.commandLine,
                                                  &transcript, {"--no-snapshot"});

  // It ends.
  ASSERT_FALSE(run.timedOut) << "[ends] " << who << ": maint did not end within "
                             << kTimeLimitSeconds
                             << " s (a walk that does not end?). Planted:" << FirstOf(planted, 40)
                             << "\nLast of the transcript:\n"
                             << transcript.substr(
                                    transcript.size() > 3000 ? transcript.size() - 3000 : 0);
  EXPECT_EQ(run.exitCode, 0) << "[ends] " << who << ": maint exited " << run.exitCode
                             << " (answers that did not fit, or a crash):\n"
                             << run.stderrText.substr(0, 4000);

  // No new damage and no new broken links.
  const std::vector<std::string> checkAfter = damage::CheckFindings(CheckOutput(practice.data()));
  {
    std::multiset<std::string> known(checkBefore.begin(), checkBefore.end());
    std::vector<std::string> fresh;
    for (const std::string& line : checkAfter) {
      auto it = known.find(line);
      if (it != known.end())
        known.erase(it);
      else
        fresh.push_back(line);
    }
    EXPECT_TRUE(fresh.empty()) << "[cspdb check] " << who << ": " << fresh.size()
                               << " finding(s) that were not there before the run:"
                               << FirstOf(fresh);
  }
  const Snapshot after = damage::ReadSnapshot(empty.data(), practice.data());
  {
    const std::map<std::string, int> linksBefore = damage::BrokenLinks(before);
    std::vector<std::string> fresh;
    for (const auto& [link, count] : damage::BrokenLinks(after)) {
      auto it = linksBefore.find(link);
      const int was = it == linksBefore.end() ? 0 : it->second;
      if (count > was)
        fresh.push_back(link + " (" + std::to_string(was) + " before, " + std::to_string(count) +
                        " after)");
    }
    EXPECT_TRUE(fresh.empty()) << "[no link to nothing] " << who
                               << ": links that point at nothing where they did not before:"
                               << FirstOf(fresh);
  }

  // Every changed record is named, or lies where the utility may change.
  const std::vector<Change> changes = damage::Changes(beforeDir, practice.data(), before, after);
  const damage::Report report(AllReports(practice, transcript));
  std::set<std::pair<int, long>> deletedIds;
  for (const Change& ch : changes)
    if (ch.kind == "deleted" && !ch.where.byPosition)
      deletedIds.insert({ch.where.table, ch.where.key});
  const Context context{report, before, after, deletedIds};
  std::vector<std::string> outside, unnamed;
  for (const Change& ch : changes) {
    const TableRule* rule = nullptr;
    for (const TableRule& r : u.rules)
      if (r.table == ch.where.table || r.table == -1) rule = &r;
    if (rule == nullptr) {
      outside.push_back(ch.Describe());
      continue;
    }
    if (!rule->namings.empty()) {
      bool named = false;
      for (const Naming& n : rule->namings) {
        for (const Json* r : {&ch.before, &ch.after})
          if (!r->is_null() && n(*r, context)) named = true;
      }
      if (!named) unnamed.push_back(ch.Describe());
      continue;
    }
    bool fits = ch.kind == "changed" || rule->addOrDelete;
    if (ch.kind == "changed" && rule->field != nullptr) {
      for (const std::string& f : ch.fields)
        if (!rule->field(ch.where.table, f)) fits = false;
    }
    if (!fits) outside.push_back(ch.Describe());
  }
  EXPECT_TRUE(outside.empty()) << "[changes only what it is for] " << who << ": " << outside.size()
                               << " record(s) changed outside the tables and fields the utility "
                                  "changes:"
                               << FirstOf(outside);
  EXPECT_TRUE(unnamed.empty()) << "[every changed record is named] " << who << ": "
                               << unnamed.size()
                               << " record(s) changed without a line naming them in the "
                                  "report, log or messages:"
                               << FirstOf(unnamed);

  // No patient lost its id, name or SS#.
  {
    std::multiset<std::string> kept;
    auto identity = [](const Json& p) {
      return std::to_string(damage::Number(p, "PatientId")) + " " +
             damage::Field(p, "LastName").dump() + " " + damage::Field(p, "FirstName").dump() +
             " SS# " + damage::Field(p, "SocialSecurityNo").dump();
    };
    for (const auto& [where, record] : after)
      if (where.table == 18) kept.insert(identity(record));
    std::vector<std::string> lost;
    for (const auto& [where, record] : before) {
      if (where.table != 18) continue;
      auto it = kept.find(identity(record));
      if (it != kept.end())
        kept.erase(it);
      else
        lost.push_back("patient " + identity(record));
    }
    EXPECT_TRUE(lost.empty()) << "[no patient lost its id, name or SS#] " << who << ":"
                              << FirstOf(lost);
  }
}

INSTANTIATE_TEST_SUITE_P(Utilities, DamageSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
