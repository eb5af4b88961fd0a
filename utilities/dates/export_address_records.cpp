// The address diagnostic export: the raw records of the address table's
// data file copied to c:\children\address.out with a text line each in
// address.txt, after a statistics message box.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/records.h"
#include "framework/raw_export.h"
#include "framework/raw_blocks.h"
#include "utilities/utilities.h"

namespace {

constexpr size_t kHeader = 178;
constexpr size_t kRecord = 178;
constexpr int32_t kRepairedId = 10937;

// Compares six raw bytes at the very start of the record; no terminator is expected after them.
bool HasRepairPattern(const unsigned char* record) { return std::memcmp(record, "10,15,", 6) == 0; }

std::string AddressLine(const unsigned char* record) {
  char line[96];
  snprintf(line, sizeof line, "%li|%u|%u|%u|\n",
           static_cast<long>(rec::GetI32(record, kRecord, address::AddressId)),
           static_cast<unsigned>(rec::GetU16(record, kRecord, 0)), record[92], record[93]);
  return line;
}

}  // namespace

int ExportAddressRecords(HWND owner) {
  RawExportFiles files;
  OpenRawExport(&files, "address.dat", kHeader, "c:\\children", "address");
  long records = 0;
  long deleted = 0;
  long wrongSize = 0;
  // If either file did not open, the loop is skipped and the statistics box still appears, with
  // all counts at zero.
  if (files.data >= 0 && files.out >= 0) {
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
      if (read == 2) {
        ++wrongSize;
        continue;
      }
      // Tested before the deletion mark, because the pattern starts with the character "1", a
      // nonzero byte that would otherwise count the record as deleted.
      const bool pattern = HasRepairPattern(record);
      if (record[0] != 0 && !pattern) {
        ++deleted;
        continue;
      }
      int32_t id = rec::GetI32(record, kRecord, address::AddressId);
      // Ids 1 to 10967 are kept. A record dropped here enters none of the three counts, so they
      // need not add up to the number of records read.
      if (!pattern && (id <= 0 || id >= 10968)) continue;
      if (pattern) {
        // Wipes the whole record, pattern included, so the exported copy and its text line hold
        // only the new id and the byte at 92.
        std::memset(record, 0, sizeof record);
        rec::SetI32(record, kRecord, address::AddressId, kRepairedId);
        record[92] = 2;
      }
      ++records;
      out.Add(record, sizeof record);
      if (!WriteTextLine(files.text, AddressLine(record)))
        MessageBox(owner, "Can not write to text file.- Not open", "TEXT FILE", MB_OK);
    }
    // Writes out what the buffer still holds, so it has to run before CloseRawExport.
    out.Flush();
  }
  CloseRawExport(&files);
  char text[160];
  snprintf(text, sizeof text, "Number of records: %ld\nDeleted: %ld\nwrong size: %ld", records,
           deleted, wrongSize);
  MessageBox(owner, text, "Statistics", MB_OK);
  return 1;
}
