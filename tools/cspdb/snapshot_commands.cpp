// cspdb snapshot, snapshots and restore: copies of the data directory kept
// beside it, and putting one back.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "platform/csp/include/csp_users.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/snapshot/include/snapshot.h"
#include "tools/cspdb/commands.h"

namespace cspdb {
namespace {

// The database of `dir` held exclusively for as long as this lives: no
// other program can change a file while it is copied or replaced.
class ExclusiveHold {
 public:
  // Undoes just the steps that `Take` reached: a session refused exclusive access is still ended
  // here, and a database that never opened is not closed. The session goes first because it
  // belongs to the open database.
  ~ExclusiveHold() {
    if (session_ != 0) CDB_EndSession(session_);
    if (opened_) CdbCloseDatabase();
  }
  // On false the reason has already been printed to stderr under the name in `command`, so callers
  // only return their exit code. The hold lasts until this object is destroyed, not until `Take`
  // returns.
  bool Take(const std::string& dir, const char* command) {
    const int init = CDB_InitDataBase(dir.c_str());
    if (init == 2) {
      std::fprintf(stderr, "cspdb %s: there is no practice database in \"%s\"\n", command,
                   dir.c_str());
      return false;
    }
    if (init != 1) {
      std::fprintf(stderr, "cspdb %s: cannot open the database in \"%s\" (%s)\n", command,
                   dir.c_str(), CdbLastAdminError());
      return false;
    }
    // Set before the session is started, so that a refusal below still closes the database in the
    // destructor.
    opened_ = true;
    session_ = CDB_StartSession(1);
    // The `||` keeps a zero session from reaching `CDB_SetAccessMode`. Mode 2 is the exclusive
    // one. Both failures give the same message.
    if (session_ == 0 || CDB_SetAccessMode(session_, 2) == 0) {
      std::fprintf(stderr, "cspdb %s: another program has the database open; close it first\n",
                   command);
      return false;
    }
    return true;
  }

 private:
  bool opened_ = false;
  CDB_SESSION session_ = 0;
};

// A unit is used only from ten of it upwards, and the shift drops the remainder: 10239 gives
// "10239 bytes", 10240 gives "10 KB", 10485759 gives "10239 KB" and 10485760 gives "10 MB".
std::string Size(uint64_t bytes) {
  char text[32];
  if (bytes >= 10ull << 20) {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  } else if (bytes >= 10ull << 10) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// A restore that was killed is finished or undone before anything else.
// It runs while the database is held exclusively, so that it never meets a
// restore still at work; only a data directory that a killed restore left
// missing is recovered without (no program can have it open).
bool Recover(const std::string& dir, const char* command, bool held) {
  std::error_code ec;
  // The call without the hold does nothing for a directory that exists; that case is left to the
  // second call, made once the hold is taken.
  if (!held && std::filesystem::exists(dir, ec)) return true;
  bool recovered = false;
  std::string error;
  if (!snap::RecoverRestore(dir, &recovered, &error)) {
    std::fprintf(stderr, "cspdb %s: an interrupted restore cannot be completed: %s\n", command,
                 error.c_str());
    return false;
  }
  // `recovered` stays false when there was nothing to finish, so an ordinary run prints nothing
  // here.
  if (recovered) std::printf("Completed an interrupted restore of %s\n", dir.c_str());
  return true;
}

// The default name stands both in this text and in `RunSnapshot`; change them together.
const char kSnapshotHelp[] =
    "Usage: cspdb snapshot DIR [NAME]\n"
    "Copies the practice database in DIR into a new folder under \"snapshots\"\n"
    "beside DIR, named by the time and NAME (default \"cspdb snapshot\").\n"
    "Files are cloned where the file system shares blocks, copied otherwise.\n"
    "Refused while another program has the database open.\n";

int RunSnapshot(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kSnapshotHelp, true);
  std::vector<std::string> pos;
  if (!Positional("snapshot", args, &pos) || pos.empty() || pos.size() > 2) {
    return Usage(kSnapshotHelp, false);
  }
  // Has to come before `Take`, which would report a data directory moved away by a killed restore
  // as no database at all.
  if (!Recover(pos[0], "snapshot", false)) return kExitFailed;
  ExclusiveHold hold;
  // `Recover` runs a second time only if the hold was obtained. `hold` is a local of the whole
  // function, so the database stays closed to other programs until the copy is finished and
  // reported.
  if (!hold.Take(pos[0], "snapshot") || !Recover(pos[0], "snapshot", true)) return kExitFailed;
  snap::SnapshotInfo taken;
  std::string error;
  if (!snap::TakeSnapshot(pos[0], pos.size() == 2 ? pos[1] : "cspdb snapshot", &taken, &error)) {
    std::fprintf(stderr, "cspdb snapshot: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("Snapshot %s taken (%s) in %s\n", taken.name.c_str(), Size(taken.bytes).c_str(),
              snap::SnapshotRoot(pos[0]).c_str());
  return kExitOk;
}

const char kSnapshotsHelp[] =
    "Usage: cspdb snapshots DIR\n"
    "Lists the snapshots of the practice database in DIR, oldest first: the\n"
    "time it was taken, what it was taken for, its size, its name and what it\n"
    "holds: \"all tables\", or for the snapshot maint takes before a command the\n"
    "tables that command can change (and \"settings\" when it changes them).\n";

// Takes no hold and recovers nothing: it never opens the database, so it can list snapshots while
// another program is using it.
int RunSnapshots(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kSnapshotsHelp, true);
  std::vector<std::string> pos;
  if (!Positional("snapshots", args, &pos) || pos.size() != 1) {
    return Usage(kSnapshotsHelp, false);
  }
  // A mistyped folder is no "No snapshots". Snapshots beside a data
  // directory that is missing (a restore killed half-way) are still listed.
  std::error_code ec;
  // Refuses only when both the catalogue and the snapshot folder are absent. `ec` is there to keep
  // these calls from throwing; its value is not read.
  if (!std::filesystem::exists(std::filesystem::path(pos[0]) / "catalog.cdb", ec) &&
      !std::filesystem::is_directory(snap::SnapshotRoot(pos[0]), ec)) {
    std::fprintf(stderr, "cspdb snapshots: there is no practice database in \"%s\"\n",
                 pos[0].c_str());
    return kExitFailed;
  }
  std::vector<snap::SnapshotInfo> list;
  std::string error;
  if (!snap::ListSnapshots(pos[0], &list, &error)) {
    std::fprintf(stderr, "cspdb snapshots: %s\n", error.c_str());
    return kExitFailed;
  }
  if (list.empty()) {
    std::printf("No snapshots of %s\n", pos[0].c_str());
    return kExitOk;
  }
  // Starts at the length of the heading "Name", so that the column fits its heading even when the
  // snapshot names are shorter.
  size_t nameWidth = 4;
  for (const snap::SnapshotInfo& s : list) nameWidth = std::max(nameWidth, s.name.size());
  // The `*` width in printf takes an int, not a size_t.
  const int width = static_cast<int>(nameWidth);
  std::printf("%-19s  %-40s  %10s  %-*s  %s\n", "Time", "Command", "Size", width, "Name", "Holds");
  for (const snap::SnapshotInfo& s : list) {
    // A command longer than 40 characters is printed whole and pushes the rest of its row to the
    // right. The strings made by `Size` and `DescribeScope` live until the call ends, so their
    // `c_str()` pointers hold.
    std::printf("%-19s  %-40s  %10s  %-*s  %s\n", s.time.c_str(), s.command.c_str(),
                Size(s.bytes).c_str(), width, s.name.c_str(), snap::DescribeScope(s.scope).c_str());
  }
  return kExitOk;
}

const char kRestoreHelp[] =
    "Usage: cspdb restore DIR SNAPSHOT [--with-users]\n"
    "Replaces the practice database in DIR with the snapshot SNAPSHOT (a name\n"
    "from 'cspdb snapshots DIR' or its path). A snapshot that holds some tables\n"
    "only (the one maint takes before a command) puts back those tables (and\n"
    "the settings files when it holds them); every other table stays as it is.\n"
    "What is replaced is kept as a snapshot of its own. The restored copy is made beside DIR and "
    "swapped\n"
    "in at once: a restore that is killed leaves the old or the restored\n"
    "database, completed by the next snapshot or restore command.\n"
    "Who may sign in is kept as it is now: the users file (names, rights,\n"
    "password hashes) and the count of failed sign-ins are not taken from the\n"
    "snapshot.\n"
    "  --with-users   bring back the snapshot's users as well (the users that\n"
    "                 change are named)\n"
    "Refused while another program has the database open.\n";

// The users whose sign-in a restore with the snapshot's users file changes:
// "name (removed)", "name (added)", "name (password or rights changed)".
std::vector<std::string> ChangedUsers(const std::string& dataDir, const std::string& snapshotDir) {
  std::vector<csp::users::User> now, then;
  std::string error;
  csp::users::Load(dataDir, &now, &error);
  csp::users::Load(snapshotDir, &then, &error);
  std::vector<std::string> changed;
  // This pass finds removed and changed users, the next one added users. With ann and bob now, and
  // bob (other hash) and cy in the snapshot, the result is "ann (removed)", "bob (password or
  // rights changed)", "cy (added)".
  for (const csp::users::User& u : now) {
    const csp::users::User* old = csp::users::Find(then, u.name);
    if (old == nullptr) {
      changed.push_back(u.name + " (removed)");
    } else if (old->passwordHash != u.passwordHash || old->allRights != u.allRights ||
               old->rights != u.rights || old->providerId != u.providerId) {
      changed.push_back(u.name + " (password or rights changed)");
    }
  }
  for (const csp::users::User& u : then) {
    if (csp::users::Find(now, u.name) == nullptr) changed.push_back(u.name + " (added)");
  }
  return changed;
}

int RunRestore(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kRestoreHelp, true);
  std::vector<std::string> pos, rest;
  snap::RestoreOptions options;
  // The flag is taken out first, wherever it stands, so that `Positional` sees only the directory
  // and the snapshot.
  for (const std::string& a : args) {
    if (a == "--with-users") {
      options.withUsers = true;
    } else {
      rest.push_back(a);
    }
  }
  if (!Positional("restore", rest, &pos) || pos.size() != 2) return Usage(kRestoreHelp, false);
  // Same order as in `RunSnapshot`: a missing directory is recovered before the hold, an existing
  // one under it.
  if (!Recover(pos[0], "restore", false)) return kExitFailed;
  ExclusiveHold hold;
  if (!hold.Take(pos[0], "restore") || !Recover(pos[0], "restore", true)) return kExitFailed;
  snap::SnapshotInfo snapshot;
  std::string error;
  if (!snap::FindSnapshot(pos[0], pos[1], &snapshot, &error)) {
    std::fprintf(stderr, "cspdb restore: %s\n", error.c_str());
    return kExitFailed;
  }
  // Must be worked out before `RestoreSnapshot`, which replaces the users file this compares with
  // the snapshot's.
  const std::vector<std::string> changedUsers =
      options.withUsers ? ChangedUsers(pos[0], snapshot.path) : std::vector<std::string>{};
  snap::SnapshotInfo replaced;
  // `replaced` receives the snapshot made of the old contents; its name is printed below so that
  // the user can go back to it.
  if (!snap::RestoreSnapshot(pos[0], snapshot, &replaced, &error, options)) {
    std::fprintf(stderr, "cspdb restore: %s; the database was not changed\n", error.c_str());
    return kExitFailed;
  }
  if (snapshot.scope.Whole()) {
    std::printf("Restored %s from %s; the database replaced is snapshot %s\n", pos[0].c_str(),
                snapshot.name.c_str(), replaced.name.c_str());
  } else {
    std::printf(
        "Restored %s of %s from %s; the other tables were left as they are; what was replaced "
        "is snapshot %s\n",
        snap::DescribeScope(snapshot.scope).c_str(), pos[0].c_str(), snapshot.name.c_str(),
        replaced.name.c_str());
  }
  // Tested before `withUsers`: a partial snapshot holds no users, so even with --with-users the
  // message says they were kept.
  if (!snapshot.scope.Whole()) {
    std::printf("The users who may sign in were kept as they were (the snapshot holds none)\n");
  } else if (!options.withUsers) {
    std::printf(
        "The users who may sign in were kept as they were (--with-users restores them "
        "too)\n");
  } else if (changedUsers.empty()) {
    std::printf("The users who may sign in were restored too; none of them changed\n");
  } else {
    std::string list;
    for (const std::string& u : changedUsers) list += (list.empty() ? "" : ", ") + u;
    // Goes to stderr as a warning because sign-ins have changed, but the restore succeeded and the
    // exit code stays `kExitOk`.
    std::fprintf(stderr,
                 "cspdb restore: warning: the users who may sign in were restored from the "
                 "snapshot: %s\n",
                 list.c_str());
  }
  return kExitOk;
}

}  // namespace

// The Run functions are local to this source file, so these registrations are what ties them to
// their command names.
CSPDB_COMMAND("snapshot", "copy the database into a snapshot beside it", RunSnapshot);
CSPDB_COMMAND("snapshots", "list the snapshots of a database", RunSnapshots);
CSPDB_COMMAND("restore", "put a snapshot back in place of the database", RunRestore);

}  // namespace cspdb
