/*
 * Starts a child process with posix_spawn, waits for it and turns its wait status into an exit
 * code. The pid from Spawn goes to WaitFor, which reaps the child, and the status from there to
 * ExitCode. Each passes a failure on as -1, so the calls can be nested without checks in between.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testproc {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& stdoutPath,
            const std::string& stderrPath) {
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argStore, so the store must be complete before this loop and
  // unchanged until the spawn.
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
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  // Descriptor 2 is duplicated from 1, which must already be open, so both write through one open
  // file.
  if (stderrPath == stdoutPath)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid, int seconds, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  if (pid <= 0) return -1;
  int status = 0;
  if (seconds <= 0) {
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return status;
  }
  // Polled every 20 ms: a limit is a guard against a hang, far above any
  // sound run, not a measure.
  const long limitTicks = static_cast<long>(seconds) * 50;
  for (long tick = 0;; ++tick) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (tick >= limitTicks) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait reaps the child and fills in the status
      // returned below.
      waitpid(pid, &status, 0);
      if (timedOut != nullptr) *timedOut = true;
      return status;
    }
    usleep(20 * 1000);
  }
}

int ExitCode(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testproc
