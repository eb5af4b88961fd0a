// The kernel's handle-based file access over POSIX descriptors, and
// FillRect (the front ends draw window backgrounds themselves).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform/win/src/desk.h"

namespace cspwin {
namespace {

// Carries Win32 file calls over to POSIX descriptors. CreateFile hands out the descriptor plus one
// as the handle, so descriptor 0 does not look like a null handle, and notes it in a set of open
// descriptors; reading, writing, seeking, sizing and closing accept a handle only while it is in
// that set. Copying, deleting and moving work on path names and need no handle. Failures reach the
// program through a last-error value kept per thread, into which errno codes are translated.
thread_local DWORD g_lastError = 0;

std::set<int>& OpenFds() {
  static std::set<int> fds;
  return fds;
}

DWORD FromErrno(int e) {
  switch (e) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
      return ERROR_HANDLE_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
  }
  // Codes not listed come out as a write fault. ReadFile and CopyFile therefore set
  // ERROR_READ_FAULT directly when a read fails.
  return ERROR_WRITE_FAULT;
}

// Returns FALSE so that BOOL functions can end with "return Fail(...)"; functions with another
// failure value call it only to set the error.
BOOL Fail(int e) {
  g_lastError = FromErrno(e);
  return FALSE;
}

// The descriptor behind a handle; -1 when the handle is not an open file.
int Fd(HANDLE h) {
  // Undoes the plus one of CreateFile: handle 4 is descriptor 3. The upper bound is tested before
  // the cast to int, which could otherwise cut a wild pointer down to a small number.
  intptr_t v = reinterpret_cast<intptr_t>(h) - 1;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || v < 0 || v > 1 << 20) return -1;
  int fd = static_cast<int>(v);
  return OpenFds().count(fd) ? fd : -1;
}

}  // namespace
}  // namespace cspwin

using namespace cspwin;

// Failure is INVALID_HANDLE_VALUE, not null. The share mode, security attributes, file flags and
// template handle are accepted and ignored.
HANDLE CreateFile(LPCSTR fileName, DWORD access, DWORD, void*, DWORD creationDisposition, DWORD,
                  HANDLE) {
  if (!fileName || !*fileName) {
    g_lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
  flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  // Must be asked before open, which may create the file itself. The answer only decides the
  // last-error value of a successful call.
  bool existed = access != 0 && ::access(fileName, F_OK) == 0;
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!wr) {
        g_lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      g_lastError = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
  }
  // Files the programs create hold practice data: owner-only whatever the
  // umask.
  int fd = open(fileName, flags, 0600);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // POSIX lets a directory be opened for reading; here it is refused like a file without
  // permission.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    g_lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  OpenFds().insert(fd);
  // As Win32 reports: opening with CREATE_ALWAYS or OPEN_ALWAYS a file that
  // was there already succeeds with ERROR_ALREADY_EXISTS.
  g_lastError =
      existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
          ? ERROR_ALREADY_EXISTS
          : ERROR_SUCCESS;
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

// Goes on until the request is filled or the file ends, since one read may deliver less. After an
// error *bytesRead still tells how much arrived. A null buffer is accepted only for a length of 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
  if (bytesRead) *bytesRead = 0;
  int fd = Fd(file);
  if (fd < 0) return Fail(EBADF);
  if (!buffer && bytesToRead) return Fail(EINVAL);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = read(fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytesRead) *bytesRead = done;
      g_lastError = ERROR_READ_FAULT;
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  g_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  if (bytesWritten) *bytesWritten = 0;
  int fd = Fd(file);
  if (fd < 0) return Fail(EBADF);
  if (!buffer && bytesToWrite) return Fail(EINVAL);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = write(fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would keep the loop turning forever, so it is reported as a full
    // disk.
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      return Fail(n < 0 ? errno : ENOSPC);
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  g_lastError = ERROR_SUCCESS;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  int fd = Fd(file);
  if (fd < 0) {
    Fail(EBADF);
    return INVALID_SET_FILE_POINTER;
  }
  // The low half passes through uint32_t so that its sign does not spread into the high half: high
  // 1 and low 0 give 4294967296, and high 0 with low bits 0xFFFFFFFF give 4294967295, not -1.
  // Without distanceHigh a negative distance keeps its sign and moves backwards.
  int64_t offset =
      distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                   : static_cast<int64_t>(distance);
  int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
               : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (whence < 0) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  off_t r = lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    Fail(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<int64_t>(r) >> 32);
  // A position whose low half is 0xFFFFFFFF looks like INVALID_SET_FILE_POINTER; this value lets
  // the caller tell them apart.
  g_lastError = ERROR_SUCCESS;
  return static_cast<DWORD>(r & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  int fd = Fd(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    Fail(fd < 0 ? EBADF : errno);
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  g_lastError = ERROR_SUCCESS;
  // A file of 4294967301 bytes gives 5 here and 1 in *sizeHigh.
  return static_cast<DWORD>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFF);
}

BOOL CloseHandle(HANDLE object) {
  int fd = Fd(object);
  if (fd < 0) return Fail(EBADF);
  // Removed first, so the handle is no longer valid even when close reports an error.
  OpenFds().erase(fd);
  if (close(fd) != 0) return Fail(errno);
  return TRUE;
}

BOOL CopyFile(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) return Fail(EINVAL);
  int in = open(existingFileName, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return Fail(EACCES);
  }
  // A new copy is owner-only like the files the programs create.
  int out = open(newFileName, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC),
                 st.st_mode & 0700);
  if (out < 0) {
    // Saved because close may overwrite errno.
    int e = errno;
    close(in);
    return Fail(e);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(in);
      close(out);
      g_lastError = ERROR_READ_FAULT;
      return FALSE;
    }
    if (n == 0) break;
    // write may take only a part of the block; off marks where the next attempt goes on.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int e = w < 0 ? errno : ENOSPC;
        close(in);
        close(out);
        return Fail(e);
      }
      off += w;
    }
  }
  close(in);
  // A delayed write error may surface only at close, so it fails the whole copy.
  if (close(out) != 0) return Fail(errno);
  g_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL DeleteFile(LPCSTR fileName) {
  if (!fileName) return Fail(EINVAL);
  struct stat st;
  // lstat does not follow links, so a link to a directory can be deleted while a directory itself
  // is refused.
  if (lstat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EACCES);
  if (unlink(fileName) != 0) return Fail(errno);
  g_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL MoveFile(LPCSTR existingFileName, LPCSTR newFileName) {
  if (!existingFileName || !newFileName) return Fail(EINVAL);
  // Win32 does not replace an existing target.
  if (access(newFileName, F_OK) == 0) return Fail(EEXIST);
  if (rename(existingFileName, newFileName) != 0) return Fail(errno);
  g_lastError = ERROR_SUCCESS;
  return TRUE;
}

DWORD GetLastError() { return g_lastError; }

void SetLastError(DWORD error) { g_lastError = error; }

int FillRect(HDC dc, const RECT* rect, HBRUSH) {
  // Backgrounds are the front end's; a valid painting context is enough.
  return dc && rect ? 1 : 0;
}
