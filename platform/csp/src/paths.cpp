// The data, export and drive-root directories: from the command line's
// platform options, then from the environment, then the defaults beside the
// data directory.
#include <sys/stat.h>
#include "platform/win/include/winext.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_internal.h"
#include "platform/csp/src/library.h"

namespace {

// An option or variable that is present but empty counts as not given, so the search goes on to
// the next source. The result is a copy and does not depend on the environment staying unchanged.
std::string FromOptionOrEnv(const char* option, const char* variable) {
  const char* v = PlatformOption(option);
  if (v && *v) return v;
  v = std::getenv(variable);
  if (v && *v) return v;
  return "";
}

// Creates dir and its missing parents, owner-only: reports hold practice data.
void MakeDirs(const std::string& dir) {
  std::string partial;
  for (size_t i = 0; i < dir.size(); ++i) {
    partial += dir[i];
    if ((dir[i] == '/' && i > 0) || i + 1 == dir.size()) ::mkdir(partial.c_str(), 0700);
  }
}

// With the data in "/srv/data/" and nothing else configured this gives "/srv/export/". It is empty
// only when there is no data directory either.
std::string ExportDir() {
  std::string dir = csp::WithSeparator(FromOptionOrEnv("export", "CUSPORA_EXPORT"));
  if (dir.empty()) dir = csp::DefaultExportDir(csp::DataDir());
  return dir;
}

std::string DriveDir() {
  std::string dir = csp::WithSeparator(FromOptionOrEnv("drive-c", "CUSPORA_DRIVE_C"));
  if (dir.empty()) dir = csp::DefaultDriveDir(csp::DataDir());
  return dir;
}

}  // namespace

namespace csp {

// Has no default, unlike the other two directories, which are derived from it. It is worked out
// anew on each call.
std::string DataDir() { return WithSeparator(FromOptionOrEnv("data", "CUSPORA_DATA")); }

}  // namespace csp

// Returns the length without the NUL, so the buffer needs one byte more. A path that does not fit
// is not cut: the result is 0 and the buffer is left empty.
int CSP_GetDataPath(char* buffer, int size) {
  std::string dir = csp::DataDir();
  if (dir.empty()) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return csp::CopyOut(dir, buffer, size) ? static_cast<int>(dir.size()) : 0;
}

int CSP_GetExportPath(char* buffer, int size) {
  std::string dir = ExportDir();
  if (dir.empty()) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) MakeDirs(dir);  // reports are written there next
  return csp::CopyOut(dir, buffer, size) ? static_cast<int>(dir.size()) : 0;
}

// With the drive root "/srv/drive_c/", "C:\letters\a.txt" becomes "/srv/drive_c/letters/a.txt".
// Another drive, a ".." part or a path that names a folder gives 0.
int CSP_MapDrivePath(const char* suitePath, char* buffer, int size) {
  if (!suitePath) return 0;
  std::string root = DriveDir();
  auto mapped = csp::MapDrivePath(root, suitePath);
  if (!mapped) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  // Only the folders above the file are created; the file itself is left to the caller.
  size_t slash = mapped->find_last_of('/');
  if (slash != std::string::npos) MakeDirs(mapped->substr(0, slash + 1));
  return csp::CopyOut(*mapped, buffer, size) ? static_cast<int>(mapped->size()) : 0;
}
