// The health report of a whole practice database: every check of `cspdb
// check` and every checking utility of maint, run on a throwaway copy of the
// database, gathered into one page (HTML) and the same content as JSON in the
// export directory. Used by `maint --health`, maint's "Database Health
// Report..." command and `cspdb health`. docs/health.md describes how the
// findings are gathered and the JSON fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace health {

// One record a check found: its id (a patient's, an address's ... as the
// kind says) and, unless names are left out, the patient's name and the
// line that named it.
struct Example {
  int64_t id = 0;
  std::string name;    // the patient's name ("" when unknown or left out)
  std::string detail;  // the utility's own line about it ("" when left out)
};

// What the report says about one kind of finding.
struct KindResult {
  std::string key;  // stable name of the kind ("orphan_aging")
  bool checked = false;
  std::string notChecked;  // why the kind could not be checked
  int count = 0;
  std::vector<Example> examples;  // at most kMaxExamples
  // Compared with the previous report (when there is one): findings whose
  // id the previous report did not list, and the previous ones now missing.
  bool compared = false;
  int newCount = 0;
  int goneCount = 0;
  std::vector<int64_t> ids;  // every id found (kept in the JSON for the next comparison)
};

constexpr size_t kMaxExamples = 20;

// The fixed description of a kind: what it is, why it happens, what the
// repairing command changes and what is left to do by hand.
struct KindInfo {
  const char* key;
  const char* title;
  const char* idLabel;     // what the example ids are ("Guarantor id")
  const char* foundBy;     // the check that finds it
  const char* repairMenu;  // the menu path (or command) of the repair
  const char* why;
  const char* repairs;
  const char* byHand;
};

const std::vector<KindInfo>& Kinds();
const KindInfo* FindKind(const std::string& key);

struct PracticeSize {
  long families = 0;
  long patients = 0;
  long ledgerEntries = 0;
  long claims = 0;
  long addresses = 0;
  long insurancePlans = 0;
};

// One earlier report, for the trend.
struct TrendPoint {
  std::string made;
  int total = 0;
};

struct Report {
  std::string made;  // "YYYY-MM-DD hh:mm:ss"
  std::string database;
  bool noNames = false;
  PracticeSize size;
  std::vector<KindResult> kinds;  // in the order of Kinds()
  std::string previous;           // file name of the report compared with ("" none)
  std::string previousMade;
  std::vector<TrendPoint> trend;  // the last reports, oldest first, this one last
  std::string htmlPath, jsonPath;
};

int TotalFindings(const Report& report);
// "Sound", "Needs repair" or "Not fully checked" with a sentence.
std::string Verdict(const Report& report, std::string* sentence);

// Progress of a run: the step under way ("Copying the database"), its number
// and the number of steps. Called often while a step runs; returning false
// cancels the run (nothing it made is left behind).
using Progress = std::function<bool(int step, int steps, const std::string& what)>;

struct Options {
  std::string dataDir;
  std::string exportDir;        // where the page goes (created 0700 when missing)
  std::string binDir;           // where maint and cspdb are
  std::string name = "health";  // file names are NAME-YYYYMMDD-hhmmss.html/.json
  bool noNames = false;
  // The caller already holds the database exclusively (maint's running
  // session): the copy is taken under that hold. Otherwise the run opens the
  // database and holds it exclusively while it copies, and needs no other
  // program to hold it then.
  bool callerHoldsDatabase = false;
  Progress progress;
};

enum class Outcome { kDone, kCancelled, kFailed };

// Makes the report. On kFailed *error says why; nothing is left behind but a
// complete page and its JSON (on kDone).
Outcome MakeReport(const Options& options, Report* report, std::string* error);

// Whether a report name can be used in file names: 1 to 40 letters, digits,
// "-" or "_".
bool ReportNameOk(const std::string& name);

// The programs' own directory (that of /proc/self/exe).
std::string ProgramDirectory();

// ---- pieces, for the page writer and the tests

// Reads the JSON form of a report (false when it is not one).
bool ReadReportJson(const std::string& path, Report* report);
// The earlier reports NAME-*.json in `exportDir`, oldest first.
std::vector<std::string> EarlierReports(const std::string& exportDir, const std::string& name);
// Fills compared/newCount/goneCount of each kind and the trend from the
// earlier reports (paths, oldest first).
void CompareWithEarlier(Report* report, const std::vector<std::string>& earlier);

}  // namespace health
