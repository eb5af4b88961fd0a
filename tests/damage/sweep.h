// What the damage sweep reads from a practice and checks after a run: the
// records of every table (through `cspdb diff --json` against an empty
// practice), the records a run changed (`cspdb diff --json` against the copy
// taken before it), the links between records, and whether a report names a
// record.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace damage {

using Json = nlohmann::ordered_json;

// Records by table, key and occurrence, as `cspdb diff` matches them: the
// key is the table's id where it has one (the nth record of that id), else
// the record's position (nth 1).
struct RecordKey {
  int table = 0;
  long key = 0;
  int nth = 1;
  bool byPosition = false;
  bool operator<(const RecordKey& o) const {
    return std::tie(table, key, nth) < std::tie(o.table, o.key, o.nth);
  }
};
using Snapshot = std::map<RecordKey, Json>;

// The records of the practice in `dir`; `emptyDir` holds a practice without
// records.
Snapshot ReadSnapshot(const std::string& emptyDir, const std::string& dir);

struct Change {
  std::string kind;  // "added", "deleted", "changed"
  RecordKey where;
  Json before;                      // the whole record before (deleted, changed)
  Json after;                       // the whole record after (added, changed)
  std::vector<std::string> fields;  // the fields that changed (changed)
  std::string Describe() const;
};

// The records changed from `beforeDir` to `afterDir`. In tables matched by
// position a record only moved (the same bytes deleted at one place and
// added at another) is no change.
std::vector<Change> Changes(const std::string& beforeDir, const std::string& afterDir,
                            const Snapshot& before, const Snapshot& after);

// A field's value; a field the dump leaves out is zero or empty.
Json Field(const Json& record, const std::string& name);
long Number(const Json& record, const std::string& name);

// Links between records the repairs must keep: for each kind of link, the
// number of records whose link points at nothing, by the missing value.
std::map<std::string, int> BrokenLinks(const Snapshot& records);
// Whether one record has a link that points at nothing in `records`.
bool HasBrokenLink(int table, const Json& record, const Snapshot& records);

// The lines of `cspdb check` that name damage or a broken link, without
// their byte positions.
std::vector<std::string> CheckFindings(const std::string& checkOutput);

// The text a run left (its reports, logs and transcript) with the numbers
// that stand in it on their own (no digit either side), and those of them
// that follow "ID", "ID -" or "[" (a patient or guarantor named by its id).
struct Report {
  explicit Report(std::string allText);
  std::string text;
  std::set<long> numbers;
  std::set<long> ids;
};

// Whether the report names a patient or guarantor id: by a name of a
// patient with that id in either snapshot (last name and the start of the
// first name on one line), or by the id after "ID", "ID -" or "[".
bool NamesPerson(const Report& report, long id, const Snapshot& before, const Snapshot& after);
// Whether the report names this patient record by its own name (last name
// and the start of the first name on one line): the one of two patients
// sharing an id that a line is about.
bool NamesPatientRecord(const Report& report, const Json& patient);
// Whether the number stands in the report on its own.
bool NamesNumber(const Report& report, long number);

}  // namespace damage
