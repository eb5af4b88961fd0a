// The document utilities: the documents filed for an entity of the practice
// (an employer, an insurance plan ...) and their deletion.
//
// Documents live in the folder "documents/" of the data directory. Its
// index "documents/index.txt" holds one line per document record:
//
//   KIND<TAB>ENTITY ID<TAB>FILE NAME[<TAB>DESCRIPTION]
//
// KIND and ENTITY ID are decimal (3 employer, 4 insurance plan); FILE NAME
// is the name of the document's file in the same folder (no folders). The
// index is rewritten whole through a temporary file and a rename, under an
// exclusive lock on "documents/index.lock".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define DOCUTILS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string& DataDirectory() {
  static std::string dir;
  return dir;
}

bool SafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "index.txt" && name != "index.lock";
}

bool ParseLine(const std::string& line, long* kind, long* id, std::string* file) {
  std::istringstream in(line);
  std::string k, i;
  if (!std::getline(in, k, '\t') || !std::getline(in, i, '\t') || !std::getline(in, *file, '\t'))
    return false;
  char* end = nullptr;
  *kind = std::strtol(k.c_str(), &end, 10);
  if (k.empty() || *end) return false;
  *id = std::strtol(i.c_str(), &end, 10);
  if (i.empty() || *end) return false;
  return true;
}

}  // namespace

// Sets the data directory whose documents the next calls work on.
DOCUTILS_EXPORT void DOCTUILS_SetDataDirectory(const char* dataDirectory) {
  DataDirectory() = dataDirectory ? dataDirectory : "";
}

// Deletes the document records of one entity and their files. Returns the
// number of records deleted, or -1 when the index could not be rewritten.
// The session is the caller's database session; documents are not kept in
// the database, so it is not used.
DOCUTILS_EXPORT int DOCTUILS_DeleteDCEntityRecs(int entityKind, int32_t entityId,
                                                uint16_t session) {
  (void)session;
  std::string dir = DataDirectory();
  if (dir.empty()) {
    const char* env = std::getenv("CUSPORA_DATA");
    if (env) dir = env;
  }
  if (dir.empty()) return 0;
  if (dir.back() != '/') dir += '/';
  std::string folder = dir + "documents/";
  std::string index = folder + "index.txt";

  // The index names patients' documents: what is created here is owner-only.
  int lock = ::open((folder + "index.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return errno == ENOENT ? 0 : -1;  // no documents folder: nothing filed
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }

  std::ifstream in(index, std::ios::binary);
  if (!in) {
    ::close(lock);
    return 0;
  }
  std::vector<std::string> kept, files;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    long kind = 0, id = 0;
    std::string file;
    if (ParseLine(text, &kind, &id, &file) && kind == entityKind && id == entityId) {
      files.push_back(file);
    } else {
      kept.push_back(line);
    }
  }
  in.close();
  if (files.empty()) {
    ::close(lock);
    return 0;
  }

  std::string tmp = index + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const std::string& l : kept) out << l << '\n';
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      ::close(lock);
      return -1;
    }
  }
  if (::chmod(tmp.c_str(), 0600) != 0 || ::rename(tmp.c_str(), index.c_str()) != 0) {
    ::unlink(tmp.c_str());
    ::close(lock);
    return -1;
  }
  // The records are gone; now their files, when they are plain names in the
  // documents folder.
  for (const std::string& file : files)
    if (SafeFileName(file)) ::unlink((folder + file).c_str());
  ::close(lock);
  return static_cast<int>(files.size());
}
