/*
 * Supports tests that run a program as a child process and tests that drive dialogs inside the
 * test process. A child writes to files in a temporary directory, which are read back only after
 * it has ended, so large output cannot block on a full pipe. The fixture points XDG_RUNTIME_DIR at
 * its own directory from SetUp to TearDown. Answers has to come before Finish, which reads the
 * transcript that Answers started.
 */
#include "platform/win/tests/test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cspwin-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a zero byte.
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored instead of being thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  TempDir dir;
  std::string outPath = dir.File("out"), errPath = dir.File("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (auto& e : env) {
    std::string name = e.substr(0, e.find('=') + 1);
    // The name keeps its equals sign: "HOME=/x" drops "HOME=/root" but leaves "HOMEPAGE=y" alone.
    std::erase_if(envs, [&](const std::string& x) { return x.compare(0, name.size(), name) == 0; });
    envs.push_back(e);
  }
  std::vector<char*> args, envp;
  // The pointers borrow from argv and envs, so neither may change until the child is spawned.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  RunResult r;
  // posix_spawn does not search PATH, so argv[0] must be a usable path. A failed spawn returns
  // exitCode -1 with empty output.
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gets the shell's code: signal 9 gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

void DesktopTest::SetUp() {
  ResetDesktop();
  const char* old = getenv("XDG_RUNTIME_DIR");
  // The value is copied before setenv, which may invalidate the pointer from getenv.
  oldRuntime_ = old ? old : "";
  setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
}

void DesktopTest::TearDown() {
  ResetDesktop();
  if (oldRuntime_.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
}

void DesktopTest::Answers(const std::string& text) {
  char error[256] = "";
  ASSERT_TRUE(StartScriptedFrontEnd(text.c_str(), "answers", error, sizeof error)) << error;
  ASSERT_TRUE(StartTranscript(tmp_.File("transcript").c_str()));
}

std::string DesktopTest::Finish(int exitCode, int* finalCode) {
  int code = FinishFrontEnd(exitCode);
  if (finalCode) *finalCode = code;
  return ReadFile(tmp_.File("transcript"));
}

HINSTANCE TestModule() {
  static const char kText[] = R"(# Dialogs of the in-process tests.
dialog DLG_FORM 10 10 200 120
  caption "Form"
  ltext -1 "&Name:" 4 4 30 8
  edit 100 "" 40 4 80 12
  edit 101 "" 40 20 80 12 password
  autocheckbox 102 "&Remember" 4 36 60 10
  checkbox 103 "&Manual" 70 36 60 10
  autoradiobutton 104 "&One" 4 50 40 10 group tabstop
  autoradiobutton 105 "&Two" 50 50 40 10
  autoradiobutton 106 "T&hree" 96 50 40 10
  listbox 107 "" 4 64 120 32 sort group
  defpushbutton 1 "OK" 130 100 30 14 group
  pushbutton 2 "Cancel" 164 100 30 14
  pushbutton 108 "&Apply" 130 80 30 14 disabled
  vscrollbar 109 "" 126 64 6 32
end

dialog 300 0 0 100 40
  caption "Numbered"
  defpushbutton 1 "OK" 4 20 40 14
end

dialog DLG_MODELESS 0 0 100 50
  style popup visible caption
  caption "Working"
  ctext 103 "" 2 2 96 8
  ctext 102 "" 2 12 96 8
  defpushbutton 101 "Abort" 25 28 50 14
end
)";
  static HINSTANCE h = nullptr;
  // A null result is not kept, so the next call registers again.
  if (!h) h = RegisterResourceModule("cspwin-tests", kText);
  return h;
}
