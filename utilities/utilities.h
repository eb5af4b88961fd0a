// Entries of the maintenance utilities, as the main window's commands call
// them. Each returns 1 when it ran and 0 when it was cancelled or failed.
#pragma once

#include <windows.h>

#include <cstdint>

// Guarantor, aging and ledger
int VerifyGuarantorAging(HWND owner, HINSTANCE instance, int32_t deletingMode);
int CheckFixGuarantor(HWND owner, HINSTANCE instance);
int CheckGuarantorFlags(HWND owner, HINSTANCE instance);
int CheckLedger(HWND owner, HINSTANCE instance);

// Dates, payment table rebuild and diagnostic exports
int ChangeAgingDate(HWND owner, HINSTANCE instance);
int ChangeAllDates(HWND owner, HINSTANCE instance);
int ExportAddressRecords(HWND owner);
int ExportProcLogRecords(HWND owner);
int RebuildInsPaymentTable(HWND owner, HINSTANCE instance);

// Addresses and employers
int CheckAddress(HWND owner, HINSTANCE instance);
int CheckEmployers(HWND owner, HINSTANCE instance);
int ChangeDatabaseState(HWND owner, HINSTANCE instance);
// The family address repairs the Check Address dialog starts. The attach
// writes a line for each patient it moves to `report` (already started).
struct ReportFile;
int AttachToGuarantorAddress(HWND owner, HINSTANCE instance, const ReportFile* report);
int FixFamilyAddressLinks(HWND owner, HINSTANCE instance, const char* fileName);
// A state as stored: two upper-case letters and a NUL, or empty. 1 when the
// text is empty or two letters (either case), else 0 with `out` empty.
int FormatState(char* out, const char* text);

// Insurance
int CheckInsurancePlans(HWND owner, HINSTANCE instance);
int CheckInsuranceLinks(HWND owner, HINSTANCE instance);
int DeleteUnlinkedSubscribers(HWND owner, HINSTANCE instance);
int RecalcInsDeductibles(HWND owner, HINSTANCE instance);
int ClearReferrals(HWND owner, HINSTANCE instance);

// Provider, operatory and procedure code ids
int ChangeProviderId(HWND owner, HINSTANCE instance);
int ChangeOperatoryId(HWND owner, HINSTANCE instance);
int ChangeInvalidProcCodes(HWND owner, HINSTANCE instance);

// Cleanup, audit trail and network stations
int ClearZeroIds(HWND owner, HINSTANCE instance);
int DatabaseCleanup(HWND owner, HINSTANCE instance);
int ClearAudit(HWND owner, HINSTANCE instance);
int ResetNetworkStationIds(HWND owner, HINSTANCE instance);
int WatchLocks(HWND owner, HINSTANCE instance);
