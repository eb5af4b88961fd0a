// Check Insurance Plans: cleans the links between patients, subscriber
// records and insurance plans (subscriber records of deleted plans, patient
// links to missing subscriber records, insured flags nobody backs), and
// offers to delete the plans no subscriber and no claim uses, then sets the
// plan table's serial number above every plan that remains. Everything goes
// to a log in the export directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "framework/report.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultLog = "chkinspl.log";
constexpr const char* kCaption = "Check Insurance Plans";
constexpr int kLogNameMax = 28;
constexpr int kLogNameField = 100;
constexpr int kCheckSubscribersBox = 101;
constexpr int kUnusedPlansBox = 102;
constexpr int kLeavePlan = 130;

HINSTANCE g_instance = nullptr;

// ---------------------------------------------------------------------------
// The log: written in text mode, each "\n" stored as a carriage return and
// a line feed. Readable by its owner only.
// ---------------------------------------------------------------------------
struct Log {
  int fd = -1;
  bool failed = false;  // a write failed: the run stops changing records
};

bool OpenLog(Log* log, const char* path, bool append) {
  int flags = O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC);
  log->fd = open(path, flags, 0600);
  return log->fd >= 0;
}

void CloseLog(Log* log) {
  if (log->fd >= 0) close(log->fd);
  log->fd = -1;
}

void LogText(Log* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogText(Log* log, const char* format, ...) {
  if (log->fd < 0) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') out += '\r';
    out += *c;
  }
  const char* at = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(log->fd, at, left);
    if (n <= 0) {
      log->failed = true;
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void ViewLog(HWND, const char* path) {
  std::string command = std::string("notepad.exe ") + path;
  CSP_RunProgram(command.c_str(), SW_SHOW);
}

bool OpenTables(TableDesc* const* tables, size_t count) {
  for (size_t opened = 0; opened < count; ++opened) {
    if (!OpenTable(tables[opened])) {
      while (opened > 0) CloseTable(tables[--opened]);
      return false;
    }
  }
  return true;
}

void CloseTables(TableDesc* const* tables, size_t count) {
  for (size_t i = count; i > 0; --i) CloseTable(tables[i - 1]);
}

void SetBottomLine(HWND owner, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  SetAbortLine(owner, text, 1);
}

std::string Name(const Record& patient) {
  return Text(patient, pat::LastName, pat::LastNameWidth) + ", " +
         Text(patient, pat::FirstName, pat::FirstNameWidth) + " " +
         Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth);
}

// Rewrites the record at `position` of the table from its changed copy:
// the record the walk read, never one found again by an id that another
// record may share. Returns 0 or the layer's error (already shown).
int RewriteAt(HWND owner, TableDesc* desc, int fileNumber, int32_t position, const Record& copy) {
  if (SETCURI(fileNumber, position, nullptr, 0) != 0) {
    const int error = isamError;
    ReportDbError(kReportWrite, desc->table, error, isamFileNum);
    return error;
  }
  return WriteRecord(owner, desc, fileNumber, copy.data());
}

// ---------------------------------------------------------------------------
// Subscriber records of deleted plans
// ---------------------------------------------------------------------------

// The positions of the patients naming each subscriber id as their primary
// or secondary insurance, in patient order: one walk of the patients for
// all the subscriber records of deleted plans instead of one walk each.
// Subscriber id 0 is no link and is not kept.
using PatientsBySubscriber = std::unordered_map<int32_t, std::vector<int32_t>>;

PatientsBySubscriber MapPatientsBySubscriber() {
  PatientsBySubscriber map;
  Record patient = RecordBuffer(FN_PAT_DATA);
  for (int status = FRSREC(FN_PAT_IDX1, patient.data()); status == 0;
       status = NXTREC(FN_PAT_IDX1, patient.data())) {
    const int32_t position = GETFPOS(FN_PAT_DATA);
    const int32_t primary = I32(patient, pat::PrInsID);
    const int32_t secondary = I32(patient, pat::ScInsID);
    if (primary != 0) map[primary].push_back(position);
    if (secondary != 0 && secondary != primary) map[secondary].push_back(position);
  }
  return map;
}

// Clears the primary or secondary link of every patient to the subscriber
// record; returns the number of patients changed. Subscriber id 0 is what an
// empty link holds, so a subscriber record of id 0 is named by no patient.
long ClearSubscriberFromPatients(HWND owner, int32_t subscriberId, const PatientsBySubscriber& map,
                                 Log* log) {
  long changed = 0;
  if (subscriberId == 0) return 0;
  Record patient = RecordBuffer(FN_PAT_DATA);
  const auto found = map.find(subscriberId);
  if (found == map.end()) return 0;
  for (const int32_t position : found->second) {
    // Read again: clearing an earlier subscriber may have changed it.
    if (REDREC(FN_PAT_DATA, position, patient.data()) != 0) continue;
    bool primary = I32(patient, pat::PrInsID) == subscriberId;
    bool secondary = I32(patient, pat::ScInsID) == subscriberId;
    if (primary || secondary) {
      Record copy = patient;
      if (primary) SetI32(copy, pat::PrInsID, 0);
      if (secondary) SetI32(copy, pat::ScInsID, 0);
      if (RewriteAt(owner, &TD_PAT, FN_PAT_DATA, position, copy) == 0) {
        ++changed;
        LogText(log, "%s\n", Name(patient).c_str());
      }
    }
  }
  return changed;
}

// True when another subscriber record than the one at `position` has the
// id (ids are not unique in a damaged table).
bool SubscriberIdShared(int32_t subscriberId, int32_t position) {
  Record other = RecordBuffer(FN_INSURED_DATA);
  std::vector<unsigned char> key = KeyBuffer(FN_INSURED_IDX1, &subscriberId, 4);
  for (int status = FRSSET(FN_INSURED_IDX1, key.data(), other.data(), 4); status == 0;
       status = NXTSET(FN_INSURED_IDX1, other.data())) {
    if (GETFPOS(FN_INSURED_DATA) != position) return true;
  }
  return false;
}

int ClearMissingPlanSubscribers(HWND owner, const char* path) {
  TableDesc* const tables[] = {&TD_PAT, &TD_INSURED, &TD_INSPLAN};
  if (!OpenTables(tables, 3)) return 0;
  Log log;
  if (!OpenLog(&log, path, false)) {
    ShowMessage("Cannot open [%s]", path);
    CloseTables(tables, 3);
    return 0;
  }
  LogText(&log, "Subscriber information was cleared from the following\n");
  LogText(&log, "patients due to nonexistent insurance plans:\n\n");
  if (log.failed) {
    ShowMessage("Cannot write [%s]", path);
    CloseLog(&log);
    CloseTables(tables, 3);
    return 0;
  }
  if (!OpenAbortDialogWide(owner, g_instance, "Checking Insurance Plans", 1)) {
    CloseLog(&log);
    CloseTables(tables, 3);
    return 0;
  }

  int result = 1;
  long read = 0, deleted = 0, changed = 0;
  PatientsBySubscriber patients;  // made when the first deleted plan is met
  bool mapped = false;
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
  int status = FRSREC(FN_INSURED_IDX1, subscriber.data());
  if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  while (status == 0 && !log.failed) {
    if (CheckAbort()) break;
    ++read;
    SetBottomLine(owner, read);
    int32_t position = GETFPOS(FN_INSURED_DATA);
    int32_t planId = I32(subscriber, insured::InsPlanId);
    if (FindRecord(owner, &TD_INSPLAN, FN_INSPLAN_IDX1, &planId, 4, plan.data()) ==
        CDB_ERR_NOT_FOUND) {
      if (!mapped) {
        patients = MapPatientsBySubscriber();
        mapped = true;
      }
      // Patients naming an id that another subscriber record still has
      // keep their link: it still leads to a record.
      const int32_t subscriberId = I32(subscriber, insured::SubscriberId);
      if (!SubscriberIdShared(subscriberId, position))
        changed += ClearSubscriberFromPatients(owner, subscriberId, patients, &log);
      SETCURI(FN_INSURED_DATA, position, nullptr, 0);
      if (DeleteRecord(owner, &TD_INSURED, FN_INSURED_DATA) == 0) ++deleted;
    } else {
      SETCURI(FN_INSURED_DATA, position, nullptr, 0);
    }
    status = NXTREC(FN_INSURED_IDX1, subscriber.data());
    if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  }

  if (log.failed) {
    result = 0;
    ShowMessage("Cannot write [%s]", path);
  }
  LogText(&log, "\n\nSubscriber Records Read = [%ld]", read);
  LogText(&log, "\nSubscriber Records Deleted = [%ld]", deleted);
  LogText(&log, "\nPatients Changed = [%ld]", changed);
  CloseAbortDialog(owner);
  CloseLog(&log);
  CloseTables(tables, 3);
  return result;
}

// ---------------------------------------------------------------------------
// Patient links to subscriber records that do not exist
// ---------------------------------------------------------------------------

int ClearDanglingInsIds(HWND owner, const char* path) {
  TableDesc* const tables[] = {&TD_PAT, &TD_INSURED};
  if (!OpenTables(tables, 2)) return 0;
  Log log;
  if (!OpenLog(&log, path, true)) {
    ShowMessage("Cannot open [%s]", path);
    CloseTables(tables, 2);
    return 0;
  }
  LogText(&log, "\n\nPrInsID and/or ScInsID was cleared from the following patients:\n\n");
  if (log.failed) {
    ShowMessage("Cannot write [%s]", path);
    CloseLog(&log);
    CloseTables(tables, 2);
    return 0;
  }
  if (!OpenAbortDialogWide(owner, g_instance, "Checking Pat Pr/Sc Ins ID's", 1)) {
    CloseLog(&log);
    CloseTables(tables, 2);
    return 0;
  }

  int result = 1;
  long read = 0, cleared = 0;
  Record patient = RecordBuffer(FN_PAT_DATA);
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  int status = FRSREC(FN_PAT_IDX1, patient.data());
  if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  while (status == 0 && !log.failed) {
    if (CheckAbort()) break;
    ++read;
    SetBottomLine(owner, read);
    int32_t position = GETFPOS(FN_PAT_DATA);

    auto dangling = [&](int offset) {
      int32_t id = I32(patient, offset);
      return id != 0 && FindRecord(owner, &TD_INSURED, FN_INSURED_IDX1, &id, 4,
                                   subscriber.data()) == CDB_ERR_NOT_FOUND;
    };
    bool primary = dangling(pat::PrInsID);
    bool secondary = dangling(pat::ScInsID);
    bool third = dangling(pat::ThirdInsId);
    bool fourth = dangling(pat::FourthInsId);
    if (primary || secondary || third || fourth) {
      Record copy = patient;
      if (primary) {
        SetI32(copy, pat::PrInsID, 0);
        SetI32(copy, pat::PrimaryDedUsed, 0);
        SetI32(copy, pat::PrimaryBenUsed, 0);
      }
      if (secondary) {
        SetI32(copy, pat::ScInsID, 0);
        SetI32(copy, pat::SecondaryDedUsed, 0);
        SetI32(copy, pat::SecondaryBenUsed, 0);
      }
      if (third) SetI32(copy, pat::ThirdInsId, 0);
      if (fourth) SetI32(copy, pat::FourthInsId, 0);
      if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, copy.data()) == 0) {
        LogText(&log, "ScInsID: %.21s, %.16s %.2s\n",
                Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
                Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
                Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth).c_str());
        ++cleared;
      }
    }
    SETCURI(FN_PAT_DATA, position, nullptr, 0);
    status = NXTREC(FN_PAT_IDX1, patient.data());
    if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  }

  if (log.failed) {
    result = 0;
    ShowMessage("Cannot write [%s]", path);
  }
  LogText(&log, "\n\nPatient Records Read = [%ld]", read);
  LogText(&log, "\nPatient Records With Pr/ScIndID's Cleared = [%ld]", cleared);
  CloseAbortDialog(owner);
  CloseLog(&log);
  CloseTables(tables, 2);
  return result;
}

// ---------------------------------------------------------------------------
// Insured flags that no coverage backs
// ---------------------------------------------------------------------------

// True when a family member's primary or secondary subscriber record names
// the candidate as its holder.
bool HoldsFamilyCoverage(HWND owner, const Record& candidate) {
  Record member = RecordBuffer(FN_PAT_DATA);
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  const int32_t candidateId = I32(candidate, pat::PatientId);
  int32_t familyId = I32(candidate, pat::FamilyId);
  std::vector<unsigned char> key = KeyBuffer(FN_PAT_IDX3, &familyId, 4);
  for (int status = FRSSET(FN_PAT_IDX3, key.data(), member.data(), 4); status == 0;
       status = NXTSET(FN_PAT_IDX3, member.data())) {
    for (int offset : {pat::PrInsID, pat::ScInsID}) {
      int32_t id = I32(member, offset);
      ClearRecord(subscriber);
      if (FindRecord(owner, &TD_INSURED, FN_INSURED_IDX1, &id, 4, subscriber.data()) == 0 &&
          I32(subscriber, insured::InsuredPatientId) == candidateId)
        return true;
    }
  }
  return false;
}

int ClearStaleInsPFlg(HWND owner, const char* path) {
  TableDesc* const tables[] = {&TD_PAT, &TD_INSURED};
  if (!OpenTables(tables, 2)) return 0;
  Log log;
  if (!OpenLog(&log, path, true)) {
    ShowMessage("Cannot open [%s]", path);
    CloseTables(tables, 2);
    return 0;
  }
  LogText(&log, "\n\nInsPFlg was cleared from the following patients:\n\n");
  if (log.failed) {
    ShowMessage("Cannot write [%s]", path);
    CloseLog(&log);
    CloseTables(tables, 2);
    return 0;
  }
  if (!OpenAbortDialogWide(owner, g_instance, "Checking Patient InsPFlg's", 1)) {
    CloseLog(&log);
    CloseTables(tables, 2);
    return 0;
  }

  int result = 1;
  long read = 0, cleared = 0;
  Record patient = RecordBuffer(FN_PAT_DATA);
  int status = FRSREC(FN_PAT_DATA, patient.data());
  if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  while (status == 0 && !log.failed) {
    if (CheckAbort()) break;
    ++read;
    SetBottomLine(owner, read);
    int32_t position = GETFPOS(FN_PAT_DATA);
    bool candidate = U8(patient, pat::InsPFlg) != 0 && I32(patient, pat::PrInsID) == 0 &&
                     I32(patient, pat::ScInsID) == 0 && I32(patient, pat::ThirdInsId) == 0 &&
                     I32(patient, pat::FourthInsId) == 0;
    if (candidate && !HoldsFamilyCoverage(owner, patient)) {
      // Rewritten where the walk read it: another patient may share its id.
      Record copy = patient;
      SetU8(copy, pat::InsPFlg, 0);
      if (RewriteAt(owner, &TD_PAT, FN_PAT_DATA, position, copy) == 0) {
        ++cleared;
        LogText(&log, "%s\n", Name(patient).c_str());
      }
    }
    SETCURI(FN_PAT_DATA, position, nullptr, 0);
    status = NXTREC(FN_PAT_DATA, patient.data());
    if (status != 0 && isamError != CDB_ERR_NOT_FOUND) result = 0;
  }

  if (log.failed) {
    result = 0;
    ShowMessage("Cannot write [%s]", path);
  }
  LogText(&log, "\n\nPatient Records Read = [%ld]", read);
  LogText(&log, "\nPatient Records With InsPFlg's Cleared = [%ld]", cleared);
  CloseAbortDialog(owner);
  CloseLog(&log);
  CloseTables(tables, 2);
  return result;
}

int CheckSubscribers(HWND owner, const char* path) {
  if (MessageBox(owner, "Run Insurance Plan Check?", kCaption, MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return 0;
  int result = ClearMissingPlanSubscribers(owner, path);
  ClearDanglingInsIds(owner, path);
  ClearStaleInsPFlg(owner, path);
  if (MessageBox(owner, "View Log File?", kCaption, MB_OKCANCEL | MB_ICONSTOP) == IDOK)
    ViewLog(owner, path);
  return result;
}

// ---------------------------------------------------------------------------
// Unused plans
// ---------------------------------------------------------------------------

int PlanHasSubscriber(CDB_HANDLE handle, int32_t planId) {
  if (planId == 0) return 0;
  // The plan id followed by the lowest holder id: the first subscriber of
  // the plan, whoever holds it.
  Record probe = RecordBuffer(FN_INSURED_DATA);
  SetI32(probe, insured::InsPlanId, planId);
  SetI32(probe, insured::InsuredPatientId, INT32_MIN);
  std::vector<unsigned char> key = KeyFromRecord(FN_INSURED_IDX2, probe);
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  if (CDB_GreaterThanOrEqualRec(handle, FN_INSURED_IDX2, key.data(), subscriber.data()) == 0)
    return 0;
  return I32(subscriber, insured::InsPlanId) == planId ? 1 : 0;
}

int PlanHasClaim(CDB_HANDLE handle, int32_t planId) {
  if (planId == 0) return 0;
  unsigned char key[9 + 8] = {};
  key[0] = 2;
  rec::SetI32(key, sizeof key, 1, planId);
  Record claim = RecordBuffer(FN_CLAIM_DATA);
  if (CDB_GreaterThanOrEqualRec(handle, FN_CLAIM_IDX5, key, claim.data()) == 0) return 0;
  return I32(claim, claim::InsPlanId) == planId ? 1 : 0;
}

int SetPlanSerialNumber(const TableDesc* desc, int32_t value) {
  CDB_HANDLE handle = CDB_OpenFile(CURISAM(), desc->table);
  if (handle == 0) return 0;
  int ok = CDB_SetSerialNumber(handle, static_cast<uint32_t>(value));
  CDB_CloseFile(handle);
  return ok != 0 ? 1 : 0;
}

// The coverage records and the payment estimates of a plan, keyed by the
// plan id first. They go with their plan: left behind, they would pass to
// the next plan given that id.
struct PlanRecords {
  int index;      // the index whose key begins with the plan id
  int planField;  // the plan id's offset in the record
};
constexpr PlanRecords kCoverage{FN_COVERAGE_IDX1, coverage::InsPlanId};
constexpr PlanRecords kEstimates{FN_INSPAY_IDX1, inspay::InsPlanId};

std::string DescribeCoverage(const Record& record) {
  return "\n   Coverage [" + Text(record, coverage::RangeFromCode, coverage::RangeFromCodeWidth) +
         " - " + Text(record, coverage::RangeToCode, coverage::RangeToCodeWidth) + "] Deleted";
}

std::string DescribeEstimate(const Record& record) {
  return "\n   Payment Estimate [" + Text(record, inspay::ProcCode, inspay::ProcCodeWidth) +
         "] Deleted";
}

// Deletes the plan's records of one kind, each after its line in the log.
// Returns false when one is left: a read or a delete failed (shown), or a
// line could not be written.
bool DeletePlanRecords(CDB_SESSION session, CDB_HANDLE handle, const PlanRecords& kind,
                       int32_t planId, std::string (*describe)(const Record&), Log* log) {
  Record record = RecordBuffer(kind.index);
  const std::vector<unsigned char> key = KeyBuffer(kind.index, &planId, 4);
  for (;;) {
    ClearRecord(record);
    if (CDB_GreaterThanOrEqualRec(handle, kind.index, key.data(), record.data()) == 0)
      return CDB_GetLastErrorNum(session) == CDB_ERR_NOT_FOUND;
    if (I32(record, kind.planField) != planId) return true;
    LogText(log, "%s", describe(record).c_str());
    if (log->failed) return false;
    if (CDB_DeleteCurRec(handle) == 0) {
      ShowMessage("Error Deleting Record\nError = %i", CDB_GetLastErrorNum(session));
      return false;
    }
  }
}

// The highest plan id that records of the kind name (0 when there are none).
int32_t HighestPlanIdIn(CDB_HANDLE handle, const PlanRecords& kind) {
  Record record = RecordBuffer(kind.index);
  if (CDB_LastRec(handle, kind.index, record.data()) == 0) return 0;
  return I32(record, kind.planField);
}

INT_PTR CALLBACK DeletePlanDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const Record& plan = *reinterpret_cast<const Record*>(lParam);
      auto show = [&](int id, int offset, int width) {
        SetDlgItemText(dialog, id, Text(plan, offset, width).c_str());
      };
      show(120, insplan::CarrierName, 31);
      show(121, insplan::GroupPlanName, 31);
      show(122, insplan::GroupNumber, 24);
      show(123, insplan::Street, 30);
      show(124, insplan::Street2, 30);
      char place[80];
      snprintf(place, sizeof place, "%.26s, %.21s, %.15s",
               Text(plan, insplan::City, insplan::CityWidth).c_str(),
               Text(plan, insplan::State, insplan::StateWidth).c_str(),
               Text(plan, insplan::Zip, insplan::ZipWidth).c_str());
      SetDlgItemText(dialog, 125, place);
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          EndDialog(dialog, IDOK);
          return TRUE;
        case kLeavePlan:
          EndDialog(dialog, kLeavePlan);
          return TRUE;
        case IDCANCEL:
          if (MessageBox(dialog,
                         "If you cancel out of this operation you will not be able to add new "
                         "insurance plans\nuntil the insurance files have been rebuilt. Would you "
                         "still like to cancel?",
                         "Cuspora Maintanance Program", MB_YESNO) == IDYES)
            EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// After the subscriber steps of the same run the log is added to, not
// emptied: it is the only record of the patients and subscriber records
// those steps changed.
int ClearUnusedPlans(HWND owner, const char* path, bool append) {
  Log log;
  if (!OpenLog(&log, path, append)) {
    ShowMessage("Cannot open [%s]", path);
    return 0;
  }
  if (!OpenAbortDialogWide(owner, g_instance, "Checking For Unused Insurance Plans", 1)) {
    CloseLog(&log);
    ShowMessage("Unable to start Counting Dialog");
    return 0;
  }
  const CDB_SESSION session = CURISAM();
  CDB_HANDLE plans = CDB_OpenFileExclusive(session, FN_INSPLAN_DATA);
  CDB_HANDLE subscribers = plans != 0 ? CDB_OpenFile(session, FN_INSURED_IDX2) : 0;
  CDB_HANDLE claims = subscribers != 0 ? CDB_OpenFile(session, FN_CLAIM_IDX5) : 0;
  CDB_HANDLE coverages = claims != 0 ? CDB_OpenFile(session, FN_COVERAGE_DATA) : 0;
  CDB_HANDLE estimates = coverages != 0 ? CDB_OpenFile(session, FN_INSPAY_DATA) : 0;
  if (estimates == 0) {
    // Without the subscribers or the claims every plan would look unused;
    // without the coverage or the estimates a deleted plan would leave them.
    const char* text = plans == 0    ? "Unable to open Insurance Plans Database!"
                       : claims == 0 ? "Unable to open Subscriber or Claim Database!"
                                     : "Unable to open Coverage or Payment Estimate Database!";
    for (CDB_HANDLE handle : {coverages, claims, subscribers, plans})
      if (handle != 0) CDB_CloseFile(handle);
    CloseAbortDialog(owner);
    CloseLog(&log);
    MessageBox(owner, text, "Cuspora Maintainance Utility", MB_OK | MB_ICONSTOP);
    return 0;
  }

  long read = 0, deleted = 0;
  int32_t highest = 0;
  bool asking = true;  // false once the user cancelled or aborted
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
  for (bool more = CDB_FirstRec(plans, 0, plan.data()) != 0; more;
       more = CDB_NextRec(plans, 0, plan.data()) != 0) {
    const int32_t planId = I32(plan, insplan::InsPlanId);
    bool stays = true;
    if (asking) {
      ++read;
      const std::string carrier = Text(plan, insplan::CarrierName, insplan::CarrierNameWidth);
      if (PlanHasSubscriber(subscribers, planId)) {
      } else if (PlanHasClaim(claims, planId)) {
        LogText(&log, "\nInsurance Plan [%s] is not currently in use but it has a claim attached.",
                carrier.c_str());
      } else {
        LogText(&log, "\nInsurance Plan [%s] is not currently in use and has no claims attached.",
                carrier.c_str());
        // A plan is offered only when its line is in the log.
        INT_PTR answer = log.failed ? IDCANCEL : 0;
        if (answer == 0)
          answer = DialogBoxParam(g_instance, "DLG_DEL_INS_PLANS", owner, DeletePlanDialogProc,
                                  reinterpret_cast<LPARAM>(&plan));
        if (answer == IDOK) {
          if (CDB_DeleteCurRec(plans) != 0) {
            // The plan's documents, coverage and estimates go only with the
            // plan itself.
            CSP_DeleteDocumentRecords(4, planId, session);
            ++deleted;
            LogText(&log, "\nInsurance Plan [%s] Deleted", carrier.c_str());
            // A plan whose records could not all go keeps its id from the
            // next plan, which would take them over.
            stays =
                !DeletePlanRecords(session, coverages, kCoverage, planId, DescribeCoverage, &log) ||
                !DeletePlanRecords(session, estimates, kEstimates, planId, DescribeEstimate, &log);
          } else {
            ShowMessage("Error Deleting Record\nError = %i\nRecord Number = %li",
                        CDB_GetLastErrorNum(session), read);
          }
        } else if (answer == IDCANCEL) {
          asking = false;
        }
      }
      if (asking && CheckAbort()) asking = false;
      char line[48];
      snprintf(line, sizeof line, "%ld, %ld", read, deleted);
      SetAbortLine(owner, line, 1);
    }
    // The plans not looked at after a cancel or an abort still stay, so
    // they still count for the serial number.
    if (stays && planId > highest) highest = planId;
  }

  // Coverage or estimates of a plan that is gone (left by an earlier run)
  // keep its id from being given again.
  const int32_t orphaned =
      std::max(HighestPlanIdIn(coverages, kCoverage), HighestPlanIdIn(estimates, kEstimates));
  CDB_CloseFile(estimates);
  CDB_CloseFile(coverages);
  CDB_CloseFile(claims);
  CDB_CloseFile(subscribers);
  CDB_CloseFile(plans);
  CloseAbortDialog(owner);
  if (log.failed) ShowMessage("Cannot write [%s]", path);
  if (orphaned > highest) {
    highest = orphaned;
    LogText(&log, "\n\nCoverage or payment estimates of missing plan [%ld] remain.",
            static_cast<long>(orphaned));
  }
  highest += 10;
  USEISAM(session);
  SetPlanSerialNumber(&TD_INSPLAN, highest);

  LogText(&log, "\n\nSerial Number for Insurance Plans Set to = [%ld]", static_cast<long>(highest));
  LogText(&log, "\n\nInsurance Plans Read = [%ld]", read);
  LogText(&log, "\nUnused Insurance Plans Deleted = [%ld]", deleted);
  CloseLog(&log);

  char text[200];
  int answer;
  if (deleted != 0) {
    snprintf(text, sizeof text,
             "%ld Insurance Plans were deleted out of %ld Plans read.\nWould you like to view log "
             "file?",
             deleted, read);
    answer = MessageBox(owner, text, kCaption, MB_OKCANCEL | MB_ICONSTOP);
  } else {
    snprintf(text, sizeof text,
             "No Insurance Plans were deleted.\n%ld Plans were checked.\nWould you like to view "
             "the log file",
             read);
    answer = MessageBox(owner, text, kCaption, MB_OKCANCEL);
  }
  if (answer == IDOK) ViewLog(owner, path);
  return 1;
}

// ---------------------------------------------------------------------------
// The options dialog
// ---------------------------------------------------------------------------

INT_PTR CALLBACK PlansDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessage(dialog, kLogNameField, EM_LIMITTEXT, kLogNameMax, 0);
      SetDlgItemText(dialog, kLogNameField, kDefaultLog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          char name[kLogNameMax + 1] = "";
          GetDlgItemText(dialog, kLogNameField, name, sizeof name);
          if (ReportNameIsBlank(name)) snprintf(name, sizeof name, "%s", kDefaultLog);
          if (!CheckReportName(dialog, name)) return TRUE;
          char path[kReportPathMax];
          if (!BuildReportPath(name, path, sizeof path)) return TRUE;
          const bool subscribers = IsDlgButtonChecked(dialog, kCheckSubscribersBox) == BST_CHECKED;
          if (subscribers && CheckSubscribers(dialog, path) == 0) {
            EndDialog(dialog, 0);
            return TRUE;
          }
          if (IsDlgButtonChecked(dialog, kUnusedPlansBox) == BST_CHECKED)
            ClearUnusedPlans(dialog, path, subscribers);
          EndDialog(dialog, 1);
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

int CheckInsurancePlans(HWND owner, HINSTANCE instance) {
  g_instance = instance;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHKINSPLANS", owner, PlansDialogProc, 0));
}
