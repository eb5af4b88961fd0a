/*
 * Calls WinMain as a plain function between set-up, which returns -1 before the program starts if
 * a step reports failure, and tear-down, which has the last word on the exit code.
 */
#include "tests/crash/program_run.h"

#include <windows.h>

#include <cstdio>

#include "platform/win/include/winext.h"
#include "platform/win/src/ipc.h"
#include "platform/win/src/resource.h"

namespace crashtest {

int RunProgram(const std::vector<std::pair<std::string, std::string>>& options,
               const std::string& answers, const std::string& commandLine,
               const std::string& transcript) {
  for (const auto& [name, value] : options) SetPlatformOption(name.c_str(), value.c_str());
  if (!cspwin::LoadProgramResources()) return -1;
  char error[512] = "";
  if (!StartScriptedFrontEnd(answers.c_str(), "answers", error, sizeof error)) {
    std::fprintf(stderr, "the answers are malformed: %s\n", error);
    return -1;
  }
  if (!StartTranscript(transcript.c_str())) return -1;
  // WinMain takes a writable char*, so the const string is copied; the iterators leave out its
  // terminator, and adding it makes an empty command line "".
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  int rc = WinMain(ProgramInstance(), nullptr, line.data(), SW_SHOWNORMAL);
  rc = FinishFrontEnd(rc);
  cspwin::IpcReset();
  return rc;
}

}  // namespace crashtest
