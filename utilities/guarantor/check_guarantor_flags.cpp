// Check Guarantor Flags: every patient who heads his own family gets both
// the guarantor flag and the head-of-household flag; each patient changed
// is listed in the report.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultReport = "Chkflags.err";
constexpr const char* kCaption = "Cuspora Maintenance Utility";
constexpr int kReportNameField = 50;

ReportFile g_report = {"** Check/Fix Guarantor Flags Maintenance Utility ** ", kTitleClockNoLf, ""};

using Record = std::vector<unsigned char>;

std::string Text(const Record& r, int offset, int width) {
  return rec::GetText(r.data(), r.size(), offset, width);
}

// Sets both flags of a family head that lacks one and reports it. A
// rewrite that fails is shown and leaves the patient off the report. False
// when the report line could not be written; the patient then keeps the
// flags it had.
bool SetFlags(HWND owner, Record& patient) {
  const uint8_t oldGuarantor = rec::GetU8(patient.data(), patient.size(), pat::GuarantorFlag);
  const uint8_t oldHead = rec::GetU8(patient.data(), patient.size(), pat::HeadOfHouseholdFlag);
  rec::SetU8(patient.data(), patient.size(), pat::GuarantorFlag, 1);
  rec::SetU8(patient.data(), patient.size(), pat::HeadOfHouseholdFlag, 1);
  LKISAM(2);
  int written = WriteRecord(owner, &TD_PAT, FN_PAT_DATA, patient.data());
  LKISAM(0);
  if (written != 0) {
    MessageBox(owner, "Error in Patient Record Write!", "Cuspora", MB_OK | MB_ICONSTOP);
    return true;
  }
  char line[160];
  snprintf(line, sizeof line, "Set Guarantor and HofH flags - %s, %s %s \r\n",
           Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
           Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
           Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth).c_str());
  if (AppendReportRaw(&g_report, line)) return true;
  // The report cannot list the change, so the old flags go back.
  rec::SetU8(patient.data(), patient.size(), pat::GuarantorFlag, oldGuarantor);
  rec::SetU8(patient.data(), patient.size(), pat::HeadOfHouseholdFlag, oldHead);
  LKISAM(2);
  WriteRecord(owner, &TD_PAT, FN_PAT_DATA, patient.data());
  LKISAM(0);
  return false;
}

}  // namespace

int SetGuarantorFlags(HWND owner) {
  if (MessageBox(owner, "Run Check Guarantor Flags?", kCaption, MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK)
    return 0;
  if (!StartReport(&g_report)) {
    // Nothing is changed without its report.
    ShowReportFailure(owner, &g_report, kCaption);
    CloseReport(&g_report);
    return 0;
  }
  if (!OpenTable(&TD_PAT)) {
    CloseReport(&g_report);
    return 0;
  }
  Record patient(pat::kSize + 64, 0);
  if (FRSREC(FN_PAT_DATA, patient.data()) != 0) {
    // An empty table ends quietly; a read error is shown.
    if (isamError != CDB_ERR_NOT_FOUND) CSP_DBError(owner, TD_PAT.table, isamError, isamFileNum);
    CloseTable(&TD_PAT);
    CloseReport(&g_report);
    return 0;
  }
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  int result = 1;
  for (;;) {
    int32_t id = rec::GetI32(patient.data(), patient.size(), pat::PatientId);
    if (id == rec::GetI32(patient.data(), patient.size(), pat::FamilyId) &&
        (rec::GetU8(patient.data(), patient.size(), pat::GuarantorFlag) == 0 ||
         rec::GetU8(patient.data(), patient.size(), pat::HeadOfHouseholdFlag) == 0) &&
        !SetFlags(owner, patient)) {
      result = 0;
      break;
    }
    if (NXTREC(FN_PAT_DATA, patient.data()) != 0) {
      if (isamError != CDB_ERR_NOT_FOUND) {
        CSP_DBError(owner, TD_PAT.table, isamError, isamFileNum);
        result = 0;
      }
      break;
    }
  }
  CloseTable(&TD_PAT);
  SetCursor(previous);
  if (ReportFailed(&g_report)) {
    ShowReportFailure(owner, &g_report, kCaption);
    result = 0;
  }
  if (!CloseReport(&g_report)) result = 0;
  return result;
}

namespace {

INT_PTR CALLBACK FlagsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitReportNameField(dialog, kReportNameField, kDefaultReport);
      SetFocus(GetDlgItem(dialog, kReportNameField));
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          if (!TakeReportName(dialog, kReportNameField, &g_report, kDefaultReport)) return TRUE;
          if (SetGuarantorFlags(dialog) != 0) EndDialog(dialog, 1);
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

int CheckGuarantorFlags(HWND owner, HINSTANCE instance) {
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHKGUARFLAGS", owner, FlagsDialogProc, 0));
}
