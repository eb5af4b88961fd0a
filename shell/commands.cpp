// The command table of the main window: every command id and the utility it
// runs.
#include <winext.h>

#include <cstdio>
#include <string>

#include "cdt2005/cdt2005.h"
#include "db/csp32.h"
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
  SnapshotPoint snapshot;
  bool hidden;  // no menu item: sent by another program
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

// Commands whose report is started after their last question and before
// their first change take their snapshot there. The others take it when they
// start (Check Address, for one, attaches patients to their guarantor's
// address before its question; Change Invalid Procedure Codes may run
// without a report), and keep it only when they changed something.
const CommandRow kCommands[] = {
    {40, "Check/Fix Guarantor", CheckFixGuarantor, false, kAtReport, false},
    {41, "Check Guarantor Flags", CheckGuarantorFlags, false, kAtReport, false},
    {50, "Check Ledger", CheckLedger, false, kNever, false},
    {60, "Change Data Base (State)", ChangeDatabaseState, false, kAtStart, true},
    {70, "Check Address", CheckAddress, false, kAtStart, false},
    {80, "Change Invalid Procedure Codes", ChangeInvalidProcCodes, false, kAtStart, true},
    {81, "Clear Zero IDs", ClearZeroIds, true, kAtStart, false},
    {82, "Address diagnostic export", RunExportAddressRecords, false, kNever, true},
    {90, "Change Aging Date / Initial Balance Date", ChangeAgingDate, false, kAtReport, true},
    {91, "Clear Referrals", ClearReferrals, false, kAtStart, true},
    {92, "Procedure log diagnostic export", RunExportProcLogRecords, false, kNever, true},
    {93, "Delete Unlinked Subscriber Record", DeleteUnlinkedSubscribers, false, kAtStart, false},
    {94, "Change All Dates", ChangeAllDates, false, kAtStart, true},
    {95, "Verify Guarantor/Aging", RunVerifyGuarantorAging, false, kAtReport, false},
    {97, "Change Prov ID", ChangeProviderId, false, kAtStart, false},
    {98, "Check Insurance Plans", CheckInsurancePlans, false, kAtStart, false},
    {99, "Check Insurance Links", CheckInsuranceLinks, false, kAtStart, false},
    {100, "Payment tables check", RebuildInsPaymentTable, false, kAtStart, true},
    {101, "Lock watcher", WatchLocks, false, kNever, true},
    {102, "View Patients", ViewPatients, true, kAtStart, false},
    {103, "Check Employers", CheckEmployers, false, kAtReport, false},
    {104, "Database Cleanup", DatabaseCleanup, false, kAtReport, false},
    {105, "Recalculate Ins Deductibles/Benefits", RecalcInsDeductibles, false, kAtStart, false},
    {106, "Change Operatory ID", ChangeOperatoryId, false, kAtStart, false},
    {107, "Clear Audit", ClearAudit, false, kAtStart, false},
    {108, "Update ADA Codes", RunUpdateAdaCodes, false, kAtStart, true},
    {109, "Reset Network Station IDs", ResetNetworkStationIds, false, kAtStart, false},
    {110, "Database Health Report", RunHealthReport, false, kNever, false},
};

// Where the snapshot of this run of a command is taken. Verify
// Guarantor/Aging changes nothing without "DELETE GUAR"; View Patients
// changes records only through Delete Patient, which the hidden-features
// switch turns on.
SnapshotPoint PointFor(const CommandRow& row) {
  if (row.id == 95 && DeleteGuarFlag == 0) return kNever;
  if (row.id == 102 && CSP_ReadAppSettingInt("MAINT", "KWRTLU482957", 0, "CUSPORA") == 0)
    return kNever;
  return row.snapshot;
}

}  // namespace

int DispatchCommand(HWND hwnd, int commandId) {
  for (const CommandRow& row : kCommands) {
    if (row.id != commandId) continue;
    // A snapshot is taken while the database is still held exclusively.
    if (BeginCommand(hwnd, row.name, PointFor(row))) {
      if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 1);
      row.run(hwnd, hInst);
      if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 2);
    }
    AfterCommand();
    return 1;
  }
  return 0;
}

const char* ProgramHelp() {
  static const std::string text = [] {
    std::string t =
        "maint is the maintenance program of the Cuspora practice database: checks and\n"
        "repairs of guarantors, aging and the ledger, addresses, employers, insurance\n"
        "plans and subscriber links, changes of provider and operatory ids, clean-ups,\n"
        "the CDT-2005 procedure code update and a patient viewer. It needs the\n"
        "database to itself and a user with right 195.\n"
        "\n"
        "Command line: DELETE GUAR (exactly) lets Verify Guarantor/Aging (95) delete\n"
        "the records of deleted guarantors it finds; without it the command only\n"
        "reports them.\n"
        "\n"
        "Commands (from the Run menu, or sent by number: cspsend Maint NUMBER;\n"
        "the answer-file line \"command NUMBER\" runs one unattended):\n";
    for (const CommandRow& row : kCommands) {
      char line[120];
      snprintf(
          line, sizeof line, "  %3d  %s%s\n", row.id, row.name,
          row.hidden ? "  (no menu item)" : (row.id == 102 ? "  (menu: View Patients ...)" : ""));
      t += line;
    }
    t += "Update ADA Codes (108) is removed from the menu when maint starts.\n"
         "What each command checks, changes and reports: maint --help-commands\n"
         "(also the Help menu, or F1).\n"
         "Exit code: 0 after a normal end, 1 when maint could not start (no database, no\n"
         "sign-in, the right refused, another program using the database), 2 for a\n"
         "wrong option.";
    return t;
  }();
  return text.c_str();
}
