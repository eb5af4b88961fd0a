// The command table of the main window: every command id and the utility it
// runs.
#include <cstdio>

#include "cdt2005/cdt2005.h"
#include "db/cspdb32.h"
#include "db/isam.h"
#include "shell/maint.h"
#include "utilities/utilities.h"

namespace {

// Commands whose utility this build does not carry show one message box.
int NotAvailable(HWND hwnd, const char* name) {
  char text[160];
  snprintf(text, sizeof text, "%s is not available in this version of the maintenance utility.",
           name);
  MessageBox(hwnd, text, kMainTitle, MB_OK | MB_ICONINFORMATION);
  return 0;
}

struct CommandRow {
  int id;
  const char* name;
  int (*run)(HWND hwnd, HINSTANCE instance);
  bool sharedUse;  // runs with the database in shared use
};

int RunVerifyGuarantorAging(HWND hwnd, HINSTANCE instance) {
  return VerifyGuarantorAging(hwnd, instance, DeleteGuarFlag);
}

// The procedure code update runs in maintenance mode; its result is not used.
int RunUpdateAdaCodes(HWND hwnd, HINSTANCE instance) {
  UpdateAdaCodes(instance, hwnd, "/go MAINT");
  return 1;
}

#define NOT_BUILT(label) [](HWND h, HINSTANCE) { return NotAvailable(h, label); }

const CommandRow kCommands[] = {
    {40, "Check/Fix Guarantor", NOT_BUILT("Check/Fix Guarantor"), false},
    {41, "Check Guarantor Flags", NOT_BUILT("Check Guarantor Flags"), false},
    {50, "Check Ledger", NOT_BUILT("Check Ledger"), false},
    {60, "Change Data Base (State)", NOT_BUILT("Change Data Base (State)"), false},
    {70, "Check Address", NOT_BUILT("Check Address"), false},
    {80, "Change Invalid Procedure Codes", NOT_BUILT("Change Invalid Procedure Codes"), false},
    {81, "Clear Zero IDs", NOT_BUILT("Clear Zero IDs"), true},
    {82, "Address diagnostic export", NOT_BUILT("The address diagnostic export"), false},
    {90, "Change Aging Date / Initial Balance Date",
     NOT_BUILT("Change Aging Date / Initial Balance Date"), false},
    {91, "Clear Referrals", NOT_BUILT("Clear Referrals"), false},
    {92, "Procedure log diagnostic export", NOT_BUILT("The procedure log diagnostic export"),
     false},
    {93, "Delete Unlinked Subscriber Record", NOT_BUILT("Delete Unlinked Subscriber Record"),
     false},
    {94, "Change All Dates", NOT_BUILT("Change All Dates"), false},
    {95, "Verify Guarantor/Aging", RunVerifyGuarantorAging, false},
    {97, "Change Prov ID", NOT_BUILT("Change Prov ID"), false},
    {98, "Check Insurance Plans", NOT_BUILT("Check Insurance Plans"), false},
    {99, "Check Insurance Links", NOT_BUILT("Check Insurance Links"), false},
    {100, "Payment tables check", NOT_BUILT("The payment tables check"), false},
    {101, "Lock watcher", NOT_BUILT("The lock watcher"), false},
    {102, "View Patients", NOT_BUILT("View Patients"), true},
    {103, "Check Employers", NOT_BUILT("Check Employers"), false},
    {104, "Database Cleanup", NOT_BUILT("Database Cleanup"), false},
    {105, "Recalculate Ins Deductibles/Benefits", NOT_BUILT("Recalculate Ins Deductibles/Benefits"),
     false},
    {106, "Change Operatory ID", NOT_BUILT("Change Operatory ID"), false},
    {107, "Clear Audit", NOT_BUILT("Clear Audit"), false},
    {108, "Update ADA Codes", RunUpdateAdaCodes, false},
    {109, "Reset Network Station IDs", NOT_BUILT("Reset Network Station IDs"), false},
};

#undef NOT_BUILT

}  // namespace

int DispatchCommand(HWND hwnd, int commandId) {
  for (const CommandRow& row : kCommands) {
    if (row.id != commandId) continue;
    if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 1);
    row.run(hwnd, hInst);
    if (row.sharedUse) CDB_SetAccessMode(CURISAM(), 2);
    return 1;
  }
  return 0;
}
