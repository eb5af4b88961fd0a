// Tables rebuilt from their own records: a table's files set aside and the
// table created empty, its set-aside records read back (never a torn slot),
// the files put back or removed; and the id the next add will give.
#include <filesystem>

#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 18;
constexpr uint32_t kPatientLength = 558;
constexpr uint32_t kHeader = 128;
constexpr int kEmployers = 38;

std::vector<uint8_t> Patient(uint32_t id) {
  std::vector<uint8_t> r(kPatientLength, 0);
  Put32(r, 2, id);
  Put32(r, 6, 1000 + id);
  return r;
}

class SetAside : public EngineTest {
 protected:
  void AddPatients(CDB_HANDLE h, uint32_t from, uint32_t to) {
    for (uint32_t id = from; id <= to; ++id) {
      std::vector<uint8_t> r = Patient(id);
      ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    }
  }
  std::vector<uint32_t> Walk(CDB_HANDLE h) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> r(kPatientLength);
    for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data()))
      ids.push_back(Get32(r, 2));
    return ids;
  }
  // The ids of the set-aside records in stored order (0 for a slot without
  // a record), and how many slots were unsound.
  std::vector<uint32_t> ReadAside(const char* name, long* unsound, int* result) {
    std::vector<uint32_t> ids;
    *result = CDB_ReadSetAside(
        kPatients, name,
        [](void* context, const void* record, int length) {
          auto* ids = static_cast<std::vector<uint32_t>*>(context);
          if (record == nullptr) {  // a slot without a record: noted as 0
            ids->push_back(0);
            return length == 0 ? 1 : 0;
          }
          if (length != int(kPatientLength)) return 0;
          uint32_t id;
          std::memcpy(&id, static_cast<const uint8_t*>(record) + 2, 4);
          ids->push_back(id);
          return 1;
        },
        &ids, unsound);
    return ids;
  }
};

// The table's files move aside and the table is empty, under the handle the
// caller holds too; the set-aside records read back are the table's; the
// files go back, or are removed.
TEST_F(SetAside, MovesTheFilesAsideReadsThemAndPutsThemBack) {
  CDB_HANDLE h = Open(kPatients);
  AddPatients(h, 1, 6);
  std::vector<uint8_t> r(kPatientLength);
  ASSERT_EQ(CDB_FirstRec(h, 0, r.data()), 1);
  ASSERT_EQ(CDB_NextRec(h, 0, r.data()), 1);
  ASSERT_EQ(CDB_NextRec(h, 0, r.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(h), 1);  // a deleted slot is read as one without a record
  ASSERT_EQ(CDB_SetTableAside(kPatients, "PatSave"), 1) << CDB_LastFileProblem();
  for (const char* ext : {".dat", ".idx", ".sum"})
    EXPECT_TRUE(fs::exists(db_->file(std::string("PatSave") + ext))) << ext;
  EXPECT_TRUE(Walk(h).empty());

  long unsound = -1;
  int result = 0;
  EXPECT_EQ(ReadAside("PatSave", &unsound, &result), (std::vector<uint32_t>{1, 2, 0, 4, 5, 6}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(unsound, 0);

  // What was added since is replaced by the files put back.
  AddPatients(h, 9, 9);
  ASSERT_EQ(CDB_PutTableBack(kPatients, "PatSave"), 1) << CDB_LastFileProblem();
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{1, 2, 4, 5, 6}));
  EXPECT_FALSE(fs::exists(db_->file("PatSave.dat")));
  ASSERT_EQ(CDB_CloseFile(h), 1);
  CdbCloseDatabase();
  int damages = CdbCheckDatabase(db_->dir().c_str(), {});
  EXPECT_EQ(damages, 0) << CdbLastAdminError();
}

TEST_F(SetAside, RemovedFilesAreGoneAndTheNewTableStays) {
  CDB_HANDLE h = Open(kPatients);
  AddPatients(h, 1, 3);
  ASSERT_EQ(CDB_SetTableAside(kPatients, "PatSave"), 1);
  AddPatients(h, 7, 8);
  ASSERT_EQ(CDB_RemoveSetAside(kPatients, "PatSave"), 1);
  for (const char* ext : {".dat", ".idx", ".sum"})
    EXPECT_FALSE(fs::exists(db_->file(std::string("PatSave") + ext))) << ext;
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{7, 8}));
}

// A slot of the set-aside file torn after it was set aside (its checksum no
// longer holds) is counted, never handed over as a record.
TEST_F(SetAside, ATornSlotIsNeverReadBack) {
  CDB_HANDLE h = Open(kPatients);
  AddPatients(h, 1, 4);
  ASSERT_EQ(CDB_SetTableAside(kPatients, "PatSave"), 1);
  std::vector<uint8_t> data = ReadFile(db_->file("PatSave.dat"));
  ASSERT_GE(data.size(), kHeader + 4 * kPatientLength);
  data[kHeader + 2 * kPatientLength + 40] ^= 0x5A;  // the third record
  WriteFile(db_->file("PatSave.dat"), data);
  long unsound = 0;
  int result = 0;
  EXPECT_EQ(ReadAside("PatSave", &unsound, &result), (std::vector<uint32_t>{1, 2, 0, 4}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(unsound, 1);
}

// Names that would leave the database folder, and a reader that stops.
TEST_F(SetAside, RefusesNamesOutsideTheFolderAndStopsWhenAsked) {
  CDB_HANDLE h = Open(kPatients);
  AddPatients(h, 1, 3);
  for (const char* name : {"", "../PatSave", "sub/PatSave", ".."}) {
    EXPECT_EQ(CDB_SetTableAside(kPatients, name), 0) << name;
    EXPECT_NE(std::string(CDB_LastFileProblem()), "") << name;
  }
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(CDB_PutTableBack(kPatients, "NoSuchSave"), 0);
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{1, 2, 3}));

  ASSERT_EQ(CDB_SetTableAside(kPatients, "PatSave"), 1);
  int calls = 0;
  EXPECT_EQ(
      CDB_ReadSetAside(
          kPatients, "PatSave",
          [](void* context, const void*, int) { return ++*static_cast<int*>(context) < 2 ? 1 : 0; },
          &calls, nullptr),
      1);
  EXPECT_EQ(calls, 2);
}

// The id the next add gives, as the table stands; 0 for a table that gives
// no ids.
TEST_F(SetAside, NextSerialIdIsTheIdTheNextAddGives) {
  CDB_HANDLE e = Open(kEmployers);
  std::vector<uint8_t> r = Record(kEmployers);
  for (int i = 0; i < 3; ++i) {
    const int32_t next = CDB_NextSerialId(e);
    ASSERT_GT(next, 0);
    std::fill(r.begin(), r.end(), 0);
    ASSERT_EQ(CDB_AddRec(e, r.data()), 1);
    EXPECT_EQ(int32_t(Get32(r, 2)), next);
  }
  ASSERT_EQ(CDB_SetSerialNumber(e, 500), 1);
  EXPECT_EQ(CDB_NextSerialId(e), 501);
  EXPECT_EQ(CDB_NextSerialId(Open(kPatients)), 0);
}

}  // namespace
