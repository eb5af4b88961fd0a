// The id pairs' matcher and the walk reads that ride out another session
// changing the table under the walk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/include/cspdb32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "framework/id_pairs.h"
#include "framework/table_walk.h"
#include "platform/engine/include/engine_admin.h"

namespace {

// The structure starts zeroed and only the given characters are copied, so a short id such as "DR"
// is padded with zero bytes and an empty one is all zeros. No length is checked, so each id must
// fit its slot and the list must fit the arrays.
IdPairs Pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  IdPairs pairs = {};
  for (size_t i = 0; i < list.size(); ++i) {
    std::memcpy(pairs.oldIds[i], list[i].first.data(), list[i].first.size());
    std::memcpy(pairs.newIds[i], list[i].second.data(), list[i].second.size());
  }
  return pairs;
}

struct MatchCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string field;    // 4 bytes as stored
  const char* matched;  // nullptr: no match
};

TEST(IdPairs, TheFirstUsedPairWhoseOldIdEqualsTheFieldGivesTheNewId) {
  // Fields containing zero bytes are built with an explicit length, since a plain literal would
  // stop at the first zero. A pair is unused only when both of its ids are empty; an empty old id
  // with a new id is a real pair that matches empty fields.
  const MatchCase cases[] = {
      {"exact", {{"DDS1", "DDS9"}}, "DDS1", "DDS9"},
      {"other id", {{"DDS1", "DDS9"}}, "DDS2", nullptr},
      {"short id equals its padded field", {{"DR", "DR07"}}, std::string("DR\0\0", 4), "DR07"},
      {"short id is not a prefix", {{"DR", "DR07"}}, "DR01", nullptr},
      {"empty old id fills an empty field", {{"", "DDS2"}}, std::string(4, '\0'), "DDS2"},
      {"empty old id leaves a filled field", {{"", "DDS2"}}, "HYG1", nullptr},
      {"unused pair skipped", {{"", ""}, {"HYG1", "HYG2"}}, std::string(4, '\0'), nullptr},
      {"first pair wins", {{"HYG1", "HYG2"}, {"HYG1", "HYG3"}}, "HYG1", "HYG2"},
  };
  for (const MatchCase& c : cases) {
    IdPairs pairs = Pairs(c.pairs);
    const char* id = MatchId(pairs, reinterpret_cast<const unsigned char*>(c.field.data()));
    if (c.matched == nullptr) {
      EXPECT_EQ(id, nullptr) << c.name;
    } else {
      ASSERT_NE(id, nullptr) << c.name;
      // Compares exactly four bytes, so the returned id need not end in a zero.
      EXPECT_EQ(std::string(id, 4), std::string(c.matched, 4)) << c.name;
    }
  }
}

class TableWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cuspora-walk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/data";
    ASSERT_EQ(CdbCreateDatabase(dir_.c_str()), 1) << CdbLastAdminError();
    ASSERT_EQ(CDB_InitDataBase(dir_.c_str()), 1);
    ASSERT_EQ(OPNISAM(12, 299, 8), 0);
    other_ = CDB_StartSession(1);
    ASSERT_NE(other_, 0);
    // These three plans are stored before the walk's table is opened; plans added by a test arrive
    // while it is open.
    for (int32_t patient = 1; patient <= 3; ++patient) AddPlan(patient);
    ASSERT_EQ(OPNFIL(&TD_PAYPLAN), 0);
  }
  void TearDown() override {
    CLSFIL(&TD_PAYPLAN);
    CDB_EndSession(other_);
    CLSISAM();
    CdbCloseDatabase();
    // Cuts "/data" off the path so that the temporary folder around the database goes too.
    std::filesystem::remove_all(dir_.substr(0, dir_.rfind('/')));
  }
  // Another station adds a payment plan.
  void AddPlan(int32_t patient) {
    CDB_HANDLE handle = CDB_OpenFile(other_, FN_PAYPLAN_DATA);
    ASSERT_NE(handle, 0);
    std::vector<unsigned char> plan(payplan::kSize, 0);
    rec::SetI32(plan.data(), plan.size(), payplan::PatientId, patient);
    CDB_AddRec(handle, plan.data());
    EXPECT_EQ(CDB_GetLastResultNum(other_), 0);
    CDB_CloseFile(handle);
  }
  int32_t Patient() const {
    return rec::GetI32(buffer_.data(), buffer_.size(), payplan::PatientId);
  }

  std::string dir_;
  CDB_SESSION other_ = 0;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(payplan::kSize + 64, 0);
};

TEST_F(TableWalkTest, AChangeByAnotherStationIsRiddenOut) {
  ASSERT_EQ(FirstRecordRetrying(FN_PAYPLAN_DATA, buffer_.data()), 0);
  EXPECT_EQ(Patient(), 1);
  AddPlan(4);
  // A plain read meets the change...
  EXPECT_EQ(NXTREC(FN_PAYPLAN_DATA, buffer_.data()), CDB_ERR_INDEX_CHANGED);
  // The plain read has already reported the change made by plan 4. A second change gives the
  // retrying read one of its own to meet.
  AddPlan(5);
  // ... the walk read repeats it and goes on from the same place.
  ASSERT_EQ(NextRecordRetrying(FN_PAYPLAN_DATA, buffer_.data()), 0);
  // Patient 2 shows that neither the failed read nor the repeat skipped a record. Plans 4 and 5,
  // added during the walk, are reached in their turn.
  EXPECT_EQ(Patient(), 2);
  for (int32_t expected : {3, 4, 5}) {
    ASSERT_EQ(NextRecordRetrying(FN_PAYPLAN_DATA, buffer_.data()), 0);
    EXPECT_EQ(Patient(), expected);
  }
  EXPECT_EQ(NextRecordRetrying(FN_PAYPLAN_DATA, buffer_.data()), CDB_ERR_NOT_FOUND);
}

}  // namespace
