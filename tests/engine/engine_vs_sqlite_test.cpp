// The engine against SQLite as the oracle. One seeded random sequence of
// adds, rewrites, deletes, finds (equal, >=, <=), walks in index order
// (forward and backward) and set walks runs against both, on the ledger
// (duplicate keys, signed ids) and the patient table (the case-insensitive
// name key). Every record the engine returns must be, byte for byte, the
// record SQLite names.
//
// Equal keys walk in the order of the records' positions in the data file;
// SQLite keeps each record's position as a column and orders by it last.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"

namespace fs = std::filesystem;

namespace {

using Record = std::vector<uint8_t>;

// One SQLite column per key part, extracted from the record bytes.
struct Column {
  const char* name;
  int offset;
  // Width in record bytes. BindColumn picks the conversion from it: 4 is read as a signed integer,
  // any other non-text width as a single unsigned byte.
  int width;
  bool text;  // zero-terminated text compared without regard to case
};

// Describes one table to both sides. The id must be the first entry in columns, because Oracle
// makes that column the primary key and Remove deletes by it.
struct TableModel {
  int table;
  const char* sqlName;
  int identity;  // offset of the unique id this test gives every record
  // The index Locate searches with a bare 4-byte id, so its key must be the id alone.
  int identityIndex;
  std::vector<Column> columns;
};

const TableModel kLedger{FN_PROC_LOG_DATA,
                         "ledger",
                         proclog::EntryId,
                         FN_PROC_LOG_IDX2,
                         {{"entry", proclog::EntryId, 4, false},
                          {"guarantor", proclog::GuarantorId, 4, false},
                          {"status", proclog::Status, 1, false},
                          {"posted", proclog::PostedFlag, 1, false},
                          {"claim", proclog::ClaimId, 4, false}}};
const TableModel kPatient{FN_PAT_DATA,
                          "patient",
                          pat::PatientId,
                          FN_PAT_IDX1,
                          {{"pid", pat::PatientId, 4, false},
                           {"last", pat::LastName, 21, true},
                           {"first", pat::FirstName, 16, true},
                           {"mid", pat::MiddleInitial, 1, true},
                           {"family", pat::FamilyId, 4, false}}};

// The names in order must match names in table->columns. Select looks them up to bind the probe,
// and a name without a match would leave fewer values than question marks.
struct IndexModel {
  const TableModel* table;
  int file;
  std::vector<std::string> order;  // SQLite columns in key order
};

// The position in this list matters: the random test takes entry 1 for sets on guarantor and
// status, and entry 3 for sets on the last name. Append new indexes at the end.
const std::vector<IndexModel> kIndexes = {
    {&kLedger, FN_PROC_LOG_IDX1, {"entry"}},
    {&kLedger, FN_PROC_LOG_IDX3, {"guarantor", "status", "posted"}},
    {&kLedger, FN_PROC_LOG_IDX6, {"claim", "entry"}},
    {&kPatient, FN_PAT_IDX2, {"last", "first", "mid"}},
    {&kPatient, FN_PAT_IDX3, {"family"}},
};

// The suffix follows each part, the last one included, so {"a", "b"} with ", " and " DESC" gives
// "a DESC, b DESC".
std::string Join(const std::vector<std::string>& parts, const std::string& sep,
                 const std::string& suffix = "") {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i] + suffix;
  return s;
}

// The engine's key value for an index: the record's bytes of each segment.
Record KeyOf(int file, const Record& record) {
  const schema::IndexDef* index = schema::FindIndex(file);
  Record key;
  for (int s = 0; s < index->segmentCount; ++s) {
    // Segments are joined without padding, in index order, so a shorter length cuts the key at a
    // column boundary. For guarantor, status and posted flag, 4 bytes cover the guarantor and 5
    // add the status.
    const auto& seg = index->segments[s];
    key.insert(key.end(), record.begin() + seg.offset, record.begin() + seg.offset + seg.length);
  }
  return key;
}

// Keeps one SQLite row per live record: the key columns to search and sort by, the position that
// breaks ties, and the whole record as a blob to compare with the engine's buffer.
class Oracle {
 public:
  explicit Oracle(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    for (const TableModel* t : {&kLedger, &kPatient}) {
      std::string cols;
      for (const Column& c : t->columns) {
        cols += std::string(c.name) + (c.text ? " TEXT COLLATE NOCASE, " : " INTEGER, ");
        // Swaps the trailing ", " for " PRIMARY KEY, ", turning "entry INTEGER, " into "entry
        // INTEGER PRIMARY KEY, ". Without the key, INSERT OR REPLACE in Put would add a second row
        // on a rewrite.
        if (&c == &t->columns[0]) cols.replace(cols.size() - 2, 2, " PRIMARY KEY, ");
      }
      Exec("CREATE TABLE " + std::string(t->sqlName) + "(" + cols + "pos INTEGER, rec BLOB)");
    }
    // These two indexes affect speed alone. The order of results comes from the ORDER BY that
    // Select writes out.
    Exec("CREATE INDEX l58 ON ledger(guarantor, status, posted, pos)");
    Exec("CREATE INDEX p20 ON patient(last, first, mid, pos)");
  }
  ~Oracle() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The caller owns the
  // statement and must finalize it.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    return st;
  }

  // Parameter n counts from 1, as SQLite does. Put and Select both bind through here, so stored
  // columns and probe values are converted the same way.
  static void BindColumn(sqlite3_stmt* st, int n, const Column& c, const Record& r) {
    if (c.text) {
      // For a one-byte column the call asks for two bytes and the next line cuts the result to one
      // character, so a byte of the following field can't get into the column.
      std::string text = rec::GetText(r.data(), r.size(), c.offset, c.width + (c.width == 1));
      if (c.width == 1) text = text.substr(0, 1);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the string is gone
      // before the statement runs.
      sqlite3_bind_text(st, n, text.c_str(), -1, SQLITE_TRANSIENT);
    } else if (c.width == 4) {
      // The value is read as signed, so a guarantor of -3 sorts before 0 instead of after the
      // largest positive id.
      sqlite3_bind_int64(st, n, rec::GetI32(r.data(), r.size(), c.offset));
    } else {
      // Single bytes sort by their unsigned value, so the status letters order as Z (90), e (101),
      // f (102), i (105).
      sqlite3_bind_int64(st, n, r[c.offset]);
    }
  }

  // Serves both adds and rewrites: a row with the same id is replaced, position included. Pass the
  // position the engine reports after the write, since equal keys are ordered by it.
  void Put(const TableModel& t, const Record& r, int32_t pos) {
    std::string names, marks;
    for (const Column& c : t.columns) {
      names += std::string(c.name) + ", ";
      marks += "?, ";
    }
    sqlite3_stmt* st = Prepare("INSERT OR REPLACE INTO " + std::string(t.sqlName) + "(" + names +
                               "pos, rec) VALUES(" + marks + "?, ?)");
    int n = 1;
    // Binds in the same column order as the loop that built the names. For the ledger that fills
    // parameters 1 to 5, leaving 6 for the position and 7 for the record.
    for (const Column& c : t.columns) BindColumn(st, n++, c, r);
    sqlite3_bind_int64(st, n++, pos);
    sqlite3_bind_blob(st, n, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // Deleting an id that has no row also ends in SQLITE_DONE, so a missing row is not noticed here
  // but by a later comparison.
  void Remove(const TableModel& t, int32_t id) {
    sqlite3_stmt* st =
        Prepare("DELETE FROM " + std::string(t.sqlName) + " WHERE " + t.columns[0].name + " = ?");
    sqlite3_bind_int64(st, 1, id);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // Records in the index's order, optionally restricted by a comparison of
  // the key (or of its first `parts` columns) with a probe record.
  std::vector<Record> Select(const IndexModel& ix, const char* op, const Record* probe,
                             size_t parts, bool descending, int limit = -1) {
    std::vector<std::string> order = ix.order;
    // The position goes last so that records with equal keys have one definite order. Without it
    // SQLite could return them in any order and the comparison would fail at random.
    order.push_back("pos");
    std::string sql = "SELECT rec FROM " + std::string(ix.table->sqlName);
    std::vector<const Column*> bound;
    if (probe != nullptr) {
      std::vector<std::string> lhs;
      for (size_t i = 0; i < parts; ++i) {
        lhs.push_back(ix.order[i]);
        // Collects the columns in key order, which can differ from their order in the table: the
        // claim index binds claim first, then entry.
        for (const Column& c : ix.table->columns) {
          if (ix.order[i] == c.name) bound.push_back(&c);
        }
      }
      std::vector<std::string> marks(parts, "?");
      // A row-value comparison goes left to right like a compound key: (3, 105, 0) >= (3, 102, 1)
      // holds, because 105 > 102 decides before the last column is looked at. Text columns compare
      // by the NOCASE collation they were created with.
      sql += " WHERE (" + Join(lhs, ", ") + ") " + op + " (" + Join(marks, ", ") + ")";
    }
    // DESC is put on the position too, so a descending result is the exact reverse of the
    // ascending one, ties included.
    sql += " ORDER BY " + Join(order, ", ", descending ? " DESC" : " ASC");
    if (limit >= 0) sql += " LIMIT " + std::to_string(limit);
    sqlite3_stmt* st = Prepare(sql);
    for (size_t i = 0; i < bound.size(); ++i)
      BindColumn(st, static_cast<int>(i + 1), *bound[i], *probe);
    std::vector<Record> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
      // Copies the bytes at once, because SQLite's blob pointer is no longer valid after the next
      // step or the finalize.
      rows.emplace_back(blob, blob + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return rows;
  }

  // Has no ORDER BY, so the caller must sort before comparing.
  std::vector<Record> All(const TableModel& t) {
    sqlite3_stmt* st = Prepare("SELECT rec FROM " + std::string(t.sqlName));
    std::vector<Record> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
      rows.emplace_back(blob, blob + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Each helper that changes data does so in the engine first, then copies the result and its file
// position to the oracle. The Check helpers ask both sides the same question and compare whole
// records.
class EngineVsSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs at the same time out of each other's directory. The
    // removal below clears what an aborted run with the same name left.
    dir_ = fs::temp_directory_path() /
           ("cuspora_diff_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_EQ(CdbCreateDatabase((dir_ / "db").c_str()), 1) << CdbLastAdminError();
    ASSERT_EQ(CDB_InitDataBase((dir_ / "db").c_str()), 1);
    session_ = CDB_StartSession(1);
    ASSERT_NE(session_, 0);
    ledger_ = CDB_OpenFile(session_, FN_PROC_LOG_DATA);
    patient_ = CDB_OpenFile(session_, FN_PAT_DATA);
    ASSERT_NE(ledger_, 0);
    ASSERT_NE(patient_, 0);
    oracle_ = std::make_unique<Oracle>(":memory:");
  }
  void TearDown() override {
    oracle_.reset();
    // The database is closed before its directory is deleted.
    CdbCloseDatabase();
    fs::remove_all(dir_);
  }

  CDB_HANDLE Handle(const TableModel& t) { return t.table == FN_PAT_DATA ? patient_ : ledger_; }
  int Error() { return CDB_GetLastErrorNum(session_); }

  Record NewLedger(int32_t entry) {
    Record r(proclog::kSize, 0);
    // Mixed case on purpose: the status is compared as a plain byte, so Z must come before the
    // lower-case letters, unlike in the name key.
    const char kStatus[] = {'f', 'i', 'Z', 'e'};
    rec::SetI32(r.data(), r.size(), proclog::PatientId, Pick(1, 500));
    rec::SetI32(r.data(), r.size(), proclog::EntryId, entry);
    // A small range of guarantors, some negative, so that keys repeat and
    // the signed order of ids is exercised.
    rec::SetI32(r.data(), r.size(), proclog::GuarantorId, Pick(-3, 25));
    r[proclog::Status] = static_cast<uint8_t>(kStatus[Pick(0, 3)]);
    r[proclog::PostedFlag] = static_cast<uint8_t>(Pick(0, 1));
    // About half the entries get claim 0, which gives the claim index one long run of equal first
    // parts that the entry id has to order.
    rec::SetI32(r.data(), r.size(), proclog::ClaimId, Pick(0, 1) ? 0 : Pick(1, 30));
    rec::SetI32(r.data(), r.size(), proclog::Date, 109514 + Pick(0, 9000));
    rec::SetI32(r.data(), r.size(), proclog::Amount, Pick(-50000, 50000));
    r[proclog::kSize - 1] = static_cast<uint8_t>(Pick(0, 255));  // a byte nothing names
    return r;
  }

  // For ASCII letters, toggling bit 0x20 switches case: S (0x53) becomes s (0x73). It would spoil
  // other characters, so pass letters alone.
  std::string RandomCase(std::string s) {
    for (char& c : s) {
      if (Pick(0, 2) == 0) c = static_cast<char>(c ^ 0x20);  // flip the letter's case
    }
    return s;
  }

  Record NewPatient(int32_t id) {
    // Some names are the start of others (Smith and Smithson, Brown and Browning, Ann and Anna),
    // which tests that the shorter name sorts first and that a set on Smith leaves out Smithson.
    static const char* kLast[] = {"Smith",  "Li",        "Okafor", "Nguyen", "Smithson",
                                  "Garcia", "Lindqvist", "Oduya",  "Brown",  "Browning"};
    static const char* kFirst[] = {"Ann", "Anna", "Bo", "Carla", "Dmitri", "Eve"};
    Record r(pat::kSize, 0);
    rec::SetI32(r.data(), r.size(), pat::PatientId, id);
    rec::SetI32(r.data(), r.size(), pat::FamilyId, Pick(1, 40));
    rec::SetText(r.data(), r.size(), pat::LastName, pat::LastNameWidth,
                 RandomCase(kLast[Pick(0, 9)]));
    rec::SetText(r.data(), r.size(), pat::FirstName, pat::FirstNameWidth,
                 RandomCase(kFirst[Pick(0, 5)]));
    rec::SetText(r.data(), r.size(), pat::MiddleInitial, pat::MiddleInitialWidth,
                 RandomCase(std::string(1, static_cast<char>('A' + Pick(0, 2)))));
    rec::SetI32(r.data(), r.size(), pat::BirthDate, 100000 + Pick(0, 20000));
    return r;
  }

  // Both ends are included. All draws share one generator, so adding, removing or reordering a
  // call changes the rest of the sequence.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Makes the record with this test's id current; false when it is not there.
  bool Locate(const TableModel& t, int32_t id, Record* buffer) {
    Record key(4);
    rec::SetI32(key.data(), 4, 0, id);
    // The buffer is sized to the full record length before the call, since the engine writes
    // through a bare pointer.
    buffer->assign(schema::FindTable(t.table)->recordLength, 0);
    return CDB_FindRec(Handle(t), t.identityIndex, key.data(), buffer->data()) != 0;
  }

  void Add(const TableModel& t, Record r, std::vector<int32_t>* ids) {
    ASSERT_NE(CDB_AddRec(Handle(t), r.data()), 0) << "error " << Error();
    // The position is read straight after the add, while the new record is still the current one.
    oracle_->Put(t, r, CDB_GetFilePos(Handle(t)));
    ids->push_back(rec::GetI32(r.data(), r.size(), t.identity));
  }

  void Rewrite(const TableModel& t, int32_t id) {
    Record r;
    // Locating comes first because CDB_WriteRec takes no key and writes over the current record.
    ASSERT_TRUE(Locate(t, id, &r)) << "id " << id << " error " << Error();
    // Keeps the id but draws the other fields again, so the record usually moves within the other
    // indexes.
    Record changed = t.table == FN_PAT_DATA ? NewPatient(id) : NewLedger(id);
    ASSERT_NE(CDB_WriteRec(Handle(t), changed.data()), 0) << "error " << Error();
    oracle_->Put(t, changed, CDB_GetFilePos(Handle(t)));
  }

  void Delete(const TableModel& t, std::vector<int32_t>* ids, size_t which) {
    // The id is copied out because the erase at the end removes its slot from the list.
    const int32_t id = (*ids)[which];
    Record r;
    ASSERT_TRUE(Locate(t, id, &r)) << "id " << id;
    ASSERT_NE(CDB_DeleteCurRec(Handle(t)), 0) << "error " << Error();
    oracle_->Remove(t, id);
    ids->erase(ids->begin() + static_cast<ptrdiff_t>(which));
  }

  // A probe key: usually the key of a live record, sometimes a new one.
  Record Probe(const IndexModel& ix, const std::vector<int32_t>& ids) {
    // Two times in three the probe comes from a live record. The rest are fresh keys, which may
    // match nothing and so reach the not-found results and the nearest-key cases.
    if (!ids.empty() && Pick(0, 2) != 0) {
      Record r;
      const int32_t id = ids[static_cast<size_t>(Pick(0, static_cast<int>(ids.size()) - 1))];
      EXPECT_TRUE(Locate(*ix.table, id, &r));
      if (ix.table->table == FN_PAT_DATA) {  // the same name in another case
        std::string last = RandomCase(rec::GetText(r.data(), r.size(), pat::LastName, 21));
        rec::SetText(r.data(), r.size(), pat::LastName, 21, last);
      }
      return r;
    }
    // The patient id 0 doesn't matter, as neither patient index in kIndexes has the id in its key.
    // The ledger entry can be live, deleted or never used, and below or above the whole range.
    return ix.table->table == FN_PAT_DATA ? NewPatient(0) : NewLedger(Pick(-5, 2000));
  }

  void CheckFind(const IndexModel& ix, const std::vector<int32_t>& ids) {
    const Record probe = Probe(ix, ids);
    const Record key = KeyOf(ix.file, probe);
    const size_t parts = ix.order.size();
    Record buffer(schema::FindTable(ix.table->table)->recordLength, 0);
    // Pairs each engine call with its SQL operator and direction. Among equal keys, = and >= must
    // land on the lowest position and <= on the highest, which is why the last one sorts
    // descending.
    struct Kind {
      const char* op;
      bool descending;
      int (*call)(CDB_HANDLE, int, const void*, void*);
    } kinds[] = {{"=", false, CDB_FindRec},
                 {">=", false, CDB_GreaterThanOrEqualRec},
                 {"<=", true, CDB_LessThanOrEqualRec}};
    for (const Kind& k : kinds) {
      auto expected = oracle_->Select(ix, k.op, &probe, parts, k.descending, 1);
      const int found = k.call(Handle(*ix.table), ix.file, key.data(), buffer.data());
      SCOPED_TRACE(std::string("find ") + k.op + " on index " + std::to_string(ix.file));
      if (expected.empty()) {
        EXPECT_EQ(found, 0);
        EXPECT_EQ(Error(), CDB_ERR_NOT_FOUND);
      } else {
        ASSERT_NE(found, 0) << "error " << Error();
        EXPECT_EQ(buffer, expected[0]);
        // The walk goes on from the record found.
        auto rest = oracle_->Select(ix, k.descending ? "<=" : ">=", &probe, parts, k.descending);
        // Makes rest[0] the record already in the buffer, so the loop starts at 1 and checks at
        // most five further steps. An equal find also continues under >=, since the walk doesn't
        // stop at the end of the equal keys.
        rest.erase(rest.begin(), std::find(rest.begin(), rest.end(), expected[0]));
        for (size_t i = 1; i < std::min<size_t>(rest.size(), 6); ++i) {
          auto step = k.descending ? CDB_PrevRec : CDB_NextRec;
          ASSERT_NE(step(Handle(*ix.table), ix.file, buffer.data()), 0) << "step " << i;
          EXPECT_EQ(buffer, rest[i]) << "step " << i;
        }
      }
    }
  }

  void CheckWalk(const IndexModel& ix, bool backward) {
    SCOPED_TRACE("walk of index " + std::to_string(ix.file) + (backward ? " backward" : ""));
    // With no probe there is no WHERE clause, so the operator and the count of 0 go unused and the
    // whole table comes back in index order.
    auto expected = oracle_->Select(ix, "", nullptr, 0, backward);
    Record buffer(schema::FindTable(ix.table->table)->recordLength, 0);
    std::vector<Record> got;
    auto first = backward ? CDB_LastRec : CDB_FirstRec;
    auto next = backward ? CDB_PrevRec : CDB_NextRec;
    for (int ok = first(Handle(*ix.table), ix.file, buffer.data()); ok != 0;
         ok = next(Handle(*ix.table), ix.file, buffer.data())) {
      got.push_back(buffer);
      // Ends a walk that goes round in circles. One record too many is let through, so that the
      // size check below reports the excess.
      ASSERT_LE(got.size(), expected.size() + 1);
    }
    // The walk must have stopped because the records ran out, not because of some other engine
    // error.
    EXPECT_EQ(Error(), CDB_ERR_NOT_FOUND);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "record " << i;
  }

  // A set over the first `columns` key parts (`length` key bytes).
  void CheckSet(const IndexModel& ix, const std::vector<int32_t>& ids, size_t columns, int length,
                bool fromLast) {
    SCOPED_TRACE("set on index " + std::to_string(ix.file) + " over " + std::to_string(length) +
                 " bytes" + (fromLast ? " from the last" : ""));
    const Record probe = Probe(ix, ids);
    const Record key = KeyOf(ix.file, probe);
    // The column count and the byte length must describe the same part of the key: SQLite compares
    // the first, the engine the second.
    auto expected = oracle_->Select(ix, "=", &probe, columns, fromLast);
    Record buffer(schema::FindTable(ix.table->table)->recordLength, 0);
    CDB_SET set = CDB_StartSet(Handle(*ix.table), ix.file, fromLast ? 1 : 0, key.data(),
                               buffer.data(), length);
    if (expected.empty()) {
      EXPECT_EQ(set, 0);
      return;
    }
    ASSERT_NE(set, 0) << "error " << Error();
    // CDB_StartSet has already put the first record of the set in the buffer, so it is counted
    // before stepping on.
    std::vector<Record> got{buffer};
    auto step = fromLast ? CDB_PrevRecInSet : CDB_NextRecInSet;
    while (step(set, buffer.data()) != 0) {
      got.push_back(buffer);
      ASSERT_LE(got.size(), expected.size() + 1);
    }
    CDB_EndSet(set);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;
  }

  fs::path dir_;
  CDB_SESSION session_ = 0;
  CDB_HANDLE ledger_ = 0;
  CDB_HANDLE patient_ = 0;
  std::unique_ptr<Oracle> oracle_;
  // The fixed seed makes a failure repeatable. Gtest builds a new fixture for each test, so both
  // tests start from the same state.
  std::mt19937 random_{424242};
};

TEST_F(EngineVsSqlite, RandomSequenceGivesTheSameResults) {
  std::vector<int32_t> ledgerIds, patientIds;
  int32_t nextEntry = 1, nextPatient = 1;
  const int kSteps = 2500;
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const bool onLedger = Pick(0, 1) == 0;
    const TableModel& t = onLedger ? kLedger : kPatient;
    std::vector<int32_t>& ids = onLedger ? ledgerIds : patientIds;
    // Out of 100 draws, 40 add, 15 rewrite, 12 delete, 18 find, 7 check a set and 8 may walk. Adds
    // outweigh deletes, so the tables grow.
    const int action = Pick(0, 99);
    // Adding while a table has fewer than five records also ensures that the picks from ids below
    // never face an empty list.
    if (action < 40 || ids.size() < 5) {
      // A failed ASSERT inside a helper returns from that helper alone. This wrapper ends the test
      // as well, before the two sides drift further apart.
      ASSERT_NO_FATAL_FAILURE(
          Add(t, onLedger ? NewLedger(nextEntry++) : NewPatient(nextPatient++), &ids));
    } else if (action < 55) {
      ASSERT_NO_FATAL_FAILURE(Rewrite(t, ids[static_cast<size_t>(Pick(0, int(ids.size()) - 1))]));
    } else if (action < 67) {
      ASSERT_NO_FATAL_FAILURE(Delete(t, &ids, static_cast<size_t>(Pick(0, int(ids.size()) - 1))));
    } else if (action < 85) {
      const IndexModel& ix = kIndexes[static_cast<size_t>(Pick(0, int(kIndexes.size()) - 1))];
      // The index is drawn without regard to the table chosen above, so the id list has to be
      // picked by the index's own table.
      ASSERT_NO_FATAL_FAILURE(CheckFind(ix, ix.table == &kLedger ? ledgerIds : patientIds));
    } else if (action < 92) {
      if (onLedger) {
        const IndexModel& ix = kIndexes[1];
        // The guarantor alone (4 bytes), or the guarantor and status (5).
        const bool withStatus = Pick(0, 1) == 0;
        ASSERT_NO_FATAL_FAILURE(
            CheckSet(ix, ledgerIds, withStatus ? 2 : 1, withStatus ? 5 : 4, Pick(0, 1) == 1));
      } else {
        // The last name, without regard to case (21 bytes).
        ASSERT_NO_FATAL_FAILURE(CheckSet(kIndexes[3], patientIds, 1, 21, Pick(0, 1) == 1));
      }
    } else if (step % 4 == 0) {
      const IndexModel& ix = kIndexes[static_cast<size_t>(Pick(0, int(kIndexes.size()) - 1))];
      ASSERT_NO_FATAL_FAILURE(CheckWalk(ix, Pick(0, 1) == 1));
    }
  }
  for (const IndexModel& ix : kIndexes) {
    ASSERT_NO_FATAL_FAILURE(CheckWalk(ix, false));
    ASSERT_NO_FATAL_FAILURE(CheckWalk(ix, true));
  }
  // Stored order holds exactly the live records.
  for (const TableModel* t : {&kLedger, &kPatient}) {
    auto expected = oracle_->All(*t);
    std::vector<Record> got;
    Record buffer(schema::FindTable(t->table)->recordLength, 0);
    // Passing the data file's own number in place of an index walks the records in stored order.
    for (int ok = CDB_FirstRec(Handle(*t), t->table, buffer.data()); ok != 0;
         ok = CDB_NextRec(Handle(*t), t->table, buffer.data())) {
      got.push_back(buffer);
    }
    // GCC 12 at -O2 warns falsely (-Wstringop-overread) on sorting byte
    // vectors; the comparison is std::vector's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
    std::sort(got.begin(), got.end());
    // SQLite gives no order here, so both lists are sorted and compared by content: a lost, extra
    // or stale record still shows up.
    std::sort(expected.begin(), expected.end());
#pragma GCC diagnostic pop
    EXPECT_EQ(got, expected) << t->sqlName;
  }
}

// The utilities' pattern: walk the ledger by index 56 and, while walking,
// rewrite each entry's guarantor and date and delete some entries. Every
// entry is visited once, in entry-id order, and the result equals SQLite's.
TEST_F(EngineVsSqlite, WalkWhileRewritingAndDeleting) {
  std::vector<int32_t> ids;
  // 7919 and 600 share no factor, so the formula gives each id from 1 to 600 exactly once,
  // starting 1, 120, 239.
  for (int i = 0; i < 600; ++i) {
    // Entry ids out of order, so that stored order differs from key order.
    ASSERT_NO_FATAL_FAILURE(Add(kLedger, NewLedger((i * 7919) % 600 + 1), &ids));
  }
  Record buffer(proclog::kSize, 0);
  std::vector<int32_t> visited;
  // This index is keyed on the entry id alone, so changing guarantor and date leaves the entry's
  // place in the walk as it was.
  for (int ok = CDB_FirstRec(ledger_, FN_PROC_LOG_IDX1, buffer.data()); ok != 0;
       ok = CDB_NextRec(ledger_, FN_PROC_LOG_IDX1, buffer.data())) {
    const int32_t id = rec::GetI32(buffer.data(), buffer.size(), proclog::EntryId);
    visited.push_back(id);
    ASSERT_LE(visited.size(), 600u);
    // Deletes 120 of the 600 entries. The next step must carry on from the place of the record
    // just deleted.
    if (id % 5 == 0) {
      ASSERT_NE(CDB_DeleteCurRec(ledger_), 0) << "error " << Error();
      oracle_->Remove(kLedger, id);
    } else {
      // The guarantor is the first part of another index's key, so this moves the entry there
      // while the walk goes on. The date is in none of the keys in kIndexes.
      rec::SetI32(buffer.data(), buffer.size(), proclog::GuarantorId, Pick(-3, 25));
      rec::SetI32(buffer.data(), buffer.size(), proclog::Date, 100000 + Pick(0, 5000));
      ASSERT_NE(CDB_WriteRec(ledger_, buffer.data()), 0) << "error " << Error();
      oracle_->Put(kLedger, buffer, CDB_GetFilePos(ledger_));
    }
  }
  // Deleted ids are expected too, because an entry is recorded as visited before it is removed.
  std::vector<int32_t> all(600);
  for (int i = 0; i < 600; ++i) all[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(visited, all);
  for (const IndexModel& ix : kIndexes) {
    // No patients are added in this test, so the patient indexes are left out.
    if (ix.table == &kLedger) {
      ASSERT_NO_FATAL_FAILURE(CheckWalk(ix, false));
    }
  }
}

}  // namespace
