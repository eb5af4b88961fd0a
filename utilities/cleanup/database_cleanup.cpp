// Database Cleanup: looks in twelve tables for records whose patient is not
// in the patient table, logs each, and deletes it when the user says so. A
// ledger entry whose patient is gone but whose guarantor exists is moved to
// the guarantor instead. Moving or deleting ledger entries changes the
// running totals, so the run ends naming the earliest date from which they
// must be recalculated. Everything goes to DBClean.log.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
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
// appointments, opened when first needed and held for the run: a lookup in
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

// Whether another record than the one being deleted has this id (ids are
// not unique in a damaged database: a link to an id another record still
// has stays).
bool AnotherHasId(CDB_HANDLE lookup, int index, int32_t id) {
  Record record = RecordBuffer(index);
  std::vector<unsigned char> key = KeyBuffer(index, &id, 4);
  CDB_SET set = CDB_StartSet(lookup, index, 0, key.data(), record.data(), 4);
  if (set == 0) return false;
  const bool another = EngineOk() && CDB_NextRecInSet(set, record.data()) != 0;
  CDB_EndSet(set);
  return another;
}

// A link to clear: the records of `table` whose `field` (the lead of index
// `index`) names the deleted record, and the record's field that names
// them in the log.
struct Link {
  int table;
  int index;
  int field;
  int nameField;
  const char* cleared;  // "... %ld ... %ld Cleared\r\n": the record's name, the id
};

const Link kClaimLinks[] = {
    {FN_PROC_LOG_DATA, FN_PROC_LOG_IDX6, proclog::ClaimId, proclog::EntryId,
     "Entry ID - %ld Claim ID %ld Cleared\r\n"},
    {FN_PROC_LOG_DATA, FN_PROC_LOG_IDX7, proclog::PlanClaimId, proclog::EntryId,
     "Entry ID - %ld Plan Claim ID %ld Cleared\r\n"},
};
const Link kAppointmentLinks[] = {
    {FN_RECALL_DATA, FN_RECALL_IDX2, recall::ApptId, recall::PatientId,
     "Continuing Care Patient ID - %ld Appointment ID %ld Cleared\r\n"},
};

struct ClearedLink {
  CDB_HANDLE handle;
  const Link* link;
  int32_t position;
};

// Clears the link of every record that names `id`, each rewritten where its
// set found it; the log lines are gathered in `lines`. Each rewrite takes
// the record out of the set, so the next start finds the next one. 0 when
// done, else the engine's error of the rewrite that failed (the record
// would be found again, so the clearing ends there).
int ClearLinks(CDB_HANDLE handle, const Link& link, int32_t id, std::vector<ClearedLink>* done,
               std::string* lines) {
  Record record = RecordBuffer(link.table);
  std::vector<unsigned char> key = KeyBuffer(link.index, &id, 4);
  for (;;) {
    CDB_SET set = CDB_StartSet(handle, link.index, 0, key.data(), record.data(), 4);
    const int found = EngineOk() ? 0 : CDB_GetLastErrorNum(g_session);
    if (set == 0 || found != 0 || I32(record, link.field) != id) {
      if (set != 0) CDB_EndSet(set);
      return found == CDB_ERR_NOT_FOUND ? 0 : found;  // no more records name it
    }
    const int32_t position = CDB_GetFilePos(handle);
    SetI32(record, link.field, 0);
    CDB_WriteRec(handle, record.data());
    const int error = EngineOk() ? 0 : CDB_GetLastErrorNum(g_session);
    CDB_EndSet(set);
    if (error != 0) return error;
    done->push_back({handle, &link, position});
    *lines += Text(link.cleared, I32(record, link.nameField), id);
  }
}

// Gives the cleared links back their id, each where it was rewritten.
void PutBack(const std::vector<ClearedLink>& done, int32_t id) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    Record record = RecordBuffer(it->link->table);
    CDB_ReadRec(it->handle, it->position, record.data());
    if (!EngineOk() || I32(record, it->link->field) != 0) continue;
    SetI32(record, it->link->field, id);
    CDB_WriteRec(it->handle, record.data());
  }
}

// Deletes the current record of a walk. A claim or an appointment leaves no
// ledger entry or recall pointing at it: their links are cleared first
// (unless another claim or appointment has the same id), and the lines of
// the cleared links are written together. When a link cannot be cleared,
// or its line not written, or the record not deleted, the links go back and
// the record stays: both are left, as the log says. True when deleted.
bool DeleteWithLinks(CDB_HANDLE handle, int table, const std::vector<unsigned char>& record) {
  const Link* first = nullptr;
  const Link* last = nullptr;
  int32_t id = 0;
  CDB_HANDLE lookup = 0, links = 0;
  int lookupIndex = 0;
  const char* what = "";
  if (table == FN_CLAIM_DATA) {
    id = rec::GetI32(record.data(), record.size(), claim::ClaimKeyId);
    first = std::begin(kClaimLinks);
    last = std::end(kClaimLinks);
    lookup = Held(&g_claimLookup, FN_CLAIM_DATA);
    links = Held(&g_ledgerLinks, FN_PROC_LOG_DATA);
    lookupIndex = FN_CLAIM_IDX1;
    what = "Claim";
  } else if (table == FN_APPT_DATA) {
    id = rec::GetI32(record.data(), record.size(), appt::ApptId);
    first = std::begin(kAppointmentLinks);
    last = std::end(kAppointmentLinks);
    lookup = Held(&g_apptLookup, FN_APPT_DATA);
    links = Held(&g_recallLinks, FN_RECALL_DATA);
    lookupIndex = FN_APPT_IDX1;
    what = "Appointment";
  }
  std::vector<ClearedLink> done;
  std::string lines;
  if (first != nullptr && id != 0) {
    int error = lookup == 0 || links == 0 ? CDB_GetLastErrorNum(g_session) : 0;
    if (error == 0 && !AnotherHasId(lookup, lookupIndex, id)) {
      for (const Link* link = first; link != last && error == 0; ++link)
        error = ClearLinks(links, *link, id, &done, &lines);
    }
    if (error != 0) {
      PutBack(done, id);
      char text[128];
      snprintf(text, sizeof text,
               "Links To %s ID %ld Not Cleared - Error %ld - Record Not Deleted\r\n", what,
               static_cast<long>(id), static_cast<long>(error));
      Log(text);
      return false;
    }
  }
  if (!lines.empty() && !Log(lines)) {
    PutBack(done, id);
    return false;
  }
  if (!DeleteCurrent(handle)) {
    if (!done.empty()) {
      PutBack(done, id);
      char text[96];
      snprintf(text, sizeof text, "Links To %s ID %ld Put Back\r\n", what, static_cast<long>(id));
      Log(text);
    }
    return false;
  }
  return true;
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
        else if (AskDelete(patientId) && DeleteWithLinks(handle, step.table, record))
          DeleteDependents(step.table, record);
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
