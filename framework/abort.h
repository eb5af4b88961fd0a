// Progress dialogs that keep the program responsive and abortable while a
// utility walks a table on the main thread: the shared abort dialog (two
// centred lines and an Abort button, with a confirmation) and the count
// dialogs of single utilities (numeric counters; any command aborts).
#pragma once

#include <windows.h>

#include <cstdint>

// Shared abort dialog
extern int32_t AbortFlag;  // 1 once the user confirmed the abort
extern HWND AbortWindow;   // the open abort dialog, 0 when none

int OpenAbortDialog(HWND owner, HINSTANCE instance, const char* title, int placementFlag);
int OpenAbortDialogWide(HWND owner, HINSTANCE instance, const char* title, int placementFlag);
void SetAbortLine(HWND owner, const char* text, int line);
int CheckAbort();
void CloseAbortDialog(HWND owner);
int PumpAbortMessages();

// A count dialog of one utility: its own abort flag and window.
struct CountDialog {
  int32_t abortFlag;
  HWND window;
  HWND owner;
};

// Creates the count dialog `resource` modeless over the owner and disables
// the owner while it is open. Returns 1 when the dialog exists.
int OpenCountDialog(CountDialog* dialog, HWND owner, HINSTANCE instance, const char* resource);
// Handles every waiting message; 1 while not aborted.
int PumpCountDialog(CountDialog* dialog);
// Shows a number in one of the dialog's count fields.
void SetCountField(CountDialog* dialog, int controlId, long value);
// Destroys the dialog unless an abort already did, and enables the owner.
void CloseCountDialog(CountDialog* dialog);
