// Power cuts during whole programs: a program's work runs in this process
// with the crash file system of the engine's tests installed
// (platform/engine/tests/crash_fs.h), which writes out, at the program's
// file operations and once more after it ended, the states a disk could
// hold if the power were cut then. Each state is then read with the real
// file system: it must open, `check` must tell the truth about it, its
// records must come from the database before or after the run, and a state
// cut after the program said it succeeded must hold the database after the
// run exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crashtest {

using Record = std::vector<uint8_t>;
// The live records of every table of the catalogue, in stored order.
using Tables = std::map<int, std::vector<Record>>;

// What a crash state holds, read with the engine and the real file system
// (the state's files are changed: opening completes unfinished changes).
struct StateRead {
  bool opened = false;
  Tables tables;
  // Why the state is not sound: a table that does not open, damage `check`
  // finds after the opening, a table `check` called sound whose records the
  // opening changed.
  std::vector<std::string> problems;
};
StateRead ReadState(const std::string& dir);

// The records of a database that must be sound (the before and after of a
// run); fails the test otherwise.
Tables ReadTables(const std::string& dir);

// A cut: the state's directory, and whether the program had said it
// succeeded when the power went.
struct Cut {
  std::string dir;
  bool afterSuccess = false;
};

struct CutPlan {
  std::string dataDir;    // the database the program works on
  std::string statesDir;  // where the states go ("": a new folder in memory or /tmp)
  uint32_t seed = 1;      // the random choices of the crash file system
  double chance = 1.0;    // a state before a file operation with this chance
  int finalStates = 4;    // states cut after the program ended
  // Whether the program has said it succeeded (its result file, its
  // transcript), asked at each cut; may be empty.
  std::function<bool()> reportedSuccess;
};

// The cuts of one run, with the folder that holds their states (removed
// with it, whatever the test's outcome: the states hold practice data).
struct Cuts {
  std::vector<Cut> list;
  std::string folder;
  Cuts() = default;
  Cuts(const Cuts&) = delete;
  Cuts& operator=(const Cuts&) = delete;
  Cuts(Cuts&& other) noexcept
      : list(std::move(other.list)), folder(std::exchange(other.folder, {})) {}
  ~Cuts();
  size_t size() const { return list.size(); }
  // The number of cuts made after the program said it succeeded.
  size_t afterSuccess() const;
};

// Runs `work` (the program, in this process; true when it ended saying it
// succeeded) with the crash file system installed over plan.dataDir, and
// returns the cuts. The database is closed at the end of the work, as at
// the program's exit.
Cuts RunWithCuts(const CutPlan& plan, const std::function<bool()>& work);

// Reads every cut and checks it against the database before and after the
// run; removes each state once read.
// `alsoCheck`, when given, is run on the records of every state that opened
// (links between tables, say).
void ExpectSoundCuts(const Cuts& cuts, const Tables& before, const Tables& after,
                     const std::function<void(const Tables&)>& alsoCheck = {});

std::string ReadText(const std::string& path);

}  // namespace crashtest
