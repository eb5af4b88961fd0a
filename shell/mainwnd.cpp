// The main window: it shows only its menu and runs one utility per command.
#include <cstring>

#include <winext.h>

#include "platform/csp/include/csp32.h"
#include "shell/help.h"
#include "shell/maint.h"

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
      return 0;
    case WM_COMMAND:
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
