// The command table of cspdb and the run of one command line: the program's
// main (main.cpp) and the tests that run a command in their own process.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/cspdb/commands.h"

#ifndef CUSPORA_VERSION
#define CUSPORA_VERSION "unknown"
#endif

namespace cspdb {
namespace {

// Function-local statics: registration runs during static initialisation
// of other source files, in no particular order.
std::map<std::string, Command>& CommandTable() {
  static std::map<std::string, Command> table;
  return table;
}
std::vector<InitHook>& HookList() {
  static std::vector<InitHook> hooks;
  return hooks;
}
std::vector<std::string>& HelpList() {
  static std::vector<std::string> help;
  return help;
}

// Commands() gives the table in name order, so the listing does not depend on which source file
// registered first. Names are padded to ten characters, which "durability" fills exactly; a longer
// name would push its summary out of the column.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: cspdb COMMAND [ARGUMENTS]\n"
               "Makes and inspects Cuspora practice databases.\n\nCommands:\n");
  for (const Command& c : Commands()) {
    std::fprintf(out, "  %-10s %s\n", c.name.c_str(), c.summary.c_str());
  }
  std::fprintf(out, "\n'cspdb COMMAND --help' describes a command.\n");
}

}  // namespace

int Usage(const char* text, bool help) {
  std::fputs(text, help ? stdout : stderr);
  return help ? kExitOk : kExitUsage;
}

// Arguments before an offending one are already in *out when this returns false, so a caller must
// not use *out then. A lone "-" has size 1 and passes as positional, which is how `cspdb load DIR
// -` names the standard input.
bool Positional(const char* command, const std::vector<std::string>& args,
                std::vector<std::string>* out) {
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "cspdb %s: unknown option \"%s\"\n", command, a.c_str());
      return false;
    }
    out->push_back(a);
  }
  return true;
}

// The constant true gives the static variable of CSPDB_COMMAND something to be initialised with,
// which is what makes the call run before main. A second registration of a name replaces the
// first.
bool RegisterCommand(const char* name, const char* summary, CommandFunction run) {
  CommandTable()[name] = Command{name, summary, run};
  return true;
}
bool RegisterInitHook(InitHook hook) {
  HookList().push_back(hook);
  return true;
}
bool RegisterInitHelp(const char* text) {
  HelpList().push_back(text);
  return true;
}
std::vector<Command> Commands() {
  std::vector<Command> list;
  for (const auto& [name, command] : CommandTable()) list.push_back(command);
  return list;
}
const std::vector<InitHook>& InitHooks() { return HookList(); }
const std::vector<std::string>& InitHelp() { return HelpList(); }

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int RunCommandLine(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--version") {
    std::printf("cspdb (Cuspora) %s\n", CUSPORA_VERSION);
    return 0;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    if (name == "help" && argc > 2) {
      auto& table = CommandTable();
      auto it = table.find(argv[2]);
      // `cspdb help NAME` is answered by the command itself, run with --help. An unknown NAME
      // falls through to the general usage and status 0.
      if (it != table.end()) return it->second.run({"--help"});
    }
    PrintUsage(stdout);
    return 0;
  }
  auto& table = CommandTable();
  auto it = table.find(name);
  if (it == table.end()) {
    std::fprintf(stderr, "cspdb: unknown command \"%s\"\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  // argc is at least 2 here, so argv + 2 is at most the end of the array and a bare command gets
  // an empty list.
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}

}  // namespace cspdb
