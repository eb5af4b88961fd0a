// The procedure log diagnostic export: the raw records of the ledger's data
// file copied to c:\logs_new\proc_log.out with a text line each in
// proc_log.txt; entries of an unknown status go to proc_log.del.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/isam.h"
#include "db/records.h"
#include "db/tables.h"
#include "framework/raw_export.h"
#include "utilities/utilities.h"

namespace {

constexpr size_t kHeader = 220;
constexpr size_t kRecord = proclog::kSize;

const char* const kKnownProviders[] = {"DDC1", "DDC2", "DDM1", "DDM2", "DDS1", "DDS2",
                                       "HYC1", "HYC2", "HYG1", "HYG2", "HYM1", "HYM2"};
constexpr const char* kStatuses = "Z_defijklmn";

int32_t I32(const unsigned char* r, int offset) { return rec::GetI32(r, kRecord, offset); }
unsigned U8(const unsigned char* r, int offset) { return rec::GetU8(r, kRecord, offset); }

bool KnownProvider(const unsigned char* record) {
  for (const char* provider : kKnownProviders)
    if (std::memcmp(record + proclog::ProviderId, provider, 4) == 0) return true;
  return false;
}

bool PlainBalanceForward(const unsigned char* record) {
  return U8(record, proclog::Status) == 'Z' && U8(record, proclog::TransKind) == 0 &&
         U8(record, proclog::TransSubType) == 0;
}

std::string Field(const char* format, long value) {
  char text[32];
  snprintf(text, sizeof text, format, value);
  return text;
}

// The text line of an entry, from its exported copy.
std::string ProcLogLine(const unsigned char* r, bool codesOpen, bool patientsOpen) {
  const long status = U8(r, proclog::Status);
  const long posted = U8(r, proclog::PostedFlag);
  std::string line;
  line += Field("%li|", I32(r, proclog::PatientId));
  line += Field("%li|", status) + Field("%li|", posted) + "|";
  line += Field("%li|", I32(r, proclog::EntryId)) + "|";
  line += Field("%li|", I32(r, proclog::GuarantorId));
  line += Field("%li|", status) + Field("%li|", posted) + "|";
  line += Field("%li|", I32(r, proclog::PlanClaimId)) + "|";
  line += Field("%li|", I32(r, proclog::ClaimId)) + "|";
  line += Field("%li|", I32(r, proclog::Date)) + "|";
  line += Field("%li|", I32(r, proclog::PostingDate));
  line += RawChars(r, proclog::ProviderId, 4) + "|" + "|";
  line += Field("%li|", I32(r, proclog::PatientId));
  line += Field("%li|", I32(r, proclog::Date)) + "|";
  line += Field("%li|", rec::GetU16(r, kRecord, 0));
  if (codesOpen) {
    std::vector<unsigned char> code(proccode::kSize + 64, 0);
    int32_t codeId = I32(r, proclog::ProcCodeId);
    std::string text;
    if (FindRecord(nullptr, &TD_PROCCODE, FN_PROCCODE_IDX1, &codeId, 4, code.data()) == 0)
      text = rec::GetText(code.data(), code.size(), proccode::ProcCode, proccode::ProcCodeWidth);
    line += text + "|";
  }
  line += Field("%li|", I32(r, proclog::Amount));
  if (patientsOpen) {
    std::vector<unsigned char> patient(pat::kSize + 64, 0);
    int32_t patientId = I32(r, proclog::PatientId);
    std::string first, middle, last;
    if (FindRecord(nullptr, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data()) == 0) {
      first = rec::GetText(patient.data(), patient.size(), pat::FirstName, pat::FirstNameWidth);
      middle =
          rec::GetText(patient.data(), patient.size(), pat::MiddleInitial, pat::MiddleInitialWidth);
      last = rec::GetText(patient.data(), patient.size(), pat::LastName, pat::LastNameWidth);
    }
    line += first + "|" + middle + "|" + last;
  }
  return line + "\n";
}

}  // namespace

int ExportProcLogRecords(HWND owner) {
  RawExportFiles files;
  OpenRawExport(&files, "proc_log.dat", kHeader, "c:\\logs_new", "proc_log");
  long records = 0, deleted = 0, badStatus = 0, zeroKey = 0, wrongSize = 0;
  if (files.data >= 0 && files.out >= 0) {
    const bool codesOpen = OpenTable(&TD_PROCCODE) != 0;
    const bool patientsOpen = OpenTable(&TD_PAT) != 0;
    unsigned char record[kRecord];
    for (;;) {
      size_t length = 0;
      int read = ReadRawRecord(&files, record, sizeof record, &length);
      if (read == 0) break;
      if (read < 0) {
        MessageBox(owner, "errno is set", "ERROR", MB_OK);
        break;
      }
      if (record[0] == 0xFF) {
        ++deleted;
        continue;
      }
      if (read == 2) {
        ++wrongSize;
        continue;
      }
      if (I32(record, proclog::EntryId) == 0) {
        ++zeroKey;
        ++deleted;
        continue;
      }
      if (!KnownProvider(record) && !PlainBalanceForward(record))
        std::memcpy(record + proclog::ProviderId, "DDS1", 4);
      const char status = static_cast<char>(record[proclog::Status]);
      if (status != 0 && std::strchr(kStatuses, status) != nullptr) {
        ++records;
        if (record[0] == 0xFE) record[0] = 0;
        if (write(files.out, record, sizeof record) != static_cast<ssize_t>(sizeof record))
          MessageBox(owner, "errno is set", "ERROR", MB_OK);
        if (!WriteTextLine(files.text, ProcLogLine(record, codesOpen, patientsOpen)))
          MessageBox(owner, "Can not write to text file.- Not open", "TEXT FILE", MB_OK);
      } else {
        ++badStatus;
        ++deleted;
        if (!WriteTextLine(files.deleted, ProcLogLine(record, codesOpen, patientsOpen)))
          MessageBox(owner, "Can not write to file.- Not open", "Deleted Records File", MB_OK);
      }
    }
    if (patientsOpen) CloseTable(&TD_PAT);
    if (codesOpen) CloseTable(&TD_PROCCODE);
  }
  CloseRawExport(&files);
  char text[200];
  snprintf(text, sizeof text,
           "Number of records: %ld\nDeleted: %ld\nbad status: %ld\nlkey=0: %ld\nwrong size: %ld",
           records, deleted, badStatus, zeroKey, wrongSize);
  MessageBox(owner, text, "Statistics", MB_OK);
  return 1;
}
