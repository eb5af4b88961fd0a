// A small program over the desktop layer, used by its tests: a main window
// with a menu, a dialog with an edit, a check box, radio buttons, a list and
// buttons, a message box, a modeless progress dialog and the report viewer.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win/include/winext.h"

namespace {

// Set at the start of WinMain, before a window exists, because the menu commands need it to find
// their dialog templates.
HINSTANCE g_instance;
// The progress dialog while it exists, otherwise null. ProgressProc clears it on an abort so that
// RunProgress does not destroy the window a second time.
HWND g_progress;
// Set by ProgressProc and polled by both loops in RunProgress, which resets it before each run.
bool g_aborted;

const char* ProgramHelpText() { return "The desktop layer's demonstration program."; }

// Fills the greeting dialog, and on OK builds a message from its controls. The dialog closes with
// IDOK only if that message is confirmed too; otherwise it stays open with its entries kept.
INT_PTR CALLBACK GreetProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // lParam is the string MainProc handed to DialogBoxParam.
      SetDlgItemText(dlg, 100, reinterpret_cast<const char*>(lParam));
      SendDlgItemMessage(dlg, 100, EM_LIMITTEXT, 12, 0);
      CheckRadioButton(dlg, 102, 103, 102);
      static const int tabs[] = {40};
      SendDlgItemMessage(dlg, 104, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(tabs));
      const char* names[] = {"pear\tgreen", "Apple\tred", "banana\tyellow"};
      for (const char* n : names) {
        // The returned index is used for the item data rather than a loop counter, since a sorting
        // list may place the item elsewhere.
        LRESULT i = SendDlgItemMessage(dlg, 104, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
        SendDlgItemMessage(dlg, 104, LB_SETITEMDATA, static_cast<WPARAM>(i),
                           static_cast<LPARAM>(n[0]));
      }
      // TRUE lets the dialog manager give the focus to its default control.
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        char name[32];
        GetDlgItemText(dlg, 100, name, sizeof name);
        // An empty name is reported and the dialog stays open.
        if (!name[0]) {
          MessageBox(dlg, "Please enter a name.", "Greeting", MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        std::string text =
            std::string("Hello, ") + name + (IsDlgButtonChecked(dlg, 101) ? "!!!" : "!");
        text += IsDlgButtonChecked(dlg, 103) ? " (cool)" : " (warm)";
        LRESULT sel = SendDlgItemMessage(dlg, 104, LB_GETCURSEL, 0, 0);
        // LB_ERR is negative and means no selection, in which case the fruit line is left out.
        if (sel >= 0) {
          char fruit[64];
          SendDlgItemMessage(dlg, 104, LB_GETTEXT, static_cast<WPARAM>(sel),
                             reinterpret_cast<LPARAM>(fruit));
          LRESULT data = SendDlgItemMessage(dlg, 104, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
          // Choosing the apple adds "Fruit: Apple", a tab, "red" and then "[A]", the letter coming
          // from the item data.
          text += std::string("\nFruit: ") + fruit + " [" + static_cast<char>(data) + "]";
        }
        if (MessageBox(dlg, text.c_str(), "Greeting", MB_OKCANCEL | MB_ICONINFORMATION) == IDOK)
          EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK ProgressProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowText(dlg, "Counting");
      SetTimer(dlg, 1, 2000, nullptr);
      return TRUE;
    case WM_TIMER:
      InvalidateRect(dlg, nullptr, TRUE);
      // Paints at once, without waiting for the queue to run empty.
      UpdateWindow(dlg);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 101 &&
          MessageBox(dlg, "Abort Procedure?", "ABORT", MB_OKCANCEL | MB_ICONINFORMATION) == IDOK) {
        // RunProgress sees the flag when this message has been dispatched, and leaves both loops.
        g_aborted = true;
        DestroyWindow(dlg);
        g_progress = nullptr;
      }
      return TRUE;
    case WM_DESTROY:
      KillTimer(dlg, 1);
      return TRUE;
  }
  return FALSE;
}

// Counts to 300 in a modeless dialog, handling waiting messages after each item so that the abort
// button works during the count.
void RunProgress(HWND main) {
  g_aborted = false;
  g_progress = CreateDialogParam(g_instance, "DLG_PROGRESS", main, ProgressProc, 0);
  // Leaves before the main window is disabled, which would otherwise stay locked.
  if (!g_progress) return;
  // A modeless dialog does not disable its owner, so this is done by hand to keep a second command
  // from starting meanwhile.
  EnableWindow(main, FALSE);
  SetDlgItemText(g_progress, 103, "Item Count");
  int steps = 0;
  const int total = 300;
  // The increment still runs after an abort, so the item on show is counted: aborting while "9" is
  // displayed reports 9 items.
  for (; steps < total && !g_aborted; ++steps) {
    char count[16];
    snprintf(count, sizeof count, "%d", steps + 1);
    SetDlgItemText(g_progress, 102, count);
    MSG m;
    while (!g_aborted && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Dialog keys are handled by IsDialogMessage; only what it declines is dispatched here.
      if (!g_progress || !IsDialogMessage(g_progress, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
    }
    // Without the script option the pauses make a full run last at least three seconds.
    if (!PlatformOption("script")) Sleep(10);
  }
  // The owner is enabled before the dialog goes, so that it can take the activation back.
  EnableWindow(main, TRUE);
  if (g_progress) DestroyWindow(g_progress);
  g_progress = nullptr;
  char done[64];
  snprintf(done, sizeof done, g_aborted ? "Aborted after %d items." : "Counted %d items.", steps);
  MessageBox(main, done, "Progress", MB_OK | MB_ICONINFORMATION);
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Command 16 runs only when another program sends it.
      RemoveMenu(GetMenu(hwnd), 16, MF_BYCOMMAND);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 10: {
          INT_PTR r = DialogBoxParam(g_instance, "DLG_GREET", hwnd, GreetProc,
                                     reinterpret_cast<LPARAM>("world"));
          (void)r;
          break;
        }
        case 11:
          RunProgress(hwnd);
          break;
        case 12:
          // Leads through WM_DESTROY and PostQuitMessage to the end of the loop in WinMain.
          DestroyWindow(hwnd);
          break;
        case 13:
          MessageBoxNum(hwnd, "Demo of the desktop layer.", "About", MB_OK | MB_ICONINFORMATION,
                        42);
          break;
        case 14:
          if (MessageBox(hwnd, "Command 14 arrived.\nQuit now?", "Remote",
                         MB_YESNO | MB_ICONQUESTION) == IDYES)
            DestroyWindow(hwnd);
          break;
        case 16:
          MessageBox(hwnd, "The hidden command ran.", "Hidden", MB_OK);
          break;
        case 15: {
          const char* dir = PlatformOption("export");
          std::string path = std::string(dir ? dir : "/tmp") + "/demo-report.txt";
          if (FILE* f = fopen(path.c_str(), "w")) {
            for (int i = 1; i <= 60; ++i) fprintf(f, "Report line %d\n", i);
            // Closed before the viewer opens the path, so that all 60 lines are written out.
            fclose(f);
            OpenReportViewer(path.c_str());
          }
          break;
        }
        default:
          return DefWindowProc(hwnd, msg, wParam, lParam);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint validates the window even though nothing is drawn; without it WM_PAINT would
      // keep coming.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

const char* ProgramHelp() { return ProgramHelpText(); }

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  g_instance = instance;
  // Win32 always passes null for the previous instance, so the class is registered on each start.
  if (!previous) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "DemoMenu";
    wc.lpszClassName = "CspDemo";
    RegisterClass(&wc);
  }
  HWND main = CreateWindow("CspDemo", "Desktop Layer Demo", WS_OVERLAPPEDWINDOW, 20, 70, 500, 100,
                           nullptr, nullptr, instance, nullptr);
  // Returns before the message loop, which would have no window to end it.
  if (!main) return 1;
  ShowWindow(main, showCommand);
  UpdateWindow(main);
  if (commandLine[0]) {
    std::string text = std::string("Command line: ") + commandLine;
    if (const char* d = PlatformOption("data")) text += std::string("\nData: ") + d;
    MessageBox(main, text.c_str(), "Demo", MB_OK);
  }
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // The value given to PostQuitMessage, here 0.
  return static_cast<int>(msg.wParam);
}
