// Crash recovery: a writer is killed (SIGKILL) at random moments; the
// reopened tables must hold exactly the records of the operations that had
// returned success, plus possibly the one under way, and never a half-written
// record.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>

#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

namespace {

// The expected contents of the ledger (fixed-length, nine indexes) and the
// audit trail (variable-length).
struct Model {
  std::map<uint32_t, std::vector<uint8_t>> ledger;  // by EntryId
  std::map<uint32_t, std::vector<uint8_t>> audit;   // by AuditKey
  uint32_t nextEntry = 1;
  uint32_t nextAudit = 1;
  bool operator==(const Model& o) const { return ledger == o.ledger && audit == o.audit; }
};

struct Op {
  enum Kind { AddLedger, RewriteLedger, DeleteLedger, AddAudit, RewriteAudit, DeleteAudit } kind;
  std::vector<uint8_t> record;
  std::vector<uint8_t> old;  // the record it replaces or deletes
};

std::vector<uint8_t> LedgerEntry(std::mt19937& rng, uint32_t entry) {
  std::vector<uint8_t> r(154);
  for (auto& b : r) b = uint8_t(rng());
  r[0] = uint8_t(rng() % 0xFF);  // never FF
  Put32(r, 6, entry);
  Put32(r, 10, rng() % 50);  // guarantor: many equal keys
  return r;
}

std::vector<uint8_t> AuditEntry(std::mt19937& rng, uint32_t key) {
  std::vector<uint8_t> r(215 + rng() % 400);
  for (auto& b : r) b = uint8_t(rng());
  r[0] = uint8_t(rng() % 0xFF);
  Put32(r, 2, key);
  Put32(r, 6, rng() % 20);  // dates
  return r;
}

template <class M>
typename M::iterator Pick(M& m, std::mt19937& rng) {
  auto it = m.begin();
  std::advance(it, rng() % m.size());
  return it;
}

// Chooses the next operation and applies it to the model.
Op NextOp(Model& m, std::mt19937& rng) {
  for (;;) {
    int k = int(rng() % 10);
    if (k < 4) {
      Op op{Op::AddLedger, LedgerEntry(rng, m.nextEntry), {}};
      m.ledger[m.nextEntry++] = op.record;
      return op;
    }
    if (k < 6 && !m.ledger.empty()) {
      auto it = Pick(m.ledger, rng);
      Op op{Op::RewriteLedger, LedgerEntry(rng, it->first), it->second};
      it->second = op.record;
      return op;
    }
    if (k == 6 && !m.ledger.empty()) {
      auto it = Pick(m.ledger, rng);
      Op op{Op::DeleteLedger, {}, it->second};
      m.ledger.erase(it);
      return op;
    }
    if (k == 7) {
      Op op{Op::AddAudit, AuditEntry(rng, m.nextAudit), {}};
      m.audit[m.nextAudit++] = op.record;
      return op;
    }
    if (k == 8 && !m.audit.empty()) {
      auto it = Pick(m.audit, rng);
      Op op{Op::RewriteAudit, AuditEntry(rng, it->first), it->second};
      it->second = op.record;
      return op;
    }
    if (k == 9 && !m.audit.empty()) {
      auto it = Pick(m.audit, rng);
      Op op{Op::DeleteAudit, {}, it->second};
      m.audit.erase(it);
      return op;
    }
  }
}

bool Perform(const Op& op, CDB_HANDLE ledger, CDB_HANDLE audit) {
  std::vector<uint8_t> buf(1000);
  switch (op.kind) {
    case Op::AddLedger: {
      auto r = op.record;
      return CDB_AddRec(ledger, r.data()) == 1;
    }
    case Op::RewriteLedger:
    case Op::DeleteLedger: {
      uint32_t entry = Get32(op.old, 6);
      if (CDB_FindRec(ledger, 57, &entry, buf.data()) != 1) return false;
      return op.kind == Op::DeleteLedger ? CDB_DeleteCurRec(ledger) == 1
                                         : CDB_WriteRec(ledger, op.record.data()) == 1;
    }
    case Op::AddAudit: {
      auto r = op.record;
      return CDB_AddVRec(audit, r.data(), int(r.size())) == 1;
    }
    case Op::RewriteAudit:
    case Op::DeleteAudit: {
      std::vector<uint8_t> key(8);
      std::memcpy(key.data(), &op.old[6], 4);  // date, then key
      std::memcpy(key.data() + 4, &op.old[2], 4);
      if (CDB_FindRec(audit, 263, key.data(), buf.data()) != 1) return false;
      return op.kind == Op::DeleteAudit
                 ? CDB_DeleteCurRec(audit) == 1
                 : CDB_WriteVRec(audit, op.record.data(), int(op.record.size())) == 1;
    }
  }
  return false;
}

// What the database holds, read back through the engine.
Model ReadBack(CDB_SESSION s, int* openCode, std::string* problem) {
  Model m;
  CDB_HANDLE l = CDB_OpenFile(s, 55);
  *openCode = CDB_GetLastErrorNum(s);
  CDB_HANDLE a = CDB_OpenFile(s, 262);
  // A replayed change (15) outranks a rebuilt index (14).
  *openCode = std::max<int>(*openCode, CDB_GetLastErrorNum(s));
  if (l == 0 || a == 0) {
    *problem = "open failed";
    return m;
  }
  std::vector<uint8_t> r(154);
  for (int ok = CDB_FirstRec(l, 0, r.data()); ok; ok = CDB_NextRec(l, 0, r.data()))
    m.ledger[Get32(r, 6)] = r;
  // Every index must list exactly the live records.
  for (int key = 56; key <= 64; ++key) {
    size_t n = 0;
    for (int ok = CDB_FirstRec(l, key, r.data()); ok; ok = CDB_NextRec(l, key, r.data())) ++n;
    if (n != m.ledger.size()) *problem = "index " + std::to_string(key) + " is out of step";
  }
  std::vector<uint8_t> fixed(215), whole(1000);
  for (int ok = CDB_FirstRec(a, 263, fixed.data()); ok; ok = CDB_NextRec(a, 263, fixed.data())) {
    int len = CDB_GetVarRecLength(a);
    if (len <= 0 || CDB_ReadEntireVarRec(a, whole.data()) != 1) *problem = "audit read failed";
    m.audit[Get32(fixed, 2)] = std::vector<uint8_t>(whole.begin(), whole.begin() + len);
  }
  CDB_CloseFile(l);
  CDB_CloseFile(a);
  return m;
}

}  // namespace

TEST(CrashRecovery, KilledWritersLoseNoSuccessfulChange) {
  TempDb db;
  auto* done = static_cast<std::atomic<int64_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  Model model;
  std::mt19937 timing(20261216);
  int repairs = 0, replays = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    done->store(-1);
    const uint32_t seed = 1000 + uint32_t(round);
    // Even rounds kill at a random moment; odd rounds at one step of one
    // change, in turn each of the five steps of a change.
    const bool atStep = round % 2 == 1;
    static int killStep, killAfter, changes;
    killStep = (round / 2) % 5 + 1;
    killAfter = int(timing() % 60);
    changes = 0;
    Peer writer([&](Peer&) {
      if (atStep) {
        cdb::g_changeStepHook = [](int step) {
          if (step == killStep && changes++ == killAfter) raise(SIGKILL);
        };
      }
      if (CDB_InitDataBase(db.dir().c_str()) != 1) return 90;
      CDB_SESSION s = CDB_StartSession(1);
      CDB_HANDLE l = CDB_OpenFile(s, 55), a = CDB_OpenFile(s, 262);
      if (l == 0 || a == 0) return 91;
      Model m = model;
      std::mt19937 rng(seed);
      done->store(0);
      for (int64_t n = 1;; ++n) {
        Op op = NextOp(m, rng);
        if (!Perform(op, l, a)) return 92;
        done->store(n);
      }
    });
    while (done->load() < 0) {
      if (waitpid(writer.pid(), nullptr, WNOHANG) != 0) break;
      usleep(100);
    }
    if (!atStep) {
      usleep(useconds_t(timing() % 20000));
      kill(writer.pid(), SIGKILL);
    }
    ASSERT_EQ(writer.Join(), 128 + SIGKILL);
    int64_t n = done->load();
    ASSERT_GE(n, 0);
    // The model after the n operations that returned, and after one more.
    Model before = model;
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < n; ++i) NextOp(before, rng);
    Model after = before;
    NextOp(after, rng);

    ASSERT_EQ(CDB_InitDataBase(db.dir().c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    int code = 0;
    std::string problem;
    Model found = ReadBack(s, &code, &problem);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_TRUE(code == 0 || code == CDB_ERR_REBUILT || code == CDB_ERR_REPAIRED) << code;
    repairs += code != 0;
    replays += code == CDB_ERR_REPAIRED;
    bool matches = found == before || found == after;
    ASSERT_TRUE(matches) << "after " << n << " operations: " << found.ledger.size()
                         << " ledger entries (expected " << before.ledger.size() << " or "
                         << after.ledger.size() << "), " << found.audit.size()
                         << " audit entries (expected " << before.audit.size() << " or "
                         << after.audit.size() << ")";
    model = found == after ? after : before;
    CdbCloseDatabase();
    EXPECT_EQ(CdbCheckDatabase(db.dir().c_str(), nullptr), 0);
  }
  EXPECT_GT(repairs, 0);
  EXPECT_GE(replays, 12);  // kills at steps 2 to 4 leave a change to replay
  munmap(done, 4096);
}
