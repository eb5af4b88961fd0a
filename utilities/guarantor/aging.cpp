// The guarantor aging computation shared by Check/Fix Guarantor, Check
// Ledger and the date and insurance utilities.
#include "utilities/guarantor/aging.h"

#include <cstring>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"

namespace {

// Ages a guarantor's ledger entries into four buckets held in the byte image of an aging record,
// and carries the difference into the totals of the guarantor's provider. CalcGuarantorAging
// clears the record, then walks unposted procedures, unposted transactions and, when those give no
// last payment, the posted transactions. Charges go into buckets by date while amounts of zero or
// less gather in one credit, which ApplyCredits spends once both unposted walks are done.
// UpdateRunningTotals compares the record before and after, so the record handed in must still
// hold the values last added to the totals.
constexpr size_t kAgingSize = aging::kSize;
constexpr size_t kEntrySize = proclog::kSize;
// Youngest to oldest. ApplyCredits counts down from index 3 to reach the oldest debt first, and
// SpreadBalanceForward and UpdateRunningTotals pair these offsets by index with lists of their
// own, so the orders must match.
constexpr int kBuckets[4] = {aging::Aging0To30, aging::Aging31To60, aging::Aging61To90,
                             aging::AgingOver90};

int g_runningTotal = -1;  // the "Running Total" setting, -1 until read

int32_t Get(const unsigned char* record, size_t size, int offset) {
  return rec::GetI32(record, size, offset);
}
void Set(unsigned char* record, size_t size, int offset, int32_t value) {
  rec::SetI32(record, size, offset, value);
}
int32_t AgingField(const unsigned char* record, int offset) {
  return Get(record, kAgingSize, offset);
}
void SetAgingField(unsigned char* record, int offset, int32_t value) {
  Set(record, kAgingSize, offset, value);
}
void AddTo(unsigned char* record, int offset, int32_t amount) {
  SetAgingField(record, offset, AgingField(record, offset) + amount);
}

// Whether the layer has the table open in this program: a position query
// on a table that is not open reports it as not open.
bool TableIsOpen(int dataFile) {
  GETFPOS(dataFile);
  return !(isamError == ISAM_NOT_OPEN && isamFileNum == dataFile);
}

// The ledger guarantor index's 6-byte prefix: guarantor id, status, posted.
struct SetKey {
  unsigned char bytes[6];
};
SetKey LedgerKey(int32_t guarantorId, char status, uint8_t posted) {
  SetKey key = {};
  rec::SetI32(key.bytes, sizeof key.bytes, 0, guarantorId);
  key.bytes[4] = static_cast<unsigned char>(status);
  key.bytes[5] = posted;
  return key;
}

// Puts an amount into the bucket its date falls in.
void BucketByDate(unsigned char* record, int32_t date, int32_t amount, int32_t b30, int32_t b60,
                  int32_t b90) {
  // With an aging date of day 1000 the limits are 970, 940 and 910: an entry of day 971 is
  // current, day 970 falls in the second bucket and day 910 in the last. Dates after the aging
  // date count as current.
  if (date > b30)
    AddTo(record, aging::Aging0To30, amount);
  else if (date > b60)
    AddTo(record, aging::Aging31To60, amount);
  else if (date > b90)
    AddTo(record, aging::Aging61To90, amount);
  else
    AddTo(record, aging::AgingOver90, amount);
}

// A balance forward's own buckets, shifted by whole 30-day periods with two
// days' grace.
void SpreadBalanceForward(unsigned char* record, const unsigned char* entry, int32_t b30,
                          int32_t b60, int32_t b90) {
  int32_t date = Get(entry, kEntrySize, proclog::Date);
  int32_t bf[4] = {Get(entry, kEntrySize, proclog::BFAging0To30),
                   Get(entry, kEntrySize, proclog::BFAging31To60),
                   Get(entry, kEntrySize, proclog::BFAging61To90),
                   Get(entry, kEntrySize, proclog::BFAgingOver90)};
  // With an aging date of day 1000 this limit is 972, so a forward of day 973 keeps its buckets
  // and one of day 972 moves them one step: 50, 20, 10 and 5 then add 50 to 31-60, 20 to 61-90 and
  // 15 to over 90.
  if (date > b30 + 2) {
    for (int i = 0; i < 4; ++i) AddTo(record, kBuckets[i], bf[i]);
  } else if (date > b60 + 2) {
    AddTo(record, aging::Aging31To60, bf[0]);
    AddTo(record, aging::Aging61To90, bf[1]);
    AddTo(record, aging::AgingOver90, bf[2] + bf[3]);
  } else if (date > b90 + 2) {
    AddTo(record, aging::Aging61To90, bf[0]);
    AddTo(record, aging::AgingOver90, bf[1] + bf[2] + bf[3]);
  } else {
    // Past the third limit all parts land in the oldest bucket, so the entry's Amount is added and
    // its own split is not used.
    AddTo(record, aging::AgingOver90, Get(entry, kEntrySize, proclog::Amount));
  }
}

enum class Pass { kProcedures, kTransactions, kPosted };

// Walks one set of the guarantor's ledger. Returns false when the walk
// failed (a message has been shown where one is due).
bool WalkPass(HWND owner, Pass pass, int32_t guarantorId, unsigned char* record, int32_t* credit,
              int32_t b30, int32_t b60, int32_t b90) {
  SetKey key =
      LedgerKey(guarantorId, pass == Pass::kProcedures ? 'f' : 'Z', pass == Pass::kPosted ? 1 : 0);
  std::vector<unsigned char> entry(kEntrySize + 64, 0);
  if (FRSSET(FN_PROC_LOG_IDX3, key.bytes, entry.data(), 6) != 0) {
    // An empty set is a normal result. In the two unposted passes other failures return false,
    // which stops the aging; the posted pass just looks for a last payment, so it returns true
    // even after an error.
    if (isamError == CDB_ERR_NOT_FOUND) return true;
    if (isamError == CDB_ERR_INDEX_CHANGED) return pass == Pass::kPosted;
    CSP_MessageNum(owner, 6, 3053, isamError, isamFileNum, 0);
    return pass == Pass::kPosted;
  }
  for (;;) {
    int32_t amount = Get(entry.data(), kEntrySize, proclog::Amount);
    int32_t date = Get(entry.data(), kEntrySize, proclog::Date);
    if (pass == Pass::kProcedures) {
      if (amount <= 0)
        *credit += amount;
      else
        BucketByDate(record, date, amount, b30, b60, b90);
    } else if (pass == Pass::kTransactions) {
      uint8_t kind = rec::GetU8(entry.data(), kEntrySize, proclog::TransKind);
      // Kind 0 is a balance forward. A positive one is spread by its own split; one of zero or
      // less joins the credit, and UpdateLastPayments ignores it because of its kind.
      if (kind == 0 && amount > 0) {
        SpreadBalanceForward(record, entry.data(), b30, b60, b90);
      } else if (amount <= 0) {
        *credit += amount;
        UpdateLastPayments(record, entry.data());
      } else {
        BucketByDate(record, date, amount, b30, b60, b90);
      }
    } else {
      UpdateLastPayments(record, entry.data());
    }
    if (NXTSET(FN_PROC_LOG_IDX3, entry.data()) != 0) {
      if (isamError == CDB_ERR_NOT_FOUND || isamError == CDB_ERR_INDEX_CHANGED) return true;
      CSP_MessageNum(owner, 6, 3055, isamError, isamFileNum, 0);
      return pass == Pass::kPosted;
    }
  }
}

bool RunningTotalsOn() {
  // Values other than 0 count as on. A negative one leaves the cache looking unread, so the
  // setting is read again on the next call.
  if (g_runningTotal < 0) g_runningTotal = CSP_ReadSettingInt("TOTALS", "Running Total", 1);
  return g_runningTotal != 0;
}

}  // namespace

void ForgetRunningTotalSetting() { g_runningTotal = -1; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// Buckets of 100, 50, 0 and 30 with a credit of -60: the oldest drops from 30 to 0 and leaves -30,
// the empty one is passed over, 50 falls to 20 and the first keeps its 100.
int ApplyCredits(unsigned char* record, int32_t credit) {
  if (credit > 0) return 0;
  for (int i = 3; i >= 0 && credit != 0; --i) {
    int32_t bucket = AgingField(record, kBuckets[i]);
    if (bucket == 0) continue;
    bucket += credit;
    if (bucket >= 0) {
      SetAgingField(record, kBuckets[i], bucket);
      credit = 0;
    } else {
      // The bucket could not cover the credit, so the shortfall becomes the credit for the next
      // younger one. A bucket that was already negative is cleared the same way, its amount
      // joining the credit.
      SetAgingField(record, kBuckets[i], 0);
      credit = bucket;
    }
  }
  // With 180 owed in all and a credit of -200, the -20 left over makes the current bucket
  // negative, which UpdateRunningTotals counts as the guarantor's credit.
  if (credit != 0) AddTo(record, aging::Aging0To30, credit);
  return 1;
}

// Keeps the latest date and the sum of that day's payments with the sign turned, so entries may
// come in any order if the fields start at zero. Payments of -50 and -20 on day 900 and -30 on day
// 880 give day 900 and 70.
void UpdateLastPayments(unsigned char* record, const unsigned char* entry) {
  uint8_t kind = rec::GetU8(entry, kEntrySize, proclog::TransKind);
  int dateField = 0;
  int amountField = 0;
  if (kind == 1) {
    dateField = aging::LastPaymentDate;
    amountField = aging::LastPaymentAmount;
  } else if (kind == 3) {
    dateField = aging::LastInsPaymentDate;
    amountField = aging::LastInsPaymentAmount;
  } else {
    return;
  }
  int32_t date = Get(entry, kEntrySize, proclog::Date);
  int32_t amount = Get(entry, kEntrySize, proclog::Amount);
  int32_t last = AgingField(record, dateField);
  if (date == last) {
    AddTo(record, amountField, -amount);
  } else if (date > last) {
    SetAgingField(record, dateField, date);
    SetAgingField(record, amountField, -amount);
  }
}

int UpdateRunningTotals(HWND owner, const unsigned char* oldRecord,
                        const unsigned char* newRecord) {
  if (!RunningTotalsOn()) return 1;

  // A walk of the caller's over the patient table is put back where it was.
  bool patientWasOpen = TableIsOpen(FN_PAT_DATA);
  int32_t patientPosition = patientWasOpen ? GETFPOS(FN_PAT_DATA) : 0;
  if (!patientWasOpen && !OpenTable(&TD_PAT)) return 0;
  bool totalsWasOpen = TableIsOpen(FN_TOTALS_DATA);
  if (!totalsWasOpen && !OpenTable(&TD_TOTALS)) {
    if (!patientWasOpen) CloseTable(&TD_PAT);
    return 0;
  }

  int32_t d[4];
  // New minus old, so 100 that moves from the first bucket to the second gives -100 and +100.
  // Passing the two records the other way round takes an earlier update back.
  for (int i = 0; i < 4; ++i)
    d[i] = AgingField(newRecord, kBuckets[i]) - AgingField(oldRecord, kBuckets[i]);

  int result = 0;
  std::vector<unsigned char> patient(pat::kSize + 64, 0);
  std::vector<unsigned char> totals(totals::kSize + 64, 0);
  // The id comes from the new record, so that one must have it filled in even when its buckets are
  // all zero.
  int32_t guarantorId = AgingField(newRecord, aging::GuarantorId);
  int lockMode = SuspendLocks();
  int found = FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &guarantorId, 4, patient.data());
  ResumeLocks(lockMode);
  if (found == 0) {
    unsigned char key[10] = {};
    std::memcpy(key, patient.data() + pat::ProviderId, 4);
    // The patient was just read, with locks suspended; the totals are read, changed and written
    // back, so locks are asked for before this read.
    lockMode = EnsureLocks();
    if (FindRecord(owner, &TD_TOTALS, FN_TOTALS_IDX2, key, 10, totals.data()) == 0) {
      const int kTotals[4] = {totals::Aging0To30Total, totals::Aging31To60Total,
                              totals::Aging61To90Total, totals::AgingOver90Total};
      for (int i = 0; i < 4; ++i)
        Set(totals.data(), totals::kSize, kTotals[i],
            Get(totals.data(), totals::kSize, kTotals[i]) + d[i]);
      int32_t oldCurrent = AgingField(oldRecord, aging::Aging0To30);
      int32_t newCurrent = AgingField(newRecord, aging::Aging0To30);
      // CreditTotal follows the negative part of the current bucket. From -20 to 30 the change is
      // 0 - (-20) = 20, from 30 to -20 it is -20, and between two positive values it is 0.
      int32_t creditChange = (newCurrent < 0 ? newCurrent : 0) - (oldCurrent < 0 ? oldCurrent : 0);
      Set(totals.data(), totals::kSize, totals::CreditTotal,
          Get(totals.data(), totals::kSize, totals::CreditTotal) + creditChange);
      if (WriteRecord(owner, &TD_TOTALS, FN_TOTALS_DATA, totals.data()) == 0)
        result = 1;
      else
        CSP_MessageNum(owner, 6, 3254, isamError, isamFileNum, 0);
    }
  }
  RestoreLocks(lockMode);

  if (patientWasOpen) {
    if (patientPosition != 0 && REDREC(FN_PAT_DATA, patientPosition, patient.data()) == 0)
      SETCURI(FN_PAT_DATA, patientPosition, patient.data(), pat::kSize);
  } else {
    CloseTable(&TD_PAT);
  }
  if (!totalsWasOpen) CloseTable(&TD_TOTALS);
  return result;
}

int32_t GetDefaultAgingDate(HWND owner) {
  bool wasOpen = TableIsOpen(FN_TOTALS_DATA);
  int32_t position = wasOpen ? GETFPOS(FN_TOTALS_DATA) : 0;
  std::vector<unsigned char> record(totals::kSize + 64, 0);
  bool read = false;
  int error = 0;
  if (wasOpen || OpenTable(&TD_TOTALS)) {
    // Index 1 orders by kind, year, month: the last key at or below
    // (1, 9999, 0) is the latest month-end record.
    unsigned char key[6] = {};
    rec::SetU16(key, sizeof key, 0, 1);
    rec::SetU16(key, sizeof key, 2, 9999);
    rec::SetU16(key, sizeof key, 4, 0);
    const void* built = BLDKEY(FN_TOTALS_IDX1, key);
    if (built != nullptr && LTEREC(FN_TOTALS_IDX1, built, record.data()) == 0)
      read = true;
    else if (isamError != CDB_ERR_NOT_FOUND)
      error = isamError;
    if (wasOpen) {
      std::vector<unsigned char> current(totals::kSize + 64, 0);
      if (position != 0 && REDREC(FN_TOTALS_DATA, position, current.data()) == 0)
        SETCURI(FN_TOTALS_DATA, position, current.data(), totals::kSize);
    } else {
      CloseTable(&TD_TOTALS);
    }
  }
  if (error != 0) CSP_MessageNum(owner, 6, 3224, error, 0, 0);
  // Without a month-end record the search can stop at one of a lower kind, so the kind is checked
  // again. Year 2024 with month 2 gives 29 February 2024; an unusable month or date falls through
  // to today.
  if (read && rec::GetU16(record.data(), totals::kSize, totals::Kind) == 1) {
    int month = rec::GetI16(record.data(), totals::kSize, totals::Month);
    int year = rec::GetI16(record.data(), totals::kSize, totals::Year);
    int days = DaysInMonth(year, month);
    if (days != 0) {
      int32_t date = CSP_DateIn(year, month, days);
      if (date > 0) return date;
    }
  }
  return CSP_SysDate();
}

// The record must hold its guarantor id and AgingDate beforehand. On failure its buckets are
// cleared or partly filled while the running totals are untouched, so it should be written back
// after a result of 1, as AddDefaultBillingType does.
int CalcGuarantorAging(HWND owner, int32_t guarantorId, unsigned char* record) {
  int32_t savedDate = AgingField(record, aging::LastPaymentDate);
  int32_t savedAmount = AgingField(record, aging::LastPaymentAmount);
  unsigned char old[kAgingSize];
  std::memcpy(old, record, kAgingSize);

  for (int offset : kBuckets) SetAgingField(record, offset, 0);
  for (int offset : {aging::LastPaymentDate, aging::LastPaymentAmount, aging::LastInsPaymentDate,
                     aging::LastInsPaymentAmount})
    SetAgingField(record, offset, 0);

  int32_t b30 = AgingField(record, aging::AgingDate) - 30;
  int32_t b60 = b30 - 30;
  int32_t b90 = b60 - 30;

  // Without a guarantor or a ledger the record keeps its cleared fields.
  if (guarantorId == 0) return 0;
  bool ledgerWasOpen = TableIsOpen(FN_PROC_LOG_DATA);
  if (!ledgerWasOpen && !OpenTable(&TD_PROC_LOG)) return 0;

  int result = 0;
  int32_t credit = 0;
  if (WalkPass(owner, Pass::kProcedures, guarantorId, record, &credit, b30, b60, b90) &&
      WalkPass(owner, Pass::kTransactions, guarantorId, record, &credit, b30, b60, b90)) {
    if (credit != 0) ApplyCredits(record, credit);
    // Without a payment among the open transactions, the last payment is
    // looked for among those already carried into a balance forward.
    if (AgingField(record, aging::LastPaymentDate) == 0 &&
        AgingField(record, aging::LastPaymentAmount) == 0)
      WalkPass(owner, Pass::kPosted, guarantorId, record, &credit, b30, b60, b90);
    result = 1;
    UpdateRunningTotals(owner, old, record);
  }
  if (!ledgerWasOpen) CloseTable(&TD_PROC_LOG);
  // The walks found no dated payment, so the date and amount the record came with are put back
  // instead of being lost.
  if (AgingField(record, aging::LastPaymentDate) == 0) {
    SetAgingField(record, aging::LastPaymentDate, savedDate);
    SetAgingField(record, aging::LastPaymentAmount, savedAmount);
  }
  return result;
}
