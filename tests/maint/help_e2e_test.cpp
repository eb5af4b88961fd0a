// maint's help on its commands: `--help-commands` has a paragraph for every
// command of the command table (as `--help` lists the table) and for no
// other, docs/maint.md carries the same text, and the Help menu item opens
// that text in the report viewer, from the export directory or, when that
// cannot take it, from a private folder that is removed again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/maint/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

// The commands of the table as `maint --help` lists them: "  NNN  NAME",
// followed by a note in brackets for some.
std::map<int, std::string> CommandsOfTheTable() {
  RunResult help = e2e::Run(CUSPORA_MAINT, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  const size_t start = help.stdoutText.find("Commands (");
  const size_t end = help.stdoutText.find("Update ADA Codes (108) is removed");
  EXPECT_NE(start, std::string::npos) << help.stdoutText;
  EXPECT_NE(end, std::string::npos) << help.stdoutText;
  std::map<int, std::string> commands;
  if (start == std::string::npos || end == std::string::npos) return commands;
  std::istringstream lines(help.stdoutText.substr(start, end - start));
  const std::regex row(R"(^ +(\d+)  (.+?)(  \(.*\))?$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, row)) commands[std::stoi(m[1])] = m[2];
  return commands;
}

std::string HelpCommands() {
  RunResult r = e2e::Run(CUSPORA_MAINT, {"--help-commands"});
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_EQ(r.stderrText, "");
  return r.stdoutText;
}

TEST(HelpCommands, HasOneParagraphForEachCommandOfTheTable) {
  const std::map<int, std::string> table = CommandsOfTheTable();
  ASSERT_FALSE(table.empty());
  ASSERT_TRUE(table.count(95) && table.count(101)) << "the --help listing was not understood";
  const std::string text = HelpCommands();

  // Headings: a line "ID  NAME" after a blank line, then the indented
  // paragraph (where it is started, then what it does).
  std::map<int, std::string> headings;
  std::map<int, std::string> paragraphs;
  std::istringstream lines(text);
  const std::regex heading(R"(^(\d+)  (\S.*)$)");
  std::smatch m;
  int current = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 78u) << line;
    if (std::regex_match(line, m, heading)) {
      current = std::stoi(m[1]);
      EXPECT_EQ(headings.count(current), 0u) << "two paragraphs for " << current;
      headings[current] = m[2];
    } else if (current != 0 && line.rfind("    ", 0) == 0) {
      paragraphs[current] += line.substr(4) + " ";
    }
  }
  EXPECT_EQ(headings, table) << text;
  for (const auto& [id, paragraph] : paragraphs) {
    // Each says where it is started, and none is a bare heading.
    EXPECT_TRUE(paragraph.rfind("Run > ", 0) == 0 ||
                paragraph.find("cspsend Maint " + std::to_string(id) + ",") != std::string::npos ||
                id == 102)
        << id << ": " << paragraph;
    EXPECT_GT(paragraph.size(), 120u) << id << ": " << paragraph;
  }
  // The report files the utilities write are named where they write one.
  for (const auto& [id, report] : std::map<int, std::string>{{40, "FIXGUAR.ERR"},
                                                             {41, "Chkflags.err"},
                                                             {50, "Ledger.err"},
                                                             {70, "Address.err"},
                                                             {80, "proccode.err"},
                                                             {90, "agedate.log"},
                                                             {95, "GUARFILE.ERR"},
                                                             {98, "chkinspl.log"},
                                                             {103, "chkemp.log"},
                                                             {104, "DBClean.log"},
                                                             {108, "CDT5Conv.txt"}})
    EXPECT_NE(paragraphs[id].find(report), std::string::npos) << id << ": " << paragraphs[id];
}

TEST(HelpCommands, TheDocsSectionIsTheSameText) {
  const std::string docs = ReadFile(e2e::SourcePath("../docs/maint.md"));
  const std::string title = "## What each command does\n";
  const size_t section = docs.find(title);
  ASSERT_NE(section, std::string::npos) << "docs/maint.md has no section \"" << title << "\"";
  const std::string open = "```text\n";
  const size_t start = docs.find(open, section);
  ASSERT_NE(start, std::string::npos);
  const size_t end = docs.find("\n```\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string block = docs.substr(start + open.size(), end + 1 - start - open.size());
  EXPECT_EQ(block, HelpCommands())
      << "docs/maint.md's section differs from maint --help-commands; copy the output there";
}

TEST(HelpMenu, OpensTheTextInTheViewerFromTheExportDirectory) {
  Practice practice;
  std::string transcript;
  // Help > Commands (F1 posts the same command).
  RunResult r = practice.Maint("command 150\n", {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  e2e::ExpectGolden("maint/golden/help_menu.transcript", transcript);
  const std::string file = practice.exportDir() + "/MaintHelp.txt";
  EXPECT_EQ(ReadFile(file), HelpCommands());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The help is no changing command: no snapshot was taken for it.
  EXPECT_FALSE(fs::exists(practice.root() + "/snapshots") &&
               !fs::is_empty(practice.root() + "/snapshots"));
}

TEST(HelpMenu, AnOldFileOrALinkAtTheNameIsReplacedNotFollowed) {
  Practice practice;
  const std::string elsewhere = practice.root() + "/elsewhere.txt";
  e2e::WriteFile(elsewhere, "not the help\n", 0644);
  const std::string file = practice.exportDir() + "/MaintHelp.txt";
  fs::create_symlink(elsewhere, file);
  RunResult r = practice.Maint("command 150\n", {}, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_EQ(ReadFile(elsewhere), "not the help\n");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(file), HelpCommands());
}

TEST(HelpMenu, WithoutAnExportDirectoryAPrivateFolderServesAndIsRemoved) {
  Practice practice;
  const std::string tmp = practice.root() + "/tmp";
  fs::create_directories(tmp);
  const char* old = getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string transcript;
  RunResult r = practice.Maint("command 150\n", {}, &transcript,
                               {"--export", practice.root() + "/no-such-folder"});
  if (old != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_TRUE(std::regex_search(
      transcript,
      std::regex(R"(program started: notepad\.exe <root>/tmp/maint-help-\w{6}/MaintHelp\.txt\n)")))
      << transcript;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder was left behind";
  EXPECT_FALSE(fs::exists(practice.root() + "/no-such-folder"));
}

}  // namespace
