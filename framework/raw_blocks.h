// Large-block reading and writing for the diagnostic raw exports: a data
// file read in 1 MB blocks instead of a seek and a read per record, and the
// raw copies gathered into 1 MB writes instead of a write per record.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "framework/raw_export.h"

// Hands out the records of files->data from its current position to
// files->end as ReadRawRecord does: 1 with a full record, 2 with a shorter
// one at the end of the records (or of a file cut short), 0 at the end, -1
// on a read error. The file must not change meanwhile.
class RawBlockReader {
 public:
  explicit RawBlockReader(RawExportFiles* files);
  int Next(unsigned char* record, size_t size, size_t* length);

 private:
  bool Fill();

  RawExportFiles* files_;
  std::vector<unsigned char> block_;
  size_t next_ = 0;
  size_t filled_ = 0;
  long long position_ = 0;
  bool failed_ = false;
};

// Raw copies written to `fd` in large writes. A write that fails shows the
// "errno is set" message once for each record it held, as a write per
// record would; Flush (also on destruction) writes what is gathered.
class RawOutBuffer {
 public:
  RawOutBuffer(HWND owner, int fd);
  ~RawOutBuffer();
  RawOutBuffer(const RawOutBuffer&) = delete;
  RawOutBuffer& operator=(const RawOutBuffer&) = delete;

  void Add(const unsigned char* record, size_t size);
  void Flush();

 private:
  HWND owner_;
  int fd_;
  std::vector<unsigned char> buffer_;
  long records_ = 0;
};
