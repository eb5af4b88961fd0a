// The procedure log diagnostic export: the raw records of the ledger's data
// file copied to c:\logs_new\proc_log.out with a text line each in
// proc_log.txt; entries of an unknown status go to proc_log.del.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/raw_export.h"
#include "framework/raw_blocks.h"
#include "utilities/utilities.h"

namespace {

constexpr size_t kHeader = 220;
constexpr size_t kRecord = proclog::kSize;

const char* const kKnownProviders[] = {"DDC1", "DDC2", "DDM1", "DDM2", "DDS1", "DDS2",
                                       "HYC1", "HYC2", "HYG1", "HYG2", "HYM1", "HYM2"};
// The status characters that let an entry into the main export; entries with another status go to
// the deleted file.
constexpr const char* kStatuses = "Z_defijklmn";

int32_t I32(const unsigned char* r, int offset) { return rec::GetI32(r, kRecord, offset); }
unsigned U8(const unsigned char* r, int offset) { return rec::GetU8(r, kRecord, offset); }

// Compares exactly four characters and ignores whatever follows them in the record.
bool KnownProvider(const unsigned char* record) {
  for (const char* provider : kKnownProviders)
    if (std::memcmp(record + proclog::ProviderId, provider, 4) == 0) return true;
  return false;
}

// Such an entry may carry a provider id outside the list; the export loop leaves that id as it is.
bool PlainBalanceForward(const unsigned char* record) {
  return U8(record, proclog::Status) == 'Z' && U8(record, proclog::TransKind) == 0 &&
         U8(record, proclog::TransSubType) == 0;
}

// Appends a number in decimal followed by "|", as "%li|" prints it.
void Field(std::string* line, long value) {
  char text[32];
  // The conversion is given one byte less than the buffer holds, which keeps room for the bar. No
  // terminator is written, so the text is appended by its two ends.
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
  (void)error;  // 32 characters hold every long
  *end++ = '|';
  line->append(text, end);
}

// Procedure codes and patient names looked up by id once: the export
// changes neither table, so the answer for an id is the same every time.
// Only a found record or "not found" is kept; any other error is looked up
// (and shown) again, as before.
struct Lookups {
  // An id that was not found is kept with an empty text, so it is not searched for again.
  std::unordered_map<int32_t, std::string> codes;
  std::unordered_map<int32_t, std::string> patients;  // "first|middle|last"
};

const std::string& CodeText(Lookups* lookups, int32_t codeId) {
  auto found = lookups->codes.find(codeId);
  if (found != lookups->codes.end()) return found->second;
  std::vector<unsigned char> code(proccode::kSize + 64, 0);
  std::string text;
  int result = FindRecord(nullptr, &TD_PROCCODE, FN_PROCCODE_IDX1, &codeId, 4, code.data());
  if (result == 0)
    text = rec::GetText(code.data(), code.size(), proccode::ProcCode, proccode::ProcCodeWidth);
  if (result != 0 && result != CDB_ERR_NOT_FOUND) {
    // After an error other than "not found" the text goes into a static string, to have something
    // to return a reference to without caching it. The next such error overwrites it.
    static std::string uncached;
    uncached = text;
    return uncached;
  }
  // References to elements of an unordered_map survive later insertions, so the caller's text
  // stays valid as the map grows.
  return lookups->codes.emplace(codeId, std::move(text)).first->second;
}

const std::string& PatientNames(Lookups* lookups, int32_t patientId) {
  auto found = lookups->patients.find(patientId);
  if (found != lookups->patients.end()) return found->second;
  std::vector<unsigned char> patient(pat::kSize + 64, 0);
  std::string first, middle, last;
  int result = FindRecord(nullptr, &TD_PAT, FN_PAT_IDX1, &patientId, 4, patient.data());
  if (result == 0) {
    first = rec::GetText(patient.data(), patient.size(), pat::FirstName, pat::FirstNameWidth);
    middle =
        rec::GetText(patient.data(), patient.size(), pat::MiddleInitial, pat::MiddleInitialWidth);
    last = rec::GetText(patient.data(), patient.size(), pat::LastName, pat::LastNameWidth);
  }
  // The two bars are there even when no patient was found, so the line keeps its three name
  // columns.
  std::string names = first + "|" + middle + "|" + last;
  if (result != 0 && result != CDB_ERR_NOT_FOUND) {
    static std::string uncached;
    uncached = std::move(names);
    return uncached;
  }
  return lookups->patients.emplace(patientId, std::move(names)).first->second;
}

// A text line with CR LF line ends, as WriteTextLine writes it, in one write
// to the file's buffer.
bool WriteLine(FILE* file, const std::string& line) {
  if (file == nullptr) return false;
  // Static so that its memory is reused from line to line; the same holds for the line built in
  // ProcLogLine.
  static std::string text;
  text.clear();
  for (char c : line) {
    if (c == '\n') text += '\r';
    text += c;
  }
  fwrite(text.data(), 1, text.size(), file);
  return true;
}

// The text line of an entry, from its exported copy.
const std::string& ProcLogLine(const unsigned char* r, bool codesOpen, bool patientsOpen,
                               Lookups* lookups) {
  const long status = U8(r, proclog::Status);
  const long posted = U8(r, proclog::PostedFlag);
  // The returned reference is good only until the next call, which clears the string. The export
  // loop writes each line before it builds another.
  static std::string line;
  line.clear();
  Field(&line, I32(r, proclog::PatientId));
  Field(&line, status);
  Field(&line, posted);
  line += "|";
  Field(&line, I32(r, proclog::EntryId));
  line += "|";
  Field(&line, I32(r, proclog::GuarantorId));
  Field(&line, status);
  Field(&line, posted);
  line += "|";
  Field(&line, I32(r, proclog::PlanClaimId));
  line += "|";
  Field(&line, I32(r, proclog::ClaimId));
  line += "|";
  Field(&line, I32(r, proclog::Date));
  line += "|";
  Field(&line, I32(r, proclog::PostingDate));
  line += RawChars(r, proclog::ProviderId, 4);
  line += "||";
  Field(&line, I32(r, proclog::PatientId));
  Field(&line, I32(r, proclog::Date));
  line += "|";
  Field(&line, rec::GetU16(r, kRecord, 0));
  // When the code table is not open, the column is left out together with its bar, so the amount
  // moves one column to the left.
  if (codesOpen) {
    line += CodeText(lookups, I32(r, proclog::ProcCodeId));
    line += "|";
  }
  Field(&line, I32(r, proclog::Amount));
  if (patientsOpen) line += PatientNames(lookups, I32(r, proclog::PatientId));
  line += "\n";
  return line;
}

// Text written in large blocks: the files are fresh, nothing was written
// to them yet.
void LargeBuffer(FILE* file) {
  // setvbuf has to be called before any other operation on the stream. The buffer is 1,048,576
  // bytes.
  if (file != nullptr) setvbuf(file, nullptr, _IOFBF, 1 << 20);
}

}  // namespace

int ExportProcLogRecords(HWND owner) {
  RawExportFiles files;
  OpenRawExport(&files, "proc_log.dat", kHeader, "c:\\logs_new", "proc_log");
  // deleted is a total that includes badStatus and zeroKey: five slots marked 0xFF, two entries
  // with id 0 and three with an unknown status give 10. Wrong sizes are counted apart.
  long records = 0, deleted = 0, badStatus = 0, zeroKey = 0, wrongSize = 0;
  if (files.data >= 0 && files.out >= 0) {
    // The export runs even if one of these tables does not open; its lines then lack the code or
    // the names.
    const bool codesOpen = OpenTable(&TD_PROCCODE) != 0;
    const bool patientsOpen = OpenTable(&TD_PAT) != 0;
    LargeBuffer(files.text);
    LargeBuffer(files.deleted);
    Lookups lookups;
    RawBlockReader reader(&files);
    RawOutBuffer out(owner, files.out);
    unsigned char record[kRecord];
    for (;;) {
      size_t length = 0;
      int read = reader.Next(record, sizeof record, &length);
      if (read == 0) break;
      if (read < 0) {
        MessageBox(owner, "errno is set", "ERROR", MB_OK);
        break;
      }
      // Tested before the size, so a marked slot of the wrong length counts as deleted and not as
      // wrong size.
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
      // An entry with an unlisted provider is given DDS1, unless it is a plain balance forward.
      // The change is made in the buffer, so it shows in both the raw copy and the text line.
      if (!KnownProvider(record) && !PlainBalanceForward(record))
        std::memcpy(record + proclog::ProviderId, "DDS1", 4);
      const char status = static_cast<char>(record[proclog::Status]);
      // strchr also finds the terminating zero of kStatuses, so without the first test a status of
      // 0 would pass as known.
      if (status != 0 && std::strchr(kStatuses, status) != nullptr) {
        ++records;
        // Done before the record is added and its line built, so both show the cleared byte.
        // Entries bound for the deleted file keep 0xFE.
        if (record[0] == 0xFE) record[0] = 0;
        out.Add(record, sizeof record);
        if (!WriteLine(files.text, ProcLogLine(record, codesOpen, patientsOpen, &lookups)))
          MessageBox(owner, "Can not write to text file.- Not open", "TEXT FILE", MB_OK);
      } else {
        // Only a text line is written for such an entry; its raw bytes do not go into the .out
        // file.
        ++badStatus;
        ++deleted;
        if (!WriteLine(files.deleted, ProcLogLine(record, codesOpen, patientsOpen, &lookups)))
          MessageBox(owner, "Can not write to file.- Not open", "Deleted Records File", MB_OK);
      }
    }
    out.Flush();
    // Only tables that were opened here are closed, in the reverse of the order they were opened.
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
