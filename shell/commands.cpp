// The command table of the main window: every command id and the utility it
// runs.
#include <cstdio>

#include "cdt2005/cdt2005.h"
#include "db/cspdb32.h"
#include "db/isam.h"
#include "shell/health_command.h"
#include "shell/maint.h"
#include "shell/safety.h"
#include "utilities/utilities.h"
#include "viewer/viewer.h"

namespace {

struct CommandRow {
  int id;
  const char* name;
  int (*run)(HWND hwnd, HINSTANCE instance);
  bool sharedUse;  // runs with the database in shared use
};

int RunVerifyGuarantorAging(HWND hwnd, HINSTANCE instance) {
  return VerifyGuarantorAging(hwnd, instance, DeleteGuarFlag);
}

int RunExportAddressRecords(HWND hwnd, HINSTANCE) { return ExportAddressRecords(hwnd); }
int RunExportProcLogRecords(HWND hwnd, HINSTANCE) { return ExportProcLogRecords(hwnd); }

// The procedure code update runs in maintenance mode; its result is not used.
int RunUpdateAdaCodes(HWND hwnd, HINSTANCE instance) {
  UpdateAdaCodes(instance, hwnd, "/go MAINT");
  return 1;
}

const CommandRow kCommands[] = {
    {40, "Check/Fix Guarantor", CheckFixGuarantor, false},
    {41, "Check Guarantor Flags", CheckGuarantorFlags, false},
    {50, "Check Ledger", CheckLedger, false},
    {60, "Change Data Base (State)", ChangeDatabaseState, false},
    {70, "Check Address", CheckAddress, false},
    {80, "Change Invalid Procedure Codes", ChangeInvalidProcCodes, false},
    {81, "Clear Zero IDs", ClearZeroIds, true},
    {82, "Address diagnostic export", RunExportAddressRecords, false},
    {90, "Change Aging Date / Initial Balance Date", ChangeAgingDate, false},
    {91, "Clear Referrals", ClearReferrals, false},
    {92, "Procedure log diagnostic export", RunExportProcLogRecords, false},
    {93, "Delete Unlinked Subscriber Record", DeleteUnlinkedSubscribers, false},
    {94, "Change All Dates", ChangeAllDates, false},
    {95, "Verify Guarantor/Aging", RunVerifyGuarantorAging, false},
    {97, "Change Prov ID", ChangeProviderId, false},
    {98, "Check Insurance Plans", CheckInsurancePlans, false},
    {99, "Check Insurance Links", CheckInsuranceLinks, false},
    {100, "Payment tables check", RebuildInsPaymentTable, false},
    {101, "Lock watcher", WatchLocks, false},
    {102, "View Patients", ViewPatients, true},
    {103, "Check Employers", CheckEmployers, false},
    {104, "Database Cleanup", DatabaseCleanup, false},
    {105, "Recalculate Ins Deductibles/Benefits", RecalcInsDeductibles, false},
    {106, "Change Operatory ID", ChangeOperatoryId, false},
    {107, "Clear Audit", ClearAudit, false},
    {108, "Update ADA Codes", RunUpdateAdaCodes, false},
    {109, "Reset Network Station IDs", ResetNetworkStationIds, false},
    {110, "Database Health Report", RunHealthReport, false},
};

}  // namespace

int DispatchCommand(HWND hwnd, int commandId) {
  for (const CommandRow& row : kCommands) {
    if (row.id != commandId) continue;
    // The snapshot is taken while the database is still held exclusively.
    std::string snapshot;
    if (!SnapshotBeforeCommand(hwnd, row.id, row.name, &snapshot)) return 1;
    if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 1);
    row.run(hwnd, hInst);
    if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 2);
    AfterCommand(snapshot);
    return 1;
  }
  return 0;
}
