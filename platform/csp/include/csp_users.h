// The users of a practice database: the file "users.json" in the data
// directory with each user's name, password hash (argon2id through
// libsodium's crypto_pwhash_str) and rights. Used by the sign-in of the
// utility library and by "cspdb user".
#pragma once

#include <set>
#include <string>
#include <vector>

namespace csp::users {

constexpr const char* kUsersFileName = "users.json";

struct User {
  std::string name;
  std::string passwordHash;  // crypto_pwhash_str text; never a password
  bool allRights = false;    // an administrator holds every right
  std::set<int> rights;
  std::string providerId;  // up to 4 characters, written to the audit trail; may be empty
};

// Whether a user name can be used: 1 to 32 letters, digits, ".", "_" or "-".
bool NameOk(const std::string& name);
// Whether a password can be used: 1 to 1024 bytes, no line break.
bool PasswordOk(const std::string& password);

// Reads the users of a data directory. A missing file gives no users and
// true; an unreadable or malformed file gives false and a reason.
bool Load(const std::string& dataDir, std::vector<User>* users, std::string* error);
// Writes the users file whole (temporary file, rename, mode 0600) under the
// lock of the users file.
bool Save(const std::string& dataDir, const std::vector<User>& users, std::string* error);

// Runs change on the users read from the file and writes them back, all
// under the lock, so that two changes at once do not lose each other. change
// returns false (with a reason) to leave the file untouched.
template <typename Change>
bool Update(const std::string& dataDir, Change change, std::string* error);
bool UpdateWith(const std::string& dataDir, bool (*change)(std::vector<User>*, void*, std::string*),
                void* context, std::string* error);

// The salted, slow hash of a password; empty when hashing failed.
std::string HashPassword(const std::string& password);
bool VerifyPassword(const User& user, const std::string& password);
// Spends the same work as VerifyPassword on a name that is not a user, so a
// refusal takes as long whether the name exists or not. Always false.
bool VerifyUnknownUser(const std::string& password);
// Number of password checks made in this process (both kinds above).
long PasswordChecks();

// Failed sign-ins and overrides per user name (any name, known or not),
// kept in the data directory across runs; a success clears them.
int FailedSignIns(const std::string& dataDir, const std::string& name);
void NoteSignInFailure(const std::string& dataDir, const std::string& name);
void ClearSignInFailures(const std::string& dataDir, const std::string& name);
// The wait before the next check of a name with `failures` recorded: none
// for the first three, then 1, 2, 4 ... seconds up to 30.
unsigned SignInDelaySeconds(int failures);

// The user of that name (letter case not significant), or nullptr.
const User* Find(const std::vector<User>& users, const std::string& name);
User* Find(std::vector<User>& users, const std::string& name);

bool HoldsRight(const User& user, int right);

// Reads a password file: the first line without its line end. Refuses a
// file that the group or others can read or write, or that is not a plain
// file, with a reason that names the file.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

template <typename Change>
bool Update(const std::string& dataDir, Change change, std::string* error) {
  auto thunk = [](std::vector<User>* u, void* ctx, std::string* e) -> bool {
    return (*static_cast<Change*>(ctx))(u, e);
  };
  return UpdateWith(dataDir, thunk, &change, error);
}

}  // namespace csp::users
