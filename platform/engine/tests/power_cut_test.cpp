// Power cuts: the crash file system (crash_fs.h) writes out, at random calls
// of a load, of a run of rewrites and deletes and of a compaction, the
// states a disk could hold if the power were cut then. Every state must
// open, `CdbCheckDatabase` must find it sound (its slot checksums too, also
// before the open), and its records must be those
// after some number of the changes made: never fewer than the changes
// acknowledged durable, never a record that was in neither the old nor the
// new state (no zeroed, torn or invented record).
#include <filesystem>
#include <map>
#include <random>

#include "platform/engine/src/engine_internal.h"
#include "platform/engine/tests/crash_fs.h"
#include "platform/engine/tests/engine_test_util.h"
#include "platform/engine/tests/fault_fs.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 18;
constexpr uint32_t kPatientLength = 558;
using Table = std::map<uint32_t, std::vector<uint8_t>>;  // patient id -> record

std::vector<uint8_t> Patient(uint32_t id, uint32_t version) {
  std::vector<uint8_t> r(kPatientLength, 0);
  Put32(r, 2, id);
  Put32(r, 6, 1000 + (id * 7 + version * 13) % 500);  // family id: an indexed key
  for (size_t i = 20; i < kPatientLength; i += 37) r[i] = uint8_t(id + version + i);
  return r;
}

// A crash state, the changes that had returned when it was taken and those
// acknowledged durable by then.
struct State {
  std::string dir;
  size_t acknowledged = 0, returned = 0;
};

// What a state holds, read with the real file system: the records in stored
// order, whether it opened and what check said about the patients.
struct Found {
  bool opened = false;
  int code = 0;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::string> damage;
};

Found ReadState(const std::string& dir) {
  Found f;
  // The state as the power cut left it, before any open completes a change:
  // every slot no unfinished change writes matches its checksum, so a torn
  // record is never there to be taken for a record.
  CdbCheckDatabase(dir.c_str(), [&](int table, const std::string& text) {
    if (table == kPatients && text.find("checksum does not match") != std::string::npos)
      f.damage.push_back("before the open: " + text);
  });
  if (CDB_InitDataBase(dir.c_str()) != 1) return f;
  CDB_SESSION s = CDB_StartSession(1);
  CDB_HANDLE h = CDB_OpenFile(s, kPatients);
  f.code = CDB_GetLastErrorNum(s);
  if (h == 0) f.damage.push_back(cdb::TheDb().lastProblem);
  if (h != 0) {
    f.opened = true;
    std::vector<uint8_t> r(kPatientLength);
    for (int ok = CDB_FirstRec(h, 0, r.data()); ok; ok = CDB_NextRec(h, 0, r.data()))
      f.records.push_back(r);
    // The index agrees with the records: walking by family id meets them all.
    size_t byIndex = 0;
    for (int ok = CDB_FirstRec(h, 21, r.data()); ok; ok = CDB_NextRec(h, 21, r.data())) ++byIndex;
    if (byIndex != f.records.size()) f.damage.push_back("the family index walks another count");
  }
  CdbCloseDatabase();
  CdbCheckDatabase(dir.c_str(), [&](int table, const std::string& text) {
    if (table == kPatients) f.damage.push_back(text);
  });
  return f;
}

Table AsTable(const std::vector<std::vector<uint8_t>>& records) {
  Table t;
  for (const auto& r : records) t[Get32(r, 2)] = r;
  return t;
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TempDb>();
    out_ = fs::path(db_->dir()).parent_path().string() + "/states";
  }
  // Runs `work` with the crash file system installed; it returns the
  // changes made, and `acknowledge` notes how many are durable.
  std::vector<State> Run(double chance, uint32_t seed,
                         const std::function<void(size_t& returned, size_t& acknowledged)>& work) {
    CrashFs crash(db_->dir(), {"patient."}, out_ + "/" + std::to_string(seed), seed);
    crash.captureChance = chance;
    crash.Baseline();
    size_t returned = 0, acknowledged = 0;
    std::vector<State> states;
    crash.onCapture = [&](const std::string& dir) {
      states.push_back(State{dir, acknowledged, returned});
    };
    {
      InstalledFs installed(&crash);
      work(returned, acknowledged);
    }
    return states;
  }
  std::unique_ptr<TempDb> db_;
  std::string out_;
};

}  // namespace

// A load of patients in exclusive use, made durable every 40 records and at
// the close, as `cspdb load` does.
TEST_F(PowerCut, ALoadLeavesAPrefixOfItsRecordsAndAtLeastTheDurableOnes) {
  constexpr uint32_t kCount = 200;
  std::vector<State> states = Run(1.0, 1, [&](size_t& returned, size_t& acknowledged) {
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    ASSERT_EQ(CDB_SetAccessMode(s, 2), 1);
    CDB_HANDLE h = CDB_OpenFile(s, kPatients);
    ASSERT_NE(h, 0);
    for (uint32_t id = 1; id <= kCount; ++id) {
      std::vector<uint8_t> r = Patient(id, 0);
      ASSERT_EQ(CdbAddRecordKeepId(h, r.data(), 0), 1);
      returned = id;
      if (id % 40 == 0) {
        ASSERT_EQ(CdbMakeDurable(), 1);
        acknowledged = id;
      }
    }
    ASSERT_EQ(CDB_CloseFile(h), 1);
    acknowledged = kCount;
    CdbCloseDatabase();
  });
  ASSERT_GE(states.size(), 150u);
  for (const State& st : states) {
    SCOPED_TRACE(st.dir);
    Found f = ReadState(st.dir);
    ASSERT_TRUE(f.opened) << f.code << " " << f.damage.front();
    EXPECT_TRUE(f.damage.empty()) << f.damage.front();
    ASSERT_GE(f.records.size(), st.acknowledged);
    ASSERT_LE(f.records.size(), st.returned + 1);
    for (size_t i = 0; i < f.records.size(); ++i)
      ASSERT_EQ(f.records[i], Patient(uint32_t(i + 1), 0)) << "record " << i;
  }
}

// Rewrites and deletes, in shared use (every change durable when it
// returns) and in exclusive use (durable at each CdbMakeDurable).
TEST_F(PowerCut, RewritesAndDeletesLeaveTheTableOfSomeMomentAfterTheDurableOne) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    SetUp();
    Table start;
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    CDB_HANDLE h = CDB_OpenFile(s, kPatients);
    for (uint32_t id = 1; id <= 120; ++id) {
      start[id] = Patient(id, 0);
      ASSERT_EQ(CdbAddRecordKeepId(h, start[id].data(), 0), 1);
    }
    CDB_CloseFile(h);
    CdbCloseDatabase();

    // The table after each number of changes.
    std::vector<Table> after{start};
    std::mt19937 rng(exclusive ? 7 : 8);
    std::vector<State> states =
        Run(exclusive ? 1.0 : 0.4, exclusive ? 2 : 3, [&](size_t& returned, size_t& acknowledged) {
          ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
          CDB_SESSION ses = CDB_StartSession(1);
          if (exclusive) {
            ASSERT_EQ(CDB_SetAccessMode(ses, 2), 1);
          }
          CDB_HANDLE t = CDB_OpenFile(ses, kPatients);
          ASSERT_NE(t, 0);
          Table now = start;
          for (int n = 1; n <= 150; ++n) {
            auto it = now.begin();
            std::advance(it, rng() % now.size());
            const uint32_t id = it->first;
            std::vector<uint8_t> key(4);
            Put32(key, 0, id);
            std::vector<uint8_t> r(kPatientLength);
            ASSERT_EQ(CDB_FindRec(t, 19, key.data(), r.data()), 1) << id;
            if (rng() % 3 == 0) {
              ASSERT_EQ(CDB_DeleteCurRec(t), 1);
              now.erase(id);
            } else {
              now[id] = Patient(id, uint32_t(n));
              ASSERT_EQ(CDB_WriteRec(t, now[id].data()), 1);
            }
            after.push_back(now);
            returned = size_t(n);
            if (!exclusive) acknowledged = size_t(n);
            if (exclusive && n % 25 == 0) {
              ASSERT_EQ(CdbMakeDurable(), 1);
              acknowledged = size_t(n);
            }
          }
          ASSERT_EQ(CDB_CloseFile(t), 1);
          acknowledged = returned;
          CdbCloseDatabase();
        });
    ASSERT_GE(states.size(), 150u);
    for (const State& st : states) {
      SCOPED_TRACE(st.dir);
      Found f = ReadState(st.dir);
      ASSERT_TRUE(f.opened) << f.code << " " << f.damage.front();
      EXPECT_TRUE(f.damage.empty()) << f.damage.front();
      const Table found = AsTable(f.records);
      ASSERT_EQ(found.size(), f.records.size()) << "a patient stored twice";
      bool some = false;
      for (size_t k = st.acknowledged; k <= std::min(st.returned + 1, after.size() - 1) && !some;
           ++k)
        some = found == after[k];
      std::string differ;
      const Table& last = after[std::min(st.returned, after.size() - 1)];
      for (const auto& [id, r] : found)
        if (!last.count(id) || last.at(id) != r) differ += " " + std::to_string(id);
      for (const auto& [id, r] : last)
        if (!found.count(id)) differ += " -" + std::to_string(id);
      ASSERT_TRUE(some) << "not the table after any of changes " << st.acknowledged << " to "
                        << st.returned + 1 << "; against the last:" << differ;
    }
  }
}

// A compaction cut at any moment leaves the old file or the new one: the
// same records in the same order either way.
TEST_F(PowerCut, ACompactionLeavesTheSameRecordsWheneverItIsCut) {
  size_t checked = 0;
  for (uint32_t round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    SetUp();
    std::vector<std::vector<uint8_t>> kept;
    ASSERT_EQ(CDB_InitDataBase(db_->dir().c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    CDB_HANDLE h = CDB_OpenFile(s, kPatients);
    for (uint32_t id = 1; id <= 150; ++id) {
      std::vector<uint8_t> r = Patient(id, round);
      ASSERT_EQ(CdbAddRecordKeepId(h, r.data(), 0), 1);
      if (id % 3 == 0)
        ASSERT_EQ(CDB_DeleteCurRec(h), 1);
      else
        kept.push_back(r);
    }
    CDB_CloseFile(h);
    CdbCloseDatabase();
    std::vector<State> states = Run(1.0, 100 + round, [&](size_t&, size_t&) {
      ASSERT_EQ(CdbCompactTables(db_->dir().c_str(), kPatients, nullptr), 1) << CdbLastAdminError();
    });
    ASSERT_GE(states.size(), 10u);
    for (const State& st : states) {
      SCOPED_TRACE(st.dir);
      Found f = ReadState(st.dir);
      ASSERT_TRUE(f.opened) << f.code << " " << f.damage.front();
      EXPECT_TRUE(f.damage.empty()) << f.damage.front();
      EXPECT_EQ(f.records, kept);
      ++checked;
    }
  }
  EXPECT_GE(checked, 200u);
}
