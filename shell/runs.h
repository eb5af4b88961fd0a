// The runs of this maint session: what each command did, kept in memory for
// the panel of the main window (no file holds it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunRecord {
  std::string command;    // "Check/Fix Guarantor"
  std::string started;    // "hh:mm:ss" on the programs' clock
  uint64_t changed = 0;   // records added, rewritten or deleted by the run
  std::string report;     // path of the report the run wrote, empty when none
  std::string snapshot;   // folder name of the snapshot kept for it, empty when none
  bool finished = false;  // the command has returned
};

// A command starts: returns the index of its record. Runs may nest (a
// command sent while another pumps its messages); the innermost open run
// takes the reports opened meanwhile.
size_t BeginRun(const char* command);
// The command has returned; `snapshot` is the snapshot kept for it (empty
// when none was taken or it was removed because the run changed nothing).
void EndRun(size_t index, const std::string& snapshot);
// A report file was opened for writing by the innermost open run.
void NoteRunReport(const char* path);
const std::vector<RunRecord>& Runs();

// One row of the panel: when, what, how many records changed, the report's
// file name and the snapshot.
std::string DescribeRun(const RunRecord& run);
// "Database: DIR (SIZE)": the open database's directory and the size of its
// files.
std::string DescribeDatabase(const std::string& dataDir);

// The panel's actions. Each tells the user in a message box when it cannot
// do what was asked (no report, the file or snapshot gone, the comparison
// failed).
void OpenRunReport(HWND owner, const RunRecord& run);
// Writes what changed in the database since the run's snapshot (the text of
// `cspdb diff`) to snapdiff.txt in the export directory, owner-only, and
// opens it in the report viewer.
void ShowRunDiff(HWND owner, const RunRecord& run);
