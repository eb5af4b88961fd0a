// Delete Unlinked Subscriber Record: removes subscriber records no patient
// can reach: one whose holder is no patient, and one that no member of the
// holder's family names in any of its four insurance ids. Each is shown,
// announced and deleted (the missing holder named by its id), or kept while
// patients or claims still name it.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "utilities/utilities.h"

namespace {

HINSTANCE g_instance = nullptr;

void SetNumber(HWND dialog, int id, long value) {
  char text[24];
  snprintf(text, sizeof text, "%ld", value);
  SetDlgItemText(dialog, id, text);
}

// 1 when no member of the holder's family names the subscriber record; 0
// when one does or the family could not be read (an undecided record is
// kept).
int IsSubscriberUnlinked(const Record& holder, const Record& subscriber) {
  const int32_t subscriberId = I32(subscriber, insured::SubscriberId);
  Record member = RecordBuffer(FN_PAT_DATA);
  int32_t familyId = I32(holder, pat::FamilyId);
  std::vector<unsigned char> key = KeyBuffer(FN_PAT_IDX3, &familyId, 4);
  if (FRSSET(FN_PAT_IDX3, key.data(), member.data(), 4) != 0) {
    if (isamError != CDB_ERR_NOT_FOUND) return 0;
    // No family set: only the holder's own primary and secondary ids count.
    return I32(holder, pat::PrInsID) != subscriberId && I32(holder, pat::ScInsID) != subscriberId
               ? 1
               : 0;
  }
  for (;;) {
    if (I32(member, pat::PrInsID) == subscriberId || I32(member, pat::ScInsID) == subscriberId ||
        I32(member, pat::ThirdInsId) == subscriberId ||
        I32(member, pat::FourthInsId) == subscriberId)
      return 0;
    if (NXTSET(FN_PAT_IDX3, member.data()) != 0) return isamError == CDB_ERR_NOT_FOUND ? 1 : 0;
  }
}

// The holder's boxes stay empty when the holder is missing.
void ShowUnlinkedSubscriber(HWND dialog, const Record* holder, const Record& subscriber,
                            const Record& plan) {
  if (holder != nullptr) {
    std::string name = Text(*holder, pat::LastName, pat::LastNameWidth) + ", " +
                       Text(*holder, pat::FirstName, pat::FirstNameWidth) + " " +
                       Text(*holder, pat::MiddleInitial, pat::MiddleInitialWidth);
    SetDlgItemText(dialog, 100, name.c_str());
    SetNumber(dialog, 101, I32(*holder, pat::PatientId));
    SetNumber(dialog, 102, I32(*holder, pat::FamilyId));
    SetNumber(dialog, 103, I32(*holder, pat::PrInsID));
    SetNumber(dialog, 104, I32(*holder, pat::ScInsID));
  } else {
    for (int id = 100; id <= 104; ++id) SetDlgItemText(dialog, id, "");
  }
  SetNumber(dialog, 105, I32(subscriber, insured::SubscriberId));
  SetNumber(dialog, 106, I32(subscriber, insured::InsuredPatientId));
  SetDlgItemText(dialog, 107, Text(plan, insplan::CarrierName, insplan::CarrierNameWidth).c_str());
}

// How many patients (by any of their four insurance ids) and claims name
// each subscriber id. Made with one walk of each table when the first record
// to delete is met. Id 0 is what an empty link holds and is not counted.
struct SubscriberUse {
  bool made = false;
  bool complete = false;  // false: a table could not be walked to its end
  std::unordered_map<int32_t, long> patients;
  std::unordered_map<int32_t, long> claims;
};

bool CountNames(int fileNumber, std::initializer_list<int> offsets,
                std::unordered_map<int32_t, long>* counts) {
  Record record = RecordBuffer(fileNumber);
  int status = FRSREC(fileNumber, record.data());
  for (; status == 0; status = NXTREC(fileNumber, record.data())) {
    int32_t counted[4] = {};
    int n = 0;
    for (int offset : offsets) {
      const int32_t id = I32(record, offset);
      if (id == 0 || std::find(counted, counted + n, id) != counted + n) continue;
      counted[n++] = id;
      ++(*counts)[id];
    }
  }
  return isamError == CDB_ERR_NOT_FOUND;
}

void MakeSubscriberUse(SubscriberUse* use) {
  use->made = true;
  use->complete =
      CountNames(FN_PAT_DATA, {pat::PrInsID, pat::ScInsID, pat::ThirdInsId, pat::FourthInsId},
                 &use->patients) &&
      CountNames(FN_CLAIM_DATA, {claim::SubscriberId}, &use->claims);
}

long Count(const std::unordered_map<int32_t, long>& counts, int32_t id) {
  const auto found = counts.find(id);
  return found == counts.end() ? 0 : found->second;
}

// A record about to be deleted that patients or claims still name is kept,
// so that none of them is left naming nothing. Returns true with the
// message that tells the user why when the record is kept.
bool StillNamed(SubscriberUse* use, const Record& subscriber, char* text, size_t size) {
  if (!use->made) MakeSubscriberUse(use);
  const int32_t id = I32(subscriber, insured::SubscriberId);
  const long patients = Count(use->patients, id);
  const long claims = Count(use->claims, id);
  if (!use->complete)
    snprintf(text, size,
             "Subscriber record [%ld] was kept: the patients and claims naming it could not be "
             "read.",
             static_cast<long>(id));
  else if (patients != 0 || claims != 0)
    snprintf(text, size,
             "Subscriber record [%ld] was kept: %ld patient(s) and %ld claim(s) still name it.",
             static_cast<long>(id), patients, claims);
  else
    return false;
  return true;
}

// Deletes the walked subscriber record at `position` through the layer's
// reporting delete.
void DeleteSubscriberAt(HWND dialog, int32_t position) {
  if (SETCURI(FN_INSURED_DATA, position, nullptr, 0) != 0) {
    ReportDbError(kReportDelete, TD_INSURED.table, isamError, isamFileNum);
    return;
  }
  DeleteRecord(dialog, &TD_INSURED, FN_INSURED_DATA);
}

int SearchUnlinkedSubscribers(HWND dialog, HINSTANCE instance) {
  long count = 0;
  int result = 1;
  if (!OpenTable(&TD_PAT)) return 0;
  if (!OpenTable(&TD_INSURED)) {
    CloseTable(&TD_PAT);
    return 0;
  }
  if (!OpenTable(&TD_INSPLAN)) {
    CloseTable(&TD_INSURED);
    CloseTable(&TD_PAT);
    return 0;
  }
  // The claims tell which subscriber records are still in use.
  if (!OpenTable(&TD_CLAIM)) {
    CloseTable(&TD_INSPLAN);
    CloseTable(&TD_INSURED);
    CloseTable(&TD_PAT);
    return 0;
  }
  if (!OpenAbortDialog(dialog, instance, "Checking Insurance Plans", 1)) {
    CloseTable(&TD_CLAIM);
    CloseTable(&TD_INSPLAN);
    CloseTable(&TD_INSURED);
    CloseTable(&TD_PAT);
    return 0;
  }

  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  Record holder = RecordBuffer(FN_PAT_DATA);
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
  SubscriberUse use;
  if (FRSREC(FN_INSURED_IDX1, subscriber.data()) != 0) {
    result = isamError == CDB_ERR_NOT_FOUND ? 1 : 0;
  } else {
    for (;;) {
      if (CheckAbort()) break;
      ++count;
      char text[24];
      snprintf(text, sizeof text, "%ld", count);
      SetAbortLine(dialog, text, 1);
      int32_t position = GETFPOS(FN_INSURED_DATA);

      ClearRecord(holder);
      int32_t holderId = I32(subscriber, insured::InsuredPatientId);
      int found = FindRecord(dialog, &TD_PAT, FN_PAT_IDX1, &holderId, 4, holder.data());
      const bool noHolder = found == CDB_ERR_NOT_FOUND;
      if (noHolder || (found == 0 && IsSubscriberUnlinked(holder, subscriber))) {
        char kept[256];
        const bool named = StillNamed(&use, subscriber, kept, sizeof kept);
        // Every record deleted or kept is shown and announced; one without a
        // holder names the missing holder by its id.
        char missing[160];
        snprintf(missing, sizeof missing,
                 "Erroneous INSURED_REC found: subscriber record [%ld] of missing holder "
                 "<Patient ID %ld>.",
                 static_cast<long>(I32(subscriber, insured::SubscriberId)),
                 static_cast<long>(holderId));
        ClearRecord(plan);
        int32_t planId = I32(subscriber, insured::InsPlanId);
        FindRecord(dialog, &TD_INSPLAN, FN_INSPLAN_IDX1, &planId, 4, plan.data());
        ShowUnlinkedSubscriber(dialog, noHolder ? nullptr : &holder, subscriber, plan);
        MessageBox(dialog,
                   named      ? kept
                   : noHolder ? missing
                              : "Erroneous INSURED_REC found.",
                   "Search Insurance Links", MB_OK);
        if (named)
          SETCURI(FN_INSURED_DATA, position, nullptr, 0);
        else
          DeleteSubscriberAt(dialog, position);
      } else {
        // Kept: linked, or its holder could not be read (already reported).
        SETCURI(FN_INSURED_DATA, position, nullptr, 0);
      }

      if (NXTREC(FN_INSURED_IDX1, subscriber.data()) != 0) {
        if (isamError != CDB_ERR_NOT_FOUND) result = 0;
        break;
      }
    }
  }
  CloseAbortDialog(dialog);
  CloseTable(&TD_CLAIM);
  CloseTable(&TD_INSPLAN);
  CloseTable(&TD_INSURED);
  CloseTable(&TD_PAT);
  return result;
}

INT_PTR CALLBACK DeleteUnlinkedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          SearchUnlinkedSubscribers(dialog, g_instance);
          EndDialog(dialog, 1);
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

int DeleteUnlinkedSubscribers(HWND owner, HINSTANCE instance) {
  g_instance = instance;
  return static_cast<int>(
      DialogBoxParam(instance, "DLG_DEL_INSURED_REC", owner, DeleteUnlinkedDialogProc, 0));
}
