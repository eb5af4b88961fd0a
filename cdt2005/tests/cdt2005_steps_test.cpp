// The conversion steps of the procedure code update against a scratch
// database, with a second session holding a record lock so that the engine
// refuses one rewrite in the middle of a step.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winext.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdt2005/cdt2005.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"

namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;

class CdtStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/cuspora-cdt-XXXXXX";
    root_ = mkdtemp(name);
    data_ = root_ + "/data";
    ASSERT_EQ(CdbCreateDatabase(data_.c_str()), 1) << CdbLastAdminError();
    SetPlatformOption("data", data_.c_str());
    ASSERT_EQ(CDB_InitDataBase(data_.c_str()), 1);
    ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  }

  void TearDown() override {
    if (CURISAM() != 0) CLSISAM();
    ResetDesktop();
    CdbCloseDatabase();
    SetPlatformOption("data", nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Add(int table, Record record) {
    CDB_HANDLE h = CDB_OpenFile(CURISAM(), table);
    ASSERT_NE(h, 0);
    ASSERT_NE(CDB_AddRec(h, record.data()), 0);
    CDB_CloseFile(h);
  }

  // The code field of every record, in stored order.
  std::vector<std::string> Codes(int table, int offset) {
    std::vector<std::string> codes;
    CDB_HANDLE h = CDB_OpenFile(CURISAM(), table);
    Record r(static_cast<size_t>(rec::FindLayout(table)->size), 0);
    for (int found = CDB_FirstRec(h, table, r.data()); found != 0;
         found = CDB_NextRec(h, table, r.data()))
      codes.push_back(rec::GetText(r.data(), r.size(), offset, 10));
    CDB_CloseFile(h);
    return codes;
  }

  std::string root_;
  std::string data_;
};

Record WithCode(int table, int offset, const char* code) {
  Record r(static_cast<size_t>(rec::FindLayout(table)->size), 0);
  rec::SetText(r.data(), r.size(), offset, 10, code);
  if (table == medxcode::kTable) rec::SetI32(r.data(), r.size(), medxcode::CodeKind, 1);
  return r;
}

// Another session of this process reads the second record of a table with
// a locking read and keeps it locked while it lives.
class SecondRecordLock {
 public:
  explicit SecondRecordLock(int table) {
    session_ = CDB_StartSession(1);
    CDB_LKISAM(session_, 2);
    handle_ = CDB_OpenFile(session_, table);
    Record r(static_cast<size_t>(rec::FindLayout(table)->size), 0);
    locked_ = handle_ != 0 && CDB_FirstRec(handle_, table, r.data()) != 0 &&
              CDB_UnlockCurRecord(handle_) != 0 && CDB_NextRec(handle_, table, r.data()) != 0;
  }
  ~SecondRecordLock() {
    if (handle_ != 0) CDB_CloseFile(handle_);
    CDB_EndSession(session_);
  }
  bool locked() const { return locked_; }

 private:
  CDB_SESSION session_ = 0;
  CDB_HANDLE handle_ = 0;
  bool locked_ = false;
};

struct RefusalCase {
  const char* name;
  int table;
  int codeOffset;
  int (*step)();
  // Codes after the step: the first rewritten, the locked one and the one
  // after it left alone (the step stops at the refusal).
  std::vector<std::string> after;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CdtStepRefusal : public CdtStepTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CdtStepRefusal, StopsAtTheRefusedWriteAndCountsOnlyTheWritesThatWentThrough) {
  const RefusalCase& c = GetParam();
  for (const char* code : {"00120", "00150", "00210"})
    Add(c.table, WithCode(c.table, c.codeOffset, code));
  int count = 0;
  {
    SecondRecordLock lock(c.table);
    ASSERT_TRUE(lock.locked());
    count = c.step();
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cdtStepError, CDB_ERR_LOCKED);
  EXPECT_EQ(Codes(c.table, c.codeOffset), c.after);

  // Once the lock is gone the step finishes the job and reports no failure.
  count = c.step();
  EXPECT_EQ(cdtStepError, 0);
  EXPECT_GE(count, 2);
  const std::vector<std::string> codes = Codes(c.table, c.codeOffset);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 3),
            (std::vector<std::string>{"D0120", "D0150", "D0210"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, CdtStepRefusal,
                         ::testing::Values(
                             // No code is added once the prefix change has been refused.
                             RefusalCase{"ProcCodes",
                                         proccode::kTable,
                                         proccode::ProcCode,
                                         UpdateCdt4ProcCodes,
                                         {"D0120", "00150", "00210"}},
                             RefusalCase{"InsPay",
                                         inspay::kTable,
                                         inspay::ProcCode,
                                         ConvertInsPayCodes,
                                         {"D0120", "00150", "00210"}},
                             RefusalCase{"MedXCodes",
                                         medxcode::kTable,
                                         medxcode::ProcCode,
                                         ConvertMedXCodes,
                                         {"D0120", "00150", "00210"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdtStepTest, NoProcedureCodeTableIsAFailureOtherTablesGiveNothing) {
  CLSISAM();
  ASSERT_EQ(CURISAM(), 0);
  EXPECT_EQ(UpdateCdt2005ProcCodes(), 0);
  EXPECT_NE(cdtStepError, 0);
  EXPECT_EQ(ConvertLetterCodes(), 0);
  EXPECT_EQ(cdtStepError, 0);
}

}  // namespace
