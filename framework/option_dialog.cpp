/*
 * Drives any OptionDialog description through one shared dialog procedure. ShowOptionDialog hands
 * the description's address to DialogBoxParam, WM_INITDIALOG stores it in the window's user data,
 * and WM_COMMAND reads it back, so the description must stay in place until the dialog ends. On OK
 * the steps run in turn, and the first one that says no leaves the dialog open.
 */
#include "framework/option_dialog.h"

namespace {

bool TakeName(HWND dialog, const OptionDialog& d) {
  if (d.report == nullptr || d.nameField == 0) return true;
  return TakeReportName(dialog, d.nameField, d.report, d.defaultName, d.nameLimit) != 0;
}

bool TakeOptions(HWND dialog, const OptionDialog& d) {
  return d.takeOptions == nullptr || d.takeOptions(dialog);
}

void Ok(HWND dialog, const OptionDialog& d) {
  // When the second step refuses, the first has already run; the next OK runs both again.
  if (d.optionsFirst) {
    if (!TakeOptions(dialog, d) || !TakeName(dialog, d)) return;
  } else {
    if (!TakeName(dialog, d) || !TakeOptions(dialog, d)) return;
  }
  if (d.question != nullptr &&
      MessageBox(dialog, d.question, d.caption, MB_OKCANCEL | d.questionIcon) != IDOK)
    return;
  if (d.run(dialog) != 0) EndDialog(dialog, 1);
}

INT_PTR CALLBACK OptionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtr(dialog, GWLP_USERDATA, lParam);
      const auto& d = *reinterpret_cast<const OptionDialog*>(lParam);
      if (d.init != nullptr) d.init(dialog);
      if (d.report != nullptr && d.nameField != 0)
        InitReportNameField(dialog, d.nameField, d.defaultName, d.nameLimit);
      SetFocus(GetDlgItem(dialog, d.focusField != 0 ? d.focusField : d.nameField));
      // FALSE keeps the focus set above; TRUE would let the system choose the control.
      return FALSE;
    }
    case WM_COMMAND: {
      const auto* d =
          reinterpret_cast<const OptionDialog*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
      // A command that arrives before WM_INITDIALOG finds no description yet.
      if (d == nullptr) return FALSE;
      if (d->command != nullptr) d->command(dialog, wParam);
      switch (LOWORD(wParam)) {
        case IDOK:
          Ok(dialog, *d);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

}  // namespace

// A dialog that cannot be created gives -1, so only 1 means a run that ended it.
int ShowOptionDialog(HWND owner, HINSTANCE instance, const OptionDialog* dialog) {
  return static_cast<int>(DialogBoxParam(instance, dialog->resource, owner, OptionDialogProc,
                                         reinterpret_cast<LPARAM>(dialog)));
}
