// The engine side by side with SQLite on the same ledger data: bulk add,
// opening the filled table, a full walk in index order, random finds,
// walks of key-prefix sets and a rewrite of every record, then the engine's
// walk while another process changes the ledger at a fixed rate (shared
// use), and adds and rewrites one change at a time at each durability
// level. Each pair runs once in this order (each step needs the data the
// one before left) and the run ends with tables of the times and ratios.
//
// SQLite: WAL journal, synchronous=NORMAL, memory-mapped I/O (2 GB) and a
// 256 MB page cache, one transaction per bulk step,
// prepared statements, the entry id as the integer primary key and an index
// on (guarantor, status, posted) matching the engine's index 58.
//
// CUSPORA_BENCH_RECORDS sets the number of ledger entries (default
// 1,000,000); CUSPORA_BENCH_DIR the directory for the files (default the
// system's temporary directory); CUSPORA_BENCH_DURABLE the changes of the
// durability steps (default 5,000); CUSPORA_BENCH_SHARED_RATE the changes a
// second of the other process in the shared walk (default 1,000) and
// CUSPORA_BENCH_SHARED_LIMIT the seconds the walk may take (default 120).
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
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

struct Setup {
  int records = 1000000;
  int guarantors = 50000;
  int finds = 100000;
  int sets = 10000;
  int durable = 5000;        // changes of the durability steps, one call (or transaction) each
  double sharedLimit = 120;  // seconds the shared walk may take
  int sharedRate = 1000;     // changes a second of the other process in the shared walk
  fs::path dir;
  std::vector<int32_t> findIds;        // entry ids to look up
  std::vector<int32_t> setGuarantors;  // guarantors whose entries are walked
};

Setup& Config() {
  static Setup setup;
  return setup;
}

// The ledger entry number `i`: ids in a shuffled order, about 20 entries
// per guarantor, a few statuses and posted flags.
void MakeEntry(int i, uint8_t* r) {
  const Setup& s = Config();
  std::memset(r, 0, proclog::kSize);
  const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  const int32_t entry =
      static_cast<int32_t>((static_cast<uint64_t>(i) * 7919u) % static_cast<uint64_t>(s.records)) +
      1;
  static const char kStatus[] = {'f', 'i', 'Z', 'e'};
  rec::SetI32(r, proclog::kSize, proclog::PatientId, static_cast<int32_t>(h % 200000u) + 1);
  rec::SetI32(r, proclog::kSize, proclog::EntryId, entry);
  rec::SetI32(r, proclog::kSize, proclog::GuarantorId,
              static_cast<int32_t>((h >> 7) % static_cast<uint32_t>(s.guarantors)) + 1);
  r[proclog::Status] = static_cast<uint8_t>(kStatus[(h >> 3) & 3]);
  r[proclog::PostedFlag] = static_cast<uint8_t>((h >> 5) & 1);
  rec::SetI32(r, proclog::kSize, proclog::Date, 109514 + static_cast<int32_t>(h % 9000u));
  rec::SetI32(r, proclog::kSize, proclog::Amount, static_cast<int32_t>(h % 100000u) - 50000);
  rec::SetChars(r, proclog::kSize, proclog::ProviderId, 4, "DDS1");
}

// ---------------------------------------------------------------------------
// The engine

struct Engine {
  CDB_SESSION session = 0;
  CDB_HANDLE ledger = 0;
  std::string dir;

  bool Open(benchmark::State& state) {
    if (CDB_InitDataBase(dir.c_str()) != 1 || (session = CDB_StartSession(1)) == 0 ||
        CDB_SetAccessMode(session, 2) == 0 ||
        (ledger = CDB_OpenFile(session, FN_PROC_LOG_DATA)) == 0) {
      state.SkipWithError("cannot open the engine's database");
      return false;
    }
    return true;
  }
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
    state.PauseTiming();
    e.Close();
    fs::remove_all(e.dir);
    if (CdbCreateDatabase(e.dir.c_str()) != 1) {
      state.SkipWithError(CdbLastAdminError());
      return;
    }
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
    e.Close();  // the table is written out and clean
  }
  state.SetItemsProcessed(state.iterations() * Config().records);
}

void EngineOpen(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  for (auto _ : state) {
    if (!e.Open(state)) return;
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
  uint8_t key[6] = {};
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    for (int32_t g : Config().setGuarantors) {
      rec::SetI32(key, 6, 0, g);
      CDB_SET set = CDB_StartSet(e.ledger, FN_PROC_LOG_IDX3, 0, key, r, 4);
      if (set == 0) continue;
      ++n;
      while (CDB_NextRecInSet(set, r) != 0) ++n;
      CDB_EndSet(set);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["records"] = static_cast<double>(n);
}

void EngineRewrite(benchmark::State& state) {
  Engine& e = TheEngine();
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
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
  e.Close();
}

// The shared walk's figures besides its time.
struct SharedFigures {
  double aloneSeconds = -1;  // the same walk in shared use with no other process changing
  int64_t changes = 0;       // changes the other process made during the walk
  int64_t adds = 0, rewrites = 0, deletes = 0;
  double rate = 0;        // changes a second it reached during the walk
  double rateAlone = 0;   // the same in the second before the walk, with nothing walking
  bool finished = false;  // the walk reached the end within the limit
  int64_t steps = 0;      // records it had read
};

SharedFigures& Shared() {
  static SharedFigures figures;
  return figures;
}

// One walk of the whole ledger in index order in shared use; a step a
// change overtook returns 160 and the next one goes on from the same place.
// The walk gives up after `limit` seconds (0: none); *finished says whether
// it reached the end.
int64_t SharedWalkOnce(CDB_SESSION s, CDB_HANDLE h, int64_t* overtaken, double limit,
                       bool* finished) {
  uint8_t r[proclog::kSize];
  int64_t n = 0;
  *finished = false;
  const auto start = std::chrono::steady_clock::now();
  int ok = CDB_FirstRec(h, FN_PROC_LOG_IDX3, r);
  for (;;) {
    if (limit > 0 && (n & 255) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit)
      return n;
    if (ok != 0) {
      ++n;
    } else if (CDB_GetLastErrorNum(s) == CDB_ERR_INDEX_CHANGED) {
      ++*overtaken;
    } else {
      break;
    }
    ok = CDB_NextRec(h, FN_PROC_LOG_IDX3, r);
  }
  benchmark::DoNotOptimize(r);
  *finished = true;
  return n;
}

// Shared use: this process walks the whole ledger in index order while
// another process changes it at a fixed rate (CUSPORA_BENCH_SHARED_RATE,
// default 1,000 changes a second, far above a busy practice), in turns an
// add, a rewrite of an entry it added (a key part of index 58 changes) and
// a deletion of the oldest entry it added. Each step of the walk first
// takes up the other's changes (through the ring of recent changes, so in
// time proportional to the change, not to the table). A fixed rate makes
// the figure the cost of taking changes up, not a race between the two
// processes: the summary shows the walk's time beside the same walk with
// nothing changing, and the difference per change taken up.
//
// The database runs at durability "off" for this step: in shared use every
// change is written through with two syncs at "normal", which on this
// machine's disk alone would hold the other process below the rate.
void EngineSharedWalk(benchmark::State& state) {
  Engine& e = TheEngine();
  e.Close();
  CdbSetDurability(e.dir.c_str(), "off");
  auto* shared = static_cast<std::atomic<int64_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) {
    state.SkipWithError("no shared memory");
    return;
  }
  std::atomic<int64_t>& ready = shared[0];
  std::atomic<int64_t>& stop = shared[1];
  std::atomic<int64_t>& go = shared[2];
  std::atomic<int64_t>* counts = &shared[3];  // adds, rewrites, deletes
  ready = 0;
  stop = 0;
  go = 0;
  counts[0] = counts[1] = counts[2] = 0;
  const pid_t writer = fork();
  if (writer == 0) {
    CDB_SESSION s = 0;
    CDB_HANDLE h = 0;
    if (CDB_InitDataBase(e.dir.c_str()) != 1 || (s = CDB_StartSession(1)) == 0 ||
        CDB_SetAccessMode(s, 1) == 0 || (h = CDB_OpenFile(s, FN_PROC_LOG_DATA)) == 0)
      _exit(1);
    ready = 1;
    while (go.load() == 0 && stop.load() == 0) usleep(1000);
    uint8_t r[proclog::kSize];
    std::vector<int32_t> mine;  // positions of the entries this process added, oldest first
    size_t oldest = 0;
    const auto start = std::chrono::steady_clock::now();
    const double interval = 1.0 / Config().sharedRate;
    for (int64_t i = 0; stop.load() == 0; ++i) {
      // The change number i is due at start + i / rate.
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(interval * double(i)));
      std::this_thread::sleep_until(due);
      const int kind = static_cast<int>(i % 3);
      if (kind == 0 || oldest >= mine.size()) {
        MakeEntry(Config().records + static_cast<int>(i), r);
        if (CDB_AddRec(h, r) == 0) _exit(2);
        mine.push_back(CDB_GetFilePos(h));
        ++counts[0];
      } else if (kind == 1) {
        if (CDB_ReadRec(h, mine.back(), r) == 0) _exit(3);
        r[proclog::PostedFlag] ^= 1;
        if (CDB_WriteRec(h, r) == 0) _exit(4);
        ++counts[1];
      } else {
        if (CDB_ReadRec(h, mine[oldest], r) == 0 || CDB_DeleteCurRec(h) == 0) _exit(5);
        ++oldest;
        ++counts[2];
      }
    }
    CDB_CloseFile(h);
    CdbCloseDatabase();
    _exit(0);
  }
  CDB_SESSION s = 0;
  CDB_HANDLE h = 0;
  if (CDB_InitDataBase(e.dir.c_str()) != 1 || (s = CDB_StartSession(1)) == 0 ||
      CDB_SetAccessMode(s, 1) == 0 || (h = CDB_OpenFile(s, FN_PROC_LOG_DATA)) == 0) {
    state.SkipWithError("cannot open the database in shared use");
  }
  while (ready.load() == 0 && waitpid(writer, nullptr, WNOHANG) == 0) usleep(1000);
  // The walk alone: the other process is open but changes nothing yet.
  int64_t overtaken = 0, n = 0;
  if (h != 0) {
    const auto t0 = std::chrono::steady_clock::now();
    bool finished = false;
    n = SharedWalkOnce(s, h, &overtaken, 0, &finished);
    Shared().aloneSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  go = 1;
  // The other process at its rate for a second before the walk starts.
  usleep(1000000);
  Shared().rateAlone = double(counts[0].load() + counts[1].load() + counts[2].load());
  const cdb::PickupCounts pickupsBefore = cdb::g_pickups;
  int64_t before[3] = {counts[0].load(), counts[1].load(), counts[2].load()};
  overtaken = 0;
  const auto t0 = std::chrono::steady_clock::now();
  bool finished = false;
  for (auto _ : state) {
    if (h == 0) break;
    n = SharedWalkOnce(s, h, &overtaken, Config().sharedLimit, &finished);
  }
  const double walked =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int64_t after[3] = {counts[0].load(), counts[1].load(), counts[2].load()};
  stop = 1;
  int status = 0;
  waitpid(writer, &status, 0);
  if (h != 0) CDB_CloseFile(h);
  if (s != 0) CDB_EndSession(s);
  CdbCloseDatabase();
  CdbSetDurability(e.dir.c_str(), "normal");
  munmap(shared, 4096);
  SharedFigures& f = Shared();
  f.adds = after[0] - before[0];
  f.rewrites = after[1] - before[1];
  f.deletes = after[2] - before[2];
  f.changes = f.adds + f.rewrites + f.deletes;
  f.rate = walked > 0 ? double(f.changes) / walked : 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("the changing process failed");
  } else if (finished && n < Config().records) {
    state.SkipWithError("the walk did not see every record");
  }
  f.finished = finished;
  f.steps = n;
  state.counters["alone_s"] = f.aloneSeconds;
  state.counters["changes"] = double(f.changes);
  state.counters["rate"] = f.rate;
  state.counters["rate_before"] = f.rateAlone;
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
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  }
  bool Open() {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // Memory-mapped reads and a cache that holds the table, as the engine
    // maps its files.
    return Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=NORMAL") &&
           Exec("PRAGMA mmap_size=2147483648") && Exec("PRAGMA cache_size=-262144");
  }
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
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(s.path + suffix);
    state.ResumeTiming();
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
      sqlite3_bind_blob(st, 5, r, proclog::kSize, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError("insert failed");
        return;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    s.Exec("COMMIT");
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
  sqlite3_stmt* st = s.Prepare("SELECT rec FROM ledger WHERE entry = ?");
  for (auto _ : state) {
    for (int32_t id : Config().findIds) {
      sqlite3_bind_int(st, 1, id);
      if (sqlite3_step(st) != SQLITE_ROW) {
        state.SkipWithError("an entry was not found");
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
    sqlite3_stmt* walk = s.Prepare("SELECT rec FROM ledger ORDER BY entry");
    sqlite3_stmt* update = s.Prepare("UPDATE ledger SET posted = ?, rec = ? WHERE entry = ?");
    while (sqlite3_step(walk) == SQLITE_ROW) {
      std::memcpy(r, sqlite3_column_blob(walk, 0), proclog::kSize);
      r[proclog::PostedFlag] ^= 1;
      rec::SetI32(r, proclog::kSize, proclog::Amount,
                  rec::GetI32(r, proclog::kSize, proclog::Amount) + 1);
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
// Durability: adds and rewrites, one call each for the engine and one
// transaction each for SQLite, at the engine's levels "normal" and "full"
// and SQLite's synchronous=NORMAL and FULL (WAL).

struct DurableFigures {
  double add = -1, rewrite = -1;
};

std::map<std::string, DurableFigures>& Durable() {
  static std::map<std::string, DurableFigures> figures;
  return figures;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The engine at `level`: a new database held exclusively (as maint and
// cspdb hold it), CUSPORA_BENCH_DURABLE adds, closed (durable), then a walk
// rewriting each entry, closed.
void EngineDurable(benchmark::State& state, const char* level) {
  const std::string dir = (Config().dir / (std::string("durable-engine-") + level)).string();
  DurableFigures& f = Durable()[std::string("engine/") + level];
  for (auto _ : state) {
    fs::remove_all(dir);
    if (CdbCreateDatabase(dir.c_str()) != 1) {
      state.SkipWithError(CdbLastAdminError());
      return;
    }
    CdbCloseDatabase();
    if (CdbSetDurability(dir.c_str(), level) != 1) {
      state.SkipWithError("cannot set the durability level");
      return;
    }
    Engine e;
    e.dir = dir;
    uint8_t r[proclog::kSize];
    auto t0 = std::chrono::steady_clock::now();
    if (!e.Open(state)) return;
    for (int i = 0; i < Config().durable; ++i) {
      MakeEntry(i, r);
      if (CDB_AddRec(e.ledger, r) == 0) {
        state.SkipWithError("add failed");
        return;
      }
    }
    e.Close();
    f.add = Since(t0);
    t0 = std::chrono::steady_clock::now();
    if (!e.Open(state)) return;
    for (int ok = CDB_FirstRec(e.ledger, FN_PROC_LOG_IDX1, r); ok != 0;
         ok = CDB_NextRec(e.ledger, FN_PROC_LOG_IDX1, r)) {
      r[proclog::PostedFlag] ^= 1;
      rec::SetI32(r, proclog::kSize, proclog::Amount,
                  rec::GetI32(r, proclog::kSize, proclog::Amount) + 1);
      if (CDB_WriteRec(e.ledger, r) == 0) {
        state.SkipWithError("rewrite failed");
        return;
      }
    }
    e.Close();
    f.rewrite = Since(t0);
    state.SetIterationTime(f.add + f.rewrite);
    fs::remove_all(dir);
  }
  state.counters["add_s"] = f.add;
  state.counters["rewrite_s"] = f.rewrite;
}

// SQLite with synchronous=`level` in WAL mode: the same adds, each in its
// own transaction, then each entry rewritten in its own transaction.
void SqliteDurable(benchmark::State& state, const char* level) {
  const std::string path =
      (Config().dir / (std::string("durable-sqlite-") + level + ".sqlite")).string();
  DurableFigures& f = Durable()[std::string("sqlite/") + level];
  for (auto _ : state) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    Sql q;
    q.path = path;
    auto t0 = std::chrono::steady_clock::now();
    const std::string sync = std::string("PRAGMA synchronous=") + level;
    if (!q.Open() || !q.Exec(sync.c_str()) ||
        !q.Exec("CREATE TABLE ledger(entry INTEGER PRIMARY KEY, guarantor INTEGER, status "
                "INTEGER, posted INTEGER, rec BLOB)") ||
        !q.Exec("CREATE INDEX ledger58 ON ledger(guarantor, status, posted)")) {
      state.SkipWithError("cannot create the SQLite database");
      return;
    }
    sqlite3_stmt* st = q.Prepare("INSERT OR REPLACE INTO ledger VALUES(?, ?, ?, ?, ?)");
    uint8_t r[proclog::kSize];
    std::vector<int32_t> ids;
    for (int i = 0; i < Config().durable; ++i) {
      MakeEntry(i, r);
      ids.push_back(rec::GetI32(r, proclog::kSize, proclog::EntryId));
      sqlite3_bind_int(st, 1, ids.back());
      sqlite3_bind_int(st, 2, rec::GetI32(r, proclog::kSize, proclog::GuarantorId));
      sqlite3_bind_int(st, 3, r[proclog::Status]);
      sqlite3_bind_int(st, 4, r[proclog::PostedFlag]);
      sqlite3_bind_blob(st, 5, r, proclog::kSize, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError("insert failed");
        return;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    q.Close();
    f.add = Since(t0);
    t0 = std::chrono::steady_clock::now();
    if (!q.Open() || !q.Exec(sync.c_str())) {
      state.SkipWithError("cannot open the SQLite database");
      return;
    }
    // Each rewrite in its own transaction: the ids are read first, as a
    // walk left open would hold every update in one transaction.
    std::sort(ids.begin(), ids.end());
    sqlite3_stmt* read = q.Prepare("SELECT rec FROM ledger WHERE entry = ?");
    sqlite3_stmt* update = q.Prepare("UPDATE ledger SET posted = ?, rec = ? WHERE entry = ?");
    for (int32_t id : ids) {
      sqlite3_bind_int(read, 1, id);
      if (sqlite3_step(read) != SQLITE_ROW) continue;  // an id given twice was replaced
      std::memcpy(r, sqlite3_column_blob(read, 0), proclog::kSize);
      sqlite3_reset(read);
      r[proclog::PostedFlag] ^= 1;
      rec::SetI32(r, proclog::kSize, proclog::Amount,
                  rec::GetI32(r, proclog::kSize, proclog::Amount) + 1);
      sqlite3_bind_int(update, 1, r[proclog::PostedFlag]);
      sqlite3_bind_blob(update, 2, r, proclog::kSize, SQLITE_STATIC);
      sqlite3_bind_int(update, 3, id);
      if (sqlite3_step(update) != SQLITE_DONE) {
        state.SkipWithError("update failed");
        break;
      }
      sqlite3_reset(update);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(update);
    q.Close();
    f.rewrite = Since(t0);
    state.SetIterationTime(f.add + f.rewrite);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  }
  state.counters["add_s"] = f.add;
  state.counters["rewrite_s"] = f.rewrite;
}

// ---------------------------------------------------------------------------
// The summary: engine time, SQLite time and their ratio per operation.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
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
  s.guarantors = std::max(10, s.records / 20);
  s.finds = std::min(100000, s.records);
  s.sets = std::min(10000, s.guarantors);
  if (const char* n = std::getenv("CUSPORA_BENCH_DURABLE")) s.durable = std::max(100, std::atoi(n));
  s.durable = std::min(s.durable, s.records);
  if (const char* n = std::getenv("CUSPORA_BENCH_SHARED_LIMIT"))
    s.sharedLimit = std::max(1, std::atoi(n));
  if (const char* n = std::getenv("CUSPORA_BENCH_SHARED_RATE"))
    s.sharedRate = std::max(1, std::atoi(n));
  const char* base = std::getenv("CUSPORA_BENCH_DIR");
  s.dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
          ("cuspora_bench_" + std::to_string(::getpid()));
  fs::create_directories(s.dir);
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
    benchmark::RegisterBenchmark(p.engine, p.engineFn)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("engine/shared_walk", EngineSharedWalk)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("durable/engine_normal",
                               [](benchmark::State& st) { EngineDurable(st, "normal"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("durable/engine_full",
                               [](benchmark::State& st) { EngineDurable(st, "full"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("durable/sqlite_normal",
                               [](benchmark::State& st) { SqliteDurable(st, "normal"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("durable/sqlite_full",
                               [](benchmark::State& st) { SqliteDurable(st, "full"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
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
  bool anyDurable = false;
  for (const char* level : {"normal", "full"}) {
    const auto e = Durable().find(std::string("engine/") + level);
    const auto q = Durable().find(std::string("sqlite/") + level);
    if (e == Durable().end() || q == Durable().end()) continue;
    if (!anyDurable)
      std::printf("\n%-26s %12s %12s %9s  %s\n", "durability", "engine s", "sqlite s", "ratio",
                  "goal: engine <= sqlite");
    anyDurable = true;
    const std::pair<const char*, double> steps[] = {{"add", e->second.add},
                                                    {"rewrite", e->second.rewrite}};
    const double sqliteTimes[] = {q->second.add, q->second.rewrite};
    for (int i = 0; i < 2; ++i) {
      const double et = steps[i].second, qt = sqliteTimes[i];
      if (et < 0 || qt < 0) continue;
      const std::string label = std::string(steps[i].first) + " at " + level;
      std::printf("%-26s %12.3f %12.3f %9.2f  %s\n", label.c_str(), et, qt, qt > 0 ? et / qt : 0,
                  et <= qt ? "met" : "NOT MET");
    }
  }
  if (anyDurable)
    std::printf(
        "(%d adds, then each entry rewritten; one engine call or one SQLite transaction per\n"
        " change; engine at \"normal\"/\"full\" held exclusively, SQLite WAL with\n"
        " synchronous=NORMAL/FULL)\n",
        s.durable);
  const SharedFigures& sf = Shared();
  const double shared = reporter.Seconds("engine/shared_walk");
  if (sf.aloneSeconds > 0 && shared >= 0) {
    std::printf("\n%-26s %12s %12s %9s %9s %12s\n", "shared use", "shared s", "alone s", "changes",
                "per s", "us/change");
    std::printf("%-26s %12.3f %12.3f %9lld %9.0f %12.1f\n", "walk while another changes", shared,
                sf.aloneSeconds, static_cast<long long>(sf.changes), sf.rate,
                sf.changes > 0 ? (shared - sf.aloneSeconds) * 1e6 / double(sf.changes) : 0.0);
    if (!sf.finished)
      std::printf(
          "NOT FINISHED: the walk had read %lld of %d records when it gave up after %.0f s\n",
          static_cast<long long>(sf.steps), s.records, s.sharedLimit);
    std::printf(
        "(the walk in index order in shared use while another process makes %d changes a\n"
        " second, in turns an add, a rewrite and a deletion (%lld / %lld / %lld taken up),\n"
        " beside the same walk with nothing changing; us/change: the difference per change;\n"
        " the other process reached %.0f changes a second in the second before the walk)\n",
        s.sharedRate, static_cast<long long>(sf.adds), static_cast<long long>(sf.rewrites),
        static_cast<long long>(sf.deletes), sf.rateAlone);
  }
  std::error_code ec;
  fs::remove_all(s.dir, ec);
  return reporter.failed() ? 1 : 0;
}
