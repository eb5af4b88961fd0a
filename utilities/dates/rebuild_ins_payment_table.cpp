// Insurance payment table rebuild: the estimate table's files are set aside
// under the name GuessSav, the table is created empty by the engine, and
// every record of the saved data file whose plan and procedure code still
// exist is added again; records of removed plans or codes are dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "framework/abort.h"
#include "framework/raw_export.h"
#include "utilities/utilities.h"

namespace {

constexpr const char* kCaption = "Cuspora Payment Table Utility";
constexpr size_t kRecord = inspay::kSize;

struct PaymentFiles {
  std::string data, index, saveData, saveIndex;
};

bool BuildPaths(PaymentFiles* files) {
  const char* name = CDB_GetDataFileName(FN_INSPAY_DATA);
  if (name == nullptr) return false;
  std::string base = name;
  size_t slash = base.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : base.substr(0, slash);
  files->data = base + ".dat";
  files->index = base + ".idx";
  files->saveData = dir + "/GuessSav.dat";
  files->saveIndex = dir + "/GuessSav.idx";
  return true;
}

// Puts the saved files back under the table's names, replacing whatever
// the table holds now.
bool PutBack(const PaymentFiles& files) {
  unlink(files.data.c_str());
  unlink(files.index.c_str());
  bool ok = rename(files.saveData.c_str(), files.data.c_str()) == 0;
  ok = rename(files.saveIndex.c_str(), files.index.c_str()) == 0 && ok;
  return ok;
}

void Say(HWND owner, const std::string& text) {
  MessageBox(owner, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
}

TableDesc* const kTables[] = {&TD_INSPLAN, &TD_PROCCODE, &TD_INSPAY};

enum class CopyEnd { kComplete, kAborted, kFailed };

}  // namespace

int RebuildInsPaymentTable(HWND owner, HINSTANCE instance) {
  PaymentFiles files;
  if (!BuildPaths(&files)) {
    Say(owner, "The payment table's files could not be found.");
    return 0;
  }
  unlink(files.saveData.c_str());
  if (rename(files.data.c_str(), files.saveData.c_str()) != 0) {
    Say(owner, "The payment table could not be set aside; nothing was changed.");
    return 0;
  }
  unlink(files.saveIndex.c_str());
  if (rename(files.index.c_str(), files.saveIndex.c_str()) != 0) {
    rename(files.saveData.c_str(), files.data.c_str());
    Say(owner, "The payment table could not be set aside; nothing was changed.");
    return 0;
  }
  // The engine's own empty table, which also clears its journal.
  if (CDB_CreateFile(FN_INSPAY_DATA) == 0) {
    PutBack(files);
    Say(owner, "The empty payment table could not be created; nothing was changed.");
    return 0;
  }
  if (!OpenAbortDialog(owner, instance, "Checking Payment Tables", 1)) {
    PutBack(files);
    return 0;
  }

  const schema::TableDef* def = schema::FindTable(FN_INSPAY_DATA);
  int saved = open(files.saveData.c_str(), O_RDONLY);
  size_t opened = 0;
  bool ready = saved >= 0 && def != nullptr;
  long long end = 0;
  if (ready) {
    struct stat info = {};
    long long size = fstat(saved, &info) == 0 ? info.st_size : 0;
    end = RawRecordsEnd(saved);
    if (end < static_cast<long long>(def->headerSize) || end > size) end = size;
    ready = lseek(saved, static_cast<off_t>(def->headerSize), SEEK_SET) >= 0;
  }
  for (; ready && opened < 3; ++opened)
    if (!OpenTable(kTables[opened])) ready = false;

  CopyEnd how = CopyEnd::kFailed;
  long written = 0;
  int error = 0;
  if (ready) {
    long progress = 1;
    unsigned char record[kRecord];
    std::vector<unsigned char> plan(insplan::kSize + 64);
    std::vector<unsigned char> code(proccode::kSize + 64);
    how = CopyEnd::kComplete;
    for (off_t at = lseek(saved, 0, SEEK_CUR);
         at + static_cast<off_t>(kRecord) <= end &&
         read(saved, record, kRecord) == static_cast<ssize_t>(kRecord);
         at += static_cast<off_t>(kRecord)) {
      // A slot whose first word is FF00 or more is not a record.
      if (rec::GetU16(record, kRecord, 0) < 0xFF00) {
        bool planFound =
            EQLREC(FN_INSPLAN_IDX1, BLDKEY(FN_INSPLAN_IDX1, record + 2), plan.data()) == 0;
        int planError = planFound ? 0 : isamError;
        bool codeFound = false;
        int codeError = 0;
        if (planError == 0 || planError == CDB_ERR_NOT_FOUND) {
          unsigned char key[10];
          std::memcpy(key, record + 6, sizeof key);
          codeFound = EQLREC(FN_PROCCODE_IDX3, BLDKEY(FN_PROCCODE_IDX3, key), code.data()) == 0;
          codeError = codeFound ? 0 : isamError;
        }
        if ((planError != 0 && planError != CDB_ERR_NOT_FOUND) ||
            (codeError != 0 && codeError != CDB_ERR_NOT_FOUND)) {
          // Only a plan or code that is not there drops a record.
          error = planError != 0 && planError != CDB_ERR_NOT_FOUND ? planError : codeError;
          how = CopyEnd::kFailed;
          break;
        }
        if (planFound && codeFound) {
          rec::SetU16(record, kRecord, 0, 0);
          if (ADDREC(FN_INSPAY_DATA, record) != 0) {
            error = isamError;
            how = CopyEnd::kFailed;
            break;
          }
          ++written;
        }
      }
      ++progress;
      if (CheckAbort()) {
        how = CopyEnd::kAborted;
        break;
      }
      char line[64];
      snprintf(line, sizeof line, "%ld - %ld", progress, written);
      SetAbortLine(owner, line, 1);
    }
  } else {
    error = isamError;
  }

  if (how == CopyEnd::kComplete) {
    char text[96];
    snprintf(text, sizeof text, "Check Complete - Number of records written [%ld]", written);
    MessageBox(owner, text, kCaption, MB_OK);
  }
  CloseAbortDialog(owner);
  if (saved >= 0) close(saved);
  while (opened > 0) CloseTable(kTables[--opened]);

  if (how == CopyEnd::kComplete) {
    unlink(files.saveData.c_str());
    unlink(files.saveIndex.c_str());
    return 1;
  }
  // A partial table is never left behind: the saved files go back.
  bool restored = PutBack(files);
  char text[200];
  if (how == CopyEnd::kAborted)
    snprintf(text, sizeof text, "The rebuild was aborted. %s",
             restored ? "The payment table was put back as it was."
                      : "The saved payment table is in GuessSav.dat and GuessSav.idx.");
  else
    snprintf(text, sizeof text, "The rebuild stopped (error %d). %s", error,
             restored ? "The payment table was put back as it was."
                      : "The saved payment table is in GuessSav.dat and GuessSav.idx.");
  Say(owner, text);
  return 0;
}
