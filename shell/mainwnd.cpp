// The main window: its menu runs one utility per command; below it the
// panel shows the open database and the runs since maint started.
#include <cstring>
#include <string>

#include <winext.h>

#include "platform/csp/include/csp32.h"
#include "shell/help.h"
#include "shell/maint.h"
#include "shell/runs.h"

namespace {

constexpr int kDateChangeCommand = 94;
constexpr int kUpdateCodesCommand = 108;

void PruneMenu(HWND hwnd) {
  HMENU run = GetSubMenu(GetMenu(hwnd), 0);
  if (CSP_ReadAppSettingInt("Maint", "EnableDateChange", 0, "CUSPORA") != 0)
    EnableMenuItem(run, kDateChangeCommand, MF_BYCOMMAND | MF_ENABLED);
  else
    RemoveMenu(run, kDateChangeCommand, MF_BYCOMMAND);
  RemoveMenu(run, kUpdateCodesCommand, MF_BYCOMMAND);
}

// The panel's controls (pixels of the client area; a character cell is
// 8 x 16).
constexpr int kDatabaseText = 300;
constexpr int kRunsLabel = 301;
constexpr int kRunsList = 302;
constexpr int kOpenReportButton = 303;
constexpr int kShowDiffButton = 304;

void CreatePanel(HWND hwnd) {
  const DWORD child = WS_CHILD | WS_VISIBLE;
  CreateWindow("STATIC", "", child | SS_LEFT, 8, 8, 720, 16, hwnd,
               reinterpret_cast<HMENU>(kDatabaseText), hInst, nullptr);
  CreateWindow("STATIC", "Runs since maint started:", child | SS_LEFT, 8, 32, 720, 16, hwnd,
               reinterpret_cast<HMENU>(kRunsLabel), hInst, nullptr);
  CreateWindow("LISTBOX", "", child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, 8, 48, 720,
               160, hwnd, reinterpret_cast<HMENU>(kRunsList), hInst, nullptr);
  CreateWindow("BUTTON", "Open Report", child | WS_TABSTOP | BS_PUSHBUTTON, 8, 216, 128, 16, hwnd,
               reinterpret_cast<HMENU>(kOpenReportButton), hInst, nullptr);
  CreateWindow("BUTTON", "Show Diff", child | WS_TABSTOP | BS_PUSHBUTTON, 152, 216, 128, 16, hwnd,
               reinterpret_cast<HMENU>(kShowDiffButton), hInst, nullptr);
}

// The run of the list's selected row, or nullptr.
const RunRecord* SelectedRun(HWND hwnd) {
  const LRESULT row = SendDlgItemMessage(hwnd, kRunsList, LB_GETCURSEL, 0, 0);
  if (row < 0 || static_cast<size_t>(row) >= Runs().size()) return nullptr;
  return &Runs()[static_cast<size_t>(row)];
}

// The buttons act on the selected run: greyed when it has nothing to show.
void EnablePanelButtons(HWND hwnd) {
  const RunRecord* run = SelectedRun(hwnd);
  EnableWindow(GetDlgItem(hwnd, kOpenReportButton), run != nullptr && !run->report.empty());
  EnableWindow(GetDlgItem(hwnd, kShowDiffButton), run != nullptr && !run->snapshot.empty());
}

void PanelCommand(HWND hwnd, int id) {
  const RunRecord* run = SelectedRun(hwnd);
  if (run == nullptr) return;
  const RunRecord copy = *run;  // the action may run the message loop
  if (id == kOpenReportButton)
    OpenRunReport(hwnd, copy);
  else
    ShowRunDiff(hwnd, copy);
}

void EmptyPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      PruneMenu(hwnd);
      CreatePanel(hwnd);
      return 0;
    case WM_SETFOCUS:
      // The keys of the main window go to its list of runs.
      SetFocus(GetDlgItem(hwnd, kRunsList));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kRunsList:
          if (HIWORD(wParam) == LBN_SELCHANGE) EnablePanelButtons(hwnd);
          if (HIWORD(wParam) == LBN_DBLCLK) PanelCommand(hwnd, kOpenReportButton);
          return 0;
        case IDOK:  // Enter in the list
          if (GetFocus() == GetDlgItem(hwnd, kRunsList)) PanelCommand(hwnd, kOpenReportButton);
          return 0;
        case kOpenReportButton:
        case kShowDiffButton:
          PanelCommand(hwnd, LOWORD(wParam));
          return 0;
      }
      // The help is no utility: no snapshot, no exclusive run.
      if (LOWORD(wParam) == kHelpCommandsCommand) {
        ShowCommandHelp(hwnd);
        return 0;
      }
      if (!DispatchCommand(hwnd, LOWORD(wParam)))
        return DefWindowProc(hwnd, message, wParam, lParam);
      // A close asked for during the command ends the program now.
      if (ProgramEndRequested()) {
        DestroyWindow(hwnd);
        return 0;
      }
      RefreshRunsPanel(hwnd);
      EmptyPaint(hwnd);
      return 0;
    case WM_KEYDOWN:
      // F1 opens the help as its menu item does. The front ends send keys
      // to the main window only while no utility's dialog or run holds it.
      if (wParam == VK_F1) {
        PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(kHelpCommandsCommand, 0), 0);
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_CLOSE:
      // Busy (a utility's dialog or run holds the window disabled): the run
      // stops as on Abort, or ends first, and the program then ends.
      if (!IsWindowEnabled(hwnd)) {
        RequestProgramEnd();
        return 0;
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT:
      EmptyPaint(hwnd);
      return 0;
    case WM_DESTROY:
      // The hidden-features switch lasts for one run at most.
      CSP_WriteAppSettingStr("MAINT", "KWRTLU482957", nullptr, "CUSPORA");
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

int IsDeleteGuarCommandLine(const char* commandLine) {
  return commandLine != nullptr && strcmp(commandLine, "DELETE GUAR") == 0;
}

void RefreshRunsPanel(HWND hwnd) {
  char data[1024] = "";
  CSP_GetDataPath(data, sizeof data);
  SetDlgItemText(hwnd, kDatabaseText, DescribeDatabase(data).c_str());
  HWND list = GetDlgItem(hwnd, kRunsList);
  if (list == nullptr) return;
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  for (const RunRecord& run : Runs()) {
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DescribeRun(run).c_str()));
  }
  // The newest run is selected: what a technician looks at after it.
  if (!Runs().empty()) SendMessage(list, LB_SETCURSEL, Runs().size() - 1, 0);
  EnablePanelButtons(hwnd);
}

bool IsPanelMessage(HWND hwnd, MSG* msg) {
  if (msg->hwnd == nullptr || GetParent(msg->hwnd) != hwnd) return false;
  return IsDialogMessage(hwnd, msg) != FALSE;
}
