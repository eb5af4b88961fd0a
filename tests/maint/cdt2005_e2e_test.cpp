// The CDT-2005 procedure code update (command 108) end to end through the
// scripted front end: the settings that allow or refuse a run, the two
// stages with their log CDT5Conv.txt, the procedure code table and every
// table and setting that stores a code, and the failures that must leave
// the practice marked for its backup to be restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

const std::string kFixtures = "maint/fixtures/cdt2005/";
const std::string kGolden = "maint/golden/cdt2005/";

// Every table the update may change. The audit trail (262) is checked for
// the update's entry on its own: its records carry the station they were
// written on.
const std::vector<int> kCodeTables = {1, 36, 47, 69, 71, 77, 165, 182};

size_t UpdateAuditEntries(Practice& practice) {
  const std::string audit = practice.Dump(262);
  size_t entries = 0;
  for (size_t at = audit.find("\"AuditType\":31,"); at != std::string::npos;
       at = audit.find("\"AuditType\":31,", at + 1))
    ++entries;
  return entries;
}

const std::string kConfirm =
    "command 108\n"
    "dialog \"CDT-2005 Procedure Code Update\"\n"
    "  press 1\n";
const std::string kClose =
    "dialog \"CDT-2005 Procedure Code Update\"\n"
    "  press 2\n";

std::string DumpAll(Practice& practice, int skipped = 0) {
  std::string all;
  for (int table : kCodeTables) {
    if (table == skipped) continue;
    all += "# table " + std::to_string(table) + "\n";
    all += practice.Dump(table);
  }
  return all;
}

std::string Settings(Practice& practice) {
  return "# settings.ini\n" + ReadFile(practice.data() + "/settings.ini") + "# cuspora.ini\n" +
         ReadFile(practice.data() + "/cuspora.ini");
}

// The practice of the fixture: old "0" codes in every table that stores
// codes, the perio case codes and the chart icon buttons; `general` adds
// lines to section GENERAL of the suite's settings.
void LoadPractice(Practice& practice, const std::string& general = "") {
  practice.Load(e2e::SourcePath(kFixtures + "practice.jsonl"));
  std::string settings = ReadFile(e2e::SourcePath(kFixtures + "settings.ini"));
  if (!general.empty()) settings += "[GENERAL]\r\n" + general;
  e2e::WriteFile(practice.data() + "/settings.ini", settings, 0600);
  e2e::WriteFile(practice.data() + "/cuspora.ini",
                 ReadFile(e2e::SourcePath(kFixtures + "cuspora.ini")), 0600);
}

std::string LogPath(Practice& practice) { return practice.exportDir() + "/CDT5Conv.txt"; }

// The number after `"name":` in each dump line that has it.
std::vector<long> NumbersOf(const std::string& dump, const std::string& name) {
  std::vector<long> numbers;
  const std::string field = "\"" + name + "\":";
  for (size_t at = dump.find(field); at != std::string::npos; at = dump.find(field, at + 1))
    numbers.push_back(std::stol(dump.substr(at + field.size())));
  return numbers;
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string WithoutLine(std::string text, const std::string& line) {
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line))
    text.erase(at, line.size());
  return text;
}

bool HasLine(const std::string& text, const std::string& line) {
  return text.find(line + "\r\n") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Runs that change the practice
// ---------------------------------------------------------------------------

struct UpdateCase {
  const char* name;
  std::string general;  // [GENERAL] lines before the run
  std::string answers;
  void (*prepare)(Practice&);
  bool succeeds;
  int undumpable = 0;  // a table cspdb cannot read after the preparation
  std::vector<std::string> (*options)(Practice&) = nullptr;  // more maint options
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

void NoPreparation(Practice&) {}

// The log's name is taken by a folder: the log cannot be created.
void BlockLog(Practice& practice) { std::filesystem::create_directories(LogPath(practice)); }

// The procedure code table's data file is not in the engine's format.
void DamageProcCodeTable(Practice& practice) {
  std::string file = ReadFile(practice.data() + "/proccode.dat");
  for (size_t i = 0; i < 16 && i < file.size(); ++i) file[i] = 'X';
  e2e::WriteFile(practice.data() + "/proccode.dat", file, 0600);
}

// An export directory of 250 characters: the log's path would not fit in
// 259, so the log counts as one that cannot be created.
std::vector<std::string> LongExportDir(Practice& practice) {
  const size_t length = 250 - 1;
  std::string dir = practice.root() + "/";
  dir += std::string(length - dir.size(), 'e');
  std::filesystem::create_directories(dir);
  return {"--export", dir};
}

class CdtUpdateRun : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(CdtUpdateRun, LogDatabaseSettingsAndTranscript) {
  const UpdateCase& c = GetParam();
  Practice practice;
  LoadPractice(practice, c.general);
  c.prepare(practice);
  std::string transcript;
  const std::vector<std::string> options =
      c.options != nullptr ? c.options(practice) : std::vector<std::string>{};
  RunResult r = practice.Maint(c.answers, {}, &transcript, options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;

  const std::string base = kGolden + c.name;
  ExpectGolden(base + ".transcript", transcript);
  const bool logged = std::filesystem::is_regular_file(LogPath(practice));
  if (logged) ExpectGolden(base + ".log", ReadFile(LogPath(practice)));
  // The log is written where the export path says, or nowhere.
  size_t logs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(practice.root()))
    if (entry.is_regular_file() && entry.path().filename() == "CDT5Conv.txt") ++logs;
  EXPECT_EQ(logs, logged ? 1u : 0u);
  ExpectGolden(base + ".dump", DumpAll(practice, c.undumpable));
  const std::string settings = Settings(practice);
  ExpectGolden(base + ".settings", settings);
  EXPECT_EQ(UpdateAuditEntries(practice), c.succeeds ? 1u : 0u);
  if (c.succeeds) {
    EXPECT_TRUE(HasLine(settings, "CDT4Codes=1")) << settings;
    EXPECT_TRUE(HasLine(settings, "CDT5Codes=1")) << settings;
  } else {
    EXPECT_TRUE(HasLine(settings, "CDT4Codes=0")) << settings;
    EXPECT_TRUE(HasLine(settings, "CDT5Codes=0")) << settings;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdtUpdateRun,
    ::testing::Values(
        // No settings: confirmation, both stages.
        UpdateCase{"full", "", kConfirm + kClose, NoPreparation, true},
        // A setting that is neither 0 nor 1 counts as absent.
        UpdateCase{"full_other_value", "CDT4Codes=7\r\n", kConfirm + kClose, NoPreparation, true},
        // CDT-4 done earlier: no confirmation, the CDT-2005 stage only.
        UpdateCase{"cdt2005_only", "CDT4Codes=1\r\n", "command 108\n" + kClose, NoPreparation,
                   true},
        // The log cannot be created: one message per entry, the update goes on.
        UpdateCase{"log_not_created", "CDT4Codes=1\r\n",
                   "command 108\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n" +
                       kClose,
                   BlockLog, true},
        // The same when the export path leaves no room for the log's name;
        // nothing is written anywhere else.
        UpdateCase{"log_path_too_long", "CDT4Codes=1\r\n",
                   "command 108\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n"
                   "message OK \"File IO failed on log file CDT5Conv.txt\"\n" +
                       kClose,
                   NoPreparation, true, 0, LongExportDir},
        // The procedure code table cannot be opened: the run stops there and
        // leaves the practice marked for its backup.
        UpdateCase{"failed_step", "",
                   kConfirm + "message OK ~\"failed with database error\"\n" + kClose,
                   DamageProcCodeTable, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes the update adds take the engine's serial ids; a description shorter
// than the old one leaves none of the old bytes behind it.
TEST(CdtUpdate, AddedCodesHaveUniqueIdsAndShortenedTextsAreZeroFilled) {
  Practice practice;
  LoadPractice(practice);
  RunResult r = practice.Maint(kConfirm + kClose, {}, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;

  const std::string dump = practice.Dump(1);
  const std::vector<long> idList = NumbersOf(dump, "ProcCodeId");
  const std::set<long> ids(idList.begin(), idList.end());
  const size_t records = idList.size();
  size_t lines = static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n'));
  EXPECT_EQ(records, lines) << "a procedure code without an id:\n" << dump;
  EXPECT_EQ(ids.size(), records) << "ids given twice:\n" << dump;
  EXPECT_EQ(ids.count(0), 0u);

  // D0150's description went from "Comprehensive oral evaluation" to the
  // shorter "Comp oral eval-new/estab pat".
  const size_t line = dump.find("\"ProcCode\":\"D0150\"");
  ASSERT_NE(line, std::string::npos) << dump;
  const std::vector<long> positions =
      NumbersOf(dump.substr(dump.rfind('\n', line) + 1, line), "position");
  ASSERT_FALSE(positions.empty()) << dump;
  const std::string file = ReadFile(practice.data() + "/proccode.dat");
  const size_t at = static_cast<size_t>(positions[0]) + proccode::Description;
  ASSERT_LE(at + proccode::DescriptionWidth, file.size());
  const std::string field = file.substr(at, proccode::DescriptionWidth);
  const std::string text = "Comp oral eval-new/estab pat";
  EXPECT_EQ(field, text + std::string(proccode::DescriptionWidth - text.size(), '\0'));
}

// A second full run (the settings cleared as after restoring them) changes
// nothing in the tables or the settings that hold codes.
TEST(CdtUpdate, SecondFullRunChangesNothing) {
  Practice practice;
  LoadPractice(practice);
  RunResult first = practice.Maint(kConfirm + kClose, {}, nullptr);
  ASSERT_EQ(first.exitCode, 0) << first.stderrText;
  const std::string tables = DumpAll(practice);
  const std::string settings = ReadFile(practice.data() + "/settings.ini");
  const std::string chart = ReadFile(practice.data() + "/cuspora.ini");

  e2e::WriteFile(practice.data() + "/settings.ini",
                 WithoutLine(WithoutLine(settings, "CDT4Codes=1\r\n"), "CDT5Codes=1\r\n"), 0600);
  RunResult second = practice.Maint(kConfirm + kClose, {}, nullptr);
  ASSERT_EQ(second.exitCode, 0) << second.stderrText;

  EXPECT_EQ(DumpAll(practice), tables);
  EXPECT_EQ(UpdateAuditEntries(practice), 2u);
  // The settings differ only in the audit trail's last key.
  const std::string settingsAgain = ReadFile(practice.data() + "/settings.ini");
  EXPECT_EQ(settingsAgain.substr(0, settingsAgain.find("[AUDIT]")),
            settings.substr(0, settings.find("[AUDIT]")));
  EXPECT_EQ(ReadFile(practice.data() + "/cuspora.ini"), chart);
  // Every reference step found nothing left to change.
  const std::string log = ReadFile(LogPath(practice));
  for (const char* step :
       {"Insurance Payment File", "Insurance Coverage File", "Definitions File",
        "Payment Plans File", "Medical X Code File", "Diag X Code File", "Reports/Letters File"})
    EXPECT_NE(log.find(std::string(step) + "...done (0 records)"), std::string::npos)
        << step << "\n"
        << log;
}

// Office codes of category 999 keep their "0" form, so the codes stored
// elsewhere that name them keep it too: "D9999" would name no code, "D9940"
// another one. A reference to a code that did get its "D" follows it.
TEST(CdtUpdate, ReferencesToCodesKeptInTheOldFormAreLeftAsTheyAre) {
  Practice practice;
  practice.Load(e2e::SourcePath(kFixtures + "office_codes.jsonl"));
  e2e::WriteFile(practice.data() + "/settings.ini", "[PERIONOTE]\r\nCaseCode=09999,00150,09940\r\n",
                 0600);
  e2e::WriteFile(practice.data() + "/cuspora.ini",
                 "[CHART]\r\nIconButton1=1,09999,25,00150,Office,Arial,6,100\r\n"
                 "IconButton2=1,09940,47,09940,Guard,Arial,6,100\r\n",
                 0600);
  RunResult r = practice.Maint(kConfirm + kClose, {}, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;

  std::string references;
  for (int table : {47, 69, 71, 165, 182}) {
    references += "# table " + std::to_string(table) + "\n";
    references += practice.Dump(table);
  }
  ExpectGolden(kGolden + "office_codes.dump", references);
  const std::string codes = practice.Dump(1);
  for (const char* kept : {"\"ProcCode\":\"09999\"", "\"ProcCode\":\"09940\""})
    EXPECT_NE(codes.find(kept), std::string::npos) << kept << "\n" << codes;
  const std::string settings = ReadFile(practice.data() + "/settings.ini");
  EXPECT_TRUE(HasLine(settings, "CaseCode=09999,D0150,09940")) << settings;
  const std::string chart = ReadFile(practice.data() + "/cuspora.ini");
  EXPECT_TRUE(HasLine(chart, "IconButton1=1,09999,25,D0150,Office,Arial,6,100")) << chart;
  EXPECT_TRUE(HasLine(chart, "IconButton2=1,09940,47,09940,Guard,Arial,6,100")) << chart;
  // Every table step counted only the references it converted.
  const std::string log = ReadFile(LogPath(practice));
  for (const char* step :
       {"Insurance Payment File...done (1 records)", "Definitions File...done (1 records)",
        "Payment Plans File...done (0 records)", "Medical X Code File...done (0 records)",
        "Diag X Code File...done (1 records)"})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
}

// The demo practice with the old codes: after the update no stored code is
// left in the old form, and the codes referred to by id are still there.
TEST(CdtUpdate, DemoPracticeWithOldCodesIsConvertedWhole) {
  Practice practice;
  const std::string demo = practice.root() + "/demo";
  RunResult built = e2e::Run(
      CUSPORA_CSPDB,
      {"demo", demo, "--old-codes", "--admin", "admin", "--password-file", practice.passwordFile()},
      {"CUSPORA_TODAY=2026-12-16"});
  ASSERT_EQ(built.exitCode, 0) << built.stderrText;
  EXPECT_NE(built.stdoutText.find("old \"0\" form"), std::string::npos) << built.stdoutText;

  auto dump = [&](int table) { return practice.Cspdb({"dump", demo, std::to_string(table)}); };
  const std::vector<long> idsBefore = NumbersOf(dump(1), "ProcCodeId");
  ASSERT_FALSE(idsBefore.empty());
  const std::string codeFields[] = {"\"ProcCode\":\"0", "\"RangeFromCode\":\"0",
                                    "\"RangeToCode\":\"0", "\"ProcCode558\":\"0",
                                    "\"DefText\":\"0"};
  size_t oldBefore = 0;
  for (int table : kCodeTables) {
    const std::string before = dump(table);
    for (const std::string& field : codeFields) oldBefore += Occurrences(before, field);
  }
  EXPECT_GT(oldBefore, 0u);

  RunResult r = practice.Maint(kConfirm + kClose, {}, nullptr, {"--data", demo});
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;

  for (int table : kCodeTables) {
    const std::string after = dump(table);
    for (const std::string& field : codeFields) {
      // Only medical cross codes of another kind keep their code as it was.
      if (table == 165) continue;
      EXPECT_EQ(after.find(field), std::string::npos) << "table " << table << "\n" << after;
    }
  }
  const std::vector<long> idsAfter = NumbersOf(dump(1), "ProcCodeId");
  const std::set<long> kept(idsAfter.begin(), idsAfter.end());
  for (long id : idsBefore) EXPECT_EQ(kept.count(id), 1u) << id;
  const std::string settings = ReadFile(demo + "/settings.ini");
  EXPECT_TRUE(HasLine(settings, "CaseCode=D4341,D4910")) << settings;
  const std::string chart = ReadFile(demo + "/cuspora.ini");
  EXPECT_EQ(chart.find(",0"), std::string::npos) << chart;
}

// ---------------------------------------------------------------------------
// Runs the settings refuse, and the cancelled confirmation
// ---------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string general;
  std::string answers;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CdtUpdateRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CdtUpdateRefused, ChangesNothing) {
  const RefusalCase& c = GetParam();
  Practice practice;
  LoadPractice(practice, c.general);
  // The log of an earlier run stays as it was.
  e2e::WriteFile(LogPath(practice), "earlier run\r\n", 0600);
  const std::string tables = DumpAll(practice);
  const std::string settings = Settings(practice);

  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  ExpectGolden(kGolden + "refused_" + c.name + ".transcript", transcript);
  EXPECT_EQ(DumpAll(practice), tables);
  EXPECT_EQ(Settings(practice), settings);
  EXPECT_EQ(UpdateAuditEntries(practice), 0u);
  EXPECT_EQ(ReadFile(LogPath(practice)), "earlier run\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdtUpdateRefused,
    ::testing::Values(
        RefusalCase{"cdt4_interrupted", "CDT4Codes=0\r\nCDT5Codes=1\r\n",
                    "command 108\nmessage OK ~\"CDT-4 Procedure Code Update was interrupted\"\n"},
        RefusalCase{
            "cdt2005_interrupted", "CDT4Codes=1\r\nCDT5Codes=0\r\n",
            "command 108\nmessage OK ~\"CDT-2005 Procedure Code Update was interrupted\"\n"},
        RefusalCase{"already_done", "CDT4Codes=1\r\nCDT5Codes=1\r\n",
                    "command 108\nmessage OK ~\"already been successfully performed\"\n"},
        RefusalCase{"cancelled", "",
                    "command 108\ndialog \"CDT-2005 Procedure Code Update\"\n  press 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
