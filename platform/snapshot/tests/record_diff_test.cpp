// The record-level diff of two small databases: what is reported as added,
// deleted and changed, matched by id or by position.
#include <cstdio>

#include "platform/snapshot/include/record_diff.h"
#include "platform/snapshot/tests/snapshot_support.h"

namespace snaptest {
namespace {

using json = nlohmann::json;

// One run of ReportsWhatChanged: `a` is the old side and `b` the new one, so a record found only
// in `b` counts as added and one found only in `a` as deleted.
struct DiffCase {
  const char* name;
  std::vector<std::string> a;
  std::vector<std::string> b;
  // Goes into DiffOptions as it stands. An empty list sets no filter: AnAddedRecordNamesItsFields
  // leaves it empty and still expects the patient.
  std::vector<int> tables;
  std::vector<std::string> expected;  // JSON Lines, in order
};

const char kAda[] = R"({"table": 18, "PatientId": 1, "LastName": "Okafor", "FirstName": "Ada"})";
const char kBen[] = R"({"table": 18, "PatientId": 2, "LastName": "Okafor", "FirstName": "Ben"})";
// Differs from kBen in FamilyId alone. kBen leaves that field out, which is why the diffs give its
// old value as 0.
const char kBenMoved[] =
    R"({"table": 18, "PatientId": 2, "LastName": "Okafor", "FirstName": "Ben", "FamilyId": 9})";
const char kCleo[] = R"({"table": 18, "PatientId": 3, "LastName": "Lind", "FirstName": "Cleo"})";
// Resource records carry no numeric id here, so the expected lines name them by position instead.
const char kDds1[] = R"({"table": 6, "ResKind": 1, "ResourceId": "DDS1"})";
const char kDds1Inactive[] =
    R"({"table": 6, "ResKind": 1, "ResourceId": "DDS1", "InactiveFlag": 1})";
const char kHyg1[] = R"({"table": 6, "ResKind": 2, "ResourceId": "HYG1"})";

// With a repeated id the nth record in `a` pairs with the nth in `b`. For {Ben, Ben} against {Ben,
// BenMoved, Ben} the first pair is equal and prints nothing, the second is a change with
// occurrence 2, and the third has no partner and is an addition with occurrence 3. In
// OnlyTheTablesAsked Cleo is new too, but table 18 is not asked for, so only the resource deletion
// is expected.
std::vector<DiffCase> Cases() {
  return {
      {"Identical", {kAda, kBen}, {kAda, kBen}, {}, {}},
      {"AddedDeletedAndChangedById",
       {kBen, kAda, kCleo},  // stored order does not matter: ids do
       {kAda, kBenMoved},
       {18},
       {R"({"table":18,"file":"patient","change":"changed","PatientId":2,
            "fields":{"FamilyId":{"old":0,"new":9}}})",
        R"({"table":18,"file":"patient","change":"deleted","PatientId":3,
            "record":{"PatientId":3,"LastName":"Lind","FirstName":"Cleo"}})"}},
      {"AnAddedRecordNamesItsFields",
       {kAda},
       {kAda, kCleo},
       {},
       {R"({"table":18,"file":"patient","change":"added","PatientId":3,
            "record":{"PatientId":3,"LastName":"Lind","FirstName":"Cleo"}})"}},
      {"RecordsSharingAnIdAreMatchedInTheirOrder",
       {kBen, kBen},
       {kBen, kBenMoved, kBen},
       {18},
       {R"({"table":18,"file":"patient","change":"changed","PatientId":2,"occurrence":2,
            "fields":{"FamilyId":{"old":0,"new":9}}})",
        R"({"table":18,"file":"patient","change":"added","PatientId":2,"occurrence":3,
            "record":{"PatientId":2,"LastName":"Okafor","FirstName":"Ben"}})"}},
      {"WithoutAnIdRecordsMatchByPosition",
       {kDds1, kHyg1},
       {kDds1Inactive, kHyg1},
       {6},
       {R"({"table":6,"file":"resource","change":"changed","position":128,
            "fields":{"InactiveFlag":{"old":0,"new":1}}})"}},
      {"OnlyTheTablesAsked",
       {kAda, kDds1},
       {kAda, kCleo},
       {6},
       {R"({"table":6,"file":"resource","change":"deleted","position":128,
            "record":{"ResKind":1,"ResourceId":"DDS1"}})"}},
  };
}

class RecordDiff : public Practice, public ::testing::WithParamInterface<DiffCase> {
 protected:
  // Both databases must have been created first. The check is an EXPECT because ASSERT macros
  // return without a value, which a function returning a string cannot do.
  std::string Run(const snap::DiffOptions& options, snap::DiffCounts* counts) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    std::string error;
    const bool ok = snap::DiffDatabases(Dir("a"), Dir("b"), options, out, counts, &error);
    // open_memstream sets `text` and `size` reliably only after a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller and is freed once copied.
    fclose(out);
    std::string result(text, size);
    free(text);
    EXPECT_TRUE(ok) << error;
    return result;
  }
};

TEST_P(RecordDiff, ReportsWhatChanged) {
  const DiffCase& c = GetParam();
  Create("a", c.a);
  Create("b", c.b);
  snap::DiffOptions options;
  options.tables = c.tables;
  options.json = true;
  snap::DiffCounts counts;
  std::istringstream lines(Run(options, &counts));
  std::vector<json> got, want;
  for (std::string line; std::getline(lines, line);) got.push_back(json::parse(line));
  for (const std::string& line : c.expected) want.push_back(json::parse(line));
  // Comparing whole arrays makes the order of the lines count, while the order of keys within an
  // object does not, since json keeps them sorted.
  EXPECT_EQ(json(got).dump(1), json(want).dump(1));
  // Counts are per record, not per field.
  EXPECT_EQ(counts.added + counts.deleted + counts.changed, static_cast<long>(want.size()));

  // The readable form says the same in words and counts it up.
  options.json = false;
  const std::string text = Run(options, &counts);
  char summary[96];
  snprintf(summary, sizeof summary, "%ld record%s added, %ld deleted, %ld changed.\n", counts.added,
           counts.added == 1 ? "" : "s", counts.deleted, counts.changed);
  // Without this check a text shorter than the summary would make the subtraction below wrap
  // around, and substr would throw.
  ASSERT_GE(text.size(), strlen(summary));
  EXPECT_EQ(text.substr(text.size() - strlen(summary)), summary) << text;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Snapshot, RecordDiff, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the exact text: Ada is equal and not mentioned, Ben shows only the field that differs, and
// Cleo is listed with the fields she was given, strings quoted and numbers not.
TEST_F(Practice, ReadableDiffNamesTheFieldWithOldAndNewValues) {
  Create("a", {kAda, kBen});
  Create("b", {kAda, kBenMoved, kCleo});
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  snap::DiffCounts counts;
  std::string error;
  ASSERT_TRUE(snap::DiffDatabases(Dir("a"), Dir("b"), {{18}, false}, out, &counts, &error));
  fclose(out);
  const std::string result(text, size);
  free(text);
  EXPECT_EQ(result,
            "patient (table 18) PatientId 2: changed\n"
            "    FamilyId: 0 -> 9\n"
            "patient (table 18) PatientId 3: added\n"
            "    PatientId=3 LastName=\"Lind\" FirstName=\"Cleo\"\n"
            "1 record added, 0 deleted, 1 changed.\n");
}

TEST_F(Practice, DiffRefusesAFolderWithoutADatabase) {
  Create("a", {kAda});
  // The folder exists, so the refusal comes from the lack of a database in it and not from a
  // missing path.
  fs::create_directories(Dir("empty"));
  snap::DiffCounts counts;
  std::string error;
  EXPECT_FALSE(snap::DiffDatabases(Dir("a"), Dir("empty"), {}, stdout, &counts, &error));
  EXPECT_NE(error.find("no practice database"), std::string::npos) << error;
}

}  // namespace
}  // namespace snaptest
