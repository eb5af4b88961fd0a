// The users file of a data directory and password hashing.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/csp/include/csp_internal.h"
#include "platform/csp/include/csp_users.h"

namespace csp::users {
namespace {

std::string UsersPath(const std::string& dataDir) {
  return WithSeparator(dataDir) + kUsersFileName;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool SodiumReady() {
  // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure.
  // The static runs it once and keeps the answer.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Takes no lock itself; UpdateWith holds one around the call. No file yet means no users, and that
// is a success. On false the list may hold the users read before the bad entry, so it must not be
// used.
bool LoadUnlocked(const std::string& dataDir, std::vector<User>* users, std::string* error) {
  users->clear();
  std::string path = UsersPath(dataDir);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("users") ||
      !doc["users"].is_array()) {
    *error = path + " is not a users file";
    return false;
  }
  for (const auto& u : doc["users"]) {
    // One bad entry fails the whole load. Skipping it would let UpdateWith write the list back
    // without that user.
    if (!u.is_object() || !u.contains("name") || !u["name"].is_string() || !u.contains("hash") ||
        !u["hash"].is_string()) {
      *error = path + " holds a user without a name or a password hash";
      return false;
    }
    User user;
    user.name = u["name"].get<std::string>();
    user.passwordHash = u["hash"].get<std::string>();
    user.allRights = u.value("allRights", false);
    if (u.contains("rights") && u["rights"].is_array())
      for (const auto& r : u["rights"])
        if (r.is_number_integer()) user.rights.insert(r.get<int>());
    if (u.contains("provider") && u["provider"].is_string())
      user.providerId = u["provider"].get<std::string>().substr(0, 4);
    users->push_back(std::move(user));
  }
  return true;
}

// Builds the document from User alone, so a field that User does not have is not carried over from
// the old file.
bool SaveUnlocked(const std::string& dataDir, const std::vector<User>& users, std::string* error) {
  nlohmann::json list = nlohmann::json::array();
  for (const User& user : users) {
    nlohmann::json u;
    u["name"] = user.name;
    u["hash"] = user.passwordHash;
    u["allRights"] = user.allRights;
    u["rights"] = user.rights;
    if (!user.providerId.empty()) u["provider"] = user.providerId;
    list.push_back(u);
  }
  nlohmann::json doc;
  doc["version"] = 1;
  doc["users"] = list;
  std::string text = doc.dump(2) + "\n";

  std::string path = UsersPath(dataDir);
  if (!ReplaceFile(path, text, 0600, /*keepMode=*/false)) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool NameOk(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
      return false;
  return true;
}

// Line breaks are out because ReadPasswordFile takes a single line, and a zero byte because
// sign-in passes the password on as a C string, which would end there.
bool PasswordOk(const std::string& password) {
  return !password.empty() && password.size() <= 1024 &&
         password.find_first_of("\r\n") == std::string::npos &&
         password.find('\0') == std::string::npos;
}

bool Load(const std::string& dataDir, std::vector<User>* users, std::string* error) {
  return LoadUnlocked(dataDir, users, error);
}

// The lock covers the write alone, so a change made by another program between the caller's Load
// and this call is overwritten. UpdateWith spans both steps.
bool Save(const std::string& dataDir, const std::vector<User>& users, std::string* error) {
  FileLock lock(UsersPath(dataDir) + ".lock", 0600);
  if (!lock.held()) {
    *error = "cannot lock the users file in " + dataDir;
    return false;
  }
  return SaveUnlocked(dataDir, users, error);
}

// Loads, changes and saves under one lock, so two programs editing users this way do not undo each
// other's work. context is handed to change as it is. When change returns false nothing is
// written, and error is whatever change put there.
bool UpdateWith(const std::string& dataDir, bool (*change)(std::vector<User>*, void*, std::string*),
                void* context, std::string* error) {
  FileLock lock(UsersPath(dataDir) + ".lock", 0600);
  if (!lock.held()) {
    *error = "cannot lock the users file in " + dataDir;
    return false;
  }
  std::vector<User> users;
  if (!LoadUnlocked(dataDir, &users, error)) return false;
  if (!change(&users, context, error)) return false;
  return SaveUnlocked(dataDir, users, error);
}

// The result carries its own random salt and cost settings, so hashing one password twice gives
// different texts, and they have to be checked with VerifyPassword, not compared. "" means
// failure, and VerifyPassword refuses it as a hash.
std::string HashPassword(const std::string& password) {
  if (!SodiumReady()) return "";
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return "";
  return hash;
}

namespace {
long g_passwordChecks = 0;
}  // namespace

bool VerifyPassword(const User& user, const std::string& password) {
  // Counted before the early return, so refused attempts show in PasswordChecks too.
  // VerifyUnknownUser comes through here as well, so a known and an unknown name each count one.
  ++g_passwordChecks;
  if (!SodiumReady() || user.passwordHash.empty()) return false;
  return crypto_pwhash_str_verify(user.passwordHash.c_str(), password.data(), password.size()) == 0;
}

bool VerifyUnknownUser(const std::string& password) {
  // A hash of a random password, made once with the same cost as the users'.
  static const std::string dummy = [] {
    unsigned char secret[24];
    if (SodiumReady()) randombytes_buf(secret, sizeof secret);
    std::string text(reinterpret_cast<const char*>(secret), sizeof secret);
    return HashPassword(text);
  }();
  User nobody;
  nobody.passwordHash = dummy;
  // The result is dropped: the call is made for its cost.
  VerifyPassword(nobody, password);
  return false;
}

long PasswordChecks() { return g_passwordChecks; }

namespace {

std::string FailuresPath(const std::string& dataDir) {
  return WithSeparator(dataDir) + "signin.failures";
}

// "DrJones" and "drjones" share one count, just as Find treats them as one user. The cut at 64
// bytes bounds the key, since a failed name need not be a valid one.
std::string FoldedName(const std::string& name) {
  std::string folded = name.substr(0, 64);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Missing, unreadable and broken files all give an empty object, so callers can look up a name
// without checking the type first.
nlohmann::json ReadFailures(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

// A delta of 0 erases the name's count; any other is added to it, up to 1000. The file is read
// under the lock so that two failures at the same time are both counted.
void ChangeFailures(const std::string& dataDir, const std::string& name, int delta) {
  if (dataDir.empty()) return;
  const std::string path = FailuresPath(dataDir);
  FileLock lock(path + ".lock", 0600);
  if (!lock.held()) return;
  nlohmann::json doc = ReadFailures(path);
  const std::string key = FoldedName(name);
  int count = doc.contains(key) && doc[key].is_number_integer() ? doc[key].get<int>() : 0;
  if (delta == 0) {
    // Nothing to clear, so a sign-in without earlier failures does not rewrite the file.
    if (count == 0) return;
    doc.erase(key);
  } else {
    doc[key] = std::min(count + delta, 1000);
  }
  ReplaceFile(path, doc.dump() + "\n", 0600, /*keepMode=*/false);
}

}  // namespace

int FailedSignIns(const std::string& dataDir, const std::string& name) {
  if (dataDir.empty()) return 0;
  nlohmann::json doc = ReadFailures(FailuresPath(dataDir));
  const std::string key = FoldedName(name);
  return doc.contains(key) && doc[key].is_number_integer() ? doc[key].get<int>() : 0;
}

void NoteSignInFailure(const std::string& dataDir, const std::string& name) {
  ChangeFailures(dataDir, name, 1);
}

void ClearSignInFailures(const std::string& dataDir, const std::string& name) {
  ChangeFailures(dataDir, name, 0);
}

// Up to two failures cost nothing, then the wait doubles: 3 give 1 second, 4 give 2, 5 give 4, 6
// give 8 and 7 give 16. From 8 on, steps stays at 5 and the 32 seconds are cut to 30.
unsigned SignInDelaySeconds(int failures) {
  if (failures < 3) return 0;
  int steps = std::min(failures - 3, 5);
  return std::min(30u, 1u << steps);
}

// The result points into users and holds only until the vector changes or ends.
const User* Find(const std::vector<User>& users, const std::string& name) {
  for (const User& u : users)
    if (EqualNoCase(u.name, name)) return &u;
  return nullptr;
}

User* Find(std::vector<User>& users, const std::string& name) {
  for (User& u : users)
    if (EqualNoCase(u.name, name)) return &u;
  return nullptr;
}

bool HoldsRight(const User& user, int right) {
  return user.allRights || user.rights.count(right) > 0;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  // Not blocking: a FIFO or device is refused below instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asking the open descriptor, not the path, ties these checks to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "the password file " + path + " is not a plain file";
    return false;
  }
  // 077 covers the permission bits of the group and of others: 0640 leaves 040 and is refused,
  // 0600 leaves 0.
  if (st.st_mode & 077) {
    ::close(fd);
    *error = "the password file " + path +
             " can be read by other users; make it private first (chmod 600 " + path + ")";
    return false;
  }
  std::string text;
  char chunk[512];
  ssize_t n = 0;
  // The bound keeps a huge file out of memory. A usable first line has at most 1024 bytes, so it
  // fits whole within the first 4096.
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 4096)
    text.append(chunk, static_cast<size_t>(n));
  sodium_memzero(chunk, sizeof chunk);
  ::close(fd);
  // Without a line end, end is npos and the whole text is taken; "pw\r\n" gives "pw".
  size_t end = text.find_first_of("\r\n");
  std::string first = text.substr(0, end);
  sodium_memzero(text.data(), text.size());
  if (!PasswordOk(first)) {
    *error = "the password file " + path + " holds no usable password on its first line";
    return false;
  }
  *password = std::move(first);
  return true;
}

}  // namespace csp::users
