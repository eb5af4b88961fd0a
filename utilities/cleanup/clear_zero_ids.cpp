// Clear Zero IDs: deletes the records of one chosen table whose own 32-bit
// id is 0. Nothing in the suite can find such a record by its id, so it only
// gets in the way. The command runs with the database in shared use: each
// record is locked before it is deleted, and a record another station holds
// stays.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/cspdb32.h"
#include "db/isam.h"
#include "db/records.h"
#include "db/schema.h"
#include "db/tables.h"
#include "framework/abort.h"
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

std::vector<unsigned char> RecordBuffer(int table) {
  const schema::TableDef* def = schema::FindTable(table);
  size_t length = def != nullptr ? def->recordLength : 0;
  return std::vector<unsigned char>(length + 64, 0);
}

void ShowProgress(HWND owner, int examined, int deleted) {
  char text[48];
  snprintf(text, sizeof text, "%i - %i", examined, deleted);
  SetAbortLine(owner, text, 1);
}

void ShowFinal(HWND owner, const char* format, int deleted, int examined) {
  char text[160];
  snprintf(text, sizeof text, format, deleted, examined);
  MessageBox(owner, text, kCaption, MB_OK);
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
    if (rec::GetI32(record.data(), record.size(), proccode::ProcCodeId) == 0) {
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
  CDB_FirstRec(handle, cleaner.table, record.data());
  while (ok()) {
    ++examined;
    if (rec::GetI32(record.data(), record.size(), cleaner.idOffset) == 0) {
      CDB_LKISAM(session, 2);
      CDB_ReadRec(handle, CDB_GetFilePos(handle), record.data());
      if (ok()) {
        CDB_DeleteCurRec(handle);
        if (ok()) ++deleted;
      }
      CDB_LKISAM(session, 0);
    }
    if (CheckAbort()) break;
    ShowProgress(owner, examined, deleted);
    CDB_NextRec(handle, cleaner.table, record.data());
  }
  ShowFinal(owner, cleaner.finalText, deleted, examined);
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

INT_PTR CALLBACK ClearZeroIdsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      int tabStop = kTabStop;
      SendDlgItemMessage(dialog, kList, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
      for (const char* choice : kChoices)
        SendDlgItemMessage(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          LRESULT selected = SendDlgItemMessage(dialog, kList, LB_GETCURSEL, 0, 0);
          if (selected == LB_ERR) {
            MessageBox(dialog, "No Database has been selected", kCaption, MB_OK | MB_ICONSTOP);
            return TRUE;
          }
          char line[80] = "";
          LRESULT length = SendDlgItemMessage(dialog, kList, LB_GETTEXTLEN, selected, 0);
          if (length > 0 && length < static_cast<LRESULT>(sizeof line))
            SendDlgItemMessage(dialog, kList, LB_GETTEXT, selected, reinterpret_cast<LPARAM>(line));
          const char* tab = std::strchr(line, '\t');
          RunCleaner(dialog, tab != nullptr ? std::atoi(tab + 1) : 0);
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

int ClearZeroIds(HWND owner, HINSTANCE instance) {
  g_instance = instance;
  DialogBoxParam(instance, "CLEAR_ZERO_IDS", owner, ClearZeroIdsProc, 0);
  return 1;
}
