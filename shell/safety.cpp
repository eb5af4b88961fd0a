// Snapshots before changing commands and what-if runs of maint.
#include "shell/safety.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <winext.h>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "framework/report.h"
#include "platform/csp/include/csp_clock.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/snapshot/include/record_diff.h"
#include "platform/snapshot/include/snapshot.h"
#include "shell/maint.h"

namespace {

constexpr int kDefaultSnapshotsKept = 5;

std::string gRealDataDir;  // with --what-if: the database the run stands in for
std::string gWhatIfDir;    // with --what-if: the throwaway copy the run changes

// The snapshot of the command running: taken (path set), or armed to be
// taken when the command starts its report.
struct CommandSnapshot {
  HWND owner = nullptr;
  std::string name;
  bool armed = false;
  bool taken = false;
  snap::SnapshotScope scope;  // the tables (and settings) the command can change
  snap::SnapshotInfo info;
};
// One for each command running; the last is the innermost.
std::vector<CommandSnapshot> gCommands;

bool Flag(const char* name) {
  const char* v = PlatformOption(name);
  return v != nullptr && *v != '\0';
}

std::string DataPath() {
  char path[1024] = "";
  CSP_GetDataPath(path, sizeof path);
  return path;
}

unsigned long long Megabytes(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// Asks whether to run a command without the snapshot that could not be made.
bool RunWithout(HWND hwnd, const char* name, const std::string& why) {
  char text[1400];
  snprintf(text, sizeof text, "%s\n\nRun %s without a snapshot?", why.c_str(), name);
  return MessageBox(hwnd, text, kMainTitle, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

bool StartWhatIf(HWND hwnd) {
  if (!Flag("what-if")) return true;
  gRealDataDir = DataPath();
  if (gRealDataDir.empty()) return true;  // start-up reports the missing database
  if (CDB_InitDataBase(gRealDataDir.c_str()) != 1) {
    CdbCloseDatabase();
    return true;
  }
  // The copy is made while the database is held exclusively, so that no
  // other program changes it half-way.
  CDB_SESSION session = CDB_StartSession(1);
  if (session == 0 || CDB_SetAccessMode(session, 2) == 0) {
    if (session != 0) CDB_EndSession(session);
    CdbCloseDatabase();
    MessageBox(hwnd, "Another Cuspora module is still open!", "Alert", MB_ICONSTOP);
    fprintf(stderr,
            "maint: Another Cuspora module is still open! (the what-if run needs the "
            "database to itself while it is copied)\n");
    return false;
  }
  std::string error;
  const std::string root = snap::SnapshotRoot(gRealDataDir);
  bool ok = mkdir(root.c_str(), 0700) == 0 || errno == EEXIST;
  std::string dir = root + "/.whatif-XXXXXX";
  ok = ok && mkdtemp(dir.data()) != nullptr;
  if (ok) {
    rmdir(dir.c_str());
    ok = snap::CopyDatabaseFiles(gRealDataDir, dir, &error);
  } else {
    error = std::strerror(errno);
  }
  CDB_EndSession(session);
  CdbCloseDatabase();
  if (!ok) {
    char text[1200];
    snprintf(text, sizeof text, "The copy of the database for the what-if run failed (%s).",
             error.c_str());
    MessageBox(hwnd, text, kMainTitle, MB_OK | MB_ICONSTOP);
    fprintf(stderr, "maint: %s\n", text);
    return false;
  }
  gWhatIfDir = dir;
  // Reports and whatif.txt go where they would without --what-if: the export
  // directory beside the real database, not one beside the copy.
  if (PlatformOption("export") == nullptr) {
    char exportPath[1024] = "";
    if (CSP_GetExportPath(exportPath, sizeof exportPath)) SetPlatformOption("export", exportPath);
  }
  // A run that ends before its message loop (sign-in cancelled) leaves no
  // copy behind.
  atexit([] {
    std::error_code ec;
    if (!gWhatIfDir.empty()) std::filesystem::remove_all(gWhatIfDir, ec);
  });
  SetPlatformOption("data", gWhatIfDir.c_str());
  return true;
}

void FinishWhatIf(HWND hwnd) {
  if (gWhatIfDir.empty()) return;
  CdbCloseDatabase();
  char exportPath[1024] = "";
  CSP_GetExportPath(exportPath, sizeof exportPath);
  const std::string report = std::string(exportPath) + "whatif.txt";
  // The differences name patients: the file is the user's alone.
  int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  std::string error;
  bool ok = out != nullptr && fchmod(fd, 0600) == 0;
  if (ok) {
    const std::tm now = csp::Now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    fprintf(out, "What-if run of %s, %s: what the run would have changed in %s\n\n", kMainTitle,
            stamp, gRealDataDir.c_str());
    snap::DiffCounts counts;
    ok = snap::DiffDatabases(gRealDataDir, gWhatIfDir, {}, out, &counts, &error);
  } else {
    error = std::strerror(errno);
  }
  if (out != nullptr) {
    if (fclose(out) != 0) ok = false;
  } else if (fd >= 0) {
    close(fd);
  }
  CdbCloseDatabase();
  std::error_code ec;
  std::filesystem::remove_all(gWhatIfDir, ec);
  gWhatIfDir.clear();
  if (!ok) {
    char text[1400];
    snprintf(text, sizeof text, "The changes of the what-if run could not be written to %s (%s).",
             report.c_str(), error.c_str());
    MessageBox(hwnd, text, kMainTitle, MB_OK | MB_ICONSTOP);
    return;
  }
  CSP_RunProgram(("notepad.exe " + report).c_str(), SW_SHOW);
}

namespace {

// Takes the snapshot of the innermost command. False when it could not be
// taken and the user chose not to run the command without one.
bool TakeCommandSnapshot(HWND hwnd, const char* name) {
  CommandSnapshot& command = gCommands.back();
  command.taken = false;
  if (Flag("no-snapshot") || !gWhatIfDir.empty()) return true;
  const std::string data = DataPath();
  uint64_t needed = 0, freeBytes = 0;
  std::string error;
  if (!snap::SnapshotSpace(data, &needed, &freeBytes, &error, command.scope)) {
    return RunWithout(hwnd, name,
                      "The snapshot of the database before " + std::string(name) +
                          " cannot be taken (" + error + ").");
  }
  if (needed > freeBytes) {
    char why[600];
    snprintf(why, sizeof why,
             "There is not enough free space for a snapshot of the database before %s: it "
             "needs %llu MB and %llu MB are free.",
             name, Megabytes(needed), static_cast<unsigned long long>(freeBytes >> 20));
    return RunWithout(hwnd, name, why);
  }
  if (!snap::TakeSnapshot(data, name, &command.info, &error, command.scope)) {
    return RunWithout(hwnd, name,
                      "The snapshot of the database before " + std::string(name) +
                          " could not be taken (" + error + ").");
  }
  command.taken = true;
  return true;
}

// The report hook: the first report the innermost command starts is the
// moment before its first change.
int SnapshotWhenReportStarts() {
  if (gCommands.empty() || !gCommands.back().armed) return 1;
  CommandSnapshot& command = gCommands.back();
  command.armed = false;
  const std::string name = command.name;
  return TakeCommandSnapshot(command.owner, name.c_str()) ? 1 : 0;
}

}  // namespace

bool BeginCommand(HWND hwnd, const char* name, SnapshotPoint point,
                  const snap::SnapshotScope& scope) {
  if (gCommands.empty()) SetReportStartHook(SnapshotWhenReportStarts);
  CommandSnapshot command;
  command.owner = hwnd;
  command.name = name;
  command.armed = point == kAtReport;
  command.scope = scope;
  gCommands.push_back(command);
  return point != kAtStart || TakeCommandSnapshot(hwnd, name);
}

void AfterCommand() {
  if (gCommands.empty()) return;
  const CommandSnapshot command = gCommands.back();
  gCommands.pop_back();
  if (gCommands.empty()) SetReportStartHook(nullptr);
  if (!command.taken) return;
  const std::string data = DataPath();
  // A run that changed nothing needs no undo point: keeping it would only
  // push out the older ones that matter.
  if (snap::UnchangedSince(data, command.info)) {
    snap::RemoveSnapshot(command.info);
    return;
  }
  int keep = CSP_ReadAppSettingInt("Maint", "SnapshotsKept", kDefaultSnapshotsKept, "CUSPORA");
  if (keep < 1) keep = 1;
  snap::PruneSnapshots(data, keep);
}
