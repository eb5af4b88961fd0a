// The frame of the diagnostic raw exports: a table's data file read as raw
// fixed-length records after its header, without the engine, each accepted
// record copied to a ".out" file (its bytes) and a ".txt" file (a text
// line), refused ones optionally to a ".del" file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>

struct RawExportFiles {
  int data = -1;            // the table's data file, read only
  int out = -1;             // raw copies
  FILE* text = nullptr;     // text lines (written with CR LF line ends)
  FILE* deleted = nullptr;  // text lines of refused records
  long long end = 0;        // end of the records in the data file
};

// Opens the data file `dataName` of the data directory, positioned after
// `headerSize`, and the output files `folder\base.out/.txt/.del` of the
// suite's drive c: (created when missing, truncated when present, readable
// by the owner only). Whatever cannot be opened stays closed.
void OpenRawExport(RawExportFiles* files, const char* dataName, size_t headerSize,
                   const char* folder, const char* base);

// Reads the next record. 1 with a full record, 2 with a shorter one (its
// length in *length), 0 at the end of the records, -1 on a read error.
int ReadRawRecord(RawExportFiles* files, unsigned char* buffer, size_t size, size_t* length);

// Writes a text line ("\n" ends become "\r\n") to a file that may not be
// open; false when it is not.
bool WriteTextLine(FILE* file, const std::string& line);

void CloseRawExport(RawExportFiles* files);

// The end of the records as the engine gives it from the header of the data
// file (or copy) open in `fd`; 0 when the header does not say.
long long RawRecordsEnd(int fd);

// Fixed characters of a record with zero bytes as blanks.
std::string RawChars(const unsigned char* record, size_t offset, size_t width);
