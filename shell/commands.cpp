// The command table of the main window: every command id and the utility it
// runs.
#include <winext.h>

#include <cstdio>
#include <string>

#include "cdt2005/cdt2005.h"
#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "shell/health_command.h"
#include "catalogue/tables.h"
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
  // What the snapshot of a changing command holds: every table the command
  // can change (any write, add or delete it or the code it calls can make;
  // a table left out would make its restore incomplete) and whether it
  // changes the settings files. Empty for a command that never changes the
  // database.
  std::vector<int> tables;
  bool settings;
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
    {40,
     "Check/Fix Guarantor",
     CheckFixGuarantor,
     false,
     kAtReport,
     false,
     {FN_AGING_DATA, FN_PROC_LOG_DATA, FN_TOTALS_DATA},
     false},
    {41,
     "Check Guarantor Flags",
     CheckGuarantorFlags,
     false,
     kAtReport,
     false,
     {FN_PAT_DATA},
     false},
    {50, "Check Ledger", CheckLedger, false, kNever, false, {}, false},
    {60,
     "Change Data Base (State)",
     ChangeDatabaseState,
     false,
     kAtStart,
     true,
     {FN_ADDRESS_DATA, FN_INSPLAN_DATA},
     false},
    {70,
     "Check Address",
     CheckAddress,
     false,
     kAtStart,
     false,
     {FN_ADDRESS_DATA, FN_PAT_DATA, FN_REFERRAL_DATA},
     false},
    {80,
     "Change Invalid Procedure Codes",
     ChangeInvalidProcCodes,
     false,
     kAtStart,
     true,
     {FN_PROC_LOG_DATA},
     false},
    {81,
     "Clear Zero IDs",
     ClearZeroIds,
     true,
     kAtStart,
     false,
     {FN_PROCCODE_DATA, FN_CLAIM_DATA, FN_NOTES_DATA, FN_CLAIMINFO_DATA, FN_RX_DATA, FN_APPT_DATA,
      FN_JOURNAL_DATA},
     false},
    {82, "Address diagnostic export", RunExportAddressRecords, false, kNever, true, {}, false},
    {90,
     "Change Aging Date / Initial Balance Date",
     ChangeAgingDate,
     false,
     kAtReport,
     true,
     {FN_AGING_DATA, FN_PROC_LOG_DATA},
     true},
    {91, "Clear Referrals", ClearReferrals, false, kAtStart, true, {FN_PAT_DATA}, false},
    {92,
     "Procedure log diagnostic export",
     RunExportProcLogRecords,
     false,
     kNever,
     true,
     {},
     false},
    {93,
     "Delete Unlinked Subscriber Record",
     DeleteUnlinkedSubscribers,
     false,
     kAtStart,
     false,
     {FN_INSURED_DATA},
     false},
    {94,
     "Change All Dates",
     ChangeAllDates,
     false,
     kAtStart,
     true,
     {FN_CLAIMINFO_DATA, FN_PAT_DATA, FN_INSPLAN_DATA, FN_REFERRAL_DATA, FN_APPT_DATA,
      FN_APPTSETUP_DATA, FN_PROC_LOG_DATA, FN_COMM_DATA, FN_INSPAY_DATA, FN_AGING_DATA,
      FN_LETTER_DATA, FN_CLAIM_DATA, FN_PAYPLAN_DATA, FN_PERIO_DATA, FN_RECALL_DATA, FN_IMAGE_DATA},
     false},
    {95,
     "Verify Guarantor/Aging",
     RunVerifyGuarantorAging,
     false,
     kAtReport,
     false,
     {FN_NOTES_DATA, FN_PROC_LOG_DATA, FN_CLAIMINFO_DATA, FN_CLAIM_DATA, FN_AGING_DATA},
     false},
    {97,
     "Change Prov ID",
     ChangeProviderId,
     false,
     kAtStart,
     false,
     {FN_RES_DATA,      FN_PAT_DATA,      FN_APPT_DATA,     FN_APPTSETUP_DATA, FN_PROC_LOG_DATA,
      FN_AGING_DATA,    FN_CLAIM_DATA,    FN_TOTALS_DATA,   FN_PAYPLAN_DATA,   FN_PERIO_DATA,
      FN_EXAM_DATA,     FN_WELLNESS_DATA, FN_CCSETUP_DATA,  FN_RECALL_DATA,    FN_CCVIEW_DATA,
      FN_JOURNAL_DATA,  FN_RX_DATA,       FN_NOTES_DATA,    FN_PUNCH_DATA,     FN_TIMECLOCK_DATA,
      FN_GRATUITY_DATA, FN_LABCASE_DATA,  FN_LABTRACK_DATA, FN_LABMGR_DATA,    FN_PROVINSID_DATA,
      FN_PDCHEQUE_DATA, FN_AUDIT_DATA},
     false},
    {98,
     "Check Insurance Plans",
     CheckInsurancePlans,
     false,
     kAtStart,
     false,
     {FN_INSURED_DATA, FN_PAT_DATA, FN_INSPLAN_DATA, FN_COVERAGE_DATA, FN_INSPAY_DATA},
     false},
    {99,
     "Check Insurance Links",
     CheckInsuranceLinks,
     false,
     kAtStart,
     false,
     {FN_INSURED_DATA, FN_PAT_DATA},
     false},
    {100,
     "Payment tables check",
     RebuildInsPaymentTable,
     false,
     kAtStart,
     true,
     {FN_INSPAY_DATA},
     false},
    {101, "Lock watcher", WatchLocks, false, kNever, true, {}, false},
    // The recently viewed patients it records in the settings are no undo
    // matter: only a deleted patient record is.
    {102, "View Patients", ViewPatients, true, kAtStart, false, {FN_PAT_DATA}, false},
    {103, "Check Employers", CheckEmployers, false, kAtReport, false, {FN_EMPLOYER_DATA}, false},
    {104,
     "Database Cleanup",
     DatabaseCleanup,
     false,
     kAtReport,
     false,
     {FN_APPT_DATA, FN_PROC_LOG_DATA, FN_CLAIM_DATA, FN_PAYPLAN_DATA, FN_PERIO_DATA, FN_RX_DATA,
      FN_RECALL_DATA, FN_IMAGE_DATA, FN_WELLNESS_DATA, FN_EXAM_DATA, FN_QUESTION_DATA,
      FN_JOURNAL_DATA, FN_NOTES_DATA, FN_CLAIMINFO_DATA},
     false},
    {105,
     "Recalculate Ins Deductibles/Benefits",
     RecalcInsDeductibles,
     false,
     kAtStart,
     false,
     {FN_PAT_DATA, FN_INSURED_DATA},
     false},
    {106,
     "Change Operatory ID",
     ChangeOperatoryId,
     false,
     kAtStart,
     false,
     {FN_RES_DATA, FN_APPT_DATA, FN_APPTSETUP_DATA},
     false},
    // The audit entry it writes counts on in settings.ini ([AUDIT] LastKey).
    {107, "Clear Audit", ClearAudit, false, kAtStart, false, {FN_AUDIT_DATA}, true},
    {108,
     "Update ADA Codes",
     RunUpdateAdaCodes,
     false,
     kAtStart,
     true,
     {FN_PROCCODE_DATA, FN_INSPAY_DATA, FN_COVERAGE_DATA, FN_PAYPLAN_DATA, FN_MEDXCODE_DATA,
      FN_DIAGXCODE_DATA, FN_LETTER_DATA, FN_DEF_DATA, FN_AUDIT_DATA},
     true},
    {109,
     "Reset Network Station IDs",
     ResetNetworkStationIds,
     false,
     kAtStart,
     false,
     {FN_NETID_DATA},
     true},
    {110, "Database Health Report", RunHealthReport, false, kNever, false, {}, false},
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
    if (BeginCommand(hwnd, row.name, PointFor(row), {row.tables, row.settings})) {
      if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 1);
      row.run(hwnd, hInst);
      if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 2);
    }
    AfterCommand();
    return 1;
  }
  return 0;
}

std::vector<CommandSnapshotDecl> CommandSnapshotTable() {
  std::vector<CommandSnapshotDecl> table;
  for (const CommandRow& row : kCommands) {
    table.push_back({row.id, row.name, row.snapshot, {row.tables, row.settings}});
  }
  return table;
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
