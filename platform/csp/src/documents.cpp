// The loader of the document utilities library. The library is looked for
// only in the directory of the running program (found through
// /proc/self/exe), never in the working directory or a path from input. A
// missing library or export does nothing.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/src/library.h"

namespace {

constexpr const char* kLibraryName = "libCspDocUtils.so";

using DeleteEntityRecords = int (*)(int entityKind, int32_t entityId, uint16_t session);
using SetDataDirectory = void (*)(const char* dataDirectory);

std::string ProgramDirectory() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  std::string p = path;
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

}  // namespace

int CSP_DeleteDocumentRecords(int entityKind, int32_t entityId, CDB_SESSION session) {
  std::string dir = ProgramDirectory();
  if (dir.empty()) return 0;
  std::string path = dir + kLibraryName;
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return 0;
  int result = 0;
  auto remove =
      reinterpret_cast<DeleteEntityRecords>(::dlsym(library, "DOCTUILS_DeleteDCEntityRecs"));
  if (remove) {
    // The library keeps its records in the data directory; it is told which
    // one before it is asked to delete anything.
    if (auto setDir =
            reinterpret_cast<SetDataDirectory>(::dlsym(library, "DOCTUILS_SetDataDirectory")))
      setDir(csp::DataDir().c_str());
    result = remove(entityKind, entityId, session);
  }
  ::dlclose(library);
  return result;
}
