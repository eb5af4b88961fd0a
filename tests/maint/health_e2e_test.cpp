// The database health report end to end on the demo practice: every planted
// fault under its kind with its count, the JSON and the page agreeing, the
// page a clean HTML5 document, --no-names without a name, the database
// untouched, a cancel that leaves nothing, maint's --health and menu
// command, and a second report after the repairs showing them gone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_support.h"
#include "tests/support/process.h"

namespace {

// The number just before " TEXT" in the demo's output: at the start of a
// line when `lineStart`, else anywhere. -1 when there is none.
long LeadingCount(const std::string& out, const std::string& text, bool lineStart = true) {
  const std::string needle = " " + text;
  for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(out[begin - 1]))) --begin;
    if (begin == at) continue;
    if (lineStart && begin > 0 && out[begin - 1] != '\n') continue;
    return std::stol(out.substr(begin, at - begin));
  }
  return -1;
}

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunResult;
using nlohmann::json;

const std::vector<std::string> kToday = {"CUSPORA_TODAY=2026-12-16"};

// The files of a directory, by name, with their bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// The records: the data files and the catalogue. maint signing in opens the
// database, which may write its index and journal files and the users
// file; the records stay as they were.
std::map<std::string, std::string> DataFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : Files(dir))
    if (fs::path(name).extension() == ".dat" || name == "catalog.cdb") files[name] = bytes;
  return files;
}

std::vector<std::string> Reports(const std::string& dir, const std::string& extension) {
  std::vector<std::string> list;
  if (!fs::exists(dir)) return list;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == extension) list.push_back(entry.path().string());
  std::sort(list.begin(), list.end());
  return list;
}

// Text as the page writes it.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const json& Kind(const json& report, const std::string& key) {
  for (const json& k : report["kinds"])
    if (k["key"] == key) return k;
  static const json none;
  ADD_FAILURE() << "no kind " << key;
  return none;
}

// The demo practice, its first report, the repairs and the second report,
// made once for the whole suite.
class HealthReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/cuspora-health-XXXXXX";
    root_ = new std::string(mkdtemp(name));
    e2e::WriteFile(Password(), "correct horse battery\n", 0600);
    RunResult demo = e2e::Run(
        CUSPORA_CSPDB, {"demo", Data(), "--admin", "admin", "--password-file", Password()}, kToday);
    ASSERT_EQ(demo.exitCode, 0) << demo.stderrText;
    demoOutput_ = new std::string(demo.stdoutText);
    fs::create_directories(Export());
    before_ = new std::map<std::string, std::string>(Files(Data()));
    fs::copy(Data(), *root_ + "/pristine", fs::copy_options::recursive);
    first_ =
        new RunResult(e2e::Run(CUSPORA_CSPDB, {"health", Data(), "--export", Export()}, kToday));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*root_, ec);
    delete root_;
    delete demoOutput_;
    delete before_;
    delete first_;
  }

  static std::string Data() { return *root_ + "/data"; }
  static std::string Export() { return *root_ + "/export"; }
  static std::string Password() { return *root_ + "/admin.pw"; }

  static json FirstJson() {
    const std::vector<std::string> list = Reports(Export(), ".json");
    EXPECT_FALSE(list.empty());
    return list.empty() ? json() : json::parse(ReadFile(list.front()));
  }

  RunResult Maint(const std::string& answers, const std::vector<std::string>& extra = {}) {
    const std::string script = *root_ + "/answers.txt";
    e2e::WriteFile(script, answers);
    std::vector<std::string> args = {"--data",
                                     Data(),
                                     "--export",
                                     Export(),
                                     "--user",
                                     "admin",
                                     "--password-file",
                                     Password(),
                                     "--script",
                                     script,
                                     "--no-snapshot",
                                     "--transcript",
                                     *root_ + "/transcript.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::Run(CUSPORA_MAINT, args, kToday);
  }

  static std::string* root_;
  static std::string* demoOutput_;
  static std::map<std::string, std::string>* before_;
  static RunResult* first_;
};

std::string* HealthReport::root_ = nullptr;
std::string* HealthReport::demoOutput_ = nullptr;
std::map<std::string, std::string>* HealthReport::before_ = nullptr;
RunResult* HealthReport::first_ = nullptr;

// Every planted fault the demo announces, found under its kind: the number
// of the demo's line (or the sum of several lines), or at least one where
// the line gives no number.
TEST_F(HealthReport, NamesEveryPlantedFaultWithItsCount) {
  ASSERT_EQ(first_->exitCode, 0) << first_->stderrText << first_->stdoutText;
  const json report = FirstJson();
  // exact: the utility reports just the planted records. Otherwise its
  // report also lists records the demo did not plant as this fault (Check
  // Ledger lists every guarantor whose aging disagrees, Check Address the
  // counts and unused records its own repairs of the same run leave, Check
  // Insurance Links and Plans the links and plans other planted faults
  // break): at least the planted ones.
  struct Planted {
    const char* kind;
    std::vector<const char*> lines;  // patterns whose leading number adds up to the count
    bool exact = true;
  };
  const Planted planted[] = {
      {"orphan_aging", {"aging records left behind by deleted guarantors"}},
      {"guarantor_flags", {"family heads missing the guarantor or head-of-household flag"}},
      {"guarantor_aging", {"guarantors without an aging record"}},
      {"guarantor_ledger", {"ledger entries billed to another family's guarantor"}},
      {"address_shared", {"address records shared by two families"}},
      {"address_missing", {"patient on a deleted address id"}},
      {"address_referral", {"referring doctor on a family's address record"}},
      {"address_unused", {"address records nobody uses"}, false},
      {"address_count", {"address records with a wrong pointer count"}, false},
      {"employers_unused", {"employers no patient or plan names"}},
      {"invalid_proc_codes", {"procedures whose procedure code was deleted"}},
      {"ins_missing_subscriber", {"patients whose insurance ids name missing subscriber records"}},
      {"ins_deleted_plan", {"subscriber records whose insurance plan was deleted"}},
      {"ins_unused_plans", {"insurance plans no subscriber or claim uses"}, false},
      {"ins_links",
       {"patient whose insurance holder belongs to another family",
        "patient insured as Self whose subscriber record names another holder"},
       false},
      {"ledger_balance",
       {"guarantors whose aging buckets disagree with their ledger",
        "open balance forwards that the guarantor's posted entries do not add up to"},
       false},
      {"household_links",
       {"families with a member on a duplicate of the family's address record",
        "household whose members point at an empty address record"},
       false},
      // Also the subscriber record of a holder not on file, which the demo's
      // deleted guarantors leave.
      {"unlinked_subscribers", {"subscriber records no family member names"}, false},
  };
  for (const Planted& p : planted) {
    int expected = 0;
    for (const char* text : p.lines) {
      const long n = LeadingCount(*demoOutput_, text);
      ASSERT_GE(n, 0) << "demo line: " << text;
      expected += static_cast<int>(n);
    }
    const json& kind = Kind(report, p.kind);
    EXPECT_TRUE(kind["checked"].get<bool>()) << p.kind << ": " << kind["notChecked"];
    if (p.exact) {
      EXPECT_EQ(kind["count"], expected) << p.kind;
    } else {
      EXPECT_GE(kind["count"].get<int>(), expected) << p.kind;
    }
    EXPECT_FALSE(kind["repair"].get<std::string>().empty()) << p.kind;
  }
  // "Records with id 0: 1 procedure code, 2 claims, ..." adds up.
  const size_t zeroLine = demoOutput_->find("Records with id 0: ");
  ASSERT_NE(zeroLine, std::string::npos);
  const size_t countsStart = zeroLine + std::strlen("Records with id 0: ");
  const std::string counts =
      demoOutput_->substr(countsStart, demoOutput_->find('(', countsStart) - countsStart);
  int zeros = 0;
  for (size_t at = 0; at < counts.size();) {
    if (!std::isdigit(static_cast<unsigned char>(counts[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < counts.size() && std::isdigit(static_cast<unsigned char>(counts[end]))) ++end;
    if (end < counts.size() && counts[end] == ' ') zeros += std::stoi(counts.substr(at, end - at));
    at = end;
  }
  EXPECT_EQ(Kind(report, "zero_ids")["count"], zeros);
  // Faults the demo announces without a number.
  for (const char* key : {"missing_patient", "dangling_links"})
    EXPECT_GT(Kind(report, key)["count"].get<int>(), 0) << key;
  // The demo has no damaged file and no old codes (it is built without
  // --old-codes).
  EXPECT_EQ(Kind(report, "damaged_files")["count"], 0);
  EXPECT_EQ(Kind(report, "old_codes")["count"], 0);
  EXPECT_EQ(report["verdict"], "Needs repair");
  const long families = LeadingCount(*demoOutput_, "families, ", false);
  ASSERT_GE(families, 0);
  EXPECT_EQ(report["size"]["families"], families);
  // The demo deletes some patients after counting them (the guarantors
  // whose aging records it leaves behind): the report counts what is there.
  const std::string patients = e2e::Run(CUSPORA_CSPDB, {"dump", Data(), "18"}).stdoutText;
  EXPECT_EQ(report["size"]["patients"].get<long>(),
            std::count(patients.begin(), patients.end(), '\n'));
  // The planted unused plans are among the examples.
  std::string plans;
  for (const json& e : Kind(report, "ins_unused_plans")["examples"])
    plans += e["detail"].get<std::string>();
  EXPECT_NE(plans.find("Sunrise Dental Trust"), std::string::npos);
  EXPECT_NE(plans.find("Harbor Mutual"), std::string::npos);
}

TEST_F(HealthReport, LeavesTheDatabaseByteForByte) {
  ASSERT_EQ(first_->exitCode, 0);
  EXPECT_TRUE(Files(Data()) == *before_) << "the database's files changed";
  // No work folder is left beside the snapshots.
  const fs::path snapshots = fs::path(*root_) / "snapshots";
  if (fs::exists(snapshots)) {
    for (const auto& entry : fs::directory_iterator(snapshots)) {
      EXPECT_NE(entry.path().filename().string().rfind(".health-", 0), 0u) << entry.path();
    }
  }
}

TEST_F(HealthReport, PageAndJsonAgreeAndAreOwnerOnly) {
  ASSERT_EQ(first_->exitCode, 0);
  const std::vector<std::string> pages = Reports(Export(), ".html");
  ASSERT_EQ(pages.size(), 1u);
  const json report = FirstJson();
  const std::string page = ReadFile(pages[0]);
  EXPECT_EQ(fs::path(pages[0]).filename().string(), "health-20261216-120000.html");
  for (const std::string& path : {pages[0], Reports(Export(), ".json")[0]}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  for (const json& kind : report["kinds"]) {
    const std::string key = kind["key"];
    // The kind's section carries the JSON's count, and each example's id.
    const std::string section =
        "id=\"" + key + "\" data-count=\"" + std::to_string(kind["count"].get<int>()) + "\"";
    ASSERT_NE(page.find(section), std::string::npos) << key;
    const size_t start = page.find(section);
    const std::string body = page.substr(start, page.find("</section>", start) - start);
    EXPECT_LE(kind["examples"].size(), 20u);
    if (kind["count"].get<int>() == 0) {
      EXPECT_NE(body.find("Clean"), std::string::npos) << key;
    }
    for (const json& e : kind["examples"]) {
      EXPECT_NE(body.find("<td>" + std::to_string(e["id"].get<long>()) + "</td>"),
                std::string::npos)
          << key;
      const std::string name = e["name"];
      if (!name.empty()) {
        EXPECT_NE(body.find(Escaped(name)), std::string::npos) << key << " " << name;
      }
    }
    EXPECT_NE(body.find(Escaped(kind["repair"].get<std::string>())), std::string::npos) << key;
  }
  EXPECT_NE(page.find(">" + report["verdict"].get<std::string>() + "<"), std::string::npos);
  EXPECT_NE(page.find("<b id=\"total\">" + std::to_string(report["total"].get<int>()) + "</b>"),
            std::string::npos);
  // Self-contained: nothing is fetched, nothing runs.
  for (const char* banned : {"<script", "http://", "https://", "src=", "<link", "@import"}) {
    std::string text = page;
    // The SVG namespace names a URI; it fetches nothing.
    for (size_t at; (at = text.find("xmlns=\"http://www.w3.org/2000/svg\"")) != std::string::npos;)
      text.erase(at, 34);
    EXPECT_EQ(text.find(banned), std::string::npos) << banned;
  }
}

// An HTML5 parser in strict mode: any parse error fails.
TEST_F(HealthReport, PageParsesCleanlyAsHtml5) {
  ASSERT_EQ(first_->exitCode, 0);
  RunResult probe = e2e::Run("/usr/bin/python3", {"-c", "import html5lib"});
  if (probe.exitCode != 0)
    GTEST_SKIP() << "python3-html5lib is not installed (scripts/install-deps.sh)";
  const std::string page = Reports(Export(), ".html")[0];
  RunResult parse = e2e::Run("/usr/bin/python3", {"-c",
                                                  "import sys, html5lib\n"
                                                  "p = html5lib.HTMLParser(strict=True)\n"
                                                  "p.parse(open(sys.argv[1], 'rb'))\n"
                                                  "print('parsed')\n",
                                                  page});
  EXPECT_EQ(parse.exitCode, 0) << parse.stderrText;
  EXPECT_EQ(parse.stdoutText, "parsed\n");
}

// Headless Chromium renders the page to a picture (kept in docs/screens by
// scripts/screenshots.sh).
TEST_F(HealthReport, ChromiumRendersThePage) {
  ASSERT_EQ(first_->exitCode, 0);
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh)";
  const std::string shot = *root_ + "/page.png";
  RunResult r =
      e2e::Run(chromium, {"--headless", "--no-sandbox", "--disable-gpu",
                          "--user-data-dir=" + *root_ + "/chromium", "--window-size=1100,1400",
                          "--screenshot=" + shot, "file://" + Reports(Export(), ".html")[0]});
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string png = fs::exists(shot) ? ReadFile(shot) : "";
  ASSERT_GT(png.size(), 10000u) << "no picture of the page";
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// For support: no patient's name in either file.
TEST_F(HealthReport, NoNamesLeavesOutEveryPatientName) {
  ASSERT_EQ(first_->exitCode, 0);
  const std::string dir = *root_ + "/support";
  RunResult r = e2e::Run(CUSPORA_CSPDB, {"health", Data(), "--export", dir, "--no-names"}, kToday);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string text =
      ReadFile(Reports(dir, ".html").at(0)) + ReadFile(Reports(dir, ".json").at(0));
  const std::string dump = e2e::Run(CUSPORA_CSPDB, {"dump", Data(), "18"}).stdoutText;
  int names = 0;
  for (const auto& [id, record] : e2e::Records(dump, "PatientId")) {
    const std::string last = record.value("LastName", ""), first = record.value("FirstName", "");
    if (last.empty() || first.empty()) continue;
    ++names;
    for (const std::string& form : {last + ", " + first, last + "," + first, first + " " + last})
      EXPECT_EQ(text.find(form), std::string::npos) << form;
  }
  EXPECT_GT(names, 100);
  const json report = json::parse(ReadFile(Reports(dir, ".json").at(0)));
  EXPECT_TRUE(report["noNames"].get<bool>());
  // The same findings as with names.
  const json named = FirstJson();
  for (const json& kind : report["kinds"])
    EXPECT_EQ(kind["count"], Kind(named, kind["key"])["count"]) << kind["key"];
}

// maint --health and the menu command make the same report as cspdb.
TEST_F(HealthReport, MaintMakesItAtStartUpAndFromTheMenu) {
  ASSERT_EQ(first_->exitCode, 0);
  const json reference = FirstJson();
  const std::string done = "message OK ~\"The report is in \"\n";
  RunResult startUp = Maint(done, {"--health", "--no-names"});
  EXPECT_EQ(startUp.exitCode, 0) << startUp.stderrText << ReadFile(*root_ + "/transcript.txt");
  RunResult menu = Maint(
      "command 110\n"
      "dialog \"Database Health Report\"\n"
      "  set 100 \"from-menu\"\n"
      "  press 1\n" +
      done);
  EXPECT_EQ(menu.exitCode, 0) << menu.stderrText << ReadFile(*root_ + "/transcript.txt");
  std::vector<std::string> all = Reports(Export(), ".json");
  json atStartUp, fromMenu;
  for (const std::string& path : all) {
    const std::string file = fs::path(path).filename().string();
    if (file.rfind("from-menu-", 0) == 0) fromMenu = json::parse(ReadFile(path));
    if (file.rfind("health-20261216-120000-2", 0) == 0) atStartUp = json::parse(ReadFile(path));
  }
  ASSERT_TRUE(atStartUp.is_object() && fromMenu.is_object());
  EXPECT_TRUE(atStartUp["noNames"].get<bool>());
  EXPECT_TRUE(DataFiles(Data()) == DataFiles(*root_ + "/pristine")) << "records changed";
  EXPECT_FALSE(fromMenu["noNames"].get<bool>());
  for (const json& kind : reference["kinds"]) {
    EXPECT_EQ(Kind(atStartUp, kind["key"])["count"], kind["count"]) << kind["key"];
    EXPECT_EQ(Kind(fromMenu, kind["key"])["count"], kind["count"]) << kind["key"];
  }
  // The menu's report has no earlier report of its name; the one at
  // start-up compares with the first.
  EXPECT_TRUE(fromMenu["previous"].is_null());
  EXPECT_EQ(atStartUp["previous"]["file"], "health-20261216-120000.json");
}

// Ctrl+C while the utilities run: nothing written, nothing left.
TEST_F(HealthReport, CancelLeavesNothingBehind) {
  ASSERT_EQ(first_->exitCode, 0);
  const std::string dir = *root_ + "/cancelled";
  const std::string errors = *root_ + "/cancel.err";
  // The database as the earlier cases left it (maint's runs on it write its
  // own files beside the tables).
  const std::map<std::string, std::string> before = Files(Data());
  const pid_t pid = testproc::Spawn(CUSPORA_CSPDB, {"health", Data(), "--export", dir},
                                    {"CUSPORA_TODAY=2026-12-16"}, "/dev/null", errors);
  ASSERT_GT(pid, 0);
  // Wait for the fourth step (the utilities run), then interrupt.
  for (int i = 0; i < 1200 && ReadFile(errors).find("[4/") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(ReadFile(errors).find("[4/"), std::string::npos) << ReadFile(errors);
  kill(pid, SIGINT);
  EXPECT_EQ(testproc::ExitCode(testproc::WaitFor(pid, 0)), 1) << ReadFile(errors);
  EXPECT_NE(ReadFile(errors).find("cancelled; nothing was written"), std::string::npos);
  EXPECT_TRUE(Reports(dir, ".html").empty());
  EXPECT_TRUE(Reports(dir, ".json").empty());
  for (const auto& entry : fs::directory_iterator(fs::path(*root_) / "snapshots"))
    EXPECT_NE(entry.path().filename().string().rfind(".health-", 0), 0u) << entry.path();
  EXPECT_TRUE(Files(Data()) == before);
}

// The repairs run on the real database, then a second report: what they
// repaired is gone, compared with the first report.
TEST_F(HealthReport, SecondReportAfterTheRepairsShowsThemGone) {
  ASSERT_EQ(first_->exitCode, 0);
  const json first = FirstJson();
  RunResult repairs = Maint(
      "command 41\ndialog \"Check Guarantor Flags\"\n  press 1\n"
      "message OK \"Run Check Guarantor Flags?\"\n"
      "command 40\ndialog \"Check/Fix Guarantor\"\n  press 1\n"
      "message OK \"Run Check/Fix Guarantor?\"\n"
      "command 103\nmessage OK \"Purge Employers?\"\neach message Yes ~\"Employer Name:\"\n"
      "message OK \"Purging Complete!\"\n"
      "command 93\ndialog \"Search For Erroneous Subscriber Records\"\n  press 1\n"
      "each message OK ~\"Erroneous INSURED_REC found\"\neach message OK ~\"was kept:\"\n");
  ASSERT_EQ(repairs.exitCode, 0) << ReadFile(*root_ + "/transcript.txt");
  const std::vector<std::string> earlier = Reports(Export(), ".json");
  RunResult again = e2e::Run(CUSPORA_CSPDB, {"health", Data(), "--export", Export()}, kToday);
  ASSERT_EQ(again.exitCode, 0) << again.stderrText;
  // The report this run added (reports of the same second are numbered -2,
  // -3, ...: the earlier cases made some).
  std::string second;
  for (const std::string& path : Reports(Export(), ".json"))
    if (std::find(earlier.begin(), earlier.end(), path) == earlier.end()) second = path;
  ASSERT_FALSE(second.empty());
  const json after = json::parse(ReadFile(second));
  ASSERT_FALSE(after["previous"].is_null());
  for (const char* key : {"guarantor_flags", "guarantor_ledger", "employers_unused"}) {
    const int before = Kind(first, key)["count"];
    ASSERT_GT(before, 0) << key;
    EXPECT_EQ(Kind(after, key)["count"], 0) << key;
    EXPECT_EQ(Kind(after, key)["gone"], before) << key;
    EXPECT_EQ(Kind(after, key)["new"], 0) << key;
  }
  // Delete Unlinked Subscriber Record keeps a record that patients of
  // another family still name: that one stays a finding.
  const int unlinkedBefore = Kind(first, "unlinked_subscribers")["count"];
  EXPECT_LT(Kind(after, "unlinked_subscribers")["count"].get<int>(), unlinkedBefore);
  EXPECT_GT(Kind(after, "unlinked_subscribers")["gone"].get<int>(), 0);
  EXPECT_EQ(Kind(after, "unlinked_subscribers")["new"], 0);
  // Untouched kinds stay as they were.
  EXPECT_EQ(Kind(after, "orphan_aging")["count"], Kind(first, "orphan_aging")["count"]);
  EXPECT_EQ(Kind(after, "orphan_aging")["gone"], 0);
  EXPECT_GE(after["trend"].size(), 2u);
  EXPECT_LT(after["total"].get<int>(), first["total"].get<int>());
  const std::string page = ReadFile(second.substr(0, second.size() - 5) + ".html");
  EXPECT_NE(page.find("Findings in the last reports"), std::string::npos);
}

}  // namespace
