// Recalculate Ins Deductibles/Benefits: rebuilds, from the insurance claims,
// the deductible and benefit totals of the current and the previous benefit
// year that every patient and subscriber record carries. The totals are
// zeroed first, then each counted claim adds its amounts to its patient and
// to the subscriber record of its coverage. Runs only in the month after the
// last month-end update.
#include <cstdio>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Recalculate Ins Deductibles/Benefits";
constexpr int kTopLine = 106;
constexpr int kCountLine = 107;

CDB_SESSION g_session = 0;

// The totals of one coverage in one record: a deductible and three benefit
// amounts, for the current and the previous benefit year.
struct TotalsLayout {
  int ded;
  int ben;  // three amounts
  int prevDed;
  int prevBen;  // three amounts
};

constexpr TotalsLayout kPatientPrimary = {pat::PrimaryDedUsed, pat::PrimaryBenUsed,
                                          pat::PrimaryPrevDedUsed, pat::PrimaryPrevBenUsed};
constexpr TotalsLayout kPatientSecondary = {pat::SecondaryDedUsed, pat::SecondaryBenUsed,
                                            pat::SecondaryPrevDedUsed, pat::SecondaryPrevBenUsed};
constexpr TotalsLayout kSubscriber = {insured::DedUsed, insured::BenUsed, insured::PrevDedUsed,
                                      insured::PrevBenUsed};

void AddTo(Record& record, int offset, int32_t amount) {
  SetI32(record, offset, I32(record, offset) + amount);
}

bool AnyAbove0(const Record& record, int offset, int count) {
  for (int i = 0; i < count; ++i)
    if (I32(record, offset + 4 * i) > 0) return true;
  return false;
}

void Zero(Record& record, int offset, int count) {
  for (int i = 0; i < count; ++i) SetI32(record, offset + 4 * i, 0);
}

void ShowProblem(HWND owner, const char* text) {
  MessageBox(owner, text, kCaption, MB_OK | MB_ICONSTOP);
}

// Finds a record by the lead of an index's key on an engine handle.
bool FindBy(CDB_HANDLE handle, int index, int32_t id, Record& buffer) {
  std::vector<unsigned char> key = KeyBuffer(index, &id, 4);
  return CDB_FindRec(handle, index, key.data(), buffer.data()) != 0;
}

// 1 when today's month follows the month of the latest month-end totals.
int PreviousMonthClosed(HWND) {
  int16_t year = 0, month = 0, day = 0;
  CSP_DateOut(CSP_SysDate(), &year, &month, &day);
  CDB_HANDLE totals = CDB_OpenFile(g_session, FN_TOTALS_DATA);
  if (totals == 0) return 0;
  Record probe = RecordBuffer(FN_TOTALS_DATA);
  rec::SetU16(probe.data(), probe.size(), totals::Kind, 1);
  rec::SetU16(probe.data(), probe.size(), totals::Year, 9999);
  rec::SetU16(probe.data(), probe.size(), totals::Month, 0);
  std::vector<unsigned char> key = KeyFromRecord(FN_TOTALS_IDX1, probe);
  Record found = RecordBuffer(FN_TOTALS_DATA);
  int closed = 0;
  if (CDB_LessThanOrEqualRec(totals, FN_TOTALS_IDX1, key.data(), found.data()) != 0 &&
      rec::GetU16(found.data(), found.size(), totals::Kind) == 1) {
    int expected = rec::GetU16(found.data(), found.size(), totals::Month) + 1;
    if (expected > 12) expected = 1;
    closed = month == expected ? 1 : 0;
  }
  CDB_CloseFile(totals);
  return closed;
}

// Day number of the first day of the benefit year that renews in month m.
int32_t BenefitYearStart(uint8_t renewalMonth) {
  int16_t year16 = 0, today16 = 0, day16 = 0;
  CSP_DateOut(CSP_SysDate(), &year16, &today16, &day16);
  int32_t y = year16;
  int32_t t = today16;
  int32_t m = renewalMonth;
  if (m < 1 || m > 13) m = 1;
  if (m > t) y -= 1;
  if (m < 3) {
    y -= 1;
    m += 13;
  } else {
    m += 1;
  }
  return (y * 36525) / 100 + (m * 306) / 10 + 1 - 621049;
}

// The latest date among the claim's ledger entries; 0 when it has none (or
// the ledger could not be opened: `ledger` is 0).
int32_t LatestClaimProcedureDate(CDB_HANDLE ledger, int32_t claimId) {
  if (ledger == 0) return 0;
  Record entry = RecordBuffer(FN_PROC_LOG_DATA);
  std::vector<unsigned char> key = KeyBuffer(FN_PROC_LOG_IDX6, &claimId, 4);
  int32_t latest = 0;
  CDB_SET set = CDB_StartSet(ledger, FN_PROC_LOG_IDX6, 0, key.data(), entry.data(), 4);
  if (set != 0) {
    bool more = CDB_GetLastErrorNum(g_session) == 0;
    while (more) {
      if (I32(entry, proclog::Date) > latest) latest = I32(entry, proclog::Date);
      more = CDB_NextRecInSet(set, entry.data()) != 0;
    }
    CDB_EndSet(set);
  }
  return latest;
}

// The progress dialog: a title and two lines, no button; the main window
// stays disabled while it is shown.
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  CSP_PlaceDialog(dialog, reinterpret_cast<HWND>(lParam), 11);
  SetWindowText(dialog, "Recalc Ins Ded/Benefits");
  SetDlgItemText(dialog, kTopLine, "Counting Ins Claims Processed");
  return TRUE;
}

void PumpProgress(HWND progress) {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (progress != nullptr && IsDialogMessage(progress, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

struct Handles {
  CDB_HANDLE patient = 0, plan = 0, claim = 0, subscriber = 0;
  CDB_HANDLE ledger = 0;  // opened once for the whole walk of the claims
};

void CloseHandles(Handles& h) {
  for (CDB_HANDLE* handle : {&h.patient, &h.plan, &h.claim, &h.subscriber, &h.ledger}) {
    if (*handle != 0) CDB_CloseFile(*handle);
    *handle = 0;
  }
}

long ResetPatients(CDB_HANDLE handle) {
  long failed = 0;
  Record patient = RecordBuffer(FN_PAT_DATA);
  for (bool more = CDB_FirstRec(handle, FN_PAT_IDX1, patient.data()) != 0; more;
       more = CDB_NextRec(handle, FN_PAT_IDX1, patient.data()) != 0) {
    if (AnyAbove0(patient, pat::PrimaryBenUsed, 3) ||
        AnyAbove0(patient, pat::SecondaryBenUsed, 3) ||
        AnyAbove0(patient, pat::PrimaryPrevBenUsed, 3) ||
        AnyAbove0(patient, pat::SecondaryPrevBenUsed, 3)) {
      Zero(patient, pat::PrimaryBenUsed, 3);
      Zero(patient, pat::SecondaryBenUsed, 3);
      Zero(patient, pat::PrimaryPrevBenUsed, 3);
      Zero(patient, pat::SecondaryPrevBenUsed, 3);
      if (CDB_WriteRec(handle, patient.data()) == 0) ++failed;
    }
    if (AnyAbove0(patient, pat::PrimaryDedUsed, 1) ||
        AnyAbove0(patient, pat::SecondaryDedUsed, 1) ||
        AnyAbove0(patient, pat::PrimaryPrevDedUsed, 1) ||
        AnyAbove0(patient, pat::SecondaryPrevDedUsed, 1)) {
      Zero(patient, pat::PrimaryDedUsed, 1);
      Zero(patient, pat::SecondaryDedUsed, 1);
      Zero(patient, pat::PrimaryPrevDedUsed, 1);
      Zero(patient, pat::SecondaryPrevDedUsed, 1);
      if (CDB_WriteRec(handle, patient.data()) == 0) ++failed;
    }
  }
  return failed;
}

// Subscriber records marked not to be recalculated keep their totals.
long ResetSubscribers(CDB_HANDLE handle) {
  long failed = 0;
  Record sub = RecordBuffer(FN_INSURED_DATA);
  for (bool more = CDB_FirstRec(handle, FN_INSURED_IDX1, sub.data()) != 0; more;
       more = CDB_NextRec(handle, FN_INSURED_IDX1, sub.data()) != 0) {
    if (U8(sub, insured::NoRecalcFlag) != 0) continue;
    if (!AnyAbove0(sub, insured::DedUsed, 1) && !AnyAbove0(sub, insured::BenUsed, 3) &&
        !AnyAbove0(sub, insured::PrevDedUsed, 1) && !AnyAbove0(sub, insured::PrevBenUsed, 3))
      continue;
    Zero(sub, insured::DedUsed, 1);
    Zero(sub, insured::BenUsed, 3);
    Zero(sub, insured::PrevDedUsed, 1);
    Zero(sub, insured::PrevBenUsed, 3);
    if (CDB_WriteRec(handle, sub.data()) == 0) ++failed;
  }
  return failed;
}

void AddClaim(Record& record, const TotalsLayout& totals, bool current, const Record& claim) {
  AddTo(record, current ? totals.ded : totals.prevDed, I32(claim, claim::DeductibleAmount));
  const int ben = current ? totals.ben : totals.prevBen;
  AddTo(record, ben, I32(claim, claim::BenefitAmount1));
  AddTo(record, ben + 4, I32(claim, claim::BenefitAmount2));
  AddTo(record, ben + 8, I32(claim, claim::BenefitAmount3));
}

void CopyTotals(const Record& from, Record& to) {
  for (int offset : {insured::DedUsed, insured::PrevDedUsed}) SetI32(to, offset, I32(from, offset));
  for (int offset : {insured::BenUsed, insured::PrevBenUsed})
    for (int i = 0; i < 3; ++i) SetI32(to, offset + 4 * i, I32(from, offset + 4 * i));
}

// Adds one claim to its patient and subscriber record. Returns the number of
// rewrites that failed.
long ApplyClaim(const Handles& h, const Record& claim) {
  Record patient = RecordBuffer(FN_PAT_DATA);
  if (!FindBy(h.patient, FN_PAT_IDX1, I32(claim, claim::PatientId), patient)) return 0;

  const uint8_t kind = U8(claim, claim::CoverageKind);
  if (kind != 0 && kind != 1) return 0;
  const bool primary = kind == 0;
  const int32_t insId = I32(patient, primary ? pat::PrInsID : pat::ScInsID);
  Record sub = RecordBuffer(FN_INSURED_DATA);
  Record plan = RecordBuffer(FN_INSPLAN_DATA);
  if (FindBy(h.subscriber, FN_INSURED_IDX1, insId, sub))
    FindBy(h.plan, FN_INSPLAN_IDX1, I32(sub, insured::InsPlanId), plan);

  const int32_t ded = I32(claim, claim::DeductibleAmount);
  const bool anyBenefit = I32(claim, claim::BenefitAmount1) > 0 ||
                          I32(claim, claim::BenefitAmount2) > 0 ||
                          I32(claim, claim::BenefitAmount3) > 0;
  if (ded < 1 && !anyBenefit) return 0;
  const int32_t claimSub = I32(claim, claim::SubscriberId);
  if (claimSub != I32(patient, pat::PrInsID) && claimSub != I32(patient, pat::ScInsID)) return 0;
  if (!primary && claimSub != I32(patient, pat::ScInsID)) return 0;
  if (I32(claim, claim::InsPlanId) != I32(sub, insured::InsPlanId)) return 0;

  const int32_t p = LatestClaimProcedureDate(h.ledger, I32(claim, claim::ClaimKeyId));
  const int32_t s = BenefitYearStart(U8(plan, insplan::BenefitRenewalMonth));
  const int32_t dateA = I32(claim, claim::ClaimDateA);
  const int32_t dateB = I32(claim, claim::ClaimDateB);
  bool current;
  if (dateA > s && p >= s)
    current = true;
  else if (dateB > s - 365 && p >= s - 365 && dateB < s)
    current = false;
  else if (dateB > s - 365)
    current = (U8(claim, claim::ClaimFlags) & 1) != 0;
  else
    return 0;

  long failed = 0;
  AddClaim(patient, primary ? kPatientPrimary : kPatientSecondary, current, claim);
  if (CDB_WriteRec(h.patient, patient.data()) == 0) ++failed;

  // The subscriber record that takes the amounts is the coverage's own,
  // read again before it is rewritten. One marked not to be recalculated
  // is left as it is.
  if (U8(sub, insured::NoRecalcFlag) != 0) return failed;
  AddClaim(sub, kSubscriber, current, claim);
  Record stored = RecordBuffer(FN_INSURED_DATA);
  if (!FindBy(h.subscriber, FN_INSURED_IDX1, I32(sub, insured::SubscriberId), stored)) {
    ++failed;
  } else {
    CopyTotals(sub, stored);
    if (CDB_WriteRec(h.subscriber, stored.data()) == 0) ++failed;
  }
  return failed;
}

int RecalcTotals(HWND owner, HINSTANCE instance) {
  Handles h;
  h.patient = CDB_OpenFile(g_session, FN_PAT_DATA);
  h.plan = CDB_OpenFile(g_session, FN_INSPLAN_DATA);
  h.claim = CDB_OpenFile(g_session, FN_CLAIM_DATA);
  h.subscriber = CDB_OpenFile(g_session, FN_INSURED_DATA);
  if (h.patient == 0 || h.plan == 0 || h.claim == 0 || h.subscriber == 0) {
    int error = CDB_GetLastErrorNum(g_session);
    CloseHandles(h);
    char text[160];
    snprintf(text, sizeof text,
             "A table the recalculation needs could not be opened (error %d).\nNo "
             "totals were changed.",
             error);
    ShowProblem(owner, text);
    return 0;
  }

  // A ledger that does not open leaves every claim without procedure dates,
  // as before.
  h.ledger = CDB_OpenFile(g_session, FN_PROC_LOG_DATA);

  HWND progress = CreateDialogParam(instance, "DLG_ABORT_ABORT4", owner, ProgressDialogProc,
                                    reinterpret_cast<LPARAM>(owner));
  EnableWindow(owner, FALSE);

  long failed = ResetPatients(h.patient);
  failed += ResetSubscribers(h.subscriber);

  long count = 0;
  Record claim = RecordBuffer(FN_CLAIM_DATA);
  for (bool more = CDB_FirstRec(h.claim, FN_CLAIM_IDX1, claim.data()) != 0; more;
       more = CDB_NextRec(h.claim, FN_CLAIM_IDX1, claim.data()) != 0) {
    ++count;
    if (count % 100 == 0 && progress != nullptr) {
      char text[24];
      snprintf(text, sizeof text, "%ld", count);
      SetDlgItemText(progress, kCountLine, text);
    }
    PumpProgress(progress);
    if (U8(claim, claim::ClaimStatus) != 2) continue;
    failed += ApplyClaim(h, claim);
  }

  if (progress != nullptr) DestroyWindow(progress);
  EnableWindow(owner, TRUE);
  CloseHandles(h);
  if (failed != 0) {
    char text[160];
    snprintf(text, sizeof text,
             "%ld patient or subscriber records could not be rewritten.\nTheir deductible and "
             "benefit totals are not complete.",
             failed);
    ShowProblem(owner, text);
    return 0;
  }
  return 1;
}

}  // namespace

int RecalcInsDeductibles(HWND owner, HINSTANCE instance) {
  g_session = CURISAM();
  if (!PreviousMonthClosed(owner)) {
    MessageBox(owner,
               "You have not closed out the previous month. Until the\r\nprevious month has been "
               "closed using Month End Update\r\n from the Ledger module, this utility cannot run!",
               "Severe", MB_OK | MB_ICONSTOP);
    return 0;
  }
  if (MessageBox(owner,
                 "Recalculate Insurance Deductibles and Benefits\r\nfor the Previous Year and "
                 "Current Year based on\r\nthe Benefit Renewal Month?",
                 kCaption, MB_YESNO | MB_ICONSTOP) != IDYES)
    return 0;
  return RecalcTotals(owner, instance);
}
