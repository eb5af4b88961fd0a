// maint's whole-database utilities on a large practice. The practice is
// built once with `cspdb demo --families N` and kept between runs; each
// utility then runs through the scripted front end on a fresh copy of it,
// beside its floor: a raw walk in stored order of the tables it reads and,
// for a utility that changes records, a raw replay through the engine of
// exactly the records it changed (found by comparing its copy with the
// practice afterwards). The run ends with a table: utility, its time, its
// net time (less maint's start-up), the floor, their ratio, the utility's
// peak resident memory beside the size of the data files it reads, and
// whether both goals are met.
//
// Rows run maint with --no-snapshot; the snapshot maint takes before a
// changing command (a copy of the whole data directory) is measured once
// on its own.
//
// Each utility is one answer file in bench/utilities/ (CUSPORA_BENCH_ANSWERS
// names another folder). Besides the answer steps, lines starting with "#!"
// tell the benchmark about the row:
//   #! utility NAME        the row's name
//   #! reads T1 T2 ...     the table numbers the utility reads
// Questions asked once per finding are answered with "each message" steps.
//
// CUSPORA_BENCH_FAMILIES sets the size (default 40000); CUSPORA_BENCH_DIR
// the folder of the cached practice and the scratch copies (default the
// system's temporary directory); CUSPORA_BENCH_RUNS the runs of each row,
// of which the fastest is kept (default 1).
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sqlite_peer.h"
#include "platform/engine/include/cspdb32.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kToday = "CUSPORA_TODAY=2026-12-16";

// One record a utility changed, as the replay does it again.
struct Change {
  enum Kind : uint8_t { kDelete, kRewrite, kAdd } kind;
  uint32_t position;  // in the practice before the run (kDelete, kRewrite)
  size_t offset = 0;  // the record after the run in TableChanges::bytes (kRewrite, kAdd)
  size_t length = 0;
};

struct TableChanges {
  int table = 0;
  bool variable = false;
  std::vector<Change> changes;  // deletions, then rewrites, then additions
  std::string bytes;            // the records of the rewrites and additions, back to back
};

struct Row {
  std::string file;
  std::string utility;
  std::vector<int> reads;
  std::string answers;
  // Results
  bool ran = false;
  bool ok = false;
  std::string failure;
  double seconds = 0;
  double walkSeconds = 0;
  long walkRecords = 0;
  long peakKb = 0;
  uint64_t dataBytes = 0;
  // The writer's part of the floor: the records maint changed (held only
  // while they are replayed) and the fastest replay of them on a fresh copy.
  std::vector<TableChanges> changed;
  long rewrites = 0, additions = 0, deletions = 0;
  double replaySeconds = 0;
};

// A utility's work done by SQLite on the practice loaded into it.
struct PeerRow {
  peer::Work work;
  bool ran = false;
  bool ok = false;
  std::string failure;
  double seconds = 0;
  long rows = 0;
};

struct Config {
  int families = 40000;
  int runs = 1;       // runs of each row; the fastest is kept
  fs::path base;      // the cached practice and scratch copies
  fs::path practice;  // base/practice-N: data/, admin.pw
  fs::path answers;
  std::vector<Row> rows;
  // The demo build, when this run made it
  bool built = false;
  double buildSeconds = 0;
  long buildPeakKb = 0;
  uint64_t practiceBytes = 0;
  // maint signing in and closing again, with no utility run
  double startupSeconds = -1;
  long startupPeakKb = 0;
  // The same with the snapshot before a changing command
  double snapshotSeconds = -1;
  long snapshotPeakKb = 0;
  // SQLite, the peer: the practice loaded into base/practice-N/peer.sqlite
  std::vector<PeerRow> peers;
  bool peerLoaded = false;
  bool peerLoadedNow = false;
  peer::LoadResult peerLoad;
};

Config& Cfg() {
  static Config config;
  return config;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ChildResult {
  int status = -1;
  long peakKb = 0;
  std::string err;
};

// Runs a program, its stdout to /dev/null and stderr kept, and returns its
// exit status and peak resident memory.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
  ChildResult result;
  char errName[] = "/tmp/cuspora-bench-err-XXXXXX";
  int errFd = mkstemp(errName);
  if (errFd < 0) return result;
  unlink(errName);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "CUSPORA_TODAY=", 14) != 0) env.push_back(*e);
  env.push_back(kToday);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(errFd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKb = usage.ru_maxrss;
  }
  lseek(errFd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;)
    result.err.append(buffer, static_cast<size_t>(n));
  close(errFd);
  return result;
}

uint64_t FolderBytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

// The cached practice: built when missing (or left half-built by a killed
// run).
bool EnsurePractice(std::string* error) {
  Config& c = Cfg();
  const fs::path done = c.practice / "complete";
  if (fs::exists(done)) return true;
  std::error_code ec;
  fs::remove_all(c.practice, ec);
  fs::create_directories(c.practice);
  fs::permissions(c.practice, fs::perms::owner_all, ec);
  const fs::path pw = c.practice / "admin.pw";
  {
    std::ofstream out(pw);
    out << "bench practice password\n";
  }
  fs::permissions(pw, fs::perms::owner_read | fs::perms::owner_write, ec);
  std::fprintf(stderr, "Building the practice of %d families in %s...\n", c.families,
               c.practice.c_str());
  const double start = Now();
  ChildResult r = RunChild(CUSPORA_CSPDB, {"demo", (c.practice / "data").string(), "--families",
                                           std::to_string(c.families), "--admin", "admin",
                                           "--password-file", pw.string()});
  c.buildSeconds = Now() - start;
  c.buildPeakKb = r.peakKb;
  if (r.status != 0) {
    *error = "cspdb demo failed: " + r.err;
    return false;
  }
  c.built = true;
  std::ofstream(done) << c.families << "\n";
  return true;
}

bool ParseRow(const fs::path& file, Row* row, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read " + file.string();
    return false;
  }
  row->file = file.filename().string();
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#!", 0) != 0) {
      row->answers += line + "\n";
      continue;
    }
    std::istringstream words(line.substr(2));
    std::string word;
    words >> word;
    if (word == "utility") {
      std::getline(words >> std::ws, row->utility);
    } else if (word == "reads") {
      for (int table; words >> table;) row->reads.push_back(table);
    } else {
      *error = file.string() + ": unknown line \"" + line + "\"";
      return false;
    }
  }
  if (row->utility.empty() || row->reads.empty()) {
    *error = file.string() + ": needs \"#! utility\" and \"#! reads\" lines";
    return false;
  }
  return true;
}

// A fresh copy of the cached practice's data, owner-only like the original.
fs::path FreshCopy(const std::string& name) {
  const fs::path root = Cfg().base / ("run-" + std::to_string(::getpid()) + "-" + name);
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "export");
  fs::permissions(root, fs::perms::owner_all, ec);
  fs::copy(Cfg().practice / "data", root / "data", fs::copy_options::recursive);
  fs::copy_file(Cfg().practice / "admin.pw", root / "admin.pw");
  return root;
}

// Every record of the tables in stored order, as the engine gives them.
bool RawWalk(const fs::path& data, const std::vector<int>& tables, long* records, uint64_t* bytes,
             std::string* error) {
  if (CDB_InitDataBase(data.c_str()) != 1) {
    *error = "cannot open the database copy";
    return false;
  }
  CDB_SESSION session = CDB_StartSession(1);
  std::vector<uint8_t> buffer(1 << 16);
  bool ok = session != 0;
  for (int table : tables) {
    if (!ok) break;
    CDB_HANDLE h = CDB_OpenFile(session, table);
    if (h == 0) {
      *error = "cannot open table " + std::to_string(table);
      ok = false;
      break;
    }
    if (const char* name = CDB_GetDataFileName(table)) {
      std::error_code ec;
      uint64_t size = fs::file_size(std::string(name) + ".dat", ec);
      if (!ec) *bytes += size;
    }
    for (int found = CDB_FirstRec(h, table, buffer.data()); found != 0;
         found = CDB_NextRec(h, table, buffer.data()))
      ++*records;
    CDB_CloseFile(h);
  }
  if (session != 0) CDB_EndSession(session);
  CdbCloseDatabase();
  return ok;
}

// maint with the answer file. Rows run with --no-snapshot: the snapshot
// before a changing command copies the whole data directory, whatever the
// utility reads, and is measured once on its own (maint/snapshot).
ChildResult RunMaint(const fs::path& root, const std::string& answers, double* seconds,
                     bool snapshot = false) {
  const fs::path script = root / "answers.txt";
  std::ofstream(script) << answers;
  std::vector<std::string> args = {"--data",          (root / "data").string(),
                                   "--export",        (root / "export").string(),
                                   "--user",          "admin",
                                   "--password-file", (root / "admin.pw").string(),
                                   "--script",        script.string(),
                                   "--transcript",    (root / "transcript.txt").string()};
  if (!snapshot) args.push_back("--no-snapshot");
  const double start = Now();
  ChildResult r = RunChild(CUSPORA_MAINT, args);
  *seconds = Now() - start;
  return r;
}

// True when two files hold the same bytes.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const bool hasA = fs::exists(a, ec1), hasB = fs::exists(b, ec2);
  if (!hasA || !hasB) return hasA == hasB;
  if (fs::file_size(a, ec1) != fs::file_size(b, ec2)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  return true;
}

// The records maint changed: every table of the catalogue whose data file
// differs between the practice and the copy maint ran on, compared record
// by record by position. A record at the same position with other bytes is
// a rewrite, one only before a deletion, one only after an addition (a
// variable-length record that moved when it grew is both).
bool FindChanges(const fs::path& before, const fs::path& after, Row* row, std::string* error) {
  size_t count = 0;
  const schema::TableDef* tables = schema::AllTables(&count);
  for (size_t i = 0; i < count; ++i) {
    const schema::TableDef& def = tables[i];
    const std::string dat = std::string(def.fileName) + ".dat";
    if (SameFile(before / dat, after / dat)) continue;
    std::unordered_map<uint32_t, uint64_t> old;
    CdbTableFileRead read;
    if (CdbReadTableFile(
            before.c_str(), def.table,
            [&](uint32_t position, const uint8_t* record, size_t length) {
              old[position] = std::hash<std::string_view>{}(
                  std::string_view(reinterpret_cast<const char*>(record), length));
            },
            &read) != 1) {
      *error = "cannot read table " + std::to_string(def.table) + " of the practice";
      return false;
    }
    TableChanges table;
    table.table = def.table;
    table.variable = def.variable;
    std::vector<Change> rewrites, additions;
    std::string added;
    if (CdbReadTableFile(
            after.c_str(), def.table,
            [&](uint32_t position, const uint8_t* record, size_t length) {
              const std::string_view bytes(reinterpret_cast<const char*>(record), length);
              auto it = old.find(position);
              if (it == old.end()) {
                additions.push_back({Change::kAdd, position, added.size(), length});
                added.append(bytes);
                return;
              }
              if (it->second != std::hash<std::string_view>{}(bytes)) {
                rewrites.push_back({Change::kRewrite, position, table.bytes.size(), length});
                table.bytes.append(bytes);
              }
              old.erase(it);
            },
            &read) != 1) {
      *error = "cannot read table " + std::to_string(def.table) + " after the run";
      return false;
    }
    std::vector<uint32_t> gone;
    for (const auto& [position, hash] : old) gone.push_back(position);
    std::sort(gone.begin(), gone.end());
    for (uint32_t position : gone) table.changes.push_back({Change::kDelete, position});
    row->deletions += static_cast<long>(gone.size());
    row->rewrites += static_cast<long>(rewrites.size());
    row->additions += static_cast<long>(additions.size());
    for (const Change& c : rewrites) table.changes.push_back(c);
    for (Change c : additions) {
      c.offset += table.bytes.size();
      table.changes.push_back(c);
    }
    table.bytes += added;
    if (!table.changes.empty()) row->changed.push_back(std::move(table));
  }
  return true;
}

// The replay: the changed records written again through the engine, with no
// logic of its own (position, rewrite, delete or add), each table opened,
// changed and closed in turn with the database held exclusively, then made
// durable as a command that ends in success does.
bool Replay(const fs::path& data, const std::vector<TableChanges>& changed, std::string* error) {
  if (CDB_InitDataBase(data.c_str()) != 1) {
    *error = "replay: cannot open the database copy";
    return false;
  }
  // Held exclusively, as maint holds the practice: changes are made
  // durable in groups rather than written through one by one.
  CDB_SESSION session = CDB_StartSession(1);
  std::vector<uint8_t> buffer(1 << 20);
  bool ok = session != 0 && CDB_SetAccessMode(session, 2) != 0;
  for (const TableChanges& table : changed) {
    if (!ok) break;
    CDB_HANDLE h = CDB_OpenFile(session, table.table);
    if (h == 0) {
      *error = "replay: cannot open table " + std::to_string(table.table);
      ok = false;
      break;
    }
    for (const Change& c : table.changes) {
      int done = 0;
      const char* bytes = table.bytes.data() + c.offset;
      const int length = static_cast<int>(c.length);
      if (c.kind == Change::kAdd) {
        done = CdbAddRecordKeepId(h, bytes, length);
      } else if (CDB_ReadRec(h, static_cast<int32_t>(c.position), buffer.data()) != 0) {
        if (c.kind == Change::kDelete)
          done = CDB_DeleteCurRec(h);
        else if (table.variable)
          done = CDB_WriteVRec(h, bytes, length);
        else
          done = CDB_WriteRec(h, bytes);
      }
      if (done == 0) {
        *error = "replay: table " + std::to_string(table.table) + " position " +
                 std::to_string(c.position) + ": engine error " +
                 std::to_string(CDB_GetLastErrorNum(session));
        ok = false;
        break;
      }
    }
    CDB_CloseFile(h);
  }
  if (session != 0) CDB_EndSession(session);
  if (ok && CdbMakeDurable() != 1) {
    *error = std::string("replay: ") + CdbLastAdminError();
    ok = false;
  }
  CdbCloseDatabase();
  return ok;
}

// What every row pays before its utility starts: maint opening the
// practice, signing in (the password hash) and closing.
void StartUp(benchmark::State& state) {
  for (auto _ : state) {
    for (int run = 0; run < Cfg().runs; ++run) {
      const fs::path root = FreshCopy("startup");
      double seconds = 0;
      ChildResult r = RunMaint(root, "", &seconds);
      std::error_code ec;
      fs::remove_all(root, ec);
      if (r.status != 0) {
        state.SkipWithError(("maint exited " + std::to_string(r.status)).c_str());
        break;
      }
      if (run == 0 || seconds < Cfg().startupSeconds) Cfg().startupSeconds = seconds;
      Cfg().startupPeakKb = std::max(Cfg().startupPeakKb, r.peakKb);
    }
    state.SetIterationTime(std::max(Cfg().startupSeconds, 0.0));
  }
}

// The snapshot maint takes before a changing command: Clear Referrals
// started and declined, so only the start-up, the snapshot and its
// comparison with the database (it changed nothing, so the snapshot goes
// again) are paid.
void Snapshot(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path root = FreshCopy("snapshot");
    double seconds = 0;
    ChildResult r = RunMaint(root,
                             "command 91\nmessage No \"Are you sure you wish to clear all "
                             "patient referral links?\"\n",
                             &seconds, true);
    state.SetIterationTime(seconds);
    if (r.status != 0) {
      state.SkipWithError(("maint exited " + std::to_string(r.status)).c_str());
    } else {
      Cfg().snapshotSeconds = seconds;
      Cfg().snapshotPeakKb = r.peakKb;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

// One run of the row on a fresh copy: the walk, then maint. The copy is
// kept (in *kept) when asked, for the comparison with the practice. False
// when either failed (row->failure says why).
bool RunRowOnce(Row* row, double* walkSeconds, double* seconds, long* peakKb, fs::path* kept) {
  const fs::path root = FreshCopy(row->file);
  std::string error;
  row->walkRecords = 0;
  row->dataBytes = 0;
  const double walkStart = Now();
  bool ok = RawWalk(root / "data", row->reads, &row->walkRecords, &row->dataBytes, &error);
  *walkSeconds = Now() - walkStart;
  if (!ok) {
    row->failure = error;
  } else {
    ChildResult r = RunMaint(root, row->answers, seconds);
    *peakKb = r.peakKb;
    ok = r.status == 0;
    if (!ok)
      row->failure = "maint exited " + std::to_string(r.status) + ": " + r.err.substr(0, 400);
  }
  std::error_code ec;
  if (ok && kept != nullptr)
    *kept = root;
  else
    fs::remove_all(root, ec);
  return ok;
}

// The changes held for the replay given back to the system: maint is
// started by fork, and a child's peak memory counts the pages it shared
// with this process.
void ForgetChanges(Row* row) {
  row->changed.clear();
  row->changed.shrink_to_fit();
  malloc_trim(0);
}

// With CUSPORA_BENCH_RUNS=N the row runs N times, each on a fresh copy, and
// keeps the fastest walk, replay and run of maint and the highest peak: on
// a shared machine the other processes only ever add time. The last run's
// copy is compared with the practice for the records maint changed, and
// those are replayed N times, each on a fresh copy.
void RunRow(benchmark::State& state, Row* row) {
  for (auto _ : state) {
    row->ran = true;
    row->ok = true;
    fs::path kept;
    for (int run = 0; run < Cfg().runs && row->ok; ++run) {
      double walkSeconds = 0, seconds = 0;
      long peakKb = 0;
      const bool last = run + 1 == Cfg().runs;
      row->ok = RunRowOnce(row, &walkSeconds, &seconds, &peakKb, last ? &kept : nullptr);
      if (run == 0 || walkSeconds < row->walkSeconds) row->walkSeconds = walkSeconds;
      if (run == 0 || seconds < row->seconds) row->seconds = seconds;
      row->peakKb = std::max(row->peakKb, peakKb);
    }
    std::string error;
    if (row->ok) {
      row->ok = FindChanges(Cfg().practice / "data", kept / "data", row, &error);
      if (!row->ok) row->failure = error;
    }
    std::error_code ec;
    if (!kept.empty()) fs::remove_all(kept, ec);
    for (int run = 0; run < Cfg().runs && row->ok && !row->changed.empty(); ++run) {
      const fs::path copy = FreshCopy(row->file + "-replay");
      const double start = Now();
      row->ok = Replay(copy / "data", row->changed, &error);
      const double replaySeconds = Now() - start;
      if (!row->ok) row->failure = error;
      if (run == 0 || replaySeconds < row->replaySeconds) row->replaySeconds = replaySeconds;
      fs::remove_all(copy, ec);
    }
    ForgetChanges(row);
    state.SetIterationTime(row->seconds);
    if (!row->ok) state.SkipWithError(row->failure.c_str());
  }
  state.counters["walk_s"] = row->walkSeconds;
  state.counters["replay_s"] = row->replaySeconds;
  state.counters["records"] = static_cast<double>(row->walkRecords);
  state.counters["rewritten"] = static_cast<double>(row->rewrites);
  state.counters["added"] = static_cast<double>(row->additions);
  state.counters["deleted"] = static_cast<double>(row->deletions);
  state.counters["peak_MB"] = static_cast<double>(row->peakKb) / 1024.0;
}

// The practice in SQLite, loaded on first use and kept beside it.
bool EnsurePeer(std::string* error) {
  Config& c = Cfg();
  if (c.peerLoaded) return true;
  const fs::path done = c.practice / "peer-complete";
  const fs::path file = c.practice / "peer.sqlite";
  if (!fs::exists(done)) {
    std::fprintf(stderr, "Loading the practice into SQLite (%s)...\n", file.c_str());
    if (!peer::Load(c.practice / "data", file, &c.peerLoad, error)) return false;
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    std::ofstream(done) << c.peerLoad.records << "\n";
    c.peerLoadedNow = true;
  }
  c.peerLoaded = true;
  return true;
}

// The peer's work on a fresh copy of the SQLite practice, fastest of the
// runs.
void RunPeer(benchmark::State& state, PeerRow* row) {
  for (auto _ : state) {
    row->ran = true;
    row->ok = EnsurePeer(&row->failure);
    for (int run = 0; run < Cfg().runs && row->ok; ++run) {
      const fs::path copy = Cfg().base / ("run-" + std::to_string(::getpid()) + "-peer.sqlite");
      std::error_code ec;
      fs::remove(copy, ec);
      fs::copy_file(Cfg().practice / "peer.sqlite", copy);
      double seconds = 0;
      row->ok = peer::Run(copy, row->work, &seconds, &row->rows, &row->failure);
      if (run == 0 || seconds < row->seconds) row->seconds = seconds;
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix, ec);
    }
    state.SetIterationTime(row->seconds);
    if (!row->ok) state.SkipWithError(row->failure.c_str());
  }
  state.counters["rows"] = static_cast<double>(row->rows);
}

}  // namespace

int main(int argc, char** argv) {
  Config& c = Cfg();
  if (const char* n = std::getenv("CUSPORA_BENCH_FAMILIES"))
    c.families = std::max(20, std::atoi(n));
  if (const char* n = std::getenv("CUSPORA_BENCH_RUNS")) c.runs = std::max(1, std::atoi(n));
  const char* base = std::getenv("CUSPORA_BENCH_DIR");
  c.base = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
           "cuspora_utilities_bench";
  c.practice = c.base / ("practice-" + std::to_string(c.families));
  const char* answers = std::getenv("CUSPORA_BENCH_ANSWERS");
  c.answers = answers != nullptr ? fs::path(answers) : fs::path(CUSPORA_BENCH_ANSWERS);
  fs::create_directories(c.base);
  std::error_code ec;
  fs::permissions(c.base, fs::perms::owner_all, ec);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(c.answers, ec))
    if (e.path().extension() == ".answers") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string error;
  for (const fs::path& f : files) {
    Row row;
    if (!ParseRow(f, &row, &error)) {
      std::fprintf(stderr, "utilities_bench: %s\n", error.c_str());
      return 2;
    }
    c.rows.push_back(row);
  }
  if (c.rows.empty()) {
    std::fprintf(stderr, "utilities_bench: no *.answers files in %s\n", c.answers.c_str());
    return 2;
  }
  if (!EnsurePractice(&error)) {
    std::fprintf(stderr, "utilities_bench: %s\n", error.c_str());
    return 1;
  }
  c.practiceBytes = FolderBytes(c.practice / "data");

  benchmark::RegisterBenchmark("maint/start_up", StartUp)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("maint/snapshot", Snapshot)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  for (Row& row : c.rows) {
    benchmark::RegisterBenchmark(("utility/" + row.file).c_str(), RunRow, &row)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  for (peer::Work& work : peer::AllWork()) {
    PeerRow row;
    row.work = std::move(work);
    c.peers.push_back(std::move(row));
  }
  for (PeerRow& row : c.peers) {
    benchmark::RegisterBenchmark(("sqlite/" + row.work.row).c_str(), RunPeer, &row)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%d families; practice data files %.1f MB; fastest of %d run%s\n", c.families,
              static_cast<double>(c.practiceBytes) / 1e6, c.runs, c.runs == 1 ? "" : "s");
  if (c.built) {
    const bool fast = c.buildSeconds < 120;
    const bool small = static_cast<double>(c.buildPeakKb) * 1024 < 2.0 * c.practiceBytes;
    std::printf("cspdb demo: %.1f s (goal < 120 s: %s), peak %.1f MB (goal < 2 x data: %s)\n",
                c.buildSeconds, fast ? "met" : "NOT MET",
                static_cast<double>(c.buildPeakKb) / 1024.0, small ? "met" : "NOT MET");
  } else {
    std::printf("cspdb demo: cached from an earlier run (remove %s to measure it)\n",
                c.practice.c_str());
  }
  if (c.startupSeconds >= 0)
    std::printf("maint start-up (sign in, no utility): %.3f s, peak %.1f MB\n", c.startupSeconds,
                static_cast<double>(c.startupPeakKb) / 1024.0);
  if (c.snapshotSeconds >= 0 && c.startupSeconds >= 0)
    std::printf(
        "maint's snapshot before a changing command (not in the rows): %.3f s beyond the "
        "start-up, peak %.1f MB\n",
        c.snapshotSeconds - c.startupSeconds, static_cast<double>(c.snapshotPeakKb) / 1024.0);
  std::printf("%-40s %8s %8s %8s %8s %7s %8s %8s  %s\n", "utility", "time s", "net s", "walk s",
              "replay s", "net/fl", "peak MB", "data MB",
              "goal: net <= 2 x floor, peak < 2 x data");
  bool failed = false;
  for (const Row& row : c.rows) {
    if (!row.ran) continue;
    if (!row.ok) {
      failed = true;
      std::printf("%-40s FAILED: %s\n", row.utility.c_str(), row.failure.c_str());
      continue;
    }
    const double floor = row.walkSeconds + row.replaySeconds;
    const double net = row.seconds - std::max(c.startupSeconds, 0.0);
    const double ratio = floor > 0 ? net / floor : 0;
    const double peakMb = static_cast<double>(row.peakKb) / 1024.0;
    const double dataMb = static_cast<double>(row.dataBytes) / (1024.0 * 1024.0);
    const bool met = floor > 0 && ratio <= 2.0 && peakMb < 2.0 * dataMb;
    std::printf("%-40s %8.3f %8.3f %8.3f %8.3f %7.2f %8.1f %8.1f  %s\n", row.utility.c_str(),
                row.seconds, net, row.walkSeconds, row.replaySeconds, ratio, peakMb, dataMb,
                met ? "met" : "NOT MET");
  }
  std::printf("%-40s %s\n", "records changed (rewritten/added/deleted)", "");
  for (const Row& row : c.rows)
    if (row.ran && row.ok && row.rewrites + row.additions + row.deletions > 0)
      std::printf("  %-38s %ld / %ld / %ld\n", row.utility.c_str(), row.rewrites, row.additions,
                  row.deletions);
  // SQLite beside maint, on the same work.
  bool anyPeer = false;
  for (const PeerRow& p : c.peers) anyPeer = anyPeer || p.ran;
  if (anyPeer) {
    if (c.peerLoadedNow)
      std::printf("SQLite peer loaded now: %ld records, %d tables, %d indexes in %.1f s\n",
                  c.peerLoad.records, c.peerLoad.tables, c.peerLoad.indexes, c.peerLoad.seconds);
    std::printf("%-40s %9s %9s %9s %7s  %s\n", "SQLite peer", "SQLite s", "rows", "maint net",
                "ratio", "goal: maint's net time < SQLite's");
  }
  for (const PeerRow& p : c.peers) {
    if (!p.ran) continue;
    if (!p.ok) {
      failed = true;
      std::printf("%-40s FAILED: %s\n", p.work.title.c_str(), p.failure.c_str());
      continue;
    }
    const Row* mine = nullptr;
    for (const Row& row : c.rows)
      if (row.file == p.work.row + ".answers" && row.ran && row.ok) mine = &row;
    if (mine == nullptr) {
      std::printf("%-40s %9.3f %9ld %9s\n", p.work.title.c_str(), p.seconds, p.rows, "(not run)");
      continue;
    }
    const double net = mine->seconds - std::max(c.startupSeconds, 0.0);
    std::printf("%-40s %9.3f %9ld %9.3f %7.2f  %s\n", p.work.title.c_str(), p.seconds, p.rows, net,
                p.seconds > 0 ? net / p.seconds : 0, net < p.seconds ? "met" : "NOT MET");
  }
  // The health report runs these utilities (and cspdb check) on a copy of
  // its own: its goal is at most 1.5 times the sum of their rows.
  const char* const kHealthRows[] = {"verify_guarantor_aging",
                                     "check_ledger",
                                     "check_guarantor_flags",
                                     "check_fix_guarantor",
                                     "check_address",
                                     "check_employers",
                                     "check_insurance_plans",
                                     "check_insurance_links",
                                     "delete_unlinked_subscribers",
                                     "clear_zero_ids",
                                     "change_invalid_proc_codes",
                                     "database_cleanup",
                                     "update_ada_codes"};
  const Row* healthRow = nullptr;
  double sum = 0;
  int summed = 0;
  for (const Row& row : c.rows) {
    if (row.file == "health_report.answers" && row.ran && row.ok) healthRow = &row;
    for (const char* name : kHealthRows)
      if (row.file == std::string(name) + ".answers" && row.ran && row.ok) {
        sum += row.seconds;
        ++summed;
      }
  }
  if (healthRow != nullptr && summed == static_cast<int>(std::size(kHealthRows))) {
    const double ratio = healthRow->seconds / sum;
    std::printf(
        "Database Health Report: %.3f s against %.3f s for its %d utilities' rows: %.2f (goal <= "
        "1.5: %s)\n",
        healthRow->seconds, sum, summed, ratio, ratio <= 1.5 ? "met" : "NOT MET");
  } else if (healthRow != nullptr) {
    std::printf(
        "Database Health Report: %.3f s (run every row to compare it with its utilities')\n",
        healthRow->seconds);
  }
  std::printf(
      "(time: maint started with the answer file, without a snapshot, until it ended;\n"
      " net: time less maint's start-up; walk: every record of the tables the utility\n"
      " reads, in stored order, in this process; replay: the records maint changed,\n"
      " rewritten, added or deleted again through the engine on a fresh copy;\n"
      " net/fl: net against the floor, walk + replay)\n");
  return failed ? 1 : 0;
}
