// The program entry: takes the platform options off the command line,
// chooses the front end, registers the program's resources and calls the
// program's WinMain with the rest of the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/include/winext.h"
#include "platform/win/src/gtk.h"
#include "platform/win/src/ipc.h"
#include "platform/win/src/resource.h"

__attribute__((weak)) const char* ProgramHelp() { return nullptr; }
// Which of the desktop layer's options the program's --help lists: all of
// them unless the program says otherwise.
__attribute__((weak)) bool ProgramTakesOption(const char*) { return true; }
__attribute__((weak)) const char* ProgramTextOption(const char*) { return nullptr; }

#ifndef CUSPORA_VERSION
#define CUSPORA_VERSION "unknown"
#endif

namespace {

const char* const kValueOptions[] = {"script",  "transcript", "data",          "export",
                                     "drive-c", "user",       "password-file", "front-end"};
// Options without a value: set to "1" when given.
const char* const kFlagOptions[] = {"no-snapshot", "what-if", "health", "no-names"};

void Usage(const char* prog) {
  printf("Usage: %s [OPTION]... [COMMAND LINE]\n", prog);
  if (const char* h = ProgramHelp()) printf("\n%s\n", h);
  printf("\nOptions (anywhere on the line; --opt=value or --opt value):\n");
  static const struct {
    const char* name;  // "" for lines every program has
    const char* text;
  } kLines[] = {
      {"script", "  --script FILE         run unattended, answering from the answer file FILE\n"},
      {"transcript",
       "  --transcript FILE     write every dialog, message box and the exit code to FILE\n"},
      {"data", "  --data DIR            the practice database directory (else $CUSPORA_DATA)\n"},
      {"export", "  --export DIR          where reports are written (else $CUSPORA_EXPORT)\n"},
      {"drive-c",
       "  --drive-c DIR         where the suite's c:\\ paths lead (else $CUSPORA_DRIVE_C)\n"},
      {"user", "  --user NAME           sign in as NAME without the sign-in dialog\n"},
      {"password-file",
       "  --password-file FILE  the password for --user, in a file only you can read\n"},
      {"front-end",
       "  --front-end gtk|terminal\n"
       "                        draw the windows with GTK (the default when $DISPLAY or\n"
       "                        $WAYLAND_DISPLAY names a display) or in the terminal\n"},
      {"no-snapshot",
       "  --no-snapshot         no snapshot of the database before changing commands\n"},
      {"what-if",
       "  --what-if             run on a throwaway copy of the database and show\n"
       "                        what the run would have changed (whatif.txt)\n"},
      {"health",
       "  --health              make the database health report on a throwaway copy\n"
       "                        (HTML and JSON in the export directory) and end\n"},
      {"no-names", "  --no-names            with --health, leave patient names out of it\n"},
      {"", "  --help                show this help and exit\n"},
      {"", "  --version             show the version and exit\n"},
      {"",
       "  --                    the rest of the line is the program's, even if it starts with "
       "--\n"},
  };
  for (const auto& line : kLines) {
    if (line.name[0] == '\0' || ProgramTakesOption(line.name)) fputs(line.text, stdout);
  }
  printf(
      "\nWithout --script the program opens its windows on the display when there is one,\n"
      "else runs in the terminal when there is one, else unattended. When the display\n"
      "cannot be opened it says so and uses the terminal; with --front-end gtk and no\n"
      "terminal either, it ends with exit code 2.\n");
}

bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* d = getenv(v);
    if (d && *d) return true;
  }
  return false;
}

bool IsValueOption(const std::string& name) {
  for (const char* o : kValueOptions)
    if (name == o) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* prog = argc > 0 ? strrchr(argv[0], '/') : nullptr;
  prog = prog ? prog + 1 : (argc > 0 ? argv[0] : "program");
  std::vector<std::string> rest;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsDone || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      rest.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    if (a == "--help") {
      Usage(prog);
      return 0;
    }
    if (a == "--version") {
      printf("%s (Cuspora) %s\n", prog, CUSPORA_VERSION);
      return 0;
    }
    if (const char* text = ProgramTextOption(a.c_str() + 2)) {
      fputs(text, stdout);
      return 0;
    }
    std::string name = a.substr(2), value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    bool flag = false;
    for (const char* o : kFlagOptions) flag = flag || name == o;
    if (flag && !hasValue) {
      SetPlatformOption(name.c_str(), "1");
      continue;
    }
    if (!IsValueOption(name)) {
      fprintf(stderr, "%s: unknown option --%s (see --help)\n", prog, name.c_str());
      return 2;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: option --%s needs a value\n", prog, name.c_str());
        return 2;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      fprintf(stderr, "%s: option --%s needs a value\n", prog, name.c_str());
      return 2;
    }
    SetPlatformOption(name.c_str(), value.c_str());
  }

  CatchEndSignals();
  if (!cspwin::LoadProgramResources()) {
    fprintf(stderr, "%s: the program's resources are damaged\n", prog);
    return 2;
  }
  // Reports go to the export directory: a path that names something else
  // (a file) would only fail later, in the middle of a utility's run.
  const char* exportDir = PlatformOption("export");
  if (!exportDir) exportDir = getenv("CUSPORA_EXPORT");
  if (exportDir && *exportDir) {
    struct stat st {};
    if (stat(exportDir, &st) == 0 && !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "%s: the export directory %s is not a directory\n", prog, exportDir);
      return 2;
    }
  }
  bool scripted = false;
  if (const char* s = PlatformOption("script")) {
    scripted = true;
    // A FIFO or a device would block the program or never end: only a
    // regular file is an answer file.
    struct stat st {};
    if (stat(s, &st) == 0 && !S_ISREG(st.st_mode)) {
      fprintf(stderr, "%s: the answer file %s is not a regular file\n", prog, s);
      return 2;
    }
    std::ifstream in(s, std::ios::binary);
    if (!in) {
      fprintf(stderr, "%s: cannot read the answer file %s: %s\n", prog, s, strerror(errno));
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    char error[512];
    if (!StartScriptedFrontEnd(text.str().c_str(), s, error, sizeof error)) {
      fprintf(stderr, "%s: the answer file is malformed: %s\n", prog, error);
      return 2;
    }
  }
  if (const char* t = PlatformOption("transcript")) {
    if (!StartTranscript(t)) {
      fprintf(stderr, "%s: cannot write the transcript %s: %s\n", prog, t, strerror(errno));
      return 2;
    }
  }
  bool terminal = false;
  if (!scripted) {
    std::string frontEnd;
    if (const char* f = PlatformOption("front-end")) frontEnd = f;
    if (!frontEnd.empty() && frontEnd != "gtk" && frontEnd != "terminal") {
      fprintf(stderr, "%s: --front-end is gtk or terminal, not %s\n", prog, frontEnd.c_str());
      return 2;
    }
    if (frontEnd.empty()) frontEnd = HasDisplay() ? "gtk" : "terminal";
    bool started = false;
    const char* term = getenv("TERM");
    const bool tty = isatty(0) && isatty(1) && term && *term && strcmp(term, "dumb") != 0;
    if (frontEnd == "gtk") {
      started = cspwin::StartGtk();
      if (!started && !tty) {
        // Windows were asked for and there is nowhere to show them: an
        // unattended run would wait for answers nobody can give.
        fprintf(stderr, "%s: cannot open the display, and there is no terminal to use instead\n",
                prog);
        return 2;
      }
      if (!started) fprintf(stderr, "%s: cannot open the display; using the terminal\n", prog);
    }
    if (!started) {
      if (tty && StartTerminalFrontEnd()) {
        terminal = true;
      } else {
        StartHeadlessFrontEnd();
      }
    }
  }
  // While the terminal front end draws the screen, what the program writes
  // to stderr is held and shown once the screen is given back: written in
  // between it would be drawn over, and the reason a program ends unseen.
  FILE* heldErrors = nullptr;
  int realStderr = -1;
  if (terminal) {
    fflush(stderr);
    heldErrors = tmpfile();
    if (heldErrors != nullptr) realStderr = dup(2);
    if (realStderr >= 0) {
      dup2(fileno(heldErrors), 2);
    } else if (heldErrors != nullptr) {
      fclose(heldErrors);
      heldErrors = nullptr;
    }
  }

  std::string line;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i) line += ' ';
    line += rest[i];
  }
  std::vector<char> cmd(line.begin(), line.end());
  cmd.push_back('\0');
  int rc = WinMain(ProgramInstance(), nullptr, cmd.data(), SW_SHOWNORMAL);
  rc = FinishFrontEnd(rc);
  if (heldErrors != nullptr) {
    fflush(stderr);
    dup2(realStderr, 2);
    close(realStderr);
    rewind(heldErrors);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, heldErrors)) > 0;)
      fwrite(buffer, 1, n, stderr);
    fclose(heldErrors);
  }
  // As when a Win32 process ends: windows still open get no messages; only
  // the sockets for commands from other programs are removed.
  cspwin::IpcReset();
  return rc;
}
