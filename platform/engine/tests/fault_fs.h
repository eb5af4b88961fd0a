// A file system for the engine's tests that fails on purpose: a full disk
// from the Nth write on, an I/O error from the Nth read or sync on. Only the
// files under `root` are affected; everything else passes through.
#pragma once

#include <map>
#include <string>

#include "platform/engine/src/file_system.h"

namespace enginetest {

class FaultFs : public cdb::FileSystem {
 public:
  explicit FaultFs(std::string root) : root_(std::move(root)) {}
  // 0: never. The calls are counted over the files under root since this
  // file system was made: set fullDiskAtWrite = writes + N for the Nth from now.
  long fullDiskAtWrite = 0;  // writes and space reservations
  long failReadAt = 0;
  long failSyncAt = 0;
  long writes = 0, reads = 0, syncs = 0;

  int open(const std::string& path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t pread(int fd, void* p, size_t n, off_t at) override;
  ssize_t pwrite(int fd, const void* p, size_t n, off_t at) override;
  int sync(int fd) override;
  int syncDirectory(const std::string& dir) override;
  int reserve(int fd, off_t at, off_t len) override;

 private:
  bool watched(int fd) const { return paths_.count(fd) != 0; }
  bool under(const std::string& path) const { return path.rfind(root_, 0) == 0; }
  std::string root_;
  std::map<int, std::string> paths_;
};

// Installs a file system for the life of a scope.
struct InstalledFs {
  explicit InstalledFs(cdb::FileSystem* fs) { cdb::SetFileSystem(fs); }
  ~InstalledFs() { cdb::SetFileSystem(nullptr); }
  InstalledFs(const InstalledFs&) = delete;
  InstalledFs& operator=(const InstalledFs&) = delete;
};

}  // namespace enginetest
