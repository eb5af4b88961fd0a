// Two processes on one database: access modes, record locks, exclusive
// tables, visibility of each other's changes and concurrent writers.
#include <compare>
#include <random>
#include <set>

#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

namespace {

// Builds a 558-byte record with the id at offset 2 and again at offset 6. The bytes from offset 31
// stay zero, so a name that a test later writes there shows which process changed the record last.
// Patient(0) serves the tests as a read buffer of the right size.
std::vector<uint8_t> Patient(uint32_t id) {
  std::vector<uint8_t> r(558, 0);
  Put32(r, 2, id);
  Put32(r, 6, id);
  PutText(r, 10, "Peer");
  return r;
}

// The tests run in lockstep: a Peer runs its lambda as the child, Signal hands a number to the
// other side, Wait returns the number received, and Join gives the child's result, where 0 means
// that all its checks held. A step that depends on the other process has to come after the
// matching Wait.
class TwoProcesses : public EngineTest {
 protected:
  // A child's own session on the same database.
  CDB_SESSION ChildSession() {
    // Codes 90 and 91 lie outside the 10 to 17 used by the checks in the child bodies, so a failed
    // set-up can be told from a failed check. _exit leaves at once, without running exit handlers
    // or unwinding the stack.
    if (CDB_InitDataBase(db_->dir().c_str()) != 1) _exit(90);
    CDB_SESSION s = CDB_StartSession(1);
    if (s == 0) _exit(91);
    return s;
  }
};

}  // namespace

// The child passes through three states: in shared use, closed, and with a session started while
// the parent holds the database exclusively. Exclusive use (mode 2) has to be refused to the
// parent in the first state and granted in the second. The third shows what the late session may
// do.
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
    // A session can still be started while the database is held exclusively, but it gets access
    // mode 0: asking for shared use, opening a table and creating one all fail.
    CHILD_REQUIRE(s != 0, 10);
    CHILD_REQUIRE(CDB_GetAccessMode(s) == 0, 11);
    CHILD_REQUIRE(CDB_SetAccessMode(s, 1) == 0, 12);
    CHILD_REQUIRE(CDB_GetLastErrorNum(s) == CDB_ERR_ACCESS_DENIED, 13);
    CHILD_REQUIRE(CDB_OpenFile(s, 18) == 0, 14);
    CHILD_REQUIRE(CDB_CreateFile(18) == 0, 15);
    p.Signal(3);
    p.Wait();
    // The session that was refused before is used again here. The parent went back to shared use
    // before its Signal(3), so the same request now succeeds.
    CHILD_REQUIRE(CDB_SetAccessMode(s, 1) == 1, 16);
    CDB_HANDLE h = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(h != 0, 17);
    p.Signal(4);
    p.Wait();
    // The child returns with its table and session still open. The parent's last check relies on
    // this: the end of the process alone must give up the child's hold on the database.
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_ACCESS_DENIED);
  // A refused change leaves the session in the mode it had, here shared use (1).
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

// The child locks patient 2 by finding it in lock mode 2. The parent, at first without lock mode,
// may read that record but not change it; once in lock mode it cannot even find it, because the
// find would have to lock the record too.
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
    // The lock mode has to be set before the find, since it is the find that locks the record.
    // Setting mode 0 further down releases it.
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
  // Patient 3 can be found while patient 2 is refused, so the lock covers the one record and not
  // the table.
  id = 3;
  EXPECT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);  // other records are free
  child.Signal(1);
  ASSERT_EQ(child.Wait(), 2);
  id = 2;
  // The write goes to the current record, and the last successful find was patient 3. Without this
  // new find the changed bytes of patient 2 would be written over the wrong record.
  ASSERT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);
  PutText(r, 31, "Changed");
  EXPECT_EQ(CDB_WriteRec(h, r.data()), 1);
  child.Signal(2);
  EXPECT_EQ(child.Join(), 0);
}

// Tests the refusal in both directions: first the child's exclusive open keeps the parent out,
// then the parent's ordinary open keeps the child from opening exclusively.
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
  // The child holds 268 and the parent asks for 269, yet it is refused: exclusive use of the one
  // number covers the other as well.
  EXPECT_EQ(CDB_OpenFile(session_, 269), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_EXCLUSIVE);
  child.Signal(1);
  ASSERT_EQ(child.Wait(), 2);
  CDB_HANDLE h = CDB_OpenFile(session_, 269);
  EXPECT_NE(h, 0);
  // The parent's handle on 269 is still open at this point. That is what makes the child's second
  // exclusive open of 268 fail.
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
  // Puts the walk on patient 10 before the child changes anything, so that the next step has to
  // start from a position taken in the old index.
  ASSERT_EQ(CDB_FirstRec(h, 19, buf.data()), 1);
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(c != 0, 10);
    // The three changes each test something different: 15 lands between the parent's position (10)
    // and the next key (20), 30 vanishes from the end of the walk, and 20 keeps its key but
    // changes its contents.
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
  // The first step after the other process's change fails once with CDB_ERR_INDEX_CHANGED. The
  // position is kept, so the loop below goes on after 10 and meets 15 and 20 without starting
  // again.
  EXPECT_EQ(CDB_NextRec(h, 19, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_INDEX_CHANGED);
  std::vector<uint32_t> ids;
  for (int ok = CDB_NextRec(h, 19, buf.data()); ok; ok = CDB_NextRec(h, 19, buf.data()))
    ids.push_back(Get32(buf, 2));
  EXPECT_EQ(ids, (std::vector<uint32_t>{15, 20}));
  // The buffer still holds patient 20, the last record the walk delivered; the failing call that
  // ended the loop did not overwrite it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[31])), "Renamed");
  uint32_t id = 30;
  EXPECT_EQ(CDB_FindRec(h, 19, &id, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  auto r = Patient(40);
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  child.Signal(1);
  EXPECT_EQ(child.Join(), 0);
}

// Two children add 300 records each to one table while the parent only watches. The writers leave
// the id at offset 2 to the engine, so two adds that got the same number, or an add that was lost,
// would show in the ids at the end.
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
      // Every third record, 100 per writer, is rewritten straight after its add, while it is still
      // the current record. This mixes rewrites with the other process's adds.
      if (i % 3 == 0) {
        r[92] = uint8_t(i);
        CHILD_REQUIRE(CDB_WriteRec(c, r.data()) == 1, 12);
      }
    }
    return 0;
  };
  Peer a(writer), b(writer);
  // Both children exist before either is told to go, and each opens the table before it waits, so
  // that their loops can overlap.
  a.Signal(0);
  b.Signal(0);
  EXPECT_EQ(a.Join(), 0);
  EXPECT_EQ(b.Join(), 0);
  std::set<uint32_t> ids;
  std::vector<uint8_t> r(178);
  for (int ok = CDB_FirstRec(h, 50, r.data()); ok; ok = CDB_NextRec(h, 50, r.data()))
    ids.insert(Get32(r, 2));
  // 600 different ids with a lowest of 1 and a highest of 600 leave no room for a gap or a
  // duplicate.
  EXPECT_EQ(ids.size(), size_t(2 * kEach));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), uint32_t(2 * kEach));
  EXPECT_EQ(CdbGetSerialNumber(h), uint32_t(2 * kEach));
  CdbCloseDatabase();
  EXPECT_EQ(CdbCheckDatabase(db_->dir().c_str(), nullptr), 0);
  ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
}

// Another process's changes are taken up through the ring of recent changes:
// after every batch the reader's indexes hold exactly the keys of the live
// records, in order, whether the batch fitted the ring (picked up change by
// change) or not (indexes built again).
namespace {

// The defaulted comparison goes through the members in the order they are declared, so that order
// must stay the key order of index 58. For example {5, 'A', 1} sorts before {5, 'B', 0}, because
// status is compared before posted.
struct LedgerKey {
  uint32_t guarantor;
  uint8_t status, posted;
  auto operator<=>(const LedgerKey&) const = default;
};
LedgerKey KeyOf(const std::vector<uint8_t>& r) { return {Get32(r, 10), r[14], r[38]}; }

// 40 guarantors, 3 statuses and 2 posted values allow 240 different keys, so a table of 500
// entries is bound to hold equal keys in index 58. The random filling makes a mixed-up or stale
// record differ from the right one.
std::vector<uint8_t> Entry(std::mt19937& rng, uint32_t id) {
  std::vector<uint8_t> r(154);
  for (auto& b : r) b = uint8_t(rng() % 0xFF);
  Put32(r, 6, id);
  Put32(r, 10, rng() % 40);
  r[14] = uint8_t('A' + rng() % 3);
  r[38] = uint8_t(rng() % 2);
  return r;
}

using Multiset = std::multiset<std::vector<uint8_t>>;

// Walks the ledger in stored order, in entry order (57) and in guarantor
// order (58), checking the order of each index walk; the records must be the
// same three times.
void ExpectIndexesMatch(CDB_HANDLE l, const std::string& when) {
  SCOPED_TRACE(when);
  // Multisets keep duplicates, so a record that an index walk meets twice makes the comparison
  // fail, as does a walk that breaks off early.
  Multiset stored, byEntry, byGuarantor;
  std::vector<uint8_t> r(154);
  for (int ok = CDB_FirstRec(l, 0, r.data()); ok == 1; ok = CDB_NextRec(l, 0, r.data()))
    stored.insert(r);
  uint32_t lastId = 0;
  for (int ok = CDB_FirstRec(l, 57, r.data()); ok == 1; ok = CDB_NextRec(l, 57, r.data())) {
    // Entry ids are unique and start at 1, so each must be strictly greater than the one before,
    // and 0 is a valid start.
    EXPECT_GT(Get32(r, 6), lastId);
    lastId = Get32(r, 6);
    byEntry.insert(r);
  }
  LedgerKey last{0, 0, 0};
  for (int ok = CDB_FirstRec(l, 58, r.data()); ok == 1; ok = CDB_NextRec(l, 58, r.data())) {
    // Equal keys are allowed in guarantor order, so the check only refuses a step backwards.
    EXPECT_FALSE(KeyOf(r) < last);
    last = KeyOf(r);
    byGuarantor.insert(r);
  }
  EXPECT_EQ(byEntry, stored);
  EXPECT_EQ(byGuarantor, stored);
}

}  // namespace

TEST_F(TwoProcesses, ChangesOfAnotherProcessArePickedUpChangeByChange) {
  CDB_HANDLE l = Open(55);
  std::mt19937 rng(55);
  std::vector<uint8_t> r;
  for (uint32_t id = 1; id <= 500; ++id) {
    r = Entry(rng, id);
    ASSERT_EQ(CDB_AddRec(l, r.data()), 1);
  }
  // These are numbers of attempts, not of changes: an attempt that picks a deleted entry does
  // nothing. The counts at the end expect one pickup per batch, so even the batch of 1 has to
  // change something, which depends on the fixed seed in the writer.
  const std::vector<int> batches = {1, 3, 8, 20, 31, 5, 200, 2, 12};
  Peer writer([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE w = CDB_OpenFile(s, 55);
    if (w == 0) return 1;
    std::mt19937 g(7);
    uint32_t next = 501;
    std::vector<uint8_t> buf(154);
    for (int n : batches) {
      if (p.Wait() < 0) return 2;
      for (int i = 0; i < n; ++i) {
        const int kind = int(g() % 3);
        if (kind == 0) {
          auto e = Entry(g, next++);
          if (CDB_AddRec(w, e.data()) != 1) return 3;
          continue;
        }
        // Picks from 1 to next - 1, at first 1 to 500, which later includes the writer's own
        // additions. Ids are not used again after a delete, so the find may fail.
        uint32_t id = 1 + g() % (next - 1);
        if (CDB_FindRec(w, 57, &id, buf.data()) != 1) continue;  // deleted already
        if (kind == 1) {
          // The entry keeps its id, so its place in index 57 stays while its key in index 58 can
          // move.
          auto e = Entry(g, id);  // a new guarantor, status and posted flag
          if (CDB_WriteRec(w, e.data()) != 1) return 4;
        } else if (CDB_DeleteCurRec(w) != 1) {
          return 5;
        }
      }
      p.Signal(1);
    }
    return 0;
  });
  ExpectIndexesMatch(l, "before");
  // Taken after the first full check, so the differences below count only what the batches caused.
  // Each check walks the table three times but should add just one pickup.
  const cdb::PickupCounts before = cdb::g_pickups;
  for (size_t b = 0; b < batches.size(); ++b) {
    writer.Signal(1);
    // The parent reads only while the writer is waiting for its next signal, so no walk runs into
    // a half-finished batch.
    ASSERT_EQ(writer.Wait(), 1);
    ExpectIndexesMatch(
        l, "after batch " + std::to_string(b) + " of " + std::to_string(batches[b]) + " changes");
  }
  EXPECT_EQ(writer.Join(), 0);
  // Every batch within the ring was picked up from it; the one of 200
  // changes was not.
  EXPECT_EQ(cdb::g_pickups.fromRing - before.fromRing, batches.size() - 1);
  EXPECT_EQ(cdb::g_pickups.rebuilt - before.rebuilt, 1u);
}

// The same for variable-length records (the audit trail): additions, longer
// rewrites (which move a record to the end) and deletions.
TEST_F(TwoProcesses, VariableLengthChangesArePickedUpToo) {
  CDB_HANDLE a = Open(262);
  auto entry = [](std::mt19937& g, uint32_t key) {
    std::vector<uint8_t> v(215 + g() % 300);
    for (auto& b : v) b = uint8_t(g() % 0xFF);
    Put32(v, 2, key);
    Put32(v, 6, g() % 30);  // date
    return v;
  };
  std::mt19937 rng(262);
  for (uint32_t k = 1; k <= 100; ++k) {
    auto v = entry(rng, k);
    ASSERT_EQ(CDB_AddVRec(a, v.data(), int(v.size())), 1);
  }
  auto expectMatch = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::multiset<std::vector<uint8_t>> stored, byDate;
    std::vector<uint8_t> buf(1000);
    for (int ok = CDB_FirstRec(a, 0, buf.data()); ok == 1; ok = CDB_NextRec(a, 0, buf.data())) {
      // The buffer is sized from the current record's own length, so the comparison covers the
      // whole record, including any bytes a rewrite added at its end.
      std::vector<uint8_t> v(size_t(CDB_GetVarRecLength(a)));
      CDB_ReadEntireVarRec(a, v.data());
      stored.insert(v);
    }
    std::pair<uint32_t, uint32_t> last{0, 0};
    for (int ok = CDB_FirstRec(a, 263, buf.data()); ok == 1; ok = CDB_NextRec(a, 263, buf.data())) {
      std::vector<uint8_t> v(size_t(CDB_GetVarRecLength(a)));
      CDB_ReadEntireVarRec(a, v.data());
      // Index 263 orders by date and then by key. With 30 dates for 100 records many dates are
      // shared, and the key at offset 2 decides between them.
      std::pair<uint32_t, uint32_t> key{Get32(v, 6), Get32(v, 2)};
      EXPECT_FALSE(key < last);
      last = key;
      byDate.insert(v);
    }
    EXPECT_EQ(byDate, stored);
  };
  const std::vector<int> batches = {1, 4, 9, 25, 3};
  Peer writer([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE w = CDB_OpenFile(s, 262);
    if (w == 0) return 1;
    std::mt19937 g(9);
    uint32_t next = 101;
    std::vector<uint8_t> buf(1000);
    for (int n : batches) {
      if (p.Wait() < 0) return 2;
      for (int i = 0; i < n; ++i) {
        const int kind = int(g() % 3);
        if (kind == 0) {
          auto v = entry(g, next++);
          if (CDB_AddVRec(w, v.data(), int(v.size())) != 1) return 3;
          continue;
        }
        // Some record: the first one at or after a random date.
        uint32_t key[2] = {uint32_t(g() % 30), 0};
        // The second key part is 0, below every stored key, so the search lands on the first
        // record of the date: {12, 0} comes before {12, 1}. It finds nothing if no record has that
        // date or a later one.
        if (CDB_GreaterThanOrEqualRec(w, 263, key, buf.data()) != 1) continue;
        if (kind == 1) {
          // The buffer is 40 bytes longer than the record. The read fills the front and the tail
          // keeps 0x33, so a record of 300 bytes is written back with 340. The new date has to be
          // set after the read, which would overwrite it.
          std::vector<uint8_t> v(size_t(CDB_GetVarRecLength(w)) + 40, uint8_t(0x33));
          if (CDB_ReadEntireVarRec(w, v.data()) != 1) return 4;
          Put32(v, 6, g() % 30);  // a new date: its key moves
          if (CDB_WriteVRec(w, v.data(), int(v.size())) != 1) return 5;
        } else if (CDB_DeleteCurRec(w) != 1) {
          return 6;
        }
      }
      p.Signal(1);
    }
    return 0;
  });
  expectMatch("before");
  const cdb::PickupCounts before = cdb::g_pickups;
  for (size_t b = 0; b < batches.size(); ++b) {
    writer.Signal(1);
    ASSERT_EQ(writer.Wait(), 1);
    expectMatch("after batch " + std::to_string(b));
  }
  EXPECT_EQ(writer.Join(), 0);
  // All five batches, the largest of 25 attempts, must come through the ring without an index
  // being rebuilt.
  EXPECT_EQ(cdb::g_pickups.fromRing - before.fromRing, batches.size());
  EXPECT_EQ(cdb::g_pickups.rebuilt - before.rebuilt, 0u);
}

// The slot checksums of a table two processes change in shared use: each
// process reads the records the other rewrote or added (a stale checksum
// would pass them over as torn), and once both have closed the checksum file
// matches every slot.
TEST_F(TwoProcesses, ChecksumsFollowTheOtherProcessesChanges) {
  CDB_HANDLE h = Open(18);
  for (uint32_t id = 1; id <= 40; ++id) {
    auto r = Patient(id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(c != 0, 10);
    auto r = Patient(0);
    // Every odd patient renamed, five added.
    for (uint32_t id = 1; id <= 40; id += 2) {
      CHILD_REQUIRE(CDB_FindRec(c, 19, &id, r.data()) == 1, 11);
      PutText(r, 31, "Child");
      CHILD_REQUIRE(CDB_WriteRec(c, r.data()) == 1, 12);
    }
    for (uint32_t id = 41; id <= 45; ++id) {
      r = Patient(id);
      CHILD_REQUIRE(CDB_AddRec(c, r.data()) == 1, 13);
    }
    p.Signal(1);
    p.Wait();
    // The parent's renames reach this process whole.
    int seen = 0;
    for (int ok = CDB_FirstRec(c, 0, r.data()); ok; ok = CDB_NextRec(c, 0, r.data()))
      seen += std::string(reinterpret_cast<char*>(&r[31])) == "Parent" ? 1 : 0;
    CHILD_REQUIRE(seen == 20, 14);
    CHILD_REQUIRE(CDB_CloseFile(c) == 1, 15);
    CDB_EndSession(s);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  auto r = Patient(0);
  int renamedByChild = 0, records = 0;
  for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data())) {
    ++records;
    renamedByChild += std::string(reinterpret_cast<char*>(&r[31])) == "Child" ? 1 : 0;
  }
  EXPECT_EQ(records, 45);
  EXPECT_EQ(renamedByChild, 20);
  for (uint32_t id = 2; id <= 40; id += 2) {
    ASSERT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);
    PutText(r, 31, "Parent");
    ASSERT_EQ(CDB_WriteRec(h, r.data()), 1);
  }
  child.Signal(1);
  EXPECT_EQ(child.Join(), 0);
  // Comes after Join, so both processes have closed the table before the check reads the files.
  ASSERT_EQ(CDB_CloseFile(h), 1);
  CdbCloseDatabase();
  std::vector<std::string> damage;
  CdbCheckDatabase(db_->dir().c_str(),
                   [&](int, const std::string& text) { damage.push_back(text); });
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(damage.empty()) << damage.front();
}

// A process alone with the database keeps its own copies of the pages it
// wrote; once it shares the database again, another process's change to
// those pages is what it reads.
TEST_F(TwoProcesses, PagesKeptWhileAloneGiveWayToTheOtherProcessesChanges) {
  ASSERT_EQ(CDB_SetAccessMode(session_, 2), 1);
  CDB_HANDLE h = Open(18);
  for (uint32_t id = 1; id <= 20; ++id) {
    auto r = Patient(id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  ASSERT_EQ(CDB_MakeDurable(), 1);  // written to the file, own copies kept
  auto r = Patient(0);
  uint32_t id = 5;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, r.data()), 1);
  PutText(r, 31, "Alone");
  // Patient 5 is changed after its page has already been made durable once, so the copy kept by
  // this process has been through two rounds of writing.
  ASSERT_EQ(CDB_WriteRec(h, r.data()), 1);
  ASSERT_EQ(CDB_MakeDurable(), 1);
  // Has to come before the child starts, since a database held exclusively would refuse the
  // child's open.
  ASSERT_EQ(CDB_SetAccessMode(session_, 1), 1);

  Peer child([&](Peer& p) {
    CDB_SESSION s = ChildSession();
    CDB_HANDLE c = CDB_OpenFile(s, 18);
    CHILD_REQUIRE(c != 0, 10);
    auto rec = Patient(0);
    // Patient 5 was rewritten while the parent was alone and patient 6 only added, so both kinds
    // of kept page must give way to the child's change.
    for (uint32_t which : {5u, 6u}) {
      CHILD_REQUIRE(CDB_FindRec(c, 19, &which, rec.data()) == 1, 11);
      PutText(rec, 31, "Other");
      CHILD_REQUIRE(CDB_WriteRec(c, rec.data()) == 1, 12);
    }
    CHILD_REQUIRE(CDB_CloseFile(c) == 1, 13);
    CDB_EndSession(s);
    p.Signal(1);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 1);
  EXPECT_EQ(child.Join(), 0);
  for (uint32_t which : {5u, 6u}) {
    ASSERT_EQ(CDB_FindRec(h, 19, &which, r.data()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[31]), 5), "Other") << which;
  }
  int records = 0;
  for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data())) ++records;
  // The child only rewrote records, so the count must still be the 20 added at the start.
  EXPECT_EQ(records, 20);
}
