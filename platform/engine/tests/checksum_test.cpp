// Slot checksums: a record torn, zeroed or changed outside the engine is
// never taken for a record; the checksum file is built again when missing or
// older than its data; salvage keeps what passes and sets the rest aside.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "platform/engine/src/crc32c.h"
#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 18;
constexpr int kFamilyIndex = 21;
constexpr uint32_t kPatientLength = 558;
constexpr uint32_t kHeader = 128;
constexpr int kAudit = 262;

std::vector<uint8_t> Patient(uint32_t id) {
  std::vector<uint8_t> r(kPatientLength, 0);
  Put32(r, 2, id);
  Put32(r, 6, 1000 + id % 7);
  for (size_t i = 20; i < kPatientLength; i += 29) r[i] = uint8_t(id + i);
  return r;
}

uint64_t Slot(uint32_t n) { return kHeader + uint64_t(n) * kPatientLength; }

class Checksums : public EngineTest {
 protected:
  // A patient table of `count` records (ids 1..count), closed.
  void MakePatients(uint32_t count) {
    CDB_HANDLE h = Open(kPatients);
    for (uint32_t id = 1; id <= count; ++id) {
      std::vector<uint8_t> r = Patient(id);
      ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    }
    ASSERT_EQ(CDB_CloseFile(h), 1);
    CdbCloseDatabase();
  }
  void Reopen() {
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    ASSERT_NE(session_, 0);
  }
  std::vector<uint32_t> Walk(CDB_HANDLE h, int key) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> r(kPatientLength);
    for (int ok = CDB_FirstRec(h, key, r.data()); ok; ok = CDB_NextRec(h, key, r.data()))
      ids.push_back(Get32(r, 2));
    return ids;
  }
  struct Damage {
    std::string text;
    CdbRepair repair;
  };
  std::vector<Damage> Check() {
    std::vector<Damage> out;
    CdbCheckDatabaseRepairs(db_->dir().c_str(),
                            [&](int, const std::string& text, CdbRepair repair) {
                              out.push_back({text, repair});
                            });
    return out;
  }
  std::string DataFile() const { return db_->file("patient.dat"); }
};

std::vector<uint32_t> Ids(uint32_t from, uint32_t to, std::vector<uint32_t> except = {}) {
  std::vector<uint32_t> v;
  for (uint32_t i = from; i <= to; ++i)
    if (std::find(except.begin(), except.end(), i) == except.end()) v.push_back(i);
  return v;
}

}  // namespace

TEST(Crc32c, IsTheCastagnoliChecksumWithOrWithoutTheInstruction) {
  const uint8_t check[] = "123456789";
  EXPECT_EQ(cdb::Crc32c(check, 9), 0xE3069283u);  // the published check value
  EXPECT_EQ(cdb::Crc32cBySoftware(check, 9), 0xE3069283u);
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(1000);
  for (auto& b : bytes) b = uint8_t(rng());
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 63u, 558u, 1000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(cdb::Crc32c(bytes.data(), n), cdb::Crc32cBySoftware(bytes.data(), n));
    // Continued piece by piece, the same as at once.
    EXPECT_EQ(cdb::Crc32c(bytes.data() + n / 2, n - n / 2, cdb::Crc32c(bytes.data(), n / 2)),
              cdb::Crc32c(bytes.data(), n));
  }
}

// A slot damaged outside the engine while the table was closed: walks in
// stored and index order pass over it, the damage count names it, check
// names the slot and advises salvage.
TEST_F(Checksums, ADamagedSlotIsReportedAndNeverReturnedAsARecord) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& slot)> damage;
    const char* named;
  } cases[] = {
      {"zeroed", [](std::vector<uint8_t>& s) { std::fill(s.begin(), s.end(), 0); }, "is zeroed"},
      {"torn: the second half of another record",
       [](std::vector<uint8_t>& s) {
         std::vector<uint8_t> other = Patient(99);
         std::copy(other.begin() + 279, other.end(), s.begin() + 279);
       },
       "is torn or changed"},
      {"one bit flipped", [](std::vector<uint8_t>& s) { s[300] ^= 0x10; }, "is torn or changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = std::make_unique<TempDb>();
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    session_ = CDB_StartSession(1);
    MakePatients(6);
    std::vector<uint8_t> file = ReadFile(DataFile());
    std::vector<uint8_t> slot(file.begin() + Slot(3), file.begin() + Slot(4));  // patient 4
    c.damage(slot);
    std::copy(slot.begin(), slot.end(), file.begin() + Slot(3));
    WriteFile(DataFile(), file);

    std::vector<Damage> found = Check();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].text.find("slot at byte " + std::to_string(Slot(3)) + " " + c.named),
              std::string::npos)
        << found[0].text;
    EXPECT_EQ(found[0].repair, CdbRepair::kSalvage);

    Reopen();
    CDB_HANDLE h = Open(kPatients);
    EXPECT_EQ(Walk(h, 0), Ids(1, 6, {4}));
    EXPECT_EQ(Walk(h, kFamilyIndex).size(), 5u);
    std::vector<uint8_t> r(kPatientLength);
    EXPECT_EQ(CDB_ReadRec(h, int32_t(Slot(3)), r.data()), 0);
    std::string first;
    EXPECT_EQ(CdbTableDamage(h, &first), 1);
    EXPECT_NE(first.find(std::to_string(Slot(3))), std::string::npos) << first;
    CdbCloseDatabase();
  }
}

// In a variable-length table every record frame has its checksum: a record
// changed together with its own checksum (so that only the slot checksums
// can tell) is passed over by walks and named by check; its neighbours are
// not touched.
TEST_F(Checksums, AVariableLengthRecordChangedWithItsOwnChecksumIsCaught) {
  CDB_HANDLE h = Open(kAudit);
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> v(215 + i * 40, uint8_t('a' + i));
    Put32(v, 2, i);
    Put32(v, 6, 100 + i);
    ASSERT_EQ(CDB_AddVRec(h, v.data(), int(v.size())), 1);
  }
  std::vector<uint8_t> fixed(215);
  ASSERT_EQ(CDB_FirstRec(h, 0, fixed.data()), 1);
  ASSERT_EQ(CDB_NextRec(h, 0, fixed.data()), 1);
  ASSERT_EQ(CDB_NextRec(h, 0, fixed.data()), 1);
  const uint32_t third = uint32_t(CDB_GetFilePos(h));
  ASSERT_EQ(CDB_CloseFile(h), 1);
  CdbCloseDatabase();

  std::vector<uint8_t> file = ReadFile(db_->file("Proclog3.dat"));
  const uint32_t length = Get32(file, third + 2);
  file[third + cdb::kVarHeader + 100] ^= 0xFF;
  Put32(file, third + 6,
        uint32_t(cdb::Checksum(&file[third + cdb::kVarHeader], length - cdb::kVarHeader)));
  WriteFile(db_->file("Proclog3.dat"), file);

  std::vector<Damage> found = Check();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].text.find("record at byte " + std::to_string(third)), std::string::npos)
      << found[0].text;
  Reopen();
  h = Open(kAudit);
  std::vector<uint32_t> ids;
  for (int ok = CDB_FirstRec(h, 0, fixed.data()); ok; ok = CDB_NextRec(h, 0, fixed.data()))
    ids.push_back(Get32(fixed, 2));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5}));
}

// A database from before checksums (no checksum file) or a checksum file
// older than its data: the open builds it from the records as they are, and
// from then on it catches damage.
TEST_F(Checksums, AMissingOrOlderChecksumFileIsBuiltOnOpen) {
  struct Case {
    const char* what;
    bool older;
  } cases[] = {{"missing", false}, {"older than its data", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = std::make_unique<TempDb>();
    Reopen();
    MakePatients(3);
    const std::vector<uint8_t> early = ReadFile(db_->file("patient.sum"));
    Reopen();
    CDB_HANDLE h = Open(kPatients);
    for (uint32_t id = 4; id <= 8; ++id) {
      std::vector<uint8_t> r = Patient(id);
      ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    }
    CdbCloseDatabase();
    if (c.older)
      WriteFile(db_->file("patient.sum"), early);
    else
      fs::remove(db_->file("patient.sum"));
    EXPECT_TRUE(Check().empty());  // nothing to go by is no damage

    Reopen();
    h = Open(kPatients);
    EXPECT_EQ(Walk(h, 0), Ids(1, 8));
    CdbCloseDatabase();
    struct stat st {};
    ASSERT_EQ(::stat(db_->file("patient.sum").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(uint64_t(st.st_size), cdb::kSumHead + 4 * 8u);
    EXPECT_TRUE(Check().empty());

    std::vector<uint8_t> file = ReadFile(DataFile());
    file[Slot(6) + 40] ^= 1;
    WriteFile(DataFile(), file);
    EXPECT_EQ(Check().size(), 1u);
    CdbCloseDatabase();
  }
}

// An index file written for another state of its data file is rebuilt by
// the open (14), not read for the records as they are.
TEST_F(Checksums, AnIndexFileOutOfStepWithItsDataIsRebuiltOnOpen) {
  MakePatients(4);
  const std::vector<uint8_t> early = ReadFile(db_->file("patient.idx"));
  Reopen();
  CDB_HANDLE h = Open(kPatients);
  for (uint32_t id = 5; id <= 9; ++id) {
    std::vector<uint8_t> r = Patient(id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  CdbCloseDatabase();
  WriteFile(db_->file("patient.idx"), early);
  EXPECT_EQ(Check().front().repair, CdbRepair::kRebuild);
  Reopen();
  h = CDB_OpenFile(session_, kPatients);
  ASSERT_NE(h, 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_REBUILT);
  EXPECT_EQ(Walk(h, kFamilyIndex).size(), 9u);
  CdbCloseDatabase();
  EXPECT_TRUE(Check().empty());
}

// Salvage: a table whose header's end of records disagrees with its file
// (it does not open), and a table with damaged slots. Good records stay in
// their order, the rest goes to the file set aside, the indexes are rebuilt.
TEST_F(Checksums, SalvageKeepsTheSoundSlotsAndSetsTheRestAside) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& file)> damage;
    std::vector<uint32_t> kept;
    uint64_t aside;
  } cases[] = {
      {"the header's end of records cuts the records short",
       [](std::vector<uint8_t>& f) { cdb::PutSeptets(&f[cdb::kHdrEnd], 8, Slot(5)); }, Ids(1, 8),
       0},
      {"two slots damaged, one of them zeroed",
       [](std::vector<uint8_t>& f) {
         f[Slot(1) + 17] ^= 0x40;
         std::fill(f.begin() + Slot(6), f.begin() + Slot(7), 0);
       },
       Ids(1, 8, {2, 7}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = std::make_unique<TempDb>();
    Reopen();
    MakePatients(8);
    std::vector<uint8_t> file = ReadFile(DataFile());
    c.damage(file);
    WriteFile(DataFile(), file);
    for (const Damage& d : Check()) EXPECT_EQ(d.repair, CdbRepair::kSalvage) << d.text;

    std::vector<CdbSalvaged> done;
    EXPECT_EQ(CdbSalvageTables(db_->dir().c_str(), kPatients,
                               [&](const CdbSalvaged& s) { done.push_back(s); }),
              1)
        << CdbLastAdminError();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].error.empty()) << done[0].error;
    EXPECT_EQ(done[0].records, c.kept.size());
    EXPECT_EQ(done[0].setAside, c.aside);
    if (c.aside > 0) {
      EXPECT_EQ(done[0].setAsideFile, db_->file("patient.set-aside"));
      EXPECT_EQ(fs::file_size(done[0].setAsideFile), c.aside * (16 + kPatientLength));
      EXPECT_EQ(fs::status(done[0].setAsideFile).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_TRUE(done[0].setAsideFile.empty());
    }
    EXPECT_TRUE(Check().empty());
    Reopen();
    CDB_HANDLE h = Open(kPatients);
    EXPECT_EQ(CDB_GetLastErrorNum(session_), 0);
    EXPECT_EQ(Walk(h, 0), c.kept);
    EXPECT_EQ(Walk(h, kFamilyIndex).size(), c.kept.size());
    CdbCloseDatabase();
  }
}

TEST_F(Checksums, SalvageLeavesASoundTableAlone) {
  MakePatients(3);
  const std::vector<uint8_t> before = ReadFile(DataFile());
  std::vector<CdbSalvaged> done;
  EXPECT_EQ(CdbSalvageTables(db_->dir().c_str(), kPatients,
                             [&](const CdbSalvaged& s) { done.push_back(s); }),
            0);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].salvaged);
  EXPECT_EQ(ReadFile(DataFile()), before);
}

// Serial numbers are set through the journal, lowering them too.
TEST_F(Checksums, TheSerialNumberIsSetThroughTheEngine) {
  CDB_HANDLE h = Open(1);
  ASSERT_NE(h, 0);
  ASSERT_EQ(CDB_SetSerialNumber(h, 500), 1);
  EXPECT_EQ(CdbGetSerialNumber(h), 500u);
  ASSERT_EQ(CDB_SetSerialNumber(h, 20), 1);
  EXPECT_EQ(CdbGetSerialNumber(h), 20u);
  CdbCloseDatabase();
  Reopen();
  h = Open(1);
  EXPECT_EQ(CdbGetSerialNumber(h), 20u);
  CDB_HANDLE audit = Open(kAudit);
  EXPECT_EQ(CDB_SetSerialNumber(audit, 1), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(CDB_SetSerialNumber(0, 1), 0);
}

// The diagnostic exports read the end of the records through the engine.
TEST_F(Checksums, TheRawEndOfRecordsIsTheHeaders) {
  MakePatients(5);
  int fd = ::open(DataFile().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CDB_RawRecordsEnd(fd), static_cast<long long>(Slot(5)));
  ::close(fd);
  std::vector<uint8_t> file = ReadFile(DataFile());
  file[cdb::kHdrEnd + 2] = 0x80;  // not a septet
  WriteFile(DataFile(), file);
  fd = ::open(DataFile().c_str(), O_RDONLY);
  EXPECT_EQ(CDB_RawRecordsEnd(fd), 0);
  ::close(fd);
  EXPECT_EQ(CDB_RawRecordsEnd(-1), 0);
}
