// Check Ledger: recomputes every guarantor's aging from the ledger and
// reports the guarantors whose balance forward (history) or aging record
// (current ledger) disagrees with it. Nothing in the database is changed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/ledger_columns.h"
#include "framework/report.h"
#include "utilities/guarantor/aging.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kDefaultReport = "Ledger.err";
constexpr const char* kCaption = "Ledger Check";
constexpr int kReportNameField = 50;
constexpr int kHistoryBox = 51;
constexpr int kCurrentBox = 52;
constexpr int kTotalField = 11;
constexpr int kBadField = 12;

// CheckLedgerBalances returns just kRunError or kRunComplete: a failed report line becomes
// kRunError, and an abort becomes kRunComplete once its closing line is chosen.
enum { kRunError = 0, kRunComplete = 1, kRunAborted = 2, kRunReportFailed = 3 };
// The mode picks the ledger half to recompute: kHistory reads entries whose posted flag is 1,
// kCurrent those with 0.
enum { kHistory = 1, kCurrent = 2 };

using Record = std::vector<unsigned char>;

// Run state
HINSTANCE g_instance = nullptr;
bool g_checkHistory = true;
bool g_checkCurrent = true;
ReportFile g_report = {"   History Check - ", kTitleSuiteDate, ""};
CountDialog g_progress = {};
long g_agingRead = 0;
// Counts report blocks, so a guarantor who fails both checks adds two.
long g_problems = 0;

Record NewRecord(size_t size) { return Record(size + 64, 0); }
int32_t I32(const Record& r, int offset) { return rec::GetI32(r.data(), r.size(), offset); }
uint8_t U8(const Record& r, int offset) { return rec::GetU8(r.data(), r.size(), offset); }

constexpr int kAgingBuckets[4] = {aging::Aging0To30, aging::Aging31To60, aging::Aging61To90,
                                  aging::AgingOver90};
// Same order of ages as kAgingBuckets, since Differ compares the two index by index.
constexpr int kForwardBuckets[4] = {proclog::BFAging0To30, proclog::BFAging31To60,
                                    proclog::BFAging61To90, proclog::BFAgingOver90};

void Buckets(const Record& r, const int (&offsets)[4], int32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = I32(r, offsets[i]);
}

struct LedgerKey {
  unsigned char bytes[6];
};
// Builds the 6-byte key of one ledger set: guarantor id in bytes 0 to 3, status in 4, posted flag
// in 5. Searching with the full 6 bytes limits the walk to that one combination.
LedgerKey Key(int32_t guarantorId, char status, uint8_t posted) {
  LedgerKey key = {};
  rec::SetI32(key.bytes, sizeof key.bytes, 0, guarantorId);
  key.bytes[4] = static_cast<unsigned char>(status);
  key.bytes[5] = posted;
  return key;
}

void AddToBucket(Record& work, int bucket, int32_t amount) {
  rec::SetI32(work.data(), work.size(), kAgingBuckets[bucket],
              I32(work, kAgingBuckets[bucket]) + amount);
}

// The limits are exclusive, so a date on a limit goes to the older bucket. With an aging date of
// 1000 the limits are 970, 940 and 910: 971 gives 0, 970 gives 1, 911 gives 2 and 910 gives 3. A
// date after the aging date gives 0.
int BucketOf(int32_t date, int32_t b30, int32_t b60, int32_t b90) {
  if (date > b30) return 0;
  if (date > b60) return 1;
  if (date > b90) return 2;
  return 3;
}

// Walks one set of the guarantor's ledger into the work record. Returns 0
// on failure.
int RecalcSet(int32_t guarantorId, char status, uint8_t posted, Record& work, int32_t* credit,
              int32_t b30, int32_t b60, int32_t b90) {
  const bool procedures = status == 'f';
  LedgerKey key = Key(guarantorId, status, posted);
  Record entry = NewRecord(proclog::kSize);
  // A guarantor with no entries of this status and posted flag is a success that adds nothing. A
  // changed index fails without a message from here; other errors show their number.
  if (FRSSET(FN_PROC_LOG_IDX3, key.bytes, entry.data(), 6) != 0) {
    if (isamError == CDB_ERR_NOT_FOUND) return 1;
    if (isamError == CDB_ERR_INDEX_CHANGED) return 0;
    ShowMessage(procedures ? "\nerror FRSSET, %d" : "\nerror FRSSET-payment, %d", isamError);
    return 0;
  }
  for (;;) {
    int32_t amount = I32(entry, proclog::Amount);
    int32_t date = I32(entry, proclog::Date);
    if (!procedures && U8(entry, proclog::TransKind) == 0 && amount >= 1) {
      // A balance forward spreads its own buckets by whole periods, with no
      // grace days.
      int32_t bf[4];
      Buckets(entry, kForwardBuckets, bf);
      // Example with limits 970, 940 and 910: a balance forward dated 945 has shift 1, so its
      // buckets 0, 1, 2 and 3 are added to buckets 1, 2, 3 and 3.
      int shift = BucketOf(date, b30, b60, b90);
      // The whole entry is in the oldest range by now, so its amount goes in undivided and its own
      // split no longer matters.
      if (shift == 3) {
        AddToBucket(work, 3, amount);
      } else {
        for (int i = 0; i < 4; ++i) AddToBucket(work, i + shift < 3 ? i + shift : 3, bf[i]);
      }
    } else if (amount >= 1) {
      // Other positive amounts go by their own date. Zero and negative amounts, a balance
      // forward's included, are summed in credit instead and leave the buckets alone until
      // ApplyCredits runs.
      AddToBucket(work, BucketOf(date, b30, b60, b90), amount);
    } else {
      *credit += amount;
    }
    if (NXTSET(FN_PROC_LOG_IDX3, entry.data()) != 0) {
      if (isamError == CDB_ERR_NOT_FOUND) return 1;
      ShowMessage(procedures ? "\nerror NXTSET, %d" : "\nerror NXTSET-payment, %d", isamError);
      return 0;
    }
  }
}

}  // namespace

// Recomputes the four buckets as of agingDate from the entries of one mode. workBytes must hold at
// least aging::kSize bytes. Returns 1, or 0 when either set could not be read.
int RecalcLedgerAging(HWND, int mode, int32_t guarantorId, unsigned char* workBytes,
                      int32_t agingDate) {
  Record work(workBytes, workBytes + aging::kSize);
  work.resize(aging::kSize + 64, 0);
  // The caller reuses one work buffer for each guarantor and mode, and RecalcSet only adds, so old
  // sums must be cleared first.
  for (int offset : kAgingBuckets) rec::SetI32(work.data(), work.size(), offset, 0);
  rec::SetI32(work.data(), work.size(), aging::AgingDate, agingDate);
  int32_t b30 = agingDate - 30;
  int32_t b60 = b30 - 30;
  int32_t b90 = b60 - 30;
  int32_t credit = 0;
  uint8_t posted = mode == kHistory ? 1 : 0;
  // Procedures ('f') come first, then the other transactions ('Z'), into the same buckets and
  // credit; a failure in the first skips the second.
  int result = RecalcSet(guarantorId, 'f', posted, work, &credit, b30, b60, b90) &&
                       RecalcSet(guarantorId, 'Z', posted, work, &credit, b30, b60, b90)
                   ? 1
                   : 0;
  // Credits wait until both sets are summed, so they meet the complete charges rather than part of
  // them.
  if (result == 1 && credit != 0) ApplyCredits(work.data(), credit);
  // The copy is made after a failure too, so the buckets mean something only when the result is 1.
  std::memcpy(workBytes, work.data(), aging::kSize);
  return result;
}

// The guarantor's current balance-forward entry (not an initial balance):
// 1 with the entry, 0 with a zeroed buffer when there is none, -1 when the
// ledger could not be read (a message has been shown).
int FindBalanceForward(HWND, int32_t guarantorId, unsigned char* entryBytes) {
  // Clearing first makes a guarantor without a balance forward compare as four zero buckets, so
  // posted entries that leave a balance are then reported.
  std::memset(entryBytes, 0, proclog::kSize);
  // Posted flag 0: the balance forward that stands for the history is itself looked up among the
  // unposted entries.
  LedgerKey key = Key(guarantorId, 'Z', 0);
  Record entry = NewRecord(proclog::kSize);
  if (FRSSET(FN_PROC_LOG_IDX3, key.bytes, entry.data(), 6) != 0) {
    if (isamError == CDB_ERR_NOT_FOUND) return 0;
    ShowMessage("\nerror FRSSET-payment, %d", isamError);
    return -1;
  }
  for (;;) {
    // Subtype 1 is the initial balance, which is passed over. The first other entry of kind 0
    // wins.
    if (U8(entry, proclog::TransKind) == 0 && U8(entry, proclog::TransSubType) != 1) {
      std::memcpy(entryBytes, entry.data(), proclog::kSize);
      return 1;
    }
    if (NXTSET(FN_PROC_LOG_IDX3, entry.data()) != 0) {
      if (isamError == CDB_ERR_NOT_FOUND) return 0;
      ShowMessage("\nerror NXTSET-payment, %d", isamError);
      return -1;
    }
  }
}

namespace {

// Writes the name line and the stored and computed buckets of one mismatch. A patient that cannot
// be read is listed as ErrorReadingRec instead of stopping the check. False when the report could
// not be written.
bool ReportBlock(HWND owner, int mode, int32_t guarantorId, const Record& forward,
                 const int32_t stored[4], const int32_t computed[4]) {
  Record patient = NewRecord(pat::kSize);
  std::string last = "ErrorReadingRec";
  std::string first;
  std::string middle;
  if (FindRecord(owner, &TD_PAT, FN_PAT_IDX1, &guarantorId, 4, patient.data()) == 0) {
    last = rec::GetText(patient.data(), patient.size(), pat::LastName, pat::LastNameWidth);
    first = rec::GetText(patient.data(), patient.size(), pat::FirstName, pat::FirstNameWidth);
    middle =
        rec::GetText(patient.data(), patient.size(), pat::MiddleInitial, pat::MiddleInitialWidth);
  }
  char name[160] = "";
  CSP_PackName(name, last.c_str(), first.c_str(), middle.c_str(), 37);
  std::string heading =
      std::string(name) + " - " + ledger::DateText(I32(forward, proclog::Date)) +
      (mode == kHistory ? " - Ledger History Error\r\n\r\n" : " - Current Ledger Error\r\n");
  std::string present =
      ledger::BucketsLine(3, mode == kHistory ? "Present BalFrwd: " : "Current Balance: ", stored);
  std::string calculated = ledger::BucketsLine(
      3, mode == kHistory ? "   Calc BalFrwd: " : "   Calc Balance: ", computed);
  return AppendReportTexts(&g_report, heading.c_str(), present.c_str(), calculated.c_str()) != 0;
}

bool Differ(const int32_t a[4], const int32_t b[4]) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return true;
  return false;
}

TableDesc* const kTables[] = {&TD_AGING, &TD_PAT, &TD_PROC_LOG};

}  // namespace

// Walks the aging table and compares what each guarantor's ledger yields with what is stored. The
// caller must have opened g_progress, because the loop pumps it and reads its abort flag.
int CheckLedgerBalances(HWND window) {
  g_agingRead = 0;
  g_problems = 0;
  // Without its report the check has nothing to say: it does not start.
  if (!StartReport(&g_report)) {
    ShowReportFailure(window, &g_report, kCaption);
    CloseReport(&g_report);
    return kRunError;
  }
  // opened counts the tables open so far, so a failure closes exactly those, last one first. The 3
  // must match the length of kTables.
  size_t opened = 0;
  for (; opened < 3; ++opened) {
    if (!OpenTable(kTables[opened])) {
      while (opened > 0) CloseTable(kTables[--opened]);
      CloseReport(&g_report);
      return kRunError;
    }
  }

  int result = kRunComplete;
  Record agingRecord = NewRecord(aging::kSize);
  Record work = NewRecord(aging::kSize);
  Record forward = NewRecord(proclog::kSize);
  if (FRSREC(FN_AGING_IDX1, agingRecord.data()) != 0) {
    ShowMessage("\nerror FRSREC, %d", isamError);
    result = kRunError;
  } else {
    for (;;) {
      // Pumping lets the count dialog respond during the walk. The abort flag is tested between
      // guarantors, so an abort does not cut short one already begun.
      PumpCountDialog(&g_progress);
      if (g_progress.abortFlag) {
        result = kRunAborted;
        break;
      }
      ++g_agingRead;
      SetCountField(&g_progress, kTotalField, g_agingRead);

      int32_t guarantorId = I32(agingRecord, aging::GuarantorId);
      // The stored date, not today's, is used for recomputing because the stored buckets belong to
      // it; another date would move entries between buckets and report false differences.
      int32_t agingDate = I32(agingRecord, aging::AgingDate);
      // The balance forward also dates the current-ledger heading.
      if (FindBalanceForward(window, guarantorId, forward.data()) < 0) {
        result = kRunError;
        break;
      }
      int32_t computed[4];
      int32_t stored[4];
      if (g_checkHistory) {
        if (RecalcLedgerAging(window, kHistory, guarantorId, work.data(), agingDate) == 0) {
          result = kRunError;
          break;
        }
        Buckets(work, kAgingBuckets, computed);
        Buckets(forward, kForwardBuckets, stored);
        if (Differ(computed, stored)) {
          ++g_problems;
          SetCountField(&g_progress, kBadField, g_problems);
          if (!ReportBlock(window, kHistory, guarantorId, forward, stored, computed)) {
            result = kRunReportFailed;
            break;
          }
        }
      }
      if (g_checkCurrent) {
        if (RecalcLedgerAging(window, kCurrent, guarantorId, work.data(), agingDate) == 0) {
          result = kRunError;
          break;
        }
        Buckets(work, kAgingBuckets, computed);
        Buckets(agingRecord, kAgingBuckets, stored);
        if (Differ(computed, stored)) {
          ++g_problems;
          SetCountField(&g_progress, kBadField, g_problems);
          if (!ReportBlock(window, kCurrent, guarantorId, forward, stored, computed)) {
            result = kRunReportFailed;
            break;
          }
        }
      }
      if (NXTREC(FN_AGING_IDX1, agingRecord.data()) != 0) {
        if (isamError != CDB_ERR_NOT_FOUND) {
          ShowMessage("\nerror NXTREC, %d", isamError);
          result = kRunError;
        }
        break;
      }
    }
  }

  CloseTable(&TD_PAT);
  CloseTable(&TD_AGING);
  CloseTable(&TD_PROC_LOG);
  if (result == kRunReportFailed) {
    ShowReportFailure(window, &g_report, kCaption);
    CloseReport(&g_report);
    return kRunError;
  }
  const std::string rule = std::string(70, '-') + "\r\n";
  AppendReportRaw(&g_report, rule.c_str());
  char closing[160];
  if (result == kRunError) {
    snprintf(closing, sizeof closing, "**** Error , Report Not Complete ******\r\n");
  } else if (result == kRunAborted) {
    snprintf(closing, sizeof closing, "**** Report Aborted , Report Not Complete ******\r\n");
    // An abort counts as a finished run, so RunLedgerCheck returns 1 and the dialog closes.
    result = kRunComplete;
  } else {
    snprintf(closing, sizeof closing, "* Report Complete, Aging = %ld   Problems = %ld\r\n",
             g_agingRead, g_problems);
  }
  AppendReportRaw(&g_report, closing);
  AppendReportRaw(&g_report, rule.c_str());
  if (ReportFailed(&g_report)) {
    ShowReportFailure(window, &g_report, kCaption);
    result = kRunError;
  }
  if (!CloseReport(&g_report)) result = kRunError;
  return result;
}

namespace {

// Returns 0 when the user declines, the count dialog cannot open or the run fails; the options
// dialog then stays open for another try.
int RunLedgerCheck(HWND dialog) {
  if (MessageBox(dialog, "Run Ledger Check?", kCaption, MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return 0;
  if (!OpenCountDialog(&g_progress, dialog, g_instance, "DLG_CHKABORT")) return 0;
  int result = CheckLedgerBalances(dialog);
  CloseCountDialog(&g_progress);
  return result != kRunError ? 1 : 0;
}

INT_PTR CALLBACK LedgerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CheckDlgButton(dialog, kHistoryBox, BST_CHECKED);
      CheckDlgButton(dialog, kCurrentBox, BST_CHECKED);
      InitReportNameField(dialog, kReportNameField, kDefaultReport);
      SetFocus(GetDlgItem(dialog, kReportNameField));
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          g_checkHistory = IsDlgButtonChecked(dialog, kHistoryBox) == BST_CHECKED;
          g_checkCurrent = IsDlgButtonChecked(dialog, kCurrentBox) == BST_CHECKED;
          if (!g_checkHistory && !g_checkCurrent) {
            MessageBox(dialog, "No options were selected.", kCaption, MB_OK | MB_ICONSTOP);
            return TRUE;
          }
          if (!TakeReportName(dialog, kReportNameField, &g_report, kDefaultReport)) return TRUE;
          if (RunLedgerCheck(dialog) != 0) EndDialog(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

int CheckLedger(HWND owner, HINSTANCE instance) {
  // Kept for RunLedgerCheck, which needs the instance to open the count dialog.
  g_instance = instance;
  return static_cast<int>(DialogBoxParam(instance, "DLG_CHKHIST", owner, LedgerDialogProc, 0));
}
