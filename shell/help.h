// What each command of maint checks, changes and reports: one paragraph per
// command, kept in one table (help.cpp). The Help menu and F1 open it in the
// report viewer, `maint --help-commands` prints it, and docs/maint.md carries
// the same text (a test compares the two).
#pragma once

#include <windows.h>

#include <string>

// The Help menu's item (Help > Commands); F1 at the main window sends it too.
constexpr int kHelpCommandsCommand = 150;

// The file the Help menu writes the text to, in the export directory.
constexpr const char* kHelpFileName = "MaintHelp.txt";

// The whole text, lines ending in "\n", at most 78 characters to a line.
const std::string& CommandHelpText();

// Writes the text to MaintHelp.txt in the export directory (owner-only) and
// opens it in the report viewer. When the export directory cannot take it,
// a private folder in the temporary directory is used instead; when neither
// can, a message box says why.
void ShowCommandHelp(HWND owner);
