// Report and log files in the export directory: a title line with the run's
// date, then one line per finding. Each utility owns one ReportFile bound to
// its file name, title and title form.
//
// A report is the practice's only record of what a run changed or deleted, so
// a run that changes records follows one rule:
//
//   1. StartReport before the first change. It returns 0 when the file cannot
//      be created or its title written; the run then changes nothing.
//   2. Write the line describing a record before changing that record, and
//      stop when the writer returns 0 (ReportFailed stays true from then on).
//   3. On a failure, ShowReportFailure tells the user which file failed and
//      why, and the run ends with the rest of the records unchanged.
//   4. CloseReport at the end of the run (a new StartReport closes the old
//      handle too).
//
// The file is created owner-only (0600) and kept open from StartReport (or
// the first append) to CloseReport; every line is handed to the system as it
// is written, so a report stays complete when a run is aborted or killed.
// Holding the handle means a file swapped in under the report's name during a
// run (a symlink to another file, say) is never written; StartReport also
// refuses to follow a symlink at the report's name.
#pragma once

#include <windows.h>

#include <cstddef>

enum ReportTitleForm {
  kTitleClock,      // asctime text with its line feed, then "\r\n"
  kTitleClockNoLf,  // asctime text without its line feed, then "\r\n"
  kTitleSuiteDate,  // CSP_FormatNDate2000(CSP_SysDate()), then "\r\n\r\n"
  kTitleShortDate,  // mm/dd/yy, " - ", the file name, then "\r\n\r\n"
  kTitleNone,       // "\r\n\r\n"
  kTitleText,       // nothing: the title is the file's opening text, line ends and all
};

constexpr int kReportNameMax = 12;      // an 8.3 name, as the option dialogs offer it
constexpr int kReportLongNameMax = 28;  // the longest name a log field takes
constexpr size_t kReportPathMax = 260;

struct ReportFile {
  const char* title;  // carries its own leading blanks and closing " - "
  ReportTitleForm form;
  char name[kReportLongNameMax + 1];
  // Run state, kept by the writers: the open file, and the errno of the first
  // failure (0 while every write has succeeded).
  mutable int fd = -1;
  mutable int error = 0;
};

// The moment a run is about to make its first change: StartReport, and
// WriteReport creating a report, call the hook the program set (maint takes
// its snapshot there) before the file is created. When the hook returns 0
// the run must not go on: the report is not started, its error is ECANCELED
// and ShowReportFailure says nothing more (the user already answered).
// nullptr removes the hook.
using ReportStartHook = int (*)();
void SetReportStartHook(ReportStartHook hook);

// Called with the report's path each time a run opens its report file for
// writing (maint lists the report beside the run). nullptr removes it.
using ReportOpenedHook = void (*)(const char* path);
void SetReportOpenedHook(ReportOpenedHook hook);

// Binds the report to a file name (the default when `name` is empty or
// only blanks: a file named " " is never meant).
void SetReportName(ReportFile* report, const char* name, const char* defaultName);
// True for a name that is empty or only blanks: the default is meant.
bool ReportNameIsBlank(const char* name);

// The export directory followed directly by the file name. 0 when the path
// would reach the path limit.
int BuildReportPath(const char* name, char* path, size_t size);

// Checks a report name typed by the user: a plain file name, no folder, no
// "..", no control characters, and a path under the limit. Shows why and
// returns 0 when refused.
int CheckReportName(HWND owner, const char* name);

// The report name field of a utility's option dialog: readied at
// WM_INITDIALOG (at most `limit` characters, an 8.3 name unless told,
// showing the default name), and taken when the user presses OK: the typed
// name, checked as CheckReportName does, or the default when the field is
// empty or blank, bound to the report. 0 (the user was told why) when the
// name is refused.
void InitReportNameField(HWND dialog, int field, const char* defaultName,
                         int limit = kReportNameMax);
int TakeReportName(HWND dialog, int field, ReportFile* report, const char* defaultName,
                   int limit = kReportNameMax);

// The writers return 1 when everything was written and 0 otherwise; after a
// failure every later write of the run returns 0 without writing.
int StartReport(const ReportFile* report);
int AppendReportLine(const ReportFile* report, const char* text);  // adds " \r\n"
int AppendReportRaw(const ReportFile* report, const char* text);   // adds nothing
enum { kReportCreate = 0, kReportAppend = 1 };
int WriteReport(const ReportFile* report, const char* text, int mode);
int AppendReportTexts(const ReportFile* report, const char* a, const char* b, const char* c);
int ViewReport(HWND owner, const char* question, const char* caption, const char* path);

// True once a write of this run has failed.
bool ReportFailed(const ReportFile* report);

// Tells the user that the report could not be written and that the run
// stopped: "The report file NAME could not be written (REASON). The run was
// stopped; the remaining records were not changed."
void ShowReportFailure(HWND owner, const ReportFile* report, const char* caption);

// Closes the report's file; returns 0 when the run had a failed write, and
// clears that failure for the next run.
int CloseReport(const ReportFile* report);

// The end of a run that lists its findings under a count dialog (Check
// Ledger, Verify Guarantor/Aging), as the run's outcome says:
//   kRunReportFailed: the report failure is shown and nothing more written;
//   otherwise a rule of 70 '-', the outcome's line (`errorLine` for
//   kRunError, "**** Report Aborted , Report Not Complete ******" for
//   kRunAborted, `completeLine` for kRunComplete), and the rule again.
// Closes the report. Returns kRunComplete (also for an aborted run: its
// report is whole) or kRunError (the run failed, or its closing lines
// could not be written, which is shown).
enum RunOutcome { kRunError = 0, kRunComplete = 1, kRunAborted = 2, kRunReportFailed = 3 };
int FinishRunReport(HWND owner, const ReportFile* report, const char* caption, int outcome,
                    const char* errorLine, const char* completeLine);

// The title line of a report, as StartReport writes it.
size_t FormatReportTitle(const ReportFile* report, char* buffer, size_t size);
