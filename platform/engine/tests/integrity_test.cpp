// A practice database is the only copy of a practice's history: files copied
// while a table was changing, damaged header fields, loads killed part way
// and full disks must never cost a stored record or invent one.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>

#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/engine_test_util.h"
#include "platform/engine/tests/fault_fs.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPatientLength = 558;

class Integrity : public EngineTest {
 protected:
  void AddPatients(CDB_HANDLE h, uint32_t from, uint32_t to) {
    for (uint32_t id = from; id <= to; ++id) {
      std::vector<uint8_t> r(kPatientLength, 0);
      Put32(r, 2, id);
      Put32(r, 6, 1000 - id);
      ASSERT_EQ(CDB_AddRec(h, r.data()), 1) << id;
    }
  }
  // Ids of the patients in stored order, and how many records are all zero.
  std::vector<uint32_t> StoredIds(CDB_HANDLE h, int* zeroRecords = nullptr) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> r(kPatientLength);
    std::vector<uint8_t> zero(kPatientLength, 0);
    if (zeroRecords != nullptr) *zeroRecords = 0;
    for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data())) {
      if (r == zero && zeroRecords != nullptr) ++*zeroRecords;
      ids.push_back(Get32(r, 2));
    }
    return ids;
  }
  static std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  std::vector<std::string> Damages(const std::string& dir) {
    std::vector<std::string> seen;
    CdbCheckDatabase(dir.c_str(), [&](int, const std::string& text) { seen.push_back(text); });
    return seen;
  }
  static bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// The header's end of records, as the engine stores it (seven bits a byte).
void SetHeaderEnd(std::vector<uint8_t>& file, uint64_t end) { cdb::PutSeptets(&file[32], 8, end); }

}  // namespace

// A copy of the data directory taken file by file while a load runs holds a
// data file of one moment and a journal entry of another. The entry must be
// left unapplied: replaying it would cut the records back or fill the file
// with empty ones.
TEST_F(Integrity, AJournalEntryFromAnotherMomentOfTheFileIsNotReplayed) {
  struct Case {
    const char* what;
    uint32_t dataAt;     // patients stored when the data file is copied
    uint32_t journalAt;  // the add whose journal entry is copied mid-change
  } cases[] = {
      {"data file copied before the journal", 40, 120},
      {"journal copied before the data file", 120, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = std::make_unique<TempDb>();
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    CDB_HANDLE h = Open(18);
    static std::vector<uint8_t> journal;
    static uint32_t stepsLeft;
    journal.clear();
    stepsLeft = c.journalAt;
    cdb::g_changeStepHook = [](int step) {
      if (step == 2 && --stepsLeft == 0) journal = ReadFile(cdb::TheDb().dir + "/patient.jnl");
    };
    std::vector<uint8_t> data;
    for (uint32_t id = 1; id <= 150; ++id) {
      AddPatients(h, id, id);
      if (id == c.dataAt) data = ReadFile(db_->file("patient.dat"));
    }
    cdb::g_changeStepHook = nullptr;
    ASSERT_FALSE(journal.empty());
    CDB_CloseFile(h);
    CdbCloseDatabase();

    WriteFile(db_->file("patient.dat"), data);
    WriteFile(db_->file("patient.jnl"), journal);
    fs::remove(db_->file("patient.idx"));
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    h = CDB_OpenFile(session_, 18);
    ASSERT_NE(h, 0) << CDB_GetLastErrorNum(session_);
    int zeros = 0;
    EXPECT_EQ(StoredIds(h, &zeros), Range(1, c.dataAt));
    EXPECT_EQ(zeros, 0);
    CDB_CloseFile(h);
    CdbCloseDatabase();
    EXPECT_TRUE(fs::exists(db_->file("patient.jnl.unapplied")));
    EXPECT_TRUE(Mentions(Damages(db_->dir()), "patient.jnl.unapplied"));
  }
}

// A damaged end-of-records field must not make an open cut the records past
// it; only the zero slack left by growth may be cut.
TEST_F(Integrity, AnOpenCutsOnlyZeroSlackPastTheEndOfTheRecords) {
  CDB_HANDLE h = Open(18);
  AddPatients(h, 1, 30);
  CDB_CloseFile(h);
  CdbCloseDatabase();
  const std::string dat = db_->file("patient.dat");
  const std::vector<uint8_t> good = ReadFile(dat);
  const uint32_t header = schema::FindTable(18)->headerSize;

  // Zero slack: opened, cut on close, every record kept.
  std::vector<uint8_t> slack = good;
  slack.resize(good.size() + 3 * kPatientLength, 0);
  WriteFile(dat, slack);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  h = CDB_OpenFile(session_, 18);
  ASSERT_NE(h, 0);
  EXPECT_EQ(StoredIds(h), Range(1, 30));
  CDB_CloseFile(h);
  CdbCloseDatabase();
  EXPECT_EQ(fs::file_size(dat), good.size());

  // Records past a damaged end: refused with 11, the file left whole, and
  // check names it.
  std::vector<uint8_t> damaged = good;
  SetHeaderEnd(damaged, header + 2 * kPatientLength);
  WriteFile(dat, damaged);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  EXPECT_EQ(CDB_OpenFile(session_, 18), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_DAMAGED);
  CdbCloseDatabase();
  EXPECT_EQ(ReadFile(dat), damaged);
  EXPECT_TRUE(Mentions(Damages(db_->dir()), "past the end of the records"));

  WriteFile(dat, good);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
}

// A record loaded with its own id moves the table's serial number in the same
// change, so a load killed at any point leaves no id for the engine to give
// twice.
TEST_F(Integrity, ALoadedIdMovesTheSerialNumberWithIt) {
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  const schema::TableDef* def = nullptr;
  for (size_t i = 0; i < count && def == nullptr; ++i)
    if (all[i].serialIdOffset >= 0 && !all[i].variable) def = &all[i];
  ASSERT_NE(def, nullptr);
  const size_t at = size_t(def->serialIdOffset);

  pid_t child = fork();
  if (child == 0) {
    // A load that is killed (it ends without closing anything).
    CHILD_REQUIRE(CDB_InitDataBase(db_->dir().c_str()) == 1, 1);
    CDB_SESSION s = CDB_StartSession(1);
    CDB_HANDLE h = CDB_OpenFile(s, def->table);
    CHILD_REQUIRE(h != 0, 2);
    for (uint32_t id : {700u, 20u, 900u}) {
      std::vector<uint8_t> r(def->recordLength, 0);
      Put32(r, at, id);
      CHILD_REQUIRE(CdbAddRecordKeepId(h, r.data(), 0) == 1, 3);
    }
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  CDB_HANDLE h = Open(def->table);
  EXPECT_EQ(CdbGetSerialNumber(h), 900u);
  std::vector<uint8_t> r(def->recordLength, 0);
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  EXPECT_EQ(Get32(r, at), 901u);
}

// A full disk: growing a data file reserves its space first, so a change
// that finds no room fails with code 10 and leaves the table as it was,
// instead of the writer dying of SIGBUS. The file system under the test
// fills up at a chosen write; everything stored before stays sound.
TEST_F(Integrity, AChangeThatFindsNoRoomFailsCleanly) {
  for (long fullAt : {1L, 2L, 5L}) {
    SCOPED_TRACE(fullAt);
    db_ = std::make_unique<TempDb>();
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    FaultFs fs(db_->dir());
    uint32_t added = 0;
    int failedWith = 0;
    {
      InstalledFs installed(&fs);
      CDB_HANDLE h = Open(18);
      AddPatients(h, 1, 10);
      fs.fullDiskAtWrite = fs.writes + fullAt;
      for (uint32_t id = 11; id <= 20000 && failedWith == 0; ++id) {
        std::vector<uint8_t> r(kPatientLength, 0);
        Put32(r, 2, id);
        Put32(r, 6, 1000 - id);
        if (CDB_AddRec(h, r.data()) == 1)
          ++added;
        else
          failedWith = CDB_GetLastErrorNum(session_);
      }
      EXPECT_EQ(failedWith, CDB_ERR_TOO_MANY);
      EXPECT_EQ(StoredIds(h), Range(1, 10 + added));
      // The disk has room again: the table takes changes.
      fs.fullDiskAtWrite = 0;
      AddPatients(h, 10 + added + 1, 10 + added + 1);
      CDB_CloseFile(h);
      CdbCloseDatabase();
    }
    // Everything stored is sound and opens again.
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    CDB_HANDLE h = CDB_OpenFile(session_, 18);
    ASSERT_NE(h, 0) << CDB_GetLastErrorNum(session_);
    EXPECT_EQ(CDB_GetLastErrorNum(session_), 0);
    EXPECT_EQ(StoredIds(h), Range(1, 10 + added + 1));
    CDB_CloseFile(h);
    CdbCloseDatabase();
    EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
  }
}

// A journal that cannot be read may hold changes the data file lacks: the
// open is refused with code 2 rather than showing the table without them,
// and succeeds once the read does. A sync that fails fails the change.
TEST_F(Integrity, ReadAndSyncErrorsAreReportedNotIgnored) {
  CDB_HANDLE h = Open(18);
  AddPatients(h, 1, 5);
  CDB_CloseFile(h);
  CdbCloseDatabase();
  FaultFs fs(db_->dir());
  {
    InstalledFs installed(&fs);
    fs.failReadAt = 1;
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    EXPECT_EQ(CDB_OpenFile(session_, 18), 0);
    EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_IO);
    fs.failReadAt = 0;
    h = Open(18);
    EXPECT_EQ(StoredIds(h), Range(1, 5));
    // In shared use every change is synced before it returns.
    fs.failSyncAt = fs.syncs + 1;
    std::vector<uint8_t> r(kPatientLength, 0);
    Put32(r, 2, 6);
    EXPECT_EQ(CDB_AddRec(h, r.data()), 0);
    EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_IO);
    fs.failSyncAt = 0;
    // What reached the disk is unknown: no more changes in this process.
    Put32(r, 2, 7);
    EXPECT_EQ(CDB_AddRec(h, r.data()), 0);
    EXPECT_EQ(CDB_CloseFile(h), 0);
    CdbCloseDatabase();
  }
  // Reopened, the table holds what reached the disk: the five, and the
  // sixth only if its journal entry did.
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
  session_ = CDB_StartSession(1);
  h = Open(18);
  std::vector<uint32_t> ids = StoredIds(h);
  EXPECT_TRUE(ids == Range(1, 5) || ids == Range(1, 6));
}

// One broken record frame in a variable-length table hides nothing stored
// after it: walks pick up at the next record that checks, the damage is
// reported, and the table takes no changes until it is repaired.
TEST_F(Integrity, ABrokenRecordFrameHidesNoLaterRecord) {
  const uint32_t header = schema::FindTable(262)->headerSize;
  struct Case {
    const char* what;
    bool keepIndexFile;
  } cases[] = {{"index file current", true}, {"index file rebuilt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDB_HANDLE h = Open(262);
    std::vector<uint32_t> positions;
    for (uint32_t k = 1; k <= 5; ++k) {
      std::vector<uint8_t> r(100 + 20 * k, uint8_t('a' + k));
      Put32(r, 2, k);
      Put32(r, 6, 100 + k);
      ASSERT_EQ(CDB_AddVRec(h, r.data(), int(r.size())), 1);
      positions.push_back(uint32_t(CDB_GetFilePos(h)));
    }
    CDB_CloseFile(h);
    CdbCloseDatabase();
    const std::string dat = db_->file("Proclog3.dat");
    auto b = ReadFile(dat);
    ASSERT_EQ(positions[0], header);
    // The second record's header: no marker, a length that leads nowhere.
    b[positions[1]] = 0x37;
    b[positions[1] + 3] = 0x7F;
    WriteFile(dat, b);
    if (!c.keepIndexFile) fs::remove(db_->file("Proclog3.idx"));

    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    h = CDB_OpenFile(session_, 262);
    ASSERT_NE(h, 0) << CDB_GetLastErrorNum(session_);
    std::vector<uint8_t> r(215);
    std::vector<uint32_t> keys;
    for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data()))
      keys.push_back(Get32(r, 2));
    EXPECT_EQ(keys, (std::vector<uint32_t>{1, 3, 4, 5}));
    std::string first;
    EXPECT_EQ(CdbTableDamage(h, &first), 1);
    EXPECT_NE(first.find("no record header"), std::string::npos) << first;
    std::vector<uint8_t> more(50, 'z');
    Put32(more, 2, 6);
    EXPECT_EQ(CDB_AddVRec(h, more.data(), int(more.size())), 0);
    EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_DAMAGED);
    CDB_CloseFile(h);
    CdbCloseDatabase();
    EXPECT_EQ(ReadFile(dat), b);
    // A fresh database for the next case.
    db_ = std::make_unique<TempDb>();
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
  }
}

// The durability level decides when changes are synced: "full" at every
// change, "normal" (in exclusive use) at the close or CdbMakeDurable, "off"
// never; the records are the same either way.
TEST_F(Integrity, TheDurabilityLevelDecidesWhenChangesAreSynced) {
  struct Case {
    const char* level;
    bool syncsPerChange, syncsAtClose;
  } cases[] = {{"full", true, true}, {"normal", false, true}, {"off", false, false}};
  EXPECT_STREQ(CdbDurability(db_->dir().c_str()), "normal");
  EXPECT_EQ(CdbSetDurability(db_->dir().c_str(), "sometimes"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    db_ = std::make_unique<TempDb>();
    ASSERT_EQ(CdbSetDurability(db_->dir().c_str(), c.level), 1);
    EXPECT_STREQ(CdbDurability(db_->dir().c_str()), c.level);
    FaultFs fs(db_->dir());
    InstalledFs installed(&fs);
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    ASSERT_EQ(CDB_SetAccessMode(session_, 2), 1);
    CDB_HANDLE h = Open(18);
    const long before = fs.syncs;
    AddPatients(h, 1, 20);
    EXPECT_EQ(fs.syncs - before >= 20, c.syncsPerChange) << fs.syncs - before;
    const long beforeClose = fs.syncs;
    EXPECT_EQ(CDB_CloseFile(h), 1);
    EXPECT_EQ(fs.syncs > beforeClose, c.syncsAtClose);
    h = Open(18);
    EXPECT_EQ(StoredIds(h), Range(1, 20));
    CdbCloseDatabase();
  }
}
