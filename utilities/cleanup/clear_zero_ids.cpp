// Clear Zero IDs: deletes the records of one chosen table whose own 32-bit
// id is 0. Nothing in the suite can find such a record by its id, so it only
// gets in the way. The command runs with the database in shared use: each
// record is locked before it is deleted, and a record another station holds
// stays. A deleted claim takes its note and its claim information with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/dependent_records.h"
#include "framework/option_dialog.h"
#include "framework/record_buffer.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Clear Zero ID's";
constexpr int kList = 101;
constexpr int kTabStop = 190;

HINSTANCE g_instance = nullptr;

const char* const kChoices[] = {
    "Procedure Code Database\t1", "Claims Database\t2",         "Prescriptions Database\t3",
    "Appointment Database\t4",    "Office Journal Database\t5",
};

struct EngineCleaner {
  int table;
  int idOffset;
  const char* finalText;
};

const EngineCleaner kEngineCleaners[] = {
    {FN_CLAIM_DATA, claim::ClaimKeyId,
     "Number of invalid claims deleted - %i\nNumber of claims checked - %i"},
    {FN_RX_DATA, rx::RxId,
     "Number of invalid prescriptions deleted - %i\nNumber of prescriptions checked - %i"},
    {FN_APPT_DATA, appt::ApptId,
     "Number of invalid appointments deleted - %i\nNumber of appointments checked - %i"},
    {FN_JOURNAL_DATA, journal::JournalId,
     "Number of invalid journal entires deleted - %i\nNumber of journal entries checked - %i"},
};

void ShowProgress(HWND owner, int examined, int deleted) {
  char text[48];
  snprintf(text, sizeof text, "%i - %i", examined, deleted);
  SetAbortLine(owner, text, 1);
}

void ShowFinal(HWND owner, const char* format, int deleted, int examined,
               const std::string& more = "") {
  char text[160];
  snprintf(text, sizeof text, format, deleted, examined);
  MessageBox(owner, (text + more).c_str(), kCaption, MB_OK);
}

// What went with the deleted claims of id 0: the notes of claim 0 (note type
// 11, id 0) and their claim information records.
struct ClaimDependents {
  std::vector<int32_t> claimInfoIds;  // of the deleted claims
  int notes = 0;
  int claimInfos = 0;
};

// Deletes every note of claim 0 once no claim of id 0 is left, and each
// claim information record of a deleted claim that no claim left still
// names (on a damaged database two claims may share one). A record another
// station holds cannot be deleted and stays. Returns the lines that name
// what was deleted, for the final message (none when nothing was).
std::string DeleteClaimDependents(CDB_SESSION session, CDB_HANDLE claims,
                                  ClaimDependents* dependents) {
  std::vector<unsigned char> record = RecordBuffer(FN_CLAIM_DATA);
  std::set<int32_t> infosInUse;
  bool zeroClaimLeft = false;
  CDB_FirstRec(claims, FN_CLAIM_DATA, record.data());
  while (CDB_GetLastResultNum(session) == 0) {
    if (I32(record, claim::ClaimKeyId) == 0) zeroClaimLeft = true;
    infosInUse.insert(I32(record, claim::ClaimInfoId));
    CDB_NextRec(claims, FN_CLAIM_DATA, record.data());
  }
  if (CDB_GetLastErrorNum(session) != CDB_ERR_NOT_FOUND) return "";  // undecided: all stay

  if (!zeroClaimLeft) {
    CDB_HANDLE notes = CDB_OpenFile(session, FN_NOTES_DATA);
    if (notes != 0) {
      std::vector<unsigned char> note = RecordBuffer(FN_NOTES_DATA);
      unsigned char key[9] = {kClaimNote};
      rec::SetI32(key, sizeof key, 1, 0);
      for (;;) {
        CDB_FindRec(notes, FN_NOTES_IDX1, key, note.data());
        if (CDB_GetLastResultNum(session) != 0) break;
        CDB_DeleteCurRec(notes);
        if (CDB_GetLastResultNum(session) != 0) break;
        ++dependents->notes;
      }
      CDB_CloseFile(notes);
    }
  }
  std::set<int32_t> done;
  for (int32_t info : dependents->claimInfoIds) {
    if (info == 0 || infosInUse.count(info) != 0 || !done.insert(info).second) continue;
    const schema::TableDef* def = schema::FindTable(FN_CLAIMINFO_DATA);
    CDB_HANDLE infos = CDB_OpenFile(session, FN_CLAIMINFO_DATA);
    if (infos == 0 || def == nullptr) break;
    std::vector<unsigned char> buffer(def->recordLength + 64, 0);
    CDB_FindRec(infos, FN_CLAIMINFO_IDX1, &info, buffer.data());
    if (CDB_GetLastResultNum(session) == 0) {
      CDB_DeleteCurRec(infos);
      if (CDB_GetLastResultNum(session) == 0) ++dependents->claimInfos;
    }
    CDB_CloseFile(infos);
  }
  if (dependents->notes == 0 && dependents->claimInfos == 0) return "";
  char text[160];
  snprintf(text, sizeof text,
           "\nNumber of claim notes deleted with them - %i\nNumber of claim information "
           "records deleted with them - %i",
           dependents->notes, dependents->claimInfos);
  return text;
}

// Procedure codes, through the ISAM layer on the program's session.
void ClearProcedureCodes(HWND owner) {
  if (OPNFIL(&TD_PROCCODE) != 0) return;
  if (!OpenAbortDialogWide(owner, g_instance, kCaption, 1)) {
    CLSFIL(&TD_PROCCODE);
    return;
  }
  std::vector<unsigned char> record = RecordBuffer(FN_PROCCODE_DATA);
  int examined = 0;
  int deleted = 0;
  int result = FRSREC(FN_PROCCODE_DATA, record.data());
  while (result == 0) {
    if (I32(record, proccode::ProcCodeId) == 0) {
      // A locking read of the record before it goes; a record another
      // station holds is left alone.
      LKISAM(2);
      int32_t position = GETFPOS(FN_PROCCODE_DATA);
      if (REDREC(FN_PROCCODE_DATA, position, record.data()) == 0 && DELREC(FN_PROCCODE_DATA) == 0)
        ++deleted;
      LKISAM(0);
    }
    ++examined;
    if (CheckAbort()) break;
    ShowProgress(owner, examined, deleted);
    result = NXTREC(FN_PROCCODE_DATA, record.data());
  }
  ShowFinal(owner, "Number of invalid procedure codes deleted - %i\nNumber of procedure codes - %i",
            deleted, examined);
  CloseAbortDialog(owner);
  CLSFIL(&TD_PROCCODE);
}

// The other tables, on the engine in a session of their own.
void ClearEngineTable(HWND owner, const EngineCleaner& cleaner) {
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0) return;
  CDB_HANDLE handle = CDB_OpenFile(session, cleaner.table);
  if (handle == 0) {
    CDB_EndSession(session);
    return;
  }
  if (!OpenAbortDialogWide(owner, g_instance, kCaption, 1)) {
    CDB_CloseFile(handle);
    CDB_EndSession(session);
    return;
  }
  auto ok = [session]() { return CDB_GetLastResultNum(session) == 0; };
  std::vector<unsigned char> record = RecordBuffer(cleaner.table);
  int examined = 0;
  int deleted = 0;
  ClaimDependents dependents;
  CDB_FirstRec(handle, cleaner.table, record.data());
  while (ok()) {
    ++examined;
    if (I32(record, cleaner.idOffset) == 0) {
      CDB_LKISAM(session, 2);
      CDB_ReadRec(handle, CDB_GetFilePos(handle), record.data());
      if (ok()) {
        const int32_t info = I32(record, claim::ClaimInfoId);
        CDB_DeleteCurRec(handle);
        if (ok()) {
          ++deleted;
          if (cleaner.table == FN_CLAIM_DATA) dependents.claimInfoIds.push_back(info);
        }
      }
      CDB_LKISAM(session, 0);
    }
    if (CheckAbort()) break;
    ShowProgress(owner, examined, deleted);
    CDB_NextRec(handle, cleaner.table, record.data());
  }
  std::string more;
  if (cleaner.table == FN_CLAIM_DATA && deleted > 0)
    more = DeleteClaimDependents(session, handle, &dependents);
  ShowFinal(owner, cleaner.finalText, deleted, examined, more);
  CloseAbortDialog(owner);
  CDB_CloseFile(handle);
  CDB_EndSession(session);
}

void RunCleaner(HWND dialog, int choice) {
  if (choice == 1)
    ClearProcedureCodes(dialog);
  else if (choice >= 2 && choice <= 5)
    ClearEngineTable(dialog, kEngineCleaners[choice - 2]);
}

void InitClearZeroIdsDialog(HWND dialog) {
  int tabStop = kTabStop;
  SendDlgItemMessage(dialog, kList, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
  for (const char* choice : kChoices)
    SendDlgItemMessage(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
}

// The table chosen in the list: the number after its line's tab.
int g_choice = 0;

bool TakeClearZeroIdsChoice(HWND dialog) {
  LRESULT selected = SendDlgItemMessage(dialog, kList, LB_GETCURSEL, 0, 0);
  if (selected == LB_ERR) {
    MessageBox(dialog, "No Database has been selected", kCaption, MB_OK | MB_ICONSTOP);
    return false;
  }
  char line[80] = "";
  LRESULT length = SendDlgItemMessage(dialog, kList, LB_GETTEXTLEN, selected, 0);
  if (length > 0 && length < static_cast<LRESULT>(sizeof line))
    SendDlgItemMessage(dialog, kList, LB_GETTEXT, selected, reinterpret_cast<LPARAM>(line));
  const char* tab = std::strchr(line, '\t');
  g_choice = tab != nullptr ? std::atoi(tab + 1) : 0;
  return true;
}

// The dialog ends after the cleaner ran, whatever it found.
int RunChosenCleaner(HWND dialog) {
  RunCleaner(dialog, g_choice);
  return 1;
}

// No report and no question: the list, then the run.
OptionDialog MakeClearZeroIdsDialog() {
  OptionDialog d{};
  d.resource = "CLEAR_ZERO_IDS";
  d.caption = kCaption;
  d.run = RunChosenCleaner;
  d.init = InitClearZeroIdsDialog;
  d.takeOptions = TakeClearZeroIdsChoice;
  d.focusField = IDOK;
  return d;
}

}  // namespace

int ClearZeroIds(HWND owner, HINSTANCE instance) {
  g_instance = instance;
  static const OptionDialog dialog = MakeClearZeroIdsDialog();
  ShowOptionDialog(owner, instance, &dialog);
  return 1;
}
