// The real file system behind the engine's file seam (file_system.h).
#include "platform/engine/src/file_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace cdb {

// Retries when a signal interrupts the call, and adds O_CLOEXEC to the caller's flags so that a
// program started by exec does not inherit the descriptor.
int FileSystem::open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
// Not retried on EINTR: Linux has released the number by then, and a second close could hit a file
// another thread has just opened.
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::pread(int fd, void* p, size_t n, off_t at) { return ::pread(fd, p, n, at); }
ssize_t FileSystem::pwrite(int fd, const void* p, size_t n, off_t at) {
  return ::pwrite(fd, p, n, at);
}
int FileSystem::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st); }
void* FileSystem::map(int fd, size_t len, bool writable, bool shared) {
  return mmap(nullptr, len, writable ? PROT_READ | PROT_WRITE : PROT_READ,
              shared ? MAP_SHARED : MAP_PRIVATE, fd, 0);
}
// The mapping may move, so after a success the caller must use the returned address and drop its
// pointers into the old one.
void* FileSystem::remap(void* at, size_t oldLen, size_t newLen) {
  return mremap(at, oldLen, newLen, MREMAP_MAYMOVE);
}
int FileSystem::unmap(void* at, size_t len) { return munmap(at, len); }
int FileSystem::sync(int fd) {
  int rc;
  do {
    rc = fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}
int FileSystem::syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  // close may overwrite errno, and the caller needs the one fsync left.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return rc;
}
int FileSystem::truncate(int fd, off_t length) { return ftruncate(fd, length); }
int FileSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int FileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::reserve(int fd, off_t at, off_t len) {
  int err;
  // posix_fallocate returns its error and does not set errno, so the retry tests err.
  do {
    err = posix_fallocate(fd, at, len);
  } while (err == EINTR);
  return err;
}
int FileSystem::mkdir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

namespace {
FileSystem g_real;
FileSystem* g_current = &g_real;
}  // namespace

FileSystem& Files() { return *g_current; }
// The pointer is kept but not owned: fs must live until another is installed.
void SetFileSystem(FileSystem* fs) { g_current = fs != nullptr ? fs : &g_real; }

bool WriteAll(int fd, const void* data, size_t n, off_t at) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = Files().pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Repeating a write that takes nothing could go on forever, so it ends as a full disk.
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    // After 60 of 100 bytes at 4096, the next round writes 40 at 4156.
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t n, off_t at) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    ssize_t r = Files().pread(fd, p, n, at);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file ended early; pread sets no errno for that, so one is supplied.
    if (r == 0) {
      errno = EIO;
      return false;
    }
    p += r;
    n -= size_t(r);
    at += r;
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  // The path a/b gives a, /b gives / and a bare b gives the current directory.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace cdb
