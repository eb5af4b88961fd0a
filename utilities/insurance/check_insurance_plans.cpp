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
#include <functional>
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
#include "framework/table_walk.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultLog = "chkinspl.log";
constexpr const char* kCaption = "Check Insurance Plans";
constexpr int kLogNameField = 100;
constexpr int kCheckSubscribersBox = 101;
constexpr int kUnusedPlansBox = 102;
constexpr int kLeavePlan = 130;

HINSTANCE g_instance = nullptr;

// The log: text with carriage return and line feed line ends, each "\n" of
// the texts below stored as the pair.
// The first subscriber step creates it with its heading as the opening
// text; the later steps add to it. Held open from its start to the end of
// the run (CloseReport).
ReportFile g_log = {"", kTitleText, ""};

// The result of a step that stopped because the log could not be written:
// nothing more is changed, and the option dialog stays open.
constexpr int kLogFailed = -1;

std::string WithLineEnds(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') out += '\r';
    out += *c;
  }
  return out;
}

// Adds a text to the log; false when it could not be written (and nothing
// is written from then on).
bool LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool LogText(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return AppendReportRaw(&g_log, WithLineEnds(text).c_str()) != 0;
}

// Starts the log anew with its opening text; false when it could not be
// created or written.
bool StartLog(const char* opening) {
  static std::string title;
  title = WithLineEnds(opening);
  g_log.title = title.c_str();
  return StartReport(&g_log) != 0;
}

// Ends a run whose log could not be written: says so, and closes the log.
int StopOnLogFailure(HWND owner) {
  ShowReportFailure(owner, &g_log, kCaption);
  CloseReport(&g_log);
  return kLogFailed;
}

void OfferLog(HWND owner, const char* question, UINT icon) {
  char path[kReportPathMax];
  if (!BuildReportPath(g_log.name, path, sizeof path)) return;
  if (MessageBox(owner, question, kCaption, MB_OKCANCEL | icon) != IDOK) return;
  std::string command = std::string("notepad.exe ") + path;
  CSP_RunProgram(command.c_str(), SW_SHOW);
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
// record, each patient's line in the log before its change; adds the
// patients changed to `changed`. False when a line could not be written:
// that patient and the ones after it keep their link. Subscriber id 0 is
// what an empty link holds, so a subscriber record of id 0 is named by no
// patient.
bool ClearSubscriberFromPatients(HWND owner, int32_t subscriberId, const PatientsBySubscriber& map,
                                 long* changed) {
  if (subscriberId == 0) return true;
  Record patient = RecordBuffer(FN_PAT_DATA);
  const auto found = map.find(subscriberId);
  if (found == map.end()) return true;
  for (const int32_t position : found->second) {
    // Read again: clearing an earlier subscriber may have changed it.
    if (REDREC(FN_PAT_DATA, position, patient.data()) != 0) continue;
    bool primary = I32(patient, pat::PrInsID) == subscriberId;
    bool secondary = I32(patient, pat::ScInsID) == subscriberId;
    if (primary || secondary) {
      if (!LogText("%s\n", Name(patient).c_str())) return false;
      Record copy = patient;
      if (primary) SetI32(copy, pat::PrInsID, 0);
      if (secondary) SetI32(copy, pat::ScInsID, 0);
      if (RewriteAt(owner, &TD_PAT, FN_PAT_DATA, position, copy) == 0) ++*changed;
    }
  }
  return true;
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

// One subscriber step: its tables held open for the step, its heading in
// the log, a walk of one table under the abort dialog, and its closing
// counts in the log (records read, then the step's two counts). `visit`
// works on one record of the walk and returns false when the log could not
// be written, which ends the step. Returns 1, 0 (a table, the abort dialog
// or a read failed) or kLogFailed.
struct SubscriberStep {
  std::vector<TableDesc*> tables;
  const char* heading;
  bool createsLog;  // the first step starts the log, the others add to it
  const char* abortTitle;
  int walkFile;
  int dataFile;
  std::vector<const char*> closing;  // "%ld" lines: read, counts[0], counts[1]
  std::function<bool(HWND, ProgressWalk&, Record&, long*)> visit;
};

int RunSubscriberStep(HWND owner, const SubscriberStep& step) {
  if (!OpenRunTables(step.tables.data(), step.tables.size())) return 0;
  const bool logged = step.createsLog ? StartLog(step.heading) : LogText("%s", step.heading);
  if (!logged) {
    CloseRunTables(step.tables.data(), step.tables.size());
    return kLogFailed;
  }
  ProgressWalk walk = {step.walkFile, step.dataFile};
  if (!OpenProgressWalk(&walk, owner, g_instance, step.abortTitle)) {
    CloseRunTables(step.tables.data(), step.tables.size());
    return 0;
  }
  long counts[2] = {0, 0};
  Record record = RecordBuffer(step.dataFile);
  bool logOk = true;
  while (logOk && NextProgressRecord(&walk, record.data()))
    logOk = step.visit(owner, walk, record, counts);
  CloseProgressWalk(&walk);
  CloseRunTables(step.tables.data(), step.tables.size());
  if (!logOk) return kLogFailed;
  const long values[3] = {walk.read, counts[0], counts[1]};
  for (size_t i = 0; i < step.closing.size() && i < 3; ++i) {
    if (!LogText(step.closing[i], values[i])) return kLogFailed;
  }
  return walk.result;
}

// Subscriber records of deleted plans go; the patients naming them lose
// the link. counts: subscriber records deleted, patients changed.
int ClearMissingPlanSubscribers(HWND owner) {
  PatientsBySubscriber patients;  // made when the first deleted plan is met
  bool mapped = false;
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
  SubscriberStep step = {
      {&TD_PAT, &TD_INSURED, &TD_INSPLAN},
      "Subscriber information was cleared from the following\n"
      "patients due to nonexistent insurance plans:\n\n",
      true,
      "Checking Insurance Plans",
      FN_INSURED_IDX1,
      FN_INSURED_DATA,
      {"\n\nSubscriber Records Read = [%ld]", "\nSubscriber Records Deleted = [%ld]",
       "\nPatients Changed = [%ld]"},
      [&](HWND owner, ProgressWalk& walk, Record& subscriber, long* counts) {
        int32_t planId = I32(subscriber, insured::InsPlanId);
        if (FindRecord(owner, &TD_INSPLAN, FN_INSPLAN_IDX1, &planId, 4, plan.data()) !=
            CDB_ERR_NOT_FOUND) {
          SETCURI(FN_INSURED_DATA, walk.position, nullptr, 0);
          return true;
        }
        if (!mapped) {
          patients = MapPatientsBySubscriber();
          mapped = true;
        }
        // Patients naming an id that another subscriber record still has
        // keep their link: it still leads to a record.
        const int32_t subscriberId = I32(subscriber, insured::SubscriberId);
        if (!SubscriberIdShared(subscriberId, walk.position) &&
            !ClearSubscriberFromPatients(owner, subscriberId, patients, &counts[1]))
          return false;  // the record stays, with the patients still naming it
        SETCURI(FN_INSURED_DATA, walk.position, nullptr, 0);
        if (DeleteRecord(owner, &TD_INSURED, FN_INSURED_DATA) == 0) ++counts[0];
        return true;
      }};
  return RunSubscriberStep(owner, step);
}

// Patient links to subscriber records that do not exist are cleared, with
// the coverage totals of the primary and secondary links. counts: patients
// changed.
int ClearDanglingInsIds(HWND owner) {
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  SubscriberStep step = {
      {&TD_PAT, &TD_INSURED},
      "\n\nPrInsID and/or ScInsID was cleared from the following patients:\n\n",
      false,
      "Checking Pat Pr/Sc Ins ID's",
      FN_PAT_IDX1,
      FN_PAT_DATA,
      // "ScIndID's" is the line's spelling in the logs kept by the practices.
      {"\n\nPatient Records Read = [%ld]", "\nPatient Records With Pr/ScIndID's Cleared = [%ld]"},
      [&](HWND owner, ProgressWalk& walk, Record& patient, long* counts) {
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
          // Every link cleared is named by this one line, whichever it was.
          if (!LogText("ScInsID: %.21s, %.16s %.2s\n",
                       Text(patient, pat::LastName, pat::LastNameWidth).c_str(),
                       Text(patient, pat::FirstName, pat::FirstNameWidth).c_str(),
                       Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth).c_str()))
            return false;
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
          if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, copy.data()) == 0) ++counts[0];
        }
        SETCURI(FN_PAT_DATA, walk.position, nullptr, 0);
        return true;
      }};
  return RunSubscriberStep(owner, step);
}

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

// Insured flags that no coverage backs are cleared: patients with no
// coverage of their own who hold no family member's. counts: patients
// changed.
int ClearStaleInsPFlg(HWND owner) {
  SubscriberStep step = {
      {&TD_PAT, &TD_INSURED},
      "\n\nInsPFlg was cleared from the following patients:\n\n",
      false,
      "Checking Patient InsPFlg's",
      FN_PAT_DATA,
      FN_PAT_DATA,
      {"\n\nPatient Records Read = [%ld]", "\nPatient Records With InsPFlg's Cleared = [%ld]"},
      [](HWND owner, ProgressWalk& walk, Record& patient, long* counts) {
        bool candidate = U8(patient, pat::InsPFlg) != 0 && I32(patient, pat::PrInsID) == 0 &&
                         I32(patient, pat::ScInsID) == 0 && I32(patient, pat::ThirdInsId) == 0 &&
                         I32(patient, pat::FourthInsId) == 0;
        if (candidate && !HoldsFamilyCoverage(owner, patient)) {
          if (!LogText("%s\n", Name(patient).c_str())) return false;
          // Rewritten where the walk read it: another patient may share its id.
          Record copy = patient;
          SetU8(copy, pat::InsPFlg, 0);
          if (RewriteAt(owner, &TD_PAT, FN_PAT_DATA, walk.position, copy) == 0) ++counts[0];
        }
        SETCURI(FN_PAT_DATA, walk.position, nullptr, 0);
        return true;
      }};
  return RunSubscriberStep(owner, step);
}

// The three subscriber steps, in one log. Returns the first step's result,
// or kLogFailed when the log could not be written (the steps after the
// failure do not run).
int CheckSubscribers(HWND owner) {
  if (MessageBox(owner, "Run Insurance Plan Check?", kCaption, MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return 0;
  const int result = ClearMissingPlanSubscribers(owner);
  if (result == kLogFailed || ClearDanglingInsIds(owner) == kLogFailed ||
      ClearStaleInsPFlg(owner) == kLogFailed)
    return StopOnLogFailure(owner);
  if (!CloseReport(&g_log)) return StopOnLogFailure(owner);
  OfferLog(owner, "View Log File?", MB_ICONSTOP);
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
                       int32_t planId, std::string (*describe)(const Record&)) {
  Record record = RecordBuffer(kind.index);
  const std::vector<unsigned char> key = KeyBuffer(kind.index, &planId, 4);
  for (;;) {
    ClearRecord(record);
    if (CDB_GreaterThanOrEqualRec(handle, kind.index, key.data(), record.data()) == 0)
      return CDB_GetLastErrorNum(session) == CDB_ERR_NOT_FOUND;
    if (I32(record, kind.planField) != planId) return true;
    if (!LogText("%s", describe(record).c_str())) return false;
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
          // The caption keeps the spelling the suite's other programs show.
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
// those steps changed. Returns 1, 0 (a table or the dialog could not be
// opened) or kLogFailed.
int ClearUnusedPlans(HWND owner, bool append) {
  if (!(append ? LogText("%s", "") : StartLog(""))) return StopOnLogFailure(owner);
  if (!OpenAbortDialogWide(owner, g_instance, "Checking For Unused Insurance Plans", 1)) {
    CloseReport(&g_log);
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
    CloseReport(&g_log);
    // "Maintainance" is the caption's spelling in the suite's other programs.
    MessageBox(owner, text, "Cuspora Maintainance Utility", MB_OK | MB_ICONSTOP);
    return 0;
  }

  long read = 0, deleted = 0;
  int32_t highest = 0;
  bool asking = true;  // false once the user cancelled or aborted, or the log failed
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
        asking =
            LogText("\nInsurance Plan [%s] is not currently in use but it has a claim attached.",
                    carrier.c_str());
      } else if (!LogText(
                     "\nInsurance Plan [%s] is not currently in use and has no claims attached.",
                     carrier.c_str())) {
        asking = false;  // a plan is offered only when its line is in the log
      } else {
        INT_PTR answer = DialogBoxParam(g_instance, "DLG_DEL_INS_PLANS", owner,
                                        DeletePlanDialogProc, reinterpret_cast<LPARAM>(&plan));
        if (answer == IDOK) {
          if (!LogText("\nInsurance Plan [%s] Deleted", carrier.c_str())) {
            asking = false;
          } else if (CDB_DeleteCurRec(plans) != 0) {
            // The plan's documents, coverage and estimates go only with the
            // plan itself.
            CSP_DeleteDocumentRecords(4, planId, session);
            ++deleted;
            // A plan whose records could not all go keeps its id from the
            // next plan, which would take them over.
            stays = !DeletePlanRecords(session, coverages, kCoverage, planId, DescribeCoverage) ||
                    !DeletePlanRecords(session, estimates, kEstimates, planId, DescribeEstimate);
            if (ReportFailed(&g_log)) asking = false;
          } else {
            const int error = CDB_GetLastErrorNum(session);
            ShowMessage("Error Deleting Record\nError = %i\nRecord Number = %li", error, read);
            // The line above named the plan as deleted: the log says it stayed.
            asking = LogText("\nInsurance Plan [%s] was not deleted (error %d).", carrier.c_str(),
                             error);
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
  if (orphaned > highest) {
    highest = orphaned;
    LogText("\n\nCoverage or payment estimates of missing plan [%ld] remain.",
            static_cast<long>(orphaned));
  }
  highest += 10;
  // The serial number is set even when the log failed: it only keeps new
  // plan ids clear of the plans and records that remain.
  LogText("\n\nSerial Number for Insurance Plans Set to = [%ld]", static_cast<long>(highest));
  USEISAM(session);
  SetPlanSerialNumber(&TD_INSPLAN, highest);

  LogText("\n\nInsurance Plans Read = [%ld]", read);
  LogText("\nUnused Insurance Plans Deleted = [%ld]", deleted);
  if (ReportFailed(&g_log) || !CloseReport(&g_log)) return StopOnLogFailure(owner);

  char text[200];
  if (deleted != 0) {
    snprintf(text, sizeof text,
             "%ld Insurance Plans were deleted out of %ld Plans read.\nWould you like to view log "
             "file?",
             deleted, read);
    OfferLog(owner, text, MB_ICONSTOP);
  } else {
    snprintf(text, sizeof text,
             "No Insurance Plans were deleted.\n%ld Plans were checked.\nWould you like to view "
             "the log file",
             read);
    OfferLog(owner, text, 0);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The options dialog
// ---------------------------------------------------------------------------

INT_PTR CALLBACK PlansDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitReportNameField(dialog, kLogNameField, kDefaultLog, kReportLongNameMax);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          if (!TakeReportName(dialog, kLogNameField, &g_log, kDefaultLog, kReportLongNameMax))
            return TRUE;
          const bool subscribers = IsDlgButtonChecked(dialog, kCheckSubscribersBox) == BST_CHECKED;
          if (subscribers) {
            const int checked = CheckSubscribers(dialog);
            if (checked == kLogFailed) return TRUE;  // stopped: the dialog stays open
            if (checked == 0) {
              EndDialog(dialog, 0);
              return TRUE;
            }
          }
          if (IsDlgButtonChecked(dialog, kUnusedPlansBox) == BST_CHECKED &&
              ClearUnusedPlans(dialog, subscribers) == kLogFailed)
            return TRUE;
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
