// The subcommands of `cspdb`. Every source file of the tool may add its own
// subcommand or extend `cspdb init` without touching the others:
//
//   int RunUser(const std::vector<std::string>& args);
//   CSPDB_COMMAND("user", "manage the users who may sign in", RunUser);
//
//   int AddFirstAdministrator(const std::string& dir, std::vector<std::string>& args);
//   CSPDB_INIT_HOOK(AddFirstAdministrator);
//   CSPDB_INIT_HELP("  --admin NAME --password-file FILE   the first administrator");
//
// A command receives the arguments after its name and returns the exit
// status (0 success, 1 failure, 2 wrong usage). It handles its own --help
// (cspdb::WantsHelp). An init hook runs after `cspdb init DIR` has created
// the database, with the directory and the arguments that followed DIR; it
// removes from `args` the arguments it used and returns 0, or prints a
// message and returns non-zero to make init fail (init then removes the
// database it created). Arguments no hook used make init fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cspdb {

using CommandFunction = int (*)(const std::vector<std::string>& args);
using InitHook = int (*)(const std::string& dir, std::vector<std::string>& args);

struct Command {
  std::string name;
  std::string summary;
  CommandFunction run;
};

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints a command's usage text: to stdout for --help (status 0), to stderr
// after wrong usage (status 2); returns that status.
int Usage(const char* text, bool help);
// The positional arguments of a command that takes no options; false, after
// a message naming it, on anything that looks like an option.
bool Positional(const char* command, const std::vector<std::string>& args,
                std::vector<std::string>* out);

bool RegisterCommand(const char* name, const char* summary, CommandFunction run);
bool RegisterInitHook(InitHook hook);
bool RegisterInitHelp(const char* text);

// Registered commands, sorted by name.
std::vector<Command> Commands();
const std::vector<InitHook>& InitHooks();
const std::vector<std::string>& InitHelp();

// Creates a practice database in `dir` for `cspdb init` and `cspdb demo`
// (`who`): under a lock on the directory, built in a directory of its own
// and moved into place when complete (catalogue last), with the init hooks
// taking their options from `rest` and `fill` (may be empty) adding records
// to the database built so far. Returns the exit code, having said why on
// failure.
int CreatePracticeDatabase(const std::string& dir, std::vector<std::string>& rest, const char* who,
                           const std::function<bool(const std::string&)>& fill);

// Runs the command line argv[1..argc) as the program does (argv[0] is the
// program's name) and returns its exit status.
int RunCommandLine(int argc, char** argv);

// True when the arguments ask for help (-h or --help anywhere).
bool WantsHelp(const std::vector<std::string>& args);

}  // namespace cspdb

#define CSPDB_CONCAT_INNER(a, b) a##b
#define CSPDB_CONCAT(a, b) CSPDB_CONCAT_INNER(a, b)
#define CSPDB_COMMAND(name, summary, function)                               \
  [[maybe_unused]] static const bool CSPDB_CONCAT(cspdbCommand_, __LINE__) = \
      ::cspdb::RegisterCommand(name, summary, function)
#define CSPDB_INIT_HOOK(function)                                             \
  [[maybe_unused]] static const bool CSPDB_CONCAT(cspdbInitHook_, __LINE__) = \
      ::cspdb::RegisterInitHook(function)
#define CSPDB_INIT_HELP(text)                                                 \
  [[maybe_unused]] static const bool CSPDB_CONCAT(cspdbInitHelp_, __LINE__) = \
      ::cspdb::RegisterInitHelp(text)
