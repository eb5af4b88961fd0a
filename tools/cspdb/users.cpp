// cspdb user add|passwd|rights|remove|list, and the first administrator of
// `cspdb init`. Passwords come from a private password file or from the
// terminal with echo off, never from the command line; only their argon2id
// hashes are stored (users.json in the database directory).
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp_users.h"
#include "tools/cspdb/commands.h"

namespace {

using csp::users::User;

const char kUserHelp[] =
    "Usage: cspdb user COMMAND DIR ...\n"
    "Manages the users who may sign in to the practice database in DIR.\n"
    "\n"
    "  cspdb user add DIR NAME [--password-file FILE] [--rights LIST | --all-rights]\n"
    "                 [--provider ID]\n"
    "      adds a user; LIST is rights as numbers, e.g. 195,0,107\n"
    "  cspdb user passwd DIR NAME [--password-file FILE]\n"
    "      sets a new password\n"
    "  cspdb user rights DIR NAME [--grant LIST] [--revoke LIST] [--set LIST]\n"
    "                    [--all-rights | --no-all-rights] [--provider ID]\n"
    "      changes what a user may do (and the provider id of the audit trail)\n"
    "  cspdb user remove DIR NAME\n"
    "      removes a user (not the last one who holds every right)\n"
    "  cspdb user list DIR\n"
    "      lists the users and their rights\n"
    "\n"
    "Without --password-file the password is asked on the terminal, twice, without\n"
    "echo. A password file holds the password on its first line and must be\n"
    "readable by its owner only (chmod 600). Right 195 lets a user run maint.\n";

// One set of fields serves every command. Parse fills it without knowing which command runs, and
// each command reads the fields it uses.
struct Options {
  std::vector<std::string> positional;
  std::string passwordFile, provider;
  // Tells `--provider ""`, which clears a stored id in Rights, from the option not being given,
  // which leaves the id alone.
  bool hasProvider = false;
  std::string grant, revoke, set, rights;
  // An empty text alone cannot say whether the option was given: `--set ""` takes away all
  // numbered rights, and `--rights ""` is refused by ParseRights.
  bool hasSet = false, hasRights = false;
  bool allRights = false, noAllRights = false;
};

// Reads args from index `from` on. Options and positional words may come in any order, and a
// repeated option keeps its last value. On false, *error holds the reason and *o may be partly
// filled.
bool Parse(const std::vector<std::string>& args, size_t from, Options* o, std::string* error) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option. It captures i by reference, so the loop goes on behind
    // the value; the value is taken as it stands, even when it starts with "--".
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    if (a == "--password-file") {
      if (!value(&o->passwordFile)) return false;
    } else if (a == "--provider") {
      if (!value(&o->provider)) return false;
      o->hasProvider = true;
    } else if (a == "--grant") {
      if (!value(&o->grant)) return false;
    } else if (a == "--revoke") {
      if (!value(&o->revoke)) return false;
    } else if (a == "--set") {
      if (!value(&o->set)) return false;
      o->hasSet = true;
    } else if (a == "--rights") {
      if (!value(&o->rights)) return false;
      o->hasRights = true;
    } else if (a == "--all-rights") {
      o->allRights = true;
    } else if (a == "--no-all-rights") {
      o->noAllRights = true;
    } else if (a == "--password") {
      *error = "passwords are never given on the command line; use --password-file FILE";
      return false;
    } else if (a.rfind("--", 0) == 0) {
      *error = "unknown option " + a;
      return false;
    } else {
      // Only words starting with "--" are options, so a word like "-x" lands here and counts as a
      // name.
      o->positional.push_back(a);
    }
  }
  // Checked after the loop, so it holds for the value that won. The size is in bytes, and an empty
  // id passes.
  if (o->provider.size() > 4) {
    *error = "a provider id has at most 4 characters";
    return false;
  }
  return true;
}

// Appends the numbers of a comma-separated list to *rights, so "195,0,107" adds 195, 0 and 107.
// Numbers ahead of a bad item have already been added when it returns false, so callers must drop
// the result then.
bool ParseRights(const std::string& list, std::vector<int>* rights, std::string* error) {
  size_t at = 0;
  // The test is <= so that an empty item at the end is still seen: for "195," the second round
  // starts at 4, the size of the list, finds an empty item and refuses it. After the last item, at
  // is size + 1 and the loop ends.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    char* stop = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would make a good number
    // look bad.
    errno = 0;
    long v = std::strtol(item.c_str(), &stop, 10);
    // An empty item needs its own test, because strtol turns it into 0 without complaint. *stop
    // catches trailing text such as "12x", and the range keeps the cast to int below exact.
    if (item.empty() || *stop || errno || v < 0 || v > 65535) {
      *error = "\"" + item + "\" is not a right number (0 to 65535)";
      return false;
    }
    rights->push_back(static_cast<int>(v));
    at = end + 1;
  }
  return true;
}

// Looks only for catalog.cdb. Any failure of stat, a missing search permission included, gives the
// same answer as a missing file.
bool IsDatabase(const std::string& dir, std::string* error) {
  struct stat st {};
  if (::stat((dir + "/catalog.cdb").c_str(), &st) != 0) {
    *error = dir + " is not a practice database (no catalog.cdb); create one with cspdb init";
    return false;
  }
  return true;
}

// Reads one line from the terminal with echo off; false when there is no
// terminal.
bool AskHidden(const char* prompt, std::string* answer) {
  // Input from a pipe or a file is refused here, before anything is read from it.
  if (!::isatty(STDIN_FILENO)) return false;
  // Echo goes off before the prompt appears, and without discarding what
  // was typed ahead, so an answer given as soon as the prompt shows is kept.
  termios old{};
  // Remembers whether `old` holds real settings; writing back a zeroed termios would upset the
  // terminal.
  bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // Prompts go to stderr, which keeps them out of redirected standard output.
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  // Larger than the 1024 characters a password may have, so one a little too long arrives whole
  // and is refused by PasswordOk instead of being cut to fit.
  char line[1100];
  bool ok = std::fgets(line, sizeof line, stdin) != nullptr;
  // Runs whether or not the read worked; otherwise the shell would be left without echo after the
  // program ends.
  if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // The user's Enter was not echoed, so the cursor is still on the prompt's line.
  std::fprintf(stderr, "\n");
  if (ok) {
    // strcspn gives the index of the first line-end character or, when there is none, the length,
    // so a last line without a line end is handled too.
    line[std::strcspn(line, "\r\n")] = '\0';
    *answer = line;
  }
  // sodium_memzero is not optimized away, as a plain memset of a dying buffer may be. The copy in
  // *answer is left for the caller to wipe.
  sodium_memzero(line, sizeof line);
  return ok;
}

// Like AskHidden but with the echo left on, for a name. Takes up to 255 characters and leaves
// *answer alone when it returns false.
bool AskPlain(const char* prompt, std::string* answer) {
  if (!::isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  line[std::strcspn(line, "\r\n")] = '\0';
  *answer = line;
  return true;
}

// The new password of a user: from the password file, or asked twice on the
// terminal.
bool NewPassword(const std::string& passwordFile, const std::string& name, std::string* password,
                 std::string* error) {
  // A password file is read once, without a repeat, and ReadPasswordFile supplies the error text
  // itself.
  if (!passwordFile.empty()) return csp::users::ReadPasswordFile(passwordFile, password, error);
  std::string first, second;
  std::string prompt = "New password for " + name + ": ";
  if (!AskHidden(prompt.c_str(), &first)) {
    *error = "no terminal to ask the password on; give --password-file FILE";
    return false;
  }
  // A second question that gets no answer, for example at end of input, counts as a difference.
  bool same = AskHidden("Repeat the password: ", &second) && first == second;
  // Wiped before the result is looked at, so both outcomes are covered.
  sodium_memzero(second.data(), second.size());
  if (!same) {
    sodium_memzero(first.data(), first.size());
    *error = "the two passwords differ";
    return false;
  }
  if (!csp::users::PasswordOk(first)) {
    *error = "a password must have 1 to 1024 characters and no line break";
    return false;
  }
  *password = std::move(first);
  return true;
}

// Exit status 1: the command was understood but could not be carried out. Returns the status so
// that callers can write `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "cspdb user: %s\n", message.c_str());
  return 1;
}

// Exit status 2: the command line itself was wrong, so the help follows the message.
int Usage(const std::string& message) {
  std::fprintf(stderr, "cspdb user: %s\n\n%s", message.c_str(), kUserHelp);
  return 2;
}

// Adds up the allRights flags, each 0 or 1. A user with a long list of numbered rights does not
// count. Rights and Remove use it to keep the last such user.
int AdminCount(const std::vector<User>& users) {
  int n = 0;
  for (const User& u : users) n += u.allRights;
  return n;
}

// Name, rights and duplicates are checked before the password is asked, so nobody types one for a
// command that must fail. The password is hashed ahead of Update, which then only has to append a
// finished entry.
int Add(const std::string& dir, const Options& o) {
  if (o.positional.size() != 1) return Usage("add needs DIR NAME");
  const std::string& name = o.positional[0];
  if (!csp::users::NameOk(name))
    return Fail("\"" + name + "\" cannot be a user name (1 to 32 letters, digits, '.', '_', '-')");
  std::vector<int> rights;
  std::string error;
  if (o.hasRights && !ParseRights(o.rights, &rights, &error)) return Fail(error);
  std::vector<User> existing;
  // This early look only spares a useless password question; the lookup inside Update is the one
  // that decides.
  if (!csp::users::Load(dir, &existing, &error)) return Fail(error);
  if (csp::users::Find(existing, name)) return Fail("there is already a user " + name);
  std::string password;
  if (!NewPassword(o.passwordFile, name, &password, &error)) return Fail(error);
  User user;
  user.name = name;
  user.passwordHash = csp::users::HashPassword(password);
  // The plain password goes as soon as the hash exists, ahead of the failure check, so both paths
  // wipe it.
  sodium_memzero(password.data(), password.size());
  // An empty hash means that hashing failed. Without this stop a user would be stored with no
  // usable hash.
  if (user.passwordHash.empty()) return Fail("the password could not be hashed");
  user.allRights = o.allRights;
  // The rights are a set, so "5,5" stores 5 once. They are kept even when --all-rights is given as
  // well.
  user.rights.insert(rights.begin(), rights.end());
  user.providerId = o.provider;
  bool saved = csp::users::Update(
      dir,
      [&](std::vector<User>* users, std::string* e) {
        // Looked up again in the list being changed: another run may have added the name while the
        // password was being typed.
        if (csp::users::Find(*users, name)) {
          *e = "there is already a user " + name;
          return false;
        }
        users->push_back(user);
        return true;
      },
      &error);
  if (!saved) return Fail(error);
  std::printf("Added user %s.\n", name.c_str());
  return 0;
}

// Follows the order of Add: the user must exist before a password is asked, and the hash is ready
// before Update. Only the hash changes; rights and provider id stay.
int Passwd(const std::string& dir, const Options& o) {
  if (o.positional.size() != 1) return Usage("passwd needs DIR NAME");
  const std::string& name = o.positional[0];
  std::string error;
  std::vector<User> existing;
  if (!csp::users::Load(dir, &existing, &error)) return Fail(error);
  if (!csp::users::Find(existing, name)) return Fail("there is no user " + name);
  std::string password;
  if (!NewPassword(o.passwordFile, name, &password, &error)) return Fail(error);
  std::string hash = csp::users::HashPassword(password);
  sodium_memzero(password.data(), password.size());
  if (hash.empty()) return Fail("the password could not be hashed");
  bool saved = csp::users::Update(
      dir,
      [&](std::vector<User>* users, std::string* e) {
        // Find points into *users, so the assignment below changes the list itself. Null means the
        // user was removed after the first look.
        User* u = csp::users::Find(*users, name);
        if (!u) {
          *e = "there is no user " + name;
          return false;
        }
        u->passwordHash = hash;
        return true;
      },
      &error);
  if (!saved) return Fail(error);
  std::printf("Changed the password of %s.\n", name.c_str());
  return 0;
}

// Applies all requested changes in one Update call. The user is looked up only there, since no
// question to the terminal comes in between.
int Rights(const std::string& dir, const Options& o) {
  if (o.positional.size() != 1) return Usage("rights needs DIR NAME");
  if (o.allRights && o.noAllRights)
    return Usage("--all-rights and --no-all-rights exclude each other");
  const std::string& name = o.positional[0];
  std::vector<int> grant, revoke, set;
  std::string error;
  // All lists are parsed before Update, so a bad number leaves the stored users untouched. An
  // empty list is skipped, which lets `--set ""` through with `set` empty.
  if ((!o.grant.empty() && !ParseRights(o.grant, &grant, &error)) ||
      (!o.revoke.empty() && !ParseRights(o.revoke, &revoke, &error)) ||
      (o.hasSet && !o.set.empty() && !ParseRights(o.set, &set, &error)))
    return Fail(error);
  bool saved = csp::users::Update(
      dir,
      [&](std::vector<User>* users, std::string* e) {
        User* u = csp::users::Find(*users, name);
        if (!u) {
          *e = "there is no user " + name;
          return false;
        }
        // The order matters: set, then grant, then revoke. `--set 1,2 --grant 3 --revoke 2` ends
        // with 1 and 3, and a right both granted and revoked ends up revoked.
        if (o.hasSet) u->rights = std::set<int>(set.begin(), set.end());
        u->rights.insert(grant.begin(), grant.end());
        for (int r : revoke) u->rights.erase(r);
        // The flag stands beside the numbered rights and does not alter them, so --no-all-rights
        // brings the earlier list back into view.
        if (o.allRights) u->allRights = true;
        if (o.noAllRights) {
          // The user is in the counted list, so a count of 1 together with their own flag means
          // that nobody else holds every right. For a user without the flag the option passes and
          // changes nothing.
          if (u->allRights && AdminCount(*users) == 1) {
            *e = name + " is the only user who holds every right";
            return false;
          }
          u->allRights = false;
        }
        if (o.hasProvider) u->providerId = o.provider;
        return true;
      },
      &error);
  if (!saved) return Fail(error);
  std::printf("Changed the rights of %s.\n", name.c_str());
  return 0;
}

// Removes the user inside one Update call, under the same rule as Rights: the last holder of every
// right stays.
int Remove(const std::string& dir, const Options& o) {
  if (o.positional.size() != 1) return Usage("remove needs DIR NAME");
  const std::string& name = o.positional[0];
  std::string error;
  bool saved = csp::users::Update(
      dir,
      [&](std::vector<User>* users, std::string* e) {
        for (size_t i = 0; i < users->size(); ++i) {
          // Find gives a pointer, but erase needs an index. Comparing addresses finds it and
          // leaves the matching of names to Find alone.
          if (&(*users)[i] != csp::users::Find(*users, name)) continue;
          if ((*users)[i].allRights && AdminCount(*users) == 1) {
            *e = name + " is the only user who holds every right and cannot be removed";
            return false;
          }
          // erase moves the later entries down, so the loop must not go on; the return follows at
          // once.
          users->erase(users->begin() + static_cast<long>(i));
          return true;
        }
        *e = "there is no user " + name;
        return false;
      },
      &error);
  if (!saved) return Fail(error);
  std::printf("Removed user %s.\n", name.c_str());
  return 0;
}

// Prints one line per user with tabs between the parts, such as "anna", "rights: 0,107" and
// "provider: 12". Numbers come out ascending because the rights are an ordered set.
int List(const std::string& dir, const Options& o) {
  if (!o.positional.empty()) return Usage("list needs only DIR");
  std::vector<User> users;
  std::string error;
  if (!csp::users::Load(dir, &users, &error)) return Fail(error);
  for (const User& u : users) {
    std::string rights;
    // Numbered rights stored beside the flag are not shown here, as the flag covers them.
    if (u.allRights) {
      rights = "all";
    } else {
      for (int r : u.rights) {
        if (!rights.empty()) rights += ',';
        rights += std::to_string(r);
      }
      if (rights.empty()) rights = "none";
    }
    std::printf("%s\trights: %s", u.name.c_str(), rights.c_str());
    if (!u.providerId.empty()) std::printf("\tprovider: %s", u.providerId.c_str());
    std::printf("\n");
  }
  return 0;
}

// args[0] is the command and args[1] the directory. Options and directory are checked before the
// command word is compared, so an unknown command is reported only when both are good.
int RunUser(const std::vector<std::string>& args) {
  if (cspdb::WantsHelp(args)) {
    std::printf("%s", kUserHelp);
    return 0;
  }
  if (args.size() < 2) return Usage("a command and the database directory are needed");
  const std::string& command = args[0];
  const std::string& dir = args[1];
  Options o;
  std::string error;
  if (!Parse(args, 2, &o, &error)) return Usage(error);
  // Stands ahead of every command, so none of them works on users in a directory that is no
  // database.
  if (!IsDatabase(dir, &error)) return Fail(error);
  if (command == "add") return Add(dir, o);
  if (command == "passwd") return Passwd(dir, o);
  if (command == "rights") return Rights(dir, o);
  if (command == "remove") return Remove(dir, o);
  if (command == "list") return List(dir, o);
  return Usage("unknown command \"" + command + "\"");
}

// `cspdb init DIR --admin NAME --password-file FILE`: the first user, who
// holds every right. Without --admin the name and password are asked on the
// terminal; without a terminal init fails, since there is no built-in user.
int AddFirstAdministrator(const std::string& dir, std::vector<std::string>& args) {
  std::string name, passwordFile;
  std::vector<std::string> rest;
  // Picks out the two options used here and collects everything else in `rest`, in its order. The
  // test for a missing value comes first, so ++i below stays within args.
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--admin" || args[i] == "--password-file") && i + 1 >= args.size()) {
      std::fprintf(stderr, "cspdb init: %s needs a value\n", args[i].c_str());
      return 2;
    }
    if (args[i] == "--admin")
      name = args[++i];
    else if (args[i] == "--password-file")
      passwordFile = args[++i];
    else
      rest.push_back(args[i]);
  }
  // An empty name, from `--admin ""` too, counts as not given.
  if (name.empty() && !passwordFile.empty()) {
    std::fprintf(stderr, "cspdb init: --password-file needs --admin NAME\n");
    return 2;
  }
  if (name.empty() && !AskPlain("Name of the first administrator: ", &name)) {
    std::fprintf(stderr,
                 "cspdb init: the database needs its first administrator: give --admin NAME "
                 "--password-file FILE\n");
    return 2;
  }
  // A name typed at the prompt and one from --admin both pass through here.
  if (!csp::users::NameOk(name)) {
    std::fprintf(stderr, "cspdb init: \"%s\" cannot be a user name\n", name.c_str());
    return 2;
  }
  std::string password, error;
  if (!NewPassword(passwordFile, name, &password, &error)) {
    std::fprintf(stderr, "cspdb init: %s\n", error.c_str());
    return 1;
  }
  User admin;
  admin.name = name;
  admin.allRights = true;
  admin.passwordHash = csp::users::HashPassword(password);
  sodium_memzero(password.data(), password.size());
  // Save is given a list of exactly one user; no earlier list is read. When hashing fails Save is
  // not called and `error` stays empty, which is how the message below tells the two cases apart.
  if (admin.passwordHash.empty() || !csp::users::Save(dir, {admin}, &error)) {
    std::fprintf(stderr, "cspdb init: %s\n",
                 error.empty() ? "the password could not be hashed" : error.c_str());
    return 1;
  }
  // Only a successful run takes its options out of the caller's arguments: "--admin ann
  // --password-file f x" leaves just "x".
  args = rest;
  std::printf("Administrator %s can sign in.\n", name.c_str());
  return 0;
}

}  // namespace

CSPDB_COMMAND("user", "manage the users who may sign in and their rights", RunUser);
CSPDB_INIT_HOOK(AddFirstAdministrator);
CSPDB_INIT_HELP(
    "  --admin NAME --password-file FILE   the first administrator (asked on the terminal "
    "when not given)");
