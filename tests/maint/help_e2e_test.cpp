// maint's help on its commands: `--help-commands` has a paragraph for every
// command of the command table (as `--help` lists the table) and for no
// other, docs/maint.md carries the same text, and the Help menu item opens
// that text in the report viewer, from the export directory or, when that
// cannot take it, from a private folder that is removed again; with neither,
// a message says why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/e2e_support.h"

namespace {

namespace fs = std::filesystem;

// A line "NUMBER  TEXT", after some blanks when indented and at the start
// of the line otherwise: the number and the text, or 0 when the line is not
// of that form.
int NumberedLine(const std::string& line, bool indented, std::string* text) {
  size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  if ((at > 0) != indented) return 0;
  size_t digits = at;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == at || line.compare(digits, 2, "  ") != 0 || digits + 2 >= line.size() ||
      line[digits + 2] == ' ')
    return 0;
  *text = line.substr(digits + 2);
  return std::stoi(line.substr(at, digits - at));
}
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
  for (std::string line; std::getline(lines, line);) {
    std::string name;
    const int id = NumberedLine(line, true, &name);
    if (id == 0) continue;
    // A note in brackets follows some: "  (no menu item)".
    if (size_t note = name.find("  ("); note != std::string::npos) name.erase(note);
    commands[id] = name;
  }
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
  int current = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 78u) << line;
    std::string name;
    if (const int id = NumberedLine(line, false, &name); id != 0) {
      current = id;
      EXPECT_EQ(headings.count(current), 0u) << "two paragraphs for " << current;
      headings[current] = name;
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

// A folder at the file's name in the export directory (nothing there can
// be written, for root as well).
class HelpMenuWithoutRoomInTheExportDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(practice_.exportDir() + "/MaintHelp.txt");
    const char* old = getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    if (hadTmp_) oldTmp_ = old;
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  RunResult Help(const std::string& tmp, const std::string& answers, std::string* transcript) {
    setenv("TMPDIR", tmp.c_str(), 1);
    return practice_.Maint("command 150\n" + answers, {}, transcript);
  }
  Practice practice_;
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(HelpMenuWithoutRoomInTheExportDirectory, APrivateFolderServesAndIsRemoved) {
  const std::string tmp = practice_.root() + "/tmp";
  fs::create_directories(tmp);
  std::string transcript;
  RunResult r = Help(tmp, "", &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string opened = "program started: notepad.exe <root>/tmp/maint-help-";
  const size_t at = transcript.find(opened);
  ASSERT_NE(at, std::string::npos) << transcript;
  EXPECT_EQ(transcript.compare(at + opened.size() + 6, 15, "/MaintHelp.txt\n"), 0) << transcript;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder was left behind";
}

TEST_F(HelpMenuWithoutRoomInTheExportDirectory, WithNowhereToWriteAMessageSaysWhy) {
  std::string transcript;
  RunResult r = Help(practice_.root() + "/no-such-tmp",
                     "message OK ~\"The help text could not be written\"\n", &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  e2e::ExpectGolden("maint/golden/help_menu_nowhere.transcript", transcript);
}

}  // namespace
