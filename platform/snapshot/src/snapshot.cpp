// Snapshots of the data directory: taking, listing, pruning and restoring.
#include "platform/snapshot/include/snapshot.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "catalogue/schema.h"
#include "platform/csp/include/csp_clock.h"

namespace fs = std::filesystem;

namespace snap {
namespace {

// The first two names are bookkeeping the code here writes into a folder: the first describes a
// published snapshot, the second ties a restored copy to its journal. With the lock file they are
// left out by IsCopiedFile, so they do not travel from one folder to another, nor count in sizes
// or comparisons.
constexpr const char* kInfoFile = ".snapshot";
constexpr const char* kTokenFile = ".restore-token";
constexpr const char* kLockFile = "cdb.lock";
constexpr const char* kCatalogFile = "catalog.cdb";

// Reads errno at the moment of the call, so it has to run before any other system call that could
// overwrite the value.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The data directory without a trailing separator, so that its parent and
// name are what the user means by "beside".
fs::path Clean(const std::string& dataDir) {
  // The path is cleaned as text, without resolving symbolic links. "/srv/db/" normalises to a path
  // with an empty last part, and taking its parent then gives "/srv/db", whose parent is "/srv".
  fs::path p = fs::absolute(fs::path(dataDir)).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

// Staging, SetAside and Journal are siblings of the data directory, so "/srv/db" gives
// "/srv/.db.restoring". Being in the same parent lets the folders change places by rename, and the
// names are derived from the data path alone so that RecoverRestore can find them after a kill.
fs::path Staging(const fs::path& data) {
  return data.parent_path() / ("." + data.filename().string() + ".restoring");
}
fs::path SetAside(const fs::path& data) {
  return data.parent_path() / ("." + data.filename().string() + ".replaced");
}
fs::path Journal(const fs::path& data) {
  return data.parent_path() / ("." + data.filename().string() + ".restore-journal");
}

// Works for folders as well as files. Flushing a folder makes the names in it durable, so a rename
// or unlink survives a power loss only once its parent folder has been flushed too.
bool SyncPath(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Creates just the last part of the path; the parent must exist. A folder that is already there is
// accepted with its present mode, while a file of that name is refused by the stat below, because
// EEXIST alone does not tell the two apart.
bool MakePrivateDir(const fs::path& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno("cannot create " + dir.string());
    return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir.string() + " is not a folder";
    return false;
  }
  return true;
}

// Writes `text` to `path` (0600) and flushes it.
bool WriteSmallFile(const fs::path& path, const std::string& text, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Errno("cannot write " + path.string());
    return false;
  }
  // The text goes out in a single write, and a short write counts as failure. That suits the few
  // lines of a description, token or journal.
  const bool ok =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  if (!ok) *error = Errno("cannot write " + path.string());
  close(fd);
  return ok;
}

// A file that cannot be opened reads as an empty string, just like an empty one. Callers that
// compare contents have to allow for this, as RecoverRestore does with its token.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits each line at its first '=', so "command=a=b" gives the value "a=b". Lines without '=' are
// skipped, a repeated key keeps its last value, and a missing description gives an empty map.
std::map<std::string, std::string> ReadInfo(const fs::path& dir) {
  std::map<std::string, std::string> values;
  std::istringstream in(ReadSmallFile(dir / kInfoFile));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// One file: cloned when the file system shares blocks, else copied.
bool CopyFile(const fs::path& from, const fs::path& to, bool* cloned, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = Errno("cannot read " + from.string());
    return false;
  }
  // O_EXCL makes an existing target an error rather than something to overwrite, so copies have to
  // go into a fresh folder.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    *error = Errno("cannot create " + to.string());
    close(in);
    return false;
  }
  bool ok = true;
  *cloned = ioctl(out, FICLONE, in) == 0;
  // FICLONE shares the blocks of the source and needs support from the file system, with both
  // files on the same one. Any failure of it leads to the plain copy in 64 KiB pieces rather than
  // to an error.
  if (!*cloned) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = Errno("cannot read " + from.string());
        ok = false;
        break;
      }
      // A write may take fewer bytes than asked, so the rest of the buffer is offered again from
      // where it stopped. EINTR means nothing was written and the same piece is retried.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          *error = Errno("cannot write " + to.string());
          ok = false;
          break;
        }
        done += w;
      }
      if (!ok) break;
    }
  }
  // The copy keeps the time of the last change of its file: a comparison
  // with the database later reads only the files changed since.
  struct stat st {};
  if (ok && fstat(in, &st) == 0) {
    // Set after the last write, since writing would move the modification time again.
    // UnchangedSince relies on these times; if they cannot be set it falls back to comparing
    // bytes, so the result is not checked.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  // The data is flushed before success is reported, because a restore goes on to replace the
  // database on the strength of these copies.
  if (ok && fsync(out) != 0) {
    *error = Errno("cannot write " + to.string());
    ok = false;
  }
  close(out);
  close(in);
  return ok;
}

// Whether two files hold the same bytes.
bool SameContent(const fs::path& a, const fs::path& b) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = fa >= 0 ? open(b.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  bool same = fa >= 0 && fb >= 0;
  // Kept out of the stack because of their size, 64 KiB each, and one pair per thread so that
  // parallel comparisons do not share them.
  static thread_local char bufferA[1 << 16], bufferB[1 << 16];
  while (same) {
    const ssize_t na = read(fa, bufferA, sizeof bufferA);
    if (na < 0 && errno == EINTR) continue;
    if (na < 0) {
      same = false;
      break;
    }
    ssize_t nb = 0;
    // The two reads may return different amounts, so b is read until it has matched the n bytes
    // got from a or has ended. A shorter b leaves nb below na and the files differ.
    while (nb < na) {
      const ssize_t n = read(fb, bufferB + nb, static_cast<size_t>(na - nb));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      nb += n;
    }
    if (nb != na || std::memcmp(bufferA, bufferB, static_cast<size_t>(na)) != 0) same = false;
    // At the end of a nothing more is compared; whether b goes on is settled by the one-byte read
    // after the loop.
    if (na == 0) break;
  }
  if (same) {
    char extra;
    same = read(fb, &extra, 1) == 0;  // b is no longer than a
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

bool IsUserFile(const std::string& name) {
  for (const char* user : kUserFiles) {
    if (name == user) return true;
  }
  return false;
}

// The type test follows symbolic links, so a link to a regular file counts and its content is
// copied. Folders do not pass; a restore treats them separately in CarryFolders.
bool IsCopiedFile(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code ec;
  return entry.is_regular_file(ec) && name != kLockFile && name != kInfoFile && name != kTokenFile;
}

bool IsSettingsFile(const std::string& name) {
  for (const char* settings : kSettingsFiles) {
    if (name == settings) return true;
  }
  return false;
}

bool HasTable(const SnapshotScope& scope, int table) {
  return std::find(scope.tables.begin(), scope.tables.end(), table) != scope.tables.end();
}

// The files a restore of `scope` puts back (and takes away when the snapshot
// has them no more): those of its tables and its settings; for the whole
// database every file (the users files are dealt with on their own).
bool RestoredFile(const std::string& name, const SnapshotScope& scope) {
  // This includes the users files, which RestoreSnapshot then replaces with those of today unless
  // asked for the snapshot's own.
  if (scope.Whole()) return true;
  if (scope.settings && IsSettingsFile(name)) return true;
  // TableOfFile gives 0 for a file that belongs to no table, so such a file is not restored by a
  // partial scope unless it is a settings file.
  const int table = TableOfFile(name);
  return table != 0 && HasTable(scope, table);
}

// The files a snapshot of `scope` copies: those it restores and, for a
// partial one, the catalogue, so that the snapshot opens as a database.
bool InScope(const std::string& name, const SnapshotScope& scope) {
  // The catalogue is the difference between this and RestoredFile: a partial snapshot carries it
  // but a partial restore does not put it back, since the tables left alone still depend on the
  // current one.
  return scope.Whole() || name == kCatalogFile || RestoredFile(name, scope);
}

using FileFilter = std::function<bool(const std::string& name)>;

// Copies the regular files directly inside `from`, in name order, calling the hook after each. A
// failure leaves the files copied so far in `to`, and the caller has to remove them.
bool CopyFiles(const fs::path& from, const fs::path& to, const StepHook& hook, std::string* error,
               const FileFilter& wanted = nullptr) {
  if (!MakePrivateDir(to, error)) return false;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (IsCopiedFile(entry) && (!wanted || wanted(entry.path().filename().string()))) {
      files.push_back(entry.path());
    }
  }
  if (ec) {
    *error = "cannot read " + from.string() + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    bool cloned = false;
    if (!CopyFile(file, to / file.filename(), &cloned, error)) return false;
    if (hook) hook("copied a file");
  }
  // Each file was flushed by CopyFile, but their names live in the folder, which needs its own
  // flush before the copy can be relied on.
  if (!SyncPath(to)) {
    *error = Errno("cannot flush " + to.string());
    return false;
  }
  return true;
}

// Adds up apparent file sizes, so blocks shared by cloning are counted in full. Files inside
// subfolders are not included.
uint64_t FolderBytes(const fs::path& dir, const FileFilter& wanted = nullptr) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (IsCopiedFile(entry) && (!wanted || wanted(entry.path().filename().string()))) {
      total += entry.file_size(ec);
    }
  }
  return total;
}

// A file of the data directory carried unchanged into a restored copy: a
// hard link where the file system allows one (the restored copy is built
// beside the data directory), else a copy.
bool LinkOrCopy(const fs::path& from, const fs::path& to, std::string* error) {
  // A linked file is one file under two names, so a write in place through either shows in both.
  // Any failure of link, such as a file system without hard links, falls back to a copy.
  if (link(from.c_str(), to.c_str()) == 0) return true;
  bool cloned = false;
  return CopyFile(from, to, &cloned, error);
}

// The folders inside the data directory (the documents filed for patients
// and plans) are not part of the database: a restore carries them over into
// the restored copy as they are, file by file linked or copied.
bool CarryFolders(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    std::error_code typeError;
    // Links to folders are passed over here, since following them would copy what lies outside.
    // Regular files at this level are left to the caller, which at the top has already dealt with
    // the database's own files.
    if (!entry.is_directory(typeError) || entry.is_symlink(typeError)) continue;
    const fs::path target = to / entry.path().filename();
    struct stat st {};
    // mkdir also fails when the target exists, so `to` must not yet hold a folder of that name.
    // The mode is taken from the original, less what the umask removes.
    if (stat(entry.path().c_str(), &st) != 0 || mkdir(target.c_str(), st.st_mode & 07777) != 0) {
      *error = Errno("cannot carry over " + entry.path().string());
      return false;
    }
    std::error_code listError;
    for (const auto& inner : fs::directory_iterator(entry.path(), listError)) {
      std::error_code innerError;
      // Links are tested first because is_regular_file follows them. A link is recreated with the
      // same target text, so a relative one keeps pointing relative to its place in the new tree.
      if (inner.is_symlink(innerError)) {
        const fs::path points = fs::read_symlink(inner.path(), innerError);
        if (!innerError) fs::create_symlink(points, target / inner.path().filename(), innerError);
      } else if (inner.is_regular_file(innerError)) {
        if (!LinkOrCopy(inner.path(), target / inner.path().filename(), error)) return false;
      }
    }
    if (listError) {
      *error = "cannot read " + entry.path().string() + ": " + listError.message();
      return false;
    }
    // The loop above handled the files and links of this folder; the recursion handles its
    // subfolders in the same way.
    if (!CarryFolders(entry.path(), target, error)) return false;
    SyncPath(target);
  }
  if (ec) {
    *error = "cannot read " + from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Tables 3 and 7 without settings give "tables=3 7" and "settings=0" on two lines. The whole
// database writes nothing, and ScopeFromValues reads the absence of a tables line accordingly.
// Both the snapshot description and the restore journal use this form.
std::string ScopeLines(const SnapshotScope& scope) {
  if (scope.Whole()) return "";
  std::string text = "tables=";
  for (size_t i = 0; i < scope.tables.size(); ++i) {
    text += (i == 0 ? "" : " ") + std::to_string(scope.tables[i]);
  }
  text += "\nsettings=" + std::string(scope.settings ? "1" : "0") + "\n";
  return text;
}

SnapshotScope ScopeFromValues(const std::map<std::string, std::string>& values) {
  SnapshotScope scope;
  auto tables = values.find("tables");
  if (tables == values.end()) return scope;
  std::istringstream in(tables->second);
  int table = 0;
  // Reading stops at the first word that is not a number, keeping the tables before it. Zero and
  // negative numbers are dropped, 0 being TableOfFile's answer for no table, and repeats are kept
  // once.
  while (in >> table) {
    if (table > 0 && !HasTable(scope, table)) scope.tables.push_back(table);
  }
  std::sort(scope.tables.begin(), scope.tables.end());
  auto settings = values.find("settings");
  scope.settings = settings != values.end() && settings->second == "1";
  return scope;
}

// "Check/Fix Guarantor" -> "check-fix-guarantor".
std::string Slug(const std::string& text) {
  std::string slug;
  for (unsigned char c : text) {
    // A run of other characters becomes one '-', and none is put at the start. The result stops at
    // 40 characters, and a text with no letters or digits becomes "snapshot", so the folder name
    // is not left without a last part.
    if (std::isalnum(c)) {
      slug.push_back(static_cast<char>(std::tolower(c)));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
    if (slug.size() >= 40) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "snapshot" : slug;
}

// One more than the highest sequence found in the descriptions under the root, or 1 when there is
// none. ListSnapshots sorts by it, so the order of snapshots does not depend on the clock, which
// may be set back.
long NextSequence(const fs::path& root) {
  long highest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec)) continue;
    const auto info = ReadInfo(entry.path());
    auto it = info.find("sequence");
    if (it != info.end()) highest = std::max(highest, std::atol(it->second.c_str()));
  }
  return highest + 1;
}

// Makes `dir` (a complete copy) a snapshot under the root: its description
// is written and it is renamed to a free name of the clock and `command`.
bool Publish(const fs::path& dir, const fs::path& root, const std::string& command,
             SnapshotInfo* taken, std::string* error, const SnapshotScope& scope) {
  const std::tm now = csp::Now();
  char stamp[32], time[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &now);
  std::string info = "time=" + std::string(time) + "\ncommand=";
  // Line breaks become blanks because the description is read line by line: a command containing
  // one could otherwise add or replace a key such as "sequence".
  for (char c : command) info.push_back(c == '\n' || c == '\r' ? ' ' : c);
  info += "\nsequence=" + std::to_string(NextSequence(root)) + "\n" + ScopeLines(scope);
  // Written before the rename, so a folder that appears under its final name already has its
  // description, which ListSnapshots requires.
  if (!WriteSmallFile(dir / kInfoFile, info, error)) return false;

  const std::string base = std::string(stamp) + "-" + Slug(command);
  fs::path target;
  // The first try uses the plain name, later ones add a number: base, base-2, base-3. EEXIST moves
  // on to the next number, up to 1000.
  for (int n = 1;; ++n) {
    target = root / (n == 1 ? base : base + "-" + std::to_string(n));
    // RENAME_NOREPLACE: two takers of the same second never overwrite each
    // other's snapshot.
    if (renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == EEXIST && n < 1000) continue;
    // The kernel or file system does not know the flag, so the name is looked up first and a plain
    // rename follows if it is free.
    if (errno == EINVAL || errno == ENOSYS) {
      std::error_code ec;
      if (fs::exists(target, ec)) continue;
      if (rename(dir.c_str(), target.c_str()) == 0) break;
    }
    *error = Errno("cannot name the snapshot " + target.string());
    return false;
  }
  SyncPath(root);
  if (taken != nullptr) {
    taken->name = target.filename().string();
    taken->path = target.string();
    taken->time = time;
    taken->command = command;
    taken->bytes = FolderBytes(target);
    taken->scope = scope;
  }
  return true;
}

void RemoveLeftovers(const fs::path& root) {
  std::error_code ec;
  // The age test applies to reading copies alone; folders being taken and clone probes go whatever
  // their age.
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".taking-", 0) == 0 || name.rfind(".probe-", 0) == 0) {
      fs::remove_all(entry.path(), ec);
    } else if (name.rfind(".reading-", 0) == 0) {
      // The private copy a diff reads a snapshot through; one left by a
      // killed diff goes once it is a day old (a running diff's is younger).
      std::error_code timeError;
      const auto changed = fs::last_write_time(entry.path(), timeError);
      if (!timeError && changed < dayAgo) fs::remove_all(entry.path(), ec);
    }
  }
}

// Joins four random numbers in hexadecimal without padding, so the length varies. It serves both
// as a unique folder name and as the mark that links a restored copy to its journal.
std::string RandomToken() {
  std::random_device device;
  std::ostringstream token;
  for (int i = 0; i < 4; ++i) token << std::hex << device();
  return token.str();
}

// The last steps of a restore whose swap was made: the replaced state
// becomes a snapshot, the marker and the journal go.
bool FinishRestore(const fs::path& data, const std::string& restoredName, SnapshotInfo* replaced,
                   std::string* error, const SnapshotScope& scope) {
  std::error_code ec;
  fs::path previous;
  // After a swap by two renames the old state is in the set-aside folder; after an exchange it has
  // taken the staging name. If neither exists, an earlier run already published it and just the
  // clean-up below remains, which is what lets RecoverRestore call this again.
  if (fs::exists(SetAside(data), ec)) {
    previous = SetAside(data);
  } else if (fs::exists(Staging(data), ec)) {
    previous = Staging(data);
  }
  if (!previous.empty()) {
    const fs::path root = data.parent_path() / "snapshots";
    if (!MakePrivateDir(root, error)) return false;
    // Errors of this and the removals below are ignored, since a leftover here does not affect the
    // restored database.
    fs::remove(previous / kTokenFile, ec);
    // What the restored copy carried over from the state replaced (linked,
    // so the same files as the database's now) is no part of that state's
    // snapshot: the folders inside the data directory and, after a partial
    // restore, the files of the tables it left alone.
    for (const auto& entry : fs::directory_iterator(previous, ec)) {
      const std::string name = entry.path().filename().string();
      std::error_code typeError;
      if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
        // Deleting these names leaves the database's hard links to the same files intact, as a
        // file lasts until its last name is gone.
        fs::remove_all(entry.path(), typeError);
      } else if (!InScope(name, scope) || (!scope.Whole() && IsUserFile(name))) {
        fs::remove(entry.path(), typeError);
      }
    }
    if (!Publish(previous, root, "Before restoring " + restoredName, replaced, error, scope)) {
      // Rename cannot cross file systems and reports EXDEV, which happens when the snapshots
      // folder is a mount of its own. Other errors end here with the journal still in place, so a
      // later RecoverRestore can try again.
      if (errno != EXDEV) return false;
      // Snapshots on another file system: copy, then drop the replaced folder.
      const fs::path copy = root / (".taking-" + RandomToken());
      // CopyFiles skips the description that the first Publish wrote into the old folder, and the
      // second Publish writes a new one. The old folder is removed only after the copy has its
      // final name.
      if (!CopyFiles(previous, copy, nullptr, error) ||
          !Publish(copy, root, "Before restoring " + restoredName, replaced, error, scope)) {
        return false;
      }
      fs::remove_all(previous, ec);
    }
  }
  // The token goes before the journal, with a flush in between. A kill between the two leaves a
  // journal whose token is not in the database, and RecoverRestore then just clears the journal
  // away. ENOENT is accepted because an earlier run may have got this far.
  if (unlink((data / kTokenFile).c_str()) != 0 && errno != ENOENT) {
    *error = Errno("cannot finish the restore in " + data.string());
    return false;
  }
  SyncPath(data);
  if (unlink(Journal(data).c_str()) != 0 && errno != ENOENT) {
    *error = Errno("cannot finish the restore in " + data.string());
    return false;
  }
  SyncPath(data.parent_path());
  return true;
}

}  // namespace

// Picks the table whose file name is the longest prefix of `fileName`. With the prefixes "ab" and
// "abc", "abc.dat" goes to the second whatever their order in the schema. Returns 0 when none
// fits.
int TableOfFile(const std::string& fileName) {
  size_t count = 0;
  const schema::TableDef* tables = schema::AllTables(&count);
  int table = 0;
  size_t longest = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = std::strlen(tables[i].fileName);
    if (length > longest && fileName.compare(0, length, tables[i].fileName) == 0) {
      table = tables[i].table;
      longest = length;
    }
  }
  return table;
}

// Lists names rather than paths, sorted, and leaves out files that IsCopiedFile refuses. A folder
// that cannot be read gives an empty list, with no error reported.
std::vector<std::string> TableFiles(const std::string& dir, int table) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsCopiedFile(entry) && TableOfFile(name) == table) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string DescribeScope(const SnapshotScope& scope) {
  if (scope.Whole()) return "all tables";
  std::string text;
  for (int table : scope.tables) {
    // The number of the definition returned is checked as well as the pointer, and a table that is
    // not found is shown by its number.
    const schema::TableDef* def = schema::FindTable(table);
    text += (text.empty() ? "" : ", ") + (def != nullptr && def->table == table
                                              ? std::string(def->fileName)
                                              : "table " + std::to_string(table));
  }
  if (scope.settings) text += ", settings";
  return text;
}

// A folder without a description, or one whose description has no tables line, gives the default
// scope.
SnapshotScope ScopeOf(const std::string& dir) { return ScopeFromValues(ReadInfo(Clean(dir))); }

std::string SnapshotRoot(const std::string& dataDir) {
  return (Clean(dataDir).parent_path() / "snapshots").string();
}

uint64_t DatabaseBytes(const std::string& dataDir, const SnapshotScope& scope) {
  return FolderBytes(Clean(dataDir), [&](const std::string& name) { return InScope(name, scope); });
}

// Reports the space a snapshot of `scope` would take and the space available, leaving the
// comparison to the caller. It creates the snapshots folder if needed, because free space has to
// be read where the copies will go.
bool SnapshotSpace(const std::string& dataDir, uint64_t* needed, uint64_t* freeBytes,
                   std::string* error, const SnapshotScope& scope) {
  const fs::path data = Clean(dataDir);
  const fs::path root = data.parent_path() / "snapshots";
  if (!MakePrivateDir(root, error)) return false;
  struct statvfs vfs {};
  if (statvfs(root.c_str(), &vfs) != 0) {
    *error = Errno("cannot read the free space of " + root.string());
    return false;
  }
  *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *needed = DatabaseBytes(dataDir, scope);
  // A clone of the catalogue tells whether the files would be shared.
  int in = open((data / "catalog.cdb").c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    std::string probe = (root / ".probe-XXXXXX").string();
    int out = mkstemp(probe.data());
    if (out >= 0) {
      // A successful clone into the root means the copies would share blocks with the database, so
      // 0 is reported. If the catalogue cannot be opened or the probe not created, the full size
      // stands.
      if (ioctl(out, FICLONE, in) == 0) *needed = 0;
      close(out);
      unlink(probe.c_str());
    }
    close(in);
  }
  return true;
}

bool CopyDatabaseFiles(const std::string& from, const std::string& to, std::string* error) {
  if (!CopyFiles(fs::path(from), fs::path(to), nullptr, error)) {
    // A failure removes the whole folder `to`, including anything it held before the call.
    std::error_code ec;
    fs::remove_all(to, ec);
    return false;
  }
  return true;
}

bool TakeSnapshot(const std::string& dataDir, const std::string& command, SnapshotInfo* taken,
                  std::string* error, const SnapshotScope& requested) {
  SnapshotScope scope = requested;
  // Sorted and without repeats, so that 7, 3, 7 is recorded as 3, 7 and the same request gives the
  // same description in whatever order it was made.
  std::sort(scope.tables.begin(), scope.tables.end());
  scope.tables.erase(std::unique(scope.tables.begin(), scope.tables.end()), scope.tables.end());
  const fs::path data = Clean(dataDir);
  std::error_code ec;
  if (!fs::is_directory(data, ec)) {
    *error = data.string() + " is not a folder";
    return false;
  }
  const fs::path root = data.parent_path() / "snapshots";
  if (!MakePrivateDir(root, error)) return false;
  RemoveLeftovers(root);
  // The copy grows under a name starting with a dot, which ListSnapshots passes over, and inside
  // the root, so Publish can turn it into a snapshot by a rename. A half-made copy is therefore
  // not listed.
  const fs::path work = root / (".taking-" + RandomToken());
  const FileFilter wanted = [&](const std::string& name) { return InScope(name, scope); };
  if (!CopyFiles(data, work, nullptr, error, wanted) ||
      !Publish(work, root, command, taken, error, scope)) {
    fs::remove_all(work, ec);
    return false;
  }
  return true;
}

// True only when the comparison completed and found no difference; a folder or file that cannot be
// read gives false. The users files are left out, so a change of users alone does not count as a
// change.
bool UnchangedSince(const std::string& dataDir, const SnapshotInfo& snapshot) {
  const fs::path data = Clean(dataDir);
  const fs::path copy(snapshot.path);
  // A file changed within two seconds of the snapshot may carry the same
  // time as its copy (the clock of file times is coarse): its bytes are
  // compared. Older files are the same when their size and time are.
  struct stat info {};
  if (stat((copy / kInfoFile).c_str(), &info) != 0) return false;
  // With the description written at second 100 this is 98: a file with equal times at 97 is taken
  // as unchanged, while one at 98 or later has its bytes compared.
  const int64_t recent = static_cast<int64_t>(info.st_mtim.tv_sec) - 2;
  // A partial snapshot stands for its own files only: those of the same
  // tables are compared, the database's others were never copied.
  const SnapshotScope scope = ScopeOf(copy.string());
  auto names = [&](const fs::path& dir, std::vector<std::string>* out) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (IsCopiedFile(entry) && !IsUserFile(name) && InScope(name, scope)) out->push_back(name);
    }
    std::sort(out->begin(), out->end());
    return !ec;
  };
  std::vector<std::string> now, then;
  // Comparing the sorted names first catches files added or removed since, and lets the loop below
  // look up each name in both folders.
  if (!names(data, &now) || !names(copy, &then) || now != then) return false;
  for (const std::string& name : now) {
    struct stat a {
    }, b{};
    if (stat((data / name).c_str(), &a) != 0 || stat((copy / name).c_str(), &b) != 0) return false;
    if (a.st_size != b.st_size) return false;
    const bool sameTime =
        a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    // Equal sizes with differing times are not yet a change, as a file may have been rewritten
    // with the same content; that case goes on to the comparison of bytes.
    if (sameTime && a.st_mtim.tv_sec < recent) continue;
    if (!SameContent(data / name, copy / name)) return false;
  }
  return true;
}

// A snapshot that is already gone counts as success, since remove_all reports no error for a
// missing path.
bool RemoveSnapshot(const SnapshotInfo& snapshot) {
  std::error_code ec;
  fs::remove_all(snapshot.path, ec);
  return !ec;
}

bool OpenReadingCopy(const std::string& snapshotDir, std::string* copy, std::string* error) {
  const fs::path dir = Clean(snapshotDir);
  // Made beside the snapshot, where the files can be cloned if the file system allows it and where
  // RemoveLeftovers finds the copy if its user is killed. On success the caller owns the folder
  // and removes it.
  std::string work = (dir.parent_path() / ".reading-XXXXXX").string();
  if (mkdtemp(work.data()) == nullptr) {
    *error = Errno("cannot make a private copy of " + dir.string());
    return false;
  }
  if (!CopyDatabaseFiles(dir.string(), work, error)) return false;
  *copy = work;
  return true;
}

bool IsSnapshotFolder(const std::string& dir) {
  std::error_code ec;
  return fs::exists(Clean(dir) / kInfoFile, ec);
}

bool ListSnapshots(const std::string& dataDir, std::vector<SnapshotInfo>* list,
                   std::string* error) {
  list->clear();
  const fs::path root = Clean(dataDir).parent_path() / "snapshots";
  std::error_code ec;
  // No snapshots folder means none was taken yet: an empty list and success, not an error.
  if (!fs::exists(root, ec)) return true;
  std::vector<std::pair<long, SnapshotInfo>> found;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    // The dot names are copies in progress, probes and reading copies. A folder without a
    // description is not taken for a snapshot either.
    if (name.empty() || name[0] == '.' || !entry.is_directory(ec)) continue;
    if (!fs::exists(entry.path() / kInfoFile, ec)) continue;
    const auto info = ReadInfo(entry.path());
    SnapshotInfo s;
    s.name = name;
    s.path = entry.path().string();
    s.time = info.count("time") ? info.at("time") : "";
    s.command = info.count("command") ? info.at("command") : "";
    s.bytes = FolderBytes(entry.path());
    s.scope = ScopeFromValues(info);
    const long sequence = info.count("sequence") ? std::atol(info.at("sequence").c_str()) : 0;
    found.emplace_back(sequence, s);
  }
  if (ec) {
    *error = "cannot read " + root.string() + ": " + ec.message();
    return false;
  }
  // Oldest first by sequence, with the name deciding between equals. A snapshot without a sequence
  // counts as 0 and comes before the numbered ones. PruneSnapshots depends on this order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (auto& [sequence, s] : found) list->push_back(std::move(s));
  return true;
}

bool FindSnapshot(const std::string& dataDir, const std::string& nameOrPath, SnapshotInfo* found,
                  std::string* error) {
  std::vector<SnapshotInfo> list;
  if (!ListSnapshots(dataDir, &list, error)) return false;
  std::error_code ec;
  for (const SnapshotInfo& s : list) {
    // Accepts the name or any path that leads to the same folder. A path that does not exist sets
    // the error code and simply does not match.
    if (s.name == nameOrPath || fs::equivalent(s.path, nameOrPath, ec)) {
      *found = s;
      return true;
    }
  }
  *error = "there is no snapshot \"" + nameOrPath + "\" in " + SnapshotRoot(dataDir);
  return false;
}

int PruneSnapshots(const std::string& dataDir, int keep) {
  // At least the newest snapshot stays, even for 0 or a negative number.
  if (keep < 1) keep = 1;
  std::vector<SnapshotInfo> list;
  std::string error;
  if (!ListSnapshots(dataDir, &list, &error)) return 0;
  int removed = 0;
  std::error_code ec;
  // The list runs from oldest to newest: with 5 snapshots and keep 3, indexes 0 and 1 are removed.
  // Adding keep on the left avoids subtracting from an unsigned size, which would wrap when there
  // are fewer snapshots than keep.
  for (size_t i = 0; i + static_cast<size_t>(keep) < list.size(); ++i) {
    if (fs::remove_all(list[i].path, ec) > 0 && !ec) ++removed;
  }
  return removed;
}

// Builds a complete copy beside the data directory, records the intent in a journal, swaps the two
// folders, and lets FinishRestore turn the old state into a snapshot. Until the swap the
// database's own files keep their place, so a failure before it needs no more than removing the
// copy.
bool RestoreSnapshot(const std::string& dataDir, const SnapshotInfo& snapshot,
                     SnapshotInfo* replaced, std::string* error, const RestoreOptions& options) {
  bool recovered = false;
  // An interrupted restore is settled first, because its staging folder and journal use the same
  // names as this one.
  if (!RecoverRestore(dataDir, &recovered, error)) return false;
  const fs::path data = Clean(dataDir);
  const fs::path staging = Staging(data);
  std::error_code ec;
  if (!fs::is_directory(data, ec)) {
    *error = data.string() + " is not a folder";
    return false;
  }
  auto step = [&](const char* name) {
    if (options.hook) options.hook(name);
  };

  // What the snapshot holds is read from its folder, not taken from the caller.
  const SnapshotScope scope = ScopeOf(snapshot.path);
  if (!scope.Whole() && options.withUsers) {
    *error = "snapshot " + snapshot.name + " holds only " + DescribeScope(scope) +
             ", not the users who may sign in";
    return false;
  }

  step("copy");
  fs::remove_all(staging, ec);
  // Filtered with RestoredFile, not InScope, so the catalogue of a partial snapshot stays behind
  // and the current one is used.
  bool built = CopyFiles(fs::path(snapshot.path), staging, options.hook, error,
                         [&](const std::string& name) { return RestoredFile(name, scope); });
  if (built && !scope.Whole()) {
    // The tables the snapshot does not hold stay as they are: their files
    // (and the users, the catalogue, the other settings) are linked into the
    // restored copy. The catalogue is copied, so that the state replaced
    // keeps one of its own.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data, ec)) {
      if (IsCopiedFile(entry) && !RestoredFile(entry.path().filename().string(), scope)) {
        kept.push_back(entry.path());
      }
    }
    if (ec) {
      *error = "cannot read " + data.string() + ": " + ec.message();
      built = false;
    }
    for (const fs::path& file : kept) {
      if (!built) break;
      bool cloned = false;
      built = file.filename() == kCatalogFile
                  ? CopyFile(file, staging / file.filename(), &cloned, error)
                  : LinkOrCopy(file, staging / file.filename(), error);
    }
  }
  // The swap replaces the directory as a whole, so folders not carried into the staging copy would
  // leave the database along with the old state.
  if (built) built = CarryFolders(data, staging, error);
  if (!built) {
    fs::remove_all(staging, ec);
    return false;
  }
  if (scope.Whole() && !options.withUsers) {
    // Who may sign in is not practice data: the users of today stay.
    for (const char* name : kUserFiles) {
      // The snapshot's version is dropped even when there is none today, so a users file absent
      // now does not come back. Copies are used rather than links, so that the replaced state
      // keeps users files of its own.
      fs::remove(staging / name, ec);
      if (!fs::exists(data / name, ec)) continue;
      bool cloned = false;
      if (!CopyFile(data / name, staging / name, &cloned, error)) {
        fs::remove_all(staging, ec);
        return false;
      }
    }
  }
  const std::string token = RandomToken();
  // The token is the last file added and is flushed with the folder, before the journal is
  // written. A journal on disk therefore means that the staging copy it names was complete.
  if (!WriteSmallFile(staging / kTokenFile, token, error) || !SyncPath(staging)) {
    fs::remove_all(staging, ec);
    return false;
  }
  step("journal");
  const fs::path journal = Journal(data);
  const fs::path journalNew = journal.string() + ".new";
  // Written under another name and renamed into place, so that a kill leaves either no journal or
  // a whole one. The scope is recorded too, since FinishRestore needs it when it is called from
  // recovery.
  if (!WriteSmallFile(journalNew,
                      "token=" + token + "\nsnapshot=" + snapshot.name + "\n" + ScopeLines(scope),
                      error) ||
      rename(journalNew.c_str(), journal.c_str()) != 0 || !SyncPath(data.parent_path())) {
    if (error->empty()) *error = Errno("cannot write " + journal.string());
    unlink(journalNew.c_str());
    fs::remove_all(staging, ec);
    return false;
  }

  step("swap");
  bool swapped = false;
  if (!options.noExchange) {
    // The exchange is one atomic step, so there is no moment without a data directory. Afterwards
    // the old state has the staging name.
    swapped = renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE) == 0;
    // These three errors mean that the exchange is not supported here, and the two renames are
    // tried instead. Any other error gives up, with the database unmoved.
    if (!swapped && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      *error = Errno("cannot swap in the restored database");
      fs::remove_all(staging, ec);
      unlink(journal.c_str());
      return false;
    }
  }
  if (!swapped) {
    // Two renames; RecoverRestore completes them after a kill in between.
    const fs::path aside = SetAside(data);
    if (rename(data.c_str(), aside.c_str()) != 0) {
      *error = Errno("cannot move " + data.string() + " aside");
      fs::remove_all(staging, ec);
      unlink(journal.c_str());
      return false;
    }
    step("move in");
    if (rename(staging.c_str(), data.c_str()) != 0) {
      *error = Errno("cannot move the restored database into " + data.string());
      bool again = false;
      std::string ignored;
      // Its message is discarded so that the caller sees why the rename failed. The journal is
      // still there, so RecoverRestore can try once more to move the copy in.
      RecoverRestore(dataDir, &again, &ignored);
      return false;
    }
  }
  SyncPath(data.parent_path());
  step("finish");
  return FinishRestore(data, snapshot.name, replaced, error, scope);
}

// Brings an interrupted restore to one of two ends: completed if the swap had begun, undone if it
// had not. `recovered` tells whether anything was found to settle, and stays false when there is
// neither journal nor staging folder.
bool RecoverRestore(const std::string& dataDir, bool* recovered, std::string* error) {
  *recovered = false;
  const fs::path data = Clean(dataDir);
  const fs::path staging = Staging(data);
  const fs::path journal = Journal(data);
  std::error_code ec;
  // A journal not yet renamed into place does not count, so its restore is treated as one that had
  // not reached the swap.
  unlink((journal.string() + ".new").c_str());
  if (!fs::exists(journal, ec)) {
    // Killed while the copy was made: the data directory was not touched.
    if (fs::exists(staging, ec)) {
      fs::remove_all(staging, ec);
      *recovered = true;
    }
    return true;
  }
  *recovered = true;
  std::map<std::string, std::string> values;
  {
    std::istringstream in(ReadSmallFile(journal));
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  const std::string token = values["token"];
  // The token shows that the staging folder is the copy this journal speaks of, before it is moved
  // into the empty place.
  if (!fs::exists(data, ec) && fs::exists(staging, ec) &&
      ReadSmallFile(staging / kTokenFile) == token) {
    // Killed between the two renames: the old state is set aside already.
    if (rename(staging.c_str(), data.c_str()) != 0) {
      *error = Errno("cannot move the restored database into " + data.string());
      return false;
    }
    SyncPath(data.parent_path());
  }
  // A matching token in the data directory proves that the swap was made, whichever way it was
  // done, so what remains is finishing. An empty token is refused because a missing token file
  // also reads as empty and would match.
  if (!token.empty() && ReadSmallFile(data / kTokenFile) == token) {
    return FinishRestore(data, values["snapshot"], nullptr, error, ScopeFromValues(values));
  }
  // The swap never happened: the old database is in place.
  fs::remove_all(staging, ec);
  // The staging copy is removed before the journal, so a kill in between leaves the journal to
  // bring the next run back here.
  unlink(journal.c_str());
  SyncPath(data.parent_path());
  return true;
}

}  // namespace snap
