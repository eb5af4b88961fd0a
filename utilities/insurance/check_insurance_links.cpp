// Check Insurance Links: walks every patient and checks the links from its
// primary and secondary coverage to the subscriber record and on to the
// insured person who holds it. A "Self" coverage held by someone else is
// given back to the patient; a coverage whose holder is missing or in
// another family is cleared when the user agrees.
#include <cstdio>
#include <string>

#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/record_buffer.h"
#include "utilities/utilities.h"

namespace {

// Runs a modal dialog whose Go button starts a single pass over the patient table. For each
// patient the pass notes the file position, loads the two subscriber records into the shared
// buffers g_primarySub and g_secondarySub, shows the links and then checks the primary coverage
// before the secondary. The checks read those buffers, so they must be filled first. Searching for
// a holder moves the patient table's current record, so the noted position is restored before the
// pass steps on. Tables are opened when the dialog starts and closed when it is destroyed.
constexpr const char* kCaption = "Check Insurance Links";

// Control ids of the dialog. They have gaps (Spouse is 111, Child 113), so a radio group is passed
// as an array of ids rather than counted up from its first button.
enum : int {
  kName = 101,
  kPatientId = 102,
  kPrimaryYes = 103,
  kPrimaryNo = 104,
  kGo = 105,
  kPrimaryInsId = 107,
  kPrimaryHolder = 109,
  kPrimarySelf = 110,
  kPrimarySpouse = 111,
  kPrimaryChild = 113,
  kPrimaryNone = 114,
  kSecondaryInsId = 115,
  kSecondaryHolder = 116,
  kSecondaryYes = 118,
  kSecondaryNo = 119,
  kSecondarySelf = 121,
  kSecondarySpouse = 122,
  kSecondaryChild = 124,
  kSecondaryNone = 125,
};

// Only ClearInsuranceLink acts on kBoth. MakeHolder and CheckCoverage take any value other than
// kPrimary as the secondary coverage.
enum Which { kPrimary = 1, kSecondary = 2, kBoth = 3 };

// Nonzero while WM_DESTROY still has both tables to close.
int g_tablesOpen = 0;
// Both buffers get their size in CheckAllInsuranceLinks, which must happen before
// ReadSubscriberRecords uses them.
Record g_primarySub;
Record g_secondarySub;

int Ask(HWND dialog, const char* text, UINT style) {
  return MessageBox(dialog, text, kCaption, style);
}

void SetNumber(HWND dialog, int id, long value) {
  char text[24];
  snprintf(text, sizeof text, "%ld", value);
  SetDlgItemText(dialog, id, text);
}

// Checks one radio button of a relationship group; values outside 1..4
// leave the group as it was.
void ShowRelation(HWND dialog, uint8_t relation, const int (&buttons)[4]) {
  if (relation < 1 || relation > 4) return;
  // Relations count from 1 and the array from 0: relation 3 checks buttons[2], the Child button,
  // and unchecks the other three.
  for (int i = 0; i < 4; ++i)
    CheckDlgButton(dialog, buttons[i], i + 1 == relation ? BST_CHECKED : BST_UNCHECKED);
}

void ShowYesNo(HWND dialog, bool yes, int yesId, int noId) {
  CheckDlgButton(dialog, yesId, yes ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, noId, yes ? BST_UNCHECKED : BST_CHECKED);
}

// Clears both buffers before searching, so that the previous patient's subscribers are not carried
// into this patient's checks.
void ReadSubscriberRecords(HWND dialog, const Record& patient) {
  ClearRecord(g_primarySub);
  ClearRecord(g_secondarySub);
  int32_t primary = I32(patient, pat::PrInsID);
  int32_t secondary = I32(patient, pat::ScInsID);
  FindRecord(dialog, &TD_INSURED, FN_INSURED_IDX1, &primary, 4, g_primarySub.data());
  FindRecord(dialog, &TD_INSURED, FN_INSURED_IDX1, &secondary, 4, g_secondarySub.data());
}

void ShowInsuranceLinks(HWND dialog, const Record& patient) {
  std::string name = Text(patient, pat::FirstName, pat::FirstNameWidth) + " " +
                     Text(patient, pat::MiddleInitial, pat::MiddleInitialWidth) + " " +
                     Text(patient, pat::LastName, pat::LastNameWidth);
  SetDlgItemText(dialog, kName, name.c_str());
  SetNumber(dialog, kPatientId, I32(patient, pat::PatientId));
  ShowYesNo(dialog, U8(patient, pat::InsPFlg) != 0, kPrimaryYes, kPrimaryNo);
  static const int kPrimaryButtons[4] = {kPrimarySelf, kPrimarySpouse, kPrimaryChild, kPrimaryNone};
  ShowRelation(dialog, U8(patient, pat::PrimaryRelation), kPrimaryButtons);
  SetNumber(dialog, kPrimaryInsId, I32(patient, pat::PrInsID));
  SetNumber(dialog, kPrimaryHolder, I32(g_primarySub, insured::InsuredPatientId));
  // The primary Yes/No comes from InsPFlg, while the secondary one comes from whether its relation
  // is nonzero.
  ShowYesNo(dialog, U8(patient, pat::SecondaryRelation) != 0, kSecondaryYes, kSecondaryNo);
  static const int kSecondaryButtons[4] = {kSecondarySelf, kSecondarySpouse, kSecondaryChild,
                                           kSecondaryNone};
  ShowRelation(dialog, U8(patient, pat::SecondaryRelation), kSecondaryButtons);
  SetNumber(dialog, kSecondaryInsId, I32(patient, pat::ScInsID));
  SetNumber(dialog, kSecondaryHolder, I32(g_secondarySub, insured::InsuredPatientId));
}

// Returns 1 when the patient is found and 0 for any other result. The search leaves the walked
// record, so a caller inside the walk must use ReturnToWalked afterwards.
int ReadPatientById(HWND dialog, int32_t id, Record& buffer) {
  return FindRecord(dialog, &TD_PAT, FN_PAT_IDX1, &id, 4, buffer.data()) == 0 ? 1 : 0;
}

// Finds the subscriber record again by the coverage's id, puts the patient's id in as holder and
// writes it back. It works on its own copy: g_primarySub and g_secondarySub keep the old holder
// until the next patient is read.
int MakeHolder(HWND dialog, const Record& patient, int which) {
  int32_t id = I32(patient, which == kPrimary ? pat::PrInsID : pat::ScInsID);
  Record subscriber = RecordBuffer(FN_INSURED_DATA);
  if (FindRecord(dialog, &TD_INSURED, FN_INSURED_IDX1, &id, 4, subscriber.data()) != 0) return 0;
  SetI32(subscriber, insured::InsuredPatientId, I32(patient, pat::PatientId));
  return WriteRecord(dialog, &TD_INSURED, FN_INSURED_DATA, subscriber.data()) == 0 ? 1 : 0;
}

// Clears the coverage of the walked patient at `position`: the record the
// walk read, never one found again by its id, which another patient may
// share.
int ClearInsuranceLink(HWND dialog, int32_t position, int which) {
  // The record is read afresh, so the fields not cleared below are written back as they now stand
  // in the table. SETCURI then makes this position the current record for WriteRecord, because the
  // search for the holder had moved it.
  Record patient = RecordBuffer(FN_PAT_DATA);
  if (REDREC(FN_PAT_DATA, position, patient.data()) != 0 ||
      SETCURI(FN_PAT_DATA, position, nullptr, 0) != 0)
    return 0;
  if (which == kPrimary || which == kBoth) {
    SetI32(patient, pat::PrInsID, 0);
    SetU8(patient, pat::PrimaryRelation, 0);
    // The flag goes with the primary link only; clearing the secondary coverage leaves it alone.
    SetU8(patient, pat::InsPFlg, 0);
  }
  if (which == kSecondary || which == kBoth) {
    SetI32(patient, pat::ScInsID, 0);
    SetU8(patient, pat::SecondaryRelation, 0);
  }
  return WriteRecord(dialog, &TD_PAT, FN_PAT_DATA, patient.data()) == 0 ? 1 : 0;
}

// Puts the walk back on the walked patient at `position` and reads it again,
// so that the walk goes on after it (reading the patient by its id could
// land on another patient that shares it, and bring the walk round again).
void ReturnToWalked(int32_t position, Record& patient) {
  // Read into a separate buffer, so a failed read leaves the caller's copy as it was. The position
  // is set in either case, since NXTREC continues from it.
  Record again = RecordBuffer(FN_PAT_DATA);
  if (REDREC(FN_PAT_DATA, position, again.data()) == 0) patient = again;
  SETCURI(FN_PAT_DATA, position, nullptr, 0);
}

// The check of one coverage of the walked patient: a Self coverage held by
// someone else is given back; a coverage through someone else whose holder
// is missing or in another family is cleared on request.
void CheckCoverage(HWND dialog, Record& patient, int32_t position, int which, int* errors) {
  const bool primary = which == kPrimary;
  const uint8_t relation = U8(patient, primary ? pat::PrimaryRelation : pat::SecondaryRelation);
  const int32_t insId = I32(patient, primary ? pat::PrInsID : pat::ScInsID);
  const Record& subscriber = primary ? g_primarySub : g_secondarySub;
  const int32_t holderId = I32(subscriber, insured::InsuredPatientId);
  const int32_t patientId = I32(patient, pat::PatientId);
  // Relation 0 means there is no coverage to check, which is also what ClearInsuranceLink leaves
  // behind.
  if (relation == 0) return;

  // A primary Self coverage also needs InsPFlg set. With relation 1, id 57 and the flag at 0, self
  // is false and the later test on relation 1 returns without counting an error.
  const bool self = primary ? (U8(patient, pat::InsPFlg) != 0 && relation == 1 && insId != 0)
                            : (relation == 1 && insId != 0);
  if (self) {
    // For patient 40, a holder id of 40 ends the check here; a holder id of 12 makes MakeHolder
    // write 40 in its place.
    if (holderId == patientId) return;
    if (MakeHolder(dialog, patient, which))
      Ask(dialog,
          primary ? "This Record Changed - Primary Insurance Link re-established."
                  : "This Record Changed - Secondary Insurance Link re-established.",
          MB_OK);
    else
      Ask(dialog,
          primary
              ? "Unable to change this record - Unable to re-established Primary Insurance Link."
              : "Unable to change this record - Unable to re-established Secondary Insurance "
                "Link.",
          MB_OK);
    // Counted whether or not the repair worked. This branch touches no patient record, so the walk
    // needs no repositioning before the return.
    ++*errors;
    return;
  }
  // What goes on from here is a coverage with a subscriber id and a relation other than Self, so
  // another patient is expected to be the holder.
  if (relation == 1 || insId == 0) return;

  const std::string last = Text(patient, pat::LastName, pat::LastNameWidth);
  const std::string first = Text(patient, pat::FirstName, pat::FirstNameWidth);
  // A separate buffer keeps the walked patient intact for the family comparison and the message.
  Record holder = RecordBuffer(FN_PAT_DATA);
  char text[512];
  bool ask = false;
  if (!ReadPatientById(dialog, holderId, holder)) {
    // Raised before the text is built, so the figure in the question includes this error: the
    // first one shows [1].
    ++*errors;
    snprintf(text, sizeof text,
             primary ? "%s, %s [%li] has an invalid primary insurance holder.\nClear Primary "
                       "Insurance for this patient?\n[%i] Errors Encountered"
                     : "%s, %s [%li] has an invalid secondary insurance holder.\nClear Secondary "
                       "Insurance for this patient?\n[%i] Errors Encountered",
             last.c_str(), first.c_str(), static_cast<long>(holderId), *errors);
    ask = true;
  } else if (I32(holder, pat::FamilyId) != I32(patient, pat::FamilyId)) {
    // The bracketed numbers in this question are the two family ids that differ, for example [7]
    // for the patient and [9] for the holder.
    ++*errors;
    // The secondary question names the holder as the primary one too.
    snprintf(text, sizeof text,
             primary ? "%s, %s [%li] has %s, %s [%li] as the primary insurance holder.\nClear "
                       "Primary Insurance for this patient?\n[%i] Errors Encountered"
                     : "%s, %s [%li] has %s, %s [%li] as the primary insurance holder.\nClear "
                       "Secondary Insurance for this patient?\n[%i] Errors Encountered",
             last.c_str(), first.c_str(), static_cast<long>(I32(patient, pat::FamilyId)),
             Text(holder, pat::LastName, pat::LastNameWidth).c_str(),
             Text(holder, pat::FirstName, pat::FirstNameWidth).c_str(),
             static_cast<long>(I32(holder, pat::FamilyId)), *errors);
    ask = true;
  }
  // The conditions run in order: nothing is cleared without a Yes, and the failure message appears
  // only if the clearing was tried. After a No the link stays, but the error remains counted.
  if (ask && Ask(dialog, text, MB_YESNO) == IDYES && !ClearInsuranceLink(dialog, position, which))
    Ask(dialog, "Unable to change Patients Insurance Info!", MB_OK);
  // Needed even when the holder was in order, because looking it up moved the patient table. The
  // reread also lets the secondary check see a primary coverage just cleared.
  ReturnToWalked(position, patient);
}

// Returns 0 only when the first read fails with an error other than "not found"; otherwise it
// shows the summary and returns 1.
int CheckAllInsuranceLinks(HWND dialog) {
  int errors = 0;
  g_primarySub = RecordBuffer(FN_INSURED_DATA);
  g_secondarySub = RecordBuffer(FN_INSURED_DATA);
  Record patient = RecordBuffer(FN_PAT_DATA);
  char text[160];
  if (FRSREC(FN_PAT_DATA, patient.data()) != 0) {
    // "Not found" on the first read means an empty patient table, which goes straight to the
    // summary with no errors.
    if (isamError != CDB_ERR_NOT_FOUND) {
      snprintf(text, sizeof text, "Patient File FRSREC Error = [%d], Process aborted", isamError);
      Ask(dialog, text, MB_OK | MB_ICONSTOP);
      return 0;
    }
  } else {
    for (;;) {
      // Taken right after the read, before a holder search can move the current record.
      const int32_t position = GETFPOS(FN_PAT_DATA);
      ReadSubscriberRecords(dialog, patient);
      ShowInsuranceLinks(dialog, patient);
      CheckCoverage(dialog, patient, position, kPrimary, &errors);
      CheckCoverage(dialog, patient, position, kSecondary, &errors);
      if (NXTREC(FN_PAT_DATA, patient.data()) != 0) {
        if (isamError != CDB_ERR_NOT_FOUND) {
          snprintf(text, sizeof text, "Patient File NXTREC Error = [%d], Process aborted",
                   isamError);
          Ask(dialog, text, MB_OK);
        }
        break;
      }
    }
  }
  if (errors == 0)
    snprintf(text, sizeof text, "Reached the End of Patient Records.");
  else if (errors == 1)
    snprintf(text, sizeof text, "Reached the End of Patient Records.\n1 Error Encountered.");
  else
    snprintf(text, sizeof text, "Reached the End of Patient Records.\n[%i] Error(s) Encountered.",
             errors);
  Ask(dialog, text, MB_OK);
  return 1;
}

INT_PTR CALLBACK LinksDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      // Set before the tables are opened and taken back below if either one fails.
      g_tablesOpen = 1;
      char text[80];
      if (!OpenTable(&TD_PAT)) {
        snprintf(text, sizeof text, "Unable to Open Patient Records [%i]", isamError);
        Ask(dialog, text, MB_OK | MB_ICONSTOP);
      } else if (!OpenTable(&TD_INSURED)) {
        snprintf(text, sizeof text, "Unable to Open Insured Records [%i]", isamError);
        Ask(dialog, text, MB_OK | MB_ICONSTOP);
        // Only the patient table is open at this point, so it alone is closed.
        CloseTable(&TD_PAT);
      } else {
        SetFocus(GetDlgItem(dialog, kGo));
        // FALSE tells Windows to keep the focus just set on the Go button instead of choosing a
        // default control.
        return FALSE;
      }
      // Must be zero before the dialog ends, or WM_DESTROY would close the tables again.
      g_tablesOpen = 0;
      EndDialog(dialog, 0);
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kGo:
          CheckAllInsuranceLinks(dialog);
          EndDialog(dialog, 0);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      // Go and Cancel both end the dialog without closing the tables; this is where that happens
      // for either path.
      if (g_tablesOpen) {
        CloseTable(&TD_PAT);
        CloseTable(&TD_INSURED);
        g_tablesOpen = 0;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// The dialog is modal, so the run is over when this returns. The result is 1 whatever happened in
// the dialog.
int CheckInsuranceLinks(HWND owner, HINSTANCE instance) {
  DialogBoxParam(instance, "DLG_CHK_INSLINKS", owner, LinksDialogProc, 0);
  return 1;
}
