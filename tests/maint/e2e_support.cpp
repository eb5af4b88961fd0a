/*
 * Drives the programs under test as child processes and hands what they print and write back to
 * the tests. A Practice builds its scratch database through Cspdb, which goes through Run, as does
 * Maint. Run waits for its child and returns both output streams as text, while RecordLock leaves
 * its child running until the destructor ends it. Reports, transcripts and dumps gathered this way
 * end up in ExpectGolden, which compares them byte for byte or rewrites the stored file.
 */
#include "tests/maint/e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string SourcePath(const std::string& relative) {
  return std::string(CUSPORA_TESTS_DIR) + "/" + relative;
}

// A file that cannot be opened reads as empty text, the same as an empty file. Binary mode keeps
// line endings such as "\r\n" intact for byte comparisons.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

RecordLock::RecordLock(const std::string& dataDir, const std::string& table, const std::string& key,
                       int seconds) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "cannot make a pipe for cspdb lock";
    return;
  }
  std::vector<std::string> argStore = {CUSPORA_CSPDB, "lock", dataDir,     table,
                                       "--key",       key,    "--seconds", std::to_string(seconds)};
  std::vector<char*> argv;
  // The pointers lead into argStore's strings, so argStore must stay unchanged and alive until the
  // spawn.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  if (posix_spawn(&pid, CUSPORA_CSPDB, &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go: with it open, the read below would never see end
  // of file if cspdb exited without printing a line.
  close(out[1]);
  // The lock is held once cspdb says so; it ends with the process.
  std::string said;
  char buffer[256];
  ssize_t n = 0;
  // A read may bring only part of a line, so pieces are gathered until a newline, end of file or
  // an error.
  while (said.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
    said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  held_ = said.rfind("Locked", 0) == 0;
  if (!held_) ADD_FAILURE() << "cspdb lock did not take the lock: " << said;
}

RecordLock::~RecordLock() {
  // pid_ is still -1 when no process was started, and kill(-1) would signal every process the user
  // may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waiting reaps the child and means the lock is gone when the destructor returns.
  waitpid(pid_, &status, 0);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) {
  RunResult result;
  // Output goes to files, not pipes, so a child that prints a lot cannot block on a full pipe
  // while the parent sits in waitpid.
  char outName[] = "/tmp/cuspora-e2e-out-XXXXXX";
  char errName[] = "/tmp/cuspora-e2e-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);

  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as the shell does: SIGKILL (9) gives 137. If the spawn fails,
    // exitCode keeps its initial -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  result.stdoutText = ReadFile(outName);
  result.stderrText = ReadFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

Practice::Practice() {
  char name[] = "/tmp/cuspora-practice-XXXXXX";
  root_ = mkdtemp(name);
  // The password file comes first because the init command below is given its path.
  WriteFile(passwordFile(), "correct horse battery\n", 0600);
  Cspdb({"init", data(), "--admin", "admin", "--password-file", passwordFile()});
  fs::create_directories(exportDir());
}

Practice::~Practice() {
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Practice::Cspdb(const std::vector<std::string>& args) {
  RunResult r = Run(CUSPORA_CSPDB, args);
  EXPECT_EQ(r.exitCode, 0) << "cspdb failed: " << r.stderrText;
  return r.stdoutText;
}

void Practice::Load(const std::string& fixturePath) { Cspdb({"load", data(), fixturePath}); }

std::string Practice::Dump(int table) { return Cspdb({"dump", data(), std::to_string(table)}); }

RunResult Practice::Maint(const std::string& answers, const std::vector<std::string>& commandLine,
                          std::string* transcript, const std::vector<std::string>& extraArgs) {
  const std::string script = root_ + "/answers.txt";
  const std::string transcriptPath = root_ + "/transcript.txt";
  WriteFile(script, answers);
  std::vector<std::string> args = {"--data",   data(),  "--export",        exportDir(),
                                   "--user",   "admin", "--password-file", passwordFile(),
                                   "--script", script,  "--transcript",    transcriptPath};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  args.insert(args.end(), commandLine.begin(), commandLine.end());
  // A fixed date keeps dated output equal to the golden files. The exit code is left for the
  // caller to check.
  RunResult r = Run(CUSPORA_MAINT, args, {"CUSPORA_TODAY=2026-12-16"});
  if (transcript != nullptr) {
    std::string text = ReadFile(transcriptPath);
    // The root's name is random for each practice, so it is masked. The replacement does not
    // contain the root, so searching again from the same position ends.
    for (size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at))
      text.replace(at, root_.size(), "<root>");
    *transcript = text;
  }
  return r;
}

void ExpectGolden(const std::string& relative, const std::string& actual) {
  const std::string path = SourcePath(relative);
  const char* update = getenv("CUSPORA_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites, and then nothing is compared.
  if (update != nullptr && std::string(update) == "1") {
    WriteFile(path, actual);
    return;
  }
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(fs::exists(path)) << "missing golden file " << path;
  EXPECT_EQ(ReadFile(path), actual) << "differs from " << relative;
}

}  // namespace e2e
