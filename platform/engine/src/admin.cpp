// The engine's administration (platform/engine/include/engine_admin.h) for
// the tools: creating a database, loading records with their own ids, serial
// numbers, rebuilding indexes. The offline check is in admin_check.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/engine_internal.h"

namespace cdb {
// Each thread keeps its own failure text, so two threads calling admin functions do not overwrite
// each other's message. CdbLastAdminError hands out a pointer into this string, which holds only
// until the same thread sets the text again.
thread_local std::string g_adminError;
void SetAdminError(const std::string& e) { g_adminError = e; }

// The newline goes in front of every line but the first, so the text never ends in one and an
// empty list still means that nothing failed, which CdbRebuildIndexes relies on.
void AddLine(std::string* list, const std::string& line) {
  if (!list->empty()) list->push_back('\n');
  list->append(line);
}

// Table 0 selects the whole catalogue in catalogue order. A number that FindTable does not know
// leaves the list empty and sets the admin error.
bool TablesFor(int table, std::vector<const schema::TableDef*>* out) {
  out->clear();
  if (table == 0) {
    size_t count = 0;
    const schema::TableDef* all = schema::AllTables(&count);
    for (size_t i = 0; i < count; ++i) out->push_back(&all[i]);
    return true;
  }
  const schema::TableDef* def = schema::FindTable(table);
  if (def == nullptr) {
    SetAdminError("no table " + std::to_string(table) + " in the catalogue");
    return false;
  }
  out->push_back(def);
  return true;
}

CDB_SESSION OpenForWholeTables(const char* dir, int table, const char* verb, std::string* d,
                               std::vector<const schema::TableDef*>* todo) {
  Db& db = TheDb();
  if (dir == nullptr || *dir == 0) {
    SetAdminError("no directory given");
    return 0;
  }
  *d = NormaliseDir(dir);
  // A session still in use means this process is working with a database, and the CloseAll calls
  // below would pull it away. The numbers start at 1 because session 0 means none.
  if (db.initialised) {
    for (int i = 1; i <= kMaxSessions; ++i) {
      if (db.sessions[i].used) {
        SetAdminError("this process has a database in use");
        return 0;
      }
    }
  }
  int r = OpenDatabase(*d);
  if (r != 1) {
    SetAdminError(r == 2 ? "no practice database in " + *d : "cannot open the database in " + *d);
    return 0;
  }
  if (!TablesFor(table, todo)) {
    CloseAll();
    return 0;
  }
  CDB_SESSION s = CDB_StartSession(1);
  // Mode 2 asks for exclusive access. A refused session is ended before CloseAll, and a session
  // that never started is not ended at all.
  if (s == 0 || !CDB_SetAccessMode(s, 2)) {
    SetAdminError("the database in " + *d + " is in use by another program; close it there and " +
                  verb + " again");
    if (s != 0) CDB_EndSession(s);
    CloseAll();
    return 0;
  }
  return s;
}
}  // namespace cdb

using namespace cdb;

const char* CdbLastAdminError() { return g_adminError.c_str(); }

uint64_t CdbRecordChanges() { return g_recordChanges.load(); }

void CdbSetChangeHook(CdbChangeHook hook) { g_changeHook = hook; }

int CdbAddRecordKeepId(CDB_HANDLE handle, const void* record, int length) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  // The program's hook is asked before the table is synced or the record copied, so a refusal
  // leaves nothing to undo.
  if (!ChangeAllowed()) return Finish(*h, CDB_ERR_REFUSED);
  Table& t = *h->table;
  if (record == nullptr) return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  // A negative length becomes 0 and fails with CDB_ERR_LENGTH just below; cast directly, -1 would
  // turn into a length of about 4 GB.
  uint32_t len = t.variable ? uint32_t(std::max(length, 0)) : t.recLen;
  if (len == 0) return Finish(*h, CDB_ERR_LENGTH);
  // Add works on a writable buffer while the caller's record is const, so it gets a private copy.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(record),
                            static_cast<const uint8_t*>(record) + len);
  int rc = t.sync();
  if (rc == 0) rc = Add(*h, copy.data(), len, true);
  CountChange(rc);
  return Finish(*h, rc);
}

uint32_t CdbGetSerialNumber(CDB_HANDLE handle) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  int rc = t.sync();
  Finish(*h, rc);
  // A stored serial number of 0 gives the same result as a failure, so a caller tells them apart
  // by the session's last error.
  return rc == 0 ? t.serial() : 0;
}

int CdbRaiseSerialNumber(CDB_HANDLE handle, uint32_t atLeast) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  if (t.variable) return Finish(*h, CDB_ERR_BAD_ARGUMENT);
  int rc = t.sync();
  // The write section opens before the serial number is compared, so the comparison and the commit
  // belong to one step. When beginWrite fails there is nothing to end, hence the return without
  // endWrite.
  if (rc == 0) rc = t.beginWrite();
  if (rc != 0) return Finish(*h, rc);
  // With 50 stored, asking for 40 commits nothing and still succeeds, while asking for 60 journals
  // the new number.
  if (t.serial() < atLeast) {
    JournalOp op;
    // The end of the records is handed on unchanged, because this change adds no record and sets
    // only the serial number.
    op.newEnd = t.dataEnd;
    op.setSerial = true;
    op.serial = atLeast;
    rc = t.commit(op);
  }
  t.endWrite();
  return Finish(*h, rc);
}

void CdbCloseDatabase() {
  ENGINE_LOCK;
  if (!CloseAll()) SetAdminError(TheDb().lastProblem);
}

int CdbMakeDurable() {
  ENGINE_LOCK;
  if (MakeAllDurable() != 0) {
    SetAdminError(TheDb().lastProblem);
    return 0;
  }
  SetAdminError("");
  return 1;
}

int CdbSetDurability(const char* dir, const char* level) {
  ENGINE_LOCK;
  // A null level becomes an empty string, which the test below refuses like any other unknown
  // word.
  std::string l = level != nullptr ? level : "";
  if (dir == nullptr || *dir == 0 || (l != "full" && l != "normal" && l != "off")) {
    SetAdminError("the durability is full, normal or off");
    return 0;
  }
  std::string d = NormaliseDir(dir);
  struct stat st {};
  if (Files().stat(d + "/catalog.cdb", &st) != 0) {
    SetAdminError("no practice database in " + d);
    return 0;
  }
  // The new settings are written and synced under a second name and then renamed over the old
  // file, so an interruption leaves either the old level or the new one, never half a line.
  const std::string file = d + "/settings.cdb", tmp = file + ".new";
  const std::string text = "durability " + l + "\n";
  int fd = Files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, text.data(), text.size(), 0) && Files().sync(fd) == 0;
  // The close stands on the left of the && so that the descriptor is closed even when the write or
  // the sync has failed.
  if (fd >= 0) ok = Files().close(fd) == 0 && ok;
  ok = ok && Files().rename(tmp, file) == 0 && Files().syncDirectory(d) == 0;
  if (!ok) {
    // The error text is taken before the unlink, which could replace errno.
    SetAdminError(SysError(file));
    Files().unlink(tmp);
    return 0;
  }
  Db& db = TheDb();
  // When the directory is the database open in this process, the new level takes effect at once,
  // and changes made under a weaker level are brought to disk too. A failure here returns 0
  // although the settings file already holds the new level.
  if (db.initialised && db.dir == d) {
    db.durability = ReadDurability(d);
    if (MakeAllDurable() != 0) {
      SetAdminError(db.lastProblem);
      return 0;
    }
  }
  SetAdminError("");
  return 1;
}

const char* CdbDurability(const char* dir) {
  // A null directory reads the settings of the current one.
  switch (ReadDurability(NormaliseDir(dir != nullptr ? dir : "."))) {
    case Durability::kFull:
      return "full";
    case Durability::kOff:
      return "off";
    default:
      return "normal";
  }
}

int CdbCreateDatabase(const char* dir) {
  ENGINE_LOCK;
  if (dir == nullptr || *dir == 0) {
    SetAdminError("no directory given");
    return 0;
  }
  std::string d = NormaliseDir(dir);
  // Create the directory and its missing parents.
  for (size_t i = 1; i <= d.size(); ++i) {
    // For "/a/b" the parts are "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading
    // slash, which would give an empty name.
    if (i == d.size() || d[i] == '/') {
      std::string part = d.substr(0, i);
      if (Files().mkdir(part, 0700) != 0 && errno != EEXIST) {
        SetAdminError(SysError(part));
        return 0;
      }
    }
  }
  struct stat st {};
  // mkdir also answers EEXIST for a plain file of that name, so the kind is checked here.
  if (Files().stat(d, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetAdminError(d + " is not a directory");
    return 0;
  }
  std::string catalogue = d + "/catalog.cdb";
  // Only the marker file makes a directory a database; table files without it do not stop the
  // creation at this point.
  if (Files().stat(catalogue, &st) == 0) {
    SetAdminError("a practice database already exists in " + d);
    return 0;
  }
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  std::string list = "Cuspora practice database\nformat 1\n";
  for (size_t i = 0; i < count; ++i) {
    std::string why;
    if (CreateTableFiles(d, &all[i], &why) != 0) {
      SetAdminError(why);
      return 0;
    }
    list += "table " + std::to_string(all[i].table) + " " + all[i].fileName + "\n";
  }
  std::string tmp = catalogue + ".new";
  int fd = Files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    SetAdminError(SysError(tmp));
    return 0;
  }
  // The tables' files first, then the catalogue that makes them a database:
  // a power cut never leaves a catalogue naming files that are not there.
  bool ok = Files().syncDirectory(d) == 0;
  ok = ok && WriteAll(fd, list.data(), list.size(), 0) && Files().sync(fd) == 0;
  ok = (Files().close(fd) == 0) && ok;
  if (!ok || Files().rename(tmp, catalogue) != 0) {
    SetAdminError(SysError(catalogue));
    Files().unlink(tmp);
    return 0;
  }
  Files().syncDirectory(d);
  SetAdminError("");
  return 1;
}

int CdbRebuildIndexes(const char* dir, int table) {
  ENGINE_LOCK;
  Db& db = TheDb();
  if (dir == nullptr) {
    SetAdminError("no directory given");
    return -1;
  }
  std::string d = NormaliseDir(dir);
  // Taken before OpenDatabase, which changes it: a database the program already had open must stay
  // open afterwards, and only one opened here is closed.
  bool openedHere = !db.initialised;
  int r = OpenDatabase(d);
  if (r != 1) {
    SetAdminError(r == 2 ? "no practice database in " + d
                         : "cannot open the database in " + d + " (another one is in use)");
    return -1;
  }
  std::vector<const schema::TableDef*> todo;
  if (!TablesFor(table, &todo)) {
    if (openedHere) CloseAll();
    return -1;
  }
  CDB_SESSION s = CDB_StartSession(1);
  if (s == 0) {
    SetAdminError("no session available");
    if (openedHere) CloseAll();
    return -1;
  }
  int rebuilt = 0;
  std::string problem;  // every table that failed, one per line
  for (const schema::TableDef* def : todo) {
    CDB_HANDLE h = CDB_OpenFile(s, def->table);
    if (h == 0) {
      // The others are still rebuilt; every failure is listed.
      AddLine(&problem, std::string("table ") + std::to_string(def->table) + " (" + def->fileName +
                            "): cannot be opened, error " + std::to_string(CDB_GetLastErrorNum(s)) +
                            (db.lastProblem.empty() ? "" : " (" + db.lastProblem + ")"));
      continue;
    }
    Table& t = *GetHandle(h)->table;
    // The write section spans both the rebuild and the writing of the index file, so other writers
    // cannot change the records between the two.
    int rc = t.beginWrite();
    if (rc == 0) {
      std::string why;
      // The index file is written only when the rebuild succeeded, so a failed rebuild does not
      // replace it here.
      if (!t.rebuildIndexes(&why) || !t.writeSnapshot(&why)) {
        AddLine(&problem, why);
        rc = CDB_ERR_IO;
      } else {
        t.lastExternal = ++t.localVersion;
      }
      t.endWrite();
    } else {
      AddLine(&problem, t.lastProblem);
    }
    CDB_CloseFile(h);
    if (rc == 0) ++rebuilt;
  }
  CDB_EndSession(s);
  if (openedHere) CloseAll();
  if (!problem.empty()) {
    SetAdminError(problem);
    return -1;
  }
  SetAdminError("");
  return rebuilt;
}

int CdbTableDamage(CDB_HANDLE handle, std::string* first) {
  ENGINE_LOCK;
  HANDLE_OR_FAIL(handle);
  Table& t = *h->table;
  int rc = t.sync();
  // After a failed sync `*first` is left as the caller had it; it is written only once the frames
  // have been scanned.
  if (rc != 0) {
    Finish(*h, rc);
    return -1;
  }
  Finish(*h, 0);
  std::string text;
  int damaged = t.scanFrames(true, &text);
  if (first != nullptr) *first = text;
  return damaged;
}
