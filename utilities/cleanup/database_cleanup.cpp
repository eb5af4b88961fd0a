// Database Cleanup: looks in twelve tables for records whose patient is not
// in the patient table, logs each, and deletes it when the user says so. A
// ledger entry whose patient is gone but whose guarantor exists is moved to
// the guarantor instead. Moving or deleting ledger entries changes the
// running totals, so the run ends naming the earliest date from which they
// must be recalculated. Everything goes to DBClean.log.
#include <cstdio>
#include <string>
#include <vector>

#include "db/csp32.h"
#include "db/cspdb32.h"
#include "db/isam.h"
#include "db/records.h"
#include "db/schema.h"
#include "db/tables.h"
#include "framework/abort.h"
#include "framework/dependent_records.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kLogName = "DBClean.log";
constexpr int kAbortButton = 101;

struct CleanupStep {
  const char* header;
  const char* title;
  int table;
  int patientOffset;
  bool skipZero;  // records without a patient are not examined
};

const CleanupStep kSteps[] = {
    {"\tCleaning Appointment File\r\n", "Checking Appointment File", FN_APPT_DATA, appt::PatientId,
     true},
    {"\tCleaning Procedure Log File\r\n", "Checking Procedure Log", FN_PROC_LOG_DATA,
     proclog::PatientId, false},
    {"\tCleaning Claims File\r\n", "Checking Claim File", FN_CLAIM_DATA, claim::PatientId, false},
    {"\tCleaning Payment Plan File\r\n", "Checking Payment Plan File", FN_PAYPLAN_DATA,
     payplan::PatientId, false},
    {"\tCleaning Perio File\r\n", "Checking Perio File", FN_PERIO_DATA, perio::PatientId, false},
    {"\tCleaning Prescriptions File\r\n", "Checking Prescriptions File", FN_RX_DATA, rx::PatientId,
     false},
    {"\tCleaning Continuing Care Pending File\r\n", "Checking CC Pending File", FN_RECALL_DATA,
     recall::PatientId, false},
    {"\tCleaning Image File\r\n", "Checking Image File", FN_IMAGE_DATA, image::PatientId, false},
    {"\tCleaning Wellness File\r\n", "Checking Wellness File", FN_WELLNESS_DATA,
     wellness::PatientId, false},
    {"\tCleaning Exam File\r\n", "Checking Exam File", FN_EXAM_DATA, exam::PatientId, false},
    {"\tCleaning Patient Questionaire Response File\r\n", "Checking Patient Questionaire File",
     FN_QUESTION_DATA, question::PatientId, false},
    {"\tCleaning Contact File\r\n", "Checking Contact File", FN_JOURNAL_DATA, journal::PatientId,
     true},
};

// Run state
HWND g_main = nullptr;
HINSTANCE g_instance = nullptr;
CDB_SESSION g_session = 0;
ReportFile g_log = {" Database Cleanup Log - ", kTitleShortDate, ""};
int g_errors = 0;
int32_t g_earliest = 0;
bool g_logFailed = false;

// Handles of their own for clearing the links to deleted claims and
// appointments, opened when first needed and held for the run: a lookup of
// the walked table must not move its walk.
CDB_HANDLE g_claimLookup = 0;
CDB_HANDLE g_apptLookup = 0;
CDB_HANDLE g_ledgerLinks = 0;
CDB_HANDLE g_recallLinks = 0;

// Writes to the log; once a write fails the run stops changing anything
// (the failure is shown when the run ends).
bool Log(const std::string& text) {
  if (g_logFailed) return false;
  if (AppendReportRaw(&g_log, text.c_str())) return true;
  g_logFailed = true;
  return false;
}

bool EngineOk() { return CDB_GetLastResultNum(g_session) == 0; }

std::string Text(const char* format, long a, long b = 0, long c = 0) {
  char text[128];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

bool PatientExists(CDB_HANDLE patients, int32_t patientId) {
  std::vector<unsigned char> record(pat::kSize + 64, 0);
  CDB_FindRec(patients, FN_PAT_IDX1, &patientId, record.data());
  return EngineOk();
}

// Logs a missing patient and asks whether to delete the record. Returns
// true when the user said Yes.
bool AskDelete(int32_t patientId) {
  std::string line = Text("Patient ID - %ld Not Found", patientId);
  ++g_errors;
  if (!Log(line + "\r\n")) return false;
  return MessageBox(g_main, line.c_str(), "Bad Record - Delete it?", MB_YESNO | MB_ICONSTOP) ==
         IDYES;
}

// Deletes the current record; a failure goes to the log. True when deleted.
bool DeleteCurrent(CDB_HANDLE handle) {
  CDB_DeleteCurRec(handle);
  if (EngineOk()) return true;
  Log(Text("Record Not Deleted - Error %ld\r\n", CDB_GetLastErrorNum(g_session)));
  return false;
}

// The records of a deleted ledger entry or claim that would be left behind.
void DeleteDependents(int table, const std::vector<unsigned char>& record) {
  int error = 0;
  if (table == FN_PROC_LOG_DATA) {
    error = DeleteOwnedNote(g_session, kLedgerEntryNote,
                            rec::GetI32(record.data(), record.size(), proclog::EntryId));
  } else if (table == FN_CLAIM_DATA) {
    error = DeleteClaimInformation(g_session,
                                   rec::GetI32(record.data(), record.size(), claim::ClaimInfoId));
    int noteError = DeleteOwnedNote(g_session, kClaimNote,
                                    rec::GetI32(record.data(), record.size(), claim::ClaimKeyId));
    if (error == 0) error = noteError;
  }
  if (error != 0) Log(Text("Dependent Records Not Deleted - Error %ld\r\n", error));
}

CDB_HANDLE Held(CDB_HANDLE* handle, int table) {
  if (*handle == 0) *handle = CDB_OpenFile(g_session, table);
  return *handle;
}

void CloseHeld() {
  for (CDB_HANDLE* handle : {&g_claimLookup, &g_apptLookup, &g_ledgerLinks, &g_recallLinks}) {
    if (*handle != 0) CDB_CloseFile(*handle);
    *handle = 0;
  }
}

// Whether a record with this id is still in the table (ids are not unique in
// a damaged database: a link to an id another record still has stays).
bool StillThere(CDB_HANDLE lookup, int index, int32_t id) {
  if (lookup == 0) return true;  // nobody can tell: the links stay
  Record record = RecordBuffer(index);
  std::vector<unsigned char> key = KeyBuffer(index, &id, 4);
  CDB_FindRec(lookup, index, key.data(), record.data());
  return EngineOk() || CDB_GetLastErrorNum(g_session) != CDB_ERR_NOT_FOUND;
}

// One link to clear: the records of `table` whose `field` (the lead of index
// `index`) names a deleted record, and how their log lines name them.
struct Link {
  int table;
  int index;
  int field;
  int nameField;
  const char* cleared;     // "... %ld ... %ld Cleared\r\n": the record's name, the id
  const char* notCleared;  // the same with the engine's error
};

const Link kClaimLinks[] = {
    {FN_PROC_LOG_DATA, FN_PROC_LOG_IDX6, proclog::ClaimId, proclog::EntryId,
     "Entry ID - %ld Claim ID %ld Cleared\r\n",
     "Entry ID - %ld Claim ID %ld Not Cleared - Error %ld\r\n"},
    {FN_PROC_LOG_DATA, FN_PROC_LOG_IDX7, proclog::PlanClaimId, proclog::EntryId,
     "Entry ID - %ld Plan Claim ID %ld Cleared\r\n",
     "Entry ID - %ld Plan Claim ID %ld Not Cleared - Error %ld\r\n"},
};
const Link kAppointmentLink = {
    FN_RECALL_DATA,
    FN_RECALL_IDX2,
    recall::ApptId,
    recall::PatientId,
    "Continuing Care Patient ID - %ld Appointment ID %ld Cleared\r\n",
    "Continuing Care Patient ID - %ld Appointment ID %ld Not Cleared - Error %ld\r\n"};

// Clears the link of every record that names the deleted id, each where its
// set found it, one line each. Each rewrite takes the record out of the set,
// so the next start finds the next one; a rewrite that fails ends the
// clearing of this id (the record would be found again).
void ClearLinks(CDB_HANDLE handle, const Link& link, int32_t id) {
  if (handle == 0) return;
  Record record = RecordBuffer(link.table);
  std::vector<unsigned char> key = KeyBuffer(link.index, &id, 4);
  while (!g_logFailed) {
    CDB_SET set = CDB_StartSet(handle, link.index, 0, key.data(), record.data(), 4);
    if (set == 0) return;
    if (!EngineOk() || I32(record, link.field) != id) {
      CDB_EndSet(set);
      return;
    }
    const long name = I32(record, link.nameField);
    SetI32(record, link.field, 0);
    CDB_WriteRec(handle, record.data());
    const bool written = EngineOk();
    const int error = CDB_GetLastErrorNum(g_session);
    CDB_EndSet(set);
    if (!written) {
      Log(Text(link.notCleared, name, id, error));
      return;
    }
    if (!Log(Text(link.cleared, name, id))) {
      // The log cannot list the change: the record keeps its link.
      SetI32(record, link.field, id);
      CDB_WriteRec(handle, record.data());
      return;
    }
  }
}

// After a claim or an appointment was deleted: no ledger entry or recall is
// left pointing at it.
void ClearLinksTo(int table, const std::vector<unsigned char>& record) {
  if (table == FN_CLAIM_DATA) {
    const int32_t id = rec::GetI32(record.data(), record.size(), claim::ClaimKeyId);
    if (id == 0 || StillThere(Held(&g_claimLookup, FN_CLAIM_DATA), FN_CLAIM_IDX1, id)) return;
    for (const Link& link : kClaimLinks)
      ClearLinks(Held(&g_ledgerLinks, FN_PROC_LOG_DATA), link, id);
  } else if (table == FN_APPT_DATA) {
    const int32_t id = rec::GetI32(record.data(), record.size(), appt::ApptId);
    if (id == 0 || StillThere(Held(&g_apptLookup, FN_APPT_DATA), FN_APPT_IDX1, id)) return;
    ClearLinks(Held(&g_recallLinks, FN_RECALL_DATA), kAppointmentLink, id);
  }
}

void NotePostingDate(const std::vector<unsigned char>& entry) {
  int32_t posted = rec::GetI32(entry.data(), entry.size(), proclog::PostingDate);
  if (posted != 0 && posted < g_earliest) g_earliest = posted;
}

// One ledger entry whose patient is missing.
void CleanLedgerEntry(CDB_HANDLE ledger, CDB_HANDLE patients, std::vector<unsigned char>& entry) {
  const int32_t patientId = rec::GetI32(entry.data(), entry.size(), proclog::PatientId);
  const int32_t guarantorId = rec::GetI32(entry.data(), entry.size(), proclog::GuarantorId);
  if (PatientExists(patients, guarantorId)) {
    ++g_errors;
    rec::SetI32(entry.data(), entry.size(), proclog::PatientId, guarantorId);
    CDB_WriteRec(ledger, entry.data());
    if (!EngineOk()) {
      Log(Text("Patient ID - %ld Not Changed - Error %ld\r\n", patientId,
               CDB_GetLastErrorNum(g_session)));
      return;
    }
    if (!Log("Found Valid Guarantor ID\r\n" +
             Text("Patient ID - %ld Change to %ld\r\n", patientId, guarantorId))) {
      // The log cannot list the change: the entry keeps its patient.
      rec::SetI32(entry.data(), entry.size(), proclog::PatientId, patientId);
      CDB_WriteRec(ledger, entry.data());
      return;
    }
    NotePostingDate(entry);
    return;
  }
  if (AskDelete(patientId) && DeleteCurrent(ledger)) {
    NotePostingDate(entry);
    DeleteDependents(FN_PROC_LOG_DATA, entry);
  }
}

// Records between two updates of the progress dialog's count.
constexpr long kCountEvery = 256;

// One table step: header, progress dialog, walk. The steps cannot be
// aborted, so the Abort button is disabled.
void RunStep(const CleanupStep& step) {
  if (!Log(step.header)) return;
  if (step.table == FN_PROC_LOG_DATA) g_earliest = CSP_SysDate();
  OpenAbortDialogWide(g_main, g_instance, step.title, 0);
  if (AbortWindow != nullptr) EnableWindow(GetDlgItem(AbortWindow, kAbortButton), FALSE);

  CDB_HANDLE handle = CDB_OpenFile(g_session, step.table);
  CDB_HANDLE patients = handle != 0 ? CDB_OpenFile(g_session, FN_PAT_IDX1) : 0;
  if (handle != 0 && patients != 0) {
    const schema::TableDef* def = schema::FindTable(step.table);
    std::vector<unsigned char> record(def->recordLength + 64, 0);
    long count = 0;
    CDB_FirstRec(handle, step.table, record.data());
    while (EngineOk() && !g_logFailed) {
      ++count;
      int32_t patientId = rec::GetI32(record.data(), record.size(), step.patientOffset);
      const bool orphan = !(step.skipZero && patientId == 0) && !PatientExists(patients, patientId);
      // The count is shown every few hundred records, and always before a
      // record is dealt with (its questions show the count as it is).
      if (orphan || count % kCountEvery == 0) {
        SetAbortLine(g_main, Text("%ld", count).c_str(), 1);
        PumpAbortMessages();
      }
      if (orphan) {
        if (step.table == FN_PROC_LOG_DATA)
          CleanLedgerEntry(handle, patients, record);
        else if (AskDelete(patientId) && DeleteCurrent(handle)) {
          DeleteDependents(step.table, record);
          ClearLinksTo(step.table, record);
        }
      }
      CDB_NextRec(handle, step.table, record.data());
    }
    SetAbortLine(g_main, Text("%ld", count).c_str(), 1);
  }
  if (patients != 0) CDB_CloseFile(patients);
  if (handle != 0) CDB_CloseFile(handle);
  CloseAbortDialog(g_main);
  // Closing the progress dialog enables the main window; it stays disabled
  // until the whole run is over.
  EnableWindow(g_main, FALSE);
}

}  // namespace

int DatabaseCleanup(HWND owner, HINSTANCE instance) {
  g_main = owner;
  g_instance = instance;
  g_session = CURISAM();
  if (MessageBox(owner, "Clean Database?", "Cleanup", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
    return 0;
  EnableWindow(owner, FALSE);
  g_errors = 0;
  g_logFailed = false;
  g_earliest = CSP_SysDate();
  SetReportName(&g_log, kLogName, kLogName);
  if (!StartReport(&g_log)) g_logFailed = true;
  // The notes and claim information of deleted records go one by one; their
  // tables stay open for the whole run, so that a deletion does not close
  // them (and write their index files) each time.
  CDB_HANDLE notes = CDB_OpenFile(g_session, FN_NOTES_DATA);
  CDB_HANDLE claimInformation = CDB_OpenFile(g_session, FN_CLAIMINFO_DATA);
  for (const CleanupStep& step : kSteps) {
    if (g_logFailed) break;
    RunStep(step);
  }
  CloseHeld();
  if (claimInformation != 0) CDB_CloseFile(claimInformation);
  if (notes != 0) CDB_CloseFile(notes);
  EnableWindow(owner, TRUE);
  if (g_logFailed) ShowReportFailure(owner, &g_log, "Cleanup");
  if (g_earliest != CSP_SysDate()) {
    char date[32];
    CSP_FormatNDate2000(date, g_earliest);
    char text[128];
    snprintf(text, sizeof text, "Totals May Not Be Accurate Until Totals Are Recalculated From %s",
             date);
    MessageBox(owner, text, "Errors Found", MB_OK | MB_ICONINFORMATION);
  }
  if (g_logFailed) {
    CloseReport(&g_log);
    return 1;
  }
  if (!Log(Text("Errors Found = %ld\r\n", g_errors))) {
    // Every record line before the total was written.
    ShowReportFailure(owner, &g_log, "Cleanup");
    CloseReport(&g_log);
    return 1;
  }
  CloseReport(&g_log);
  MessageBox(owner, "Cleanup Complete!", "Procedure Log Cleanup", MB_OK | MB_ICONINFORMATION);
  return 1;
}
