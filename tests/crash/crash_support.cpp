/*
 * Runs a piece of work on a database through a file system that captures crash states, then judges
 * what each captured state holds. RunWithCuts collects the states as folders in a Cuts.
 * ExpectSoundCuts opens each with ReadState and compares its records with those of before and
 * after the work, which the tests take with ReadTables. Reading a state opens it with the engine
 * and so may change its files, which is why a state is read once and then deleted. The Cuts must
 * outlive the checking, as its destructor can remove the folder holding the states.
 */
#include "tests/crash/crash_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdlib.h>
#include <sstream>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/file_system.h"
#include "platform/engine/tests/crash_fs.h"

namespace fs = std::filesystem;

namespace crashtest {

namespace {

std::vector<const schema::TableDef*> Catalogue() {
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  std::vector<const schema::TableDef*> list;
  for (size_t i = 0; i < count; ++i) list.push_back(&all[i]);
  return list;
}

// The live records of one table straight from its data file.
bool ReadFileRecords(const std::string& dir, int table, std::vector<Record>* out,
                     CdbTableFileRead* result) {
  out->clear();
  return CdbReadTableFile(
             dir.c_str(), table,
             [&](uint32_t, const uint8_t* record, size_t length) {
               // Copied with its own length, so two records are equal only when both length and
               // bytes agree.
               out->emplace_back(record, record + length);
             },
             result) == 1;
}

// Shows the first 24 bytes at most: a record of 30 bytes gives 48 digits and "...". Records that
// differ only further on print alike.
std::string Hex(const Record& r) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < r.size() && i < 24; ++i) {
    std::snprintf(two, sizeof two, "%02x", r[i]);
    text += two;
  }
  return text + (r.size() > 24 ? "..." : "");
}

// Order is dropped but duplicates are kept as a count, so a record stored twice can be told from
// one stored once.
std::map<Record, int> Counted(const std::vector<Record>& records) {
  std::map<Record, int> counts;
  for (const Record& r : records) ++counts[r];
  return counts;
}

int CountOf(const std::map<Record, int>& counts, const Record& r) {
  auto it = counts.find(r);
  return it == counts.end() ? 0 : it->second;
}

// What is wrong with a state's table cut before the program said it
// succeeded: a record that neither the database before nor the one after
// holds (torn, zeroed, invented, or stored twice), or a record both hold
// (the run left it alone) missing.
std::string Foreign(const std::vector<Record>& found, const std::vector<Record>& before,
                    const std::vector<Record>& after) {
  const std::map<Record, int> f = Counted(found), b = Counted(before), a = Counted(after);
  std::string text;
  // The larger count is the limit: with one copy before and two after, two found are accepted and
  // a third is reported.
  for (const auto& [r, n] : f)
    if (n > std::max(CountOf(b, r), CountOf(a, r))) text += " in neither: " + Hex(r) + ";";
  // The smaller count is the least required: two copies before and one after ask for one. A record
  // the run deletes or rewrites counts 0 after, so its absence is no loss.
  for (const auto& [r, n] : b)
    if (CountOf(f, r) < std::min(n, CountOf(a, r))) text += " lost: " + Hex(r) + ";";
  return text;
}

}  // namespace

// A file that cannot be opened reads as empty text, so a transcript or result can be polled before
// it exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files are read raw first, because opening the database changes them. Problems are gathered,
// not asserted, and an early return leaves `opened` false.
StateRead ReadState(const std::string& dir) {
  StateRead read;
  const std::vector<const schema::TableDef*> tables = Catalogue();

  // What check says of the files as the cut left them, and what they hold.
  std::set<int> named;
  std::vector<std::string> rawDamage;
  const int found = CdbCheckDatabase(dir.c_str(), [&](int table, const std::string& damage) {
    // Damage reported under table 0 counts too: it turns off the comparison of raw and opened
    // records for every table.
    named.insert(table);
    rawDamage.push_back(damage);
  });
  if (found < 0) {
    read.problems.push_back("check finds no database: " + std::string(CdbLastAdminError()));
    return read;
  }
  std::map<int, std::vector<Record>> raw;
  for (const schema::TableDef* t : tables) {
    CdbTableFileRead result;
    // An unreadable table is treated as named by check, so its incomplete raw list is not compared
    // later.
    if (!ReadFileRecords(dir, t->table, &raw[t->table], &result)) named.insert(t->table);
  }

  // Opening completes what the journals hold.
  if (CDB_InitDataBase(dir.c_str()) != 1) {
    read.problems.push_back("the database does not open: " + std::string(CdbLastAdminError()));
    CdbCloseDatabase();
    return read;
  }
  CDB_SESSION session = CDB_StartSession(1);
  std::map<int, size_t> walked;
  std::vector<uint8_t> buffer;
  for (const schema::TableDef* t : tables) {
    CDB_HANDLE h = CDB_OpenFile(session, t->table);
    if (h == 0) {
      // A table that does not open gets no entry in `walked`, which keeps the count comparison
      // below from reporting it again.
      read.problems.push_back("table " + std::to_string(t->table) + " does not open: code " +
                              std::to_string(CDB_GetLastErrorNum(session)));
      continue;
    }
    buffer.assign(t->recordLength + 16, 0);
    size_t n = 0;
    for (int ok = CDB_FirstRec(h, 0, buffer.data()); ok; ok = CDB_NextRec(h, 0, buffer.data())) ++n;
    walked[t->table] = n;
    CDB_CloseFile(h);
  }
  CDB_EndSession(session);
  // Closed before the data files are read again, so the second reading sees what the engine left
  // on disk.
  CdbCloseDatabase();

  for (const schema::TableDef* t : tables) {
    const std::string name = "table " + std::to_string(t->table);
    CdbTableFileRead result;
    if (!ReadFileRecords(dir, t->table, &read.tables[t->table], &result)) {
      read.problems.push_back(name + " cannot be read after opening: " + CdbLastAdminError());
      continue;
    }
    if (result.damaged > 0) read.problems.push_back(name + ": " + result.firstDamage);
    // Looked up with count first, since indexing alone would insert 0 for a table that was not
    // walked. A walk of 9 records over a file of 10 is a problem.
    if (walked.count(t->table) && walked[t->table] != read.tables[t->table].size())
      read.problems.push_back(name + ": a walk meets " + std::to_string(walked[t->table]) +
                              " records, the data file holds " +
                              std::to_string(read.tables[t->table].size()));
    // Check told the truth: a table it found sound held the records the
    // engine gives once it is open.
    if (!named.count(t->table) && !named.count(0) && raw[t->table] != read.tables[t->table])
      read.problems.push_back("check found " + name +
                              " sound, yet opening it changed its records (" +
                              std::to_string(raw[t->table].size()) + " before, " +
                              std::to_string(read.tables[t->table].size()) + " after)");
  }
  // Damage is tolerated before opening but not after it: whatever check still reports here is a
  // problem.
  CdbCheckDatabase(dir.c_str(), [&](int, const std::string& damage) {
    read.problems.push_back("check after opening: " + damage);
  });
  // Set even when problems were found; callers must look at both.
  read.opened = true;
  return read;
}

// Failures are recorded without stopping the test, and the tables read so far are still returned.
Tables ReadTables(const std::string& dir) {
  StateRead read = ReadState(dir);
  EXPECT_TRUE(read.opened) << dir;
  for (const std::string& p : read.problems) ADD_FAILURE() << dir << ": " << p;
  return read.tables;
}

Cuts RunWithCuts(const CutPlan& plan, const std::function<bool()>& work) {
  // Every file of the database but the lock file, and the files the engine
  // makes beside them (an index written under another name, a compacted
  // data file) by their table's name.
  std::set<std::string> stems;
  for (const auto& entry : fs::directory_iterator(plan.dataDir)) {
    const std::string name = entry.path().filename().string();
    // Files differing only after the first dot share one stem: "insplan.x" and "insplan.y" both
    // give "insplan.".
    if (name != "cdb.lock") stems.insert(name.substr(0, name.find('.')) + ".");
  }
  // The states go to memory when there is a memory file system: hundreds
  // of them are written, and each is opened (and synced) once.
  std::string statesDir = plan.statesDir;
  if (statesDir.empty()) {
    std::string pattern =
        fs::is_directory("/dev/shm") ? "/dev/shm/cuspora-cuts-XXXXXX" : "/tmp/cuspora-cuts-XXXXXX";
    // mkdtemp writes the final name into `pattern`, so it is copied to statesDir only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no room for the crash states";
    statesDir = pattern;
  }
  enginetest::CrashFs crash(plan.dataDir, std::vector<std::string>(stems.begin(), stems.end()),
                            statesDir, plan.seed);
  crash.captureChance = plan.chance;
  crash.Baseline();
  Cuts cuts;
  // Set only for a folder made here; one the caller named is left in place by the destructor.
  if (plan.statesDir.empty()) cuts.folder = statesDir;
  // Success is asked at the moment of capture, so a cut taken after the program reported it,
  // though still running, must already hold the finished records.
  crash.onCapture = [&](const std::string& dir) {
    cuts.list.push_back(Cut{dir, plan.reportedSuccess && plan.reportedSuccess()});
  };
  cdb::SetFileSystem(&crash);
  const bool succeeded = work();
  // Closed while the crash file system is still installed, so writes made on closing go through it
  // before the final states are taken.
  CdbCloseDatabase();
  for (int i = 0; i < plan.finalStates; ++i) {
    crash.CaptureNow();
    // Relies on CaptureNow having appended a cut through onCapture. The outcome of the work
    // replaces what reportedSuccess said.
    cuts.list.back().afterSuccess = succeeded;
  }
  cdb::SetFileSystem(nullptr);
  return cuts;
}

Cuts::~Cuts() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

size_t Cuts::afterSuccess() const {
  return static_cast<size_t>(
      std::count_if(list.begin(), list.end(), [](const Cut& c) { return c.afterSuccess; }));
}

void ExpectSoundCuts(const Cuts& cuts, const Tables& before, const Tables& after,
                     const std::function<void(const Tables&)>& alsoCheck) {
  for (const Cut& cut : cuts.list) {
    SCOPED_TRACE(cut.dir + (cut.afterSuccess ? " (cut after the program said it succeeded)"
                                             : " (cut while the program ran)"));
    StateRead state = ReadState(cut.dir);
    EXPECT_TRUE(state.opened);
    for (const std::string& p : state.problems) ADD_FAILURE() << p;
    if (state.opened && alsoCheck) alsoCheck(state.tables);
    if (state.opened) {
      for (const auto& [table, records] : state.tables) {
        const auto b = before.find(table), a = after.find(table);
        // A table absent from either reference has nothing to be compared with and is passed over.
        if (b == before.end() || a == after.end()) continue;
        // After success the records must match exactly, order included. Before it, Foreign
        // compares counts alone, so old and new records may be mixed.
        if (cut.afterSuccess) {
          EXPECT_TRUE(records == a->second)
              << "table " << table << " is not as the finished run left it: " << records.size()
              << " records, " << a->second.size() << " expected;"
              << Foreign(records, a->second, a->second);
        } else {
          const std::string wrong = Foreign(records, b->second, a->second);
          EXPECT_TRUE(wrong.empty()) << "table " << table << ":" << wrong;
        }
      }
    }
    std::error_code ignored;
    // Removed at once, so that hundreds of opened states do not fill the memory file system.
    fs::remove_all(cut.dir, ignored);
  }
}

}  // namespace crashtest
