// Change Aging Date / Initial Balance Date: replaces one date by another in
// the aging date of the guarantor aging records and in the date of the
// ledger's initial-balance entries, listing each change in a change log.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/datefield.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultLog = "agedate.log";
constexpr const char* kCaption = "Aging Date Change";
constexpr int kOldDateField = 160;
constexpr int kNewDateField = 161;
constexpr int kAgingBox = 162;
constexpr int kInitialBalanceBox = 163;
constexpr int kLogNameField = 164;
constexpr int kDateFieldMax = 10;

using Record = std::vector<unsigned char>;

// Run state, set at each OK
HINSTANCE g_instance = nullptr;
// Both boxes may be cleared: the run then only starts and closes the log, and changes no record.
bool g_changeAgingDate = true;
bool g_changeInitialBalanceDate = true;
ReportFile g_log = {" Aging Date / Initial Balance Date Change List - ", kTitleClock, ""};

// The 64 bytes past the record's own size are zeroed too. The readers below pass the padded length
// as the buffer size, so it is the buffer, not the record, that bounds their offsets.
Record NewRecord(size_t size) { return Record(size + 64, 0); }
int32_t I32(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
uint8_t U8(const Record& r, int offset) { return rec::GetU8(r.data(), r.size(), offset); }

// The guarantor as the log names him: his name, or "<Guar. ID n>" when he
// is not on file, so that a record of a guarantor who is gone still has its
// line.
std::string GuarantorName(HWND owner, int32_t guarantorId) {
  // The lookup relies on the patient table that RunAgingDateChange holds open around both passes.
  // Any failed lookup, not just a missing patient, gives the id form: guarantor 57 becomes "<Guar.
  // ID 57>".
  Record patient = NewRecord(pat::kSize);
  if (FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &guarantorId, 4, patient.data()) != 0)
    return "<Guar. ID " + std::to_string(guarantorId) + ">";
  std::string last =
      rec::GetText(patient.data(), patient.size(), pat::LastName, pat::LastNameWidth);
  std::string first =
      rec::GetText(patient.data(), patient.size(), pat::FirstName, pat::FirstNameWidth);
  std::string middle =
      rec::GetText(patient.data(), patient.size(), pat::MiddleInitial, pat::MiddleInitialWidth);
  char text[160] = "";
  CSP_PackName(text, last.c_str(), first.c_str(), middle.c_str(), 26);
  return text;
}

// A rewrite that failed: the record keeps its date, and the log says so.
// False when the log could not be written.
bool LogWriteError(HWND owner, int32_t guarantorId, const char* what, int error) {
  // A line longer than the buffer is cut by snprintf, not written past its end.
  const std::string name = GuarantorName(owner, guarantorId);
  char line[200];
  snprintf(line, sizeof line, "%s --  !!ERROR %d, %s date not changed \r\n", name.c_str(), error,
           what);
  return AppendReportRaw(&g_log, line) != 0;
}

// Shows records read, then records changed: "120 - 3" means that 3 of the 120 read so far were
// rewritten.
void ShowCounts(HWND owner, long read, long changed) {
  char text[48];
  snprintf(text, sizeof text, "%ld - %ld", read, changed);
  SetAbortLine(owner, text, 1);
}

// Walks the whole aging table in index order and rewrites each record whose date equals oldDate
// exactly. The walk ends at the last record, on an abort, on a read error or when the log cannot
// be written. Records changed before an abort keep the new date.
void ChangeAgingDates(HWND owner, int32_t oldDate, int32_t newDate) {
  if (!OpenTable(&TD_AGING)) return;
  SetAbortLine(owner, "Aging Count", 0);
  long read = 0;
  long changed = 0;
  Record agingRecord = NewRecord(aging::kSize);
  if (FRSREC(FN_AGING_IDX1, agingRecord.data()) != 0) {
    // An empty aging table is nothing to change.
    if (isamError != CDB_ERR_NOT_FOUND) ShowMessage("\nerror FRSREC, %d", isamError);
    CloseTable(&TD_AGING);
    return;
  }
  // FRSREC has already filled the buffer, so each round deals with the record in hand and reads
  // the next one at its end.
  for (;;) {
    ++read;
    if (CheckAbort()) break;
    if (I32(agingRecord, aging::AgingDate) == oldDate) {
      int32_t guarantorId = I32(agingRecord, aging::GuarantorId);
      rec::SetI32(agingRecord.data(), agingRecord.size(), aging::AgingDate, newDate);
      if (WriteRecord(owner, &TD_AGING, FN_AGING_DATA, agingRecord.data()) != 0) {
        // Copied at once, so that the message and the log line both report this failure even if a
        // later table call sets isamError.
        int error = isamError;
        ShowMessage("\nerror LLWrite, %d", error);
        if (!LogWriteError(owner, guarantorId, "Aging", error)) break;
      } else {
        // Counted before its log line is written. If that line fails, the loop ends before
        // ShowCounts, so a change that was taken back is not shown.
        ++changed;
        const std::string name = GuarantorName(owner, guarantorId);
        if (!AppendReportRaw(&g_log,
                             (name + "  " + " --  Aging date changed " + " \r\n").c_str())) {
          // The log cannot list the change: the record keeps its old date.
          rec::SetI32(agingRecord.data(), agingRecord.size(), aging::AgingDate, oldDate);
          WriteRecord(owner, &TD_AGING, FN_AGING_DATA, agingRecord.data());
          break;
        }
      }
    }
    ShowCounts(owner, read, changed);
    if (NXTREC(FN_AGING_IDX1, agingRecord.data()) != 0) {
      // Running out of records also arrives as an error code; only other codes are shown to the
      // user.
      if (isamError != CDB_ERR_NOT_FOUND) ShowMessage("\nerror NXTREC, %d", isamError);
      break;
    }
  }
  CloseTable(&TD_AGING);
}

// All three fields must match: status 'Z' with kind 0 and subtype 1 qualifies, while the same
// entry with subtype 2 does not.
bool IsInitialBalance(const Record& entry) {
  return U8(entry, proclog::Status) == 'Z' && U8(entry, proclog::TransKind) == 0 &&
         U8(entry, proclog::TransSubType) == 1;
}

// The same walk as ChangeAgingDates, over the ledger. The date alone is not enough here: other
// ledger entries dated oldDate are read and counted but keep their date.
void ChangeInitialBalanceDates(HWND owner, int32_t oldDate, int32_t newDate) {
  if (!OpenTable(&TD_PROC_LOG)) {
    ShowMessage("\nError %d Opening Procedure File", isamError);
    return;
  }
  SetAbortLine(owner, "Initial Bal Count", 0);
  long read = 0;
  long changed = 0;
  Record entry = NewRecord(proclog::kSize);
  if (FRSREC(FN_PROC_LOG_IDX1, entry.data()) != 0) {
    if (isamError != CDB_ERR_NOT_FOUND) ShowMessage("\nerror FRSREC, %d", isamError);
    CloseTable(&TD_PROC_LOG);
    return;
  }
  for (;;) {
    ++read;
    if (CheckAbort()) break;
    if (IsInitialBalance(entry) && I32(entry, proclog::Date) == oldDate) {
      int32_t guarantorId = I32(entry, proclog::GuarantorId);
      rec::SetI32(entry.data(), entry.size(), proclog::Date, newDate);
      // The entry is written before its log line, so a logged change is one the table has
      // accepted. The price is the second write below, which restores oldDate when the line fails.
      if (WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, entry.data()) != 0) {
        int error = isamError;
        ShowMessage("\nerror LLWrite, %d", error);
        if (!LogWriteError(owner, guarantorId, "Initial Balance", error)) break;
      } else {
        ++changed;
        const std::string name = GuarantorName(owner, guarantorId);
        if (!AppendReportRaw(&g_log,
                             (name + " --  Initial Balance date changed " + " \r\n").c_str())) {
          // The log cannot list the change: the entry keeps its old date.
          rec::SetI32(entry.data(), entry.size(), proclog::Date, oldDate);
          WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, entry.data());
          break;
        }
      }
    }
    ShowCounts(owner, read, changed);
    if (NXTREC(FN_PROC_LOG_IDX1, entry.data()) != 0) {
      if (isamError != CDB_ERR_NOT_FOUND) ShowMessage("\nerror NXTREC, %d", isamError);
      break;
    }
  }
  CloseTable(&TD_PROC_LOG);
}

}  // namespace

// Runs the chosen passes between opening and closing the log. It returns 1 only when every log
// line and the closing of the log succeeded; on 0 the dialog stays open.
int RunAgingDateChange(HWND owner, int32_t oldDate, int32_t newDate) {
  if (!StartReport(&g_log)) {
    // Nothing is changed without its log.
    ShowReportFailure(owner, &g_log, kCaption);
    CloseReport(&g_log);
    return 0;
  }
  // Held open for both passes because each log line looks up the guarantor's name here.
  if (!OpenTable(&TD_PAT)) {
    CloseReport(&g_log);
    return 0;
  }
  if (g_changeAgingDate) ChangeAgingDates(owner, oldDate, newDate);
  // A log that failed in the first pass rules out the second, which could not list its changes
  // either.
  if (g_changeInitialBalanceDate && !ReportFailed(&g_log))
    ChangeInitialBalanceDates(owner, oldDate, newDate);
  CloseTable(&TD_PAT);
  if (ReportFailed(&g_log)) {
    // The records after the failed line keep their dates; the dialog stays open.
    ShowReportFailure(owner, &g_log, kCaption);
    CloseReport(&g_log);
    return 0;
  }
  // A log that fails only on closing also counts as a failed run, although the dates have been
  // changed by then.
  return CloseReport(&g_log) ? 1 : 0;
}

namespace {

INT_PTR CALLBACK AgingDateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CheckDlgButton(dialog, kAgingBox, BST_CHECKED);
      CheckDlgButton(dialog, kInitialBalanceBox, BST_CHECKED);
      SendDlgItemMessage(dialog, kOldDateField, EM_LIMITTEXT, kDateFieldMax, 0);
      SendDlgItemMessage(dialog, kNewDateField, EM_LIMITTEXT, kDateFieldMax, 0);
      InitReportNameField(dialog, kLogNameField, kDefaultLog);
      SetFocus(GetDlgItem(dialog, kOldDateField));
      // FALSE tells Windows that the focus was set here; TRUE would move it to the dialog's
      // default control.
      return FALSE;
    case WM_COMMAND:
      // Called for every command, before the switch, because wParam carries the notification code
      // as well as the control id.
      ReformatDateField(dialog, wParam);
      switch (LOWORD(wParam)) {
        case IDOK: {
          int32_t oldDate = 0;
          int32_t newDate = 0;
          // Each check that fails returns with the dialog still open, before any record has been
          // touched.
          if (!ReadDateField(dialog, kOldDateField, &oldDate, 1)) return TRUE;
          if (!ReadDateField(dialog, kNewDateField, &newDate, 1)) return TRUE;
          g_changeAgingDate = IsDlgButtonChecked(dialog, kAgingBox) == BST_CHECKED;
          g_changeInitialBalanceDate =
              IsDlgButtonChecked(dialog, kInitialBalanceBox) == BST_CHECKED;
          if (!TakeReportName(dialog, kLogNameField, &g_log, kDefaultLog)) return TRUE;
          if (MessageBox(dialog, "Run Aging Date Change?", kCaption, MB_OKCANCEL | MB_ICONSTOP) !=
              IDOK)
            return TRUE;
          // Must be open before the run starts: both passes write their counts to it and poll it
          // through CheckAbort.
          if (!OpenAbortDialogWide(dialog, g_instance, "Abort Aging Date Change", 1)) return TRUE;
          int result = RunAgingDateChange(dialog, oldDate, newDate);
          // The dialog is enabled before the abort window closes, since Windows cannot activate a
          // disabled window and would pass activation elsewhere.
          EnableWindow(dialog, TRUE);
          CloseAbortDialog(dialog);
          if (result == 1) EndDialog(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

int ChangeAgingDate(HWND owner, HINSTANCE instance) {
  // Kept for the dialog procedure, which needs it to open the abort dialog. The value returned is
  // EndDialog's: 1 after a completed run, 0 on cancel.
  g_instance = instance;
  return static_cast<int>(
      DialogBoxParam(instance, "DLG_CHG_AGINGDATE", owner, AgingDateDialogProc, 0));
}
