// Large-block reading and writing for the diagnostic raw exports.
#include "framework/raw_blocks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBlock = 1 << 20;

}  // namespace

RawBlockReader::RawBlockReader(RawExportFiles* files) : files_(files), block_(kBlock) {
  // position_ follows the descriptor's own offset, which runs ahead of the records handed out, so
  // nothing else may move that offset meanwhile. -1 marks a file that is not open or cannot seek.
  const off_t at = files->data >= 0 ? lseek(files->data, 0, SEEK_CUR) : -1;
  position_ = at < 0 ? -1 : static_cast<long long>(at);
}

// Joins a record from as many blocks as it spans: a full block of 1,048,576 bytes holds 3,495
// records of 300 bytes and 76 bytes more, so the next record takes its other 224 from the
// following block. On -1, *length is left unset.
int RawBlockReader::Next(unsigned char* record, size_t size, size_t* length) {
  if (position_ < 0) return -1;
  size_t got = 0;
  while (got < size) {
    if (next_ == filled_ && !Fill()) {
      if (failed_) return -1;
      break;
    }
    const size_t n = std::min(size - got, filled_ - next_);
    std::memcpy(record + got, block_.data() + next_, n);
    next_ += n;
    got += n;
  }
  *length = got;
  if (got == 0) return 0;
  return got == size ? 1 : 2;
}

// The next block, never past the end of the records. False at the end (or
// on an error, with failed_ set).
bool RawBlockReader::Fill() {
  next_ = filled_ = 0;
  if (position_ >= files_->end) return false;
  const size_t wanted =
      static_cast<size_t>(std::min<long long>(files_->end - position_, block_.size()));
  for (;;) {
    const ssize_t n = read(files_->data, block_.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    // Zero bytes before files_->end means a file cut short: the records end there without failed_.
    if (n <= 0) return false;
    filled_ = static_cast<size_t>(n);
    position_ += n;
    return true;
  }
}

RawOutBuffer::RawOutBuffer(HWND owner, int fd) : owner_(owner), fd_(fd) { buffer_.reserve(kBlock); }

RawOutBuffer::~RawOutBuffer() { Flush(); }

void RawOutBuffer::Add(const unsigned char* record, size_t size) {
  buffer_.insert(buffer_.end(), record, record + size);
  ++records_;
  // Tested after the insert, so one flush holds whole records only and the buffer may outgrow
  // kBlock.
  if (buffer_.size() >= kBlock) Flush();
}

void RawOutBuffer::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < buffer_.size())
    for (long i = 0; i < records_; ++i) MessageBox(owner_, "errno is set", "ERROR", MB_OK);
  // Emptied after a failure too, so the unwritten bytes are not tried again.
  buffer_.clear();
  records_ = 0;
}
