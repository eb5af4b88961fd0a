// Change Data Base (State): replaces one two-letter state by another in the
// address records, the insurance plan records, or both, counting the records
// changed in a small count dialog that can abort the run.
#include <cstring>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/option_dialog.h"
#include "framework/record_buffer.h"
#include "framework/table_walk.h"
#include "utilities/utilities.h"

namespace {

constexpr int kMatchField = 50;
constexpr int kNewField = 51;
constexpr int kAddressBox = 55;
constexpr int kPlanBox = 56;
constexpr int kCountField = 11;
// Well above the two letters of a state, so that "Ohio" reaches FormatState whole and is refused
// instead of being cut to "Oh".
constexpr int kFieldLimit = 20;
constexpr int kInvalidStateMessage = 9056;

HINSTANCE g_instance = nullptr;
// Two capital letters and a terminator, or all zeros when the field was left empty.
char g_match[3] = "";
char g_new[3] = "";
int g_changeAddresses = 0;
int g_changePlans = 0;
CountDialog g_count = {};

// Reports a refused field, selects its text so that typing replaces it, and clears `out`. The
// result is always 0, so ReadStateField can return it directly as its own refusal.
int ShowStateFieldError(HWND dialog, int control, char* out, int number) {
  CSP_MessageNum(dialog, 6, number, 0, 0, 0);
  HWND field = GetDlgItem(dialog, control);
  SetFocus(field);
  SendMessage(field, EM_SETSEL, 0, -1);
  out[0] = out[1] = out[2] = '\0';
  return 0;
}

// An empty field is accepted as a blank state: as the match it finds records whose first two state
// bytes are zero, as the replacement it clears the state.
int ReadStateField(HWND dialog, int control, char* out) {
  char text[kFieldLimit + 1] = "";
  GetDlgItemText(dialog, control, text, sizeof text);
  if (text[0] == '\0') {
    out[0] = out[1] = out[2] = '\0';
    return 1;
  }
  if (!FormatState(out, text))
    return ShowStateFieldError(dialog, control, out, kInvalidStateMessage);
  return 1;
}

// Stops at the first refused field, so the focus stays there. g_match may be set by then; the next
// OK reads it again.
int ReadChangeStateOptions(HWND dialog) {
  if (!ReadStateField(dialog, kMatchField, g_match)) return 0;
  if (!ReadStateField(dialog, kNewField, g_new)) return 0;
  g_changeAddresses = IsDlgButtonChecked(dialog, kAddressBox) == BST_CHECKED ? 1 : 0;
  g_changePlans = IsDlgButtonChecked(dialog, kPlanBox) == BST_CHECKED ? 1 : 0;
  return 1;
}

// kPassEnded also covers a pass whose first record could not be read; only an abort keeps
// ChangeState from going on to the next table.
enum { kPassAborted = 0, kPassEnded = 1 };

// One pass over a table in index order: every record whose state holds
// exactly the two bytes of `match` gets `replacement`.
int ChangePass(HWND owner, TableDesc* table, int dataFile, int indexFile, int stateOffset,
               const char* match, const char* replacement) {
  // The caller has opened the table; this pass closes it on every path out.
  unsigned long count = 0;
  Record record = RecordBuffer(table->table);
  if (FRSREC(indexFile, record.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    CloseTable(table);
    return kPassEnded;
  }
  int failedReads = 0;
  for (;;) {
    // Lets the count dialog handle its messages, so that a click can set abortFlag. The flag is
    // tested between records, and records already changed stay changed.
    PumpCountDialog(&g_count);
    if (g_count.abortFlag) {
      CloseTable(table);
      return kPassAborted;
    }
    if (record[stateOffset] == static_cast<unsigned char>(match[0]) &&
        record[stateOffset + 1] == static_cast<unsigned char>(match[1])) {
      // The change is made in a copy, so the buffer the walk goes on with stays as it was read.
      Record copy = record;
      copy[stateOffset] = static_cast<unsigned char>(replacement[0]);
      copy[stateOffset + 1] = static_cast<unsigned char>(replacement[1]);
      copy[stateOffset + 2] = 0;
      if (WriteRecord(owner, table, dataFile, copy.data()) != 0)
        ShowMessage("\nerror LLWrite, %d", isamError);
      ++count;
      if (g_count.window != nullptr)
        SetDlgItemInt(g_count.window, kCountField, static_cast<UINT>(count), FALSE);
    }
    // failedReads lives outside the loop because NextInWalk carries its count from one step to the
    // next.
    if (NextInWalk(indexFile, record.data(), &failedReads) != kWalkNext) break;
  }
  CloseTable(table);
  return kPassEnded;
}

// Addresses come first, then plans. Returns 0 only for an abort, and an abort among the addresses
// leaves the plans untouched.
int ChangeState(HWND owner, const char* match, const char* replacement) {
  if (g_changeAddresses && OpenTable(&TD_ADDRESS)) {
    if (ChangePass(owner, &TD_ADDRESS, FN_ADDRESS_DATA, FN_ADDRESS_IDX1, address::State, match,
                   replacement) == kPassAborted)
      return 0;
  }
  if (!g_changePlans) return 1;
  if (!OpenTable(&TD_INSPLAN)) {
    ShowMessage("\nError %d  Opening Insurance File", isamError);
    return 1;
  }
  if (ChangePass(owner, &TD_INSPLAN, FN_INSPLAN_DATA, FN_INSPLAN_IDX1, insplan::State, match,
                 replacement) == kPassAborted)
    return 0;
  return 1;
}

// The result stays 0 when the count dialog cannot be opened, the same as for an abort. The option
// dialog is enabled again on every path so that it takes input.
int RunStateChange(HWND dialog) {
  int result = 0;
  if (OpenCountDialog(&g_count, dialog, g_instance, "DLG_CHGABORT"))
    result = ChangeState(dialog, g_match, g_new);
  CloseCountDialog(&g_count);
  EnableWindow(dialog, TRUE);
  return result;
}

// Both boxes start checked, while the flags stay 0 until OK reads the boxes.
void InitChangeStateDialog(HWND dialog) {
  g_changeAddresses = 0;
  g_changePlans = 0;
  CheckDlgButton(dialog, kAddressBox, BST_CHECKED);
  CheckDlgButton(dialog, kPlanBox, BST_CHECKED);
  SendDlgItemMessage(dialog, kMatchField, EM_LIMITTEXT, kFieldLimit, 0);
  SendDlgItemMessage(dialog, kNewField, EM_LIMITTEXT, kFieldLimit, 0);
}

bool TakeChangeStateOptions(HWND dialog) { return ReadChangeStateOptions(dialog) != 0; }

// No report: the boxes, the two state fields, the question, then the run
// (an aborted run keeps the dialog open).
OptionDialog MakeChangeStateDialog() {
  OptionDialog d{};
  d.resource = "DLG_CHG";
  d.caption = "Data Base Change";
  d.question = "Run Data Base Change?";
  d.questionIcon = MB_ICONSTOP;
  d.run = RunStateChange;
  d.init = InitChangeStateDialog;
  d.takeOptions = TakeChangeStateOptions;
  d.focusField = kMatchField;
  return d;
}

}  // namespace

// `out` needs room for three bytes. "oh" gives "OH"; empty text gives 1 with `out` all zeros; "O1"
// or "Ohio" gives 0, also with zeros. Whether such a state exists is not checked.
int FormatState(char* out, const char* text) {
  out[0] = out[1] = out[2] = '\0';
  size_t length = strlen(text);
  if (length == 0) return 1;
  if (length != 2) return 0;
  // Letters are gathered here first, so a bad second letter never leaves `out` half filled.
  char letters[2];
  for (int i = 0; i < 2; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c < 'A' || c > 'Z')
      return 0;
    letters[i] = c;
  }
  out[0] = letters[0];
  out[1] = letters[1];
  return 1;
}

int ChangeDatabaseState(HWND owner, HINSTANCE instance) {
  // Set before the dialog opens, because RunStateChange needs it to load the count dialog.
  g_instance = instance;
  static const OptionDialog dialog = MakeChangeStateDialog();
  return ShowOptionDialog(owner, instance, &dialog);
}
