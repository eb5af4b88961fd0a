// maint's whole-database utilities on a large practice. The practice is
// built once with `cspdb demo --families N` and kept between runs; each
// utility then runs through the scripted front end on a fresh copy of it,
// beside a raw walk in stored order of the tables it reads. The run ends
// with a table: utility, its time, the raw walk's time, their ratio, the
// utility's peak resident memory beside the size of the data files it
// reads, and whether both goals are met.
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
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kToday = "CUSPORA_TODAY=2026-12-16";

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

// One run of the row on a fresh copy: the walk, then maint. False when
// either failed (row->failure says why).
bool RunRowOnce(Row* row, double* walkSeconds, double* seconds, long* peakKb) {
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
  fs::remove_all(root, ec);
  return ok;
}

// With CUSPORA_BENCH_RUNS=N the row runs N times, each on a fresh copy, and
// keeps the fastest walk, the fastest run of maint and the highest peak: on
// a shared machine the other processes only ever add time.
void RunRow(benchmark::State& state, Row* row) {
  for (auto _ : state) {
    row->ran = true;
    row->ok = true;
    for (int run = 0; run < Cfg().runs && row->ok; ++run) {
      double walkSeconds = 0, seconds = 0;
      long peakKb = 0;
      row->ok = RunRowOnce(row, &walkSeconds, &seconds, &peakKb);
      if (run == 0 || walkSeconds < row->walkSeconds) row->walkSeconds = walkSeconds;
      if (run == 0 || seconds < row->seconds) row->seconds = seconds;
      row->peakKb = std::max(row->peakKb, peakKb);
    }
    state.SetIterationTime(row->seconds);
    if (!row->ok) state.SkipWithError(row->failure.c_str());
  }
  state.counters["walk_s"] = row->walkSeconds;
  state.counters["records"] = static_cast<double>(row->walkRecords);
  state.counters["peak_MB"] = static_cast<double>(row->peakKb) / 1024.0;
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
  std::printf("%-40s %9s %9s %7s %7s %9s %9s  %s\n", "utility", "time s", "walk s", "ratio", "net",
              "peak MB", "data MB", "goal: ratio <= 2.0, peak < 2 x data");
  bool failed = false;
  for (const Row& row : c.rows) {
    if (!row.ran) continue;
    if (!row.ok) {
      failed = true;
      std::printf("%-40s FAILED: %s\n", row.utility.c_str(), row.failure.c_str());
      continue;
    }
    const double ratio = row.walkSeconds > 0 ? row.seconds / row.walkSeconds : 0;
    const double peakMb = static_cast<double>(row.peakKb) / 1024.0;
    const double dataMb = static_cast<double>(row.dataBytes) / (1024.0 * 1024.0);
    const bool met = ratio <= 2.0 && peakMb < 2.0 * dataMb;
    // The ratio without the start-up every run of maint pays.
    const double net = row.walkSeconds > 0 && c.startupSeconds >= 0
                           ? (row.seconds - c.startupSeconds) / row.walkSeconds
                           : 0;
    std::printf("%-40s %9.3f %9.3f %7.2f %7.2f %9.1f %9.1f  %s\n", row.utility.c_str(), row.seconds,
                row.walkSeconds, ratio, net, peakMb, dataMb, met ? "met" : "NOT MET");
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
    if (row.file == "health_report" && row.ran && row.ok) healthRow = &row;
    for (const char* name : kHealthRows)
      if (row.file == name && row.ran && row.ok) {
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
      " walk: every record of the tables the utility reads, in stored order, in this\n"
      " process; net: the ratio of time less maint's start-up)\n");
  return failed ? 1 : 0;
}
