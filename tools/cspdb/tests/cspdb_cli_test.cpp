// The cspdb tool, run as a user runs it, on databases in temporary
// directories.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Cspdb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cuspora_cspdb_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args) {
    Result r;
    const pid_t pid =
        testproc::Spawn(CSPDB_EXE, args, {}, (dir_ / "out").string(), (dir_ / "err").string());
    const int status = testproc::WaitFor(pid, 0);
    r.code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir_ / "out");
    r.err = ReadFile(dir_ / "err");
    return r;
  }

  // `cspdb init`, with a first administrator when the tool asks for one.
  Result Init(const fs::path& db) {
    std::vector<std::string> args = {"init", db.string()};
    if (Run({"init", "--help"}).out.find("--admin") != std::string::npos) {
      const fs::path secret = dir_ / "admin.pw";
      std::ofstream(secret) << "correct horse battery staple\n";
      ::chmod(secret.c_str(), 0600);
      args.insert(args.end(), {"--admin", "admin", "--password-file", secret.string()});
    }
    return Run(args);
  }

  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The records of a dump without their positions.
  std::vector<json> Dump(const fs::path& db, const std::string& table) {
    Result r = Run({"dump", db.string(), table});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> records;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      json j = json::parse(line);
      EXPECT_TRUE(j.contains("position")) << line;
      j.erase("position");
      records.push_back(j);
    }
    return records;
  }

  fs::path dir_;
};

const char kPractice[] =
    R"({"table":18,"PatientId":7,"FamilyId":7,"GuarantorId":7,"LastName":"Nuñez","FirstName":"Ana","MiddleInitial":"B","BirthDate":"1980-02-29","ProviderId":"DR1","GuarantorFlag":1,"HeadOfHouseholdFlag":1,"AddressId":500,"PrimaryBenUsed":[12000,0,5],"ReferralLinks":"00000000000000000000000001020304"}
{"table":18,"PatientId":8,"FamilyId":7,"GuarantorId":7,"LastName":"nuñez","FirstName":"Luis","raw":{"320":"deadbeef"}}

{"table":49,"AddressId":500,"Street":"4 Elm St","City":"Springfield","State":"IL","Zip":"62701","PtrCount":2}
{"table":55,"PatientId":7,"EntryId":1001,"GuarantorId":7,"Status":"Z","TransKind":1,"Amount":-2500,"ReferenceText":"CHK 1042","Date":"2024-01-31"}
{"table":55,"PatientId":8,"EntryId":1002,"GuarantorId":7,"Status":"f","Amount":8500,"ProcCodeId":3,"Date":109514}
{"table":55,"PatientId":7,"EntryId":1003,"GuarantorId":7,"Status":"Z","TransKind":0,"BFAging61To90":100,"BFAgingOver90":-7}
{"table":44,"NoteType":1,"NoteId":1001,"text":"Paid at the desk"}
{"table":268,"InsPlanId":40,"CarrierName":"Delta Mutual","State":"IL","AmountSet2":[1,2,3]}
{"table":282,"ClaimKeyId":9,"PatientId":8,"GuarantorId":7,"ClaimKind":2,"InsPlanId":40,"ClaimDateA":"2024-03-01"}
{"table":1,"ProcCode":"D0120","Abbrev":"PerEx","ProcCodeId":3,"SurfaceCodes":["D2140","","D2160"]}
)";

TEST_F(Cspdb, InitCreatesEveryTableAndRefusesAnExistingDatabase) {
  const fs::path db = dir_ / "practice";
  Result r = Init(db);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* file : {"patient.dat", "patient.idx", "address.dat", "proc_log.dat",
                           "Proclog3.dat", "Proclog3.idx", "insplan.dat", "netid.dat"}) {
    EXPECT_TRUE(fs::exists(db / file)) << file;
  }
  EXPECT_EQ(fs::file_size(db / "address.dat") >= 178, true);

  ASSERT_EQ(
      Run({"load", db.string(), Write("one.jsonl", R"({"table":75,"GuarantorId":3})").string()})
          .code,
      0);
  r = Init(db);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already holds a practice database"), std::string::npos) << r.err;
  EXPECT_EQ(Dump(db, "aging").size(), 1u) << "the existing database is left as it was";
}

// Two inits of one directory at once: one database with one administrator,
// and the other run fails saying why.
TEST_F(Cspdb, TwoInitsAtOnceMakeOneDatabase) {
  const fs::path db = dir_ / "practice";
  Init(dir_ / "warm");  // the tool's help is read once before the race
  std::vector<pid_t> children;
  for (const char* who : {"first", "second"}) {
    const fs::path secret = dir_ / (std::string(who) + ".pw");
    std::ofstream(secret) << "correct horse battery staple\n";
    ::chmod(secret.c_str(), 0600);
    const std::string out = (dir_ / (std::string(who) + ".out")).string();
    const pid_t pid = testproc::Spawn(
        CSPDB_EXE, {"init", db.string(), "--admin", who, "--password-file", secret.string()}, {},
        out, out);
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  int succeeded = 0;
  for (pid_t pid : children) {
    const int status = testproc::WaitFor(pid, 0);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status));
    if (WEXITSTATUS(status) == 0)
      ++succeeded;
    else
      EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(succeeded, 1);
  const std::string failed =
      ReadFile(dir_ / "first.out").find("Created") == std::string::npos ? "first" : "second";
  const std::string why = ReadFile(dir_ / (failed + ".out"));
  EXPECT_TRUE(why.find("already holds a practice database") != std::string::npos ||
              why.find("another cspdb init or demo") != std::string::npos)
      << why;
  Result users = Run({"user", "list", db.string()});
  EXPECT_EQ(users.code, 0) << users.err;
  const bool firstListed = users.out.find("first") != std::string::npos;
  const bool secondListed = users.out.find("second") != std::string::npos;
  EXPECT_NE(firstListed, secondListed) << users.out;
}

// A demo killed while it builds leaves nothing that looks like a database, and
// the next init builds one there.
TEST_F(Cspdb, AKilledDemoLeavesNoDatabase) {
  const fs::path db = dir_ / "practice";
  const fs::path secret = dir_ / "demo.pw";
  std::ofstream(secret) << "correct horse battery staple\n";
  ::chmod(secret.c_str(), 0600);
  const pid_t pid = testproc::Spawn(
      CSPDB_EXE, {"demo", db.string(), "--admin", "admin", "--password-file", secret.string()}, {},
      "/dev/null", "/dev/null");
  ASSERT_GT(pid, 0);
  bool building = false;
  for (int i = 0; i < 2000 && !building; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(db, ec))
      if (entry.path().filename().string().rfind(".cspdb-build-", 0) == 0 &&
          fs::exists(entry.path() / "patient.dat"))
        building = true;
    if (!building) usleep(2000);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(building);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the demo ended before it could be killed";
  EXPECT_FALSE(fs::exists(db / "catalog.cdb"));
  EXPECT_EQ(CDB_InitDataBase(db.c_str()), 2);
  Result r = Init(db);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto& entry : fs::directory_iterator(db))
    EXPECT_NE(entry.path().filename().string().rfind(".cspdb-build-", 0), 0u) << entry.path();
}

// Everything init and demo create is owner-only whatever the umask: the
// tables hold patients' social security numbers.
TEST_F(Cspdb, DatabaseFilesAreOwnerOnlyWhateverTheUmask) {
  const mode_t old = umask(022);
  const fs::path db = dir_ / "practice";
  Result r = Init(db);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(
      Run({"load", db.string(), Write("one.jsonl", R"({"table":75,"GuarantorId":3})").string()})
          .code,
      0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(db)) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " is open to others";
  }
}

TEST_F(Cspdb, LoadedRecordsDumpAndLoadAgainIntoEqualTables) {
  const fs::path first = dir_ / "first";
  const fs::path second = dir_ / "second";
  ASSERT_EQ(Init(first).code, 0);
  ASSERT_EQ(Init(second).code, 0);
  Result r = Run({"load", first.string(), Write("practice.jsonl", kPractice).string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Loaded 10 records"), std::string::npos) << r.out;

  const std::vector<std::string> tables = {"18", "49", "55", "44", "268", "282", "1"};
  std::string all;
  for (const std::string& t : tables) {
    Result d = Run({"dump", first.string(), t});
    ASSERT_EQ(d.code, 0) << d.err;
    all += d.out;
  }
  r = Run({"load", second.string(), Write("dumped.jsonl", all).string()});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string& t : tables) {
    EXPECT_EQ(Dump(first, t), Dump(second, t)) << "table " << t;
  }

  // What the dump says, field by field.
  auto patients = Dump(first, "patient");
  ASSERT_EQ(patients.size(), 2u);
  EXPECT_EQ(patients[0]["LastName"], "Nuñez");
  EXPECT_EQ(patients[0]["BirthDate"], "1980-02-29");
  EXPECT_EQ(patients[0]["ProviderId"], "DR1");
  EXPECT_EQ(patients[0]["PrimaryBenUsed"], json({12000, 0, 5}));
  EXPECT_EQ(patients[0]["ReferralLinks"], "00000000000000000000000001020304");
  EXPECT_EQ(patients[1]["raw"], json({{"320", "deadbeef"}}));
  auto ledger = Dump(first, "proc_log");
  ASSERT_EQ(ledger.size(), 3u);
  EXPECT_EQ(ledger[0]["ReferenceText"], "CHK 1042");
  EXPECT_EQ(ledger[1]["Date"], "2000-01-01");
  EXPECT_EQ(ledger[2]["BFAgingOver90"], -7);
  auto notes = Dump(first, "notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["text"], "Paid at the desk");
}

TEST_F(Cspdb, LoadKeepsIdsAndRaisesTheSerialNumbers) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  ASSERT_EQ(Dump(db, "address")[0]["AddressId"], 500);
  ASSERT_EQ(Dump(db, "insplan")[0]["InsPlanId"], 40);

  // The next address and plan the engine gives come after the loaded ones.
  ASSERT_EQ(CDB_InitDataBase(db.c_str()), 1);
  CDB_SESSION session = CDB_StartSession(1);
  ASSERT_NE(session, 0);
  for (auto [table, offset, loaded] : {std::tuple{FN_ADDRESS_DATA, address::AddressId, 500},
                                       std::tuple{FN_INSPLAN_DATA, insplan::InsPlanId, 40},
                                       std::tuple{FN_PROCCODE_DATA, proccode::ProcCodeId, 3}}) {
    CDB_HANDLE h = CDB_OpenFile(session, table);
    ASSERT_NE(h, 0);
    std::vector<uint8_t> record(schema::FindTable(table)->recordLength, 0);
    ASSERT_NE(CDB_AddRec(h, record.data()), 0) << "table " << table;
    EXPECT_EQ(rec::GetI32(record.data(), record.size(), offset), loaded + 1) << "table " << table;
    CDB_CloseFile(h);
  }
  CDB_EndSession(session);
  CdbCloseDatabase();
}

// A load that fills the disk says so and leaves the tables as they were:
// the procedure codes it added before the patients filled the disk are
// taken out again, and the code that was there before stays. Needs root for
// the small file system; skipped otherwise.
TEST_F(Cspdb, ALoadThatFillsTheDiskSaysSoAndAddsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (std::system(
          ("mount -t tmpfs -o size=3m,mode=0700 tmpfs " + Quote(small.string()) + " 2>/dev/null")
              .c_str()) != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    std::string dir;
    ~Unmount() { std::system(("umount " + Quote(dir)).c_str()); }
  } unmount{small.string()};

  const fs::path db = small / "db";
  ASSERT_EQ(Init(db).code, 0);
  const std::string before =
      "{\"table\":1,\"ProcCodeId\":1,\"ProcCode\":\"D0120\",\"Description\":\"Periodic\"}\n";
  ASSERT_EQ(Run({"load", db.string(), Write("before.jsonl", before).string()}).code, 0);
  const std::vector<json> codes = Dump(db, "1");
  ASSERT_EQ(codes.size(), 1u);

  // Procedure codes, then far more patients than 3 MB hold.
  std::string text;
  for (int id = 2; id <= 6; ++id)
    text += "{\"table\":1,\"ProcCodeId\":" + std::to_string(id) + ",\"ProcCode\":\"D" +
            std::to_string(9000 + id) + "\"}\n";
  for (int id = 1; id <= 8000; ++id)
    text += "{\"table\":18,\"PatientId\":" + std::to_string(id) + ",\"LastName\":\"P\"}\n";
  const fs::path file = Write("full.jsonl", text);
  Result r = Run({"load", db.string(), file.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; nothing was added\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The records of a dump (lines with a position; the serial number line,
  // raised by the records taken out again, is not a record).
  auto records = [&](const std::string& table) {
    Result dump = Run({"dump", db.string(), table});
    EXPECT_EQ(dump.code, 0) << dump.err;
    std::vector<json> found;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      if (!j.contains("position")) continue;
      j.erase("position");
      found.push_back(j);
    }
    return found;
  };
  const std::vector<json> after = records("1");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], codes[0]);
  EXPECT_TRUE(records("18").empty());
}

// Ids the engine gave are never given again, even through a dump and a load
// into a new database after the newest record was deleted.
TEST_F(Cspdb, DumpAndLoadKeepTheSerialNumberAboveDeletedRecords) {
  const fs::path db = dir_ / "db";
  const fs::path copy = dir_ / "copy";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Init(copy).code, 0);
  ASSERT_EQ(Run({"load", db.string(),
                 Write("a.jsonl",
                       "{\"table\":49,\"AddressId\":500,\"City\":\"Keep\"}\n"
                       "{\"table\":49,\"AddressId\":501,\"City\":\"Gone\"}\n")
                     .string()})
                .code,
            0);
  ASSERT_EQ(CDB_InitDataBase(db.c_str()), 1);
  CDB_SESSION session = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(session, FN_ADDRESS_DATA);
  std::vector<uint8_t> record(address::kSize);
  int32_t key = 501;
  ASSERT_EQ(CDB_FindRec(h, FN_ADDRESS_IDX1, &key, record.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(h), 1);
  CDB_CloseFile(h);
  CDB_EndSession(session);
  CdbCloseDatabase();

  Result dump = Run({"dump", db.string(), "address"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("{\"table\":49,\"serialNumber\":501}\n"), std::string::npos) << dump.out;
  ASSERT_EQ(Run({"load", copy.string(), Write("dump.jsonl", dump.out).string()}).code, 0);

  ASSERT_EQ(CDB_InitDataBase(copy.c_str()), 1);
  session = CDB_StartSession(1);
  h = CDB_OpenFile(session, FN_ADDRESS_DATA);
  std::fill(record.begin(), record.end(), 0);
  ASSERT_EQ(CDB_AddRec(h, record.data()), 1);
  EXPECT_EQ(rec::GetI32(record.data(), record.size(), address::AddressId), 502);
  CDB_CloseFile(h);
  CDB_EndSession(session);
  CdbCloseDatabase();

  // A table without engine ids has no serial number to carry.
  Result bad = Run(
      {"load", copy.string(), Write("bad.jsonl", "{\"table\":18,\"serialNumber\":9}\n").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("has no serial number"), std::string::npos) << bad.err;
}

// `cspdb lock` holds a record lock from another process until it ends; a
// second lock on the same record is refused with the engine's 42.
TEST_F(Cspdb, LockHoldsARecordForAnotherProgram) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  const std::string holder = Quote(CSPDB_EXE) + " lock " + Quote(db.string()) +
                             " insplan --key '{\"InsPlanId\": 40}' --seconds 30";
  FILE* first = popen(("exec " + holder).c_str(), "r");
  ASSERT_NE(first, nullptr);
  char line[200] = {};
  ASSERT_NE(fgets(line, sizeof line, first), nullptr);
  EXPECT_EQ(std::string(line).rfind("Locked the record at position", 0), 0u) << line;

  Result second =
      Run({"lock", db.string(), "268", "--key", "{\"InsPlanId\": 40}", "--seconds", "0"});
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("locked by another program (engine error 42)"), std::string::npos)
      << second.err;
  // Other records stay free.
  Result other =
      Run({"lock", db.string(), "address", "--key", "{\"AddressId\": 500}", "--seconds", "0"});
  EXPECT_EQ(other.code, 0) << other.err;

  struct BadCase {
    std::vector<std::string> args;
    const char* message;
  } const bad[] = {
      {{"lock", db.string(), "insplan"}, "Usage: cspdb lock"},
      {{"lock", db.string(), "insplan", "--key", "{\"Nope\": 1}"}, "has no field \"Nope\""},
      {{"lock", db.string(), "insplan", "--key", "[1]"}, "takes a JSON object"},
      {{"lock", db.string(), "insplan", "--key", "{\"InsPlanId\": 41}", "--seconds", "0"},
       "no record of table 268 has those values"},
      {{"lock", db.string(), "insplan", "--position", "1", "--seconds", "-4"}, "--seconds takes"},
  };
  for (const BadCase& c : bad) {
    Result r = Run(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
  }
  // The lock ends with its process.
  std::system(("pkill -TERM -f " + Quote("lock " + db.string() + " insplan")).c_str());
  pclose(first);
  Result after =
      Run({"lock", db.string(), "insplan", "--key", "{\"InsPlanId\": 40}", "--seconds", "0"});
  EXPECT_EQ(after.code, 0) << after.err;
}

TEST_F(Cspdb, BadInputIsRefusedWithItsLineNumberAndNothingIsAdded) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  const std::string good =
      "{\"table\":75,\"GuarantorId\":1}\n{\"table\":18,\"PatientId\":1,\"LastName\":\"Ok\"}\n";
  struct Case {
    std::string line;
    const char* reason;
  } cases[] = {
      {R"({"table":4,"X":1})", "unknown table 4"},
      {R"({"table":18,"Surname":"Ok"})", "unknown field \"Surname\""},
      {R"({"table":18,"LastName":"Abcdefghijklmnopqrstuvwxyz"})", "text too long"},
      {R"({"table":18,"BirthDate":"1999-02-30"})", "bad date"},
      {R"({"table":18,"PatientId":1,)", "bad JSON"},
      {R"({"table":49,"raw":{"0":"ff"}})", "deleted record"},
      {R"({"table":75,"GuarantorId":"seven"})", "32-bit"},
      // A field given twice: JSON would keep one value without a word.
      {R"({"table":18,"PatientId":1,"LastName":"Ok","PatientId":2})",
       "the field \"PatientId\" is given twice"},
      {R"({"table":18,"raw":{"320":"aa","320":"bb"}})", "the field \"320\" is given twice"},
      // Numbers outside the field's range are refused, not wrapped.
      {R"({"table":75,"GuarantorId":4294967295})", "-2147483648 to 2147483647"},
      {R"({"table":75,"GuarantorId":-2147483649})", "-2147483648 to 2147483647"},
      {R"({"table":1,"CategoryNo":-1})", "from 0 to 65535"},
      {R"({"table":1,"CategoryNo":65536})", "from 0 to 65535"},
      {R"({"table":18,"PatientId":1.5})", "32-bit"},
      {R"({"table":44,"NoteType":256,"text":"x"})", "from 0 to 255"},
      {R"({"table":18,"BirthDate":"1699-12-31"})", "lies before 1700"},
      {R"({"table":18,"BirthDate":"0198-07-04"})", "lies before 1700"},
      // A line past the bound is not read into memory whole.
      {"{\"table\":44,\"NoteType\":1,\"text\":\"" + std::string(5u << 20, 'n') + "\"}",
       "the line is longer than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    const fs::path file = Write("bad.jsonl", good + c.line + "\n{\"table\":75}\n");
    Result r = Run({"load", db.string(), file.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(file.string() + ":3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was added"), std::string::npos) << r.err;
    EXPECT_TRUE(Dump(db, "75").empty());
    EXPECT_TRUE(Dump(db, "18").empty());
    EXPECT_TRUE(Dump(db, "49").empty());
  }
  // Every bad line is named, not only the first.
  Result r =
      Run({"load", db.string(), Write("two.jsonl", "{\"table\":1000}\n" + good + "[]\n").string()});
  EXPECT_NE(r.err.find(":1: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(":4: "), std::string::npos) << r.err;
}

// The limits of the numbers and dates load takes: the ends of each range load
// and dump back as given; day numbers before 1700 are kept as numbers.
TEST_F(Cspdb, LoadTakesTheEndsOfEachRange) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  const std::string lines =
      R"({"table":1,"ProcCode":"D0001","ProcCodeId":1,"CategoryNo":65535}
{"table":75,"GuarantorId":2147483647,"AgingDate":"1700-01-01","LastPaymentDate":-620605}
{"table":75,"GuarantorId":-2147483648,"AgingDate":"9999-12-31"}
)";
  Result r = Run({"load", db.string(), Write("ends.jsonl", lines).string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<json> aging = Dump(db, "75");
  ASSERT_EQ(aging.size(), 2u);
  EXPECT_EQ(aging[0]["GuarantorId"], 2147483647);
  EXPECT_EQ(aging[0]["AgingDate"], "1700-01-01");
  EXPECT_EQ(aging[0]["LastPaymentDate"], -620605);
  EXPECT_EQ(aging[1]["GuarantorId"], -2147483648LL);
  EXPECT_EQ(Dump(db, "1").at(0)["CategoryNo"], 65535);
}

// Notes without their ledger entry or claim, claim information without its
// claim and ledger entries without their patient: what a deleting run that
// was stopped part way leaves. check names each one; linked records, and
// time-clock notes (which link to no record), are not named.
TEST_F(Cspdb, CheckListsRecordsWhoseLinkPointsAtNothing) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  const std::string records =
      R"({"table":18,"PatientId":7,"FamilyId":7,"GuarantorId":7,"LastName":"Okafor"}
{"table":55,"PatientId":7,"EntryId":1001,"GuarantorId":7}
{"table":55,"PatientId":9,"EntryId":1002,"GuarantorId":7}
{"table":55,"PatientId":0,"EntryId":1003,"GuarantorId":7}
{"table":44,"NoteType":1,"NoteId":1001,"text":"linked"}
{"table":44,"NoteType":1,"NoteId":1005,"text":"entry deleted"}
{"table":44,"NoteType":11,"NoteId":9,"text":"linked"}
{"table":44,"NoteType":11,"NoteId":10,"text":"claim deleted"}
{"table":44,"NoteType":"3","EmployeeId":"EMP1","text":"time clock"}
{"table":282,"ClaimKeyId":9,"PatientId":7,"GuarantorId":7,"ClaimKind":2,"ClaimInfoId":5}
{"table":16,"ClaimInfoId":5}
{"table":16,"ClaimInfoId":6}
)";
  ASSERT_EQ(Run({"load", db.string(), Write("links.jsonl", records).string()}).code, 0);
  Result r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Positions: claim information records are 486 bytes after a 128-byte
  // header; ledger entries 154 after 220; notes 10-byte frames of 36 + text.
  const std::vector<std::string> want = {
      "table 16 (claiminfo): claim information 6 at byte 614 links to nothing: no claim with "
      "ClaimInfoId 6 in table 282 (claim)",
      "table 44 (notes): ledger entry note 1005 at byte 180 links to nothing: no ledger entry "
      "1005 in table 55 (proc_log)",
      "table 44 (notes): claim note 10 at byte 291 links to nothing: no claim 10 in table 282 "
      "(claim)",
      "table 55 (proc_log): ledger entry 1002 at byte 374 links to nothing: no patient 9 in "
      "table 18 (patient)",
      "table 55 (proc_log): ledger entry 1003 at byte 528 links to nothing: no patient 0 in "
      "table 18 (patient)",
      "5 records link to records that do not exist.",
  };
  EXPECT_EQ(lines, want) << r.out;

  // A database opened by nobody else is checked from its files alone: the
  // check changes nothing.
  EXPECT_EQ(Dump(db, "notes").size(), 5u);
}

// check never runs beside a program that has the database open: open tables
// would look damaged. It says so and fails.
TEST_F(Cspdb, CheckRefusesADatabaseInUse) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  FILE* holder = popen(("exec " + Quote(CSPDB_EXE) + " lock " + Quote(db.string()) +
                        " insplan --key '{\"InsPlanId\": 40}' --seconds 30")
                           .c_str(),
                       "r");
  ASSERT_NE(holder, nullptr);
  char line[200] = {};
  ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
  Result r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is in use by another program"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  std::system(("pkill -TERM -f " + Quote("lock " + db.string() + " insplan")).c_str());
  pclose(holder);
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// rebuild goes on past tables it cannot rebuild, rebuilds the others and
// names every failure.
TEST_F(Cspdb, RebuildNamesEveryTableItCannotRebuild) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  fs::resize_file(db / "proc_log.dat", fs::file_size(db / "proc_log.dat") - 50);
  fs::remove(db / "claim.dat");
  fs::remove(db / "patient.idx");
  Result r = Run({"rebuild", db.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("proc_log"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("claim"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(db / "patient.idx")) << "the tables after a failure are rebuilt";
  EXPECT_EQ(Dump(db, "patient").size(), 2u);
}

// A database this user cannot write: dump reads its files, check checks
// them, and what would write says the real reason. The tests run as root,
// whom permission bits do not stop: the read-only case is a read-only bind
// mount, the permission case a run as the user nobody.
TEST_F(Cspdb, ReadOnlyDatabasesAreDumpedAndCheckedAndSayWhyTheyCannotChange) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  const std::string dumped = Run({"dump", db.string(), "patient"}).out;
  ASSERT_NE(dumped, "");
  const fs::path more = Write("more.jsonl", R"({"table":75,"GuarantorId":1})");

  struct Case {
    const char* name;
    std::string prefix;  // runs cspdb as another user
    fs::path where;
    const char* reason;
  };
  std::vector<Case> cases;
  const fs::path mounted = dir_ / "mounted";
  fs::create_directories(mounted);
  const bool bound = ::getuid() == 0 && std::system(("mount --bind -o ro " + Quote(db.string()) +
                                                     " " + Quote(mounted.string()) + " 2>/dev/null")
                                                        .c_str()) == 0;
  if (bound) cases.push_back({"read-only mount", "", mounted, "Read-only file system"});
  const bool other = ::getuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
  if (other) {
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(db, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& entry : fs::directory_iterator(db))
      ::chmod(entry.path().c_str(), 0644);  // readable, not writable, by nobody
    cases.push_back({"another user's files", "setpriv --reuid=65534 --regid=65534 --clear-groups ",
                     db, "Permission denied"});
  }
  if (cases.empty()) GTEST_SKIP() << "neither a read-only mount nor another user is possible";

  auto run = [&](const Case& c, const std::vector<std::string>& args) {
    std::string command = c.prefix + Quote(CSPDB_EXE);
    for (const std::string& a : args) command += " " + Quote(a);
    command +=
        " </dev/null >" + Quote((dir_ / "out").string()) + " 2>" + Quote((dir_ / "err").string());
    Result r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir_ / "out");
    r.err = ReadFile(dir_ / "err");
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(c, {"dump", c.where.string(), "patient"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, dumped);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    r = run(c, {"dump", c.where.string(), "notes"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Paid at the desk"), std::string::npos) << r.out;

    r = run(c, {"check", c.where.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No damage found."), std::string::npos) << r.out;

    r = run(c, {"load", c.where.string(), more.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  if (bound) std::system(("umount " + Quote(mounted.string())).c_str());
  EXPECT_TRUE(Dump(db, "aging").empty()) << "nothing was added";
}

TEST_F(Cspdb, CheckNamesDamageAndRebuildRepairsIndexes) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  Result r = Run({"check", db.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No damage found"), std::string::npos);

  // A damaged index file.
  const fs::path idx = db / "patient.idx";
  const auto size = fs::file_size(idx);
  ASSERT_GT(size, 16u);
  {
    std::fstream f(idx, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    const std::string junk(8, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("patient"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("proc_log"), std::string::npos) << "only the damaged table is named";

  r = Run({"rebuild", db.string(), "patient"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Rebuilt the indexes of 1 table"), std::string::npos) << r.out;
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Dump(db, "patient").size(), 2u);

  // A half-written ledger record at the end of the data file.
  const fs::path dat = db / "proc_log.dat";
  fs::resize_file(dat, fs::file_size(dat) - 50);
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("proc_log"), std::string::npos) << r.out;

  // Check advises salvage for the table whose records are damaged, not a
  // rebuild, which cannot succeed on it.
  EXPECT_NE(r.out.find("'cspdb salvage " + db.string() + " proc_log'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cspdb rebuild"), std::string::npos) << r.out;

  // Rebuilding indexes cannot make up lost records: it says which table.
  r = Run({"rebuild", db.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("proc_log"), std::string::npos) << r.err;

  // Salvage keeps the two whole entries and sets the torn third aside.
  r = Run({"salvage", db.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string aside = (db / "proc_log.set-aside").string();
  EXPECT_NE(r.out.find("proc_log.dat (table 55): 2 records kept, 0 deleted removed, 1 damaged "
                       "set aside"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(aside), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Salvaged 1 table"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(aside));
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Dump(db, "proc_log").size(), 2u);
  r = Run({"salvage", db.string(), "proc_log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("proc_log.dat (table 55): sound, left as it is"), std::string::npos)
      << r.out;
}

// A record changed outside the engine is named by check, with salvage
// advised for its table only; salvage sets it aside.
TEST_F(Cspdb, CheckNamesARecordFailingItsChecksumAndSalvageSetsItAside) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  const fs::path dat = db / "patient.dat";
  {
    std::fstream f(dat, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(dat) - 100));  // inside the last patient
    f.put('\x7E');
  }
  Result r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("table 18 (patient): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is torn or changed (its checksum does not match)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("'cspdb salvage " + db.string() + " patient'"), std::string::npos) << r.out;
  r = Run({"dump", db.string(), "patient"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("skipped 1 damaged stretch"), std::string::npos) << r.err;

  r = Run({"salvage", db.string(), "patient"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("patient.dat (table 18): 1 records kept, 0 deleted removed, 1 damaged "
                       "set aside"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Dump(db, "patient").size(), 1u);
  // The files are sound again; the ledger entry of the patient set aside
  // now links to nothing, which check lists.
  r = Run({"check", db.string()});
  EXPECT_EQ(r.out.find("checksum"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("damage"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("links to nothing: no patient 8"), std::string::npos) << r.out;
}

TEST_F(Cspdb, DurabilityIsShownAndSet) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  Result r = Run({"durability", db.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "durability normal\n");
  r = Run({"durability", db.string(), "full"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "durability full\n");
  EXPECT_EQ(Run({"durability", db.string()}).out, "durability full\n");
  EXPECT_EQ(Run({"durability", db.string(), "fast"}).code, 2);
  EXPECT_EQ(Run({"durability", db.string()}).out, "durability full\n");
}

// Compact gives back the slot of a deleted ledger entry and keeps the others
// in their order; it is refused while another program has the database open.
TEST_F(Cspdb, CompactGivesBackDeletedRecords) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(), Write("p.jsonl", kPractice).string()}).code, 0);
  const auto before = Dump(db, "proc_log");
  ASSERT_EQ(before.size(), 3u);
  // Delete the middle entry, and keep the database open meanwhile.
  ASSERT_EQ(CDB_InitDataBase(db.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(s, 55);
  std::vector<uint8_t> buf(256);
  int32_t entry = 1002;
  ASSERT_EQ(CDB_FindRec(h, 57, &entry, buf.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(h), 1);
  Result r = Run({"compact", db.string(), "proc_log"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
  CdbCloseDatabase();

  const auto size = fs::file_size(db / "proc_log.dat");
  r = Run({"compact", db.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("proc_log.dat (table 55): 2 records kept, 1 deleted removed"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Compacted 1 table, "), std::string::npos) << r.out;
  EXPECT_LT(fs::file_size(db / "proc_log.dat"), size);
  EXPECT_EQ(Dump(db, "proc_log"), (std::vector<json>{before[0], before[2]}));
  EXPECT_EQ(Run({"check", db.string()}).code, 0);

  r = Run({"compact", db.string(), "55"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("proc_log.dat (table 55): no deleted records"), std::string::npos) << r.out;
  r = Run({"compact", db.string(), "lasers"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown table \"lasers\""), std::string::npos) << r.err;
}

// A broken record frame in the notes: dump prints every record it can read,
// the later ones too, and fails saying what it skipped; a load into the
// damaged table adds nothing.
TEST_F(Cspdb, DumpAndLoadSayWhenTheySkippedDamagedData) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ASSERT_EQ(Run({"load", db.string(),
                 Write("notes.jsonl", R"({"table":44,"NoteType":1,"NoteId":1,"text":"first"}
{"table":44,"NoteType":1,"NoteId":2,"text":"second"}
{"table":44,"NoteType":1,"NoteId":3,"text":"third"}
)")
                     .string()})
                .code,
            0);
  Result r = Run({"dump", db.string(), "44"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<json> notes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) notes.push_back(json::parse(line));
  ASSERT_EQ(notes.size(), 3u);
  const auto second = notes[1]["position"].get<std::streamoff>();
  const fs::path dat = db / (std::string(schema::FindTable(44)->fileName) + ".dat");
  {
    std::fstream f(dat, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(second);
    f.write("\x11\x22\xff\xff\xff\x7f", 6);  // no marker, a length past the end
  }
  r = Run({"dump", db.string(), "44"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("skipped 1 damaged stretch"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("first"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("third"), std::string::npos) << "a later record is not hidden";
  EXPECT_EQ(r.out.find("second"), std::string::npos);

  r = Run(
      {"load", db.string(),
       Write("more.jsonl", R"({"table":44,"NoteType":1,"NoteId":4,"text":"fourth"})").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error 11"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"check", db.string()}).code, 1);
}

// check warns about files others can read and temporary files of stopped
// programs, and names a catalogue that is not the database's.
TEST_F(Cspdb, CheckWarnsAboutOpenFilesStrayFilesAndABadCatalogue) {
  const fs::path db = dir_ / "db";
  ASSERT_EQ(Init(db).code, 0);
  ::chmod((db / "patient.dat").c_str(), 0644);
  std::ofstream(db / "patient.dat.new4242") << "half";
  std::ofstream(db / "proc_log.dat.compact") << "half";  // a compaction stopped part way
  Result r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;  // warnings are no damage
  EXPECT_NE(r.out.find("warning: patient.dat can be read by other users"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("warning: patient.dat.new4242 was left by a program"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("warning: proc_log.dat.compact was left by a program"), std::string::npos)
      << r.out;

  std::ofstream(db / "catalog.cdb", std::ios::app) << "table 9999 stray\n";
  r = Run({"check", db.string()});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("catalog.cdb does not list the tables"), std::string::npos) << r.out;
}

TEST_F(Cspdb, UsageAndErrors) {
  const fs::path db = dir_ / "db";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;  // in the output or the error output
  } cases[] = {
      {{}, 2, "Usage: cspdb COMMAND"},
      {{"--help"}, 0, "Commands:"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"init", "--help"}, 0, "Usage: cspdb init DIR"},
      {{"load", "--help"}, 0, "Usage: cspdb load DIR FILE"},
      {{"dump", "--help"}, 0, "Usage: cspdb dump DIR TABLE"},
      {{"check", "--help"}, 0, "Usage: cspdb check DIR"},
      {{"rebuild", "--help"}, 0, "Usage: cspdb rebuild DIR [TABLE]"},
      {{"compact", "--help"}, 0, "Usage: cspdb compact DIR [TABLE...]"},
      {{"compact"}, 2, "Usage: cspdb compact"},
      {{"compact", db.string()}, 1, "no practice database"},
      {{"salvage", "--help"}, 0, "Usage: cspdb salvage DIR [TABLE...]"},
      {{"salvage"}, 2, "Usage: cspdb salvage"},
      {{"salvage", db.string()}, 1, "no practice database"},
      {{"durability", "--help"}, 0, "Usage: cspdb durability DIR [full|normal|off]"},
      {{"durability"}, 2, "Usage: cspdb durability"},
      {{"durability", db.string()}, 1, "no practice database"},
      {{"help", "dump"}, 0, "Usage: cspdb dump DIR TABLE"},
      {{"init"}, 2, "Usage: cspdb init"},
      {{"load", db.string()}, 2, "Usage: cspdb load"},
      {{"dump", db.string(), "18", "extra"}, 2, "Usage: cspdb dump"},
      {{"dump", db.string(), "18", "--fast"}, 2, "unknown option"},
      {{"dump", db.string(), "lasers"}, 2, "unknown table \"lasers\""},
      {{"dump", db.string(), "18"}, 1, "no practice database"},
      {{"load", db.string(), (dir_ / "missing.jsonl").string()}, 1, "cannot read"},
      {{"check", db.string()}, 1, "cannot check"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << label << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << label << "\n" << r.out << r.err;
  }
  EXPECT_FALSE(fs::exists(db)) << "no command above creates a database";
}

// The summary's counts: "Demo practice: F families, P patients, L ledger
// entries, C claims;" and the orphaned aging records on the next line.
struct DemoCounts {
  int families = 0, patients = 0, ledger = 0, claims = 0, orphans = 0;
};
DemoCounts ParseDemoSummary(const std::string& out) {
  DemoCounts c;
  std::sscanf(out.c_str(),
              "Demo practice: %d families, %d patients, %d ledger entries, %d claims;\n%d aging",
              &c.families, &c.patients, &c.ledger, &c.claims, &c.orphans);
  return c;
}

// The number at the start of the summary line that names `command`, or -1.
int FaultCount(const std::string& out, const std::string& text) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return std::atoi(line.c_str());
  return -1;
}

TEST_F(Cspdb, DemoOfManyFamiliesScalesThePracticeAndItsFaults) {
  const fs::path secret = Write("admin.pw", "correct horse battery staple\n");
  ::chmod(secret.c_str(), 0600);
  auto demo = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"demo",  (dir_ / name).string(), "--admin",
                                     "admin", "--password-file",      secret.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The summary, after what `init` says about the new database.
    const size_t at = r.out.find("Demo practice:");
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? r.out : r.out.substr(at);
  };
  const std::string usual = demo("usual", {});
  const std::string large = demo("large", {"--families", "330", "--years", "3"});
  const std::string again = demo("again", {"--families", "330", "--years", "3"});
  const DemoCounts u = ParseDemoSummary(usual);
  const DemoCounts l = ParseDemoSummary(large);
  EXPECT_EQ(u.families, 110);
  EXPECT_EQ(l.families, 330);
  EXPECT_EQ(l.orphans, 3 * u.orphans);
  EXPECT_GT(l.patients, 2 * u.patients);
  EXPECT_LT(l.patients, 4 * u.patients);
  // Three years of history: more than twice the ledger of each family;
  // older visits were billed on paper more often, so fewer claims.
  EXPECT_GT(l.ledger, 6 * u.ledger);
  EXPECT_GT(l.claims, 4 * u.claims);
  // Each kind of planted fault three times as often.
  for (const char* fault : {"Clear Referrals", "Delete Unlinked Subscriber Record",
                            "Recalculate Ins Deductibles/Benefits", "names another holder"}) {
    EXPECT_GT(FaultCount(usual, fault), 0) << fault << "\n" << usual;
    EXPECT_EQ(FaultCount(large, fault), 3 * FaultCount(usual, fault)) << fault << "\n" << large;
  }
  // The same seed gives the same practice (the summary names the folder
  // where the sample exports went).
  auto withoutFolder = [&](std::string text, const std::string& name) {
    const std::string folder = (dir_ / name).string();
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), "DIR");
    return text;
  };
  EXPECT_EQ(withoutFolder(large, "large"), withoutFolder(again, "again"));
  for (const char* table : {"18", "52", "55", "268", "282"})
    EXPECT_EQ(Dump(dir_ / "large", table), Dump(dir_ / "again", table)) << "table " << table;
  // Every planted subscriber id is distinct from the rest.
  std::set<int64_t> subscribers;
  for (const json& s : Dump(dir_ / "large", "52"))
    EXPECT_TRUE(subscribers.insert(s.value("SubscriberId", int64_t{0})).second) << s.dump();
}

TEST_F(Cspdb, DemoSizeOptionsRefuseBadValues) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--families"}, "--families needs a number"},
      {{"--families", "0"}, "--families needs a number from 1"},
      {{"--families", "-40"}, "--families needs a number from 1"},
      {{"--families", "12x"}, "not \"12x\""},
      {{"--families", "99999999999999999999"}, "--families needs a number from 1"},
      {{"--years", "0"}, "--years needs a number from 1 to 60"},
      {{"--years", "61"}, "--years needs a number from 1 to 60"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"demo", (dir_ / "db").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "db")) << "nothing is created for bad options";
  }
  EXPECT_NE(Run({"demo", "--help"}).out.find("--families N"), std::string::npos);
}

}  // namespace
