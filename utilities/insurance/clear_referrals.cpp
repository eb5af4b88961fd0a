// Clear Referrals: empties the referral links of every patient record.
#include <cstdio>
#include <cstring>

#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/record_buffer.h"
#include "utilities/utilities.h"

namespace {
// After a yes/no prompt, walks the patient data file record by record, zeroing one span of bytes
// in each and writing it back, while an abort dialog shows the running count.
constexpr const char* kCaption = "Clear Referrals Utility";
}  // namespace

int ClearReferrals(HWND owner, HINSTANCE instance) {
  if (MessageBox(owner, "Are you sure you wish to clear all patient referral links?", kCaption,
                 MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return 0;
  if (!OpenAbortDialogWide(owner, instance, "Clearing Patient Referrals", 1)) {
    MessageBox(owner, "Unable to load abort box", kCaption, MB_OK);
    return -1;
  }
  if (!OpenTable(&TD_PAT)) {
    // The dialog is already up at this point, so this exit has to take it down itself.
    CloseAbortDialog(owner);
    return 0;
  }

  long count = 0;
  bool aborted = false;
  Record patient = RecordBuffer(FN_PAT_DATA);
  if (FRSREC(FN_PAT_DATA, patient.data()) == 0) {
    for (;;) {
      std::memset(patient.data() + pat::ReferralLinks, 0, pat::ReferralLinksWidth);
      if (WriteRecord(owner, &TD_PAT, FN_PAT_DATA, patient.data()) == 0) {
        ++count;
        char text[32];
        snprintf(text, sizeof text, "%li", count);
        SetAbortLine(owner, text, 1);
      }
      // Checked after the write, so stopping at the third record leaves three already processed;
      // nothing is rolled back.
      if (CheckAbort()) {
        aborted = true;
        break;
      }
      if (NXTREC(FN_PAT_DATA, patient.data()) != 0) break;
    }
  }
  CloseAbortDialog(owner);
  CloseTable(&TD_PAT);
  // 0 also stands for a declined prompt or an unopened table.
  return aborted ? 0 : 1;
}
