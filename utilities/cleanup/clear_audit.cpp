// Clear Audit: removes the audit trail's entries dated on or before a cutoff
// date. Both files of the trail are backed up first and any failure puts
// the backups back. A trail up to the size limit is cleared by the utility
// library and then compacted; a larger one is rebuilt here, record by record,
// from the old data file, set aside by the engine. The audit table is held exclusively from
// the backup to the end (other stations that write audit entries meanwhile
// wait and retry), so no entry written elsewhere is lost.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/datefield.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "MAINT";
constexpr int kDateBox = 2000;
constexpr long long kSizeLimit = 301234123;  // 11F477CB hex
constexpr int kPathMax = 260;
constexpr int kHoldAttempts = 100;
constexpr DWORD kHoldPause = 20;  // milliseconds

// The files of the command, all in the data directory.
struct AuditPaths {
  std::string data, index, journal;
  std::string dataBackup, indexBackup, journalBackup;
};

int32_t g_cutoff = 0;

// ---------------------------------------------------------------------------
// The cutoff dialog
// ---------------------------------------------------------------------------
INT_PTR CALLBACK CutoffProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      CSP_PlaceDialog(dialog, GetParent(dialog), 10);
      char today[32];
      CSP_FormatNDate2000(today, CSP_SysDate());
      SetDlgItemText(dialog, kDateBox, today);
      SetFocus(GetDlgItem(dialog, kDateBox));
      SendDlgItemMessage(dialog, kDateBox, EM_SETSEL, 0, -1);
      return FALSE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_KILLFOCUS && LOWORD(wParam) == kDateBox) {
        ReformatDateField(dialog, wParam);
        return TRUE;
      }
      switch (LOWORD(wParam)) {
        case IDOK: {
          int32_t day = 0;
          if (!ReadDateField(dialog, kDateBox, &day, 1)) return TRUE;
          g_cutoff = day;
          EndDialog(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          g_cutoff = 0;
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// The rebuild: the old data file read record by record into a new table
// ---------------------------------------------------------------------------

// The name the old data file is set aside under, in the data directory.
constexpr const char* kOldName = "OldProclog3";

// Adds the old file's entries after the cutoff with a key and a known type
// to the new table, one record at a time.
struct Copy {
  CDB_SESSION session = 0;
  CDB_HANDLE table = 0;
  int32_t cutoff = 0;
  bool failed = false;

  static int Read(void* context, const void* bytes, int length) {
    Copy& c = *static_cast<Copy*>(context);
    const auto* record = static_cast<const unsigned char*>(bytes);
    const size_t size = static_cast<size_t>(length);
    if (record == nullptr || size < static_cast<size_t>(audit::AuditType + 4)) return 1;
    int32_t key = rec::GetI32(record, size, audit::AuditKey);
    int32_t date = rec::GetI32(record, size, audit::AuditDate);
    int32_t type = rec::GetI32(record, size, audit::AuditType);
    if (date > c.cutoff && key != 0 && type >= -1 && type <= 100) {
      CDB_AddVRec(c.table, const_cast<unsigned char*>(record), length);
      if (CDB_GetLastResultNum(c.session) != 0) {
        c.failed = true;
        return 0;
      }
    }
    return 1;
  }
};

// Rebuilds the held audit table from its old data file: the engine sets the
// table's files aside as OldProclog3 (its changes made durable first) and
// creates it empty, and the old file's records are read back through the
// engine, which passes over any whose checksum fails. 1 on success.
int RebuildAudit(CDB_SESSION session, CDB_HANDLE table, int32_t cutoff) {
  if (!CDB_SetTableAside(FN_AUDIT_DATA, kOldName)) return 0;
  Copy copy;
  copy.session = session;
  copy.table = table;
  copy.cutoff = cutoff;
  if (!CDB_ReadSetAside(FN_AUDIT_DATA, kOldName, Copy::Read, &copy, nullptr) || copy.failed)
    return 0;
  CDB_RemoveSetAside(FN_AUDIT_DATA, kOldName);
  return 1;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  return CopyFile(from.c_str(), to.c_str(), FALSE) != 0;
}

// ---------------------------------------------------------------------------
// Backups
// ---------------------------------------------------------------------------
void DeleteBackups(const AuditPaths& paths) {
  DeleteFile(paths.dataBackup.c_str());
  DeleteFile(paths.indexBackup.c_str());
  DeleteFile(paths.journalBackup.c_str());
}

bool MakeBackups(const AuditPaths& paths) {
  return CDB_MakeDurable() != 0 && CopyFileTo(paths.data, paths.dataBackup) &&
         CopyFileTo(paths.index, paths.indexBackup) &&
         CopyFileTo(paths.journal, paths.journalBackup);
}

// The support line names the number of the workstation's country; both
// numbers are settings ("Support", "Phone" and "PhoneCanada").
std::string SupportLine() {
  const bool canada = GetProfileInt("Intl", "iCountry", 1) == 2;
  char phone[64] = "";
  CSP_ReadSettingStr("Support", canada ? "PhoneCanada" : "Phone",
                     canada ? "1-800-555-0142" : "1-800-555-0199", phone, sizeof phone);
  return std::string("Please call Cuspora support at ") + phone + ".";
}

// Puts the backups back through the engine and tells the user how it went.
void Restore(HWND owner, const AuditPaths& paths) {
  int error = CDB_RestoreTableFiles(FN_AUDIT_DATA, paths.dataBackup.c_str(),
                                    paths.indexBackup.c_str(), paths.journalBackup.c_str());
  std::string text =
      "Errors were encountered while attempting to clear the Audit Trail, and the process was "
      "unable to finish successfully.\n";
  if (error == 0) {
    DeleteBackups(paths);
    text += "The Audit Trail has been restored to its previous state, and has not been cleared.\n";
  } else {
    text += "The Audit Trail has not been cleared.\n";
  }
  text += SupportLine();
  MessageBox(owner, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
}

bool BuildPaths(AuditPaths* paths) {
  char dir[kPathMax] = "";
  if (CSP_GetDataPath(dir, sizeof dir) == 0) return false;
  std::string d = dir;
  if (d.size() + 20 >= static_cast<size_t>(kPathMax)) return false;
  paths->data = d + "Proclog3.dat";
  paths->index = d + "Proclog3.idx";
  paths->journal = d + "Proclog3.jnl";
  paths->dataBackup = d + "Proclog3Dat.Bac";
  paths->indexBackup = d + "Proclog3idx.Bac";
  paths->journalBackup = d + "Proclog3jnl.Bac";
  return true;
}

// Size of the data file; -1 when it cannot be opened (it then takes the
// rebuild path), -2 when it opened but gave no size.
long long DataFileSize(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  CloseHandle(file);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -2;
  return (static_cast<long long>(high) << 32) | low;
}

// The clearing with its backups, once the user has agreed and the checks
// have passed. The audit table is held
// exclusively throughout.
void ClearWithBackups(HWND owner, CDB_SESSION session) {
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  AuditPaths paths;
  CDB_HANDLE held = 0;
  long long size = -1;
  if (BuildPaths(&paths)) {
    // Another station writing an audit entry has the table open for a
    // moment: wait for it to close.
    for (int attempt = 0; held == 0 && attempt < kHoldAttempts; ++attempt) {
      if (attempt > 0) Sleep(kHoldPause);
      held = CDB_OpenFileExclusive(session, FN_AUDIT_DATA);
    }
    size = DataFileSize(paths.data);
  }
  if (held == 0) {
    SetCursor(previous);
    MessageBox(owner, "Error. Clear Audit failed.", kCaption, MB_OK);
    return;
  }
  if (size == -2) {
    SetCursor(previous);
    MessageBox(owner, "Error. File size invalid.", kCaption, MB_OK);
    CDB_CloseFile(held);
    return;
  }
  if (!MakeBackups(paths)) {
    SetCursor(previous);
    MessageBox(owner, "Error. Clear Audit failed.", kCaption, MB_OK);
    CDB_CloseFile(held);
    return;
  }

  if (size >= 0 && size <= kSizeLimit) {
    // The library clears; the rebuild with cutoff 0 then compacts.
    if (CSP_AuditClear(session, g_cutoff) == 0 && RebuildAudit(session, held, 0)) {
      DeleteBackups(paths);
      SetCursor(previous);
      MessageBox(owner, "Clear Audit Completed", kCaption, MB_OK);
    } else {
      SetCursor(previous);
      Restore(owner, paths);
    }
  } else if (CSP_MessageNum(GetActiveWindow(), 6, 6083, 0, 0, MB_YESNO) != IDYES) {
    DeleteBackups(paths);
    SetCursor(previous);
  } else if (RebuildAudit(session, held, g_cutoff)) {
    char date[16];
    CSP_FormatNDate(date, g_cutoff);
    std::string marker =
        std::string(1, static_cast<char>(246)) + "-<AUDIT FILE WAS CLEARED AS OF " + date + ">-";
    CSP_AuditVWrite(session, 0, CSP_SysDate(), CSP_SysTime(1), marker.c_str());
    DeleteBackups(paths);
    SetCursor(previous);
    MessageBox(owner, "Clear Audit Completed", kCaption, MB_OK);
  } else {
    SetCursor(previous);
    Restore(owner, paths);
  }
  CDB_CloseFile(held);
}

}  // namespace

int ClearAudit(HWND owner, HINSTANCE instance) {
  CDB_SESSION session = CURISAM();
  CDB_SetAccessMode(session, 1);
  int right = CSP_CheckRight(owner, 0, 0);
  if (right == 0) CSP_MessageNum(owner, 6, 3001, 0, 0, 0);
  if (right > 0) {
    INT_PTR chosen = DialogBoxParam(instance, MAKEINTRESOURCE(1000), owner, CutoffProc, 0);
    if (chosen == -1)
      CSP_MessageNum(owner, 5, 3040, 0, 0, 0);
    else if (chosen == 1)
      ClearWithBackups(owner, session);
    CSP_SetOverrideToLoggedIn();
  }
  if (CDB_SetAccessMode(session, 2) == 0) {
    // As at start-up: without the database to itself the program ends.
    MessageBox(owner, "Another Cuspora module is still open!", "Alert", MB_ICONSTOP);
    DestroyWindow(owner);
    return 0;
  }
  return 1;
}
