// State and helpers shared by the source files of csp32 that use the
// desktop layer and the engine.
#pragma once

#include <string>

namespace csp {

// The data directory with its separator, "" when none is configured.
std::string DataDir();
// The settings file of the suite and of a named application; "" when there
// is no data directory or the application name is not usable.
std::string SuiteSettingsFile();
std::string AppSettingsFile(const char* application);

// The user whose rights apply now (after an override, the overriding user),
// "" when nobody signed in; and that user's provider id ("" none).
std::string ActingUserName();
std::string ActingUserProvider();
// The signed-in user's name, "" when nobody signed in.
std::string SignedInUserName();

// Writes a line to stderr and shows it in a message box (unattended runs
// have no one to read the box).
void ReportProblem(const std::string& text, const char* caption);

// Atomically adds one to an integer setting of the suite and returns the
// new value; 0 when the setting cannot be written.
long NextSuiteCounter(const char* section, const char* key, long atLeast);

}  // namespace csp
