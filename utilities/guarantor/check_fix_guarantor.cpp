// Check/Fix Guarantor: gives every guarantor without an aging record one
// with the practice's default billing type and its computed aging, and
// re-points ledger entries billed to another guarantor than their
// patient's current one. Every change and every failed change is written to
// the report with the names involved and a picture of the ledger entry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/ledger_columns.h"
#include "framework/option_dialog.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "utilities/guarantor/aging.h"
#include "utilities/utilities.h"

namespace {

// Walks the patient table, then the ledger, correcting records one at a time. CheckFixGuarantor
// shows the option dialog described by kOptions, TakeOptions stores the choices in globals, and
// RunCheckFixGuarantor creates the report, opens the tables and calls the walks the user chose.
// Report and database are kept in step: when the text for a change cannot be appended, the code
// goes back over that change to undo it, and the walk ends once ReportFailed is true. A record
// that could not be corrected is reported and does not end a walk.
constexpr const char* kDefaultReport = "FIXGUAR.ERR";
constexpr const char* kCaption = "Cuspora Maintenance Utility";
constexpr int kFixLedgerBox = 70;
constexpr int kBillingTypesBox = 71;
constexpr int kReportNameField = 50;

using ledger::PutCut;
using ledger::PutText;

// Run state, set by the dialog for one run
HINSTANCE g_instance = nullptr;
bool g_fixLedger = true;
bool g_createBillingTypes = true;
ReportFile g_report = {"", kTitleClock, ""};
// Looked up once at the start of AddMissingBillingTypes, so the aging records created in one run
// are aged against the same day.
int32_t g_agingDate = 0;

// Zero filled and 64 bytes longer than the table's record. Functions below that copy a caller's
// bytes into a Record resize it to the same length.
Record NewRecord(size_t size) { return Record(size + 64, 0); }

std::string PatientName(const Record& patient, int width) {
  std::string last = Text(patient, pat::LastName, pat::LastNameWidth);
  std::string first = Text(patient, pat::FirstName, pat::FirstNameWidth);
  std::string middle = Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth);
  char name[160] = "";
  CSP_PackName(name, last.c_str(), first.c_str(), middle.c_str(), width);
  return name;
}

std::string SocialSecurity(const Record& patient) {
  std::string number = Text(patient, pat::SocialSecurityNo, pat::SocialSecurityNoWidth);
  char text[64] = "";
  CSP_FormatSS(text, number.c_str());
  return text;
}

// "name (SS# 123-45-6789)" of a patient.
std::string NameAndSocialSecurity(const Record& patient) {
  return PatientName(patient, 40) + " (SS# " + SocialSecurity(patient) + ")";
}

std::string UnknownGuarantor(int32_t id) {
  char text[64];
  snprintf(text, sizeof text, "<Guar. ID %li unknown>", static_cast<long>(id));
  return text;
}

// A guarantor as the report names it; the record is read by its id.
std::string GuarantorText(HWND owner, int32_t id, const char* end) {
  // An id of 0 gives the same unknown text as one that cannot be read. The lookup can change
  // isamError, so a caller that reports an error code has to save it first.
  if (id != 0) {
    Record guarantor = NewRecord(pat::kSize);
    if (FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &id, 4, guarantor.data()) == 0)
      return NameAndSocialSecurity(guarantor) + end;
  }
  return UnknownGuarantor(id) + end;
}

// The text of a definition, "Error in Read" when it cannot be read.
std::string DefinitionText(HWND owner, uint8_t type, uint8_t id) {
  unsigned char key[2] = {type, id};
  Record def = NewRecord(def::kSize);
  if (ReadRecordOnce(owner, 0, &TD_DEF, FN_DEF_IDX1, key, 2, def.data(), nullptr) != 0)
    return "Error in Read";
  return Text(def, def::DefText, def::DefTextWidth);
}

}  // namespace

// The one-line picture of a ledger entry.
std::string FormatLedgerLine(HWND owner, const unsigned char* entryBytes,
                             const unsigned char* patientBytes) {
  Record entry(entryBytes, entryBytes + proclog::kSize);
  entry.resize(proclog::kSize + 64, 0);
  // The line starts as 100 blanks and the parts go to fixed columns: name 9 to 28, description
  // from 40, amount 72 to 79. What is not written stays blank, and a final resize cuts the line to
  // 85 columns for procedures and 80 for transactions.
  std::string line(100, ' ');
  PutText(line, 0, ledger::DateColumn(I32(entry, proclog::Date)));

  int32_t patientId = I32(entry, proclog::PatientId);
  Record patient = NewRecord(pat::kSize);
  bool havePatient = false;
  // The caller's patient is used when its id matches the entry, which saves a lookup. A null
  // pointer or another patient leads to a read by id, and an id of 0 to the unknown text.
  if (patientBytes != nullptr &&
      rec::GetI32(patientBytes, pat::kSize, pat::PatientId) == patientId) {
    std::memcpy(patient.data(), patientBytes, pat::kSize);
    havePatient = true;
  } else if (patientId != 0) {
    havePatient = FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data()) == 0;
  }
  PutCut(line, 9, 20, havePatient ? PatientName(patient, 25) : "<unknown patient>");

  const char status = static_cast<char>(U8(entry, proclog::Status));
  const int32_t amount = I32(entry, proclog::Amount);
  // Status 'Z' marks transactions, which show a kind instead of a procedure code; entries of other
  // statuses are drawn and returned in this branch.
  if (status != 'Z') {
    Record code = NewRecord(proccode::kSize);
    int32_t codeId = I32(entry, proclog::ProcCodeId);
    bool haveCode = ReadRecordOnce(owner, 0, &TD_PROCCODE, FN_PROCCODE_IDX1, &codeId, 4,
                                   code.data(), nullptr) == 0;
    std::string tooth =
        ledger::ToothColumn(U8(entry, proclog::ToothFrom), U8(entry, proclog::ToothTo));
    // For this treatment area the two characters of AreaText replace the second and third of the
    // tooth text. That text is put at column 29, so they show in columns 30 and 31.
    if (haveCode && U8(code, proccode::TreatArea) == 4) {
      std::string area = ledger::FixedChars(entry.data(), entry.size(), proclog::AreaText, 2);
      tooth[1] = area[0];
      tooth[2] = area[1];
    }
    PutText(line, 29, tooth);
    std::string codeText = haveCode ? Text(code, proccode::ProcCode, proccode::ProcCodeWidth) : "";
    codeText.resize(5, ' ');
    PutCut(line, 34, 5, codeText);
    PutCut(
        line, 40, 31,
        haveCode ? Text(code, proccode::Description, proccode::DescriptionWidth) : "Error in Read");
    switch (status) {
      case 'i':
        line[71] = 'T';
        break;
      case 'f':
        line[71] = 'C';
        break;
      case 'e':
      case 'd':
        line[71] = 'E';
        break;
      default:
        break;
    }
    ledger::PutMoney(line, 72, 8, amount);
    PutText(line, 81, ledger::FixedChars(entry.data(), entry.size(), proclog::ProviderId, 4));
    line.resize(85);
    return line;
  }

  const uint8_t kind = U8(entry, proclog::TransKind);
  const uint8_t subType = U8(entry, proclog::TransSubType);
  // The reference goes into columns 30 to 39 for kinds 1 and 3, the same two kinds
  // UpdateLastPayments takes as payments.
  if (kind == 1 || kind == 3)
    PutCut(line, 30, 10, Text(entry, proclog::ReferenceText, proclog::ReferenceTextWidth));
  std::string kindText;
  switch (kind) {
    case 0:
      kindText = "Balance Forward  ";
      break;
    case 1:
      kindText = DefinitionText(owner, 6, subType);
      break;
    case 2:
      kindText = DefinitionText(owner, 9, subType);
      break;
    case 3:
      kindText = "Insurance Payment";
      break;
    case 4:
      kindText = "Finance Charge   ";
      break;
    case 7:
      kindText = "Special Adj      ";
      break;
    default:
      break;  // a kind this report does not know leaves the column blank
  }
  PutCut(line, 40, 30, kindText);  // columns 40 to 69
  line[70] = ' ';
  line[71] = ' ';
  ledger::PutMoney(line, 72, 8, amount);
  line.resize(80);
  return line;
}

namespace {

// ---------------------------------------------------------------------------
// Billing types
// ---------------------------------------------------------------------------

int DefaultBillingType() {
  int type = CSP_ReadAppSettingInt("GENERAL", "DEF_BILLTYPE", 1, "CUSPORA");
  // A setting of 0 is turned into 1, since a billing type of 0 is what the report calls invalid.
  return type == 0 ? 1 : type;
}

bool IsGuarantor(const Record& patient) {
  // All four conditions must hold: a patient with id 5 counts when the family id and the guarantor
  // id are both 5 and both flags are 1. Being one's own guarantor is not enough.
  int32_t id = I32(patient, pat::PatientId);
  return id == I32(patient, pat::FamilyId) && id == I32(patient, pat::GuarantorId) &&
         U8(patient, pat::GuarantorFlag) == 1 && U8(patient, pat::HeadOfHouseholdFlag) == 1;
}

}  // namespace

// Returns 1 when the record exists already or was added, aged and written. An existing record is
// left as it is, with no line in the report. agingRecord is the caller's work buffer and is filled
// here.
int AddDefaultBillingType(HWND owner, int32_t guarantorId, int32_t agingDate,
                          unsigned char* agingRecord, const unsigned char* patientBytes) {
  Record found = NewRecord(aging::kSize);
  int lookup = FindRecord(owner, &TD_AGING, FN_AGING_IDX1, &guarantorId, 4, found.data());
  if (lookup == 0) return 1;

  int result = 0;
  bool added = false;
  bool aged = false;
  Record blank = NewRecord(aging::kSize);
  char heading[160];
  if (lookup == CDB_ERR_NOT_FOUND) {
    // The buffer may still hold the previous guarantor. Its buckets must start at zero, since
    // CalcGuarantorAging takes the values it finds as those already counted in the running totals.
    std::memset(agingRecord, 0, aging::kSize);
    rec::SetI32(agingRecord, aging::kSize, aging::GuarantorId, guarantorId);
    rec::SetI32(agingRecord, aging::kSize, aging::AgingDate, agingDate);
    rec::SetU8(agingRecord, aging::kSize, aging::BillingType,
               static_cast<uint8_t>(DefaultBillingType()));
    // Kept as the record looks before aging, with the guarantor id set and the buckets zero; the
    // undo below needs both.
    std::memcpy(blank.data(), agingRecord, aging::kSize);
    added = AddRecord(owner, &TD_AGING, FN_AGING_DATA, agingRecord) == 0;
    // The record is added first, then aged, then written again with its buckets. If the aging
    // fails, the added record stays with its billing type and the report gets the error heading.
    aged = added && CalcGuarantorAging(owner, guarantorId, agingRecord) == 1;
    if (aged) {
      if (WriteRecord(owner, &TD_AGING, FN_AGING_DATA, agingRecord) == 0)
        result = 1;
      else
        CSP_MessageNum(owner, 3, 3174, isamError, isamFileNum, 0);
    }
  }
  // Any other lookup failure adds nothing: another record might exist.
  if (result == 1)
    snprintf(heading, sizeof heading, ">>Default billing type added:\r\n");
  else
    snprintf(heading, sizeof heading,
             "!!ERROR adding billing type or calculating aging (%i %i):\r\n", isamError,
             isamFileNum);
  Record patient(patientBytes, patientBytes + pat::kSize);
  patient.resize(pat::kSize + 64, 0);
  std::string who(1, '\t');
  who += NameAndSocialSecurity(patient);
  if (!AppendReportTexts(&g_report, heading, who.c_str(), "\r\n") && added) {
    // The report cannot say the record was added, so it is taken out again
    // with its share of the running totals: the run stops with no change the
    // report does not list.
    if (aged) UpdateRunningTotals(owner, agingRecord, blank.data());
    // DeleteRecord is given no key, so the record is looked up again first to make it the current
    // one.
    if (FindRecord(owner, &TD_AGING, FN_AGING_IDX1, &guarantorId, 4, found.data()) == 0)
      DeleteRecord(owner, &TD_AGING, FN_AGING_DATA);
    return 0;
  }
  return result;
}

int AddMissingBillingTypes(HWND owner) {
  if (!WriteReport(&g_report,
                   "\r\nAdding missing default billing type to Guarantors with invalid billing "
                   "type (i.e. equal to 0):\r\n",
                   kReportAppend))
    return 0;
  g_agingDate = GetDefaultAgingDate(owner);
  SetAbortLine(owner, "Guarantor Count", 0);
  long counter = 0;
  Record patient = NewRecord(pat::kSize);
  Record agingRecord = NewRecord(aging::kSize);
  if (FRSREC(FN_PAT_IDX1, patient.data()) != 0) {
    if (isamError == CDB_ERR_NOT_FOUND) return 1;
    CSP_MessageNum(owner, 10, 3020, isamError, 0, 0);
    return 0;
  }
  for (;;) {
    if (IsGuarantor(patient)) {
      ++counter;
      char count[32];
      snprintf(count, sizeof count, "%ld", counter);
      SetAbortLine(owner, count, 1);
      // The result is not used: a guarantor whose record could not be added or aged is already in
      // the report, and the walk goes on with the next patient.
      AddDefaultBillingType(owner, I32(patient, pat::GuarantorId), g_agingDate, agingRecord.data(),
                            patient.data());
      if (ReportFailed(&g_report)) return 0;
    }
    if (CheckAbort()) return 0;
    // This goes on from the current patient, which works because UpdateRunningTotals puts the
    // patient table back after its own lookup.
    if (NXTREC(FN_PAT_IDX1, patient.data()) != 0) {
      if (isamError == CDB_ERR_NOT_FOUND) return 1;
      CSP_MessageNum(owner, 10, 3020, isamError, isamFileNum, 0);
      return 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Ledger guarantors
// ---------------------------------------------------------------------------

int FixLedgerEntryGuarantor(HWND owner, unsigned char* entryBytes) {
  Record entry(entryBytes, entryBytes + proclog::kSize);
  entry.resize(proclog::kSize + 64, 0);
  int32_t patientId = I32(entry, proclog::PatientId);
  Record patient = NewRecord(pat::kSize);
  // Preset to not found, so an entry with patient id 0 takes the same error path as one whose
  // patient is not on file.
  int lookup = CDB_ERR_NOT_FOUND;
  int16_t lookupError = CDB_ERR_NOT_FOUND;
  int16_t lookupFile = FN_PAT_DATA;
  if (patientId != 0) {
    lookup = FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data());
    // Saved at once, because the guarantor lookup and the picture made for the report can
    // overwrite both globals.
    lookupError = isamError;
    lookupFile = isamFileNum;
  }

  if (lookup != 0) {
    char heading[200];
    snprintf(heading, sizeof heading,
             "!!ERROR, could not find patient for the ledger entry, ledger not changed (%i "
             "%i):\r\n\tPat: <Pat. ID %li unknown>\r\n",
             lookupError, lookupFile, static_cast<long>(patientId));
    std::string guarantor =
        "\tLedger Entry Guar: " + GuarantorText(owner, I32(entry, proclog::GuarantorId), "\r\n");
    std::string picture = "\t" + FormatLedgerLine(owner, entry.data(), nullptr) + "\r\n";
    AppendReportTexts(&g_report, heading, guarantor.c_str(), picture.c_str());
    return 0;
  }

  int32_t oldGuarantor = I32(entry, proclog::GuarantorId);
  int32_t newGuarantor = I32(patient, pat::GuarantorId);
  if (oldGuarantor == newGuarantor) return 1;
  // A transaction of kind 7, drawn as Special Adj, keeps its guarantor even when it differs from
  // the patient's, and nothing is reported for it.
  if (U8(entry, proclog::Status) == 'Z' && U8(entry, proclog::TransKind) == 7) return 1;

  // The patient's guarantor must be on file: an entry is never billed to a
  // guarantor who does not exist. It stays with the guarantor it names and
  // the report says why.
  int guarantorLookup = CDB_ERR_NOT_FOUND;
  int16_t guarantorError = CDB_ERR_NOT_FOUND;
  int16_t guarantorFile = FN_PAT_DATA;
  if (newGuarantor != 0) {
    Record guarantor = NewRecord(pat::kSize);
    guarantorLookup = FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &newGuarantor, 4, guarantor.data());
    guarantorError = isamError;
    guarantorFile = isamFileNum;
  }
  if (guarantorLookup != 0) {
    char text[200];
    snprintf(text, sizeof text,
             "!!ERROR, could not find the patient's guarantor, ledger not changed (%i %i):\r\n",
             guarantorError, guarantorFile);
    std::string heading = text;
    heading += "\tPat: " + NameAndSocialSecurity(patient) + "\r\n";
    std::string guarantors = "\tLedger Entry Guar: " + GuarantorText(owner, oldGuarantor, "") +
                             "  Patient's Guar: " + UnknownGuarantor(newGuarantor) + "\r\n";
    std::string picture(1, '\t');
    picture += FormatLedgerLine(owner, entry.data(), patient.data());
    picture += "\r\n";
    AppendReportTexts(&g_report, heading.c_str(), guarantors.c_str(), picture.c_str());
    return 0;
  }

  // The new id goes into both buffers: entryBytes is what WriteRecord stores, entry is what the
  // picture is drawn from.
  rec::SetI32(entryBytes, proclog::kSize, proclog::GuarantorId, newGuarantor);
  SetI32(entry, proclog::GuarantorId, newGuarantor);
  int result = 1;
  std::string heading;
  if (WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, entryBytes) == 0) {
    heading = ">>Guarantor changed for ledger entry:\r\n";
  } else {
    char text[120];
    snprintf(text, sizeof text, "!!ERROR writing ledger entry, ledger not changed (%i %i):\r\n",
             isamError, isamFileNum);
    heading = text;
    result = 0;
  }
  heading += "\tPat: " + NameAndSocialSecurity(patient) + "\r\n";
  std::string guarantors = "\tOld Guar: ";
  std::string oldText = GuarantorText(owner, oldGuarantor, "");
  std::string newText = GuarantorText(owner, newGuarantor, "\r\n");
  guarantors += oldText + "  New Guar: " + newText;
  std::string picture(1, '\t');
  picture += FormatLedgerLine(owner, entry.data(), patient.data());
  picture += "\r\n";
  if (!AppendReportTexts(&g_report, heading.c_str(), guarantors.c_str(), picture.c_str())) {
    // The report cannot say the entry was moved, so its old guarantor goes
    // back: the run stops with no change the report does not list.
    if (result == 1) {
      // Needed just when the entry was written; after a failed write the table still has the old
      // guarantor. Nothing in between reads the ledger, so the entry is still the current record
      // for this second write.
      rec::SetI32(entryBytes, proclog::kSize, proclog::GuarantorId, oldGuarantor);
      WriteRecord(owner, &TD_PROC_LOG, FN_PROC_LOG_DATA, entryBytes);
    }
    return 0;
  }
  return result;
}

int FixLedgerGuarantors(HWND owner) {
  if (!WriteReport(&g_report,
                   "\r\n\r\nChanging incorrectly associated guarantors in Ledger entries to "
                   "patient's current guarantor:\r\n",
                   kReportAppend))
    return 0;
  SetAbortLine(owner, "Ledger Entry Count", 0);
  long counter = 0;
  Record entry = NewRecord(proclog::kSize);
  // The walk uses index 1 and not the guarantor index, whose key starts with the guarantor id: an
  // entry given a new guarantor would change its place in that order during the walk.
  if (FRSREC(FN_PROC_LOG_IDX1, entry.data()) != 0) {
    if (isamError == CDB_ERR_NOT_FOUND) return 1;
    CSP_MessageNum(owner, 10, 3030, isamError, FN_PROC_LOG_IDX1, 0);
    return 0;
  }
  for (;;) {
    ++counter;
    char count[32];
    snprintf(count, sizeof count, "%ld", counter);
    SetAbortLine(owner, count, 1);
    FixLedgerEntryGuarantor(owner, entry.data());
    if (ReportFailed(&g_report)) return 0;
    if (CheckAbort()) return 0;
    if (NXTREC(FN_PROC_LOG_IDX1, entry.data()) != 0) {
      if (isamError == CDB_ERR_NOT_FOUND) return 1;
      CSP_MessageNum(owner, 10, 3030, isamError, FN_PROC_LOG_IDX1, 0);
      return 0;
    }
  }
}

namespace {

int RunCheckFixGuarantor(HWND dialog) {
  if (!WriteReport(&g_report, "** Check/Fix Guarantor Maintenance Utility ** ", kReportCreate)) {
    // Nothing is changed without its report.
    ShowReportFailure(dialog, &g_report, kCaption);
    CloseReport(&g_report);
    return 0;
  }
  if (!OpenAbortDialogWide(dialog, g_instance, "Abort Check/Fix Guarantor", 1)) {
    CloseReport(&g_report);
    return 0;
  }

  int result = 1;
  // Each report line reads a procedure code and a definition, opening and
  // closing their tables; held open for the run, those opens cost nothing
  // and closing does not write their index files for every line.
  const CDB_SESSION session = CURISAM();
  // Nothing is read through these two handles. If a table cannot be opened its handle is 0 and the
  // run goes on, with the report lines opening that table for themselves.
  const CDB_HANDLE codes = CDB_OpenFile(session, FN_PROCCODE_DATA);
  const CDB_HANDLE definitions = CDB_OpenFile(session, FN_DEF_DATA);
  bool agingOpen = OpenTable(&TD_AGING) != 0;
  bool patientOpen = OpenTable(&TD_PAT) != 0;
  if (!agingOpen || !patientOpen) result = 0;
  // Each step runs while result is still 1: a table that did not open skips both walks, and a
  // failed or aborted first walk skips the second.
  if (g_createBillingTypes && result == 1 && AddMissingBillingTypes(dialog) == 0) result = 0;
  if (g_fixLedger && result == 1) {
    // Opened here for the second walk. During the first, CalcGuarantorAging opens the ledger for
    // each guarantor it ages and closes it again, unless it finds it open.
    if (!OpenTable(&TD_PROC_LOG)) {
      result = 0;
    } else {
      if (FixLedgerGuarantors(dialog) == 0) result = 0;
      CloseTable(&TD_PROC_LOG);
    }
  }
  if (patientOpen) CloseTable(&TD_PAT);
  if (agingOpen) CloseTable(&TD_AGING);
  if (definitions != 0) CDB_CloseFile(definitions);
  if (codes != 0) CDB_CloseFile(codes);
  CloseAbortDialog(dialog);
  // The walks return 0 on a failed report without showing a message, so it is shown here, before
  // the report is closed.
  if (ReportFailed(&g_report)) {
    ShowReportFailure(dialog, &g_report, kCaption);
    result = 0;
  }
  if (!CloseReport(&g_report)) result = 0;
  return result;
}

void InitOptions(HWND dialog) {
  CheckDlgButton(dialog, kFixLedgerBox, BST_CHECKED);
  CheckDlgButton(dialog, kBillingTypesBox, BST_CHECKED);
}

bool TakeOptions(HWND dialog) {
  // Both globals are set before the check, so they are false when neither box is ticked. In that
  // case the user gets a message, the focus moves to the first box and the options are refused.
  g_fixLedger = IsDlgButtonChecked(dialog, kFixLedgerBox) == BST_CHECKED;
  g_createBillingTypes = IsDlgButtonChecked(dialog, kBillingTypesBox) == BST_CHECKED;
  if (g_fixLedger || g_createBillingTypes) return true;
  MessageBox(dialog, "No options were selected.", kCaption, MB_OK | MB_ICONEXCLAMATION);
  SetFocus(GetDlgItem(dialog, kFixLedgerBox));
  return false;
}

// Ties the dialog to this utility: init ticks both boxes, takeOptions fills the two flags and run
// reads them, so takeOptions has to come before run. The report pointer is the same g_report the
// walks append to.
const OptionDialog kOptions = {.resource = "DLG_FIXGUAR",
                               .caption = kCaption,
                               .report = &g_report,
                               .nameField = kReportNameField,
                               .defaultName = kDefaultReport,
                               .question = "Run Check/Fix Guarantor?",
                               .questionIcon = MB_ICONQUESTION,
                               .run = RunCheckFixGuarantor,
                               .init = InitOptions,
                               .takeOptions = TakeOptions};

}  // namespace

int CheckFixGuarantor(HWND owner, HINSTANCE instance) {
  // Stored before the dialog is shown, because RunCheckFixGuarantor needs it to open the abort
  // dialog.
  g_instance = instance;
  return ShowOptionDialog(owner, instance, &kOptions);
}
