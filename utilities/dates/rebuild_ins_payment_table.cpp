// Insurance payment table rebuild: the estimate table's files are set aside
// under the name GuessSav, the table is created empty by the engine, and
// every record of the saved data file whose plan and procedure code still
// exist is added again; records of removed plans or codes are dropped. The
// saved records are read through the engine, which passes over a slot whose
// checksum fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Cuspora Payment Table Utility";
constexpr size_t kRecord = inspay::kSize;
// The name the table's files are set aside under, in the data directory.
constexpr const char* kSaveName = "GuessSav";

void Say(HWND owner, const std::string& text) {
  MessageBox(owner, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
}

TableDesc* const kTables[] = {&TD_INSPLAN, &TD_PROCCODE, &TD_INSPAY};

enum class CopyEnd { kComplete, kAborted, kFailed };

// The copy of the saved records into the new table, one record at a time.
struct Copy {
  HWND owner = nullptr;
  CopyEnd how = CopyEnd::kComplete;
  long progress = 1;
  long written = 0;
  int error = 0;
  std::vector<unsigned char> plan = std::vector<unsigned char>(insplan::kSize + 64);
  std::vector<unsigned char> code = std::vector<unsigned char>(proccode::kSize + 64);

  // Adds the record again when its plan and procedure code still exist
  // (null: a saved slot that holds no record, only counted); false to stop
  // (a failed read or add, or the user's abort).
  bool Take(const unsigned char* saved) {
    if (saved != nullptr && !Add(saved)) return false;
    ++progress;
    if (CheckAbort()) {
      how = CopyEnd::kAborted;
      return false;
    }
    char line[64];
    snprintf(line, sizeof line, "%ld - %ld", progress, written);
    SetAbortLine(owner, line, 1);
    return true;
  }
  bool Add(const unsigned char* saved) {
    unsigned char record[kRecord];
    std::memcpy(record, saved, kRecord);
    bool planFound = EQLREC(FN_INSPLAN_IDX1, BLDKEY(FN_INSPLAN_IDX1, record + inspay::InsPlanId),
                            plan.data()) == 0;
    int planError = planFound ? 0 : isamError;
    bool codeFound = false;
    int codeError = 0;
    if (planError == 0 || planError == CDB_ERR_NOT_FOUND) {
      unsigned char key[inspay::ProcCodeWidth];
      std::memcpy(key, record + inspay::ProcCode, sizeof key);
      codeFound = EQLREC(FN_PROCCODE_IDX3, BLDKEY(FN_PROCCODE_IDX3, key), code.data()) == 0;
      codeError = codeFound ? 0 : isamError;
    }
    if ((planError != 0 && planError != CDB_ERR_NOT_FOUND) ||
        (codeError != 0 && codeError != CDB_ERR_NOT_FOUND)) {
      // Only a plan or code that is not there drops a record.
      error = planError != 0 && planError != CDB_ERR_NOT_FOUND ? planError : codeError;
      how = CopyEnd::kFailed;
      return false;
    }
    if (planFound && codeFound) {
      rec::SetU16(record, kRecord, 0, 0);
      if (ADDREC(FN_INSPAY_DATA, record) != 0) {
        error = isamError;
        how = CopyEnd::kFailed;
        return false;
      }
      ++written;
    }
    return true;
  }
  static int Read(void* context, const void* record, int length) {
    const bool whole = record != nullptr && length == static_cast<int>(kRecord);
    return static_cast<Copy*>(context)->Take(whole ? static_cast<const unsigned char*>(record)
                                                   : nullptr)
               ? 1
               : 0;
  }
};

}  // namespace

int RebuildInsPaymentTable(HWND owner, HINSTANCE instance) {
  // The engine moves the table's files aside (made durable first) and
  // creates the table empty; a failure leaves the table as it was.
  if (!CDB_SetTableAside(FN_INSPAY_DATA, kSaveName)) {
    Say(owner, "The payment table could not be set aside; nothing was changed.");
    return 0;
  }
  if (!OpenAbortDialog(owner, instance, "Checking Payment Tables", 1)) {
    CDB_PutTableBack(FN_INSPAY_DATA, kSaveName);
    return 0;
  }

  size_t opened = 0;
  bool ready = true;
  for (; ready && opened < 3; ++opened)
    if (!OpenTable(kTables[opened])) ready = false;

  Copy copy;
  copy.owner = owner;
  if (ready) {
    // Saved slots that fail their checksums are never added again.
    if (!CDB_ReadSetAside(FN_INSPAY_DATA, kSaveName, Copy::Read, &copy, nullptr)) {
      copy.how = CopyEnd::kFailed;
      copy.error = CDB_ERR_IO;
    }
  } else {
    copy.how = CopyEnd::kFailed;
    copy.error = isamError;
  }

  if (copy.how == CopyEnd::kComplete) {
    char text[96];
    snprintf(text, sizeof text, "Check Complete - Number of records written [%ld]", copy.written);
    MessageBox(owner, text, kCaption, MB_OK);
  }
  CloseAbortDialog(owner);
  while (opened > 0) CloseTable(kTables[--opened]);

  if (copy.how == CopyEnd::kComplete) {
    CDB_RemoveSetAside(FN_INSPAY_DATA, kSaveName);
    return 1;
  }
  // A partial table is never left behind: the saved files go back.
  bool restored = CDB_PutTableBack(FN_INSPAY_DATA, kSaveName) != 0;
  char text[200];
  if (copy.how == CopyEnd::kAborted)
    snprintf(text, sizeof text, "The rebuild was aborted. %s",
             restored ? "The payment table was put back as it was."
                      : "The saved payment table is in GuessSav.dat and GuessSav.idx.");
  else
    snprintf(text, sizeof text, "The rebuild stopped (error %d). %s", copy.error,
             restored ? "The payment table was put back as it was."
                      : "The saved payment table is in GuessSav.dat and GuessSav.idx.");
  Say(owner, text);
  return 0;
}
