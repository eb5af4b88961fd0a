/*
 * Makes the database health report, from the menu or at start-up, and tells the user how it went.
 * Both entries fill a Choice, one from a dialog and the other from the program options, and pass
 * it to the same routine, which hands it on to health::MakeReport. During that call a callback
 * updates the progress dialog and puts the database in shared use once the copy is complete. The
 * database must be held exclusively on entry, and exclusive use is requested again before the
 * outcome is shown.
 */
#include "shell/health_command.h"

#include <winext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "framework/abort.h"
#include "framework/health_report.h"
#include "shell/maint.h"

namespace {

constexpr const char* kCaption = "Database Health Report";
constexpr int kNameField = 100;
constexpr int kNoNamesBox = 101;
constexpr int kStepLine = 102;
constexpr int kCountLine = 103;

struct Choice {
  // Room for 40 characters and the final zero, matching the limit set on the dialog's name field.
  char name[41] = "health";
  bool noNames = false;
};

// An option that is present but has an empty value counts as not given.
bool Flag(const char* name) {
  const char* v = PlatformOption(name);
  return v != nullptr && *v != '\0';
}

// Drops trailing slashes but keeps a lone one: "/data/" becomes "/data", while "/" stays as it is.
std::string Path(int (*get)(char*, int)) {
  char path[1024] = "";
  get(path, sizeof path);
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

INT_PTR CALLBACK OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only WM_INITDIALOG brings the pointer, so it is kept here for the later OK. The caller's
  // Choice must outlive the dialog, and two of these dialogs cannot be open at once.
  static Choice* choice = nullptr;
  switch (message) {
    case WM_INITDIALOG:
      choice = reinterpret_cast<Choice*>(lParam);
      SendDlgItemMessage(dialog, kNameField, EM_LIMITTEXT, 40, 0);
      SetDlgItemText(dialog, kNameField, choice->name);
      SetFocus(GetDlgItem(dialog, kNameField));
      // FALSE tells the dialog manager to leave the focus where SetFocus has just put it.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          char name[41] = "";
          GetDlgItemText(dialog, kNameField, name, sizeof name);
          if (name[0] == '\0') snprintf(name, sizeof name, "health");
          if (!health::ReportNameOk(name)) {
            MessageBox(dialog,
                       "The report name may hold only letters, digits, \"-\" and \"_\" (up to 40).",
                       kCaption, MB_OK | MB_ICONSTOP);
            return TRUE;
          }
          // The caller's Choice is written only after the name has passed the check; a cancelled
          // dialog leaves it unchanged.
          snprintf(choice->name, sizeof choice->name, "%s", name);
          choice->noNames = IsDlgButtonChecked(dialog, kNoNamesBox) == BST_CHECKED;
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// Makes the report with its progress dialog and tells the outcome. The
// database is held exclusively by this process when it starts; it is let go
// after the copy, so other programs may work meanwhile, and taken back after.
bool MakeAndShow(HWND hwnd, HINSTANCE instance, const Choice& choice) {
  health::Options options;
  options.dataDir = Path(CSP_GetDataPath);
  options.exportDir = Path(CSP_GetExportPath);
  options.binDir = health::ProgramDirectory();
  options.name = choice.name;
  options.noNames = choice.noNames;
  options.callerHoldsDatabase = true;

  CountDialog progress{};
  const bool shown = OpenCountDialog(&progress, hwnd, instance, "HEALTH_PROGRESS") != 0;
  bool released = false;
  int lastStep = 0;
  // The callback holds references to the locals above, so it may run only while this function is
  // active. Repeated calls for the same step leave the texts alone and just pump the dialog.
  options.progress = [&](int step, int steps, const std::string& what) {
    if (step != lastStep) {
      lastStep = step;
      // The copy is the first step: once the second begins it is complete.
      if (step == 2 && !released) {
        CDB_SetAccessMode(CURISAM(), 1);
        released = true;
      }
      if (shown) {
        SetDlgItemText(progress.window, kStepLine, what.c_str());
        char count[64];
        snprintf(count, sizeof count, "Step %d of %d", step, steps);
        SetDlgItemText(progress.window, kCountLine, count);
      }
    }
    return shown ? PumpCountDialog(&progress) != 0 : true;
  };
  health::Report report;
  std::string error;
  const health::Outcome outcome = health::MakeReport(options, &report, &error);
  if (shown) CloseCountDialog(&progress);
  // A run that ended before its second step never gave up exclusive use, so there is nothing to
  // take back.
  if (released) CDB_SetAccessMode(CURISAM(), 2);

  if (outcome == health::Outcome::kCancelled) {
    MessageBox(hwnd, "The health report was cancelled. Nothing was written.", kCaption,
               MB_OK | MB_ICONINFORMATION);
    return false;
  }
  if (outcome == health::Outcome::kFailed) {
    std::fprintf(stderr, "maint: the health report failed: %s\n", error.c_str());
    MessageBox(hwnd, ("The health report could not be made: " + error + ".").c_str(), kCaption,
               MB_OK | MB_ICONSTOP);
    return false;
  }
  std::string sentence;
  const std::string verdict = health::Verdict(report, &sentence);
  const std::string text = verdict + ": " + std::to_string(health::TotalFindings(report)) +
                           " findings.\n" + sentence + "\n\nThe report is in " + report.htmlPath +
                           "\n(and its JSON in " + report.jsonPath + ").";
  MessageBox(hwnd, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
  // On a desktop the page opens in the browser.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The path goes into a single command string, so one with a space in it is not opened. The same
  // holds for scripted runs and for sessions without a display.
  if (!Flag("script") && ((display && *display) || (wayland && *wayland)) &&
      report.htmlPath.find(' ') == std::string::npos)
    CSP_RunProgram(("xdg-open " + report.htmlPath).c_str(), SW_SHOW);
  return true;
}

}  // namespace

int RunHealthReport(HWND hwnd, HINSTANCE instance) {
  Choice choice;
  // Any result but IDOK, a dialog that could not be shown included, ends the command before a
  // report is begun.
  if (DialogBoxParam(instance, "HEALTH_OPTIONS", hwnd, OptionsProc,
                     reinterpret_cast<LPARAM>(&choice)) != IDOK)
    return 0;
  MakeAndShow(hwnd, instance, choice);
  return 1;
}

int HealthAtStartUp(HWND hwnd, HINSTANCE instance) {
  if (!Flag("health")) return -1;
  Choice choice;
  // No dialog is shown here, so the report name keeps its default from Choice.
  choice.noNames = Flag("no-names");
  return MakeAndShow(hwnd, instance, choice) ? 0 : 1;
}
