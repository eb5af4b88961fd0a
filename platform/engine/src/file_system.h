// The engine's only way to its files: every open, read, write, mapping, sync
// of a file or directory, truncation, rename and space reservation goes
// through the file system installed here. The default is the real one; the
// tests install layers that fail a write, a read or a sync on purpose, or
// that keep only what was synced to build the state a power cut leaves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace cdb {

// Every function answers as the system call it stands for: -1 (or
// MAP_FAILED for the mappings) with errno set on failure; reserve answers
// the error number itself, as posix_fallocate does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const std::string& path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t pread(int fd, void* p, size_t n, off_t at);
  virtual ssize_t pwrite(int fd, const void* p, size_t n, off_t at);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const std::string& path, struct stat* st);
  // A mapping of the first `len` bytes of the file. `shared`: writes go to
  // the file (the lock file only); otherwise they stay in this process.
  virtual void* map(int fd, size_t len, bool writable, bool shared);
  // The same mapping made longer; its private pages are kept.
  virtual void* remap(void* at, size_t oldLen, size_t newLen);
  virtual int unmap(void* at, size_t len);
  // The file's data (and the size, when it changed) on stable storage.
  virtual int sync(int fd);
  // The directory's entries (creations, renames, removals) on stable storage.
  virtual int syncDirectory(const std::string& dir);
  virtual int truncate(int fd, off_t length);
  virtual int rename(const std::string& from, const std::string& to);
  virtual int unlink(const std::string& path);
  // Allocates [at, at + len), extending the file; 0 or an error number.
  virtual int reserve(int fd, off_t at, off_t len);
  virtual int mkdir(const std::string& path, mode_t mode);
};

// The installed file system (the real one unless a test installed another).
FileSystem& Files();
// Installs `fs` (nullptr: the real one again). For tests, while no database
// is open.
void SetFileSystem(FileSystem* fs);

// Writes all n bytes at `at` (retried); false with errno set.
bool WriteAll(int fd, const void* p, size_t n, off_t at);
// Reads exactly n bytes at `at`; false with errno set (EIO when short).
bool ReadAll(int fd, void* p, size_t n, off_t at);
// The directory part of a path ("." for none).
std::string DirectoryOf(const std::string& path);

}  // namespace cdb
