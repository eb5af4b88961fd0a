// The engine side by side with SQLite on the same ledger data: bulk add,
// opening the filled table, a full walk in index order, random finds,
// walks of key-prefix sets and a rewrite of every record, then the engine's
// walk while another process adds entries (shared use). Each pair runs
// once in this order (each step needs the data the one before left) and the
// run ends with a table of the times and the ratios.
//
// SQLite: WAL journal, synchronous=NORMAL, memory-mapped I/O (2 GB) and a
// 256 MB page cache, one transaction per bulk step,
// prepared statements, the entry id as the integer primary key and an index
// on (guarantor, status, posted) matching the engine's index 58.
//
// CUSPORA_BENCH_RECORDS sets the number of ledger entries (default
// 1,000,000); CUSPORA_BENCH_DIR the directory for the files (default the
// system's temporary directory).
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/engine/src/engine_internal.h"

namespace fs = std::filesystem;

namespace {

// Compares the engine with SQLite by running the same steps on the same generated ledger and
// timing each one. main fills Config() first, registers the engine's steps, the shared walk and
// then SQLite's steps, and prints the ratios from the times RatioReporter collects. MakeEntry
// derives a record from its number alone, so both sides store identical data without keeping it in
// memory. TheEngine() and TheSql() hold the open handles between steps, which is why the steps
// depend on their order: bulk add creates the files, open leaves them open, and rewrite closes
// them again.
struct Setup {
  int records = 1000000;
  int guarantors = 50000;
  int finds = 100000;
  int sets = 10000;
  fs::path dir;
  std::vector<int32_t> findIds;        // entry ids to look up
  std::vector<int32_t> setGuarantors;  // guarantors whose entries are walked
};

// The library calls a benchmark function with nothing but its State, so the sizes and key lists
// reach it through this one static object. main must finish filling it before the benchmarks run.
Setup& Config() {
  static Setup setup;
  return setup;
}

// The ledger entry number `i`: ids in a shuffled order, about 20 entries
// per guarantor, a few statuses and posted flags.
void MakeEntry(int i, uint8_t* r) {
  const Setup& s = Config();
  // Fields not set below stay zero, and the whole buffer has defined bytes, which matters because
  // SQLite stores it entire as a blob.
  std::memset(r, 0, proclog::kSize);
  // The unsigned product wraps modulo 2^32 and scatters neighbouring numbers. For i = 1, h is
  // 2654435761, which gives patient 35762, date 112275 and amount -14239.
  const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  // 7919 is prime, so unless the record count is a multiple of it, i from 0 to records - 1 yields
  // each id from 1 to records once. With 1,000,000 records, i = 1 gives 7920 and i = 127 gives
  // 1005713 % 1000000 + 1 = 5714. The product is taken in 64 bits because it passes 2^32 at about
  // i = 542,000.
  const int32_t entry =
      static_cast<int32_t>((static_cast<uint64_t>(i) * 7919u) % static_cast<uint64_t>(s.records)) +
      1;
  static const char kStatus[] = {'f', 'i', 'Z', 'e'};
  rec::SetI32(r, proclog::kSize, proclog::PatientId, static_cast<int32_t>(h % 200000u) + 1);
  rec::SetI32(r, proclog::kSize, proclog::EntryId, entry);
  rec::SetI32(r, proclog::kSize, proclog::GuarantorId,
              static_cast<int32_t>((h >> 7) % static_cast<uint32_t>(s.guarantors)) + 1);
  // Status comes from bits 3 and 4 of h, the posted flag from bit 5 and the guarantor from bit 7
  // upwards, so the three key parts draw on separate bits. For i = 1 they are 'Z', 1 and, with
  // 50,000 guarantors, 37780.
  r[proclog::Status] = static_cast<uint8_t>(kStatus[(h >> 3) & 3]);
  r[proclog::PostedFlag] = static_cast<uint8_t>((h >> 5) & 1);
  rec::SetI32(r, proclog::kSize, proclog::Date, 109514 + static_cast<int32_t>(h % 9000u));
  rec::SetI32(r, proclog::kSize, proclog::Amount, static_cast<int32_t>(h % 100000u) - 50000);
  rec::SetChars(r, proclog::kSize, proclog::ProviderId, 4, "DDS1");
}

// ---------------------------------------------------------------------------
// The engine

struct Engine {
  // Zero means "not open" for both handles. Close relies on this when EngineBulkAdd calls it
  // before anything has been opened.
  CDB_SESSION session = 0;
  CDB_HANDLE ledger = 0;
  std::string dir;

  // Each call in the chain needs the one before it, and the first failure stops the chain. What
  // was obtained up to then stays in the members for a later Close to release.
  bool Open(benchmark::State& state) {
    if (CDB_InitDataBase(dir.c_str()) != 1 || (session = CDB_StartSession(1)) == 0 ||
        CDB_SetAccessMode(session, 2) == 0 ||
        (ledger = CDB_OpenFile(session, FN_PROC_LOG_DATA)) == 0) {
      state.SkipWithError("cannot open the engine's database");
      return false;
    }
    return true;
  }
  // Releases in the reverse order of Open: file, session, database. Zeroing the handles keeps a
  // second Close from passing on stale ones.
  void Close() {
    if (ledger != 0) CDB_CloseFile(ledger);
    if (session != 0) CDB_EndSession(session);
    CdbCloseDatabase();
    ledger = 0;
    session = 0;
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

void EngineBulkAdd(benchmark::State& state) {
  Engine& e = TheEngine();
  e.dir = (Config().dir / "engine").string();
  for (auto _ : state) {
    // Closing, wiping and creating the empty database are kept out of the time. The timed part
    // starts with opening it.
    state.PauseTiming();
    e.Close();
    fs::remove_all(e.dir);
    if (CdbCreateDatabase(e.dir.c_str()) != 1) {
      state.SkipWithError(CdbLastAdminError());
      return;
    }
    // Open initialises the database itself, so the one left by the creation is closed first.
    CdbCloseDatabase();
    state.ResumeTiming();
    if (!e.Open(state)) return;
    uint8_t r[proclog::kSize];
    for (int i = 0; i < Config().records; ++i) {
      MakeEntry(i, r);
      if (CDB_AddRec(e.ledger, r) == 0) {
        state.SkipWithError("add failed");
        return;
      }
    }
    // This close is inside the timed part, as are the commit, checkpoint and close in
    // SqliteBulkAdd, so both sides pay for writing their data out.
    e.Close();  // the table is written out and clean
  }
  state.SetItemsProcessed(state.iterations() * Config().records);
}

void EngineOpen(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  for (auto _ : state) {
    if (!e.Open(state)) return;
    // Reading the first record through the index makes the time cover everything up to the first
    // usable record, not just the return of the open call. SqliteOpen does the same with LIMIT 1.
    if (CDB_FirstRec(e.ledger, FN_PROC_LOG_IDX3, r) == 0) state.SkipWithError("empty table");
    state.PauseTiming();
    e.Close();
    state.ResumeTiming();
  }
  // Leave it open for the steps that follow.
  e.Open(state);
}

void EngineWalk(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    // The loop ends on the first 0, whether that is the end of the index or an error. The count
    // after the loop tells the two apart: a walk cut short gives fewer than the configured
    // records.
    for (int ok = CDB_FirstRec(e.ledger, FN_PROC_LOG_IDX3, r); ok != 0;
         ok = CDB_NextRec(e.ledger, FN_PROC_LOG_IDX3, r)) {
      ++n;
    }
    benchmark::DoNotOptimize(r);
  }
  if (n != Config().records) state.SkipWithError("the walk did not see every record");
  state.SetItemsProcessed(state.iterations() * n);
}

void EngineFind(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  uint8_t key[4];
  for (auto _ : state) {
    for (int32_t id : Config().findIds) {
      // The key is a bare four-byte buffer holding the id at offset 0, written by the same setter
      // that put it into the record. The ids come from the range MakeEntry fills, so a miss is
      // reported as an error.
      rec::SetI32(key, 4, 0, id);
      if (CDB_FindRec(e.ledger, FN_PROC_LOG_IDX2, key, r) == 0) {
        state.SkipWithError("an entry was not found");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Config().findIds.size()));
}

void EngineSets(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  // The guarantor fills the first four bytes and the last two stay zero. The 4 given to
  // CDB_StartSet matches the guarantor's width, the counterpart of "WHERE guarantor = ?" in
  // SqliteSets.
  uint8_t key[6] = {};
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    for (int32_t g : Config().setGuarantors) {
      rec::SetI32(key, 6, 0, g);
      CDB_SET set = CDB_StartSet(e.ledger, FN_PROC_LOG_IDX3, 0, key, r, 4);
      // Guarantors are drawn at random and one may have no entries, so a set that does not start
      // is passed over and not treated as a failure.
      if (set == 0) continue;
      // Starting the set already delivers its first record in r, so it is counted before
      // CDB_NextRecInSet is asked for more. A guarantor with 20 entries gives 1 + 19.
      ++n;
      while (CDB_NextRecInSet(set, r) != 0) ++n;
      CDB_EndSet(set);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Printed on both sides, so a reader can check that the engine and SQLite walked the same number
  // of records.
  state.counters["records"] = static_cast<double>(n);
}

void EngineRewrite(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    // The walk uses FN_PROC_LOG_IDX1 and not FN_PROC_LOG_IDX3, because flipping the posted flag
    // moves a record within the index on guarantor, status and posted. A walk in that order could
    // meet the same record again further on.
    for (int ok = CDB_FirstRec(e.ledger, FN_PROC_LOG_IDX1, r); ok != 0;
         ok = CDB_NextRec(e.ledger, FN_PROC_LOG_IDX1, r)) {
      r[proclog::PostedFlag] ^= 1;  // a key part of index 58
      rec::SetI32(r, proclog::kSize, proclog::Amount,
                  rec::GetI32(r, proclog::kSize, proclog::Amount) + 1);
      if (CDB_WriteRec(e.ledger, r) == 0) {
        state.SkipWithError("rewrite failed");
        return;
      }
      ++n;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  // A failed rewrite returns before this close, so EngineSharedWalk closes once more on its own
  // account.
  e.Close();
}

// Shared use: this process walks the whole ledger in index order while
// another process adds entries to it. Each step of the walk first takes up
// the other's changes (through the ring of recent changes, so in time
// proportional to the change, not to the table); a step the change
// overtook returns 160 and the next one goes on from the same place.
void EngineSharedWalk(benchmark::State& state) {
  Engine& e = TheEngine();
  // The database must be closed before the fork, so that the child does not inherit open handles
  // and each process opens it for itself.
  e.Close();
  // Ordinary memory would be copied by the fork and each process would see its own values. A
  // shared anonymous mapping stays common to both, so the two atomics work as signals between
  // them.
  auto* shared = static_cast<std::atomic<int64_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) {
    state.SkipWithError("no shared memory");
    return;
  }
  std::atomic<int64_t>& added = shared[0];
  std::atomic<int64_t>& stop = shared[1];
  // -1 means the writer is not ready. It sets 0 once its table is open, and counts up from there.
  added = -1;
  stop = 0;
  const pid_t writer = fork();
  // The child leaves through _exit on every path, so it does not run the parent's exit handlers,
  // flush its buffered output again or go on with the remaining benchmarks. Status 1 means it
  // could not open the database, 2 that an add failed, 0 that it was told to stop.
  if (writer == 0) {
    CDB_SESSION s = 0;
    CDB_HANDLE h = 0;
    if (CDB_InitDataBase(e.dir.c_str()) != 1 || (s = CDB_StartSession(1)) == 0 ||
        CDB_SetAccessMode(s, 1) == 0 || (h = CDB_OpenFile(s, FN_PROC_LOG_DATA)) == 0)
      _exit(1);
    uint8_t r[proclog::kSize];
    added = 0;
    // The numbers carry on from where the bulk add ended, and adding goes on until the parent sets
    // stop, so the walk has company for its whole length.
    for (int i = Config().records; stop.load() == 0; ++i) {
      MakeEntry(i, r);
      if (CDB_AddRec(h, r) == 0) _exit(2);
      ++added;
    }
    CDB_CloseFile(h);
    CdbCloseDatabase();
    _exit(0);
  }
  CDB_SESSION s = 0;
  CDB_HANDLE h = 0;
  if (CDB_InitDataBase(e.dir.c_str()) != 1 || (s = CDB_StartSession(1)) == 0 ||
      CDB_SetAccessMode(s, 1) == 0 || (h = CDB_OpenFile(s, FN_PROC_LOG_DATA)) == 0) {
    // There is no return here: the writer still has to be stopped and waited for, and the mapping
    // released, further down.
    state.SkipWithError("cannot open the database in shared use");
  }
  while (added.load() < 0 && waitpid(writer, nullptr, WNOHANG) == 0) usleep(1000);
  int64_t n = 0, overtaken = 0, addedBefore = added.load();
  // The pickup counters keep running, so a copy is taken after the open and the results report the
  // difference, which belongs to the walk alone.
  const cdb::PickupCounts pickupsBefore = cdb::g_pickups;
  uint8_t r[proclog::kSize];
  for (auto _ : state) {
    if (h == 0) break;
    n = 0;
    // Read again at the start of the walk to leave out what was added while waiting. If the count
    // is 40 here and 1,240 afterwards, added_meanwhile is 1,200.
    addedBefore = added.load();
    int ok = CDB_FirstRec(h, FN_PROC_LOG_IDX3, r);
    for (;;) {
      // A 0 from a step can mean "overtaken by a change" or "finished", and the session's error
      // number decides which. An overtaken step delivers no record, so it is counted apart from n
      // and the loop asks for the next one. Any other error ends the walk like the end of the
      // index, and a short count then shows up in the check below.
      if (ok != 0) {
        ++n;
      } else if (CDB_GetLastErrorNum(s) == CDB_ERR_INDEX_CHANGED) {
        ++overtaken;
      } else {
        break;
      }
      ok = CDB_NextRec(h, FN_PROC_LOG_IDX3, r);
    }
    benchmark::DoNotOptimize(r);
  }
  const int64_t addedDuring = added.load() - addedBefore;
  // The flag has to be set before the wait, since the writer loops until it sees it. Waiting also
  // ensures that the other process has left the database before this one closes it.
  stop = 1;
  int status = 0;
  waitpid(writer, &status, 0);
  if (h != 0) CDB_CloseFile(h);
  if (s != 0) CDB_EndSession(s);
  CdbCloseDatabase();
  munmap(shared, 4096);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("the adding process failed");
  } else if (n < Config().records) {
    // The test is for fewer and not for a different number, as in EngineWalk, because the walk may
    // also see entries added while it runs.
    state.SkipWithError("the walk did not see every record");
  }
  state.counters["added_meanwhile"] = double(addedDuring);
  state.counters["steps_overtaken"] = double(overtaken);
  state.counters["from_ring"] = double(cdb::g_pickups.fromRing - pickupsBefore.fromRing);
  state.counters["rebuilt"] = double(cdb::g_pickups.rebuilt - pickupsBefore.rebuilt);
  state.SetItemsProcessed(state.iterations() * n);
}

// ---------------------------------------------------------------------------
// SQLite

struct Sql {
  sqlite3* db = nullptr;
  std::string path;

  bool Exec(const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The caller owns the statement and must finalize it. If the SQL does not compile, st stays
  // null.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  }
  // A failed sqlite3_open can still leave a handle in db, which Close releases later. Apart from
  // the WAL mode, which the file remembers, these settings belong to the connection and are made
  // again at each open. A negative cache_size counts KiB, so -262144 is 256 MB.
  bool Open() {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // Memory-mapped reads and a cache that holds the table, as the engine
    // maps its files.
    return Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=NORMAL") &&
           Exec("PRAGMA mmap_size=2147483648") && Exec("PRAGMA cache_size=-262144");
  }
  // sqlite3_close refuses while a statement is still unfinalized, so the steps finalize theirs
  // before calling this.
  void Close() {
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
  }
};

Sql& TheSql() {
  static Sql sql;
  return sql;
}

void SqliteBulkAdd(benchmark::State& state) {
  Sql& s = TheSql();
  s.path = (Config().dir / "ledger.sqlite").string();
  for (auto _ : state) {
    state.PauseTiming();
    s.Close();
    // The -wal and -shm files go together with the database, since a leftover log must not meet a
    // new file of the same name. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(s.path + suffix);
    state.ResumeTiming();
    // The index exists before the rows do, so each insert also maintains it. An INTEGER PRIMARY
    // KEY is SQLite's own row id, so a find by entry needs no second index. BEGIN puts all inserts
    // into one transaction instead of one each.
    if (!s.Open() ||
        !s.Exec("CREATE TABLE ledger(entry INTEGER PRIMARY KEY, guarantor INTEGER, status "
                "INTEGER, posted INTEGER, rec BLOB)") ||
        !s.Exec("CREATE INDEX ledger58 ON ledger(guarantor, status, posted)") || !s.Exec("BEGIN")) {
      state.SkipWithError("cannot create the SQLite database");
      return;
    }
    sqlite3_stmt* st = s.Prepare("INSERT INTO ledger VALUES(?, ?, ?, ?, ?)");
    uint8_t r[proclog::kSize];
    for (int i = 0; i < Config().records; ++i) {
      MakeEntry(i, r);
      sqlite3_bind_int(st, 1, rec::GetI32(r, proclog::kSize, proclog::EntryId));
      sqlite3_bind_int(st, 2, rec::GetI32(r, proclog::kSize, proclog::GuarantorId));
      sqlite3_bind_int(st, 3, r[proclog::Status]);
      sqlite3_bind_int(st, 4, r[proclog::PostedFlag]);
      // SQLITE_STATIC makes SQLite use r in place without copying it, so the buffer must stay
      // unchanged until the step is done.
      sqlite3_bind_blob(st, 5, r, proclog::kSize, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError("insert failed");
        return;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    s.Exec("COMMIT");
    // Moves the log's content into the database file and cuts the log to nothing, so SqliteOpen
    // starts from a clean file. It has to follow COMMIT.
    s.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    s.Close();
  }
  state.SetItemsProcessed(state.iterations() * Config().records);
}

void SqliteOpen(benchmark::State& state) {
  Sql& s = TheSql();
  for (auto _ : state) {
    if (!s.Open()) {
      state.SkipWithError("cannot open");
      return;
    }
    // SQLite puts off reading the file until it is needed, so opening alone would measure little.
    // Fetching one row makes it read the schema and the index.
    sqlite3_stmt* st =
        s.Prepare("SELECT rec FROM ledger ORDER BY guarantor, status, posted LIMIT 1");
    if (st == nullptr || sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("empty table");
    sqlite3_finalize(st);
    state.PauseTiming();
    s.Close();
    state.ResumeTiming();
  }
  s.Open();
}

void SqliteWalk(benchmark::State& state) {
  Sql& s = TheSql();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    sqlite3_stmt* st = s.Prepare("SELECT rec FROM ledger ORDER BY guarantor, status, posted");
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The blob pointer is valid only until the next step or reset. Copying it also makes SQLite
      // deliver the whole record into a buffer, as the engine does.
      std::memcpy(r, sqlite3_column_blob(st, 0), proclog::kSize);
      ++n;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void SqliteFind(benchmark::State& state) {
  Sql& s = TheSql();
  uint8_t r[proclog::kSize];
  // Prepared before the loop, so compiling the SQL is not part of the time.
  sqlite3_stmt* st = s.Prepare("SELECT rec FROM ledger WHERE entry = ?");
  for (auto _ : state) {
    for (int32_t id : Config().findIds) {
      sqlite3_bind_int(st, 1, id);
      if (sqlite3_step(st) != SQLITE_ROW) {
        state.SkipWithError("an entry was not found");
        // Leaves the loop and does not return, so the statement is still finalized below.
        break;
      }
      std::memcpy(r, sqlite3_column_blob(st, 0), proclog::kSize);
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(r);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Config().findIds.size()));
}

void SqliteSets(benchmark::State& state) {
  Sql& s = TheSql();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  sqlite3_stmt* st =
      s.Prepare("SELECT rec FROM ledger WHERE guarantor = ? ORDER BY guarantor, status, posted");
  for (auto _ : state) {
    n = 0;
    for (int32_t g : Config().setGuarantors) {
      sqlite3_bind_int(st, 1, g);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::memcpy(r, sqlite3_column_blob(st, 0), proclog::kSize);
        ++n;
      }
      // A statement has to be reset before a new value can be bound to it. A guarantor without
      // entries yields no rows and adds nothing to n.
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(r);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["records"] = static_cast<double>(n);
}

void SqliteRewrite(benchmark::State& state) {
  Sql& s = TheSql();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    s.Exec("BEGIN");
    // Walks by the primary key, which the update leaves alone. In the order of ledger58 a changed
    // posted flag could bring a row up again.
    sqlite3_stmt* walk = s.Prepare("SELECT rec FROM ledger ORDER BY entry");
    sqlite3_stmt* update = s.Prepare("UPDATE ledger SET posted = ?, rec = ? WHERE entry = ?");
    while (sqlite3_step(walk) == SQLITE_ROW) {
      std::memcpy(r, sqlite3_column_blob(walk, 0), proclog::kSize);
      r[proclog::PostedFlag] ^= 1;
      rec::SetI32(r, proclog::kSize, proclog::Amount,
                  rec::GetI32(r, proclog::kSize, proclog::Amount) + 1);
      // The posted flag is held twice, in its own indexed column and inside rec, and both must
      // change together. The amount exists only in rec.
      sqlite3_bind_int(update, 1, r[proclog::PostedFlag]);
      sqlite3_bind_blob(update, 2, r, proclog::kSize, SQLITE_STATIC);
      sqlite3_bind_int(update, 3, rec::GetI32(r, proclog::kSize, proclog::EntryId));
      if (sqlite3_step(update) != SQLITE_DONE) {
        state.SkipWithError("update failed");
        break;
      }
      sqlite3_reset(update);
      ++n;
    }
    sqlite3_finalize(walk);
    sqlite3_finalize(update);
    s.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * n);
  s.Close();
}

// ---------------------------------------------------------------------------
// The summary: engine time, SQLite time and their ratio per operation.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each time in seconds for main's table, then lets the console reporter print as usual. A
  // time of 2500 in milliseconds is divided by 1000 to give 2.5. A failed run stores no time, so
  // its row in the table reads "not run".
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      // Adjusted times are in the run's time unit, per iteration.
      seconds_[run.benchmark_name()] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Compares just the beginning, because the library appends its settings to the name, as in
  // "engine/find/iterations:1/real_time". No registered name may therefore be the start of
  // another. -1 means no time was recorded.
  double Seconds(const std::string& name) const {
    for (const auto& [full, s] : seconds_) {
      if (full.rfind(name, 0) == 0) return s;
    }
    return -1;
  }
  bool failed() const { return failed_; }

 private:
  std::map<std::string, double> seconds_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Setup& s = Config();
  if (const char* n = std::getenv("CUSPORA_BENCH_RECORDS"))
    s.records = std::max(1000, std::atoi(n));
  // Keeps about 20 entries per guarantor at any size: 1,000,000 records give 50,000 guarantors,
  // and the smallest run of 1,000 gives 50.
  s.guarantors = std::max(10, s.records / 20);
  s.finds = std::min(100000, s.records);
  s.sets = std::min(10000, s.guarantors);
  const char* base = std::getenv("CUSPORA_BENCH_DIR");
  // The process id keeps runs at the same time apart. It also means the removal at the end takes
  // this subdirectory and not the directory the user named.
  s.dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
          ("cuspora_bench_" + std::to_string(::getpid()));
  fs::create_directories(s.dir);
  // A fixed seed repeats the same choice from run to run, and both sides read the same lists. An
  // id may be drawn more than once.
  std::mt19937 random(2005);
  for (int i = 0; i < s.finds; ++i) {
    s.findIds.push_back(std::uniform_int_distribution<int32_t>(1, s.records)(random));
  }
  for (int i = 0; i < s.sets; ++i) {
    s.setGuarantors.push_back(std::uniform_int_distribution<int32_t>(1, s.guarantors)(random));
  }

  struct Pair {
    const char* label;
    const char* engine;
    void (*engineFn)(benchmark::State&);
    const char* sqlite;
    void (*sqliteFn)(benchmark::State&);
  };
  const Pair pairs[] = {
      {"bulk add", "engine/bulk_add", EngineBulkAdd, "sqlite/bulk_add", SqliteBulkAdd},
      {"open a clean table", "engine/open", EngineOpen, "sqlite/open", SqliteOpen},
      {"full walk in index order", "engine/walk_index", EngineWalk, "sqlite/walk_index",
       SqliteWalk},
      {"random finds", "engine/find", EngineFind, "sqlite/find", SqliteFind},
      {"key-prefix set walks", "engine/set_walks", EngineSets, "sqlite/set_walks", SqliteSets},
      {"rewrite every record", "engine/rewrite_all", EngineRewrite, "sqlite/rewrite_all",
       SqliteRewrite},
  };
  // The engine's steps in order, then SQLite's: each side keeps its own
  // database open from one step to the next.
  for (const Pair& p : pairs) {
    // One iteration is required, because a step changes the data the next one starts from. Real
    // time is used because waiting for the disk does not show in processor time.
    benchmark::RegisterBenchmark(p.engine, p.engineFn)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Stands after the engine's rewrite, which leaves the database closed, and outside the pairs
  // because SQLite has no matching step.
  benchmark::RegisterBenchmark("engine/shared_walk", EngineSharedWalk)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const Pair& p : pairs) {
    benchmark::RegisterBenchmark(p.sqlite, p.sqliteFn)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%d ledger entries (%d finds, %d guarantor sets)\n", s.records, s.finds, s.sets);
  std::printf("%-26s %12s %12s %9s  %s\n", "operation", "engine s", "sqlite s", "ratio",
              "goal: engine <= sqlite");
  bool allMet = true;
  for (const Pair& p : pairs) {
    const double e = reporter.Seconds(p.engine);
    const double q = reporter.Seconds(p.sqlite);
    // A negative time means the step failed or was left out, for instance by a filter on the
    // command line.
    if (e < 0 || q < 0) {
      std::printf("%-26s %12s\n", p.label, "not run");
      continue;
    }
    const bool met = e <= q;
    allMet = allMet && met;
    std::printf("%-26s %12.3f %12.3f %9.2f  %s\n", p.label, e, q, q > 0 ? e / q : 0.0,
                met ? "met" : "NOT MET");
  }
  const double open = reporter.Seconds("engine/open");
  if (open >= 0) {
    std::printf("%-26s %12.3f %12s %9s  %s\n", "open (goal < 0.5 s)", open, "", "",
                open < 0.5 ? "met" : "NOT MET");
  }
  std::printf("(ratio = engine time / SQLite time; below 1 the engine is faster)\n");
  const double alone = reporter.Seconds("engine/walk_index");
  const double shared = reporter.Seconds("engine/shared_walk");
  if (alone > 0 && shared >= 0) {
    std::printf("\n%-26s %12s %12s %9s\n", "shared use", "shared s", "alone s", "ratio");
    std::printf("%-26s %12.3f %12.3f %9.2f\n", "walk while another adds", shared, alone,
                shared / alone);
    std::printf(
        "(the walk in index order while another process adds ledger entries, beside\n"
        " the same walk with the database to itself)\n");
  }
  // With an error code the removal does not throw, so leftover files cannot change the result of
  // the run.
  std::error_code ec;
  fs::remove_all(s.dir, ec);
  return reporter.failed() ? 1 : 0;
}
