// Administration of a practice database, for the command-line tools and the
// tests: creating a database, checking and rebuilding its files, loading
// records with their own ids and closing the process's open database.
//
// These functions sit beside the programs' interface (platform/engine/include/cspdb32.h) and work
// on the same process-wide engine state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/include/cspdb32.h"

// Creates the directory `dir` (and missing parents), its catalogue marker
// "catalog.cdb" and every table of the catalogue, empty. Refuses a directory
// that already holds a database. 1 on success, 0 on failure (see
// CdbLastAdminError).
int CdbCreateDatabase(const char* dir);

// Called once per damage found: the table number (0 for the database as a
// whole) and one line naming the file and what is wrong with it.
using CdbDamageReporter = std::function<void(int table, const std::string& damage)>;

// Verifies every data and index file of the database in `dir` without
// changing anything: headers, record framing, the redo journal, and that each
// index file is present, intact, current and holds exactly the keys of the
// live records. Returns the number of damages reported (0: sound), or -1 when
// `dir` holds no database or cannot be read.
int CdbCheckDatabase(const char* dir, const CdbDamageReporter& reporter);

// CdbCheckDatabase telling also what repairs each damage: rebuilding the table's index
// file (CdbRebuildIndexes), salvaging the table (CdbSalvageTable: the
// records are damaged, or the header and the file disagree), opening the
// table (an unfinished change the open completes), or nothing the engine
// can do on its own (a file missing or not of this engine, a change set
// aside for a person to look at: a snapshot or a copy is needed).
enum class CdbRepair { kRebuild, kSalvage, kOpen, kNone };
using CdbRepairReporter =
    std::function<void(int table, const std::string& damage, CdbRepair repair)>;
int CdbCheckDatabaseRepairs(const char* dir, const CdbRepairReporter& reporter);

// One live record of a data file read by CdbReadTableFile: its position (as
// CDB_GetFilePos gives it) and its bytes (for a variable-length table the
// fixed part followed by the text).
using CdbRecordVisitor =
    std::function<void(uint32_t position, const uint8_t* record, size_t length)>;

// What CdbReadTableFile found besides the records.
struct CdbTableFileRead {
  uint32_t serial = 0;            // the table's serial number
  int damaged = 0;                // damaged stretches passed over
  std::string firstDamage;        // the first of them, described
  bool unfinishedChange = false;  // the journal holds a change the next open completes
};

// Reads the live records of `table` straight from its data file in `dir`, in
// data-file order, without opening the database, taking a lock or writing any
// file: for a database this process cannot write (a read-only file system,
// another user's files) and for checks that must not change anything.
// Records whose checksum fails are passed over, and after a broken record
// frame the walk goes on at the next sound record, as the engine's walks do.
// 1 on success, 0 when the data file cannot be read or is not the table's
// (see CdbLastAdminError).
int CdbReadTableFile(const char* dir, int table, const CdbRecordVisitor& visit,
                     CdbTableFileRead* result);

// Rebuilds the index file of one table (`table` is a table or index file
// number) or of every table when `table` is 0, from the data files, after
// replaying any unfinished journal entry. Returns the number of tables
// rebuilt, or -1 when any table failed (CdbLastAdminError lists every table
// that failed, one per line; the others are rebuilt all the same). Waits for other writers
// of each table; processes that have the table open keep working.
int CdbRebuildIndexes(const char* dir, int table);

// Adds a record to the table of `handle` exactly as given, also in the tables
// whose ids the engine gives: their serial number is not used, and is raised
// to the record's id, in the same change, when the id is above it. `length` is the record length
// for variable-length tables and is ignored for the others. 1 on success, 0 on failure with the
// session's last error set, as for CDB_AddRec.
int CdbAddRecordKeepId(CDB_HANDLE handle, const void* record, int length);

// The damaged stretches of the table of `handle` that walks pass over: in a
// variable-length table, records whose checksum fails and broken record
// frames (a table with a broken frame takes no changes: 11). 0 for a sound
// table, -1 when the handle is not valid. `first` (may be null) describes the
// first damage.
int CdbTableDamage(CDB_HANDLE handle, std::string* first);

// The table's serial number (the 32-bit value at byte 20 of its data file).
// 0 with the session's last error set when the handle is not valid.
uint32_t CdbGetSerialNumber(CDB_HANDLE handle);

// Raises the table's serial number to at least `atLeast` (never lowers it).
// 1 on success, 0 on failure with the session's last error set.
int CdbRaiseSerialNumber(CDB_HANDLE handle, uint32_t atLeast);

// Closes every table, set and session of this process and forgets the
// database, as at the end of a program run. Index files of changed tables are
// written. After it CDB_InitDataBase may open another database.
void CdbCloseDatabase();

// Records this process has added, rewritten or deleted since it started,
// through any session: a program reads it before and after a command to
// say how many records the command changed.
uint64_t CdbRecordChanges();

// A program's hook called before each record add, rewrite or delete of this
// process, once the handle is known good and before anything is changed.
// When it returns 0 the change is not made and the call fails with
// CDB_ERR_REFUSED. maint takes a command's snapshot in it, at the command's
// first change. The hook may run a message loop; it is called with the
// engine's lock held (a recursive lock: the same thread may call the engine
// again). nullptr removes it.
using CdbChangeHook = int (*)();
void CdbSetChangeHook(CdbChangeHook hook);

// Makes every change this process made durable: on disk, surviving a power
// cut, whatever the durability level. For the end of a command (an import, a
// load) that is about to say it succeeded. 1, or 0 when a file could not be
// written or synced (CdbLastAdminError says why).
int CdbMakeDurable();

// The database's durability level, kept in the file "settings.cdb" of its
// directory (docs/engine.md): "full" (every change is durable when its call
// returns), "normal" (the default: the files are always consistent; changes
// are durable at the close of a changed table, at CdbMakeDurable and at each
// group commit) or "off" (nothing is synced: throwaway copies and tests).
// 1, or 0 for a bad level or directory.
int CdbSetDurability(const char* dir, const char* level);
const char* CdbDurability(const char* dir);

// Text of the last failure of an admin function of this thread ("" when
// none).
const char* CdbLastAdminError();

// Replaces the files of one table (data, index and journal) with copies of
// the given files, the way CDB_CreateFile replaces them with empty ones: each
// copy is written beside the live file and renamed over it, so a process
// that has the table mapped keeps a whole file, and the handles of this
// process take the restored files at their next step. `journalCopy` may be
// nullptr (the table gets an empty journal). Meant for a table this process
// holds exclusively (CDB_OpenFileExclusive); refused while another process
// holds it exclusively. 0 on success, else an engine error code (see
// CdbLastAdminError).
int CdbRestoreTableFiles(int table, const char* dataCopy, const char* indexCopy,
                         const char* journalCopy);

// What compacting one table did.
struct CdbCompacted {
  int table = 0;
  std::string fileName;                      // the data file's name
  uint64_t records = 0;                      // live records kept, in their stored order
  uint64_t removed = 0;                      // deleted slots dropped
  uint64_t bytesBefore = 0, bytesAfter = 0;  // data and index files together
  std::string error;                         // why the table was left as it was ("" when done)
};
using CdbCompactReporter = std::function<void(const CdbCompacted&)>;

// Rewrites tables of the database in `dir` without their deleted slots:
// `table` a table or index file number, or 0 for every table. Live records
// keep their stored order; the indexes are built again. Refused while any
// other process has the database open (the positions of records change).
// Each table is written beside its data file and renamed over it, so a kill
// at any moment leaves either the old file or the new one. Tables with no
// deleted slots are left alone; a table whose records are damaged, or whose
// journal holds a change that was set aside, is not compacted. `reporter`
// (may be empty) hears of every table as it is done. Returns the number of
// tables rewritten, or -1 when the database could not be taken or any table
// failed (CdbLastAdminError says why; the other tables are compacted all the
// same).
int CdbCompactTables(const char* dir, int table, const CdbCompactReporter& reporter);

// What salvaging one table did.
struct CdbSalvaged {
  int table = 0;
  std::string fileName;   // the data file's name
  bool salvaged = false;  // the data file was rewritten (false: nothing to salvage)
  uint64_t records = 0;   // slots kept, in their stored order
  uint64_t setAside = 0;  // pieces set aside
  uint64_t setAsideBytes = 0;
  uint64_t deleted = 0;      // deleted slots dropped
  std::string setAsideFile;  // where the pieces went ("" when none)
  std::string error;         // why the table was left as it was ("" when done)
};
using CdbSalvageReporter = std::function<void(const CdbSalvaged&)>;

// Salvages tables of the database in `dir` (`table` a table or index file
// number, or 0 for every table): a table whose header and file disagree, or
// whose slots fail their checksums, is rewritten with every slot that passes
// its checksum and its layout, in stored order; the rest goes to a file set
// aside beside the data file ("<name>.set-aside", numbered when taken; each
// piece a 16-byte head, its old position and length, then its bytes), and
// the indexes are built again. A table that opens and whose records are
// sound is left alone. Refused while any other process has the database
// open. Returns the number of tables rewritten, or -1 (CdbLastAdminError
// says why; the other tables are salvaged all the same).
int CdbSalvageTables(const char* dir, int table, const CdbSalvageReporter& reporter);
