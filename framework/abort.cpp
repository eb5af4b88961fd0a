/*
 * Shows modeless dialogs that let the user stop a long run. One kind keeps its state in globals,
 * the other in a CountDialog owned by the caller. Opening a dialog disables the owner window, so
 * the run has to pump messages between its steps, through CheckAbort or PumpCountDialog, or the
 * dialog can't react. Closing it enables the owner again. The pump functions return 1 to go on,
 * while CheckAbort returns 1 to stop.
 */
#include "framework/abort.h"

#include <cstdio>
#include <cstring>

#include <winext.h>

#include "platform/csp/include/csp32.h"

int32_t AbortFlag = 0;
HWND AbortWindow = nullptr;

namespace {

constexpr int kAbortButton = 101;
constexpr int kTopLine = 103;
constexpr int kBottomLine = 102;
constexpr UINT_PTR kRepaintTimer = 1;

HWND g_abortOwner = nullptr;
int16_t g_placementCode = 10;
char g_title[32] = "ABORT";
const char* g_confirmText = "Abort Procedure?";
const char* g_confirmCaption = "ABORT";
int (*g_pump)() = nullptr;

INT_PTR CALLBACK AbortDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CSP_PlaceDialog(dialog, g_abortOwner, g_placementCode);
      SetWindowText(dialog, g_title);
      g_confirmText = "Abort Procedure?";
      g_confirmCaption = "ABORT";
      // The timer repaints the dialog every two seconds, whenever the run pumps messages.
      SetTimer(dialog, kRepaintTimer, 2000, nullptr);
      return 1;
    case WM_TIMER:
      InvalidateRect(dialog, nullptr, TRUE);
      UpdateWindow(dialog);
      return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == kAbortButton && HIWORD(wParam) == 0) {
        if (MessageBox(dialog, g_confirmText, g_confirmCaption, MB_OKCANCEL | MB_ICONINFORMATION) ==
            IDOK) {
          AbortFlag = 1;
          DestroyWindow(dialog);
          // SetAbortLine and PumpAbortMessages test this pointer, so it must not keep the
          // destroyed window.
          AbortWindow = nullptr;
        }
        return 1;
      }
      return 0;
    case WM_DESTROY:
      KillTimer(dialog, kRepaintTimer);
      return 1;
    default:
      return 0;
  }
}

// The owner, placement code and title are set before the dialog is created, because WM_INITDIALOG
// runs inside CreateDialogParam and reads them. An empty or null title becomes "ABORT", and a
// longer one is cut to 31 characters.
int OpenAbortFrom(const char* resource, HWND owner, HINSTANCE instance, const char* title,
                  int placementFlag) {
  AbortFlag = 0;
  g_abortOwner = owner;
  g_placementCode = placementFlag == 1 ? 10 : 11;
  const char* caption = (title != nullptr && title[0] != '\0') ? title : "ABORT";
  snprintf(g_title, sizeof g_title, "%s", caption);
  AbortWindow = CreateDialogParam(instance, resource, owner, AbortDialogProc, 0);
  if (AbortWindow != nullptr) {
    HWND button = GetDlgItem(AbortWindow, kAbortButton);
    ShowWindow(button, SW_SHOW);
    EnableWindow(button, TRUE);
  }
  g_pump = PumpAbortMessages;
  if (AbortWindow != nullptr) {
    EnableWindow(owner, FALSE);
    return 1;
  }
  // Without a dialog this only makes sure that the owner is enabled.
  CloseAbortDialog(owner);
  return 0;
}

// The CountDialog pointer arrives through lParam and is kept with the window, so the struct has to
// outlive it. Unlike AbortDialogProc, this one asks for no confirmation.
INT_PTR CALLBACK CountDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dialog, GWLP_USERDATA, lParam);
      return 1;
    case WM_COMMAND: {
      auto* count = reinterpret_cast<CountDialog*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
      if (count != nullptr) {
        count->abortFlag = 1;
        count->window = nullptr;
      }
      DestroyWindow(dialog);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

int OpenAbortDialog(HWND owner, HINSTANCE instance, const char* title, int placementFlag) {
  return OpenAbortFrom("DLG_ABORT_ABORT", owner, instance, title, placementFlag);
}

int OpenAbortDialogWide(HWND owner, HINSTANCE instance, const char* title, int placementFlag) {
  return OpenAbortFrom("DLG_ABORT_ABORT3", owner, instance, title, placementFlag);
}

void SetAbortLine(HWND, const char* text, int line) {
  if (AbortWindow == nullptr) return;
  SetDlgItemText(AbortWindow, line == 0 ? kTopLine : kBottomLine, text);
}

int PumpAbortMessages() {
  MSG msg;
  // At most 100 messages are handled per call, so a busy queue can't hold up the run.
  for (int handled = 0; handled < 100 && AbortFlag == 0; ++handled) {
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    if (msg.message == WM_QUIT) {
      // PeekMessage has taken the quit off the queue, so it is posted again for the outer loop to
      // end on.
      PostQuitMessage(static_cast<int>(msg.wParam));
      AbortFlag = 1;
      break;
    }
    // A message that the dialog has handled must not be dispatched a second time.
    if (AbortWindow != nullptr && IsDialogMessage(AbortWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (ProgramEndRequested()) AbortFlag = 1;
  return AbortFlag == 0;
}

int CheckAbort() {
  if (AbortFlag != 0) return 1;
  // Until a dialog has been opened, g_pump is null and no messages are handled.
  if (g_pump != nullptr) g_pump();
  return AbortFlag != 0;
}

void CloseAbortDialog(HWND owner) {
  // The owner is enabled before the dialog goes, so that Windows can activate it again.
  EnableWindow(owner, TRUE);
  if (AbortFlag == 0 && AbortWindow != nullptr) {
    DestroyWindow(AbortWindow);
    AbortWindow = nullptr;
  }
}

int OpenCountDialog(CountDialog* dialog, HWND owner, HINSTANCE instance, const char* resource) {
  dialog->abortFlag = 0;
  dialog->owner = owner;
  dialog->window = CreateDialogParam(instance, resource, owner, CountDialogProc,
                                     reinterpret_cast<LPARAM>(dialog));
  // On failure the owner hasn't been disabled yet, and the null window turns SetCountField into a
  // no-op.
  if (dialog->window == nullptr) return 0;
  // Running two utilities nested is not supported: keep the menu out of reach.
  EnableWindow(owner, FALSE);
  return 1;
}

int PumpCountDialog(CountDialog* dialog) {
  MSG msg;
  while (dialog->abortFlag == 0 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The program is ending: the run stops as on Abort, and the quit goes
      // back on the queue for the main loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      dialog->abortFlag = 1;
      break;
    }
    if (dialog->window != nullptr && IsDialogMessage(dialog->window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (ProgramEndRequested()) dialog->abortFlag = 1;
  return dialog->abortFlag == 0;
}

void SetCountField(CountDialog* dialog, int controlId, long value) {
  // TRUE makes the control show the value as signed, so a negative count keeps its minus sign.
  if (dialog->window != nullptr)
    SetDlgItemInt(dialog->window, controlId, static_cast<UINT>(value), TRUE);
}

void CloseCountDialog(CountDialog* dialog) {
  if (dialog->abortFlag == 0 && dialog->window != nullptr) {
    DestroyWindow(dialog->window);
    dialog->window = nullptr;
  }
  EnableWindow(dialog->owner, TRUE);
}
