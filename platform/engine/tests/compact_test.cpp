// Compacting tables: the live records stay, in their stored order, with their
// serial number and indexes; deleted slots go; a kill at any step leaves the
// old file or the new one whole; another process using the database stops it.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/engine_test_util.h"

namespace cdb {
extern void (*g_compactStepHook)(int step);
}

using namespace enginetest;

namespace {

using Records = std::vector<std::vector<uint8_t>>;

constexpr int kLedger = 55, kAudit = 262;

// Ledger entries and audit entries, every third entry and fourth audit entry
// deleted, and audit entries rewritten longer (which moves them to the end
// and leaves a deleted frame behind).
void Fill(const std::string& dir) {
  ASSERT_EQ(CDB_InitDataBase(dir.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE l = CDB_OpenFile(s, kLedger), a = CDB_OpenFile(s, kAudit);
  ASSERT_NE(l, 0);
  ASSERT_NE(a, 0);
  std::vector<uint8_t> r(154), buf(2000);
  for (uint32_t i = 1; i <= 300; ++i) {
    std::fill(r.begin(), r.end(), uint8_t(i % 200));
    Put32(r, 6, i);        // entry id
    Put32(r, 10, i % 17);  // guarantor
    ASSERT_EQ(CDB_AddRec(l, r.data()), 1);
  }
  for (uint32_t i = 1; i <= 80; ++i) {
    std::vector<uint8_t> v(215 + i * 3, uint8_t(i));
    Put32(v, 2, i);
    Put32(v, 6, i % 9);
    ASSERT_EQ(CDB_AddVRec(a, v.data(), int(v.size())), 1);
  }
  for (uint32_t id = 3; id <= 300; id += 3) {
    ASSERT_EQ(CDB_FindRec(l, 57, &id, buf.data()), 1) << id;
    ASSERT_EQ(CDB_DeleteCurRec(l), 1);
  }
  for (uint32_t i = 1; i <= 80; ++i) {
    if (i % 4 != 0 && i % 5 != 0) continue;
    uint32_t key[2] = {i % 9, i};  // date, then key
    ASSERT_EQ(CDB_FindRec(a, 263, key, buf.data()), 1) << i;
    if (i % 4 == 0) {
      ASSERT_EQ(CDB_DeleteCurRec(a), 1);
    } else {
      std::vector<uint8_t> v(size_t(CDB_GetVarRecLength(a)) + 100, uint8_t(0x5A));
      ASSERT_EQ(CDB_ReadEntireVarRec(a, v.data()), 1);
      ASSERT_EQ(CDB_WriteVRec(a, v.data(), int(v.size())), 1);
    }
  }
  // The serial number rides in the header; compacting must keep it.
  ASSERT_EQ(CdbRaiseSerialNumber(l, 777), 1);
  CdbCloseDatabase();
}

// Every record of the table in stored order.
Records StoredOrder(const std::string& dir, int table) {
  Records out;
  EXPECT_EQ(CDB_InitDataBase(dir.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(s, table);
  EXPECT_NE(h, 0) << CDB_GetLastErrorNum(s);
  std::vector<uint8_t> buf(4000);
  for (int ok = CDB_FirstRec(h, 0, buf.data()); ok == 1; ok = CDB_NextRec(h, 0, buf.data())) {
    if (table == kAudit) {
      std::vector<uint8_t> v(size_t(CDB_GetVarRecLength(h)));
      CDB_ReadEntireVarRec(h, v.data());
      out.push_back(v);
    } else {
      out.emplace_back(buf.begin(), buf.begin() + 154);
    }
  }
  CdbCloseDatabase();
  return out;
}

uint32_t Serial(const std::string& dir, int table) {
  EXPECT_EQ(CDB_InitDataBase(dir.c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(s, table);
  uint32_t serial = CdbGetSerialNumber(h);
  CdbCloseDatabase();
  return serial;
}

TEST(Compact, KeepsLiveRecordsInStoredOrderAndGivesBackDeletedSlots) {
  TempDb db;
  CdbCloseDatabase();
  Fill(db.dir());
  const Records ledger = StoredOrder(db.dir(), kLedger), audit = StoredOrder(db.dir(), kAudit);
  ASSERT_EQ(ledger.size(), 200u);
  ASSERT_EQ(audit.size(), 60u);
  ASSERT_EQ(Serial(db.dir(), kLedger), 777u);
  const std::vector<uint8_t> untouched = ReadFile(db.file("employer.dat"));

  std::map<int, CdbCompacted> heard;
  int n = CdbCompactTables(db.dir().c_str(), 0, [&](const CdbCompacted& c) { heard[c.table] = c; });
  ASSERT_EQ(n, 2) << CdbLastAdminError();
  EXPECT_EQ(heard[kLedger].records, 200u);
  EXPECT_EQ(heard[kLedger].removed, 100u);
  EXPECT_EQ(heard[kAudit].records, 60u);
  EXPECT_EQ(heard[kAudit].removed, 20u + 12u);  // deleted, and moved by a longer rewrite
  EXPECT_LT(heard[kLedger].bytesAfter, heard[kLedger].bytesBefore);
  EXPECT_EQ(heard[kLedger].bytesBefore - heard[kLedger].bytesAfter >= 100u * 154u, true);
  EXPECT_EQ(heard[kAudit].error, "");
  // A table with nothing deleted is left as it was.
  EXPECT_EQ(ReadFile(db.file("employer.dat")), untouched);

  EXPECT_EQ(StoredOrder(db.dir(), kLedger), ledger);
  EXPECT_EQ(StoredOrder(db.dir(), kAudit), audit);
  EXPECT_EQ(CdbCheckDatabase(db.dir().c_str(), nullptr), 0);
  EXPECT_EQ(Serial(db.dir(), kLedger), 777u);

  // The indexes were built for the new positions.
  ASSERT_EQ(CDB_InitDataBase(db.dir().c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE l = CDB_OpenFile(s, kLedger);
  EXPECT_EQ(CDB_GetLastErrorNum(s), 0);
  std::vector<uint8_t> buf(154);
  for (uint32_t id = 1; id <= 300; ++id) {
    EXPECT_EQ(CDB_FindRec(l, 57, &id, buf.data()), id % 3 == 0 ? 0 : 1) << id;
    if (id % 3 != 0) {
      EXPECT_EQ(Get32(buf, 6), id);
    }
  }
  CdbCloseDatabase();

  // A second run finds nothing to give back.
  heard.clear();
  EXPECT_EQ(CdbCompactTables(db.dir().c_str(), kAudit,
                             [&](const CdbCompacted& c) { heard[c.table] = c; }),
            0);
  EXPECT_EQ(heard[kAudit].removed, 0u);
  EXPECT_EQ(heard[kAudit].bytesAfter, heard[kAudit].bytesBefore);
}

TEST(Compact, RefusedWhileAnotherProcessHasTheDatabaseOpen) {
  TempDb db;
  CdbCloseDatabase();
  Fill(db.dir());
  const std::vector<uint8_t> before = ReadFile(db.file("proc_log.dat"));
  Peer user([&](Peer& p) {
    if (CDB_InitDataBase(db.dir().c_str()) != 1) return 1;
    CDB_SESSION s = CDB_StartSession(1);
    if (CDB_OpenFile(s, 18) == 0) return 2;
    p.Signal(1);
    p.Wait();
    return 0;
  });
  ASSERT_EQ(user.Wait(), 1);
  EXPECT_EQ(CdbCompactTables(db.dir().c_str(), 0, nullptr), -1);
  EXPECT_NE(std::string(CdbLastAdminError()).find("in use by another program"), std::string::npos)
      << CdbLastAdminError();
  user.Signal(2);
  EXPECT_EQ(user.Join(), 0);
  EXPECT_EQ(ReadFile(db.file("proc_log.dat")), before);
}

// A kill after the new file is written, after it is renamed into place, and
// after its indexes are written: the table holds the same records in the
// same order, and compacting again finishes the work.
TEST(Compact, SurvivesAKillAtEveryStep) {
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    TempDb db;
    CdbCloseDatabase();
    Fill(db.dir());
    const Records ledger = StoredOrder(db.dir(), kLedger), audit = StoredOrder(db.dir(), kAudit);
    static int killAt;
    killAt = step;
    Peer compactor([&](Peer&) {
      cdb::g_compactStepHook = [](int s) {
        if (s == killAt) raise(SIGKILL);
      };
      CdbCompactTables(db.dir().c_str(), 0, nullptr);
      return 0;
    });
    ASSERT_EQ(compactor.Join(), 128 + SIGKILL);
    EXPECT_EQ(StoredOrder(db.dir(), kLedger), ledger);
    EXPECT_EQ(StoredOrder(db.dir(), kAudit), audit);
    EXPECT_GE(CdbCompactTables(db.dir().c_str(), 0, nullptr), 1) << CdbLastAdminError();
    EXPECT_EQ(StoredOrder(db.dir(), kLedger), ledger);
    EXPECT_EQ(StoredOrder(db.dir(), kAudit), audit);
    EXPECT_FALSE(std::filesystem::exists(db.file("proc_log.dat.compact")));
    EXPECT_EQ(CdbCheckDatabase(db.dir().c_str(), nullptr), 0);
  }
}

// A table whose record framing is damaged keeps its file (the damage is
// for a person to look at); the other tables are compacted.
TEST(Compact, LeavesADamagedTableAsItIs) {
  TempDb db;
  CdbCloseDatabase();
  Fill(db.dir());
  // Break the frame of the second audit record.
  ASSERT_EQ(CDB_InitDataBase(db.dir().c_str()), 1);
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE a = CDB_OpenFile(s, kAudit);
  std::vector<uint8_t> buf(4000);
  ASSERT_EQ(CDB_FirstRec(a, 0, buf.data()), 1);
  ASSERT_EQ(CDB_NextRec(a, 0, buf.data()), 1);
  const int32_t pos = CDB_GetFilePos(a);
  CdbCloseDatabase();
  std::vector<uint8_t> bytes = ReadFile(db.file("Proclog3.dat"));
  ASSERT_GT(bytes.size(), size_t(pos) + 2);
  bytes[size_t(pos)] = 'x';
  bytes[size_t(pos) + 1] = 'x';
  WriteFile(db.file("Proclog3.dat"), bytes);

  std::map<int, CdbCompacted> heard;
  EXPECT_EQ(
      CdbCompactTables(db.dir().c_str(), 0, [&](const CdbCompacted& c) { heard[c.table] = c; }),
      -1);
  EXPECT_NE(heard[kAudit].error.find("damaged"), std::string::npos) << heard[kAudit].error;
  EXPECT_NE(std::string(CdbLastAdminError()).find("table 262"), std::string::npos);
  EXPECT_EQ(heard[kLedger].removed, 100u);
  EXPECT_EQ(ReadFile(db.file("Proclog3.dat")), bytes);
}

}  // namespace
