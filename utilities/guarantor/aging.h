// The guarantor aging computation: a guarantor's four age buckets and last
// payments from the ledger, the default aging date of a new aging record,
// and the running totals of the guarantor's provider. Aging records and
// ledger entries are the byte images of their tables (aging::kSize and
// proclog::kSize bytes).
#pragma once

#include <windows.h>

#include <cstdint>

// Recomputes the buckets and the last payment fields of the aging record
// (aged against its AgingDate) from the guarantor's ledger and carries the
// change into the running totals. 1 on success, 0 on failure.
int CalcGuarantorAging(HWND owner, int32_t guarantorId, unsigned char* agingRecord);

// The aging date of a newly created aging record: the last day of the
// latest month-end totals, or today.
int32_t GetDefaultAgingDate(HWND owner);

// Adds the bucket changes between the two aging records to the running
// totals of the guarantor's provider. 1 when updated or switched off.
int UpdateRunningTotals(HWND owner, const unsigned char* oldRecord, const unsigned char* newRecord);

// Spends a credit (zero or negative) on the buckets, oldest first; what is
// left stays in the current bucket. 0 (nothing changed) for a positive one.
int ApplyCredits(unsigned char* agingRecord, int32_t credit);

// Carries a payment or insurance payment entry into the last payment fields.
void UpdateLastPayments(unsigned char* agingRecord, const unsigned char* entry);

// Days of a month of the Gregorian calendar; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// The "Running Total" setting is read once per program run; this makes the
// next computation read it again.
void ForgetRunningTotalSetting();
