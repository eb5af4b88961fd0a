// A desktop program (maint, Plandock) run in this process as its entry runs
// it: the desktop layer's options set, the program's resources registered,
// the scripted front end answering from `answers`, WinMain with the command
// line, the transcript written to `transcript`. Returns the exit code.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace crashtest {

int RunProgram(const std::vector<std::pair<std::string, std::string>>& options,
               const std::string& answers, const std::string& commandLine,
               const std::string& transcript);

}  // namespace crashtest
