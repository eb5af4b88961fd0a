// Delete Unlinked Subscriber Record: removes subscriber records no patient
// can reach. A record whose holder is no patient is deleted quietly; one
// that no member of the holder's family names in any of its four insurance
// ids is shown, announced and deleted.
#include <cstdio>
#include <string>

#include "db/isam.h"
#include "db/records.h"
#include "db/tables.h"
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

void ShowUnlinkedSubscriber(HWND dialog, const Record& holder, const Record& subscriber,
                            const Record& plan) {
  std::string name = Text(holder, pat::LastName, pat::LastNameWidth) + ", " +
                     Text(holder, pat::FirstName, pat::FirstNameWidth) + " " +
                     Text(holder, pat::MiddleInitial, pat::MiddleInitialWidth);
  SetDlgItemText(dialog, 100, name.c_str());
  SetNumber(dialog, 101, I32(holder, pat::PatientId));
  SetNumber(dialog, 102, I32(holder, pat::FamilyId));
  SetNumber(dialog, 103, I32(holder, pat::PrInsID));
  SetNumber(dialog, 104, I32(holder, pat::ScInsID));
  SetNumber(dialog, 105, I32(subscriber, insured::SubscriberId));
  SetNumber(dialog, 106, I32(subscriber, insured::InsuredPatientId));
  SetDlgItemText(dialog, 107, Text(plan, insplan::CarrierName, insplan::CarrierNameWidth).c_str());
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
  if (!OpenAbortDialog(dialog, instance, "Checking Insurance Plans", 1)) {
    CloseTable(&TD_INSPLAN);
    CloseTable(&TD_INSURED);
    CloseTable(&TD_PAT);
    return 0;
  }

  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  Record holder = RecordBuffer(FN_PAT_DATA);
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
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
      if (found == CDB_ERR_NOT_FOUND) {
        DeleteSubscriberAt(dialog, position);
      } else if (found == 0 && IsSubscriberUnlinked(holder, subscriber)) {
        ClearRecord(plan);
        int32_t planId = I32(subscriber, insured::InsPlanId);
        FindRecord(dialog, &TD_INSPLAN, FN_INSPLAN_IDX1, &planId, 4, plan.data());
        ShowUnlinkedSubscriber(dialog, holder, subscriber, plan);
        MessageBox(dialog, "Erroneous INSURED_REC found.", "Search Insurance Links", MB_OK);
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
