// The option dialog of a utility that writes a report: a modal dialog with
// the utility's option boxes, its report name field and OK / Cancel. The
// dialog procedure is shared; each utility describes its dialog:
//
//   WM_INITDIALOG: `init` sets the option boxes, the name field is readied
//     with the default name (InitReportNameField) and the focus goes to
//     `focusField` (the name field when 0).
//   WM_COMMAND: `command` sees every command first (date fields tidy their
//     text there).
//   OK: the options (`takeOptions`) and the report name (TakeReportName)
//     are taken, in the order `optionsFirst` says; either refusing keeps the
//     dialog open (the user was told why). Then `question` is asked (OK and
//     Cancel, with `questionIcon`, in the caption); Cancel keeps the dialog
//     open. Then `run`: nonzero ends the dialog with 1, 0 keeps it open.
//   Cancel: ends the dialog with 0.
//
// A dialog that writes no report leaves `report` null and `nameField` 0:
// there is no name to ready or take, and the focus goes to `focusField`.
#pragma once

#include <windows.h>

#include "framework/report.h"

struct OptionDialog {
  const char* resource;  // the dialog template
  const char* caption;   // the utility's caption, for its question
  ReportFile* report;    // bound to the name taken from the field; null: none
  int nameField;         // 0: the dialog has no report name field
  const char* defaultName;
  const char* question;  // nullptr: none
  UINT questionIcon;
  int (*run)(HWND dialog);
  void (*init)(HWND dialog) = nullptr;
  bool (*takeOptions)(HWND dialog) = nullptr;
  bool optionsFirst = false;
  int focusField = 0;
  void (*command)(HWND dialog, WPARAM wParam) = nullptr;
  int nameLimit = kReportNameMax;
};

// Shows the dialog over the owner; its result (1 after a run that ended
// it, 0 after Cancel).
int ShowOptionDialog(HWND owner, HINSTANCE instance, const OptionDialog* dialog);
