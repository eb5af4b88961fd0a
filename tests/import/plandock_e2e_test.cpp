// Plandock end to end: the plan import and the managed-care import run
// through the scripted front end on a small practice, waiting mode through
// the unattended front end with cspsend. Each run is compared by its result
// file, its transcript and `cspdb dump` of the tables it may change.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/src/ipc.h"
#include "tests/support/e2e_support.h"

// Both helpers that spawn a child directly need this variable, because posix_spawn takes the
// environment as an argument. RecordLock hands it on unchanged, while Waiting copies it and
// appends its own runtime directory and the fixed date.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Every import run gets this fixed date. The golden files hold dated records, and whether a
// payment line counts as recent depends on the day, so the real clock would make the results
// drift.
constexpr const char* kToday = "CUSPORA_TODAY=2026-12-16";
// Table numbers as `cspdb dump` takes them. RecordLock wants the same numbers as text, for example
// "268" for kPlans.
constexpr int kPlans = 268, kEmployers = 38, kCoverage = 36, kPayments = 69, kFees = 106;

// A fixed-width export: blank-filled, each field put at its offset.
struct Export {
  // The size is part of the format: an export one byte short is refused as a whole, so a field
  // must never be put across the end, where replace() would make the string longer.
  std::string bytes;
  explicit Export(size_t size) : bytes(size, ' ') {}
  // Only text.size() bytes change. A shorter text put over a longer one leaves the old tail in
  // place, so callers add blanks where the rest of the field must go.
  Export& Put(size_t offset, std::string_view text) {
    bytes.replace(offset, text.size(), text);
    return *this;
  }
  Export& Number(size_t offset, int32_t value) {
    // Lowest byte first, whatever the byte order of the host. 1000 becomes E8 03 00 00. The cast
    // to unsigned keeps the shift well defined for negative values, so -1 becomes four FF bytes.
    for (int i = 0; i < 4; ++i)
      bytes[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
    return *this;
  }
  Export& Payment(int slot, std::string_view code, std::string_view amount) {
    // Payment slots are 12 bytes wide: 5 for the code and 7 for the amount. Slot 20 begins at 4733
    // + 240 = 4973.
    size_t at = 4733 + 12 * static_cast<size_t>(slot);
    // Both parts are padded to full width, so a call with empty texts blanks a slot filled
    // earlier. A code over 5 or an amount over 7 characters would wrap the unsigned subtraction
    // and make append() throw.
    Put(at, std::string(code).append(5 - code.size(), ' '));
    return Put(at + 5, std::string(amount).append(7 - amount.size(), ' '));
  }
  Export& FeeLine(int line, std::string_view plan, std::string_view digits, std::string_view suffix,
                  std::string_view fee, std::string_view copay = "", char mark = ' ') {
    size_t at = 6437 + 84 * static_cast<size_t>(line);
    Put(at, plan).Put(at + 7, digits).Put(at + 11, suffix).Put(at + 13, fee).Put(at + 20, copay);
    // Unlike the copay, the mark is written on each call, so leaving the argument out resets it to
    // a blank.
    bytes[at + 26] = mark;
    return *this;
  }
};

// A group plan with an employer, all eleven coverage percentages and
// payment lines: one the practice lacks and one whose amount is not one.
Export NewPlanExport() {
  // 7264 bytes is the complete plan export. MissingShortOrCodelessExportsChangeNothing cuts one to
  // 7263 and expects it to be refused.
  Export e(7264);
  e.Put(0, "NEW0001")
      .Put(7, "ACME WIDGETS OF 4TH STREET")
      .Put(37, "12 MAIN ST")
      .Put(67, "Floor 2  ");
  e.Put(97, "PORTLAND").Put(112, "OR").Put(114, "97201").Put(119, "503").Put(122, "555-0123");
  e.Put(136, "DELTA DENTAL").Put(166, "p.o. box 12").Put(196, "SEATTLE").Put(211, "WA");
  e.Put(213, "98101").Put(218, "GRP-1").Put(233, "K").Put(236, "E");
  e.Put(239, "Z").Put(241, "M").Put(243, "E").Put(246, "Q").Put(260, "Z");
  e.Put(486, "1500.00,").Put(886, "50,150,").Put(1386, "NONE");
  // The Y at 4726 says that payment lines follow. Tests that want none put a zero byte there
  // instead of clearing the slots one by one.
  e.Put(4586, "  AB123").Put(4711, "206").Put(4714, "555-0199").Put(4726, "Y");
  e.Payment(0, "0120", "0012345").Payment(20, "1110", "0004500");
  e.Payment(50, "9972", "0001000").Payment(60, "0150", "12a4567");
  // Unknown codes are listed in the order their lines are read, unsorted.
  e.Payment(55, "9999", "0001000").Payment(30, "9000", "0001000");
  return e;
}

// The plan the practice holds as EXIST01, delivered again with a code
// padded by blanks, an amount pair whose A is not an amount and default
// percentages.
Export ExistingPlanExport() {
  Export e(7264);
  e.Put(0, "EXIST01").Put(7, "OLD GROUP RENAMED").Put(37, "2 new street").Put(97, "SALEM");
  e.Put(112, "OR").Put(114, "97301").Put(119, "503").Put(122, "5550111");
  e.Put(136, "OLD CARRIER INC").Put(166, "400 river rd").Put(196, "BOISE").Put(211, "ID");
  e.Put(213, "83701").Put(218, "G-NEW").Put(233, "Q").Put(236, "0");
  // These fields also take small binary values in place of letters, so the bytes 3, 5 and 4 are
  // written as such and not as digits.
  e.Put(239, std::string(1, '\3')).Put(241, std::string(1, '\5')).Put(243, "X");
  e.Put(260, std::string(1, '\4')).Put(1586, "none");
  // Neither "abc" nor "x1" is an amount, so the plan should keep what it holds in those places.
  // Several tests below rely on this when they change only one of the two fields.
  e.Put(486, "abc,").Put(886, "x1,75.5,");
  e.Put(4711, "208").Put(4714, "5550122").Put(4726, "Y");
  // Old payment line: replaced (its flag kept); recent: left; new code added.
  e.Payment(0, "0120", "0002000").Payment(1, "0150", "0009900").Payment(2, "1110", "0000500");
  e.Payment(3, "2150", "5").Payment(4, "9990", "0001000");
  return e;
}

Export ManagedCareExport(std::string_view code = "MCPLAN1") {
  // 40038 bytes is the complete managed-care export; 40037 are refused.
  Export e(40038);
  // The number at offset 2 is the base schedule for the %UC fee lines. The one at offset 10 tells
  // whether an existing plan takes over the fee schedule: 0 here, and set to 1 by the tests that
  // ask for it.
  e.Number(2, 1).Number(6, 1).Number(10, 0).Number(432, 2);
  e.Put(14, code).Put(21, "DENTAL HMO GOLD").Put(51, "MC-77").Put(83, "800-555-0100");
  e.Put(6072, "Ask for Bob").Put(6277, "SMILECARE NETWORK").Put(6312, "p.o. box 900");
  e.Put(6342, "attn claims").Put(6372, "LOS ANGELES").Put(6394, "CA").Put(6396, "90001");
  e.FeeLine(0, code, "0120", "  ", "45.00");
  e.FeeLine(1, code, "0150", "  ", "80%UC");       // 80% of 123.45: 98.76
  // 0.29 times 100 lies just below 29 in binary floating point, so a calculation that truncates
  // would give 0.28 here.
  e.FeeLine(2, code, "1110", "  ", "29%LF");       // 29% of 1.00: 0.29
  e.FeeLine(3, code, "2391", "1 ", "12.50");       // only as D2391.1
  e.FeeLine(4, code, "2391", "  ", "11.00");       // the CDT-2 code 02391
  e.FeeLine(5, code, "9972", "  ", "10.00");       // unknown: listed as 9972
  e.FeeLine(6, "OTHER01", "0140", "  ", "99.00");  // another plan's line
  e.FeeLine(7, code, "2150", "  ", "20.00", "10.00", 'P');
  e.FeeLine(8, code, "2750", "  ", "1x.00");  // not an amount: skipped
  return e;
}

// A record held by another module: `cspdb lock` holds it from another
// process until it is stopped.
class RecordLock {
 public:
  // Returns once the child reports the lock, has ended, or about ten seconds have passed (1000
  // waits of 10 ms). Failure is not thrown: callers must check Held() before they rely on the
  // lock.
  RecordLock(const std::string& dataDir, const std::string& table, const std::string& keyJson) {
    char name[] = "/tmp/cuspora-lock-XXXXXX";
    int fd = mkstemp(name);
    output_ = name;
    std::vector<std::string> argStore = {CUSPORA_CSPDB, "lock",  dataDir,     table,
                                         "--key",       keyJson, "--seconds", "120"};
    std::vector<char*> argv;
    // argv holds pointers into the strings of argStore, so argStore must stay alive and unchanged
    // until posix_spawn has returned. The list has to end with a null pointer.
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and standard error both go to the temporary file. Held() finds the success
    // message there, and a failed assertion can print the child's error from the same place.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    // After a failed spawn the value of pid_ cannot be relied on. Setting it to 0 marks that there
    // is no child, which keeps the wait loop and the destructor from using it.
    if (posix_spawn(&pid_, CUSPORA_CSPDB, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of the descriptor, and this process reads the file by name.
    close(fd);
    for (int i = 0; pid_ > 0 && i < 1000 && !Held(); ++i) {
      // WNOHANG makes this a check and not a wait. When it returns the pid the child has been
      // reaped, so pid_ must be cleared, or the destructor could signal an unrelated process that
      // was given the same number.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;  // ended without the lock
        break;
      }
      usleep(10000);
    }
  }
  ~RecordLock() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting for the end, not just sending the signal, means the holder is gone before the test
      // goes on to dump tables or start its next case.
      waitpid(pid_, nullptr, 0);
    }
    unlink(output_.c_str());
  }
  // The file is read again on each call, which is what lets the constructor poll it. It tells that
  // the lock was obtained, not that the child is still running.
  bool Held() const { return Output().find("Locked") != std::string::npos; }
  std::string Output() const { return e2e::ReadFile(output_); }

 private:
  std::string output_;
  pid_t pid_ = 0;
};

// Makes result files printable. A result is two bytes: one digit and a zero byte, shown as 2\0, or
// two digits such as 23, shown unchanged.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

class PlandockTest : public ::testing::Test {
 protected:
  // SetUp runs after construction, so the virtual call reaches the override in ManagedCareTest and
  // loads its extra fixtures too. Tests with several cases call Fresh() again to start each one
  // from the same records.
  void SetUp() override { Fresh(); }

  // A new scratch practice with the fixtures loaded; the settings say the
  // practice uses CDT-3 or later codes.
  virtual void Fresh() {
    // The old practice is destroyed by this assignment, and its root may differ from the new one.
    // The path helpers below therefore build their result from practice_ on every call, and paths
    // kept from before must not be used.
    practice_ = std::make_unique<e2e::Practice>();
    practice_->Load(e2e::SourcePath("import/fixtures/plans.jsonl"));
    Settings("[General]\nTrojanCodes=4\n");
  }

  std::string DriveC() const { return practice_->root() + "/drive_c"; }
  std::string PlanFile() const { return DriveC() + "/insintf.csp"; }
  std::string McFile() const { return DriveC() + "/mcintf.csp"; }
  std::string SettingsFile() const { return practice_->data() + "/settings.ini"; }
  void Settings(const std::string& text) { e2e::WriteFile(SettingsFile(), text, 0600); }

  // Shared by the scripted runs and by Waiting, which differ in what follows: Plandock() adds a
  // script, Waiting adds only the command line and so runs unattended.
  std::vector<std::string> Options(const std::string& transcriptPath) const {
    return {"--data",    practice_->data(), "--export",     practice_->exportDir(),
            "--drive-c", DriveC(),          "--transcript", transcriptPath};
  }

  // Runs Plandock from the answers; *transcript gets the transcript.
  e2e::RunResult Plandock(const std::string& answers, const std::vector<std::string>& commandLine,
                          std::string* transcript = nullptr) {
    const std::string script = practice_->root() + "/answers.txt";
    const std::string transcriptPath = practice_->root() + "/transcript.txt";
    e2e::WriteFile(script, answers);
    std::vector<std::string> args = Options(transcriptPath);
    args.push_back("--script");
    args.push_back(script);
    // What follows the separator is the command line under test, passed on word for word. It may
    // be empty or hold odd words such as "Ins " with a trailing blank.
    args.push_back("--");
    args.insert(args.end(), commandLine.begin(), commandLine.end());
    // Without this, a run that ends before it writes a transcript would hand back the one from the
    // run before.
    fs::remove(transcriptPath);
    e2e::RunResult r = e2e::Run(CUSPORA_PLANDOCK, args, {kToday});
    if (transcript != nullptr) *transcript = e2e::ReadFile(transcriptPath);
    return r;
  }

  // The heading keeps the dumps apart in golden files. The same text, taken before and after a
  // run, serves as the proof that nothing changed.
  std::string Tables(std::initializer_list<int> tables) {
    std::string text;
    for (int t : tables) text += "-- table " + std::to_string(t) + "\n" + practice_->Dump(t);
    return text;
  }

  // One golden file per run: exit code, result file, transcript, tables.
  void ExpectRunGolden(const std::string& name, const e2e::RunResult& r,
                       const std::string& resultFile, const std::string& transcript,
                       std::initializer_list<int> tables) {
    std::string text = "exit code " + std::to_string(r.exitCode) + "\n";
    // The result is part of the golden text, made visible first so that its zero byte does not end
    // up in a text file.
    text += "result file \"" + Visible(e2e::ReadFile(resultFile)) + "\"\n";
    text += "-- transcript\n" + transcript + Tables(tables);
    e2e::ExpectGolden("import/golden/" + name + ".txt", text);
  }

  // A Plandock in waiting mode, unattended, reached through cspsend.
  class Waiting {
   public:
    Waiting(PlandockTest& test, const std::string& commandLine) : test_(test) {
      // A runtime directory inside the scratch practice keeps the socket of this Plandock apart
      // from one the user may be running.
      run_ = test.practice_->root() + "/run";
      fs::create_directories(run_);
      // create_directories() follows the umask, so owner-only access is set explicitly.
      chmod(run_.c_str(), 0700);
      transcript_ = test.practice_->root() + "/waiting.txt";
      std::vector<std::string> argStore = {CUSPORA_PLANDOCK};
      for (const std::string& a : test.Options(transcript_)) argStore.push_back(a);
      argStore.push_back(commandLine);
      std::vector<char*> argv;
      for (std::string& a : argStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<std::string> envStore;
      for (char** p = environ; *p != nullptr; ++p) envStore.emplace_back(*p);
      envStore.push_back(Xdg());
      envStore.push_back(kToday);
      // Filled only after the last push_back to envStore. Growing that vector moves its strings,
      // and pointers taken earlier would then dangle.
      std::vector<char*> envp;
      for (std::string& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      if (posix_spawn(&pid_, CUSPORA_PLANDOCK, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = 0;
      posix_spawn_file_actions_destroy(&actions);
      const std::string socket = run_ + "/cuspora/Plandock.sock";
      struct stat st;
      // The socket file is the sign that the program can take commands. The wait ends after about
      // ten seconds.
      for (int i = 0; pid_ > 0 && i < 1000 && stat(socket.c_str(), &st) != 0; ++i) usleep(10000);
      // Checked again because the loop also ends on a timeout or a failed spawn. Tests assert
      // Started() before they send anything.
      started_ = pid_ > 0 && stat(socket.c_str(), &st) == 0;
    }
    ~Waiting() {
      // Reached with a live child when a test stops early, for example at a failed ASSERT. After
      // Close() pid_ is 0 and nothing is left to do.
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    bool Started() const { return started_; }
    std::string Xdg() const { return "XDG_RUNTIME_DIR=" + run_; }
    // Writes the export, sends command 101 and waits for the result code.
    std::string Import(const std::string& exchangeFile, const std::string& exportBytes) {
      // The export must be in place before the command is sent, since the command makes the
      // waiting program read it.
      e2e::WriteFile(exchangeFile, exportBytes);
      e2e::RunResult sent = e2e::Run(CUSPORA_CSPSEND, {"Plandock", "101"}, {Xdg()});
      EXPECT_EQ(sent.exitCode, 0) << sent.stderrText;
      // The result replaces the export in the same file, so a size of exactly two bytes means the
      // import is finished. On a timeout the export itself is returned and the caller's comparison
      // fails.
      for (int i = 0; i < 1000 && e2e::ReadFile(exchangeFile).size() != 2; ++i) usleep(10000);
      return Visible(e2e::ReadFile(exchangeFile));
    }
    // Closes the window as another program would; the exit code.
    int Close() {
      const char* old = getenv("XDG_RUNTIME_DIR");
      // Copied because setenv() may invalidate the pointer that getenv() returned. Afterwards old
      // is only compared with null, to tell a variable that was unset from one that was empty.
      const std::string saved = old != nullptr ? old : "";
      // IpcSend runs inside the test process and not in a child, so the socket directory has to be
      // switched in this process and put back afterwards.
      setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
      std::string error;
      EXPECT_EQ(cspwin::IpcSend("Plandock", WM_CLOSE, 0, error), 0) << error;
      if (old != nullptr)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
      else
        unsetenv("XDG_RUNTIME_DIR");
      int status = 0;
      waitpid(pid_, &status, 0);
      // The child has been reaped, so the destructor must not signal this pid any more.
      pid_ = 0;
      // -1 stands for an end by signal, which no expected exit code can match.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Transcript() const { return e2e::ReadFile(transcript_); }

   private:
    PlandockTest& test_;
    std::string run_, transcript_;
    pid_t pid_ = 0;
    bool started_ = false;
  };

  std::unique_ptr<e2e::Practice> practice_;
};

// ---------------------------------------------------------------------------
// The plan import
// ---------------------------------------------------------------------------

TEST_F(PlandockTest, NewPlanAddsPlanEmployerCoverageAndPaymentsAndListsUnknownCodes) {
  e2e::WriteFile(PlanFile(), NewPlanExport().bytes);
  std::string transcript;
  // This dialog lists the rejected procedure codes. The question about the code generation has the
  // same title but does not come up here, because Fresh() has stored TrojanCodes=4.
  e2e::RunResult r = Plandock(
      "dialog \"Cuspora Trojan Viewer\"\n"
      "  press 2\n",
      {"Ins"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectRunGolden("new_plan", r, PlanFile(), transcript,
                  {kPlans, kEmployers, kCoverage, kPayments});
}

TEST_F(PlandockTest, ExistingPlanIsUpdatedInPlaceKeepingWhatTheExportDoesNotSet) {
  e2e::WriteFile(PlanFile(), ExistingPlanExport().bytes);
  std::string transcript;
  e2e::RunResult r = Plandock(
      "dialog \"Cuspora Trojan Viewer\"\n"
      "  key 1002 Escape\n",
      {"Ins"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectRunGolden("existing_plan", r, PlanFile(), transcript,
                  {kPlans, kEmployers, kCoverage, kPayments});
}

TEST_F(PlandockTest, PlanDeliveredTwiceIsFoundAgainAndNotAddedTwice) {
  Export e = NewPlanExport();
  // The two blanks are needed: Put() with just "NEW02" over "NEW0001" would leave "NEW0201".
  e.Put(0, "NEW02  ");  // a short code padded with blanks
  e2e::WriteFile(PlanFile(), e.bytes);
  EXPECT_EQ(Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"Ins"}).exitCode, 0);
  // Result 2 means the practice did not hold the plan, result 4 that an existing plan was updated.
  // The change from 2 to 4 between the two runs shows that the second one found the plan.
  EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), "2\\0");
  const std::string paymentsAfterFirst = practice_->Dump(kPayments);

  e2e::WriteFile(PlanFile(), e.bytes);
  EXPECT_EQ(Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"Ins"}).exitCode, 0);
  EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), "4\\0");
  // Same plan id and employer, coverage replaced record for record, the
  // payments of today left as they were.
  std::string plans = practice_->Dump(kPlans);
  // Stored without its blanks, once.
  ASSERT_NE(plans.find("\"ServicePlanCode\":\"NEW02\""), std::string::npos) << plans;
  // The first search includes the closing quote and the last one does not, so a second record
  // stored as "NEW02  " would be found by rfind() at a later position. Equal positions prove one
  // record, without blanks.
  EXPECT_EQ(plans.find("\"ServicePlanCode\":\"NEW02\""),
            plans.rfind("\"ServicePlanCode\":\"NEW02"));
  EXPECT_NE(plans.find("\"InsPlanId\":61,\"EmployerId\":72"), std::string::npos) << plans;
  std::string coverage = practice_->Dump(kCoverage);
  size_t count = 0;
  // The search goes on one character past each hit. Eleven records match the eleven percentages of
  // the export; 22 would mean that the second delivery was appended.
  for (size_t at = coverage.find("\"InsPlanId\":61"); at != std::string::npos;
       at = coverage.find("\"InsPlanId\":61", at + 1))
    ++count;
  EXPECT_EQ(count, 11u) << coverage;
  EXPECT_EQ(practice_->Dump(kPayments), paymentsAfterFirst);
}

// Each answer to the code-generation question, and the settings that make
// the question unnecessary.
TEST_F(PlandockTest, CodeGenerationComesFromTheSettingsOrTheQuestion) {
  struct Case {
    const char* name;
    const char* settings;
    const char* answers;
    const char* settingsAfter;  // the TrojanCodes line expected afterwards
    const char* result;
    const char* coverageFrom;  // first coverage range of the new plan; "" none
  };
  // CDT4Codes=1 outweighs a stored 2 and turns it into 4. Stored values of 2 and 3 are kept
  // without a question, while a missing value, 0 and 7 lead to the question. Leaving it gives
  // result 3 and keeps the settings as they were.
  const Case cases[] = {
      {"CDT-4 stage done", "[General]\nCDT4Codes=1\nTrojanCodes=2\n", "", "TrojanCodes=4", "2\\0",
       "D0100"},
      {"CDT-2 practice", "[General]\nTrojanCodes=2\n", "", "TrojanCodes=2", "2\\0", "00100"},
      {"CDT-3 practice", "[General]\nTrojanCodes=3\n", "", "TrojanCodes=3", "2\\0", "D0100"},
      {"answered CDT-2", "", "dialog \"Cuspora Trojan Viewer\"\n  check 1000\n  press 1\n",
       "TrojanCodes=2", "2\\0", "00100"},
      {"answered later codes", "[General]\nTrojanCodes=7\n",
       "dialog \"Cuspora Trojan Viewer\"\n  press 1\n", "TrojanCodes=4", "2\\0", "D0100"},
      {"cancelled", "", "dialog \"Cuspora Trojan Viewer\"\n  press 2\n", "", "3\\0", ""},
      {"escaped", "[General]\nTrojanCodes=0\n",
       "dialog \"Cuspora Trojan Viewer\"\n  key 1001 Escape\n", "TrojanCodes=0", "3\\0", ""},
  };
  Export e = NewPlanExport();
  // With the slots blank, the only dialog that can appear is the question itself, so each script
  // needs to answer nothing else.
  for (int slot : {0, 20, 30, 50, 55, 60}) e.Payment(slot, "", "");  // no rejected codes to show
  e.Put(4726, std::string(1, '\0'));
  // Taken from the practice SetUp made but compared with the fresh one of each case. This works
  // because Fresh() loads the same fixtures each time.
  const std::string before = Tables({kPlans, kCoverage});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Has to follow Fresh(), which writes TrojanCodes=4 and would otherwise replace the settings
    // of the case.
    Settings(c.settings);
    e2e::WriteFile(PlanFile(), e.bytes);
    std::string transcript;
    e2e::RunResult r = Plandock(c.answers, {"Ins"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), c.result);
    std::string settings = e2e::ReadFile(SettingsFile());
    // An empty expectation means that no TrojanCodes line may exist at all: a cancelled question
    // must not store a default.
    if (c.settingsAfter[0] != '\0')
      EXPECT_NE(settings.find(c.settingsAfter), std::string::npos) << settings;
    else
      EXPECT_EQ(settings.find("TrojanCodes"), std::string::npos) << settings;
    std::string coverage = practice_->Dump(kCoverage);
    // The first range shows which form the codes took: five digits such as 00100 for CDT-2, a
    // leading D such as D0100 for the later generations.
    if (c.coverageFrom[0] != '\0') {
      EXPECT_NE(
          coverage.find(std::string("\"InsPlanId\":61,\"RangeFromCode\":\"") + c.coverageFrom),
          std::string::npos)
          << coverage;
    } else {
      EXPECT_EQ(Tables({kPlans, kCoverage}), before);
      EXPECT_NE(transcript.find("dialog \"Cuspora Trojan Viewer\" ended 0"), std::string::npos)
          << transcript;
    }
    EXPECT_EQ(transcript.find("unexpected"), std::string::npos) << transcript;
  }
}

// Only the four command lines start an import; anything else ends the
// program at once with exit code 2 and says so, leaving the exchange file
// alone.
TEST_F(PlandockTest, OtherCommandLinesEndTheProgramAndChangeNothing) {
  // The match is exact: other case, a trailing blank, an extra argument or extra letters all make
  // a different command line.
  const std::vector<std::vector<std::string>> lines = {{"ins"}, {"Ins "}, {"INS"},  {"Ins", "2"},
                                                       {"MC3"}, {},       {"Ins2x"}};
  Export e = NewPlanExport();
  e2e::WriteFile(PlanFile(), e.bytes);
  e2e::WriteFile(McFile(), ManagedCareExport().bytes);
  const std::string before = Tables({kPlans, kEmployers, kCoverage, kPayments, kFees});
  for (const auto& line : lines) {
    SCOPED_TRACE(line.empty() ? std::string("(empty)") : line[0]);
    std::string transcript;
    e2e::RunResult r = Plandock("", line, &transcript);
    EXPECT_EQ(r.exitCode, 2) << r.stderrText;
    EXPECT_NE(r.stderrText.find("exactly one of Ins, Ins2, MC or MC2"), std::string::npos)
        << r.stderrText;
    EXPECT_EQ(transcript, "exit 2\n");
    // Comparing the whole files shows that not even a result code was written, which would have
    // replaced the export.
    EXPECT_EQ(e2e::ReadFile(PlanFile()), e.bytes);
    EXPECT_EQ(e2e::ReadFile(McFile()), ManagedCareExport().bytes);
  }
  EXPECT_EQ(Tables({kPlans, kEmployers, kCoverage, kPayments, kFees}), before);
}

TEST(PlandockOptions, HelpListsOnlyItsOwnOptionsAndVersion) {
  e2e::RunResult help = e2e::Run(CUSPORA_PLANDOCK, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* own : {"Ins2", "--data", "--drive-c", "--script", "--version"})
    EXPECT_NE(help.stdoutText.find(own), std::string::npos) << own;
  // --export is accepted, since Options() passes it on every run, but the help leaves it out.
  for (const char* other : {"--what-if", "--no-snapshot", "--user", "--password-file", "--export"})
    EXPECT_EQ(help.stdoutText.find(other), std::string::npos) << other;
  e2e::RunResult version = e2e::Run(CUSPORA_PLANDOCK, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // With 0 as the start position, rfind() can only match at the beginning, so this tests the
  // prefix and leaves the version number open.
  EXPECT_EQ(version.stdoutText.rfind("Plandock (Cuspora) ", 0), 0u) << version.stdoutText;
}

// Without a database the program ends before its window: no question, no
// import, and the caller's export stays as it was.
TEST_F(PlandockTest, NoDatabaseEndsBeforeAnyImport) {
  const std::string empty = practice_->root() + "/nothing";
  // The folder exists and is empty, so what the program reports is the missing database and not a
  // missing folder.
  fs::create_directories(empty);
  Export e = NewPlanExport();
  e2e::WriteFile(PlanFile(), e.bytes);
  const std::string script = practice_->root() + "/answers.txt";
  const std::string transcriptPath = practice_->root() + "/transcript.txt";
  e2e::WriteFile(script, "message OK ~\"The practice database was not found\"\n");
  // Started directly because Plandock() always passes the data folder of the scratch practice.
  e2e::RunResult r = e2e::Run(CUSPORA_PLANDOCK,
                              {"--data", empty, "--drive-c", DriveC(), "--script", script,
                               "--transcript", transcriptPath, "Ins"},
                              {kToday});
  EXPECT_EQ(r.exitCode, 1) << r.stderrText;
  EXPECT_NE(r.stderrText.find("there is no practice database in \"" + empty), std::string::npos)
      << r.stderrText;
  std::string transcript = e2e::ReadFile(transcriptPath);
  EXPECT_EQ(transcript.find("unused"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("dialog"), std::string::npos) << transcript;
  EXPECT_EQ(e2e::ReadFile(PlanFile()), e.bytes);
}

// Exports that cannot be read as a whole change nothing and end in result 1.
TEST_F(PlandockTest, MissingShortOrCodelessExportsChangeNothing) {
  struct Case {
    const char* name;
    bool present;
    std::string bytes;
    const char* message;
  };
  Export blankCode = ExistingPlanExport();
  blankCode.Put(0, "       ");
  Export zeroCode = ExistingPlanExport();
  // Built with a count, since a literal made of zero bytes would convert to an empty text and
  // leave the old code in place.
  zeroCode.Put(0, std::string(7, '\0'));
  const Case cases[] = {
      {"missing", false, "", "Temp file did not open!"},
      {"empty", true, "", "File not written to Buffer!"},
      {"one byte short", true, ExistingPlanExport().bytes.substr(0, 7263),
       "File not written to Buffer!"},
      {"cut after the carrier", true, ExistingPlanExport().bytes.substr(0, 240),
       "File not written to Buffer!"},
      {"blank plan code", true, blankCode.bytes, "File not written to Buffer!"},
      {"zero plan code", true, zeroCode.bytes, "File not written to Buffer!"},
  };
  const std::string before = Tables({kPlans, kEmployers, kCoverage, kPayments});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left its two-byte result under this name, so the "missing" state has to be
    // set up explicitly.
    fs::remove(PlanFile());
    if (c.present) e2e::WriteFile(PlanFile(), c.bytes);
    std::string transcript;
    e2e::RunResult r =
        Plandock(std::string("message OK \"") + c.message + "\"\n", {"Ins"}, &transcript);
    // The message box keeps its words; stderr names the file that is missing.
    const int exitCode = c.present ? 0 : 1;
    EXPECT_EQ(r.exitCode, exitCode) << r.stderrText << transcript;
    if (!c.present) {
      EXPECT_NE(r.stderrText.find("the exchange file " + PlanFile() + " (c:\\insintf.csp)"),
                std::string::npos)
          << r.stderrText;
    }
    EXPECT_EQ(transcript, std::string("message \"PLANDOCK.EXE\" \"") + c.message +
                              "\" OK exclamation -> OK\nexit " + std::to_string(exitCode) + "\n");
    // Holds for the missing export as well: the program creates the file to deliver its result.
    EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), "1\\0");
    EXPECT_EQ(Tables({kPlans, kEmployers, kCoverage, kPayments}), before);
  }
}

// An exchange path that cannot be written is reported to the user; the
// caller then finds no result.
TEST_F(PlandockTest, ResultThatCannotBeWrittenIsReported) {
  // A folder under this name makes both steps fail, opening the export and creating the result,
  // hence the two messages in this order.
  fs::create_directories(PlanFile());  // a folder where the export should be
  const std::string before = Tables({kPlans, kEmployers, kCoverage, kPayments});
  std::string transcript;
  e2e::RunResult r = Plandock(
      "message OK \"Temp file did not open!\"\n"
      "message OK \"Temp file did not Create!\"\n",
      {"Ins"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  EXPECT_EQ(transcript,
            "message \"PLANDOCK.EXE\" \"Temp file did not open!\" OK exclamation -> OK\n"
            "message \"PLANDOCK.EXE: WriteReturnValueToFile\" \"Temp file did not Create!\" OK "
            "exclamation -> OK\n"
            "exit 0\n");
  EXPECT_TRUE(fs::is_directory(PlanFile()));
  EXPECT_EQ(Tables({kPlans, kEmployers, kCoverage, kPayments}), before);
}

// Malformed fields of a readable export: a value that is not an amount, a
// field cut by a zero byte, a separator missing, never end up as data.
TEST_F(PlandockTest, MalformedFieldsNeverStoreFailureValues) {
  struct Case {
    const char* name;
    size_t offset;
    std::string text;
    std::vector<const char*> expected;  // texts the plan dump must hold
  };
  // Amounts are stored in cents. 4444 and 111 are the plan's earlier values and show that a bad
  // text was ignored. The pair "12,34" puts 1200 first in AmountSet1 and 3400 first in AmountSet3.
  // 21474837 is too large because its 2147483700 cents exceed the 32-bit maximum of 2147483647.
  const Case cases[] = {
      {"plan amount with two points", 486, "12.3.4,", {"\"PlanAmount\":4444"}},
      {"plan amount too large", 486, "99999999,", {"\"PlanAmount\":4444"}},
      {"plan amount without separator", 486, std::string(400, '7'), {"\"PlanAmount\":4444"}},
      {"plan amount of the wrong sign", 486, "1-2,", {"\"PlanAmount\":4444"}},
      {"amount pair without digits", 886, "5.,.,", {"\"AmountSet1\":[500,222,2500]"}},
      {"amount pair too large", 886, "21474837,1,", {"\"AmountSet1\":[111,222,2500]"}},
      {"amount pair without a last separator",
       886,
       "12,34   ",
       {"\"AmountSet1\":[1200,222,2500]", "\"AmountSet3\":[3400,888,999]"}},
      {"plan amount followed by blanks only", 486, "25  ", {"\"PlanAmount\":2500"}},
      {"carrier cut by a zero byte",
       136,
       std::string("ACME\0TAIL", 9),
       {"\"CarrierName\":\"Acme\""}},
      {"phone with letters", 4711, "2O8ABC-12", {"\"Phone\":\"28122\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Settings("[General]\nTrojanCodes=4\n");
    Export e = ExistingPlanExport();
    e.Put(4726, std::string(1, '\0'));  // no payment lines
    e.Put(236, "0");
    // Put last, over the defaults, whose tails remain. "2O8ABC-12" at 4711 covers all but the
    // final 2 of the old phone number, so the digits left are 28122. The 400 sevens run from 486
    // to 885 and so fill everything up to the amount pair at 886.
    e.Put(c.offset, c.text);
    e2e::WriteFile(PlanFile(), e.bytes);
    std::string transcript;
    e2e::RunResult r = Plandock("", {"Ins"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), "4\\0");
    std::string plans = practice_->Dump(kPlans);
    for (const char* text : c.expected) EXPECT_NE(plans.find(text), std::string::npos) << plans;
    EXPECT_EQ(plans.find("-2000000"), std::string::npos) << plans;
  }
}

// An export plan amount of 0 replaces the plan's amount (4444) like any
// other amount; an amount of 0 in the pair leaves the slots it would fill as
// they were.
TEST_F(PlandockTest, AnAmountOfZero) {
  struct Case {
    const char* name;
    size_t offset;
    std::string text;
    const char* assignment;
    std::vector<const char*> present;  // texts of the plan's dump line
    std::vector<const char*> absent;
  };
  // The dump leaves out a field whose value is 0, so a missing PlanAmount shows that 0 was stored,
  // where an ignored amount would still show 4444. In the last case 4444 stays because the default
  // "abc," is not an amount.
  const Case cases[] = {
      {"plan amount 0", 486, "0,", "0", {}, {"\"PlanAmount\""}},
      {"plan amount 0.00", 486, "0.00  ,", "0", {}, {"\"PlanAmount\""}},
      {"plan amount 0.07", 486, "0.07,", "0", {"\"PlanAmount\":7,"}, {}},
      {"amount pair of zeros",
       886,
       "0,0.00,",
       "E",
       {"\"PlanAmount\":4444", "\"AmountSet1\":[111,222,333]", "\"AmountSet3\":[777,888,999]"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Export e = ExistingPlanExport();
    e.Put(4726, std::string(1, '\0'));  // no payment lines
    e.Put(236, c.assignment);
    e.Put(c.offset, c.text);
    e2e::WriteFile(PlanFile(), e.bytes);
    std::string transcript;
    e2e::RunResult r = Plandock("", {"Ins"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), "4\\0");
    const std::string plans = practice_->Dump(kPlans);
    const size_t at = plans.find("\"ServicePlanCode\":\"EXIST01\"");
    ASSERT_NE(at, std::string::npos) << plans;
    const size_t begin = plans.rfind('\n', at) + 1;  // npos + 1 is 0
    // Cut down to the line of this one plan, because the absent texts may well occur in the lines
    // of other plans.
    const std::string plan = plans.substr(begin, plans.find('\n', at) - begin);
    for (const char* text : c.present) EXPECT_NE(plan.find(text), std::string::npos) << plan;
    for (const char* text : c.absent) EXPECT_EQ(plan.find(text), std::string::npos) << plan;
  }
}

// Payment lines whose amount or code is malformed add nothing.
TEST_F(PlandockTest, MalformedPaymentLinesAddNothing) {
  Export e = NewPlanExport();
  for (int slot : {0, 20, 30, 50, 55, 60}) e.Payment(slot, "", "");
  e.Payment(1, "0120", "12a4567");  // letters
  e.Payment(2, "0150", "1.2.345");  // two points
  e.Payment(3, "1110", " 000100");  // does not begin with a digit
  e.Payment(4, "", "0001000");      // no code
  // The literal is split because "\01000" would be read as the octal escape \010 followed by 00.
  // The length of 7 is given because the zero byte would otherwise end the text.
  e.Payment(5, "2150",
            std::string("00\0"
                        "1000",
                        7));  // cut by a zero byte: 0.00
  e.Payment(6, "2750", "9");  // one digit: 9 cents
  e2e::WriteFile(PlanFile(), e.bytes);
  std::string transcript;
  e2e::RunResult r = Plandock("", {"Ins"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  std::string payments = practice_->Dump(kPayments);
  EXPECT_EQ(payments.find("\"InsPlanId\":61,\"ProcCode\":\"D0120\""), std::string::npos)
      << payments;
  EXPECT_EQ(payments.find("\"InsPlanId\":61,\"ProcCode\":\"D0150\""), std::string::npos)
      << payments;
  EXPECT_EQ(payments.find("\"InsPlanId\":61,\"ProcCode\":\"D1110\""), std::string::npos)
      << payments;
  // PayDate directly after the code means there is no FeeAmount in the dump: the record was added
  // with an amount of 0, read from the "00" before the zero byte.
  EXPECT_NE(payments.find("\"InsPlanId\":61,\"ProcCode\":\"D2150\",\"PayDate\""), std::string::npos)
      << payments;
  EXPECT_NE(payments.find("\"InsPlanId\":61,\"ProcCode\":\"D2750\",\"FeeAmount\":9,"),
            std::string::npos)
      << payments;
  EXPECT_EQ(transcript, "exit 0\n");  // no code was rejected
}

// A record of the plan held by another module stops the import before
// anything is written, with the result code that names what was held.
TEST_F(PlandockTest, LockedRecordsOfAnExistingPlanStopTheImport) {
  struct Case {
    const char* name;
    const char* table;
    const char* key;
    const char* result;
  };
  // Results 23 and 33 fill both bytes of the file, so no zero byte follows them. They tell a held
  // coverage or payment record from a held plan or employer, which both give 3.
  const Case cases[] = {
      {"plan", "268", "{\"ServicePlanCode\": \"EXIST01\"}", "3\\0"},
      {"employer", "38", "{\"EmployerId\": 70}", "3\\0"},
      {"coverage record", "36", "{\"InsPlanId\": 50}", "23"},
      {"payment record", "69", "{\"InsPlanId\": 50, \"ProcCode\": \"D0150\"}", "33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const std::string before = Tables({kPlans, kEmployers, kCoverage, kPayments});
    e2e::WriteFile(PlanFile(), ExistingPlanExport().bytes);
    std::string transcript;
    {
      // The inner block ends the lock before the tables are dumped and before Fresh() replaces the
      // practice that the lock process has open.
      RecordLock lock(practice_->data(), c.table, c.key);
      // Without this check, a lock that was never obtained would show up as a puzzling failure of
      // the import.
      ASSERT_TRUE(lock.Held()) << lock.Output();
      e2e::RunResult r = Plandock("", {"Ins"}, &transcript);
      EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    }
    EXPECT_EQ(transcript, "exit 0\n");
    EXPECT_EQ(Visible(e2e::ReadFile(PlanFile())), c.result);
    EXPECT_EQ(Tables({kPlans, kEmployers, kCoverage, kPayments}), before);
  }
}

// Waiting mode: the window stays up; each command 101 from another program
// runs one import and writes its result; a new plan is not added.
TEST_F(PlandockTest, WaitingModeImportsOnEachCommandFromAnotherProgram) {
  Waiting waiting(*this, "Ins2");
  ASSERT_TRUE(waiting.Started());
  const std::string before = Tables({kPlans, kEmployers, kCoverage, kPayments});
  // Result 2 is the same as for a plan that was added, so the tables have to show that waiting
  // mode left it out.
  EXPECT_EQ(waiting.Import(PlanFile(), NewPlanExport().bytes), "2\\0");
  EXPECT_EQ(Tables({kPlans, kEmployers, kCoverage, kPayments}), before);  // not added
  EXPECT_EQ(waiting.Import(PlanFile(), ExistingPlanExport().bytes), "4\\0");
  // The export holds the name in capitals; the import changes the case as well as storing it.
  EXPECT_NE(practice_->Dump(kPlans).find("\"CarrierName\":\"Old Carrier Inc\""), std::string::npos);
  // Close() waits for the program to end. The transcript is compared after it because its last two
  // lines are written only on closing.
  EXPECT_EQ(waiting.Close(), 0);
  // The rejected codes are not shown in waiting mode.
  EXPECT_EQ(waiting.Transcript(),
            "received command 101\nreceived command 101\nreceived close 0\nexit 0\n");
}

// ---------------------------------------------------------------------------
// The managed-care import
// ---------------------------------------------------------------------------

class ManagedCareTest : public PlandockTest {
 protected:
  void Fresh() override {
    // The base version goes first, since it creates the practice that the next line loads into.
    PlandockTest::Fresh();
    practice_->Load(e2e::SourcePath("import/fixtures/fee_schedules.jsonl"));
  }
  std::string Fees() { return practice_->Dump(kFees); }
};

TEST_F(ManagedCareTest, NewPlanGetsAFreeScheduleFilledWithItsFees) {
  e2e::WriteFile(McFile(), ManagedCareExport().bytes);
  std::string transcript;
  e2e::RunResult r = Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"MC"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectRunGolden("managed_care_new", r, McFile(), transcript, {kPlans, kCoverage, kFees});
}

TEST_F(ManagedCareTest, SecondImportRewritesTheSameScheduleAndDropsZeroFees) {
  e2e::WriteFile(McFile(), ManagedCareExport().bytes);
  EXPECT_EQ(Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"MC"}).exitCode, 0);
  EXPECT_EQ(Visible(e2e::ReadFile(McFile())), "2\\0");

  Export again = ManagedCareExport();
  again.Put(21, "DENTAL HMO PLATINUM");
  // "0.00" over "45.00" leaves the last character, so the field reads "0.000", which is still
  // zero. In the same way "abc" over "20.00" becomes "abc00", still not an amount.
  again.FeeLine(0, "MCPLAN1", "0120", "  ", "0.00");               // drops to 0: removed
  again.FeeLine(7, "MCPLAN1", "2150", "  ", "abc", "10.00", 'P');  // malformed: kept
  // Half of 123.45 is 61.725, exactly between two cents, so the golden file also pins down how the
  // fee is rounded.
  again.FeeLine(1, "MCPLAN1", "0150", "  ", "50%UC");
  e2e::WriteFile(McFile(), again.bytes);
  std::string transcript;
  e2e::RunResult r = Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"MC"}, &transcript);
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  ExpectRunGolden("managed_care_again", r, McFile(), transcript, {kPlans, kCoverage, kFees});
}

// The single coverage record of a new managed-care plan spans every code
// of the generation the practice uses.
TEST_F(ManagedCareTest, NewPlanCoversEveryCodeOfThePracticesGeneration) {
  for (const char* generation : {"2", "4"}) {
    SCOPED_TRACE(generation);
    Fresh();
    Settings(std::string("[General]\nTrojanCodes=") + generation + "\n");
    e2e::WriteFile(McFile(), ManagedCareExport().bytes);
    e2e::RunResult r = Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"MC"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    // Only the lower end depends on the generation; the upper end is 999999 for both.
    const std::string expected = std::string("\"InsPlanId\":61,\"RangeFromCode\":\"") +
                                 (generation[0] == '2' ? "000000" : "D00000") +
                                 "\",\"RangeToCode\":\"999999\",\"CategoryName\":\"All Codes\"";
    EXPECT_NE(practice_->Dump(kCoverage).find(expected), std::string::npos)
        << practice_->Dump(kCoverage);
  }
}

// An existing plan takes the schedule only when the export asks for it.
TEST_F(ManagedCareTest, ExistingPlanTakesTheScheduleWhenAsked) {
  for (int ask : {0, 1}) {
    SCOPED_TRACE(ask);
    Fresh();
    Settings("[General]\nTrojanCodes=4\n");
    Export e = ManagedCareExport("EXIST01");
    e.Number(10, ask);
    e2e::WriteFile(McFile(), e.bytes);
    e2e::RunResult r = Plandock("dialog \"Cuspora Trojan Viewer\"\n  press 2\n", {"MC"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(Visible(e2e::ReadFile(McFile())), "4\\0");
    std::string plans = practice_->Dump(kPlans);
    EXPECT_NE(plans.find("\"ContactText\":\"Ask for Bob\""), std::string::npos) << plans;
    // The comparison works both ways: the plan must carry schedule 4 when asked and must not when
    // not asked. 4 is the first number the fixtures leave free.
    EXPECT_EQ(plans.find("\"FeeScheduleNo\":4") != std::string::npos, ask == 1) << plans;
    // Either way the schedule carries the plan's name and its fees.
    EXPECT_NE(Fees().find("\"FeeScheduleNo\":4,\"ScheduleName\":\"EXIST01\""), std::string::npos)
        << Fees();
  }
}

TEST_F(ManagedCareTest, NoFreeScheduleLeavesEverythingAsItWas) {
  std::string names;
  // The fixtures take schedules 1 to 3, so these 996 names use up the rest of the range to 999. A
  // record with ProcCodeId 0 carries the name of a schedule and not a fee.
  for (int i = 4; i <= 999; ++i)
    names += "{\"table\":106,\"ProcCodeId\":0,\"FeeScheduleNo\":" + std::to_string(i) +
             ",\"ScheduleName\":\"S" + std::to_string(i) + "\"}\n";
  const std::string fixture = practice_->root() + "/names.jsonl";
  e2e::WriteFile(fixture, names);
  practice_->Load(fixture);
  const std::string before = Tables({kPlans, kCoverage, kFees});
  for (const char* code : {"MCPLAN1", "EXIST01"}) {
    SCOPED_TRACE(code);
    e2e::WriteFile(McFile(), ManagedCareExport(code).bytes);
    std::string transcript;
    e2e::RunResult r = Plandock(
        "message OK \"All available FeeSchedule have been used.\\nThis Manged Care plan cannot be "
        "added.\"\n",
        {"MC"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    // A new plan gives 1 and an existing one 3, although both are refused for the same reason and
    // with the same message.
    EXPECT_EQ(Visible(e2e::ReadFile(McFile())), std::string(code) == "MCPLAN1" ? "1\\0" : "3\\0");
    EXPECT_EQ(Tables({kPlans, kCoverage, kFees}), before);
  }
}

// Short or cut exports and malformed lines change nothing.
TEST_F(ManagedCareTest, ShortOrMalformedExportsChangeNothing) {
  Export blank = ManagedCareExport();
  blank.Put(14, "       ");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte short", ManagedCareExport().bytes.substr(0, 40037)},
      {"cut in the fee lines", ManagedCareExport().bytes.substr(0, 7000)},
      {"blank plan code", blank.bytes},
  };
  const std::string before = Tables({kPlans, kCoverage, kFees});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WriteFile(McFile(), c.bytes);
    std::string transcript;
    e2e::RunResult r =
        Plandock("message OK \"File not written to Buffer!\"\n", {"MC"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
    EXPECT_EQ(Visible(e2e::ReadFile(McFile())), "1\\0");
    EXPECT_EQ(Tables({kPlans, kCoverage, kFees}), before);
  }
}

// Percentage lines need a base schedule of 1 to 999 and a number; a line
// that fails either leaves the fee the schedule holds.
TEST_F(ManagedCareTest, MalformedFeeLinesNeverDeleteAFee) {
  // Schedule 1 ("UCR") is the plan's own schedule here: its fees exist.
  struct Case {
    const char* name;
    int32_t ucBase;
    const char* fee;
  };
  const Case cases[] = {
      {"base schedule 0", 0, "80%UC"},
      {"base schedule 1000", 1000, "80%UC"},
      {"negative base schedule", -1, "80%UC"},
      {"percentage not a number", 1, "8x%UC"},
      {"percentage with two points", 1, "8.0.%UC"},
      {"fee not an amount", 1, "--5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Export e = ManagedCareExport("UCR");
    e.Number(2, c.ucBase).Number(10, 1);
    // All nine lines are blanked so that the one written next is the only line that could change a
    // fee. The seven blanks also clear the fee field, which keeps old characters from trailing a
    // shorter text.
    for (int line = 0; line < 9; ++line) e.FeeLine(line, "       ", "    ", "  ", "       ");
    e.FeeLine(0, "UCR", "0150", "  ", c.fee);
    e2e::WriteFile(McFile(), e.bytes);
    const std::string before = Fees();
    e2e::RunResult r = Plandock("", {"MC"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    std::string result = Visible(e2e::ReadFile(McFile()));
    // The practice is not renewed between cases, so a plan added by one case is found by the next.
    // Either result is fine here; what counts is that the fees stay the same.
    EXPECT_TRUE(result == "2\\0" || result == "4\\0") << result;
    EXPECT_EQ(Fees(), before);
  }
}
// Waiting mode reads the schedule names afresh for each import: a schedule
// another module named meanwhile is not handed out again.
TEST_F(ManagedCareTest, WaitingModeTakesScheduleNamesAfreshForEachImport) {
  const std::string extra = practice_->root() + "/extra.jsonl";
  // A second existing plan is needed because waiting mode does not add new ones, and the test has
  // to hand out a schedule twice from the same process.
  e2e::WriteFile(extra,
                 "{\"table\": 268, \"InsPlanId\": 55, \"CarrierName\": \"Second\", "
                 "\"ServicePlanCode\": \"EXIST02\"}\n");
  practice_->Load(extra);
  Waiting waiting(*this, "MC2");
  ASSERT_TRUE(waiting.Started());
  const std::string before = Tables({kPlans, kCoverage, kFees});
  EXPECT_EQ(waiting.Import(McFile(), ManagedCareExport().bytes), "2\\0");
  EXPECT_EQ(Tables({kPlans, kCoverage, kFees}), before);  // a new plan is not added

  Export first = ManagedCareExport("EXIST01");
  first.Number(10, 1);
  EXPECT_EQ(waiting.Import(McFile(), first.bytes), "4\\0");
  EXPECT_NE(Fees().find("\"FeeScheduleNo\":4,\"ScheduleName\":\"EXIST01\""), std::string::npos);

  // Meanwhile another import names schedule 5 without giving it fees.
  Export other = ManagedCareExport("OTHER");
  // With no fee lines, schedule 5 holds only its name. The waiting program must treat the name
  // alone as taken.
  for (int line = 0; line < 9; ++line) other.FeeLine(line, "       ", "    ", "  ", "       ");
  e2e::WriteFile(McFile(), other.bytes);
  // A separate process does this import while the waiting one stays up. No dialog is answered
  // because blank lines give no rejected codes.
  EXPECT_EQ(Plandock("", {"MC"}).exitCode, 0);
  EXPECT_EQ(Visible(e2e::ReadFile(McFile())), "2\\0");
  Export second = ManagedCareExport("EXIST02");
  second.Number(10, 1);
  // Schedule 4 went to EXIST01 and 5 to OTHER, so 6 is the next free one. A list of names kept
  // from the first import would hand out 5 again.
  EXPECT_EQ(waiting.Import(McFile(), second.bytes), "4\\0");
  std::string fees = Fees();
  EXPECT_NE(fees.find("\"FeeScheduleNo\":5,\"ScheduleName\":\"OTHER\""), std::string::npos) << fees;
  EXPECT_NE(fees.find("\"FeeScheduleNo\":6,\"ScheduleName\":\"EXIST02\""), std::string::npos)
      << fees;
  EXPECT_NE(practice_->Dump(kPlans).find("\"FeeScheduleNo\":6,\"ServicePlanCode\":\"EXIST02\""),
            std::string::npos);
  EXPECT_EQ(waiting.Close(), 0);
}
// A managed-care plan held by another module is left as it is, and so is
// every fee schedule.
TEST_F(ManagedCareTest, LockedPlanIsLeftUnchanged) {
  e2e::WriteFile(McFile(), ManagedCareExport("EXIST01").bytes);
  const std::string before = Tables({kPlans, kCoverage, kFees});
  std::string transcript;
  {
    // Held only for the run; the tables are dumped after the lock process has ended.
    RecordLock lock(practice_->data(), "268", "{\"ServicePlanCode\": \"EXIST01\"}");
    ASSERT_TRUE(lock.Held()) << lock.Output();
    e2e::RunResult r = Plandock("", {"MC"}, &transcript);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << transcript;
  }
  EXPECT_EQ(transcript, "exit 0\n");
  EXPECT_EQ(Visible(e2e::ReadFile(McFile())), "3\\0");
  EXPECT_EQ(Tables({kPlans, kCoverage, kFees}), before);
}
}  // namespace

namespace {

// The demo practice's sample exports import as the README says: the new
// plan is added, the plan delivered earlier is updated, the managed-care
// plan gets a schedule of its own.
TEST(PlandockDemo, SampleExportsImportIntoTheDemoPractice) {
  e2e::Practice scratch;
  const std::string demo = scratch.root() + "/demo";
  const std::string data = demo + "/data";
  const std::string password = scratch.passwordFile();
  e2e::RunResult made = e2e::Run(
      CUSPORA_CSPDB, {"demo", data, "--admin", "admin", "--password-file", password}, {kToday});
  ASSERT_EQ(made.exitCode, 0) << made.stderrText;
  EXPECT_NE(made.stdoutText.find("sample exports in " + demo + "/drive_c/samples"),
            std::string::npos)
      << made.stdoutText;
  const std::string samples = demo + "/drive_c/samples/";
  struct Case {
    const char* sample;
    const char* exchange;
    const char* commandLine;
    const char* answers;
    const char* result;
  };
  // The order matters. The new demo practice has no code generation stored, so the first run
  // answers that question with button 1 and then closes the list of rejected codes with button 2.
  // The answer is kept, and the later runs meet only the list.
  const Case cases[] = {
      {"new_plan.csp", "insintf.csp", "Ins",
       "dialog \"Cuspora Trojan Viewer\"\n  press 1\ndialog \"Cuspora Trojan Viewer\"\n  press 2\n",
       "2\\0"},
      {"existing_plan.csp", "insintf.csp", "Ins", "dialog \"Cuspora Trojan Viewer\"\n  press 2\n",
       "4\\0"},
      {"managed_care.csp", "mcintf.csp", "MC", "dialog \"Cuspora Trojan Viewer\"\n  press 2\n",
       "2\\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string exchange = demo + "/drive_c/" + c.exchange;
    // The sample is copied because the import overwrites the exchange file with its result, while
    // the sample itself stays usable.
    e2e::WriteFile(exchange, e2e::ReadFile(samples + c.sample), 0600);
    const std::string script = scratch.root() + "/answers.txt";
    const std::string transcript = scratch.root() + "/transcript.txt";
    e2e::WriteFile(script, c.answers);
    // No --drive-c is given, so the program has to find the drive_c folder that lies beside the
    // data folder by itself.
    e2e::RunResult r = e2e::Run(
        CUSPORA_PLANDOCK,
        {"--data", data, "--script", script, "--transcript", transcript, c.commandLine}, {kToday});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText << e2e::ReadFile(transcript);
    EXPECT_EQ(Visible(e2e::ReadFile(exchange)), c.result);
  }
  e2e::RunResult plans = e2e::Run(CUSPORA_CSPDB, {"dump", data, "268"});
  EXPECT_NE(plans.stdoutText.find("\"ServicePlanCode\":\"DEMO001\""), std::string::npos);
  EXPECT_NE(plans.stdoutText.find("\"FeeScheduleNo\":2,\"ServicePlanCode\":\"DEMOMC1\""),
            std::string::npos)
      << plans.stdoutText;
}

}  // namespace
