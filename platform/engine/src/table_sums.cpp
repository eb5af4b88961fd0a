// Slot checksums: a CRC32C of every slot (fixed-length tables) or record
// frame (variable-length tables), so that a torn, zeroed or corrupted record
// is never taken for a record. The checksums live beside the data file in
// "<name>.sum", written with the data at each checkpoint (after the data
// file is synced, before the journal is cleared), so after a crash they hold
// for every slot no journal entry names; recovery takes those again from the
// replayed records.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cassert>
#include <cstring>

#include "platform/engine/src/crc32c.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {

namespace {
constexpr uint64_t kEntriesPerPage = 512;
}

uint32_t Table::slotSum(uint64_t pos) const {
  if (!variable) return Crc32c(dat_ + pos, recLen);
  uint64_t length = kVarHeader;
  if (pos + kVarHeader <= dataEnd)
    length = std::max<uint64_t>(Get32(dat_ + pos + kVarLength), kVarHeader);
  return Crc32c(dat_ + pos, size_t(std::min<uint64_t>(length, dataEnd - pos)));
}

int64_t Table::sumEntry(uint64_t pos) const {
  if (pos < hdrSize_) return -1;
  if (!variable) {
    if ((pos - hdrSize_) % recLen != 0) return -1;
    const uint64_t i = (pos - hdrSize_) / recLen;
    return i < sums.size() ? int64_t(i) : -1;
  }
  auto it = std::lower_bound(sumStarts.begin(), sumStarts.end(), uint32_t(pos));
  return it != sumStarts.end() && *it == pos ? int64_t(it - sumStarts.begin()) : -1;
}

bool Table::recordSumsHold(uint64_t pos) const {
  if (!sumsReady) return true;
  const int64_t i = sumEntry(pos);
  return i < 0 || slotSum(pos) == sums[size_t(i)];
}

void Table::resum(uint64_t pos) {
  if (!sumsReady) {
    pendingSums_.push_back(pos);
    return;
  }
  if (pos < hdrSize_ || pos >= dataEnd) return;
  size_t i;
  if (!variable) {
    // Slots past the last known (an add) are taken as they are.
    const uint64_t slots = (dataEnd - hdrSize_) / recLen;
    for (uint64_t k = sums.size(); k < slots; ++k) {
      sums.push_back(slotSum(hdrSize_ + k * recLen));
      sumPageDirty_.resize(sums.size() / kEntriesPerPage + 1);
      sumPageDirty_[k / kEntriesPerPage] = 1;
    }
    i = size_t((pos - hdrSize_) / recLen);
    if (i >= sums.size()) return;
  } else {
    auto it = std::lower_bound(sumStarts.begin(), sumStarts.end(), uint32_t(pos));
    i = size_t(it - sumStarts.begin());
    if (it == sumStarts.end() || *it != pos) {
      // A new frame: nearly always at the end (new records are appended).
      sumStarts.insert(it, uint32_t(pos));
      sums.insert(sums.begin() + ptrdiff_t(i), 0);
      sumPageDirty_.resize(sums.size() / kEntriesPerPage + 1);
      for (size_t k = i / kEntriesPerPage; k < sumPageDirty_.size(); ++k) sumPageDirty_[k] = 1;
    }
  }
  sums[i] = slotSum(pos);
  sumPageDirty_[i / kEntriesPerPage] = 1;
  sumHeadDirty_ = true;
}

void Table::resumAll() {
  sums.clear();
  sumStarts.clear();
  if (!variable) {
    for (uint64_t p = hdrSize_; p + recLen <= dataEnd; p += recLen) sums.push_back(slotSum(p));
  } else {
    for (uint64_t p = hdrSize_; p < dataEnd;) {
      uint32_t length = 0;
      Frame f = frameAt(p, &length, false);
      if (f != Frame::kBroken) {
        sumStarts.push_back(uint32_t(p));
        sums.push_back(slotSum(p));
      }
      p = afterFrame(p, f, length);
    }
  }
  sumPageDirty_.assign(sums.size() / kEntriesPerPage + 1, 1);
  sumHeadDirty_ = true;
}

int Table::loadSums(bool* rebuilt) {
  *rebuilt = false;
  sumsReady = false;
  sums.clear();
  sumStarts.clear();
  const std::string file = path + ".sum";
  if (sumFd_ < 0) sumFd_ = Files().open(file, O_RDWR | O_CREAT, 0600);
  if (sumFd_ < 0) {
    lastProblem = SysError(file);
    return CDB_ERR_IO;
  }
  uint8_t head[kSumHead] = {};
  struct stat st {};
  bool usable = Files().fstat(sumFd_, &st) == 0 && uint64_t(st.st_size) >= kSumHead &&
                ReadAll(sumFd_, head, kSumHead, 0) && std::memcmp(head, kSumMagic, 8) == 0 &&
                Get64(head + kSumFileId) == fileId;
  const uint64_t stampCommit = Get64(head + kSumCommit), stampEnd = Get64(head + kSumEnd);
  const uint64_t count = Get64(head + kSumCount);
  const uint64_t entrySize = variable ? 8 : 4;
  // The checksum file may stand anywhere between the last clearing of the
  // journal and the data file's present change (the slots of the changes
  // between are taken again from the replayed records); otherwise it is
  // older than its data (a database from before checksums, a file the
  // engine did not write) and is built again.
  usable = usable && stampCommit >= sumFloor && stampCommit <= commitCount &&
           stampEnd >= hdrSize_ && stampEnd <= dataEnd &&
           (stampCommit != commitCount || stampEnd == dataEnd) && count <= (stampEnd - hdrSize_) &&
           uint64_t(st.st_size) >= kSumHead + entrySize * count &&
           (variable || count == (stampEnd - hdrSize_) / recLen);
  if (usable && count > 0) {
    std::vector<uint8_t> raw(size_t(count * entrySize));
    usable = ReadAll(sumFd_, raw.data(), raw.size(), kSumHead);
    sums.resize(size_t(count));
    if (variable) sumStarts.resize(size_t(count));
    for (size_t i = 0; usable && i < count; ++i) {
      if (variable) {
        sumStarts[i] = Get32(raw.data() + 8 * i);
        sums[i] = Get32(raw.data() + 8 * i + 4);
        // Frames in stored order, inside the records.
        usable = sumStarts[i] >= hdrSize_ && sumStarts[i] < stampEnd &&
                 (i == 0 || sumStarts[i] > sumStarts[i - 1]);
      } else {
        sums[i] = Get32(raw.data() + 4 * i);
      }
    }
  }
  sumsReady = true;
  sumPageDirty_.assign(sums.size() / kEntriesPerPage + 1, 0);
  if (usable) {
    sumHeadDirty_ = stampCommit != commitCount || stampEnd != dataEnd;
  } else {
    resumAll();
    *rebuilt = true;
    if (Files().truncate(sumFd_, off_t(kSumHead + entrySize * sums.size())) != 0) {
      lastProblem = SysError(file);
      return CDB_ERR_IO;
    }
  }
  for (uint64_t pos : pendingSums_) resum(pos);
  pendingSums_.clear();
  if (!variable && sums.size() < (dataEnd - hdrSize_) / recLen) resum(dataEnd - recLen);
  return sumHeadDirty_ ? writeSums(db.durability != Durability::kOff) : 0;
}

int Table::writeSums(bool sync) {
  if (!sumsReady || sumFd_ < 0 || !sumHeadDirty_) return 0;
  const std::string file = path + ".sum";
  const size_t entrySize = variable ? 8 : 4;
  std::vector<uint8_t> buf;
  for (size_t page = 0; page < sumPageDirty_.size(); ++page) {
    if (!sumPageDirty_[page]) continue;
    const size_t first = page * kEntriesPerPage;
    if (first >= sums.size()) {
      sumPageDirty_[page] = 0;
      continue;
    }
    const size_t n = std::min<size_t>(kEntriesPerPage, sums.size() - first);
    buf.assign(n * entrySize, 0);
    for (size_t k = 0; k < n; ++k) {
      if (variable) {
        Put32(buf.data() + 8 * k, sumStarts[first + k]);
        Put32(buf.data() + 8 * k + 4, sums[first + k]);
      } else {
        Put32(buf.data() + 4 * k, sums[first + k]);
      }
    }
    if (!WriteAll(sumFd_, buf.data(), buf.size(), off_t(kSumHead + first * entrySize))) {
      // A full disk: the journal keeps the changes and the next checkpoint
      // writes these checksums again.
      const bool full = errno == ENOSPC || errno == EDQUOT;
      lastProblem = SysError(file);
      return full ? CDB_ERR_TOO_MANY : CDB_ERR_IO;
    }
    sumPageDirty_[page] = 0;
  }
  uint8_t head[kSumHead] = {};
  std::memcpy(head, kSumMagic, 8);
  Put64(head + kSumFileId, fileId);
  Put64(head + kSumCommit, commitCount);
  Put64(head + kSumEnd, dataEnd);
  Put64(head + kSumCount, sums.size());
  if (!WriteAll(sumFd_, head, kSumHead, 0)) {
    const bool full = errno == ENOSPC || errno == EDQUOT;
    lastProblem = SysError(file);
    return full ? CDB_ERR_TOO_MANY : CDB_ERR_IO;
  }
  if (sync && Files().sync(sumFd_) != 0) {
    lastProblem = SysError(file);
    return CDB_ERR_IO;
  }
  sumHeadDirty_ = false;
  return 0;
}

void Table::closeSums() {
  if (sumFd_ >= 0) Files().close(sumFd_);
  sumFd_ = -1;
  sumsReady = false;
  sums.clear();
  sumStarts.clear();
  sumPageDirty_.clear();
  pendingSums_.clear();
  sumHeadDirty_ = false;
}

}  // namespace cdb
