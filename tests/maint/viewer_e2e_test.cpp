// The patient viewer end to end: View Patients (Select Patient), More
// Information and Delete Patient, run through the scripted front end
// against a small practice, with transcripts, the patient table and the
// recent patients compared with golden files under
// tests/maint/golden/viewer/. A terminal smoke test drives maint in tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace {

using e2e::ExpectGolden;
using e2e::Practice;
using e2e::ReadFile;
using e2e::RunResult;

const std::string kFixture = e2e::SourcePath("maint/fixtures/viewer/patients.jsonl");

// A list line as the viewer writes it, for recent patients planted in the
// settings before a run.
std::string Line(char marker, const std::string& name, const std::string& birthday,
                 const std::string& provider, const std::string& fourth, int id, char kind) {
  char line[256];
  snprintf(line, sizeof line, "%c%-26.26s\t%-10s\t%-4.4s\t%-11.11s            \t%d%c", marker,
           name.c_str(), birthday.c_str(), provider.c_str(), fourth.c_str(), id, kind);
  return line;
}

// The settings file's form of a recent-patients value: tabs and the
// separators written as %XX.
std::string RecentValue(const std::vector<std::pair<int, std::string>>& entries) {
  std::string value;
  for (const auto& [id, line] : entries) {
    if (!value.empty()) value += ';';
    value += std::to_string(id) + "|";
    for (char c : line) {
      if (c == '\t')
        value += "%09";
      else
        value += c;
    }
  }
  return value;
}

// The recent patients of the administrator as stored, one per line.
std::string StoredRecent(Practice& practice) {
  std::string settings = ReadFile(practice.data() + "/cuspora.ini");
  size_t at = settings.find("[RecentPatients]");
  if (at == std::string::npos) return "(none)\n";
  size_t key = settings.find("admin=", at);
  if (key == std::string::npos) return "(none)\n";
  size_t end = settings.find_first_of("\r\n", key);
  std::string value = settings.substr(key + 6, end - key - 6);
  std::string out;
  for (char c : value) out += c == ';' ? '\n' : c;
  return out + "\n";
}

// The tables that name a patient: patients, appointments, addresses and
// pending continuing care.
std::string PracticeTables(Practice& practice) {
  std::string all;
  for (int table : {18, 9, 49, 100}) {
    all += "# table " + std::to_string(table) + "\n";
    all += practice.Dump(table);
  }
  return all;
}

const char* const kOpen = "command 102\ndialog \"Select Patient\"\n";
const char* const kAgain = "dialog \"Select Patient\"\n";
const char* const kCancel = "dialog \"Select Patient\"\n  press 2\n";

struct ViewerCase {
  const char* name;
  std::string settings;  // cuspora.ini before the run
  std::string answers;
  bool dumpPatients;  // compare the patient table afterwards
  std::string extraFixture = "";
};

void PrintTo(const ViewerCase& c, std::ostream* os) { *os << c.name; }

class ViewPatientsRun : public ::testing::TestWithParam<ViewerCase> {};

TEST_P(ViewPatientsRun, TranscriptRecentPatientsAndDatabase) {
  const ViewerCase& c = GetParam();
  Practice practice;
  practice.Load(kFixture);
  if (!c.extraFixture.empty())
    practice.Load(e2e::SourcePath("maint/fixtures/viewer/" + c.extraFixture));
  const std::string before = PracticeTables(practice);
  if (!c.settings.empty()) e2e::WriteFile(practice.data() + "/cuspora.ini", c.settings, 0600);
  std::string transcript;
  RunResult r = practice.Maint(c.answers, {}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string base = std::string("maint/golden/viewer/") + c.name;
  ExpectGolden(base + ".transcript", transcript);
  ExpectGolden(base + ".recent", StoredRecent(practice));
  if (c.dumpPatients)
    ExpectGolden(base + ".dump", PracticeTables(practice));
  else
    EXPECT_EQ(PracticeTables(practice), before) << "the viewer changed the practice data";
}

const std::string kHiddenFeatures = "[MAINT]\r\nKWRTLU482957=1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewPatientsRun,
    ::testing::Values(
        // Opening without recent patients: no list, the scroll bar disabled,
        // Delete Patient hidden; OK without a line closes as Cancel.
        ViewerCase{"opening", "", std::string(kOpen) + "  press 1\n", false},
        // "smi": the last name before it, then the first at or after it
        // (selected). OK records the choice; the next View Patients starts
        // at that patient's name.
        ViewerCase{"typing_prefix", "",
                   std::string(kOpen) + "  type 904 \"smi\"\n" + kAgain + "  press 1\n" + kOpen +
                       "  press 2\n",
                   false},
        // A key after the last patient lists that patient alone (a page up
        // fills the window from there); a key before
        // the first lists the first seven with the first selected; Clear
        // empties the list; the letter buttons type into the search.
        ViewerCase{"no_match", "",
                   std::string(kOpen) + "  type 904 \"zz\"\n" + kAgain + "  key 904 PageUp\n" +
                       kAgain + "  press 902\n" + "  type 904 \"A\"\n" + kAgain +
                       "  press 902\n  press 974\n" + kCancel,
                   false},
        // Chart # and SS # search the cleaned text as a prefix and show their
        // column; switching modes clears the search.
        ViewerCase{"search_modes", "",
                   std::string(kOpen) + "  check 152\n  type 904 \"C01\"\n" + kAgain +
                       "  check 153\n  type 904 \"100-01\"\n" + kAgain + "  check 148\n" + kCancel,
                   false},
        // SelectByID: the text is a patient id, the mode buttons are disabled
        // and the fourth column shows patient and family ids.
        ViewerCase{"patient_id_mode", "[SELPAT]\r\nSelectByID=1\r\n",
                   std::string(kOpen) + "  type 904 \"4\"\n" + kCancel, false},
        // Recent patients whose patient is gone are dropped (the first and
        // the last here, whatever their mode); a name-mode line is rebuilt
        // from its patient and starts the search.
        ViewerCase{"recent_deleted",
                   "[RecentPatients]\r\nadmin=" +
                       RecentValue({{99, Line('*', "Gone, Alice", "", "DDS1", "", 99, 'N')},
                                    {8, Line('*', "Fox, J", "", "DDS9", "", 8, 'N')},
                                    {98, Line(' ', "Gone, Bob", "", "DDS1", "C098", 98, 'C')}}) +
                       "\r\n",
                   std::string(kOpen) + "  select 909 0\n  press 1\n", false},
        // Scrolling: Page Down from the edit field, Down at the last line and
        // Up at the first move the window; the scroll bar's arrows and pages
        // reach both ends of the index.
        ViewerCase{"scrolling", "",
                   std::string(kOpen) + "  type 904 \"a\"\n  key 904 PageDown\n" + kAgain +
                       "  key 903 End\n  key 903 Down\n" + kAgain + "  key 903 Home\n" +
                       "  key 903 Up\n" + kAgain + "  key 926 PageUp\n" + kAgain +
                       "  key 926 PageUp\n" + kAgain + "  key 926 PageDown\n  key 926 PageDown\n" +
                       kAgain + "  key 926 Up\n" + kCancel,
                   false},
        // More Information across a family: ages, continuing care, details
        // that never carry over from another member, the appointment order,
        // Dial, and Select handing the member back as the choice.
        ViewerCase{"more_information", "",
                   std::string(kOpen) + "  press 924\n" +
                       "message OK \"Select a patient in one of the lists first.\"\n" + kAgain +
                       "  type 904 \"baker, t\"\n  press 924\n" + "dialog \"More Information\"\n" +
                       "  select 903 2\n" + "dialog \"More Information\"\n  select 903 1\n" +
                       "  press 3001\n" + "message OK ~\"Home: (312)555-0102\"\n" +
                       "dialog \"More Information\"\n  select 903 0\n" +
                       "dialog \"More Information\"\n  press 2\n" + kAgain + "  press 924\n" +
                       "dialog \"More Information\"\n  select 903 1\n  press 3000\n" + kOpen +
                       "  press 2\n",
                   false},
        // Fifty upcoming appointments: the list places 49; the one that
        // arrives last (the walk goes from the latest back) is left out.
        ViewerCase{"more_information_full", "",
                   std::string(kOpen) + "  type 904 \"zimmer\"\n  press 924\n" +
                       "dialog \"More Information\"\n  press 2\n" + kCancel,
                   false, "many_appointments.jsonl"},
        // Delete Patient behind the hidden-features switch: No changes
        // nothing and clears the search; Yes removes the patient record only
        // (the appointments, address and continuing care stay) and leaves the recent patients alone
        // until the next opening; a second delete of the same patient (from the recent list) shows
        // the engine's error and keeps the search.
        ViewerCase{"delete_no", kHiddenFeatures,
                   std::string(kOpen) + "  type 904 \"green\"\n  press 102\n" +
                       "message No ~\"Are you sure you want to delete:\"\n" + kCancel,
                   false},
        ViewerCase{"delete_yes", kHiddenFeatures,
                   std::string(kOpen) + "  type 904 \"baker, tom\"\n  press 1\n" + kOpen +
                       "  press 102\n" + "message Yes ~\"Are you sure you want to delete:\"\n" +
                       kAgain + "  select 909 0\n  press 102\n" +
                       "message Yes ~\"Are you sure you want to delete:\"\n" +
                       "message OK ~\"(error 101, file 18)\"\n" + kAgain + "  press 2\n" + kOpen +
                       "  press 2\n",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The terminal front end: typing narrows the list, Enter picks.
// ---------------------------------------------------------------------------

class ViewerTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::Run("/bin/sh", {"-c", "command -v tmux"}).exitCode != 0)
      GTEST_SKIP() << "tmux is not installed";
    socket_ = "viewer-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux({"kill-server"});
  }
  RunResult Tmux(const std::vector<std::string>& args) {
    std::string command = "exec tmux -L '" + socket_ + "' -f /dev/null";
    for (const std::string& a : args) {
      std::string quoted;
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " '" + quoted + "'";
    }
    return e2e::Run("/bin/sh", {"-c", command});
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "maint"}).stdoutText; }
  bool WaitFor(const std::string& text) {
    std::string screen;
    for (int i = 0; i < 500; ++i) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) return true;
      usleep(20000);
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << screen;
    return false;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "maint"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
    usleep(100000);
  }
  std::string socket_;
};

TEST_F(ViewerTerminal, TypingNarrowsTheListAndEnterPicks) {
  Practice practice;
  practice.Load(kFixture);
  const std::string transcript = practice.root() + "/terminal.transcript";
  const std::string rc = practice.root() + "/rc";
  std::string run = "XDG_RUNTIME_DIR='" + practice.root() +
                    "' TERM=xterm CUSPORA_TODAY=2026-12-16 '" + CUSPORA_MAINT + "' --data '" +
                    practice.data() + "' --export '" + practice.exportDir() +
                    "' --user admin --password-file '" + practice.passwordFile() +
                    "' --transcript '" + transcript + "'; echo $? > '" + rc + "'";
  ASSERT_EQ(Tmux({"new-session", "-d", "-s", "maint", "-x", "100", "-y", "34", run}).exitCode, 0);
  ASSERT_TRUE(WaitFor("Cuspora Maintenance Utility"));
  Keys({"M-v"});  // View Patients on the menu bar runs at once
  ASSERT_TRUE(WaitFor("Select Patient"));
  ASSERT_TRUE(WaitFor("Enter Name (Last, First MI):"));
  // The letter buttons are too narrow for brackets: their letters alone.
  EXPECT_TRUE(WaitFor(" A  B  C  D  E "));
  EXPECT_TRUE(WaitFor(" 8  9  , Clear "));
  Keys({"s", "m", "y"});
  ASSERT_TRUE(WaitFor("Smythe, Karl"));
  EXPECT_TRUE(WaitFor("Smith, Mary"));  // the name before the key stays above it
  EXPECT_TRUE(WaitFor("Zimmer, Paul"));
  EXPECT_EQ(Screen().find("Clark, Eve"), std::string::npos);
  Keys({"PPage"});  // from the edit field: the window moves a page up
  EXPECT_TRUE(WaitFor("Clark, Eve"));
  for (int i = 0; i < 200 && Screen().find("Zimmer, Paul") != std::string::npos; ++i) usleep(20000);
  EXPECT_EQ(Screen().find("Zimmer, Paul"), std::string::npos) << Screen();
  Keys({"Down"});   // the selection moves from Diaz to Evans
  Keys({"Enter"});  // OK picks the selected line
  for (int i = 0; i < 200 && Screen().find("Select Patient") != std::string::npos; ++i)
    usleep(20000);
  EXPECT_EQ(Screen().find("Select Patient"), std::string::npos);
  // The next View Patients starts at the chosen patient.
  Keys({"M-v"});
  ASSERT_TRUE(WaitFor("Recent Patient Selections"));
  EXPECT_TRUE(WaitFor("Evans, Ray"));
  Keys({"Escape"});
  for (int i = 0; i < 200 && Screen().find("Select Patient") != std::string::npos; ++i)
    usleep(20000);
  Keys({"C-w"});  // closes the main window
  for (int i = 0; i < 500 && ReadFile(rc).empty(); ++i) usleep(20000);
  EXPECT_EQ(ReadFile(rc), "0\n");
  const std::string t = ReadFile(transcript);
  EXPECT_NE(t.find("dialog \"Select Patient\" ended 1\n"), std::string::npos) << t;
  EXPECT_NE(StoredRecent(practice).find("|*Evans, Ray"), std::string::npos)
      << StoredRecent(practice);
}

}  // namespace
