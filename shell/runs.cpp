// The runs of this maint session and the panel's actions on them.
#include "shell/runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <winext.h>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_clock.h"
#include "platform/engine/include/engine_admin.h"
#include "platform/snapshot/include/snapshot.h"
#include "shell/maint.h"

// Records each command as it starts and ends, and turns a finished record into panel text, an
// opened report or a comparison with its snapshot. BeginRun appends to gRuns and pushes an entry
// on gOpen; NoteRunReport and EndRun find their record through that entry, so BeginRun has to come
// first. Records are not removed, which keeps the returned indexes valid for the session.
// ShowRunDiff has a separate cspdb process compare the run's snapshot with a temporary copy of the
// database. Both lists are plain globals without locking.
extern char** environ;

namespace {

// Ties an open run to its record by position, not by pointer, because gRuns may move its elements
// when it grows.
struct OpenRun {
  size_t index;
  uint64_t changesAtStart;
};

std::vector<RunRecord> gRuns;
std::vector<OpenRun> gOpen;  // innermost last

std::string DataPath() {
  char path[1024] = "";
  CSP_GetDataPath(path, sizeof path);
  return path;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Tell(HWND owner, const std::string& text) {
  MessageBox(owner, text.c_str(), kMainTitle, MB_OK | MB_ICONEXCLAMATION);
}

// cspdb beside the running program (the build and the installed tree keep
// the programs in one folder).
std::string CspdbPath() {
  // readlink adds no terminating zero, so one byte is held back for it.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "cspdb";
  self[n] = '\0';
  std::string dir = self;
  dir.erase(dir.find_last_of('/') + 1);
  return dir + "cspdb";
}

// Runs `cspdb diff FROM TO` with its output appended to `outFd`. False
// with cspdb's complaint (or why it could not run) in *error.
bool RunCspdbDiff(const std::string& from, const std::string& to, int outFd, std::string* error) {
  FILE* errors = tmpfile();  // created unlinked and owner-only
  if (errors == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const std::string program = CspdbPath();
  std::vector<std::string> words = {program, "diff", from, to};
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go away before posix_spawn
  // has returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 survives the exec even when outFd itself is close-on-exec. It
  // shares outFd's file offset, so the output follows whatever the caller has already written.
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message uses that value and not errno.
  if (spawned != 0) {
    fclose(errors);
    *error = program + " could not be started (" + std::strerror(spawned) + ")";
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    std::string said;
    // The child wrote through the same open file and left the offset at the end, so reading has to
    // start over from the top.
    rewind(errors);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, errors) != nullptr) said += buffer;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    *error = said.empty() ? "cspdb diff failed" : said;
  }
  fclose(errors);
  return ok;
}

}  // namespace

size_t BeginRun(const char* command) {
  RunRecord run;
  run.command = command;
  const std::tm now = csp::Now();
  char when[16];
  std::strftime(when, sizeof when, "%H:%M:%S", &now);
  run.started = when;
  gRuns.push_back(run);
  gOpen.push_back({gRuns.size() - 1, CdbRecordChanges()});
  return gRuns.size() - 1;
}

// Searches from the innermost run outwards; an index that is not open changes nothing. The count
// is the growth of the change counter, so an outer run includes its nested ones: outer starts at
// 100, inner runs from 110 to 115, outer ends at 120, giving 5 for the inner and 20 for the outer.
void EndRun(size_t index, const std::string& snapshot) {
  for (size_t i = gOpen.size(); i-- > 0;) {
    if (gOpen[i].index != index) continue;
    RunRecord& run = gRuns[index];
    run.changed = CdbRecordChanges() - gOpen[i].changesAtStart;
    run.snapshot = snapshot;
    run.finished = true;
    gOpen.erase(gOpen.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void NoteRunReport(const char* path) {
  if (gOpen.empty() || path == nullptr) return;
  // A later report of the same run replaces the earlier path, so the panel opens the last one.
  gRuns[gOpen.back().index].report = path;
}

const std::vector<RunRecord>& Runs() { return gRuns; }

std::string DescribeRun(const RunRecord& run) {
  std::string row = run.started + "  " + run.command + "  ";
  // Tested first because changed stays 0 until EndRun, and an open run would otherwise read as
  // having changed nothing.
  if (!run.finished)
    row += "running";
  else if (run.changed == 0)
    row += "no records changed";
  else
    row +=
        std::to_string(run.changed) + (run.changed == 1 ? " record changed" : " records changed");
  row += "  report: " + (run.report.empty() ? std::string("none") : FileName(run.report));
  row += "  snapshot: " + (run.snapshot.empty() ? std::string("none") : run.snapshot);
  return row;
}

std::string DescribeDatabase(const std::string& dataDir) {
  const uint64_t bytes = snap::DatabaseBytes(dataDir);
  char size[64];
  // Below 1 MB the size is rounded up to whole KB, so 1500 bytes show as 2 KB and only an empty
  // database shows 0. From there on it has one decimal: 1572864 bytes show as 1.5 MB.
  if (bytes < (1u << 20))
    snprintf(size, sizeof size, "%llu KB", static_cast<unsigned long long>((bytes + 1023) >> 10));
  else
    snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return "Database: " + dataDir + " (" + size + ")";
}

void OpenRunReport(HWND owner, const RunRecord& run) {
  if (run.report.empty()) {
    Tell(owner, run.command + " wrote no report in this run.");
    return;
  }
  struct stat st {};
  // The path was noted when the report was opened, and the file may have been removed since; a
  // directory is refused too.
  if (stat(run.report.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Tell(owner, "The report " + run.report + " is no longer there.");
    return;
  }
  CSP_RunProgram(("notepad.exe " + run.report).c_str(), SW_SHOW);
}

void ShowRunDiff(HWND owner, const RunRecord& run) {
  if (run.snapshot.empty()) {
    Tell(owner, "No snapshot was kept for this run of " + run.command + ".");
    return;
  }
  const std::string data = DataPath();
  snap::SnapshotInfo snapshot;
  std::string error;
  // The record holds only the folder name. The snapshot may have been pruned after later commands,
  // so it is looked up again at each request.
  if (!snap::FindSnapshot(data, run.snapshot, &snapshot, &error)) {
    Tell(owner, "The snapshot " + run.snapshot + " is no longer there (" + error + ").");
    return;
  }
  char exportPath[1024] = "";
  CSP_GetExportPath(exportPath, sizeof exportPath);
  // No separator is added here, so the export path has to end with one.
  const std::string path = std::string(exportPath) + "snapdiff.txt";
  // The differences name patients: the file is the user's alone, and a
  // symlink planted under its name is not followed.
  unlink(path.c_str());
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    Tell(owner,
         "The comparison could not be written to " + path + " (" + std::strerror(errno) + ").");
    return;
  }
  // This program holds the database exclusively, so cspdb reads a private
  // copy of it (cloned where the file system shares blocks), named so that a
  // copy left by a killed run is removed by a later snapshot.
  const std::string root = snap::SnapshotRoot(data);
  std::string live = root + "/.reading-live-XXXXXX";
  bool ok = mkdtemp(live.data()) != nullptr;
  if (!ok) error = std::strerror(errno);
  if (ok) {
    // mkdtemp serves to find an unused name; the empty folder goes away again before the copy is
    // made under that name.
    rmdir(live.c_str());
    ok = snap::CopyDatabaseFiles(data, live, &error);
  }
  if (ok) {
    std::string header = "Changes in " + data + " since snapshot " + snapshot.name + " (taken " +
                         snapshot.time + " for " + snapshot.command + "):\n\n";
    // Written straight to the descriptor, with no buffer in between, so the heading is in the file
    // before cspdb adds its output.
    ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    if (!ok) error = std::strerror(errno);
  }
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  if (ok) ok = RunCspdbDiff(snapshot.path, live, fd, &error);
  SetCursor(previous);
  // A failed close can mean lost output, so it counts as a failure, but it does not replace an
  // earlier error.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  std::error_code ec;
  // A name still ending in the template was never made into a folder. Otherwise the copy is
  // removed on success and failure alike, and ec keeps a failed removal from throwing.
  if (live.find("XXXXXX") == std::string::npos) std::filesystem::remove_all(live, ec);
  if (!ok) {
    // A partial comparison is deleted so that it cannot be taken for a complete one.
    unlink(path.c_str());
    Tell(owner,
         "The changes since snapshot " + run.snapshot + " could not be shown (" + error + ").");
    return;
  }
  CSP_RunProgram(("notepad.exe " + path).c_str(), SW_SHOW);
}
