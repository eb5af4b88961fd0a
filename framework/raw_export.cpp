/*
 * Opens a table's data file and up to three output files, then walks the data file record by
 * record. The descriptor's file offset is the only read cursor: OpenRawExport leaves it after the
 * header and ReadRawRecord advances it up to files->end. A file that did not open keeps -1 or
 * null, which CloseRawExport and WriteTextLine test for, so callers must check data themselves
 * before reading.
 */
#include "framework/raw_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"

namespace {

FILE* OpenText(const std::string& path);

}  // namespace

// Past the end of the records a data file may hold zero slack; the engine
// reads the end from the file's header.
long long RawRecordsEnd(int fd) { return CDB_RawRecordsEnd(fd); }

namespace {

FILE* OpenText(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  // A failed fdopen leaves the descriptor open, so it is closed here.
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

void OpenRawExport(RawExportFiles* files, const char* dataName, size_t headerSize,
                   const char* folder, const char* base) {
  char dataDir[512] = "";
  if (CSP_GetDataPath(dataDir, sizeof dataDir) > 0) {
    std::string path = std::string(dataDir) + dataName;
    files->data = open(path.c_str(), O_RDONLY);
    if (files->data >= 0) {
      struct stat info = {};
      long long size = fstat(files->data, &info) == 0 ? info.st_size : 0;
      long long end = RawRecordsEnd(files->data);
      // An end inside the header or past the file, including the 0 of a header that does not say,
      // gives way to the file size.
      files->end = (end >= static_cast<long long>(headerSize) && end <= size) ? end : size;
      lseek(files->data, static_cast<off_t>(headerSize), SEEK_SET);
    }
  }
  char dir[512] = "";
  if (CSP_MapDrivePath(folder, dir, sizeof dir) <= 0) return;
  mkdir(dir, 0700);  // the fixed folder is created when missing
  std::string prefix = std::string(dir) + "/" + base;
  files->out = open((prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  files->text = OpenText(prefix + ".txt");
  files->deleted = OpenText(prefix + ".del");
}

// A record that would cross files->end is shortened: with the end at 1000, size 300 and the offset
// at 900, 100 bytes are read and the result is 2. On 0 at the end or on -1, *length may be left
// unset.
int ReadRawRecord(RawExportFiles* files, unsigned char* buffer, size_t size, size_t* length) {
  off_t at = lseek(files->data, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (at >= files->end) return 0;
  size_t wanted = size;
  if (static_cast<long long>(at) + static_cast<long long>(size) > files->end)
    wanted = static_cast<size_t>(files->end - at);
  size_t got = 0;
  while (got < wanted) {
    ssize_t n = read(files->data, buffer + got, wanted - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *length = got;
  if (got == 0) return 0;
  return got == size ? 1 : 2;
}

bool WriteTextLine(FILE* file, const std::string& line) {
  if (file == nullptr) return false;
  for (char c : line) {
    if (c == '\n') fputc('\r', file);
    fputc(c, file);
  }
  return true;
}

// Resetting the struct makes a second close do nothing.
void CloseRawExport(RawExportFiles* files) {
  if (files->data >= 0) close(files->data);
  if (files->out >= 0) close(files->out);
  if (files->text != nullptr) fclose(files->text);
  if (files->deleted != nullptr) fclose(files->deleted);
  *files = RawExportFiles{};
}

// No record length is passed, so the caller must ensure that offset + width lies within the
// record.
std::string RawChars(const unsigned char* record, size_t offset, size_t width) {
  std::string text(width, ' ');
  for (size_t i = 0; i < width; ++i)
    if (record[offset + i] != 0) text[i] = static_cast<char>(record[offset + i]);
  return text;
}
