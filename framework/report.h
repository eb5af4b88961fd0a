// Report and log files in the export directory: a title line with the run's
// date, then one line per finding. Each utility owns one ReportFile bound to
// its file name, title and title form.
#pragma once

#include <windows.h>

#include <cstddef>

enum ReportTitleForm {
  kTitleClock,      // asctime text with its line feed, then "\r\n"
  kTitleClockNoLf,  // asctime text without its line feed, then "\r\n"
  kTitleSuiteDate,  // CSP_FormatNDate2000(CSP_SysDate()), then "\r\n\r\n"
  kTitleShortDate,  // mm/dd/yy, " - ", the file name, then "\r\n\r\n"
  kTitleNone,       // "\r\n\r\n"
};

constexpr int kReportNameMax = 12;  // an 8.3 name
constexpr size_t kReportPathMax = 260;

struct ReportFile {
  const char* title;  // carries its own leading blanks and closing " - "
  ReportTitleForm form;
  char name[kReportNameMax + 1];
};

// Binds the report to a file name (the default when `name` is empty).
void SetReportName(ReportFile* report, const char* name, const char* defaultName);

// The export directory followed directly by the file name. 0 when the path
// would reach the path limit.
int BuildReportPath(const char* name, char* path, size_t size);

// Checks a report name typed by the user: a plain file name, no folder, no
// "..", and a path under the limit. Shows why and returns 0 when refused.
int CheckReportName(HWND owner, const char* name);

int StartReport(const ReportFile* report);
int AppendReportLine(const ReportFile* report, const char* text);  // adds " \r\n"
int AppendReportRaw(const ReportFile* report, const char* text);   // adds nothing
enum { kReportCreate = 0, kReportAppend = 1 };
int WriteReport(const ReportFile* report, const char* text, int mode);
int AppendReportTexts(const ReportFile* report, const char* a, const char* b, const char* c);
int ViewReport(HWND owner, const char* question, const char* caption, const char* path);

// The title line of a report, as StartReport writes it.
size_t FormatReportTitle(const ReportFile* report, char* buffer, size_t size);
