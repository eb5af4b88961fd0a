// Two processes on one database: access modes, record locks, exclusive
// tables, visibility of each other's changes and concurrent writers.
#include <set>

#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

namespace {

std::vector<uint8_t> Patient(uint32_t id) {
  std::vector<uint8_t> r(558, 0);
  Put32(r, 2, id);
  Put32(r, 6, id);
  PutText(r, 10, "Peer");
  return r;
}

class TwoProcesses : public EngineTest {
 protected:
  // A child's own session on the same database.
  CDB_SESSION ChildSession() {
    if (CDB_InitDataBase(db_->dir().c_str()) != 1) _exit(90);
    CDB_SESSION s = CDB_StartSession(1);
    if (s == 0) _exit(91);
    return s;
  }
};

}  // namespace

TEST_F(TwoProcesses, ExclusiveUseIsRefusedWhileAnotherProcessHasTheDatabaseOpen) {
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    p.Signal(1);
    p.Wait();
    CDB_EndSession(s);  // the other module closes
    p.Signal(2);
    p.Wait();
    // The parent now holds the database exclusively.
    s = CDB_StartSession(1);
    CHILD_REQUIRE(s != 0, 10);
    CHILD_REQUIRE(CDB_GetAccessMode(s) == 0, 11);
    CHILD_REQUIRE(CDB_SetAccessMode(s, 1) == 0, 12);
    CHILD_REQUIRE(CDB_GetLastErrorNum(s) == CDB_ERR_ACCESS_DENIED, 13);
    CHILD_REQUIRE(CDB_OpenFile(s, 18) == 0, 14);
    CHILD_REQUIRE(CDB_CreateFile(18) == 0, 15);
    p.Signal(3);
    p.Wait();
    CHILD_REQUIRE(CDB_SetAccessMode(s, 1) == 1, 16);
    CDB_HANDLE h = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(h != 0, 17);
    p.Signal(4);
    p.Wait();
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_ACCESS_DENIED);
  EXPECT_EQ(CDB_GetAccessMode(session_), 1);
  child.Signal(1);
  ASSERT_EQ(child.Wait(), 2);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 1);
  child.Signal(2);
  ASSERT_EQ(child.Wait(), 3);
  EXPECT_EQ(CDB_SetAccessMode(session_, 1), 1);  // back to shared use
  child.Signal(3);
  ASSERT_EQ(child.Wait(), 4);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 0);
  child.Signal(4);
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 1);  // the other process ended
}

TEST_F(TwoProcesses, RecordLocksHoldAcrossProcesses) {
  CDB_HANDLE h = Open(18);
  for (uint32_t id = 1; id <= 3; ++id) {
    auto r = Patient(id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(c != 0, 10);
    CHILD_REQUIRE(CDB_LKISAM(s, 2) == 1, 11);
    auto r = Patient(0);
    uint32_t id = 2;
    CHILD_REQUIRE(CDB_FindRec(c, 19, &id, r.data()) == 1, 12);
    p.Signal(1);
    p.Wait();
    CHILD_REQUIRE(CDB_LKISAM(s, 0) == 1, 13);
    p.Signal(2);
    p.Wait();
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  auto r = Patient(0);
  uint32_t id = 2;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);  // reading is free
  EXPECT_EQ(CDB_WriteRec(h, r.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_LOCKED);
  EXPECT_EQ(CDB_DeleteCurRec(h), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_LOCKED);
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  EXPECT_EQ(CDB_FindRec(h, 19, &id, r.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_LOCKED);
  id = 3;
  EXPECT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);  // other records are free
  child.Signal(1);
  ASSERT_EQ(child.Wait(), 2);
  id = 2;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);
  PutText(r, 31, "Changed");
  EXPECT_EQ(CDB_WriteRec(h, r.data()), 1);
  child.Signal(2);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(TwoProcesses, AnExclusiveTableIsRefusedToTheOtherProcessWith46) {
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFileExclusive(s, 268);
    CHILD_REQUIRE(c != 0, 10);
    p.Signal(1);
    p.Wait();
    CDB_CloseFile(c);
    p.Signal(2);
    p.Wait();
    CHILD_REQUIRE(CDB_OpenFileExclusive(s, 268) == 0, 11);
    CHILD_REQUIRE(CDB_GetLastErrorNum(s) == CDB_ERR_EXCLUSIVE, 12);
    p.Signal(3);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  EXPECT_EQ(CDB_OpenFile(session_, 269), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_EXCLUSIVE);
  child.Signal(1);
  ASSERT_EQ(child.Wait(), 2);
  CDB_HANDLE h = CDB_OpenFile(session_, 269);
  EXPECT_NE(h, 0);
  child.Signal(2);
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(TwoProcesses, AnotherProcessesChangesAreSeenAndAWalkGets160) {
  CDB_HANDLE h = Open(18);
  for (uint32_t id : {10u, 20u, 30u}) {
    auto r = Patient(id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  auto buf = Patient(0);
  ASSERT_EQ(CDB_FirstRec(h, 19, buf.data()), 1);
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(c != 0, 10);
    auto r = Patient(15);
    CHILD_REQUIRE(CDB_AddRec(c, r.data()) == 1, 11);
    uint32_t id = 30;
    CHILD_REQUIRE(CDB_FindRec(c, 19, &id, r.data()) == 1, 12);
    CHILD_REQUIRE(CDB_DeleteCurRec(c) == 1, 13);
    id = 20;
    CHILD_REQUIRE(CDB_FindRec(c, 19, &id, r.data()) == 1, 14);
    PutText(r, 31, "Renamed");
    CHILD_REQUIRE(CDB_WriteRec(c, r.data()) == 1, 15);
    p.Signal(1);
    p.Wait();
    // And the parent's change reaches this process.
    id = 40;
    CHILD_REQUIRE(CDB_FindRec(c, 19, &id, r.data()) == 1, 16);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  EXPECT_EQ(CDB_NextRec(h, 19, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_INDEX_CHANGED);
  std::vector<uint32_t> ids;
  for (int ok = CDB_NextRec(h, 19, buf.data()); ok; ok = CDB_NextRec(h, 19, buf.data()))
    ids.push_back(Get32(buf, 2));
  EXPECT_EQ(ids, (std::vector<uint32_t>{15, 20}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[31])), "Renamed");
  uint32_t id = 30;
  EXPECT_EQ(CDB_FindRec(h, 19, &id, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  auto r = Patient(40);
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  child.Signal(1);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(TwoProcesses, ConcurrentWritersLoseNothing) {
  CDB_HANDLE h = Open(49);
  constexpr int kEach = 300;
  auto writer = [&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 49);
    CHILD_REQUIRE(c != 0, 10);
    p.Wait();
    std::vector<uint8_t> r(178, 0);
    for (int i = 0; i < kEach; ++i) {
      PutText(r, 6, "street");
      CHILD_REQUIRE(CDB_AddRec(c, r.data()) == 1, 11);
      if (i % 3 == 0) {
        r[92] = uint8_t(i);
        CHILD_REQUIRE(CDB_WriteRec(c, r.data()) == 1, 12);
      }
    }
    return 0;
  };
  Peer a(writer), b(writer);
  a.Signal(0);
  b.Signal(0);
  EXPECT_EQ(a.Join(), 0);
  EXPECT_EQ(b.Join(), 0);
  std::set<uint32_t> ids;
  std::vector<uint8_t> r(178);
  for (int ok = CDB_FirstRec(h, 50, r.data()); ok; ok = CDB_NextRec(h, 50, r.data()))
    ids.insert(Get32(r, 2));
  EXPECT_EQ(ids.size(), size_t(2 * kEach));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), uint32_t(2 * kEach));
  EXPECT_EQ(CdbGetSerialNumber(h), uint32_t(2 * kEach));
  CdbCloseDatabase();
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
}
