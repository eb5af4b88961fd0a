// Support for the tests that drive programs in real windows: a private X
// server (Xvfb), programs started with extra environment, and waiting for
// them with a limit.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xtest {

// Whether a program of that name is on the PATH.
bool Have(const std::string& tool);

// Starts a program with the extra environment entries ("NAME=value", each
// replacing an inherited entry of that name); stdin and stdout are
// /dev/null, stderr is appended to errFile (created owner-only). Its pid, or
// 0 when it could not be started.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
            const std::string& errFile);

// Waits up to `seconds` for the program to end: its exit status (-1 when a
// signal ended it), or -2 when it is still running. pid becomes 0 once it
// has ended.
int Wait(pid_t& pid, int seconds);

// A private X server on a display of its own (Xvfb, 1024x768x24, no TCP).
// Start gives its display (":N") once a client has connected to it, or ""
// with the reason in *why; a server that took its display but would not
// take a client is stopped and another started, a few times.
class XServer {
 public:
  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  std::string Start(std::string* why);
  void Stop();
  // What the server wrote on its stderr, for a failing test's message.
  std::string Log() const;

 private:
  std::string StartOnce(std::string* why);
  pid_t pid_ = 0;
  std::string log_;  // the server's stderr, a private file removed by Stop
};

}  // namespace xtest
