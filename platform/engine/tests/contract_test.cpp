#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

TEST_F(EngineTest, Smoke) {
  CDB_HANDLE h = Open(18);
  auto r = Record(18);
  Put32(r, 2, 7);
  PutText(r, 10, "Smith");
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  auto out = Record(18);
  uint32_t id = 7;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, out.data()), 1);
  EXPECT_EQ(out, r);
}
