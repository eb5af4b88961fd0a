// cspsend: sends a command (WM_COMMAND) to the running program whose main
// window has the given class, as another module of the suite does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/src/ipc.h"

namespace {

// Writes to stdout when help was asked for and to stderr after bad arguments.
void Usage(FILE* f) {
  fprintf(f,
          "Usage: cspsend CLASS COMMAND\n"
          "Posts the command COMMAND (a WM_COMMAND id, 0 to 65535) to the running program\n"
          "of this user whose main window has the class CLASS, for example\n"
          "  cspsend Plandock 101     start one import of a waiting Plandock\n"
          "  cspsend Maint 108        run maint's procedure code update\n"
          "Exits 0 when the program took the command, 1 when no such program runs or it\n"
          "refused, 2 on bad arguments.\n");
}

}  // namespace

#ifndef CUSPORA_VERSION
// Used when the build does not define a version.
#define CUSPORA_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // --version and --help count only as the sole argument; with a second one they are taken as a
  // class name.
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    std::printf("cspsend (Cuspora) %s\n", CUSPORA_VERSION);
    return 0;
  }
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc != 3) {
    Usage(stderr);
    return 2;
  }
  char* end = nullptr;
  long command = strtol(argv[2], &end, 10);
  // The first test refuses an empty argument, which strtol would read as 0, and *end refuses
  // "12x". A number too large is clamped by strtol to a limit of long, so the range test catches
  // it without errno.
  if (!argv[2][0] || *end || command < 0 || command > 0xFFFF) {
    fprintf(stderr, "cspsend: \"%s\" is not a command number (0 to 65535)\n", argv[2]);
    return 2;
  }
  std::string error;
  // Any result but 0 is a failure, explained by the text in `error`.
  if (cspwin::IpcSend(argv[1], WM_COMMAND, static_cast<WPARAM>(command), error) != 0) {
    fprintf(stderr, "cspsend: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
