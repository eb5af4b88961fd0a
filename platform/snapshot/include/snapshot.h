// Snapshots of a practice database and restoring one.
//
// A snapshot is a copy of the files of the data directory (except the
// engine's lock file) in a folder of its own under "snapshots" beside the
// data directory: every file, or for a partial snapshot only the files of
// the tables a command may change (see SnapshotScope):
//
//   /srv/practice/data                      the data directory
//   /srv/practice/snapshots/20261216-101500-check-fix-guarantor/
//
// Files are cloned (FICLONE) where the file system shares blocks, copied
// otherwise. A snapshot is taken into a hidden folder and renamed into place
// when complete, so a listing never shows a torn one. Folders are 0700 and
// files 0600: the copies hold the practice's patient data.
//
// The caller holds the database exclusively while a snapshot is taken or a
// restore runs (CDB_SetAccessMode(session, 2)): then no other process can be
// changing the files. These functions never open the database themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace snap {

// The files of the data directory that say who may sign in: the users with
// their rights and password hashes, the lock of the users file and the
// count of failed sign-ins. They are not practice data: a restore keeps
// the current ones unless asked otherwise, and a comparison of a database
// with its snapshot passes over them.
constexpr const char* kUserFiles[] = {"users.json", "users.json.lock", "signin.failures"};

// The settings files of the data directory a command may change (the
// suite's and the programs' own), held by a partial snapshot that asks for
// them.
constexpr const char* kSettingsFiles[] = {"settings.ini", "cuspora.ini"};

// What a snapshot holds. With no tables: the whole database. Otherwise the
// files of those tables (data, index, journal and every other file named
// after the table, see TableOfFile), the catalogue so that the snapshot can
// be opened as a database, and the settings files when `settings`.
struct SnapshotScope {
  std::vector<int> tables;  // engine table numbers, ascending
  bool settings = false;
  bool Whole() const { return tables.empty(); }
};

struct SnapshotInfo {
  std::string name;     // folder name under snapshots/
  std::string path;     // full path of the folder
  std::string time;     // "YYYY-MM-DD hh:mm:ss" when it was taken
  std::string command;  // what it was taken for ("Check/Fix Guarantor")
  uint64_t bytes = 0;   // size of the files it holds
  SnapshotScope scope;  // what it holds: the whole database or some tables
};

// The table a file of the data directory belongs to: the table whose data
// file name (the catalogue's fileName, "patient" for patient.dat) the file
// name starts with, the longest such name when several do ("claiminfo.dat"
// is table 16, not claims' "claim"). So the data file, the index, the
// journal and whatever else the engine keeps beside them under the table's
// name go together. 0 for a file of no table (catalogue, settings, users).
int TableOfFile(const std::string& fileName);

// The files of `dir` that make up table `table`, sorted.
std::vector<std::string> TableFiles(const std::string& dir, int table);

// "patient, proc_log, settings" or "all tables": what a snapshot holds, for
// listings and messages.
std::string DescribeScope(const SnapshotScope& scope);

// The folder of snapshots of `dataDir`: "snapshots" beside it.
std::string SnapshotRoot(const std::string& dataDir);

// Size in bytes of the files a snapshot of `dataDir` copies.
uint64_t DatabaseBytes(const std::string& dataDir, const SnapshotScope& scope = {});

// Bytes a snapshot of `dataDir` (of `scope`) needs on its file system: 0
// when files can be cloned there, else the size of the files it copies.
// Sets *freeBytes to the free space available to this user where snapshots
// go. False with a reason when neither can be found out.
bool SnapshotSpace(const std::string& dataDir, uint64_t* needed, uint64_t* freeBytes,
                   std::string* error, const SnapshotScope& scope = {});

// Takes a snapshot of `dataDir` named by the clock of the run and `command`:
// of the whole database, or of the tables of `scope`. Leftovers of an
// interrupted snapshot are removed first.
bool TakeSnapshot(const std::string& dataDir, const std::string& command, SnapshotInfo* taken,
                  std::string* error, const SnapshotScope& scope = {});

// What the snapshot folder `dir` holds (the whole database when it says
// nothing else).
SnapshotScope ScopeOf(const std::string& dir);

// Snapshots of `dataDir`, oldest first. An empty list when there is no
// snapshot folder; false only when it cannot be read.
bool ListSnapshots(const std::string& dataDir, std::vector<SnapshotInfo>* list, std::string* error);

// Finds a snapshot by folder name or path.
bool FindSnapshot(const std::string& dataDir, const std::string& nameOrPath, SnapshotInfo* found,
                  std::string* error);

// Whether the database of `dataDir` holds the same files, with the same
// bytes, as the snapshot (the users files left aside; of a partial snapshot
// only the files of its tables and settings): a command that changed
// nothing. Reads only the files whose size or time differ from
// their copy's, or that changed around the time the snapshot was taken.
bool UnchangedSince(const std::string& dataDir, const SnapshotInfo& snapshot);

// Removes one snapshot. False when some of it could not be removed.
bool RemoveSnapshot(const SnapshotInfo& snapshot);

// Whether `dir` is a snapshot folder (it holds a snapshot's description).
bool IsSnapshotFolder(const std::string& dir);

// A snapshot is never changed by reading it: opening a database writes the
// engine's lock file and may rebuild an index. This makes a private copy of
// the snapshot folder `snapshotDir` (a hidden ".reading-*" folder beside
// it, cloned where possible) to be opened instead; the caller removes it.
bool OpenReadingCopy(const std::string& snapshotDir, std::string* copy, std::string* error);

// Removes the oldest snapshots until at most `keep` are left (keep >= 1).
// Returns how many were removed.
int PruneSnapshots(const std::string& dataDir, int keep);

// Copies the database files of `from` into the new folder `to` (0700),
// cloning where possible, each file flushed to disk. The snapshot's own
// description file is not copied. False with a reason; `to` is then removed.
bool CopyDatabaseFiles(const std::string& from, const std::string& to, std::string* error);

// Steps of a restore, for the crash tests: the hook is called before each
// step and after each file copied.
using StepHook = std::function<void(const char* step)>;

struct RestoreOptions {
  StepHook hook;
  bool noExchange = false;  // act as on a file system without RENAME_EXCHANGE
  bool withUsers = false;   // bring back the snapshot's users files too
};

// Replaces the files of `dataDir` with those of the snapshot `snapshot`.
// A partial snapshot puts back the files of its tables (and settings) only:
// the files the database has of those tables now are replaced by the
// snapshot's, every other file stays as it is (it is linked into the
// restored copy, copied where it cannot be linked), and the state replaced
// is a partial snapshot of the same tables. Folders inside the data
// directory (the documents) are carried over as they are.
// The restored copy is built beside the data directory and the two folders
// are swapped in one step (renameat2 RENAME_EXCHANGE); where the file system
// cannot do that, two renames are made under a journal that
// RecoverRestore completes. The state replaced becomes a snapshot of its own
// (*replaced). The users files of the data directory (kUserFiles) are kept
// as they are unless options.withUsers. A kill at any moment leaves the old or the restored
// database, after RecoverRestore.
bool RestoreSnapshot(const std::string& dataDir, const SnapshotInfo& snapshot,
                     SnapshotInfo* replaced, std::string* error,
                     const RestoreOptions& options = {});

// Finishes or undoes a restore that was interrupted: afterwards the data
// directory is whole (old or restored) and no leftover remains. True when
// there was nothing to do or the recovery succeeded; *recovered tells which.
bool RecoverRestore(const std::string& dataDir, bool* recovered, std::string* error);

}  // namespace snap
