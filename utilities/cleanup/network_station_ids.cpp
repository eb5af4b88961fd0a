// Network station ids: the reset that clears the station id of every record
// of the network identification table (each workstation then takes a new
// one), and the lock watcher, a dialog listing the engine's lock events while
// it is open.
#include <cstdio>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Cuspora Dental Systems";
constexpr int kLockList = 1000;
constexpr int kClearLog = 1001;

// Clears the station ids; 0 when all were rewritten, else the engine error
// that stopped it.
int ClearStationIds(CDB_SESSION session, CDB_HANDLE handle) {
  const schema::TableDef* def = schema::FindTable(FN_NETID_DATA);
  std::vector<unsigned char> record(def->recordLength + 64, 0);
  CDB_FirstRec(handle, FN_NETID_DATA, record.data());
  while (CDB_GetLastResultNum(session) == 0) {
    rec::SetU16(record.data(), record.size(), netid::StationId, 0);
    CDB_WriteRec(handle, record.data());
    if (CDB_GetLastResultNum(session) != 0) return CDB_GetLastErrorNum(session);
    CDB_NextRec(handle, FN_NETID_DATA, record.data());
  }
  int error = CDB_GetLastErrorNum(session);
  return error == CDB_ERR_NOT_FOUND ? 0 : error;
}

INT_PTR CALLBACK WatchLocksProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessage(dialog, kLockList, LB_RESETCONTENT, 0, 0);
      CDB_StartAudit(dialog);
      return TRUE;
    case CDB_WM_LOCKEVENT:
      if (lParam != 0) SendDlgItemMessage(dialog, kLockList, LB_ADDSTRING, 0, lParam);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(dialog, 1);
          return TRUE;
        case kClearLog:
          SendDlgItemMessage(dialog, kLockList, LB_RESETCONTENT, 0, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      CDB_StopAudit(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int ResetNetworkStationIds(HWND owner, HINSTANCE) {
  const int sync = CSP_ReadSettingInt("Network", "NetIdSync", 0) + 1;
  CDB_SESSION session = CURISAM();
  CDB_HANDLE handle = CDB_OpenFile(session, FN_NETID_DATA);
  if (handle == 0) {
    MessageBox(nullptr, "Unable to open the network id file\nprocess aborted.", kCaption,
               MB_OK | MB_ICONEXCLAMATION);
    return 0;
  }
  CSP_WriteAppSettingInt("GENERAL", "NetVersion", 0, "CUSPORA");
  int error = ClearStationIds(session, handle);
  if (error != 0) {
    // The stations that were not cleared keep their ids: no success, and
    // the synchronisation counter stays as it was.
    char text[160];
    snprintf(text, sizeof text, "Unable to clear the network id file (error %d)\nprocess aborted.",
             error);
    MessageBox(owner, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
    CDB_CloseFile(handle);
    return 0;
  }
  MessageBox(owner, "Network Identification file cleared.", kCaption, MB_OK | MB_ICONINFORMATION);
  CSP_WriteSettingInt("Network", "NetIdSync", sync);
  CDB_CloseFile(handle);
  return 1;
}

int WatchLocks(HWND owner, HINSTANCE instance) {
  return static_cast<int>(DialogBoxParam(instance, "DLG_WATCH_LOCKS", owner, WatchLocksProc, 0));
}
