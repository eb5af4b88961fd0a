// cspdb init, load, dump, check, rebuild, compact, salvage and durability.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/commands.h"
#include "tools/cspdb/links.h"
#include "catalogue/record_json.h"

namespace fs = std::filesystem;

namespace cspdb {
namespace {

// An open session on the database of `dir`, closed again on every path out.
class Database {
 public:
  ~Database() { Close(); }

  // A false return may leave the database or the session open; Close, run by the destructor,
  // releases as much as was reached. Access mode 2 asks for exclusive use and mode 1 shares the
  // database with other programs that do not hold it exclusively.
  bool Open(const std::string& dir, int accessMode, const char* command) {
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
    // Set before the session is started, so that a failure in the steps below still closes the
    // database.
    opened_ = true;
    session_ = CDB_StartSession(1);
    if (session_ == 0) {
      std::fprintf(stderr, "cspdb %s: cannot start a database session\n", command);
      return false;
    }
    if (CDB_SetAccessMode(session_, accessMode) == 0) {
      std::fprintf(stderr,
                   accessMode == 2
                       ? "cspdb %s: another program has the database open; close it first\n"
                       : "cspdb %s: another program holds the database exclusively\n",
                   command);
      return false;
    }
    return true;
  }

  // Opens a table on first use and keeps its handle until Close, so repeated calls for one table
  // share one handle and one current record. A failed open gives 0 and is not remembered;
  // LastError then tells the reason.
  CDB_HANDLE Table(int table) {
    auto it = handles_.find(table);
    if (it != handles_.end()) return it->second;
    CDB_HANDLE h = CDB_OpenFile(session_, table);
    if (h != 0) handles_[table] = h;
    return h;
  }

  CDB_SESSION session() const { return session_; }
  int LastError() const { return session_ == 0 ? 0 : CDB_GetLastErrorNum(session_); }

  // Goes from the inside out: table handles, then the session they were opened in, then the
  // database. Each member is reset on the way, so the destructor finds nothing left to do after an
  // explicit Close.
  void Close() {
    for (auto& [table, handle] : handles_) CDB_CloseFile(handle);
    handles_.clear();
    if (session_ != 0) CDB_EndSession(session_);
    session_ = 0;
    if (opened_) CdbCloseDatabase();
    opened_ = false;
  }

 private:
  bool opened_ = false;
  CDB_SESSION session_ = 0;
  std::map<int, CDB_HANDLE> handles_;
};

// ---------------------------------------------------------------------------
// init

const char kInitHelp[] =
    "Usage: cspdb init DIR [OPTIONS]\n"
    "Creates an empty practice database with every table of the catalogue in\n"
    "DIR (created when missing, owner-only). Fails when DIR already holds a\n"
    "database or another init or demo is creating one there; the database is\n"
    "built beside and moved into place when complete.\n";

// Stale build directories of killed runs: removed under the lock.
constexpr const char kBuildPrefix[] = ".cspdb-build-";

int RunInit(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kInitHelp, stdout);
    if (!InitHelp().empty()) {
      std::fputs("Options:\n", stdout);
      for (const std::string& line : InitHelp()) std::printf("%s\n", line.c_str());
    }
    return kExitOk;
  }
  // DIR must come first: an option in its place is wrong usage, not a directory name. Whatever
  // follows DIR is passed on unread, since the init hooks decide which options exist.
  if (args.empty() || (args[0].size() > 1 && args[0][0] == '-')) return Usage(kInitHelp, false);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  return CreatePracticeDatabase(args[0], rest, "init", nullptr);
}

}  // namespace

int CreatePracticeDatabase(const std::string& dir, std::vector<std::string>& rest, const char* who,
                           const std::function<bool(const std::string&)>& fill) {
  // A first look before anything is created or locked. The test for catalog.cdb is repeated under
  // the lock, because another run may finish between the two.
  if (CDB_InitDataBase(dir.c_str()) == 1) {
    CdbCloseDatabase();
    std::fprintf(stderr, "cspdb %s: \"%s\" already holds a practice database; nothing changed\n",
                 who, dir.c_str());
    return kExitFailed;
  }
  CdbCloseDatabase();

  // The directory (and missing parents), owner-only: it will hold patients'
  // private data.
  std::error_code ec;
  // Remembered for the failure path, which may remove DIR only when this run made it.
  const bool existed = fs::exists(dir, ec);
  if (!existed) {
    std::string partial;
    // Makes one directory per path step: for "a/b" first "a/", then "a/b". The i > 0 test skips
    // the root of an absolute path. Results of mkdir are not looked at, as a parent that already
    // exists is normal; if DIR could not be made, the open below fails and reports it.
    for (size_t i = 0; i < dir.size(); ++i) {
      partial += dir[i];
      if ((dir[i] == '/' && i > 0) || i + 1 == dir.size()) mkdir(partial.c_str(), 0700);
    }
  }
  // The directory itself serves as the lock file, so no extra file is left in it. O_DIRECTORY
  // refuses a DIR that is a plain file, and O_CLOEXEC keeps the descriptor, and with it the lock,
  // from passing to a program started by exec.
  int lockFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd < 0) {
    std::fprintf(stderr, "cspdb %s: cannot create the database in \"%s\": %s\n", who, dir.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  // One init or demo at a time in a directory: a second one fails clearly
  // instead of both reporting a database with one administrator.
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    std::fprintf(stderr,
                 "cspdb %s: another cspdb init or demo is creating a database in \"%s\"; nothing "
                 "changed\n",
                 who, dir.c_str());
    return kExitFailed;
  }
  // Closing the descriptor gives up the lock, so every return after the flock has to go through
  // finish, directly or by way of fail.
  auto finish = [&](int code) {
    close(lockFd);
    return code;
  };
  struct stat st {};
  // Decides under the lock, where no other init or demo can be moving files in. The catalogue is
  // moved last, so its presence marks a complete database, even one that the engine could not open
  // above.
  if (::stat((dir + "/catalog.cdb").c_str(), &st) == 0) {
    std::fprintf(stderr, "cspdb %s: \"%s\" already holds a practice database; nothing changed\n",
                 who, dir.c_str());
    return finish(kExitFailed);
  }
  // With the lock held, a build directory found here cannot belong to a running init or demo, so
  // it is a leftover and can go.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(kBuildPrefix, 0) == 0)
      fs::remove_all(entry.path(), ec);
  }

  // The database is built in a directory of its own inside DIR and moved into
  // place when complete, its catalogue last: a run killed part way leaves
  // nothing that looks like a database.
  std::string pattern = dir + "/" + kBuildPrefix + "XXXXXX";
  // mkdtemp replaces the X's in place and needs a writable string ending in a null byte, hence the
  // copy. The directory it makes is open to its owner alone.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::fprintf(stderr, "cspdb %s: cannot create the database in \"%s\": %s\n", who, dir.c_str(),
                 std::strerror(errno));
    return finish(kExitFailed);
  }
  const std::string build = buffer.data();
  // Undoes everything from here on: the database is closed before its files are deleted, then the
  // build directory goes, then DIR if this run made it. The lock is given up last, so another run
  // cannot start amid the cleanup. Errors of the cleanup are ignored, as the cause has already
  // been printed.
  auto fail = [&](int code) {
    CdbCloseDatabase();
    std::error_code ignored;
    fs::remove_all(build, ignored);
    if (!existed) fs::remove(dir, ignored);  // only when empty
    return finish(code);
  };

  if (CdbCreateDatabase(build.c_str()) != 1) {
    std::fprintf(stderr, "cspdb %s: cannot create the database in \"%s\": %s\n", who, dir.c_str(),
                 CdbLastAdminError());
    return fail(kExitFailed);
  }
  CdbCloseDatabase();
  // Hooks get the build directory, not DIR, so what they add is thrown away with it when a later
  // step fails. They run in the order of registration and share `rest`, each removing the
  // arguments it used.
  for (InitHook hook : InitHooks()) {
    if (hook(build, rest) != 0) {
      std::fprintf(stderr, "cspdb %s: no database was created in \"%s\"\n", who, dir.c_str());
      return fail(kExitFailed);
    }
  }
  // What is left in `rest` was claimed by no hook. This can be judged only after the last hook has
  // run; a misspelt option therefore costs the whole build, but never leaves a database behind.
  if (!rest.empty()) {
    std::fprintf(stderr, "cspdb %s: unknown argument \"%s\"; no database was created\n", who,
                 rest[0].c_str());
    return fail(kExitUsage);
  }
  if (fill && !fill(build)) return fail(kExitFailed);
  // The files are about to change directory, so the database must not stay open on the build path
  // after the hooks and `fill`.
  CdbCloseDatabase();

  // The names are collected before the first rename, as changing a directory while walking it may
  // skip or repeat entries. The catalogue is held back and added at the end.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(build, ec)) {
    std::string name = entry.path().filename().string();
    if (name != "catalog.cdb") names.push_back(name);
  }
  names.push_back("catalog.cdb");
  for (const std::string& name : names) {
    if (rename((build + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0) {
      std::fprintf(stderr, "cspdb %s: cannot move %s into \"%s\": %s; no database was created\n",
                   who, name.c_str(), dir.c_str(), std::strerror(errno));
      // Takes back the files moved before the one that failed. With names a, b, catalog.cdb and a
      // failure at b, a is unlinked from DIR, while b and catalog.cdb still lie in the build
      // directory and go with it in fail.
      for (const std::string& moved : names) {
        if (moved == name) break;
        unlink((dir + "/" + moved).c_str());
      }
      return fail(kExitFailed);
    }
  }
  // The directory is empty once every file has been moved; rmdir would refuse one that is not.
  rmdir(build.c_str());
  size_t count = 0;
  schema::AllTables(&count);
  std::printf("Created a practice database with %zu tables in %s\n", count, dir.c_str());
  return finish(kExitOk);
}

namespace {

// ---------------------------------------------------------------------------
// load

const char kLoadHelp[] =
    "Usage: cspdb load DIR FILE\n"
    "Adds the records of FILE (JSON Lines, one object per record, \"-\" for the\n"
    "standard input) to the practice database in DIR:\n"
    "  {\"table\": 18, \"PatientId\": 7, \"LastName\": \"Okafor\", \"BirthDate\": \"1980-02-29\"}\n"
    "Fields go by their names in the record layouts; integers for ids, bytes,\n"
    "counts and amounts (cents); strings for texts and characters; dates as\n"
    "YYYY-MM-DD or day numbers; \"raw\": {\"OFFSET\": \"HEX\"} sets unnamed bytes;\n"
    "\"text\" is the text of a notes or audit record. Unnamed bytes are zero.\n"
    "Ids are kept as given; the serial numbers of the tables whose ids the\n"
    "engine gives are raised to at least the largest id loaded, or to S of a\n"
    "line {\"table\": N, \"serialNumber\": S} (which `cspdb dump` writes). A bad line is named\n"
    "with its number and nothing of the file is added: bad JSON, a field given\n"
    "twice, a number outside its field's range, a date before 1700 (give a day\n"
    "number), a line over 4 MiB. Blank lines are skipped.\n";

// The longest line load reads: a record with a note text of several
// hundred kilobytes fits; a file that is no JSON Lines (one long line) is
// refused without being read into memory whole.
constexpr size_t kMaxLoadLine = 4u << 20;

// The next line of `in` without its '\n' into `line`; false at the end of
// the input. A line longer than `limit` is read past, not kept, and sets
// *tooLong.
bool ReadBoundedLine(std::istream& in, std::string* line, size_t limit, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  // sbumpc gives bytes as non-negative values, so a byte FF in the input is 255 and is not
  // mistaken for the end marker.
  constexpr int kEnd = std::char_traits<char>::eof();
  bool any = false;
  for (int c = buffer->sbumpc(); c != kEnd; c = buffer->sbumpc()) {
    any = true;
    if (c == '\n') return true;
    // Tested after the newline and before the byte is kept: a line of exactly `limit` bytes is
    // accepted and one byte more is too long. The rest of such a line is consumed through its
    // newline, so the next call starts at the next line and line numbers stay right.
    if (line->size() >= limit) {
      *tooLong = true;
      line->clear();
      while (c != kEnd && c != '\n') c = buffer->sbumpc();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  // A last line without a newline still counts. For "a\nb" the calls give "a", "b" and then false;
  // for "a\n" they give "a" and then false, with no empty line after it.
  in.setstate(std::ios::eofbit);
  return any;
}

// An engine error as load reports it. Code 10 from a change is the engine's
// answer to a full disk (or a file that may grow no further).
std::string EngineErrorText(int error) {
  if (error == CDB_ERR_TOO_MANY)
    return "error 10: the disk is full, there is no room for the database to grow";
  return "error " + std::to_string(error);
}

// One checked record waiting to be added. Its bytes lie in the shared store and are found by
// offset, since a pointer would dangle when the store grows; the line number is kept for messages
// of the second pass.
struct Pending {
  int table;
  size_t line;
  size_t offset;  // into the byte store
  size_t length;
};

// Works in two passes. The first turns the whole input into records in memory and opens no
// database, so a bad line costs nothing. The second adds the records in input order with the
// database held exclusively, then raises the serial numbers, and takes its own additions out again
// if the engine refuses one.
int RunLoad(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kLoadHelp, true);
  std::vector<std::string> pos;
  if (!Positional("load", args, &pos) || pos.size() != 2) return Usage(kLoadHelp, false);
  const std::string& dir = pos[0];
  const std::string& file = pos[1];

  std::ifstream in;
  std::istream* input = &std::cin;
  if (file != "-") {
    in.open(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cspdb load: cannot read \"%s\": %s\n", file.c_str(),
                   std::strerror(errno));
      return kExitFailed;
    }
    input = &in;
  }

  // Read and check the whole file before anything is added.
  std::vector<Pending> records;
  std::vector<uint8_t> store;
  std::map<int, int64_t> largestId;  // tables whose ids the engine gives
  int errors = 0;
  std::string text;
  size_t lineNo = 0;
  std::vector<uint8_t> record;
  bool tooLong = false;
  while (ReadBoundedLine(*input, &text, kMaxLoadLine, &tooLong)) {
    // Blank and overlong lines are counted too, so the number in a message is the line's number in
    // the file.
    ++lineNo;
    // Prints the first 20 messages and merely counts the rest: with 23 bad lines, 20 are named and
    // the summary adds "... 3 more bad lines". Reading goes on after an error so that one run
    // shows as many as possible.
    auto report = [&](const std::string& message) {
      if (++errors <= 20) {
        std::fprintf(stderr, "%s:%zu: %s\n", file.c_str(), lineNo, message.c_str());
      }
    };
    if (tooLong) {
      report("the line is longer than " + std::to_string(kMaxLoadLine) + " bytes");
      continue;
    }
    // Accepts files with CR LF line ends; the LF was already taken off by ReadBoundedLine.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    nlohmann::ordered_json object;
    std::string error;
    if (!ParseLine(text, &object, &error)) {
      report(error);
      continue;
    }
    int table = 0;
    // {"table": N, "serialNumber": S}: the table's serial number as a dump
    // found it, above the ids of its records when the highest was deleted.
    if (object.is_object() && object.contains("serialNumber")) {
      int64_t serial = 0;
      if (!SerialNumberLine(object, &table, &serial, &error)) {
        report(error);
        continue;
      }
      // A new entry starts at 0 and the larger value wins, so the order of serial lines and
      // records in the file does not matter. Such a line adds no record and is not in the number
      // of records loaded.
      int64_t& largest = largestId[table];
      if (serial > largest) largest = serial;
      continue;
    }
    if (!JsonToRecord(object, &table, &record, &error)) {
      report(error);
      continue;
    }
    const schema::TableDef* def = schema::FindTable(table);
    // In a table of fixed-length records a first byte of FF means deleted, so such a record would
    // be stored and never seen again. Tables with variable records are exempt from this test.
    if (!def->variable && !record.empty() && record[0] == 0xFF) {
      report("the record would begin with the byte FF, which marks a deleted record");
      continue;
    }
    // A negative serialIdOffset stands for a table whose ids the engine does not give. For the
    // others the id inside the finished record is noted, to raise the serial number after the
    // load.
    if (def->serialIdOffset >= 0) {
      const int32_t id = rec::GetI32(record.data(), record.size(), def->serialIdOffset);
      int64_t& largest = largestId[table];
      if (id > largest) largest = id;
    }
    // The offset is the store's size before the bytes go in, so these two statements must keep
    // their order. Records of 100 and 60 bytes get offsets 0 and 100 and leave a store of 160
    // bytes.
    records.push_back(Pending{table, lineNo, store.size(), record.size()});
    store.insert(store.end(), record.begin(), record.end());
  }
  if (input->bad()) {
    std::fprintf(stderr, "cspdb load: error reading \"%s\"\n", file.c_str());
    return kExitFailed;
  }
  // The database has not been opened yet, which is what makes "nothing was added" true here
  // without any undoing.
  if (errors > 0) {
    if (errors > 20) std::fprintf(stderr, "... %d more bad lines\n", errors - 20);
    std::fprintf(stderr, "cspdb load: %d bad line%s; nothing was added\n", errors,
                 errors == 1 ? "" : "s");
    return kExitFailed;
  }

  Database db;
  // Exclusive use matters beyond speed: the undo works by record positions and by comparing each
  // table's last record, and a record added by another program meanwhile would be taken for one of
  // this run.
  if (!db.Open(dir, 2, "load")) return kExitFailed;

  // Add everything; on a failure take back what this run added, and say
  // so only when it is true.
  struct Added {
    // The handle belongs to `db` and is good until db.Close, so a rollback has to happen before
    // that.
    CDB_HANDLE handle;
    int32_t position;
  };
  std::vector<Added> added;
  added.reserve(records.size());
  // The engine calls that fill the scratch buffer are not told its size. It is therefore made at
  // least 64 KiB, and longer when a record of this load is longer.
  size_t longest = 1 << 16;
  for (const Pending& p : records) longest = std::max(longest, p.length);
  std::vector<uint8_t> scratch(longest);
  // The position of each table's last stored record before this run's next
  // add (0: none), to tell a record a refused add left behind.
  std::map<int, int32_t> lastStored;
  auto lastPosition = [&](CDB_HANDLE h, int table) -> int32_t {
    // Gives 0 when the table has no last record or it cannot be read. The call also moves the
    // handle's current record, so the position of a record just added has to be fetched before
    // this is used again.
    return CDB_LastRec(h, table, scratch.data()) != 0 ? CDB_GetFilePos(h) : 0;
  };
  // Deletes the records this run added, the last first; the number that
  // could not be deleted, with the engine's error of the first of them.
  auto rollback = [&](int* error) {
    size_t left = 0;
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
      bool deleted = false;
      // Deleting works on the current record, so each record is read by its position first. One
      // that is not found counts as taken back, because the aim is merely that it is gone.
      if (CDB_ReadRec(it->handle, it->position, scratch.data()) != 0)
        deleted = CDB_DeleteCurRec(it->handle) != 0;
      else
        deleted = db.LastError() == CDB_ERR_NOT_FOUND;  // no longer there
      // The && keeps the counter still for a deleted record, and the old value 0 picks out the
      // first failure. With three failures `left` ends at 3 and *error holds the engine's answer
      // to the first.
      if (!deleted && left++ == 0) *error = db.LastError();
    }
    return left;
  };
  // Ends a load that failed: what was added is taken out again, and the
  // message ends with what became of it.
  auto fail = [&](const std::string& message) {
    int error = 0;
    // The caller has built its message with the engine's error before this runs, since the
    // rollback makes engine calls of its own that can replace that error.
    const size_t left = rollback(&error);
    if (left == 0) {
      std::fprintf(stderr, "%s; nothing was added\n", message.c_str());
    } else {
      std::fprintf(stderr,
                   "%s; %zu of the %zu record%s added could not be taken out again (%s): "
                   "restore the database\n",
                   message.c_str(), left, added.size(), added.size() == 1 ? "" : "s",
                   EngineErrorText(error).c_str());
    }
    return kExitFailed;
  };
  for (const Pending& p : records) {
    CDB_HANDLE h = db.Table(p.table);
    if (h == 0)
      return fail("cspdb load: cannot open table " + std::to_string(p.table) + " (" +
                  EngineErrorText(db.LastError()) + ")");
    // Looked up once per table, before this run's first add to it. Later adds update the entry
    // themselves, so the last record is not read again for every record.
    auto known = lastStored.find(p.table);
    if (known == lastStored.end())
      known = lastStored.emplace(p.table, lastPosition(h, p.table)).first;
    if (CdbAddRecordKeepId(h, store.data() + p.offset, static_cast<int>(p.length)) == 0) {
      // The message is put together before lastPosition is called, as that is another engine call
      // and could change the error number being reported.
      const std::string message = file + ":" + std::to_string(p.line) +
                                  ": the engine refused the record (" +
                                  EngineErrorText(db.LastError()) + ")";
      // A refused add must leave no record; should one stand after the
      // table's last known record all the same, it is taken out with the
      // rest.
      const int32_t last = lastPosition(h, p.table);
      // Relies on an added record standing after the table's last one. With 4096 known and 4200
      // found, the record at 4200 came from the refused add and joins the list to be deleted; with
      // 4096 found again there is nothing more to take out.
      if (last > known->second) added.push_back(Added{h, last});
      return fail(message);
    }
    // The add leaves the new record current, so its position can be read at once. It goes into the
    // undo list and becomes the table's last known position for the next add.
    added.push_back(Added{h, CDB_GetFilePos(h)});
    known->second = added.back().position;
  }
  // Runs after all records are in, and a failure here takes them out as well. With ids 7 and 12
  // loaded and a line giving serialNumber 20, the serial number is raised to at least 20, so the
  // engine's next id is 21 or higher. A table whose largest value is 0 or less needs no raise.
  for (const auto& [table, largest] : largestId) {
    if (largest <= 0) continue;
    CDB_HANDLE h = db.Table(table);
    // The engine gives the serial number plus one to the next record.
    if (h == 0 || CdbRaiseSerialNumber(h, static_cast<uint32_t>(largest)) == 0)
      return fail("cspdb load: cannot raise the serial number of table " + std::to_string(table) +
                  " (" + EngineErrorText(db.LastError()) + ")");
  }
  // Closed before the success message: under the default durability, changes are on disk once the
  // tables are closed.
  db.Close();
  std::printf("Loaded %zu record%s\n", records.size(), records.size() == 1 ? "" : "s");
  return kExitOk;
}

// ---------------------------------------------------------------------------
// dump

const char kDumpHelp[] =
    "Usage: cspdb dump DIR TABLE\n"
    "Prints the records of TABLE (an engine table number or a data file name\n"
    "such as \"patient\") in data-file order as JSON Lines, each with its\n"
    "position, in the form `cspdb load` reads. Exits 1, after printing what\n"
    "it could read, when it had to pass over damaged data. A database this\n"
    "user cannot write (a read-only file system, another user's files) is\n"
    "read straight from its files, with a note saying why.\n";

// Whether the database in `dir` cannot be opened because this user cannot
// write it (a read-only file system, another user's files); the reason in
// *why.
bool CannotWriteDatabase(const std::string& dir, std::string* why) {
  // An answer other than 0 is no case for reading the files directly: 1 means the database opens
  // and 2 that there is none. Both are left to Database::Open, which prints the fitting message.
  if (CDB_InitDataBase(dir.c_str()) != 0) return false;
  const std::string lock = dir + "/cdb.lock";
  struct stat st {};
  // The lock file decides when it exists; otherwise the directory does, since the lock file would
  // have to be created in it.
  const std::string& probe = ::stat(lock.c_str(), &st) == 0 ? lock : dir;
  if (::access(probe.c_str(), W_OK) == 0) return false;
  // Just the three errors that mean "not writable by this user" lead to the direct read. Anything
  // else returns false, and the normal open then reports the failure.
  if (errno != EROFS && errno != EACCES && errno != EPERM) return false;
  *why = CdbLastAdminError();
  if (why->empty()) *why = probe + ": " + std::strerror(errno);
  return true;
}

// dump of a database this user cannot write: the records straight from the
// table's data file. Nobody can be changing a read-only database; another
// user's may be changing under the read, which the note says.
int DumpTableFile(const std::string& dir, const rec::Layout& layout, const std::string& why) {
  std::fprintf(stderr,
               "cspdb dump: the database in \"%s\" cannot be opened for writing (%s); its files "
               "are read as they are\n",
               dir.c_str(), why.c_str());
  const schema::TableDef* def = schema::FindTable(layout.table);
  int64_t largestId = 0;
  // The callback has no way to stop the read, so a failed write is remembered here. The && then
  // skips further writes, and the failure is reported once the read is over.
  bool written = true;
  CdbTableFileRead read;
  const int ok = CdbReadTableFile(
      dir.c_str(), layout.table,
      [&](uint32_t position, const uint8_t* data, size_t length) {
        std::string line = RecordToJson(layout, data, length, position).dump();
        line.push_back('\n');
        written = written && std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
        // The length test makes sure the four bytes of the id are really there: with an offset of
        // 0 a record needs at least 4 bytes to be looked at.
        if (def != nullptr && def->serialIdOffset >= 0 &&
            length >= size_t(def->serialIdOffset) + 4) {
          largestId = std::max<int64_t>(largestId, rec::GetI32(data, length, def->serialIdOffset));
        }
      },
      &read);
  if (ok == 0) {
    std::fprintf(stderr, "cspdb dump: cannot read table %d: %s\n", layout.table,
                 CdbLastAdminError());
    return kExitFailed;
  }
  // Same closing line as in the normal dump: written only when the serial number lies above every
  // id printed, so that a load does not give out the id of a deleted record again.
  if (def != nullptr && def->serialIdOffset >= 0 && static_cast<int64_t>(read.serial) > largestId) {
    nlohmann::ordered_json line;
    line["table"] = layout.table;
    line["serialNumber"] = read.serial;
    std::printf("%s\n", line.dump().c_str());
  }
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "cspdb dump: cannot write the output\n");
    return kExitFailed;
  }
  int code = kExitOk;
  // An unfinished change and damage are independent and may both be reported. Either makes the
  // exit status 1, although the records read have been printed by then.
  if (read.unfinishedChange) {
    std::fprintf(stderr,
                 "cspdb dump: table %d: a change was interrupted and is not in the data file "
                 "yet; the records printed are those before it\n",
                 layout.table);
    code = kExitFailed;
  }
  if (read.damaged > 0) {
    std::fprintf(stderr,
                 "cspdb dump: table %d: skipped %d damaged stretch%s of its data file (first: "
                 "%s); the records printed are those that could be read. Run cspdb check.\n",
                 layout.table, read.damaged, read.damaged == 1 ? "" : "es",
                 read.firstDamage.c_str());
    code = kExitFailed;
  }
  return code;
}

int RunDump(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kDumpHelp, true);
  std::vector<std::string> pos;
  if (!Positional("dump", args, &pos) || pos.size() != 2) return Usage(kDumpHelp, false);
  const rec::Layout* layout = LayoutByName(pos[1]);
  if (layout == nullptr) {
    std::fprintf(stderr, "cspdb dump: unknown table \"%s\"\n", pos[1].c_str());
    return kExitUsage;
  }
  // Asked before the normal open, which needs write access. The engine's database is closed before
  // the data file is read directly.
  if (std::string why; CannotWriteDatabase(pos[0], &why)) {
    CdbCloseDatabase();
    return DumpTableFile(pos[0], *layout, why);
  }
  Database db;
  if (!db.Open(pos[0], 1, "dump")) return kExitFailed;
  CDB_HANDLE h = db.Table(layout->table);
  if (h == 0) {
    std::fprintf(stderr, "cspdb dump: cannot open table %d (error %d)\n", layout->table,
                 db.LastError());
    return kExitFailed;
  }
  // Holds a whole record of a fixed-length table, but for a variable one no more than the layout's
  // size; longer records are fetched again in full in the loop.
  std::vector<uint8_t> buffer(layout->size);
  std::vector<uint8_t> whole;
  const schema::TableDef* def = schema::FindTable(layout->table);
  int64_t largestId = 0;
  int ok = CDB_FirstRec(h, layout->table, buffer.data());
  while (ok != 0) {
    const uint8_t* data = buffer.data();
    size_t length = buffer.size();
    if (layout->variable) {
      // With a layout size of 100, a record of 250 bytes is read again into `whole`, and one of 60
      // bytes is printed from the buffer with length 60, leaving out the unused tail. A negative
      // answer leaves the length at the buffer's size.
      const int total = CDB_GetVarRecLength(h);
      if (total > static_cast<int>(layout->size)) {
        whole.assign(static_cast<size_t>(total), 0);
        // Leaves the loop with the engine's error still set, so the test after the loop reports
        // it.
        if (CDB_ReadEntireVarRec(h, whole.data()) == 0) break;
        data = whole.data();
        length = whole.size();
      } else if (total >= 0) {
        length = static_cast<size_t>(total);
      }
    }
    std::string line = RecordToJson(*layout, data, length, CDB_GetFilePos(h)).dump();
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      std::fprintf(stderr, "cspdb dump: cannot write the output\n");
      return kExitFailed;
    }
    if (def != nullptr && def->serialIdOffset >= 0 && length >= size_t(def->serialIdOffset) + 4) {
      const int32_t id = rec::GetI32(data, length, def->serialIdOffset);
      if (id > largestId) largestId = id;
    }
    ok = CDB_NextRec(h, layout->table, buffer.data());
  }
  // The walk ends the same way at the end of the table and on a failure; the error number tells
  // them apart. It is fetched before any other engine call can change it. CDB_ERR_NOT_FOUND is the
  // normal end.
  const int error = db.LastError();
  if (error != CDB_ERR_NOT_FOUND && error != 0) {
    std::fprintf(stderr, "cspdb dump: reading table %d failed (error %d)\n", layout->table, error);
    return kExitFailed;
  }
  // Ids the engine gave are never given again: when the serial number lies
  // above every id still stored (the newest record was deleted), the dump
  // says so, and a load of it raises the serial number as far.
  if (def != nullptr && def->serialIdOffset >= 0) {
    const uint32_t serial = CdbGetSerialNumber(h);
    // With 12 as the largest id printed, a serial number of 15 adds a line and one of 12 does not,
    // because loading the records raises it to 12 anyway.
    if (static_cast<int64_t>(serial) > largestId) {
      nlohmann::ordered_json line;
      line["table"] = layout->table;
      line["serialNumber"] = serial;
      std::printf("%s\n", line.dump().c_str());
    }
  }
  // Records the walk passed over are not in the output: say so, and fail.
  std::string damage;
  const int damaged = CdbTableDamage(h, &damage);
  if (damaged > 0) {
    // stdout is buffered and stderr is not, so without this the message could appear ahead of the
    // records it speaks of.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "cspdb dump: table %d: skipped %d damaged stretch%s of its data file (first: "
                 "%s); the records printed are those that could be read. Run cspdb check.\n",
                 layout->table, damaged, damaged == 1 ? "" : "es", damage.c_str());
    return kExitFailed;
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// ---------------------------------------------------------------------------
// check and rebuild

const char kCheckHelp[] =
    "Usage: cspdb check DIR\n"
    "Verifies every data and index file of the practice database in DIR\n"
    "without changing anything. Prints one line per damage found and exits\n"
    "with 1 when there is any, 0 when the database is sound. Also lists the\n"
    "records whose link points at nothing (a note without its ledger entry or\n"
    "claim, claim information without its claim, a ledger entry without its\n"
    "patient), which also make it exit with 1, and warns about\n"
    "files other users can read and temporary files left by stopped programs,\n"
    "and refuses to check a database another program has open.\n";

// Whether the text of catalog.cdb is the one init writes for this catalogue.
bool CatalogueSound(const std::string& dir, std::string* why) {
  // A file that cannot be read gives an empty text and is reported as no catalogue; RunCheck asks
  // only after finding that the file exists.
  std::ifstream in(dir + "/catalog.cdb", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  // Compared byte for byte, including the order of AllTables. A change to the form in which the
  // catalogue is written has to be made here too, or sound databases would be reported.
  std::string want = "Cuspora practice database\nformat 1\n";
  for (size_t i = 0; i < count; ++i)
    want += "table " + std::to_string(all[i].table) + " " + all[i].fileName + "\n";
  if (text == want) return true;
  *why = text.rfind("Cuspora practice database\n", 0) != 0
             ? "catalog.cdb is not a practice database catalogue"
             : "catalog.cdb does not list the tables of this catalogue";
  return false;
}

// Files and folders the tools leave behind when they are stopped part way.
bool IsStrayTemporary(const std::string& name) {
  // rfind with position 0 tests the start of the name, while ".tmp." and ".new" may stand anywhere
  // in it. The two endings have 8 characters each; the size test keeps the subtraction from
  // wrapping around and asks for at least one character before the ending.
  return name.rfind(".cspdb-build-", 0) == 0 || name.find(".tmp.") != std::string::npos ||
         name.find(".new") != std::string::npos ||
         (name.size() > 8 && name.compare(name.size() - 8, 8, ".compact") == 0) ||
         (name.size() > 8 && name.compare(name.size() - 8, 8, ".salvage") == 0);
}

int RunCheck(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kCheckHelp, true);
  std::vector<std::string> pos;
  if (!Positional("check", args, &pos) || pos.size() != 1) return Usage(kCheckHelp, false);
  const std::string& dir = pos[0];
  // A program with tables open has data files with growth slack and index
  // files it has not written yet: checked now they would look damaged.
  // Exclusive use keeps programs out while the files are read.
  if (CDB_InitDataBase(dir.c_str()) == 1) {
    CDB_SESSION session = CDB_StartSession(1);
    // Mode 2 is refused while another program uses the database. When it is granted, this program
    // keeps it until CdbCloseDatabase below, after the files have been read.
    if (session != 0 && CDB_SetAccessMode(session, 2) == 0) {
      CdbCloseDatabase();
      std::fprintf(stderr,
                   "cspdb check: the database in \"%s\" is in use by another program; close it "
                   "and check again (open tables would look damaged)\n",
                   dir.c_str());
      return kExitFailed;
    }
  }
  int warnings = 0;
  // Warnings are about privacy and leftovers, not damage: they are printed but do not change the
  // exit status.
  auto warn = [&](const std::string& text) {
    ++warnings;
    std::printf("warning: %s\n", text.c_str());
  };
  std::error_code ec;
  // The mask 077 picks the rights of group and others: mode 0750 leaves 050 and is warned about,
  // mode 0700 leaves 0.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    warn(dir + " can be read or entered by other users; chmod 700 it (it holds patients' data)");
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // lstat looks at the entry itself. Symbolic links are passed over, as their own mode bits do
    // not say who can read the target.
    if (::lstat(entry.path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
      warn(name + " can be read by other users; chmod 600 it (it holds patients' data)");
    if (IsStrayTemporary(name))
      warn(name + " was left by a program that was stopped part way; it can be removed");
  }
  // Damage found here and not by the engine's check. It is kept apart until the engine's result is
  // known to be a count.
  int extra = 0;
  if (std::string why;
      ::stat((dir + "/catalog.cdb").c_str(), &st) == 0 && !CatalogueSound(dir, &why)) {
    std::printf("database: %s\n", why.c_str());
    ++extra;
  }
  // The tables needing each repair, for the advice at the end.
  std::set<std::string> toRebuild, toSalvage;
  bool needsOpen = false, needsPerson = false;
  // Calls back once per damage with the repair that helps. The callback prints the line at once
  // and sorts the table into the advice sets, where a table with several damages appears once.
  // Table 0 stands for the database as a whole; a negative result means the check could not be
  // done.
  int damages = CdbCheckDatabaseRepairs(
      dir.c_str(), [&](int table, const std::string& damage, CdbRepair repair) {
        const schema::TableDef* named = schema::FindTable(table);
        const std::string tableName = named != nullptr ? named->fileName : std::to_string(table);
        switch (repair) {
          case CdbRepair::kRebuild:
            toRebuild.insert(tableName);
            break;
          case CdbRepair::kSalvage:
            toSalvage.insert(tableName);
            break;
          case CdbRepair::kOpen:
            needsOpen = true;
            break;
          case CdbRepair::kNone:
            needsPerson = true;
            break;
        }
        if (table == 0) {
          std::printf("database: %s\n", damage.c_str());
        } else {
          const schema::TableDef* def = schema::FindTable(table);
          std::printf("table %d (%s): %s\n", table, def != nullptr ? def->fileName : "?",
                      damage.c_str());
        }
      });
  CdbCloseDatabase();
  if (damages < 0) {
    std::fprintf(stderr, "cspdb check: cannot check \"%s\": %s\n", pos[0].c_str(),
                 CdbLastAdminError());
    return kExitFailed;
  }
  // Added only after the test for a negative result: a failed check of -1 plus one bad catalogue
  // would make 0 and read as a sound database.
  damages += extra;
  (void)warnings;
  // Records left behind by a deleting run that was stopped part way.
  const int dangling = CheckPracticeLinks(dir);
  // Records with dangling links fail the check too, even when every file is intact.
  if (damages == 0 && dangling == 0) {
    std::printf("No damage found.\n");
    return kExitOk;
  }
  // Advice only of commands that can repair what was found: salvage also
  // builds the indexes of the tables it rewrites.
  for (const std::string& name : toSalvage) toRebuild.erase(name);
  if (damages > 0 && toSalvage.empty() && !needsOpen && !needsPerson) {
    std::printf("%d damage%s found; 'cspdb rebuild %s' rebuilds the index files.\n", damages,
                damages == 1 ? "" : "s", pos[0].c_str());
  } else if (damages > 0) {
    std::printf("%d damage%s found.\n", damages, damages == 1 ? "" : "s");
    // Puts a space before each name, so the result can follow the directory in the command line
    // directly: the names a and b give " a b", and an empty set gives nothing.
    auto list = [](const std::set<std::string>& names) {
      std::string out;
      for (const std::string& n : names) out += " " + n;
      return out;
    };
    if (!toSalvage.empty())
      std::printf(
          "'cspdb salvage %s%s' keeps the records that pass their checksums and sets the rest "
          "aside.\n",
          pos[0].c_str(), list(toSalvage).c_str());
    // rebuild takes one table or none. A single table is therefore named, while for two or more
    // the command is shown without names and rebuilds them all.
    if (!toRebuild.empty())
      std::printf("'cspdb rebuild %s%s' rebuilds the index files.\n", pos[0].c_str(),
                  toRebuild.size() == 1 ? list(toRebuild).c_str() : "");
    if (needsOpen)
      std::printf("An interrupted change is completed by the next program that opens its table.\n");
    if (needsPerson)
      std::printf(
          "No command of cspdb repairs a missing or foreign file or a change set aside; put back "
          "a snapshot ('cspdb restore') or a copy.\n");
  }
  if (dangling > 0)
    std::printf("%d record%s link%s to records that do not exist.\n", dangling,
                dangling == 1 ? "" : "s", dangling == 1 ? "s" : "");
  return kExitFailed;
}

const char kRebuildHelp[] =
    "Usage: cspdb rebuild DIR [TABLE]\n"
    "Rebuilds the index files of the practice database in DIR from its data\n"
    "files: of TABLE (a table number or data file name) or of every table.\n";

int RunRebuild(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kRebuildHelp, true);
  std::vector<std::string> pos;
  if (!Positional("rebuild", args, &pos) || pos.empty() || pos.size() > 2) {
    return Usage(kRebuildHelp, false);
  }
  // Table 0 asks the engine for every table; a table given on the command line replaces it.
  int table = 0;
  if (pos.size() == 2) {
    const rec::Layout* layout = LayoutByName(pos[1]);
    if (layout == nullptr) {
      std::fprintf(stderr, "cspdb rebuild: unknown table \"%s\"\n", pos[1].c_str());
      return kExitUsage;
    }
    table = layout->table;
  }
  const int rebuilt = CdbRebuildIndexes(pos[0].c_str(), table);
  if (rebuilt < 0) {
    std::fprintf(stderr, "cspdb rebuild: %s\n", CdbLastAdminError());
    return kExitFailed;
  }
  std::printf("Rebuilt the indexes of %d table%s\n", rebuilt, rebuilt == 1 ? "" : "s");
  return kExitOk;
}

const char kCompactHelp[] =
    "Usage: cspdb compact DIR [TABLE...]\n"
    "Rewrites the tables of the practice database in DIR without their deleted\n"
    "records, giving their space back: TABLE (a table number or data file\n"
    "name) or every table. Records keep their stored order and the indexes are\n"
    "built again. No other program may have the database open meanwhile.\n"
    "A table whose records are damaged is left as it is ('cspdb check').\n";

int RunCompact(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kCompactHelp, true);
  std::vector<std::string> pos;
  if (!Positional("compact", args, &pos) || pos.empty()) return Usage(kCompactHelp, false);
  // All names are looked up before the first table is rewritten, so a misspelt one ends the
  // command with nothing changed.
  std::vector<int> tables;
  for (size_t i = 1; i < pos.size(); ++i) {
    const rec::Layout* layout = LayoutByName(pos[i]);
    if (layout == nullptr) {
      std::fprintf(stderr, "cspdb compact: unknown table \"%s\"\n", pos[i].c_str());
      return kExitUsage;
    }
    tables.push_back(layout->table);
  }
  // Without names, one call with table 0 covers every table, and the loop below stays the same for
  // both forms.
  if (tables.empty()) tables.push_back(0);
  uint64_t givenBack = 0;
  int rewritten = 0;
  bool failed = false;
  bool refused = false;  // the database itself could not be taken: nothing was compacted
  for (int table : tables) {
    const int n = CdbCompactTables(pos[0].c_str(), table, [&](const CdbCompacted& c) {
      if (!c.error.empty()) return;  // listed with the failures below
      // A table with nothing to remove is mentioned only when it was asked for by name; a run over
      // every table lists just those that changed.
      if (c.removed == 0) {
        if (table != 0)
          std::printf("%s (table %d): no deleted records\n", c.fileName.c_str(), c.table);
        return;
      }
      // The sizes are unsigned, so a file that grew must not be subtracted: 1000 bytes before and
      // 1200 after count as 0 given back, not as a huge number.
      const uint64_t back = c.bytesBefore > c.bytesAfter ? c.bytesBefore - c.bytesAfter : 0;
      givenBack += back;
      std::printf("%s (table %d): %llu records kept, %llu deleted removed, %llu bytes given back\n",
                  c.fileName.c_str(), c.table, static_cast<unsigned long long>(c.records),
                  static_cast<unsigned long long>(c.removed),
                  static_cast<unsigned long long>(back));
      std::fflush(stdout);
    });
    if (n < 0) {
      std::fprintf(stderr, "cspdb compact: %s\n", CdbLastAdminError());
      failed = true;
      // A message that starts with "table " concerns that table, and the remaining ones are still
      // tried. Any other message is about the database itself, so going on would fail again; the
      // summary is then left out if no table had been rewritten before.
      if (std::string(CdbLastAdminError()).find("table ") != 0) {  // the database itself
        refused = rewritten == 0;
        break;
      }
    } else {
      rewritten += n;
    }
  }
  if (refused) return kExitFailed;
  std::printf("Compacted %d table%s, %llu bytes given back\n", rewritten, rewritten == 1 ? "" : "s",
              static_cast<unsigned long long>(givenBack));
  return failed ? kExitFailed : kExitOk;
}

const char kSalvageHelp[] =
    "Usage: cspdb salvage DIR [TABLE...]\n"
    "Salvages the tables of the practice database in DIR that 'cspdb check'\n"
    "finds damaged in their records: TABLE (a table number or data file name)\n"
    "or every table. A table whose header and file disagree, or whose records\n"
    "fail their checksums, keeps every record that passes its checksum and its\n"
    "layout, in stored order; everything else goes to a file set aside beside\n"
    "the data file (NAME.set-aside), named in the output. The indexes are built\n"
    "again. Sound tables are left as they are. No other program may have the\n"
    "database open meanwhile.\n";

int RunSalvage(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kSalvageHelp, true);
  std::vector<std::string> pos;
  if (!Positional("salvage", args, &pos) || pos.empty()) return Usage(kSalvageHelp, false);
  // As in compact, every name is resolved before any file is touched, and an empty list becomes
  // the single table 0, meaning all.
  std::vector<int> tables;
  for (size_t i = 1; i < pos.size(); ++i) {
    const rec::Layout* layout = LayoutByName(pos[i]);
    if (layout == nullptr) {
      std::fprintf(stderr, "cspdb salvage: unknown table \"%s\"\n", pos[i].c_str());
      return kExitUsage;
    }
    tables.push_back(layout->table);
  }
  if (tables.empty()) tables.push_back(0);
  int rewritten = 0;
  bool failed = false;
  for (int table : tables) {
    // Called per table with the outcome. Sound tables are mentioned only when asked for by name,
    // and failed ones are left to the engine's message after the call.
    const int n = CdbSalvageTables(pos[0].c_str(), table, [&](const CdbSalvaged& c) {
      if (!c.error.empty()) return;  // listed with the failures below
      if (!c.salvaged) {
        if (table != 0)
          std::printf("%s (table %d): sound, left as it is\n", c.fileName.c_str(), c.table);
        return;
      }
      std::printf("%s (table %d): %llu records kept, %llu deleted removed, %llu damaged set aside",
                  c.fileName.c_str(), c.table, static_cast<unsigned long long>(c.records),
                  static_cast<unsigned long long>(c.deleted),
                  static_cast<unsigned long long>(c.setAside));
      // A file name is given only when something was set aside in a file; the line is then
      // completed with its size and name before the newline.
      if (!c.setAsideFile.empty())
        std::printf(" (%llu bytes in %s)", static_cast<unsigned long long>(c.setAsideBytes),
                    c.setAsideFile.c_str());
      std::printf("\n");
      std::fflush(stdout);
    });
    if (n < 0) {
      std::fprintf(stderr, "cspdb salvage: %s\n", CdbLastAdminError());
      failed = true;
      // As in compact, a message not about one table ends the run. Here it returns at once,
      // without the summary, even when earlier tables were salvaged; their own lines have been
      // printed and flushed.
      if (std::string(CdbLastAdminError()).find("table ") != 0) return kExitFailed;
    } else {
      rewritten += n;
    }
  }
  std::printf("Salvaged %d table%s\n", rewritten, rewritten == 1 ? "" : "s");
  return failed ? kExitFailed : kExitOk;
}

const char kDurabilityHelp[] =
    "Usage: cspdb durability DIR [full|normal|off]\n"
    "Shows or sets how durable the changes of the practice database in DIR\n"
    "are. full: every change is on disk when its call returns. normal (the\n"
    "default): the files are always consistent and changes are on disk when a\n"
    "program closes its tables. off: nothing is synced (throwaway copies and\n"
    "tests only; a power cut may leave anything).\n";

int RunDurability(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kDurabilityHelp, true);
  std::vector<std::string> pos;
  if (!Positional("durability", args, &pos) || pos.empty() || pos.size() > 2)
    return Usage(kDurabilityHelp, false);
  struct stat st {};
  // Checked first, so that a mistyped directory is reported as such and no setting is made in it.
  if (::stat((pos[0] + "/catalog.cdb").c_str(), &st) != 0) {
    std::fprintf(stderr, "cspdb durability: no practice database in \"%s\"\n", pos[0].c_str());
    return kExitFailed;
  }
  if (pos.size() == 2) {
    if (pos[1] != "full" && pos[1] != "normal" && pos[1] != "off")
      return Usage(kDurabilityHelp, false);
    if (!CdbSetDurability(pos[0].c_str(), pos[1].c_str())) {
      std::fprintf(stderr, "cspdb durability: %s\n", CdbLastAdminError());
      return kExitFailed;
    }
  }
  // Asks the engine again instead of repeating the argument, so after a change the line shows the
  // setting now in force. Without a second argument this is all the command does.
  std::printf("durability %s\n", CdbDurability(pos[0].c_str()));
  return kExitOk;
}

}  // namespace

// Each line defines a static variable whose initialisation registers the command before main runs.
// The variable's name is made from the line number, so two of the same macro cannot share a line.
CSPDB_COMMAND("init", "create an empty practice database", RunInit);
CSPDB_COMMAND("load", "add the records of a JSON Lines file", RunLoad);
CSPDB_COMMAND("dump", "print a table's records as JSON Lines", RunDump);
CSPDB_COMMAND("check", "verify every data and index file", RunCheck);
CSPDB_COMMAND("rebuild", "rebuild index files from the data files", RunRebuild);
CSPDB_COMMAND("compact", "give back the space of deleted records", RunCompact);
CSPDB_COMMAND("salvage", "keep the sound records of damaged tables, set the rest aside",
              RunSalvage);
CSPDB_COMMAND("durability", "show or set how durable changes are (full, normal, off)",
              RunDurability);

}  // namespace cspdb
