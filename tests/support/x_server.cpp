/*
 * Starts helper programs for tests and brings up an Xvfb display for them. XServer::Start makes up
 * to three attempts; each spawns Xvfb, reads the display number from a pipe and counts as a
 * success only when an xcb client can connect. pid_ and log_ describe the current server, and Stop
 * resets both, so an attempt can begin with Stop whatever came before. Here a pid of 0 means that
 * there is no process.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace xtest {

namespace {

pid_t SpawnWith(std::vector<std::string>& args, const std::vector<std::string>& env,
                posix_spawn_file_actions_t* fa) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> copy = env;
  for (auto& e : copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The p variant looks the program up on PATH. After a failure the pid is not specified, hence
  // the reset to 0.
  if (posix_spawnp(&pid, argv[0], fa, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  return pid;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e; ++e) {
    // The name keeps its "=", so an extra "DISPLAY=:5" replaces the inherited "DISPLAY=:0" but
    // leaves "DISPLAY_X=1" alone.
    std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (auto& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  return env;
}

}  // namespace

bool Have(const std::string& tool) {
  // "command" is built into the shell, so the lookup has to go through sh.
  std::vector<std::string> args{"/bin/sh", "-c", "command -v " + tool};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = SpawnWith(args, Environment({}), &fa);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
            const std::string& errFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // Appends without truncating, so several programs can share one error file.
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = SpawnWith(args, Environment(extraEnv), &fa);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Polls every 10 ms, 100 times a second. Returns the exit status, -1 after a signal, or -2 when
// the time is up; the process is then left running and pid is kept. Once reaped, pid becomes 0, so
// a further call returns -2 at once.
int Wait(pid_t& pid, int seconds) {
  for (int i = 0; i < seconds * 100 && pid > 0; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -2;
}

namespace {

// Whether an X client can connect to the display now.
bool Accepts(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for,
  // and the object released either way.
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

}  // namespace

std::string XServer::Start(std::string* why) {
  if (!Have("Xvfb")) {
    *why = "Xvfb is not installed (scripts/install-deps.sh installs it)";
    return "";
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string display = StartOnce(why);
    if (display.empty()) continue;
    // The display number is written once the server listens; on a loaded
    // machine give it a while to take its first client all the same.
    for (int i = 0; i < 200; ++i) {
      // Up to 200 tries 50 ms apart, so at least ten seconds before this server is given up.
      if (Accepts(display)) return display;
      usleep(50000);
    }
    *why = "Xvfb took display " + display + " but no client could connect: " + Log();
    // Comes after the message is built, because Stop deletes the file that Log reads.
    Stop();
  }
  return "";
}

std::string XServer::StartOnce(std::string* why) {
  Stop();
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "no pipe for Xvfb";
    return "";
  }
  const char* tmp = getenv("TMPDIR");
  std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb-log-XXXXXX";
  const int logFd = mkstemp(log.data());  // owner-only
  if (logFd >= 0) {
    close(logFd);
    log_ = log;
  }
  // Xvfb picks a free display and writes its number to the pipe.
  std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                "-screen",   "0",          "1024x768x24",
                                "-nolisten", "tcp"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, log_.empty() ? "/dev/null" : log_.c_str(), O_WRONLY, 0);
  // Xvfb needs only the writing end, which it inherits under the number passed in args.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_ = SpawnWith(args, Environment({}), &fa);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own writing end: if Xvfb dies without a word, the read below then
  // sees the end of the pipe instead of blocking forever.
  close(fds[1]);
  std::string number;
  char c;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    *why = "Xvfb could not start an X server: " + Log();
    Stop();
    return "";
  }
  return ":" + number;
}

std::string XServer::Log() const {
  if (log_.empty()) return "";
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void XServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the server, so it is gone before its log is removed or another one starts.
    waitpid(pid_, nullptr, 0);
  }
  pid_ = 0;
  if (!log_.empty()) unlink(log_.c_str());
  log_.clear();
}

}  // namespace xtest
