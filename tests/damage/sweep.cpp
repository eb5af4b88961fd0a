/*
 * Compares practices record by record, finds links that lead nowhere, and reads which people and
 * numbers a report mentions. ReadSnapshot turns a practice into a keyed map by diffing it against
 * an empty one. Changes diffs two practices and looks up both sides in such maps, so the snapshots
 * passed in must come from the same two directories. One table of link definitions drives both
 * broken-link checks, which compare values against sets collected from a snapshot. Report indexes
 * the numbers in a text once, and the Names functions then query it.
 */
#include "tests/damage/sweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "tests/support/e2e_support.h"

namespace damage {
namespace {

// The lines of `cspdb diff --json A B`, each with its record key.
struct DiffLine {
  std::string change;
  RecordKey where;
  Json record;
  std::vector<std::string> fields;
};

// A failed run is recorded by EXPECT_EQ without stopping, so whatever output there is still gets
// parsed. Lines that do not start with a brace are skipped.
std::vector<DiffLine> Diff(const std::string& a, const std::string& b) {
  e2e::RunResult r = e2e::Run(CUSPORA_CSPDB, {"diff", a, b, "--json"});
  EXPECT_EQ(r.exitCode, 0) << "cspdb diff " << a << " " << b << ": " << r.stderrText;
  std::vector<DiffLine> lines;
  std::istringstream in(r.stdoutText);
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] != '{') continue;
    const Json line = Json::parse(text);
    DiffLine d;
    d.change = line.at("change").get<std::string>();
    d.where.table = line.at("table").get<int>();
    // The key field has a different name in each table, so whatever is not one of the fixed names
    // is taken as the key. The name "position" marks a table matched by place instead of by id.
    for (const auto& [name, value] : line.items()) {
      if (name == "table" || name == "file" || name == "change" || name == "record" ||
          name == "fields")
        continue;
      if (name == "occurrence") {
        d.where.nth = value.get<int>();
      } else {
        d.where.key = value.get<long>();
        d.where.byPosition = name == "position";
      }
    }
    if (line.contains("record")) d.record = line["record"];
    if (line.contains("fields"))
      for (const auto& [name, value] : line["fields"].items()) d.fields.push_back(name);
    lines.push_back(std::move(d));
  }
  return lines;
}

// One kind of link: records of `table` (those whose `kindField` is
// `kindValue`, when given) name in `field` a record of `target` by its
// `targetField`. An optional link of 0 or "" names nothing.
struct LinkDef {
  int table;
  const char* field;
  int target;
  const char* targetField;
  bool optional;
  const char* kindField = nullptr;
  long kindValue = 0;
};

// Notes are listed twice because NoteType decides what NoteId refers to; notes of other types are
// not checked. Table 16 points back at claims, so claim information that no claim uses counts as
// broken.
const LinkDef kLinks[] = {
    {18, "FamilyId", 18, "PatientId", false},
    {18, "GuarantorId", 18, "PatientId", false},
    {18, "AddressId", 49, "AddressId", true},
    {18, "PrInsID", 52, "SubscriberId", true},
    {18, "ScInsID", 52, "SubscriberId", true},
    {18, "EmployerId", 38, "EmployerId", true},
    {52, "InsPlanId", 268, "InsPlanId", false},
    {52, "InsuredPatientId", 18, "PatientId", false},
    {36, "InsPlanId", 268, "InsPlanId", false},
    {69, "InsPlanId", 268, "InsPlanId", false},
    {69, "ProcCode", 1, "ProcCode", true},
    {71, "ProcCode", 1, "ProcCode", true},
    {268, "EmployerId", 38, "EmployerId", true},
    {55, "PatientId", 18, "PatientId", false},
    {55, "GuarantorId", 18, "PatientId", false},
    {55, "ClaimId", 282, "ClaimKeyId", true},
    {55, "ProcCodeId", 1, "ProcCodeId", true},
    {282, "PatientId", 18, "PatientId", false},
    {282, "SubscriberId", 52, "SubscriberId", true},
    {282, "InsPlanId", 268, "InsPlanId", true},
    {282, "ClaimInfoId", 16, "ClaimInfoId", true},
    {16, "ClaimInfoId", 282, "ClaimInfoId", false},
    {44, "NoteId", 55, "EntryId", false, "NoteType", 1},
    {44, "NoteId", 282, "ClaimKeyId", false, "NoteType", 11},
    {9, "PatientId", 18, "PatientId", false},
    {100, "PatientId", 18, "PatientId", false},
    {100, "ApptId", 9, "ApptId", true},
    {71, "PatientId", 18, "PatientId", false},
    {90, "PatientId", 18, "PatientId", false},
    {113, "PatientId", 18, "PatientId", false},
    {116, "PatientId", 18, "PatientId", false},
    {120, "PatientId", 18, "PatientId", false},
    {127, "PatientId", 18, "PatientId", false},
    {133, "PatientId", 18, "PatientId", false},
    {75, "GuarantorId", 18, "PatientId", false},
    {207, "AddressId", 49, "AddressId", true},
};

// The values each target field holds, as JSON text.
using Targets = std::map<std::pair<int, std::string>, std::set<std::string>>;

// Values are kept as JSON text, so types matter: the number 7 and the string "7" do not match. A
// record lacking the target field contributes "0", because Field returns 0 for it.
Targets TargetValues(const Snapshot& records) {
  Targets targets;
  // Creates an empty set for every target, even one whose table has no records, so that the at()
  // lookups later cannot throw.
  for (const LinkDef& link : kLinks) targets[{link.target, link.targetField}];
  for (const auto& [where, record] : records) {
    for (auto& [target, values] : targets) {
      if (target.first == where.table) values.insert(Field(record, target.second).dump());
    }
  }
  return targets;
}

bool LinkApplies(const LinkDef& link, int table, const Json& record) {
  if (link.table != table) return false;
  return link.kindField == nullptr || Number(record, link.kindField) == link.kindValue;
}

bool IsNone(const Json& value) {
  return (value.is_number() && value.get<long>() == 0) || (value.is_string() && value == "");
}

}  // namespace

// An absent field, or a record that is not an object, reads as 0, so leaving a field out and
// storing 0 look the same to callers.
Json Field(const Json& record, const std::string& name) {
  if (record.is_object() && record.contains(name)) return record[name];
  return 0;
}

long Number(const Json& record, const std::string& name) {
  const Json v = Field(record, name);
  return v.is_number_integer() ? v.get<long>() : 0;
}

// A changed record reads like "table 18 id 1120 changed (HeadOfHouseholdFlag: 0 -> 1)". Added and
// deleted ones print the whole record instead.
std::string Change::Describe() const {
  std::string text = "table " + std::to_string(where.table) + " " +
                     (where.byPosition ? "position " : "id ") + std::to_string(where.key);
  if (where.nth > 1) text += " (record " + std::to_string(where.nth) + " of that id)";
  text += " " + kind;
  if (kind == "changed") {
    text += " (";
    for (size_t i = 0; i < fields.size(); ++i) {
      text += (i ? ", " : "") + fields[i] + ": " + Field(before, fields[i]).dump() + " -> " +
              Field(after, fields[i]).dump();
    }
    text += ")";
  } else {
    text += ": " + (kind == "added" ? after : before).dump();
  }
  return text;
}

// Against an empty practice every record shows up as added, so the diff lists the full contents.
Snapshot ReadSnapshot(const std::string& emptyDir, const std::string& dir) {
  Snapshot records;
  for (DiffLine& line : Diff(emptyDir, dir)) {
    EXPECT_EQ(line.change, "added") << "the empty practice is not empty";
    records[line.where] = std::move(line.record);
  }
  return records;
}

// Records with an id pass straight through. In tables matched by position, a deletion shifts
// everything behind it: removing A from A, B, C appears as A to B, B to C, and C deleted.
// Splitting these into gone {A, B, C} and came {B, C} and cancelling equal contents leaves just
// the deletion of A.
std::vector<Change> Changes(const std::string& beforeDir, const std::string& afterDir,
                            const Snapshot& before, const Snapshot& after) {
  auto find = [](const Snapshot& s, const RecordKey& k) {
    auto it = s.find(k);
    return it == s.end() ? Json() : it->second;
  };
  std::vector<Change> changes;
  // Tables matched by position: what went and what came, by content.
  std::map<int, std::multimap<std::string, Change>> gone, came;
  for (const DiffLine& line : Diff(beforeDir, afterDir)) {
    Change c;
    c.kind = line.change;
    c.where = line.where;
    c.fields = line.fields;
    if (c.kind != "added") c.before = find(before, c.where);
    if (c.kind != "deleted") c.after = find(after, c.where);
    if (!c.where.byPosition) {
      changes.push_back(std::move(c));
      continue;
    }
    if (c.kind != "added") {
      Change d = c;
      d.kind = "deleted";
      d.after = Json();
      gone[c.where.table].emplace(d.before.dump(), d);
    }
    if (c.kind != "deleted") {
      Change a = c;
      a.kind = "added";
      a.before = Json();
      came[c.where.table].emplace(a.after.dump(), a);
    }
  }
  for (auto& [table, deleted] : gone) {
    for (auto it = deleted.begin(); it != deleted.end();) {
      // Removes one counterpart per record, so with identical records only as many cancel as occur
      // on both sides.
      auto twin = came[table].find(it->first);
      if (twin != came[table].end()) {
        came[table].erase(twin);
        it = deleted.erase(it);
      } else {
        ++it;
      }
    }
  }
  // What is left at one position is a record changed in place.
  for (auto& [table, deleted] : gone) {
    for (auto& [text, d] : deleted) {
      auto& added = came[table];
      auto same = added.end();
      for (auto it = added.begin(); it != added.end(); ++it)
        if (it->second.where.key == d.where.key) same = it;
      if (same == added.end()) {
        changes.push_back(d);
        continue;
      }
      Change c = d;
      c.kind = "changed";
      c.after = same->second.after;
      c.fields.clear();
      // Compares through Field, so a dropped field that held 0 is not listed. The second loop adds
      // fields that only the new record has, whatever their value.
      for (const auto& [name, value] : c.before.items())
        if (Field(c.after, name) != value) c.fields.push_back(name);
      for (const auto& [name, value] : c.after.items())
        if (!c.before.contains(name)) c.fields.push_back(name);
      added.erase(same);
      changes.push_back(c);
    }
  }
  for (auto& [table, added] : came)
    for (auto& [text, c] : added) changes.push_back(c);
  return changes;
}

// The key leaves out which record holds the link, and the count says how many do, for example
// "table 18 PrInsID 3995 -> no table 52 SubscriberId" with 1. Two snapshots can thus be compared
// even if records were renumbered.
std::map<std::string, int> BrokenLinks(const Snapshot& records) {
  const Targets targets = TargetValues(records);
  std::map<std::string, int> broken;
  for (const auto& [where, record] : records) {
    for (const LinkDef& link : kLinks) {
      if (!LinkApplies(link, where.table, record)) continue;
      const Json value = Field(record, link.field);
      if (link.optional && IsNone(value)) continue;
      if (targets.at({link.target, link.targetField}).count(value.dump()) != 0) continue;
      ++broken["table " + std::to_string(link.table) + " " + link.field + " " + value.dump() +
               " -> no table " + std::to_string(link.target) + " " + link.targetField];
    }
  }
  return broken;
}

// The record need not be part of the snapshot, so one from an earlier state can be tested against
// a later one. Each call collects the target values again from all records.
bool HasBrokenLink(int table, const Json& record, const Snapshot& records) {
  const Targets targets = TargetValues(records);
  for (const LinkDef& link : kLinks) {
    if (!LinkApplies(link, table, record)) continue;
    const Json value = Field(record, link.field);
    if (link.optional && IsNone(value)) continue;
    if (targets.at({link.target, link.targetField}).count(value.dump()) == 0) return true;
  }
  return false;
}

std::vector<std::string> CheckFindings(const std::string& checkOutput) {
  std::vector<std::string> findings;
  std::istringstream in(checkOutput);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.rfind("warning:", 0) == 0 || line == "No damage found." ||
        line.find(" found; 'cspdb rebuild") != std::string::npos ||
        line.find(" to records that do not exist.") != std::string::npos)
      continue;
    // " at byte N" moves with the record, not with the finding.
    const size_t at = line.find(" at byte ");
    if (at != std::string::npos) {
      // The searched text is 9 characters long, so end starts at the first digit. Erasing up to
      // the last digit turns "X at byte 4096 in Y" into "X in Y".
      size_t end = at + 9;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      line.erase(at, end - at);
    }
    findings.push_back(line);
  }
  return findings;
}

Report::Report(std::string allText) : text(std::move(allText)) {
  for (size_t at = 0; at < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Nine digits at most keep stol within even a 32-bit long; longer runs are skipped whole.
    if (end - at <= 9) {
      const long value = std::stol(text.substr(at, end - at));
      numbers.insert(value);
      // Walks back over spaces and hyphens to see what introduces the number. In "Patient ID - 7"
      // it stops after "ID", so 7 counts as an id as well as a number.
      size_t b = at;
      while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '-')) --b;
      if ((b > 0 && text[b - 1] == '[') || (b >= 2 && text.compare(b - 2, 2, "ID") == 0))
        ids.insert(value);
    }
    at = end;
  }
}

// Matches a number anywhere, even inside a date: 2027-01-04 yields 2027, 1 and 4.
bool NamesNumber(const Report& report, long number) { return report.numbers.count(number) != 0; }

bool NamesPerson(const Report& r, long id, const Snapshot& before, const Snapshot& after) {
  // By the id: "<Guar. ID 7 unknown>", "Patient ID - 7", "Adams, Dora [7]".
  if (r.ids.count(id) != 0) return true;
  // By a name: the last name and the start of the first name on one line.
  for (const Snapshot* s : {&before, &after}) {
    // Starts at the first patient record with this id and visits every duplicate, which relies on
    // the snapshot sorting by table and then key. Looking in both snapshots also covers someone
    // deleted or renamed.
    for (auto it = s->lower_bound(RecordKey{18, id, 0}); it != s->end(); ++it) {
      if (it->first.table != 18 || it->first.key != id) break;
      if (NamesPatientRecord(r, it->second)) return true;
    }
  }
  return false;
}

bool NamesPatientRecord(const Report& r, const Json& patient) {
  const std::string& report = r.text;
  const Json lastField = Field(patient, "LastName");
  const Json firstField = Field(patient, "FirstName");
  const std::string last = lastField.is_string() ? lastField.get<std::string>() : "";
  const std::string first =
      firstField.is_string() ? firstField.get<std::string>().substr(0, 3) : "";
  // An empty last name would be found at every position, so it never counts as a match.
  if (last.empty()) return false;
  // Tries every occurrence, since the same last name may stand on an earlier line with someone
  // else's first name.
  for (size_t at = report.find(last); at != std::string::npos; at = report.find(last, at + 1)) {
    const size_t lineStart =
        report.rfind('\n', at) == std::string::npos ? 0 : report.rfind('\n', at) + 1;
    const size_t lineEnd = report.find('\n', at);
    // On the last line lineEnd may be npos; the length is then huge and substr cuts it at the end
    // of the text.
    const std::string line = report.substr(lineStart, lineEnd - lineStart);
    if (first.empty() || line.find(first) != std::string::npos) return true;
  }
  return false;
}

}  // namespace damage
