/*
 * Creates, extends and closes report files, with the open descriptor and the first errno kept in
 * the ReportFile itself. StartReport, or WriteReport in create mode, asks the hook, replaces the
 * old file and writes the opening text; the append functions reuse that descriptor or open the
 * file by name. They all end in WriteText, and the first failure stored by Fail blocks later
 * writes until CloseReport or a fresh start clears it. Those run fields are mutable, which is why
 * functions taking a const ReportFile still change it.
 */
#include "framework/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_clock.h"

namespace {

std::tm RunClock() { return csp::Now(); }

constexpr mode_t kOwnerOnly = 0600;

// One write may take only part of the text, so the loop goes on from the first byte not yet
// written.
bool WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; EIO gives the caller a reason to store.
      if (n == 0) errno = EIO;
      return false;
    }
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

void CloseHandle(const ReportFile* report) {
  if (report->fd >= 0) close(report->fd);
  report->fd = -1;
}

// Keeps the first error, since later ones are often only its consequences. The 0 returned also
// serves as false in the bool functions.
int Fail(const ReportFile* report, int error) {
  if (report->error == 0) report->error = error != 0 ? error : EIO;
  return 0;
}

// Creates the report afresh: the old file (or whatever else has its name) is
// removed, and the new one is created exclusively, so nothing swapped in
// between the two steps is followed or truncated.
bool CreateFresh(const ReportFile* report) {
  CloseHandle(report);
  report->error = 0;
  std::string path;
  if (!ReportPath(report, &path)) return Fail(report, ENAMETOOLONG);
  // ENOENT only means that there was no earlier report to remove.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(report, errno);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Fail(report, errno);
  report->fd = fd;
  return true;
}

// The open report, or the existing file at its name (created when `create`),
// opened without following a symlink and positioned at its end.
bool OpenForAppend(const ReportFile* report, bool create) {
  // A stored failure is tested before the open descriptor, so a line after a lost one is refused
  // even while the file is still open.
  if (report->error != 0) return false;
  if (report->fd >= 0) return true;
  std::string path;
  if (!ReportPath(report, &path)) return Fail(report, ENAMETOOLONG);
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = open(path.c_str(), flags, kOwnerOnly);
  if (fd < 0) {
    // The error stays 0 here, so ReportFailed remains false although the writer returns 0.
    if (!create && errno == ENOENT) return false;  // a missing file gets nothing
    return Fail(report, errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISREG(st.st_mode) ? errno : EINVAL;  // only a plain file takes report lines
    close(fd);
    return Fail(report, error);
  }
  report->fd = fd;
  return true;
}

// Writes one piece of the report whole or not at all: a write cut short by a
// full disk leaves part of a line behind, which is cut off again so the
// report ends with the last complete line.
int WriteText(const ReportFile* report, const std::string& text) {
  if (report->fd < 0 || report->error != 0) return 0;
  struct stat before {};
  // The size before the write is the point to cut back to: if 30 bytes of an 80-byte line reach a
  // 700-byte report, it is cut from 730 to 700 again.
  const bool sized = fstat(report->fd, &before) == 0;
  if (!WriteAll(report->fd, text.data(), text.size())) {
    // Saved at once, because ftruncate can replace errno.
    int error = errno;
    if (sized) {
      // Should the cut fail too, the partial line stays; the failure shown is the write's.
      [[maybe_unused]] int cut = ftruncate(report->fd, before.st_size);
    }
    return Fail(report, error);
  }
  return 1;
}

bool HasControlCharacter(const char* name) {
  // Read as unsigned so that accented characters, bytes from 0x80 up, do not turn negative and
  // pass for control characters.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    if (*c < 0x20 || *c == 0x7f) return true;
  }
  return false;
}

bool IsBlank(const char* name) {
  if (name == nullptr) return true;
  for (; *name != '\0'; ++name) {
    if (*name != ' ' && *name != '\t') return false;
  }
  return true;
}

// One hook serves every report of the program.
ReportStartHook g_startHook = nullptr;

// The program's hook before a report is created; false when the run must
// not go on.
bool StartHookAllows(const ReportFile* report) {
  if (g_startHook == nullptr || g_startHook() != 0) return true;
  // With the old descriptor closed and ECANCELED stored, later appends of the refused run cannot
  // land in an earlier report.
  CloseHandle(report);
  report->error = ECANCELED;
  return false;
}

}  // namespace

void SetReportStartHook(ReportStartHook hook) { g_startHook = hook; }

bool ReportNameIsBlank(const char* name) { return IsBlank(name); }

// The name is cut to 28 characters to fit the field, and neither name is checked here; typed names
// go through CheckReportName first.
void SetReportName(ReportFile* report, const char* name, const char* defaultName) {
  const char* chosen = !IsBlank(name) ? name : defaultName;
  snprintf(report->name, sizeof report->name, "%s", chosen);
}

int BuildReportPath(const char* name, char* path, size_t size) {
  char exportDir[kReportPathMax];
  if (!CSP_GetExportPath(exportDir, sizeof exportDir)) return 0;
  size_t length = strlen(exportDir) + strlen(name);
  // Both limits leave room for the closing zero: a path of 259 characters fits a buffer of 260,
  // one of 260 is refused.
  if (length >= kReportPathMax || length >= size) return 0;
  snprintf(path, size, "%s%s", exportDir, name);
  return 1;
}

// Only the first problem found is shown. The test for ".." looks anywhere in the name, so "a..b"
// is refused as well, and the colon test keeps out drive letters.
int CheckReportName(HWND owner, const char* name) {
  const char* problem = nullptr;
  if (HasControlCharacter(name))
    problem = "The report name must not contain control characters.";
  else if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr ||
           strchr(name, ':') != nullptr)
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

void InitReportNameField(HWND dialog, int field, const char* defaultName) {
  // EM_LIMITTEXT restrains typing only; it does not shorten the default name set next.
  SendDlgItemMessage(dialog, field, EM_LIMITTEXT, kReportNameMax, 0);
  SetDlgItemText(dialog, field, defaultName);
}

int TakeReportName(HWND dialog, int field, ReportFile* report, const char* defaultName) {
  char name[kReportNameMax + 1] = "";
  GetDlgItemText(dialog, field, name, sizeof name);
  // A blank field skips the check because SetReportName will put the default in its place. A
  // refused name leaves the report's earlier name unchanged.
  if (!IsBlank(name) && !CheckReportName(dialog, name)) return 0;
  SetReportName(report, name, defaultName);
  return 1;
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
  // snprintf returns the length the full text would have had; strlen counts what fitted, at most
  // 511 in StartReport's buffer of 512.
  return strlen(buffer);
}

int StartReport(const ReportFile* report) {
  // The hook comes first because CreateFresh deletes the previous report; a refused run leaves
  // that file as it was.
  if (!StartHookAllows(report)) return 0;
  if (!CreateFresh(report)) return 0;
  char title[512];
  size_t length = FormatReportTitle(report, title, sizeof title);
  return WriteText(report, std::string(title, length));
}

// Creates a missing file, so an append without StartReport yields a report with no title and never
// calls the hook.
int AppendReportRaw(const ReportFile* report, const char* text) {
  if (!OpenForAppend(report, true)) return 0;
  return WriteText(report, text);
}

int AppendReportLine(const ReportFile* report, const char* text) {
  // Text and line end go out in one piece, so a failed write is cut back as a whole line.
  std::string line = text;
  line += " \r\n";
  return AppendReportRaw(report, line.c_str());
}

// Creating puts the date line after the text. Any mode other than kReportCreate appends, and only
// to a file that exists.
int WriteReport(const ReportFile* report, const char* text, int mode) {
  if (mode == kReportCreate) {
    if (!StartHookAllows(report)) return 0;
    if (!CreateFresh(report)) return 0;
    std::tm clock = RunClock();
    char when[64];
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &clock);
    return WriteText(report, std::string(text) + when + "\r\n");
  }
  if (!OpenForAppend(report, false)) return 0;
  return WriteText(report, std::string(text) + "\r\n");
}

int AppendReportTexts(const ReportFile* report, const char* a, const char* b, const char* c) {
  char exportDir[kReportPathMax];
  // Tested here so that the user sees a message; this refusal stores no error in the report,
  // unlike the one in OpenForAppend.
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

bool ReportFailed(const ReportFile* report) { return report->error != 0; }

void ShowReportFailure(HWND owner, const ReportFile* report, const char* caption) {
  if (report->error == ECANCELED) return;  // the user chose not to run
  char text[400];
  snprintf(text, sizeof text,
           "The report file %s could not be written (%s). The run was stopped; the remaining "
           "records were not changed.",
           report->name, strerror(report->error != 0 ? report->error : EIO));
  MessageBox(owner, text, caption, MB_OK | MB_ICONSTOP);
}

// The result is settled before the fields are cleared. A failing close counts as a failed report
// because some file systems report a lost write only then.
int CloseReport(const ReportFile* report) {
  bool ok = report->error == 0;
  if (report->fd >= 0 && close(report->fd) != 0 && ok) {
    Fail(report, errno);
    ok = false;
  }
  report->fd = -1;
  // Clearing the error also removes the reason, so ShowReportFailure has to be called before this.
  report->error = 0;
  return ok ? 1 : 0;
}

// Returns 0 only when the user declines; after OK it is 1 whether or not the viewer started.
int ViewReport(HWND owner, const char* question, const char* caption, const char* path) {
  if (MessageBox(owner, question, caption, MB_OKCANCEL | MB_ICONSTOP) != IDOK) return 0;
  std::string command = std::string("notepad.exe ") + path;
  CSP_RunProgram(command.c_str(), SW_SHOW);
  return 1;
}
