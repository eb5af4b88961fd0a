// The CDT-2005 update driver: decides from "CDT4Codes" and "CDT5Codes"
// whether the update may run and which stages it needs, asks for
// confirmation, runs the conversions in the update dialog with its running
// log (list box and CDT5Conv.txt), and records the outcome in the settings
// and the audit trail. Both settings go to 0 while the update runs and to 1
// only when every step went through, so an interrupted or failed run blocks
// later runs until the backup is restored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cdt2005/cdt2005.h"
#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "framework/report.h"
#include "platform/csp/include/csp_clock.h"

namespace {

constexpr const char* kTitle = "CDT-2005 Procedure Code Update";
constexpr const char* kSuiteCaption = "Cuspora Dental Systems";
constexpr const char* kLogName = "CDT5Conv.txt";
constexpr const char* kSection = "GENERAL";
constexpr const char* kCdt4Key = "CDT4Codes";
constexpr const char* kCdt5Key = "CDT5Codes";
constexpr int kAuditEvent = 31;

// Dialogs and controls
constexpr int kConfirmDialog = 129;
constexpr int kUpdateDialog = 101;
constexpr int kDataDirField = 1000;
constexpr int kLogList = 1001;
constexpr int kStepField = 1002;
constexpr int kStartRun = 1124;

enum LogStage { kLogOpening = 1, kLogSteps = 2, kLogClosing = 3 };

// Per-run state, derived afresh at each invocation.
struct RunState {
  bool done = false;     // the CDT-4 stage was completed earlier
  bool pending = false;  // the CDT-4 stage runs now
  int logStage = kLogOpening;
  char logPath[kReportPathMax] = "";
  char dataDir[kReportPathMax] = "";
  bool finished = false;   // the run reached its end
  bool succeeded = false;  // ... with every step through
};
RunState g_run;

// "December 16, 2026 12:00:00 PM": month names and the 12-hour clock
// spelled out here, so that the log reads the same whatever the locale.
std::string LogTime() {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  std::tm now = csp::Now();
  int hour12 = now.tm_hour % 12 == 0 ? 12 : now.tm_hour % 12;
  char text[128];
  snprintf(text, sizeof text, "%s %02d, %04d %02d:%02d:%02d %s",
           kMonths[(now.tm_mon % 12 + 12) % 12], now.tm_mday, now.tm_year + 1900, hour12,
           now.tm_min, now.tm_sec, now.tm_hour < 12 ? "AM" : "PM");
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

int LogFailed() {
  MessageBox(nullptr, "File IO failed on log file CDT5Conv.txt", "File Creation Error",
             MB_OK | MB_ICONEXCLAMATION);
  return 0;
}

// Adds a line to the list box (unless empty) and to CDT5Conv.txt, as the
// log stage says: the opening entry creates the file with its start line,
// step entries are appended, the closing entry appends the end line. The
// file is opened and closed for each entry; it is the practice's own and
// readable by its owner only.
int WriteLog(HWND dialog, const char* line, const char* closingText = "complete") {
  if (line[0] != '\0') SendDlgItemMessage(dialog, kLogList, LB_ADDSTRING, 0, (LPARAM)line);
  std::string entry = std::string("\r\n") + line;

  if (g_run.logStage == kLogOpening) {
    // Only where the export path says: no export path, or a path that does
    // not fit, is a log that cannot be created.
    if (!BuildReportPath(kLogName, g_run.logPath, sizeof g_run.logPath)) g_run.logPath[0] = '\0';
    if (!CSP_GetDataPath(g_run.dataDir, sizeof g_run.dataDir)) g_run.dataDir[0] = '\0';
    SetDlgItemText(dialog, kDataDirField, g_run.dataDir);
    std::string start = "CDT-2005 Procedure Code Update started:  " + LogTime() + "\r\n";
    if (g_run.logPath[0] == '\0') return LogFailed();
    unlink(g_run.logPath);
    int fd = open(g_run.logPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return LogFailed();
    bool ok = WriteAll(fd, start + entry);
    close(fd);
    return ok ? 1 : LogFailed();
  }

  std::string text = entry;
  if (g_run.logStage == kLogClosing)
    text = std::string("\r\n\r\nCDT-2005 Procedure Code Update ") + closingText + ":  " +
           LogTime() + entry;
  if (g_run.logPath[0] == '\0') return LogFailed();
  int fd = open(g_run.logPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return LogFailed();
  bool ok = lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, text);
  close(fd);
  return ok ? 1 : LogFailed();
}

struct Step {
  const char* label;
  int (*run)();
};

int PerioCaseCodeStep() {
  ConvertPerioCaseCodes();
  cdtStepError = 0;
  return 1;
}

const Step kCdt4Steps[] = {
    {"Updating CDT-4 Codes...", UpdateCdt4ProcCodes},
    {"Insurance Payment File...", ConvertInsPayCodes},
    {"Insurance Coverage File...", ConvertCoverageCodes},
    {"Definitions File...", ConvertDefinitionCodes},
    {"Payment Plans File...", ConvertPayPlanCodes},
    {"Medical X Code File...", ConvertMedXCodes},
    {"Diag X Code File...", ConvertDiagXCodes},
    {"Reports/Letters File...", ConvertLetterCodes},
    {"Updating Cspdata...", PerioCaseCodeStep},
};
const Step kCdt2005Step = {"Updating CDT-2005 Codes...", UpdateCdt2005ProcCodes};

const char* const kCdt4Notes[] = {
    "The setup for the following procedure codes", "has been modified for CDT-2005: D2385, D2386,",
    "D2387, D2650, D2651, D2652, D2662, D2663,", "D2664, D2952, D2954, D6970, D6971, D6972,",
    "D7670, D7941, D7943, D9410"};

// Runs one step and logs its line. A step that could not do its work stops
// the run: its line tells how far it got, a message names it with the
// engine error, and the settings stay at 0.
bool RunStep(HWND dialog, const Step& step) {
  SetDlgItemText(dialog, kStepField, step.label);
  int count = step.run();
  char line[160];
  if (cdtStepError == 0) {
    snprintf(line, sizeof line, "%sdone (%d records)", step.label, count);
    WriteLog(dialog, line);
    return true;
  }
  int error = cdtStepError;
  snprintf(line, sizeof line, "%sFAILED, database error %d (%d records)", step.label, error, count);
  WriteLog(dialog, line);
  std::string name(step.label);
  while (!name.empty() && name.back() == '.') name.pop_back();
  char text[400];
  snprintf(text, sizeof text,
           "%s failed with database error %d after %d records.\n"
           "The CDT-2005 Procedure Code Update did not complete successfully.\n"
           "The database is unstable. The backup must be restored.",
           name.c_str(), error, count);
  MessageBox(dialog, text, kTitle, MB_OK | MB_ICONSTOP);
  return false;
}

void PerformRun(HWND dialog) {
  g_run.logStage = kLogOpening;
  WriteLog(dialog, "");
  g_run.logStage = kLogSteps;

  bool ok = true;
  if (g_run.pending) {
    for (const Step& step : kCdt4Steps) {
      ok = RunStep(dialog, step);
      if (!ok) break;
    }
    if (ok) {
      ConvertChartIconButtons();
      for (const char* note : kCdt4Notes) WriteLog(dialog, note);
    }
  }
  if (ok) ok = RunStep(dialog, kCdt2005Step);

  g_run.logStage = kLogClosing;
  WriteLog(dialog, "", ok ? "complete" : "FAILED");

  SetDlgItemText(dialog, kStepField,
                 ok ? "DONE...CDT-2005 Update SUCCEEDED!"
                    : "CDT-2005 Update FAILED! Restore the database backup.");
  LRESULT lines = SendDlgItemMessage(dialog, kLogList, LB_GETCOUNT, 0, 0);
  if (lines > 0) SendDlgItemMessage(dialog, kLogList, LB_SETTOPINDEX, lines - 1, 0);
  HWND close = GetDlgItem(dialog, IDCANCEL);
  EnableWindow(close, TRUE);
  SetWindowText(close, "Close");
  g_run.succeeded = ok;
  g_run.finished = true;
}

INT_PTR CALLBACK ConfirmDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CSP_PlaceDialog(dialog, GetParent(dialog), 10);
      SetDlgItemText(dialog, 1006,
                     "Your database will be updated to the CDT-2005 set of\nprocedure codes. All "
                     "procedure codes that begin\nwith a \"0\" will be changed to begin with a "
                     "\"D\", and\nnew ADA Codes for CDT-2005, that do not already exist \nin "
                     "your database, will be added.");
      SetDlgItemText(dialog, 1007,
                     "It is recommended to backup the database before\nproceeding with the "
                     "CDT-2005 Procedure Code Update.");
      SetDlgItemText(dialog, 1008,
                     "Select Cancel to cancel the CDT-2005 Procedure Code\nUpdate.  You may "
                     "choose to perform the CDT-2005\nProcedure Code update at another time.");
      SetDlgItemText(dialog, 1009,
                     "Select Update to perform the CDT-2005 Procedure Code\nUpdate now.");
      SetDlgItemText(dialog, IDCANCEL, "Cancel");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, 2);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK UpdateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CSP_PlaceDialog(dialog, GetParent(dialog), 10);
      EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
      PostMessage(dialog, WM_COMMAND, kStartRun, 0);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kStartRun:
          if (!g_run.finished) PerformRun(dialog);
          return TRUE;
        case IDOK:
          if (!g_run.finished) return TRUE;
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          // The run holds the thread until it ends; Escape before then
          // does not close the dialog.
          if (!g_run.finished) return TRUE;
          EndDialog(dialog, 2);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// A setting as read before the run, to be given back when the update
// dialog cannot be shown: its text, or absent.
struct SavedSetting {
  bool present = false;
  char value[64] = "";
};

SavedSetting ReadSaved(const char* key) {
  SavedSetting saved;
  // The default is a text no stored setting can hold (it carries a line
  // break), so it tells an absent key from any stored value.
  const char* kAbsent = "\n";
  CSP_ReadSettingStr(kSection, key, kAbsent, saved.value, sizeof saved.value);
  saved.present = strcmp(saved.value, kAbsent) != 0;
  return saved;
}

void Restore(const char* key, const SavedSetting& saved) {
  CSP_WriteSettingStr(kSection, key, saved.present ? saved.value : "");
}

}  // namespace

int UpdateAdaCodes(HINSTANCE instance, HWND owner, const char* runMode) {
  (void)runMode;  // this system runs the update in maintenance mode only
  bool ownSession = false;
  if (CURISAM() == 0) {
    CDB_SESSION session = CDB_StartSession(1);
    if (session == 0) return 0;
    USEISAM(session);
    ownSession = true;
  }

  g_run = RunState{};
  SavedSetting saved4 = ReadSaved(kCdt4Key);
  SavedSetting saved5 = ReadSaved(kCdt5Key);

  int cdt4 = CSP_ReadSettingInt(kSection, kCdt4Key, 2);
  bool refused = false;
  if (cdt4 == 0) {
    MessageBox(nullptr,
               "The CDT-4 Procedure Code Update was interrupted and did not\ncomplete "
               "successfully. The database is unstable. The backup must be\nrestored. Please "
               "restore your database backup now.",
               kSuiteCaption, MB_OK | MB_ICONSTOP);
    refused = true;
  } else if (cdt4 == 1) {
    g_run.done = true;
    int cdt5 = CSP_ReadSettingInt(kSection, kCdt5Key, 2);
    if (cdt5 == 0) {
      MessageBox(nullptr,
                 "The CDT-2005 Procedure Code Update was interrupted and did not\ncomplete "
                 "successfully. The database is unstable. The backup must be\nrestored. Please "
                 "restore your database backup now.",
                 kSuiteCaption, MB_OK | MB_ICONSTOP);
      refused = true;
    } else if (cdt5 == 1) {
      MessageBox(nullptr,
                 "The CDT-2005 Procedure Code Update has already been successfully performed.",
                 kTitle, MB_OK | MB_ICONSTOP);
      refused = true;
    }
  } else {
    g_run.pending = true;
  }

  if (!refused && !g_run.done &&
      DialogBoxParam(instance, MAKEINTRESOURCE(kConfirmDialog), owner, ConfirmDialogProc, 0) != 1)
    refused = true;

  if (!refused) {
    CSP_WriteSettingInt(kSection, kCdt4Key, 0);
    CSP_WriteSettingInt(kSection, kCdt5Key, 0);
    INT_PTR shown =
        DialogBoxParam(instance, MAKEINTRESOURCE(kUpdateDialog), owner, UpdateDialogProc, 0);
    if (shown == -1) {
      // Nothing ran: the settings get back what they held.
      Restore(kCdt4Key, saved4);
      Restore(kCdt5Key, saved5);
    } else if (g_run.succeeded) {
      ConvertChartIconButtons();
      CSP_WriteSettingInt(kSection, kCdt4Key, 1);
      CSP_WriteSettingInt(kSection, kCdt5Key, 1);
      CSP_AuditWrite(CURISAM(), kAuditEvent, "", "");
    }
  }

  if (ownSession) {
    CDB_SESSION session = CURISAM();
    USEISAM(0);
    CDB_EndSession(session);
  }
  return 0;
}
