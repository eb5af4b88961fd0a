// Change Invalid Procedure Codes: finds procedures in the ledger whose
// procedure code no longer exists (for patients who do) and points them to
// a procedure code the user names, optionally asking for each and listing
// them in a report.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

// Runs a modal dialog that collects the options, then walks the procedure log once and repairs it
// entry by entry. AcceptOptions checks the input and stores it in the file's globals; RunChange
// and Report read those globals, so the options must be accepted before a run starts. For each
// entry the walk looks up the code and the patient, builds a text line, rewrites the entry if
// wanted and hands the line to Report. A report that cannot be written ends the walk, and the
// dialog then stays open.
constexpr const char* kDefaultReport = "proccode.err";
constexpr const char* kCaption = "Change Invalid Procedure Codes";
constexpr int kReportNameBox = 50;
constexpr int kCodeBox = 51;
constexpr int kConfirmBox = 52;
constexpr int kReportBox = 53;
constexpr int kCodeMax = 9;
constexpr int kNameMax = 26;

HINSTANCE g_instance = nullptr;
// Filled in two steps: AcceptOptions sets the file name, then RunChange starts the report, but
// only when g_createReport is set.
ReportFile g_report = {"   Invalid Procedure Code List - ", kTitleClock, ""};
char g_newCode[kCodeMax + 1] = "";
// The log stores this numeric id, not the code text. g_newCode serves only for the "(changed to
// ...)" remark.
int32_t g_newCodeId = 0;
bool g_confirm = false;
bool g_createReport = false;

std::vector<unsigned char> RecordBuffer(int table) {
  // A table missing from the schema still yields a zeroed 64-byte buffer rather than an empty one.
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return std::vector<unsigned char>(length + 64, 0);
}

using Record = std::vector<unsigned char>;

int32_t I32(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
uint8_t U8(const Record& r, int offset) { return rec::GetU8(r.data(), r.size(), offset); }

// The tooth column. The first tooth decides between numbered (1 to 32) and
// lettered teeth; a last tooth of 0 or equal to the first is one tooth.
std::string ToothColumn(const Record& entry) {
  int from = U8(entry, proclog::ToothFrom);
  int to = U8(entry, proclog::ToothTo);
  char column[16];
  // Single teeth and ranges both come out five characters wide: 3 alone gives "  3  ", 3 to 5
  // gives " 3- 5". Lettered teeth are stored from 33 upwards, and adding 32 turns 33 into 'A'
  // (65).
  if (from == 0)
    snprintf(column, sizeof column, " ");
  else if (to == 0 || to == from)
    snprintf(column, sizeof column, from <= 32 ? " %2d  " : "  %c  ",
             from <= 32 ? from : from + 32);
  else if (from > 32)
    snprintf(column, sizeof column, " %c-%c ", from + 32, to + 32);
  else
    snprintf(column, sizeof column, "%2d-%2d", from, to);
  return column;
}

std::string EntryLine(const Record& entry, const Record& patient) {
  char name[64] = "";
  std::string last =
      rec::GetText(patient.data(), patient.size(), pat::LastName, pat::LastNameWidth);
  std::string first =
      rec::GetText(patient.data(), patient.size(), pat::FirstName, pat::FirstNameWidth);
  std::string middle =
      rec::GetText(patient.data(), patient.size(), pat::MiddleInitial, pat::MiddleInitialWidth);
  // The middle initial goes into the packing as well, and the result is cut to kNameMax
  // afterwards.
  CSP_PackName(name, last.c_str(), first.c_str(), middle.c_str(), kNameMax);
  std::string line = std::string(name).substr(0, kNameMax);
  char money[32];
  CSP_FormatMoney(money, I32(entry, proclog::Amount));
  char date[32];
  CSP_FormatNDate2000(date, I32(entry, proclog::Date));
  line += "  " + ToothColumn(entry) + "  " + money + "  " + date;
  return line;
}

// Appends a line to the report when one is made. False when the report
// could not be written: the run stops then, so that no change goes
// unrecorded (the failure is shown when the run ends).
bool Report(const std::string& line) {
  if (!g_createReport) return true;
  return AppendReportLine(&g_report, line.c_str()) != 0;
}

// RunChange opens the tables in this order and closes them in reverse.
TableDesc* const kTables[] = {&TD_PAT, &TD_PROCCODE, &TD_PROC_LOG};

// False when the run was stopped by its report (the dialog stays open).
bool RunChange(HWND owner) {
  // The report is started before any table is opened, so a failure here has only the report to
  // close.
  if (g_createReport && !StartReport(&g_report)) {
    ShowReportFailure(owner, &g_report, kCaption);
    CloseReport(&g_report);
    return false;
  }
  size_t opened = 0;
  for (; opened < sizeof kTables / sizeof kTables[0]; ++opened) {
    // When a table does not open, the ones before it are closed again: if the third fails, opened
    // is 2 and the second and first are closed. The result is true because the report did not stop
    // the run, so the dialog ends.
    if (OPNFIL(kTables[opened]) != 0) {
      while (opened > 0) CLSFIL(kTables[--opened]);
      CloseReport(&g_report);
      return true;
    }
  }

  SetAbortLine(owner, "Procedure Count", 0);
  Record entry = RecordBuffer(FN_PROC_LOG_DATA);
  Record copy = RecordBuffer(FN_PROC_LOG_DATA);
  Record code = RecordBuffer(FN_PROCCODE_DATA);
  Record patient = RecordBuffer(FN_PAT_DATA);
  long read = 0;
  long invalid = 0;
  if (FRSREC(FN_PROC_LOG_IDX2, entry.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
  } else {
    for (;;) {
      ++read;
      // The poll comes before the entry is touched, so an abort falls between two entries. Entries
      // already changed keep their new code.
      if (CheckAbort()) break;
      bool stop = false;
      // Entries with status 'Z' are counted as read but are neither checked nor changed.
      if (U8(entry, proclog::Status) != 'Z') {
        int32_t codeId = I32(entry, proclog::ProcCodeId);
        int32_t patientId = I32(entry, proclog::PatientId);
        // The order of the tests matters. isamError must be looked at before the patient lookup
        // can overwrite it, and only "not found" marks the code as invalid; another read error
        // leaves the entry alone. The patient comes last and must exist, since EntryLine needs the
        // record for the name.
        if (FindRecord(owner, &TD_PROCCODE, FN_PROCCODE_IDX1, &codeId, 4, code.data()) != 0 &&
            isamError == CDB_ERR_NOT_FOUND &&
            FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data()) == 0) {
          std::string line = EntryLine(entry, patient);
          // The question is asked only when g_confirm is set. After a No the entry keeps its code
          // but is still listed, without the "(changed to ...)" remark.
          if (g_confirm && MessageBox(owner, line.c_str(), "Invalid Procedure - REPLACE?",
                                      MB_YESNO | MB_ICONSTOP) == IDNO) {
            stop = !Report(line);
          } else {
            // The change is made in a copy so that entry keeps the old code and can be written
            // back if the report line fails.
            copy = entry;
            rec::SetI32(copy.data(), copy.size(), proclog::ProcCodeId, g_newCodeId);
            bool changed = false;
            // A failed write does not end the run: the line is reported without the remark, and
            // changed stays false so that nothing is written back.
            if (WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, copy.data()) != 0) {
              ShowMessage("\nerror LLWrite, %d", isamError);
            } else {
              line += std::string(" (changed to ") + g_newCode + ")";
              changed = true;
            }
            stop = !Report(line);
            // The report cannot list the change: the entry keeps its code.
            if (stop && changed) WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, entry.data());
          }
          // Counts the entries found invalid, including those the user declined and those whose
          // write failed.
          ++invalid;
        }
      }
      char counts[48];
      // With 1200 entries read and 7 invalid the progress line shows "1200 - 7".
      snprintf(counts, sizeof counts, "%ld - %ld", read, invalid);
      SetAbortLine(owner, counts, 1);
      if (stop) break;
      // "Not found" is the normal end of the walk and shows no message.
      if (NXTREC(FN_PROC_LOG_IDX2, entry.data()) != 0) {
        // The walk cannot go on past a read that failed.
        if (isamError != CDB_ERR_NOT_FOUND) ShowMessage("\nerror NXTREC, %d", isamError);
        break;
      }
    }
  }
  for (size_t i = opened; i > 0; --i) CLSFIL(kTables[i - 1]);
  // Asked after the tables are closed. Returning false keeps the dialog open, so the user can
  // choose another report name or run without a report.
  if (ReportFailed(&g_report)) {
    ShowReportFailure(owner, &g_report, kCaption);
    CloseReport(&g_report);
    return false;
  }
  CloseReport(&g_report);
  return true;
}

// Takes the options from the dialog; false when the dialog stays.
bool AcceptOptions(HWND dialog) {
  char text[kCodeMax + 1] = "";
  GetDlgItemText(dialog, kCodeBox, text, sizeof text);
  if (text[0] == '\0') {
    ShowMessage("No Procedure Code Entered.");
    SetFocus(GetDlgItem(dialog, kCodeBox));
    return false;
  }
  // The key is a fixed ten bytes padded with zeros: "A12" becomes three characters and seven
  // zeros. The text holds at most nine characters, so at least one zero always remains.
  char key[10] = {};
  std::memcpy(key, text, std::strlen(text));
  Record code = RecordBuffer(FN_PROCCODE_DATA);
  int16_t fileNumber = 0;
  // Finding the record proves that the replacement code exists and supplies the id that the log
  // entries will receive.
  if (ReadRecordOnce(dialog, 0, &TD_PROCCODE, FN_PROCCODE_IDX3, key, sizeof key, code.data(),
                     &fileNumber) != 0) {
    ShowMessage("Procedure Code %s Not Valid!", text);
    SetFocus(GetDlgItem(dialog, kCodeBox));
    return false;
  }
  char name[kReportNameMax + 1] = "";
  GetDlgItemText(dialog, kReportNameBox, name, sizeof name);
  // An empty name skips the check; SetReportName below is given kDefaultReport as well.
  if (name[0] != '\0' && !CheckReportName(dialog, name)) return false;

  // The globals are set only once every check has passed, so a refused OK leaves the earlier
  // options as they were. Both arrays have the same size, so the terminating zero is copied too.
  std::memcpy(g_newCode, text, sizeof g_newCode);
  g_newCodeId = I32(code, proccode::ProcCodeId);
  g_confirm = IsDlgButtonChecked(dialog, kConfirmBox) == BST_CHECKED;
  g_createReport = IsDlgButtonChecked(dialog, kReportBox) == BST_CHECKED;
  SetReportName(&g_report, name, kDefaultReport);
  return true;
}

INT_PTR CALLBACK ChangeCodesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // The limits match the buffers in AcceptOptions, which hold one more byte for the
      // terminating zero.
      SendDlgItemMessage(dialog, kCodeBox, EM_LIMITTEXT, kCodeMax, 0);
      SendDlgItemMessage(dialog, kReportNameBox, EM_LIMITTEXT, kReportNameMax, 0);
      SetDlgItemText(dialog, kReportNameBox, kDefaultReport);
      CheckDlgButton(dialog, kConfirmBox, BST_UNCHECKED);
      CheckDlgButton(dialog, kReportBox, BST_UNCHECKED);
      SetFocus(GetDlgItem(dialog, kCodeBox));
      // FALSE tells Windows that the focus has been set here; TRUE would move it to the default
      // control.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (!AcceptOptions(dialog)) return TRUE;
          if (MessageBox(dialog, "Run Proc Code Change?", "Data Base Change",
                         MB_OKCANCEL | MB_ICONSTOP) != IDOK)
            return TRUE;
          // Without the abort dialog nothing is run and the options dialog stays open.
          if (!OpenAbortDialogWide(dialog, g_instance, "Abort Invalid Code Check", 1)) return TRUE;
          {
            bool ran = RunChange(dialog);
            // The dialog is enabled before the abort dialog closes so that it can take the
            // activation back. Windows would pass it to another window if the owner were still
            // disabled.
            EnableWindow(dialog, TRUE);
            CloseAbortDialog(dialog);
            // An aborted run also counts as ran, so the dialog closes after it.
            if (ran) EndDialog(dialog, 1);
          }
          return TRUE;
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

int ChangeInvalidProcCodes(HWND owner, HINSTANCE instance) {
  // Kept for OpenAbortDialogWide, which needs the instance when the run starts.
  g_instance = instance;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHG_PROCCODE", owner, ChangeCodesProc, 0));
}
