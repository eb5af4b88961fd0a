/*
 * Wraps the real file system and makes calls on watched files fail from a chosen count on. The
 * open call records which descriptors lie under the root, and the other calls look them up there.
 */
#include "platform/engine/tests/fault_fs.h"

#include <cerrno>

namespace enginetest {

int FaultFs::open(const std::string& path, int flags, mode_t mode) {
  int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0 && under(path)) paths_[fd] = path;
  return fd;
}

int FaultFs::close(int fd) {
  // Descriptor numbers are reused: a stale entry would make a later file outside the root count as
  // watched.
  paths_.erase(fd);
  return FileSystem::close(fd);
}

ssize_t FaultFs::pread(int fd, void* p, size_t n, off_t at) {
  // Counts even with no fault set. With failReadAt = 3, two reads pass and the third and later
  // ones fail.
  if (watched(fd) && ++reads >= failReadAt && failReadAt > 0) {
    errno = EIO;
    return -1;
  }
  return FileSystem::pread(fd, p, n, at);
}

ssize_t FaultFs::pwrite(int fd, const void* p, size_t n, off_t at) {
  if (watched(fd) && ++writes >= fullDiskAtWrite && fullDiskAtWrite > 0) {
    errno = ENOSPC;
    return -1;
  }
  return FileSystem::pwrite(fd, p, n, at);
}

int FaultFs::sync(int fd) {
  if (watched(fd) && ++syncs >= failSyncAt && failSyncAt > 0) {
    errno = EIO;
    return -1;
  }
  return FileSystem::sync(fd);
}

int FaultFs::syncDirectory(const std::string& dir) {
  if (under(dir) && ++syncs >= failSyncAt && failSyncAt > 0) {
    errno = EIO;
    return -1;
  }
  return FileSystem::syncDirectory(dir);
}

int FaultFs::reserve(int fd, off_t at, off_t len) {
  // Returns the error number itself, not -1 with errno.
  if (watched(fd) && ++writes >= fullDiskAtWrite && fullDiskAtWrite > 0) return ENOSPC;
  return FileSystem::reserve(fd, at, len);
}

}  // namespace enginetest
