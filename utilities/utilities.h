// Entries of the maintenance utilities, as the main window's commands call
// them. Each returns 1 when it ran and 0 when it was cancelled or failed.
#pragma once

#include <windows.h>

#include <cstdint>

// Guarantor, aging and ledger
int VerifyGuarantorAging(HWND owner, HINSTANCE instance, int32_t deletingMode);

// Dates, payment table rebuild and diagnostic exports

// Addresses and employers

// Insurance
int CheckInsurancePlans(HWND owner, HINSTANCE instance);
int CheckInsuranceLinks(HWND owner, HINSTANCE instance);
int DeleteUnlinkedSubscribers(HWND owner, HINSTANCE instance);
int RecalcInsDeductibles(HWND owner, HINSTANCE instance);
int ClearReferrals(HWND owner, HINSTANCE instance);

// Provider, operatory and procedure code ids

// Cleanup, audit trail and network stations
