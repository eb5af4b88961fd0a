#include "framework/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/csp32.h"
#include "platform/csp/include/csp_clock.h"

namespace {

std::tm RunClock() { return csp::Now(); }

bool WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReportPath(const ReportFile* report, std::string* path) {
  char buffer[kReportPathMax];
  if (!BuildReportPath(report->name, buffer, sizeof buffer)) return false;
  *path = buffer;
  return true;
}

}  // namespace

void SetReportName(ReportFile* report, const char* name, const char* defaultName) {
  const char* chosen = (name != nullptr && name[0] != '\0') ? name : defaultName;
  snprintf(report->name, sizeof report->name, "%s", chosen);
}

int BuildReportPath(const char* name, char* path, size_t size) {
  char exportDir[kReportPathMax];
  if (!CSP_GetExportPath(exportDir, sizeof exportDir)) return 0;
  size_t length = strlen(exportDir) + strlen(name);
  if (length >= kReportPathMax || length >= size) return 0;
  snprintf(path, size, "%s%s", exportDir, name);
  return 1;
}

int CheckReportName(HWND owner, const char* name) {
  const char* problem = nullptr;
  if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr || strchr(name, ':') != nullptr)
    problem = "The report name must be a file name without a folder.";
  else if (strcmp(name, ".") == 0 || strstr(name, "..") != nullptr)
    problem = "The report name must not contain \"..\".";
  else {
    char path[kReportPathMax];
    if (!BuildReportPath(name, path, sizeof path))
      problem = "The report name makes the report path too long.";
  }
  if (problem == nullptr) return 1;
  MessageBox(owner, problem, "Report File", MB_OK | MB_ICONEXCLAMATION);
  return 0;
}

size_t FormatReportTitle(const ReportFile* report, char* buffer, size_t size) {
  std::tm clock = RunClock();
  char when[64] = "";
  switch (report->form) {
    case kTitleClock:
    case kTitleClockNoLf: {
      // asctime's form: "Wed Dec 16 07:29:38 2026\n"
      strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &clock);
      // asctime pads the day with a blank, strftime's %e does the same.
      if (report->form == kTitleClock)
        snprintf(buffer, size, "%s%s\n\r\n", report->title, when);
      else
        snprintf(buffer, size, "%s%s\r\n", report->title, when);
      break;
    }
    case kTitleSuiteDate:
      CSP_FormatNDate2000(when, CSP_SysDate());
      snprintf(buffer, size, "%s%s\r\n\r\n", report->title, when);
      break;
    case kTitleShortDate:
      strftime(when, sizeof when, "%m/%d/%y", &clock);
      snprintf(buffer, size, "%s%s - %s\r\n\r\n", report->title, when, report->name);
      break;
    case kTitleNone:
      snprintf(buffer, size, "%s\r\n\r\n", report->title);
      break;
  }
  return strlen(buffer);
}

int StartReport(const ReportFile* report) {
  std::string path;
  if (!ReportPath(report, &path)) return 0;
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  char title[512];
  size_t length = FormatReportTitle(report, title, sizeof title);
  bool ok = WriteAll(fd, title, length);
  close(fd);
  return ok ? 1 : 0;
}

int AppendReportRaw(const ReportFile* report, const char* text) {
  std::string path;
  if (!ReportPath(report, &path)) return 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return 0;
  bool ok = false;
  if (lseek(fd, 0, SEEK_END) >= 0) ok = WriteAll(fd, text, strlen(text));
  close(fd);
  return ok ? 1 : 0;
}

int AppendReportLine(const ReportFile* report, const char* text) {
  std::string line = text;
  line += " \r\n";
  return AppendReportRaw(report, line.c_str());
}

int WriteReport(const ReportFile* report, const char* text, int mode) {
  std::string path;
  if (!ReportPath(report, &path)) return 0;
  if (mode == kReportCreate) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    std::tm clock = RunClock();
    char when[64];
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &clock);
    std::string all = std::string(text) + when + "\r\n";
    bool ok = WriteAll(fd, all.data(), all.size());
    close(fd);
    return ok ? 1 : 0;
  }
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return 0;  // a missing file gets nothing
  bool ok = false;
  if (lseek(fd, 0, SEEK_END) >= 0) {
    std::string all = std::string(text) + "\r\n";
    ok = WriteAll(fd, all.data(), all.size());
  }
  close(fd);
  return ok ? 1 : 0;
}

int AppendReportTexts(const ReportFile* report, const char* a, const char* b, const char* c) {
  char exportDir[kReportPathMax];
  if (!CSP_GetExportPath(exportDir, sizeof exportDir) ||
      strlen(exportDir) + strlen(report->name) >= kReportPathMax) {
    MessageBox(nullptr, "Path too long", "Error", MB_OK);
    return 0;
  }
  std::string all;
  for (const char* text : {a, b, c}) {
    if (text != nullptr) all += text;
  }
  return AppendReportRaw(report, all.c_str());
}

int ViewReport(HWND owner, const char* question, const char* caption, const char* path) {
  if (MessageBox(owner, question, caption, MB_OKCANCEL | MB_ICONSTOP) != IDOK) return 0;
  std::string command = std::string("notepad.exe ") + path;
  CSP_RunProgram(command.c_str(), SW_SHOW);
  return 1;
}
