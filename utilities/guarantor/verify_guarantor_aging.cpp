// Verify Guarantor/Aging: finds guarantor aging records whose guarantor is
// no longer in the patient table, lists the ledger entries billed to that
// guarantor and, in deleting mode, removes those entries with their notes,
// the guarantor's claims with their claim information and notes, and the
// aging record itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/ledger_columns.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultReport = "GUARFILE.ERR";
constexpr const char* kCaption = "Verify Guarantor/Aging";
constexpr int kReportNameField = 50;
constexpr int kTotalField = 11;
constexpr int kMissingField = 12;

// CheckAgingRecords returns just kRunError or kRunComplete. kRunReportFailed travels from
// WalkLedger to its caller so that deletions stop, and an abort is returned as kRunComplete.
enum { kRunError = 0, kRunComplete = 1, kRunAborted = 2, kRunReportFailed = 3 };

// Run state
HINSTANCE g_instance = nullptr;
int32_t g_deletingMode = 0;
ReportFile g_report = {"   Guarantor/Aging Check - ", kTitleSuiteDate, ""};
CountDialog g_progress = {};
long g_agingRead = 0;
long g_badCount = 0;

// Record buffers sized from the catalogue, so a record is never read past
// its buffer whatever the table's length.
std::vector<unsigned char> RecordBuffer(int table) {
  // A table the catalogue does not know gives length 0, which still yields 64 zero bytes rather
  // than an empty buffer.
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return std::vector<unsigned char>(length + 64, 0);
}

using Record = std::vector<unsigned char>;

int32_t I32(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
uint8_t U8(const Record& r, int offset) { return rec::GetU8(r.data(), r.size(), offset); }

using ledger::PutCut;
using ledger::PutText;

// ---------------------------------------------------------------------------
// Deletion of a note: type 1 for a ledger entry (EntryId), type 11 for a
// claim (ClaimKeyId); the second id is 0. No note is no failure. Returns 0
// or the engine error that stopped it.
// ---------------------------------------------------------------------------
int DeleteNote(HWND owner, uint8_t type, int32_t id) {
  // TD_NOTES is not among kTables, so each call opens and closes it. The -1 keeps a failed open
  // from looking like success when isamError is 0.
  if (!OpenTable(&TD_NOTES)) return isamError != 0 ? isamError : -1;
  unsigned char key[9 + 20] = {};
  // The key is the type in byte 0, the id in bytes 1 to 4 and the second id in bytes 5 to 8, left
  // at zero by the initializer. The note of claim key 7 thus has 11, then 7, then 0; the last 20
  // bytes are spare.
  key[0] = type;
  rec::SetI32(key, sizeof key, 1, id);
  std::vector<unsigned char> note = RecordBuffer(TD_NOTES.table);  // finds copy the fixed part
  int error = 0;
  for (;;) {
    if (EQLREC(FN_NOTES_IDX1, BLDKEY(FN_NOTES_IDX1, key), note.data()) == 0) {
      // DELREC is given no key: it removes the record EQLREC has just made current.
      if (DELREC(FN_NOTES_DATA) != 0) {
        error = isamError;
        CSP_MessageNum(owner, 6, 3142, isamError, isamFileNum, 0);
      }
      break;
    }
    if (isamError == CDB_ERR_NOT_FOUND) break;
    // A locked note is tried again for as long as the user picks Retry; another answer ends as an
    // error.
    if (isamError == CDB_ERR_LOCKED && CSP_LockedRetry(owner, TD_NOTES.table) == IDRETRY) continue;
    error = isamError;
    CSP_MessageNum(owner, 6, 3026, isamError, isamFileNum, 0);
    break;
  }
  CloseTable(&TD_NOTES);
  return error;
}

// ---------------------------------------------------------------------------
// Listing of one ledger entry
// ---------------------------------------------------------------------------
std::string DefinitionText(HWND owner, uint8_t type, uint8_t id) {
  // The two key bytes are the definition's type and id; LedgerLine asks with type 9 for
  // adjustments and 6 for payments. A definition that cannot be read puts a text in the column
  // instead of failing the listing.
  unsigned char key[2] = {type, id};
  std::vector<unsigned char> def = RecordBuffer(TD_DEF.table);
  if (FindRecord(owner, &TD_DEF, FN_DEF_IDX1, key, 2, def.data()) != 0) return "Def Read Error";
  std::string text = rec::GetText(def.data(), def.size(), def::DefText, def::DefTextWidth);
  // The first character is dropped from the shown text. The empty check is needed because
  // substr(1) throws on an empty string.
  return text.empty() ? text : text.substr(1);
}

// The tooth column; a per-quadrant code shows its quadrant instead.
std::string ToothColumn(const Record& entry, const Record& code) {
  uint8_t treatArea = U8(code, proccode::TreatArea);
  uint8_t autoCode = U8(code, proccode::AutoCodeType);
  // Treatment area 4 passes tooth 0 here and has the quadrant letters written over characters 1
  // and 2, so the text must be at least three characters long. Quadrant 3 shows LL; a value
  // outside 1 to 4 shows blanks.
  int from = treatArea == 4 ? 0 : U8(entry, proclog::ToothFrom);
  char middle = (treatArea == 2 && autoCode == 4) ? '*' : '-';
  std::string text = ledger::ToothColumn(from, U8(entry, proclog::ToothTo), middle);
  if (treatArea == 4) {
    static const char* const kQuadrants[] = {"  ", "UR", "UL", "LL", "LR"};
    int quadrant = U8(entry, proclog::Quadrant);
    const char* q = (quadrant >= 1 && quadrant <= 4) ? kQuadrants[quadrant] : "  ";
    text[1] = q[0];
    text[2] = q[1];
  }
  return text;
}

// Every result is three characters, which fills columns 77 to 79 of the ledger line. For status
// 'i' without a plan claim, state 4 marks the insurance by number: primary alone gives 1**,
// secondary alone **2, both 1*2. With a plan claim just the primary state counts, 2 giving Acc and
// 3 Rej.
std::string InsuranceColumn(const Record& entry) {
  char status = static_cast<char>(U8(entry, proclog::Status));
  int32_t claimId = I32(entry, proclog::ClaimId);
  int32_t planClaimId = I32(entry, proclog::PlanClaimId);
  uint8_t primary = U8(entry, proclog::PrimaryInsState);
  uint8_t secondary = U8(entry, proclog::SecondaryInsState);
  if (status == 'f') return claimId == 0 ? "No " : "   ";
  if (status != 'i') return "   ";
  if (planClaimId == 0) {
    std::string text = "No ";
    if (primary == 4 || secondary == 4) {
      text = "***";
      if (primary == 4) text[0] = '1';
      if (secondary == 4) text[2] = '2';
    }
    return text;
  }
  if (primary == 2) return "Acc";
  if (primary == 3) return "Rej";
  return "   ";
}

std::string LedgerLine(HWND owner, const Record& entry) {
  // The line is laid out by fixed columns counted from 0: date at 0, guarantor at 8, tooth at 23,
  // code at 28, mark at 33, description at 34, amount at 64, provider at 72, insurance at 77. A
  // change of one width has to leave the next column free.
  std::string line(80, ' ');
  PutText(line, 0, ledger::DateColumn(I32(entry, proclog::Date)));
  char guarantor[32];
  snprintf(guarantor, sizeof guarantor, "  %d", I32(entry, proclog::GuarantorId));
  PutCut(line, 8, 15, guarantor);
  // Column 33 holds one mark, so a posted entry shows * even if its plus mark is set too.
  if (U8(entry, proclog::PostedFlag) != 0)
    line[33] = '*';
  else if (U8(entry, proclog::PlusMarkFlag) != 0)
    line[33] = '+';

  // Non-procedure transactions are told apart by their kind; procedures
  // (any other status) show their code.
  bool transaction = U8(entry, proclog::Status) == 'Z';
  // Kinds 0, 1, 2, 3, 4 and 7 have their own text. A transaction of another kind drops into the
  // last branch and is shown like a procedure.
  uint8_t kind = U8(entry, proclog::TransKind);
  uint8_t subType = U8(entry, proclog::TransSubType);
  if (transaction && kind == 3) {
    PutText(line, 28, " Pay ");
    PutText(line, 34, "Insurance Payment");
  } else if (transaction && kind == 4) {
    PutText(line, 28, " Fin ");
    PutText(line, 34, "Finance Charge");
  } else if (transaction && kind == 0) {
    PutText(line, 28, "-Bal-");
    PutText(line, 34,
            subType == 0 ? "------ Balance Forward ------" : " Initial Balance             ");
  } else if (transaction && kind == 7) {
    PutText(line, 28, " Adj ");
    PutText(line, 34, "Special Adj");
  } else if (transaction && kind == 2) {
    PutText(line, 28, " Adj ");
    PutText(line, 34, DefinitionText(owner, 9, subType));
  } else if (transaction && kind == 1) {
    PutText(line, 28, " Pay ");
    PutText(line, 34, DefinitionText(owner, 6, subType));
  } else {
    std::vector<unsigned char> code = RecordBuffer(TD_PROCCODE.table);
    int32_t codeId = I32(entry, proclog::ProcCodeId);
    if (FindRecord(owner, &TD_PROCCODE, FN_PROCCODE_IDX1, &codeId, 4, code.data()) != 0) {
      PutText(line, 34, "Error in Read");
      std::fill(code.begin(), code.end(), 0);
    } else {
      PutCut(line, 28, 5,
             rec::GetText(code.data(), code.size(), proccode::ProcCode, proccode::ProcCodeWidth));
      PutCut(line, 34, 30,
             rec::GetText(code.data(), code.size(), proccode::Description,
                          proccode::DescriptionWidth));
    }
    PutText(line, 23, ToothColumn(entry, code));
    PutText(line, 77, InsuranceColumn(entry));
  }

  ledger::PutMoney(line, 64, 8, I32(entry, proclog::Amount));
  if (U8(entry, proclog::ProviderId) != 0)
    PutText(line, 72, ledger::FixedChars(entry.data(), entry.size(), proclog::ProviderId, 4));
  return line + "\r\n";
}

// ---------------------------------------------------------------------------
// The three report lines of a bad aging record. False when the report could
// not be written.
// ---------------------------------------------------------------------------
bool ReportBadAging(const Record& aging) {
  int32_t buckets[4] = {I32(aging, aging::Aging0To30), I32(aging, aging::Aging31To60),
                        I32(aging, aging::Aging61To90), I32(aging, aging::AgingOver90)};
  char text[160];
  snprintf(text, sizeof text, "Bad Aging Record: %d\tAgingDate: %s\r\n",
           I32(aging, aging::GuarantorId), ledger::DateText(I32(aging, aging::AgingDate)).c_str());
  // The first line that fails ends the block. CheckAgingRecords calls this before it touches the
  // guarantor's records, so a failure here leaves them undeleted.
  if (!AppendReportRaw(&g_report, text)) return false;

  if (!AppendReportRaw(&g_report, ledger::BucketsLine(5, "Aged Balance:  ", buckets).c_str()))
    return false;

  snprintf(text, sizeof text, "   Last Pmt Date: %s  Amt: %s  Bill Type:%d\r\n",
           ledger::DateText(I32(aging, aging::LastPaymentDate)).c_str(),
           ledger::MoneyText(I32(aging, aging::LastPaymentAmount)).c_str(),
           U8(aging, aging::BillingType));
  return AppendReportRaw(&g_report, text) != 0;
}

// ---------------------------------------------------------------------------
// The ledger entries and the claims of a missing guarantor. An entry is
// deleted only after its report line is written; a failed line stops the walk
// with kRunReportFailed.
// ---------------------------------------------------------------------------
void WalkLedger(HWND owner, int32_t guarantorId, int* result) {
  std::vector<unsigned char> entry = RecordBuffer(TD_PROC_LOG.table);
  // The key is just the 4-byte guarantor id, the front of the index key, so the walk covers
  // entries of every status and posted flag. The caller must have declared the sets and selected
  // set 0.
  int status = FRSSET(FN_PROC_LOG_IDX3, &guarantorId, entry.data(), 4);
  bool first = true;
  while (status == 0) {
    if (!AppendReportRaw(&g_report, LedgerLine(owner, entry).c_str())) {
      *result = kRunReportFailed;
      return;
    }
    if (g_deletingMode) {
      int32_t entryId = I32(entry, proclog::EntryId);
      if (DELREC(FN_PROC_LOG_DATA) != 0) ShowMessage("\nError deleting transaction, %d", isamError);
      // The note is deleted under set 1 so that set 0 keeps its place in the ledger for NXTSET.
      SELSET(1);
      DeleteNote(owner, 1, entryId);
      SELSET(0);
    }
    first = false;
    status = NXTSET(FN_PROC_LOG_IDX3, entry.data());
  }
  // The loop ends on a nonzero status; only not-found means the entries simply ran out.
  if (isamError != CDB_ERR_NOT_FOUND) {
    ShowMessage(
        first ? "\nError reading 1st Ledger record, %d" : "\nError reading next ledger record, %d",
        isamError);
    *result = kRunError;
  }
}

// Goes through the guarantor's claims under set 2. Nothing is written to the report here, and in
// listing mode the claim information is still read, so one that is missing makes the run an error.
// A failed deletion is shown and noted in result, and the walk goes on with the next claim.
void WalkClaims(HWND owner, int32_t guarantorId, int* result) {
  std::vector<unsigned char> claim = RecordBuffer(TD_CLAIM.table);
  std::vector<unsigned char> info = RecordBuffer(TD_CLAIMINFO.table);
  SELSET(2);
  int status = FRSSET(FN_CLAIM_IDX3, &guarantorId, claim.data(), 4);
  bool first = true;
  while (status == 0) {
    int32_t infoId = I32(claim, claim::ClaimInfoId);
    if (infoId != 0) {
      // The find has to come first, because DeleteRecord is given no id and works on the record
      // just found.
      if (FindRecord(owner, &TD_CLAIMINFO, FN_CLAIMINFO_IDX1, &infoId, 4, info.data()) != 0) {
        ShowMessage("\nError reading claim information to delete, %d", isamError);
        *result = kRunError;
      } else if (g_deletingMode && DeleteRecord(owner, &TD_CLAIMINFO, FN_CLAIMINFO_DATA) != 0) {
        ShowMessage("\nError deleting claim information, %d", isamError);
        *result = kRunError;
      }
    }
    SELSET(3);
    if (g_deletingMode) {
      int32_t claimKey = I32(claim, claim::ClaimKeyId);
      if (int error = DeleteNote(owner, 11, claimKey); error != 0) {
        ShowMessage("\nError deleting claim note, %d", error);
        *result = kRunError;
      }
      if (DELREC(FN_CLAIM_DATA) != 0) {
        ShowMessage("\nError deleting claim, %d", isamError);
        *result = kRunError;
      }
    }
    SELSET(2);
    first = false;
    status = NXTSET(FN_CLAIM_IDX3, claim.data());
  }
  if (isamError != CDB_ERR_NOT_FOUND) {
    ShowMessage(first ? "\nError reading 1st claim, %d" : "\nError reading next claim, %d",
                isamError);
    *result = kRunError;
  }
}

TableDesc* const kTables[] = {&TD_AGING,     &TD_PAT,      &TD_PROC_LOG, &TD_CLAIM,
                              &TD_CLAIMINFO, &TD_PROCCODE, &TD_DEF};

}  // namespace

// Runs through the aging table and treats a guarantor with no patient record as bad. g_progress
// must be open and g_deletingMode set beforehand. For a bad record the order is report block,
// ledger entries, claims, then the aging record.
int CheckAgingRecords(HWND window) {
  g_agingRead = 0;
  g_badCount = 0;
  // The report exists before anything is read or changed; without it the run
  // does not start.
  if (!StartReport(&g_report) ||
      (g_deletingMode &&
       !AppendReportRaw(&g_report,
                        "Delete Records Option Turned On. These Records Have Been "
                        "Deleted!!!!!\r\n\r\n"))) {
    ShowReportFailure(window, &g_report, kCaption);
    CloseReport(&g_report);
    return kRunError;
  }

  size_t opened = 0;
  for (; opened < sizeof kTables / sizeof kTables[0]; ++opened) {
    if (!OpenTable(kTables[opened])) {
      while (opened > 0) CloseTable(kTables[--opened]);
      return kRunError;
    }
  }

  int result = kRunComplete;
  std::vector<unsigned char> aging = RecordBuffer(TD_AGING.table);
  std::vector<unsigned char> patient = RecordBuffer(TD_PAT.table);
  if (FRSREC(FN_AGING_IDX1, aging.data()) != 0) {
    ShowMessage("\nError reading 1st Aging record, %d", isamError);
    result = kRunError;
  } else {
    for (;;) {
      // The abort flag is tested between records, so a guarantor whose deletion has begun is not
      // left half done by an abort.
      PumpCountDialog(&g_progress);
      if (g_progress.abortFlag) {
        result = kRunAborted;
        break;
      }
      ++g_agingRead;
      SetCountField(&g_progress, kTotalField, g_agingRead);
      SetCountField(&g_progress, kMissingField, g_badCount);

      int32_t guarantorId = I32(aging, aging::GuarantorId);
      int found = FindRecord(window, &TD_PAT, FN_PAT_IDX1, &guarantorId, 4, patient.data());
      // Only not-found proves the guarantor missing. Another lookup error must not lead to
      // deletions, so it marks the run as an error and moves to the next record.
      if (found == CDB_ERR_NOT_FOUND) {
        if (!ReportBadAging(aging)) {
          result = kRunReportFailed;
          break;
        }
        ++g_badCount;
        // Four sets: 0 for the ledger walk, 1 for entry notes, 2 for the claim walk, 3 for claim
        // deletions. RELSETS must follow on both ways out of this branch, ahead of the next
        // DCLSETS.
        DCLSETS(4);
        SELSET(0);
        WalkLedger(window, guarantorId, &result);
        // Claims and the aging record are left alone, so a later run finds this guarantor again.
        if (result == kRunReportFailed) {
          RELSETS();
          break;
        }
        WalkClaims(window, guarantorId, &result);
        // Last of the guarantor's records to go, since it is what leads a run to the others.
        if (g_deletingMode && DELREC(FN_AGING_DATA) != 0) {
          ShowMessage("\nError deleting guarantor, %d", isamError);
          result = kRunError;
        }
        RELSETS();
      } else if (found != 0) {
        result = kRunError;
      }

      if (NXTREC(FN_AGING_IDX1, aging.data()) != 0) {
        if (isamError != CDB_ERR_NOT_FOUND) {
          ShowMessage("\nError reading next guarantor, %d", isamError);
          result = kRunError;
        }
        break;
      }
    }
  }

  for (size_t i = sizeof kTables / sizeof kTables[0]; i > 0; --i) CloseTable(kTables[i - 1]);

  if (result == kRunReportFailed) {
    ShowReportFailure(window, &g_report, kCaption);
    CloseReport(&g_report);
    return kRunError;
  }

  const std::string rule = std::string(70, '-') + "\r\n";
  AppendReportRaw(&g_report, rule.c_str());
  char closing[160];
  if (result == kRunError) {
    snprintf(closing, sizeof closing, "**** Error, Report Not Complete ******\r\n");
  } else if (result == kRunAborted) {
    snprintf(closing, sizeof closing, "**** Report Aborted , Report Not Complete ******\r\n");
    // The dialog treats an abort as a finished run and closes; the closing line already records
    // that the report is incomplete.
    result = kRunComplete;
  } else {
    snprintf(closing, sizeof closing,
             "* Report Complete, Aging Records Read = %ld   # with Problems = %ld\r\n", g_agingRead,
             g_badCount);
  }
  AppendReportRaw(&g_report, closing);
  AppendReportRaw(&g_report, rule.c_str());
  if (ReportFailed(&g_report)) {
    // The closing lines were lost; every record line before them was written.
    ShowReportFailure(window, &g_report, kCaption);
    result = kRunError;
  }
  if (!CloseReport(&g_report)) result = kRunError;
  return result;
}

namespace {

// Returns 0, which keeps the options dialog open, when the user declines, the count dialog cannot
// open or the run ends in error.
int RunVerification(HWND dialog) {
  if (MessageBox(dialog, "Run Guarantor/Aging Verification?", kCaption,
                 MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return 0;
  if (!OpenCountDialog(&g_progress, dialog, g_instance, "DLG_CHKABORTGUAR")) return 0;
  int result = CheckAgingRecords(dialog);
  CloseCountDialog(&g_progress);
  return result != kRunError ? 1 : 0;
}

INT_PTR CALLBACK VerifyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitReportNameField(dialog, kReportNameField, kDefaultReport);
      SetFocus(GetDlgItem(dialog, kReportNameField));
      // FALSE keeps the focus just set; TRUE would let Windows move it to the default control.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          if (!TakeReportName(dialog, kReportNameField, &g_report, kDefaultReport)) return TRUE;
          if (RunVerification(dialog) != 0) EndDialog(dialog, 1);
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

int VerifyGuarantorAging(HWND owner, HINSTANCE instance, int32_t deletingMode) {
  // Both globals must be set before DialogBoxParam, which does not return until the dialog ends;
  // the whole run happens inside that call.
  g_instance = instance;
  g_deletingMode = deletingMode;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHKGUAR", owner, VerifyDialogProc, 0));
}
