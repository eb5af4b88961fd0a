// The engine's contract on one process: databases, sessions, codes, tables,
// records, walks, sets, variable-length records, serial ids and lock modes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/engine/tests/engine_test_util.h"

using namespace enginetest;

namespace {

// Builds a zeroed 558-byte record of table 18 with the id at byte 2, the family at 6, the last
// name at 10 and the first name at 31. A family of 0 means "same as the id", so a test that does
// not care about families gets a distinct one for each id. Byte 0 stays zero, which keeps the
// record clear of the reserved FF.
std::vector<uint8_t> Patient(uint32_t id, const char* last, const char* first = "",
                             uint32_t family = 0) {
  std::vector<uint8_t> r(558, 0);
  Put32(r, 2, id);
  Put32(r, 6, family ? family : id);
  PutText(r, 10, last);
  PutText(r, 31, first);
  return r;
}

// The id comes back unsigned, so a record stored with id -3 has to be compared with uint32_t(-3).
uint32_t IdOf(const std::vector<uint8_t>& r) { return Get32(r, 2); }

// Ids met by walking the patient table on `key` from its first record.
std::vector<uint32_t> WalkIds(CDB_HANDLE h, int key, bool backwards = false) {
  std::vector<uint32_t> ids;
  std::vector<uint8_t> buf(558);
  int ok = backwards ? CDB_LastRec(h, key, buf.data()) : CDB_FirstRec(h, key, buf.data());
  // Any failed step ends the loop, not just the end of the table. A caller that must know which
  // one it was reads the session's error number straight after the walk.
  while (ok) {
    ids.push_back(IdOf(buf));
    ok = backwards ? CDB_PrevRec(h, key, buf.data()) : CDB_NextRec(h, key, buf.data());
  }
  return ids;
}

}  // namespace

TEST(EngineDatabase, InitRecognisesADatabaseByItsCatalogue) {
  TempDb db;
  EXPECT_EQ(CDB_InitDataBase(db.dir().c_str()), 1);
  // A trailing slash on the directory name must not matter.
  EXPECT_EQ(CDB_InitDataBase((db.dir() + "/").c_str()), 1);
  CdbCloseDatabase();
  std::string empty = db.dir() + "/../empty";
  std::filesystem::create_directory(empty);
  EXPECT_EQ(CDB_InitDataBase(empty.c_str()), 2);
  EXPECT_EQ(CDB_InitDataBase((db.dir() + "/../missing").c_str()), 2);
  EXPECT_EQ(CDB_InitDataBase(nullptr), 2);
  // No database, no session.
  EXPECT_EQ(CDB_StartSession(1), 0);
  // Taking away the catalogue alone is enough: the table files are still in the directory, yet it
  // no longer counts as a database and the answer is 2, as for an empty or missing directory.
  std::filesystem::remove(db.file("catalog.cdb"));
  EXPECT_EQ(CDB_InitDataBase(db.dir().c_str()), 2);
}

TEST(EngineDatabase, CreateRefusesAnExistingDatabaseAndMakesEveryTable) {
  TempDb db;
  // TempDb has already made a database in this directory, so a second create has to answer 0 and
  // leave a message that says so.
  EXPECT_EQ(CdbCreateDatabase(db.dir().c_str()), 0);
  EXPECT_NE(std::string(CdbLastAdminError()).find("already"), std::string::npos);
  size_t count = 0;
  const schema::TableDef* all = schema::AllTables(&count);
  // The expected files come from the schema's own list, so a table added there is covered here
  // without a change. Each table needs a .dat and an .idx file.
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(std::filesystem::exists(db.file(std::string(all[i].fileName) + ".dat")));
    EXPECT_TRUE(std::filesystem::exists(db.file(std::string(all[i].fileName) + ".idx")));
  }
  EXPECT_EQ(CdbCheckDatabase(db.dir().c_str(), nullptr), 0);
}

TEST_F(EngineTest, SessionsKeepTheirOwnResultsAndAnEndedSessionGives12) {
  CDB_SESSION other = CDB_StartSession(1);
  ASSERT_NE(other, 0);
  // The failed open is recorded in session_ with its error, its result and the file number asked
  // for, while the other session still reads 0. Results kept in one shared place would break the
  // check on the other session below.
  EXPECT_EQ(CDB_OpenFile(session_, 9999), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_UNKNOWN_TABLE);
  EXPECT_EQ(CDB_GetLastResultNum(session_), CDB_ERR_UNKNOWN_TABLE);
  EXPECT_EQ(CDB_GetLastFileNum(session_), 9999);
  EXPECT_EQ(CDB_GetLastErrorNum(other), 0);
  EXPECT_EQ(CDB_EndSession(other), 1);
  // Once a session has ended there is nowhere to look its last error up, so the query itself
  // returns the no-session code. Ending it again or opening a table with it just gives 0.
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_NO_SESSION);
  EXPECT_EQ(CDB_GetLastResultNum(other), CDB_ERR_NO_SESSION);
  EXPECT_EQ(CDB_EndSession(other), 0);
  EXPECT_EQ(CDB_OpenFile(other, 18), 0);
}

TEST_F(EngineTest, TablesOpenByTableOrIndexNumberAndAClosedHandleGives26) {
  // 19 is an index of table 18. Opening by that number gives a handle on the whole table: a record
  // added through it is found through a handle opened as 18.
  CDB_HANDLE byIndex = CDB_OpenFile(session_, 19);
  ASSERT_NE(byIndex, 0);
  auto r = Patient(5, "Moreau");
  ASSERT_EQ(CDB_AddRec(byIndex, r.data()), 1);
  CDB_HANDLE byTable = Open(18);
  // A patient with id 0 and no name serves in these tests as a zeroed buffer of the right length
  // for reads.
  auto out = Patient(0, "");
  uint32_t id = 5;
  EXPECT_EQ(CDB_FindRec(byTable, 19, &id, out.data()), 1);
  EXPECT_EQ(out, r);
  EXPECT_EQ(CDB_CloseFile(byIndex), 1);
  // The handle is gone, but the error can still be read from the session that opened it.
  EXPECT_EQ(CDB_FirstRec(byIndex, 19, out.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_OPEN);
  EXPECT_EQ(CDB_CloseFile(byIndex), 0);
  // An unknown key file number of an open table is a bad argument.
  EXPECT_EQ(CDB_FirstRec(byTable, 49, out.data()), 0);
  // 49 is a real table elsewhere in the schema, but it is no key of table 18, so the handle has to
  // check the number against its own table.
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
}

TEST_F(EngineTest, ExclusiveOpenRefusesOtherSessionsWith46) {
  CDB_SESSION other = CDB_StartSession(1);
  // Exclusive use belongs to the session, not to the handle: another session is refused, while
  // session_ may open the table again, here by an index number. Both of its handles are closed
  // before the other session tries again. The end of the test turns the case round: a shared
  // handle held by one session refuses an exclusive open by another.
  CDB_HANDLE ex = CDB_OpenFileExclusive(session_, 18);
  ASSERT_NE(ex, 0);
  EXPECT_EQ(CDB_OpenFile(other, 18), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_EXCLUSIVE);
  EXPECT_EQ(CDB_GetLastFileNum(other), 18);
  CDB_HANDLE again = CDB_OpenFile(session_, 19);  // the same session may
  EXPECT_NE(again, 0);
  CDB_CloseFile(ex);
  CDB_CloseFile(again);
  CDB_HANDLE shared = CDB_OpenFile(other, 18);
  ASSERT_NE(shared, 0);
  EXPECT_EQ(CDB_OpenFileExclusive(session_, 18), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_EXCLUSIVE);
}

TEST_F(EngineTest, RecordsAreStoredByteForByteAndFFRecordsAreRefused) {
  CDB_HANDLE h = Open(55);
  std::vector<uint8_t> r(154);
  // Stepping by 7 gives 154 different byte values, so a shifted or swapped byte shows up in the
  // comparison. Byte 146 becomes FF (146 * 7 + 1 = 1023, low byte 255), which also shows that FF
  // is refused in the first byte only.
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 7 + 1);
  r[0] = 0xFE;  // only FF is reserved
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  std::vector<uint8_t> bad = r;
  bad[0] = 0xFF;
  EXPECT_EQ(CDB_AddRec(h, bad.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_FF_RECORD);
  EXPECT_EQ(CDB_WriteRec(h, bad.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_FF_RECORD);
  std::vector<uint8_t> out(154);
  ASSERT_EQ(CDB_FirstRec(h, 0, out.data()), 1);
  EXPECT_EQ(out, r);
  // The first record of table 55 starts right behind its 220-byte header, and file positions count
  // from the start of the file.
  EXPECT_EQ(CDB_GetFilePos(h), 220);
  // Null buffers are bad arguments, not crashes.
  EXPECT_EQ(CDB_FirstRec(h, 0, nullptr), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(CDB_AddRec(h, nullptr), 0);
}

// The count of changes a program reads around a command, and the hook it
// sets before each change: a refused change leaves the table as it was and
// is not counted; failed changes are not counted either.
int g_hookCalls = 0;
// What CountingHook answers: 0 refuses the change, 1 lets it through. Both globals outlive a test,
// so a test sets them before it installs the hook.
int g_hookAnswer = 1;
int CountingHook() {
  ++g_hookCalls;
  return g_hookAnswer;
}

TEST_F(EngineTest, ChangesAreCountedAndTheChangeHookCanRefuseThem) {
  CDB_HANDLE h = Open(18);
  // The test compares differences from this value, so it does not matter what was counted before.
  // Two adds, one rewrite and one delete make 4; the add of a record starting with FF fails and
  // adds nothing.
  const uint64_t start = CdbRecordChanges();
  std::vector<uint8_t> smith = Patient(1, "SMITH"), jones = Patient(2, "JONES");
  ASSERT_EQ(CDB_AddRec(h, smith.data()), 1);
  ASSERT_EQ(CDB_AddRec(h, jones.data()), 1);
  std::vector<uint8_t> buf(558);
  ASSERT_EQ(CDB_FirstRec(h, 0, buf.data()), 1);
  PutText(buf, 31, "ANN");
  ASSERT_EQ(CDB_WriteRec(h, buf.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(h), 1);
  std::vector<uint8_t> bad = smith;
  bad[0] = 0xFF;
  EXPECT_EQ(CDB_AddRec(h, bad.data()), 0);
  EXPECT_EQ(CdbRecordChanges() - start, 4u);

  g_hookCalls = 0;
  g_hookAnswer = 0;
  // From here each change asks the hook first. The refused add, rewrite and delete make three
  // calls, yet the count of changes stays at 4.
  CdbSetChangeHook(CountingHook);
  std::vector<uint8_t> brown = Patient(3, "BROWN");
  EXPECT_EQ(CDB_AddRec(h, brown.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_REFUSED);
  ASSERT_EQ(CDB_FirstRec(h, 0, buf.data()), 1);
  std::vector<uint8_t> before = buf;
  PutText(buf, 31, "BOB");
  EXPECT_EQ(CDB_WriteRec(h, buf.data()), 0);
  EXPECT_EQ(CDB_DeleteCurRec(h), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_REFUSED);
  EXPECT_EQ(g_hookCalls, 3);
  EXPECT_EQ(CdbRecordChanges() - start, 4u);
  // SMITH was first in stored order and was deleted above, and BROWN was refused, so JONES with id
  // 2 is the only record left. Reading it once more shows that the refused rewrite did not reach
  // the stored bytes either.
  EXPECT_EQ(WalkIds(h, 0), std::vector<uint32_t>{IdOf(before)});
  ASSERT_EQ(CDB_FirstRec(h, 0, buf.data()), 1);
  EXPECT_EQ(buf, before);

  g_hookAnswer = 1;
  EXPECT_EQ(CDB_AddRec(h, brown.data()), 1);
  EXPECT_EQ(g_hookCalls, 4);
  EXPECT_EQ(CdbRecordChanges() - start, 5u);
  // The hook is set without naming a session or a handle, so it has to be taken out before other
  // tests make changes.
  CdbSetChangeHook(nullptr);
}

TEST_F(EngineTest, FixedDataFilesHaveTheirHeaderThenSlotsAndDeletedSlotsStartWithFFFF) {
  CDB_HANDLE a = Open(49);
  std::vector<uint8_t> r(178, 0);
  PutText(r, 6, "1 Main Street");
  // The same buffer is added twice, yet the two stored records differ: each add puts the next
  // serial id at byte 2.
  ASSERT_EQ(CDB_AddRec(a, r.data()), 1);
  ASSERT_EQ(CDB_AddRec(a, r.data()), 1);
  CDB_HANDLE l = Open(55);
  std::vector<uint8_t> e(154, 0);
  Put32(e, 6, 77);
  ASSERT_EQ(CDB_AddRec(l, e.data()), 1);
  CDB_CloseFile(a);
  CDB_CloseFile(l);
  auto addr = ReadFile(db_->file("address.dat"));
  // In this table the header is as long as a record, 178 bytes, so the slots start at 178 and 356.
  // The ledger below shows that this is no general rule: its header has 220 bytes and its records
  // 154.
  ASSERT_EQ(addr.size(), 178u + 2 * 178);
  EXPECT_EQ(addr[178], 0);
  EXPECT_EQ(Get32(addr, 178 + 2), 1u);  // the engine gave ids 1 and 2
  EXPECT_EQ(Get32(addr, 356 + 2), 2u);
  EXPECT_EQ(Get32(addr, 20), 2u);  // the serial number
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&addr[178 + 6])), "1 Main Street");
  auto ledger = ReadFile(db_->file("proc_log.dat"));
  ASSERT_EQ(ledger.size(), 220u + 154);
  EXPECT_EQ(Get32(ledger, 220 + 6), 77u);

  a = Open(49);
  uint32_t id = 1;
  ASSERT_EQ(CDB_FindRec(a, 50, &id, r.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(a), 1);
  CDB_CloseFile(a);
  addr = ReadFile(db_->file("address.dat"));
  // A delete marks the slot where it lies. The second record stays at 356 and the file is not
  // closed up.
  EXPECT_EQ(addr[178], 0xFF);
  EXPECT_EQ(addr[179], 0xFF);
  EXPECT_EQ(addr[356], 0);
}

TEST_F(EngineTest, SerialIdsComeFromByte20AndOtherTablesKeepTheCallersIds) {
  // The tables whose ids the engine gives out, with their record length and the place of the id in
  // the record. Table 1 keeps it at byte 50, the others at byte 2.
  struct Case {
    int table;
    uint32_t length;
    size_t idOffset;
  };
  for (Case c : {Case{1, 318, 50}, Case{38, 210, 2}, Case{49, 178, 2}, Case{268, 468, 2}}) {
    SCOPED_TRACE(c.table);
    CDB_HANDLE h = Open(c.table);
    std::vector<uint8_t> r(c.length, 0);
    // The caller's 999 must not survive: the add writes the id it gave back into the caller's
    // buffer. The second add therefore starts from a buffer holding 1 and leaves 2 in it.
    Put32(r, c.idOffset, 999);
    PutText(r, c.table == 1 ? 0 : 10, "x");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    EXPECT_EQ(Get32(r, c.idOffset), 1u);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    EXPECT_EQ(Get32(r, c.idOffset), 2u);
    EXPECT_EQ(CdbGetSerialNumber(h), 2u);
    CDB_CloseFile(h);
    // A utility sets the serial number in the file directly.
    std::string dat = std::string(CDB_GetDataFileName(c.table)) + ".dat";
    // The table is closed while its file is patched and opened again afterwards, so the add below
    // works from the number in the file: 500 there makes the next id 501.
    auto bytes = ReadFile(dat);
    uint32_t v = 500;
    std::memcpy(&bytes[20], &v, 4);
    WriteFile(dat, bytes);
    h = Open(c.table);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    EXPECT_EQ(Get32(r, c.idOffset), 501u);
    std::vector<uint8_t> out(c.length);
    // The id index: the id alone, for employers behind the kind byte.
    std::vector<uint8_t> key(8, 0);
    // For table 38 the id starts at byte 1 of the key. The byte before it stays 0, which fits
    // because the record was filled with zeros too.
    Put32(key, c.table == 38 ? 1 : 0, 501);
    // The id index is the table number plus one in all four cases: 2, 39, 50 and 269.
    int keyFile = c.table == 1 ? 2 : c.table + 1;
    EXPECT_EQ(CDB_FindRec(h, keyFile, key.data(), out.data()), 1);
    // The admin add keeps the id and carries the serial number up to it (an
    // id below the serial number leaves it alone); a raise is never a lowering.
    Put32(r, c.idOffset, 7000);
    ASSERT_EQ(CdbAddRecordKeepId(h, r.data(), 0), 1);
    EXPECT_EQ(CdbGetSerialNumber(h), 7000u);
    Put32(r, c.idOffset, 300);
    ASSERT_EQ(CdbAddRecordKeepId(h, r.data(), 0), 1);
    EXPECT_EQ(CdbGetSerialNumber(h), 7000u);
    ASSERT_EQ(CdbRaiseSerialNumber(h, 8000), 1);
    ASSERT_EQ(CdbRaiseSerialNumber(h, 10), 1);  // never lowered
    EXPECT_EQ(CdbGetSerialNumber(h), 8000u);
    CDB_CloseFile(h);
  }
  // Table 18 takes the other way: the add leaves the caller's 4242 in the buffer.
  CDB_HANDLE p = Open(18);
  auto r = Patient(4242, "Keep");
  ASSERT_EQ(CDB_AddRec(p, r.data()), 1);
  EXPECT_EQ(IdOf(r), 4242u);
}

TEST_F(EngineTest, WalksFollowTheIndexOrderBothWaysAndEndWith101) {
  CDB_HANDLE h = Open(18);
  // The ids are added out of order so that stored order and index order differ. Otherwise a walk
  // along the wrong one would go unnoticed.
  for (uint32_t id : {30u, 10u, 20u, 40u}) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  EXPECT_EQ(WalkIds(h, 19), (std::vector<uint32_t>{10, 20, 30, 40}));
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  EXPECT_EQ(WalkIds(h, 19, true), (std::vector<uint32_t>{40, 30, 20, 10}));
  // Key 0 and the table's own number both mean stored order, as this line and the next show.
  EXPECT_EQ(WalkIds(h, 0), (std::vector<uint32_t>{30, 10, 20, 40}));
  EXPECT_EQ(WalkIds(h, 18, true), (std::vector<uint32_t>{40, 20, 10, 30}));
  // After the end the position stays on the last record.
  auto buf = Patient(0, "");
  ASSERT_EQ(CDB_LastRec(h, 19, buf.data()), 1);
  // The failed step past the end must not move the position. Prev then goes from 40 to 30; had the
  // position slipped behind the last record, Prev would return 40 again.
  EXPECT_EQ(CDB_NextRec(h, 19, buf.data()), 0);
  ASSERT_EQ(CDB_PrevRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 30u);
  // Switching keys continues from the current record in the other order.
  uint32_t id = 20;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, buf.data()), 1);
  ASSERT_EQ(CDB_NextRec(h, 0, buf.data()), 1);
  // In stored order (30, 10, 20, 40) the record after 20 is 40, while by id it would be 30, so
  // this shows which order the step took.
  EXPECT_EQ(IdOf(buf), 40u);
}

TEST_F(EngineTest, FindsMatchEqualGreaterOrEqualAndLessOrEqualKeys) {
  CDB_HANDLE h = Open(18);
  for (uint32_t id : {10u, 20u, 30u}) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  struct Case {
    // The cases cover a key that is stored, keys between two records and keys beyond either end.
    // {1, -5, 10} also needs a signed comparison: read as unsigned, -5 would be larger than each
    // stored id and nothing would be found.
    int which;  // 0 equal, 1 greater or equal, 2 less or equal
    int32_t key;
    uint32_t expect;  // 0: not found
  } cases[] = {{0, 20, 20}, {0, 25, 0},  {1, 25, 30}, {1, 30, 30}, {1, 31, 0},
               {1, -5, 10}, {2, 25, 20}, {2, 10, 10}, {2, 9, 0},   {2, 1000, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.which << " " << c.key);
    auto buf = Patient(0, "");
    int ok = c.which == 0   ? CDB_FindRec(h, 19, &c.key, buf.data())
             : c.which == 1 ? CDB_GreaterThanOrEqualRec(h, 19, &c.key, buf.data())
                            : CDB_LessThanOrEqualRec(h, 19, &c.key, buf.data());
    if (c.expect == 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
    } else {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(IdOf(buf), c.expect);
    }
  }
  // Integer keys compare as signed numbers.
  auto neg = Patient(uint32_t(-3), "Neg");
  ASSERT_EQ(CDB_AddRec(h, neg.data()), 1);
  // Compared as unsigned, -3 would be the largest id and come last in the walk instead of first.
  EXPECT_EQ(WalkIds(h, 19).front(), uint32_t(-3));
}

TEST_F(EngineTest, TheNameIndexIgnoresCaseAndEqualKeysWalkInStoredOrder) {
  CDB_HANDLE h = Open(18);
  const char* names[] = {"smith", "Jones", "SMITH", "Smith", "adams"};
  for (uint32_t i = 0; i < 5; ++i) {
    auto r = Patient(i + 1, names[i], "Ann");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  // The order is adams (5), Jones (2), then the three spellings of smith as they were stored: 1,
  // 3, 4. The backward walk is the exact reverse, so records with equal keys turn round as well.
  EXPECT_EQ(WalkIds(h, 20), (std::vector<uint32_t>{5, 2, 1, 3, 4}));
  EXPECT_EQ(WalkIds(h, 20, true), (std::vector<uint32_t>{4, 3, 1, 2, 5}));
  // The key holds the last name in its first 21 bytes and the first name behind it, the same
  // spacing as bytes 10 and 31 of the record. The rest stays zero, as in the stored names.
  std::vector<uint8_t> key(38, 0);
  std::memcpy(key.data(), "SmItH", 5);
  std::memcpy(key.data() + 21, "ANN", 3);
  auto buf = Patient(0, "");
  // Among equal keys an exact find gives the first stored record, 1, and less-or-equal gives the
  // last, 4. A caller can so enter the group from either end.
  ASSERT_EQ(CDB_FindRec(h, 20, key.data(), buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 1u);
  ASSERT_EQ(CDB_LessThanOrEqualRec(h, 20, key.data(), buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 4u);
}

TEST_F(EngineTest, DeletingTheCurrentRecordLetsTheWalkGoOnWithTheNextOne) {
  CDB_HANDLE h = Open(18);
  for (uint32_t id = 1; id <= 6; ++id) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  // The order of the two rounds matters. The walk on 19 meets all six records and deletes 2, 4 and
  // 6; the walk on 0 then deletes nothing and meets the three that are left.
  for (int key : {19, 0}) {
    SCOPED_TRACE(key);
    // Delete every even record while walking; the walk meets every record once.
    std::vector<uint32_t> seen;
    auto buf = Patient(0, "");
    for (int ok = CDB_FirstRec(h, key, buf.data()); ok; ok = CDB_NextRec(h, key, buf.data())) {
      seen.push_back(IdOf(buf));
      if (IdOf(buf) % 2 == 0 && key == 19) {
        ASSERT_EQ(CDB_DeleteCurRec(h), 1);
      }
    }
    EXPECT_EQ(seen.size(), key == 19 ? 6u : 3u);
  }
  EXPECT_EQ(WalkIds(h, 19), (std::vector<uint32_t>{1, 3, 5}));
  // Nothing to delete or rewrite twice.
  auto buf = Patient(0, "");
  uint32_t id = 3;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, buf.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(h), 1);
  // After a delete the position still marks the place for the next step, but there is no record
  // there to delete or rewrite, so both calls report that there is no current record.
  EXPECT_EQ(CDB_DeleteCurRec(h), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NO_CURRENT);
  EXPECT_EQ(CDB_WriteRec(h, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NO_CURRENT);
  // Previous also steps over the deleted record.
  ASSERT_EQ(CDB_PrevRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 1u);
}

TEST_F(EngineTest, ARewriteKeepsThePositionOnTheRecordAtItsNewKey) {
  CDB_HANDLE h = Open(18);
  // The families are 110, 120, 130 and 140, in the same order as the ids.
  for (uint32_t id : {10u, 20u, 30u, 40u}) {
    auto r = Patient(id, "N", "", 100 + id);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  // Walking the family index, move family 120 behind 140.
  auto buf = Patient(0, "");
  uint32_t fam = 120;
  ASSERT_EQ(CDB_FindRec(h, 21, &fam, buf.data()), 1);
  // The rewrite changes the very key being walked. The position goes along to 150, so nothing
  // follows and Prev finds 140. Had it stayed at the old place, the next step would have returned
  // 130.
  Put32(buf, 6, 150);
  ASSERT_EQ(CDB_WriteRec(h, buf.data()), 1);
  EXPECT_EQ(CDB_NextRec(h, 21, buf.data()), 0);  // nothing after 150
  ASSERT_EQ(CDB_PrevRec(h, 21, buf.data()), 1);
  EXPECT_EQ(Get32(buf, 6), 140u);
  // Rewriting a field outside the walked key keeps the walk's order.
  std::vector<uint32_t> seen;
  for (int ok = CDB_FirstRec(h, 19, buf.data()); ok; ok = CDB_NextRec(h, 19, buf.data())) {
    seen.push_back(IdOf(buf));
    // All records end up with the same family, which changes the family index at every step. The
    // walk runs on the id index and still has to meet each record once, in order.
    Put32(buf, 6, 999);
    ASSERT_EQ(CDB_WriteRec(h, buf.data()), 1);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30, 40}));
}

TEST_F(EngineTest, EveryHandleKeepsItsOwnPosition) {
  // Two handles in one session and a third in another, all on the same table. The adds come before
  // the first reads, so the third handle's walk starts after them and its steps are not
  // interrupted by error 160.
  CDB_HANDLE a = Open(18), b = Open(18);
  CDB_SESSION other = CDB_StartSession(1);
  CDB_HANDLE c = Open(18, other);
  for (uint32_t id = 1; id <= 5; ++id) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(a, r.data()), 1);
  }
  auto ra = Patient(0, ""), rb = Patient(0, ""), rc = Patient(0, "");
  ASSERT_EQ(CDB_FirstRec(a, 19, ra.data()), 1);
  ASSERT_EQ(CDB_LastRec(b, 19, rb.data()), 1);
  ASSERT_EQ(CDB_FirstRec(c, 0, rc.data()), 1);
  ASSERT_EQ(CDB_NextRec(a, 19, ra.data()), 1);
  ASSERT_EQ(CDB_PrevRec(b, 19, rb.data()), 1);
  ASSERT_EQ(CDB_NextRec(c, 0, rc.data()), 1);
  ASSERT_EQ(CDB_NextRec(c, 0, rc.data()), 1);
  EXPECT_EQ(IdOf(ra), 2u);
  EXPECT_EQ(IdOf(rb), 4u);
  EXPECT_EQ(IdOf(rc), 3u);
  // b deletes its record: a, still on 2, goes on to 3; b goes on to 5.
  ASSERT_EQ(CDB_DeleteCurRec(b), 1);
  // The delete through b belongs to the same session as a, so a's step succeeds and is not refused
  // with 160.
  ASSERT_EQ(CDB_NextRec(a, 19, ra.data()), 1);
  EXPECT_EQ(IdOf(ra), 3u);
  ASSERT_EQ(CDB_NextRec(a, 19, ra.data()), 1);
  EXPECT_EQ(IdOf(ra), 5u);
  ASSERT_EQ(CDB_NextRec(b, 19, rb.data()), 1);
  EXPECT_EQ(IdOf(rb), 5u);
}

TEST_F(EngineTest, AWalkGets160WhenAnotherSessionChangedTheTable) {
  CDB_SESSION other = CDB_StartSession(1);
  // Two handles for the walking session and one for the other, so the test can tell a change made
  // by the session itself from a change made outside it.
  CDB_HANDLE mine = Open(18), mine2 = Open(18), theirs = Open(18, other);
  for (uint32_t id = 1; id <= 4; ++id) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(mine, r.data()), 1);
  }
  auto buf = Patient(0, "");
  ASSERT_EQ(CDB_FirstRec(mine, 19, buf.data()), 1);
  // Changes of the walking session, also through another handle, are no surprise.
  auto r = Patient(9, "Own");
  ASSERT_EQ(CDB_AddRec(mine2, r.data()), 1);
  ASSERT_EQ(CDB_NextRec(mine, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 2u);
  // Another session's change is reported once, on the next step.
  auto o = Patient(7, "Other");
  ASSERT_EQ(CDB_AddRec(theirs, o.data()), 1);
  // The refused step leaves the position on 2 and uses up the warning, so the same call repeated
  // goes on to 3. A program that walks a shared table has to expect this and try the step again.
  EXPECT_EQ(CDB_NextRec(mine, 19, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_INDEX_CHANGED);
  EXPECT_EQ(CDB_GetLastFileNum(session_), 18);
  ASSERT_EQ(CDB_NextRec(mine, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 3u);
  // A fresh start of the walk is not a step: no 160.
  ASSERT_EQ(CDB_FirstRec(theirs, 19, o.data()), 1);
  ASSERT_EQ(CDB_DeleteCurRec(theirs), 1);
  // The other session has just deleted record 1, but First takes its position afresh, so it
  // returns 2 without a warning.
  ASSERT_EQ(CDB_FirstRec(mine, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 2u);
}

TEST_F(EngineTest, SetsWalkTheRecordsSharingAKeyPrefix) {
  CDB_HANDLE h = Open(55);
  // Ledger entries of guarantors 5 and 6 (index 58 begins with the guarantor).
  uint32_t entry = 1;
  // Entries are numbered 1 to 6 in this order, so guarantor 5 owns 2, 3 and 5, and guarantor 6
  // owns 1 and 6. The groups are mixed in stored order, so a set that followed the file would
  // return the wrong entries.
  for (uint32_t guar : {6u, 5u, 5u, 7u, 5u, 6u}) {
    std::vector<uint8_t> r(154, 0);
    Put32(r, 6, entry++);
    Put32(r, 10, guar);
    r[14] = 'f';
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  uint32_t five = 5;
  std::vector<uint8_t> buf(154);
  // The fourth argument chooses the end to start from, 0 for the first record and 1 for the last;
  // the final one is the number of key bytes that must match. Starting a set already reads a
  // record into the buffer, so the list below is filled from it before the first step.
  CDB_SET s = CDB_StartSet(h, 58, 0, &five, buf.data(), 4);
  ASSERT_NE(s, 0);
  std::vector<uint32_t> ids{Get32(buf, 6)};
  while (CDB_NextRecInSet(s, buf.data())) ids.push_back(Get32(buf, 6));
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 5}));
  // From the last, backwards; another set keeps its own position meanwhile.
  uint32_t six = 6;
  CDB_SET last = CDB_StartSet(h, 58, 1, &five, buf.data(), 4);
  ASSERT_NE(last, 0);
  EXPECT_EQ(Get32(buf, 6), 5u);
  CDB_SET sixes = CDB_StartSet(h, 58, 0, &six, buf.data(), 4);
  ASSERT_NE(sixes, 0);
  EXPECT_EQ(Get32(buf, 6), 1u);
  // The set of guarantor 6 was started in between and read entry 1, but this set still stands on
  // entry 5 and steps back to 3.
  ASSERT_EQ(CDB_PrevRecInSet(last, buf.data()), 1);
  EXPECT_EQ(Get32(buf, 6), 3u);
  // The set's record is the handle's current record: it can be rewritten.
  Put32(buf, 2, 1234);
  // The handle's current record is that of the latest set step, entry 3, so this is the one
  // rewritten. Both sets go on from their own places afterwards.
  ASSERT_EQ(CDB_WriteRec(h, buf.data()), 1);
  ASSERT_EQ(CDB_NextRecInSet(sixes, buf.data()), 1);
  EXPECT_EQ(Get32(buf, 6), 6u);
  EXPECT_EQ(CDB_NextRecInSet(sixes, buf.data()), 0);
  ASSERT_EQ(CDB_PrevRecInSet(last, buf.data()), 1);
  EXPECT_EQ(Get32(buf, 6), 2u);
  EXPECT_EQ(CDB_PrevRecInSet(last, buf.data()), 0);
  // No record with the prefix: no set.
  uint32_t none = 99;
  EXPECT_EQ(CDB_StartSet(h, 58, 0, &none, buf.data(), 4), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  // A longer prefix (guarantor and status) and the whole index.
  std::vector<uint8_t> key(6, 0);
  Put32(key, 0, 5);
  key[4] = 'f';
  // The status byte follows the guarantor in the key, so five bytes narrow the set to one status.
  // With a length of 0 no key is needed and the whole index is the set.
  EXPECT_NE(CDB_StartSet(h, 58, 0, key.data(), buf.data(), 5), 0);
  EXPECT_NE(CDB_StartSet(h, 58, 0, nullptr, buf.data(), 0), 0);
  EXPECT_EQ(CDB_EndSet(s), 1);
  // An ended set can be neither stepped nor ended again; both calls answer 0.
  EXPECT_EQ(CDB_NextRecInSet(s, buf.data()), 0);
  EXPECT_EQ(CDB_EndSet(s), 0);
  // Sets on the data file are refused.
  EXPECT_EQ(CDB_StartSet(h, 55, 0, &five, buf.data(), 4), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
}

TEST_F(EngineTest, ASetStepAfterDeletingItsRecordReturnsTheFollowingOne) {
  CDB_HANDLE h = Open(55);
  for (uint32_t e = 1; e <= 4; ++e) {
    std::vector<uint8_t> r(154, 0);
    Put32(r, 6, e);
    Put32(r, 10, 8);
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  }
  uint32_t g = 8;
  std::vector<uint8_t> buf(154);
  CDB_SET s = CDB_StartSet(h, 58, 0, &g, buf.data(), 4);
  std::vector<uint32_t> seen;
  int ok = s != 0;
  while (ok) {
    seen.push_back(Get32(buf, 6));
    // The delete goes through the handle and the step through the set. The set has to keep its
    // place although its record is gone: a step that lost it would skip entries or stop early, and
    // the list of four would come out short.
    EXPECT_EQ(CDB_DeleteCurRec(h), 1);
    ok = CDB_NextRecInSet(s, buf.data());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(CDB_FirstRec(h, 0, buf.data()), 0);
}

TEST_F(EngineTest, VariableLengthRecordsKeepTheirLengthAndRawLayout) {
  CDB_HANDLE h = Open(262);
  // 215 bytes is the fixed part of a record in this table, so b has no variable part and a has 85
  // bytes of it. The dates at byte 6, 1000 and 900, make index order the reverse of stored order.
  std::vector<uint8_t> a(300, 'a'), b(215, 0);
  Put32(a, 2, 11);
  Put32(a, 6, 1000);
  Put32(b, 2, 12);
  Put32(b, 6, 900);
  ASSERT_EQ(CDB_AddVRec(h, a.data(), int(a.size())), 1);
  ASSERT_EQ(CDB_AddVRec(h, b.data(), int(b.size())), 1);
  EXPECT_EQ(CDB_AddVRec(h, a.data(), 0), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_LENGTH);
  // Walk by the audit index (date first): b, then a.
  std::vector<uint8_t> fixed(215), whole(1000);
  // Walks fill only the fixed part, so a buffer of 215 bytes is enough here. The full length is
  // asked for separately, and the whole record is then read into a larger buffer.
  ASSERT_EQ(CDB_FirstRec(h, 263, fixed.data()), 1);
  EXPECT_EQ(Get32(fixed, 2), 12u);
  ASSERT_EQ(CDB_NextRec(h, 263, fixed.data()), 1);
  EXPECT_EQ(CDB_GetVarRecLength(h), 300);
  ASSERT_EQ(CDB_ReadEntireVarRec(h, whole.data()), 1);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), whole.begin()));
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), a.begin()));
  // Same length: rewritten in place; another length: moved.
  a[250] = 'z';
  int32_t posA = CDB_GetFilePos(h);
  ASSERT_EQ(CDB_WriteVRec(h, a.data(), 300), 1);
  EXPECT_EQ(CDB_GetFilePos(h), posA);
  std::vector<uint8_t> longer(400, 'q');
  // The first 215 bytes are kept, so the keys do not change and the move comes from the new length
  // alone.
  std::memcpy(longer.data(), a.data(), 215);
  ASSERT_EQ(CDB_WriteVRec(h, longer.data(), 400), 1);
  EXPECT_NE(CDB_GetFilePos(h), posA);
  EXPECT_EQ(CDB_GetVarRecLength(h), 400);
  CDB_CloseFile(h);

  // The raw file: header, then FA FA records; the moved-away record no
  // longer starts with FA FA and holds nothing that looks like a record.
  auto raw = ReadFile(db_->file("Proclog3.dat"));
  const uint32_t header = schema::FindTable(262)->headerSize;
  std::vector<std::pair<uint32_t, uint32_t>> found;  // (offset, length)
  // After a hit the loop jumps over the whole record, one byte less because the loop itself adds
  // one. The stored length counts 10 bytes of frame as well: 215 becomes 225 and 400 becomes 410.
  for (size_t p = 0; p + 1 < raw.size(); ++p) {
    if (raw[p] == 0xFA && raw[p + 1] == 0xFA) {
      uint32_t L = Get32(raw, p + 2);
      found.emplace_back(uint32_t(p), L);
      p += L - 1;
    }
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, header + 310);
  EXPECT_EQ(found[0].second, 225u);
  EXPECT_EQ(found[1].first, header + 310 + 225);
  EXPECT_EQ(found[1].second, 410u);
  // The 310 bytes the first record used to fill stay in the file as dead space in front of the two
  // live records: 310 + 225 + 410 behind the header.
  EXPECT_EQ(raw.size(), header + 310 + 225 + 410);
  EXPECT_TRUE(std::equal(longer.begin(), longer.end(), raw.begin() + found[1].first + 10));
}

TEST_F(EngineTest, RewritingTheFixedPartOfAVariableLengthRecordKeepsItsText) {
  CDB_HANDLE h = Open(44);
  std::vector<uint8_t> note(36, 0);
  note[0] = 1;
  Put32(note, 2, 77);
  const char* text = "the patient asked for a morning appointment";
  // The text goes in without a closing zero, so the stored length alone says where it ends.
  note.insert(note.end(), text, text + std::strlen(text));
  ASSERT_EQ(CDB_AddVRec(h, note.data(), int(note.size())), 1);
  std::vector<uint8_t> fixed(36);
  ASSERT_EQ(CDB_FirstRec(h, 45, fixed.data()), 1);
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), note.begin()));
  Put32(fixed, 6, 12345);  // the note's date
  // A plain rewrite replaces just the 36 fixed bytes it is given. The length and the text behind
  // them must stay, which the comparison of the whole record checks.
  ASSERT_EQ(CDB_WriteRec(h, fixed.data()), 1);
  ASSERT_EQ(CDB_GetVarRecLength(h), int(note.size()));
  std::vector<uint8_t> whole(note.size());
  ASSERT_EQ(CDB_ReadEntireVarRec(h, whole.data()), 1);
  Put32(note, 6, 12345);
  EXPECT_EQ(whole, note);
  // A plain add on a variable-length table stores the fixed part.
  ASSERT_EQ(CDB_AddRec(h, fixed.data()), 1);
  // The add leaves the handle on the new record, so this is the length of the new one and not of
  // the note above.
  EXPECT_EQ(CDB_GetVarRecLength(h), 36);
}

TEST_F(EngineTest, NotesSetsUseTheTypeAndIdPrefix) {
  CDB_HANDLE h = Open(44);
  // Stores a note with its type in byte 0, a four-byte id from byte 2 and the text from byte 36
  // on.
  auto note = [&](uint8_t type, const char* id, const char* text) {
    std::vector<uint8_t> r(36, 0);
    r[0] = type;
    std::memcpy(&r[2], id, 4);
    r.insert(r.end(), text, text + std::strlen(text));
    ASSERT_EQ(CDB_AddVRec(h, r.data(), int(r.size())), 1);
  };
  note('3', "EMP1", "first shift");
  note('3', "EMP2", "other");
  note('3', "EMP1", "second shift, longer text");
  note(1, "\x05\0\0\0", "ledger note");
  // The key has the type and the id side by side, without the byte that lies between them in the
  // record, so five bytes select one type and one id.
  std::vector<uint8_t> key{'3', 'E', 'M', 'P', '1'};
  std::vector<uint8_t> buf(36);
  CDB_SET s = CDB_StartSet(h, 45, 0, key.data(), buf.data(), 5);
  ASSERT_NE(s, 0);
  std::vector<int> lengths{CDB_GetVarRecLength(h)};
  while (CDB_NextRecInSet(s, buf.data())) lengths.push_back(CDB_GetVarRecLength(h));
  EXPECT_EQ(lengths, (std::vector<int>{36 + 11, 36 + 25}));
}

TEST_F(EngineTest, ReadByPositionSetCurrentAndMidset) {
  CDB_HANDLE h = Open(18);
  std::vector<int32_t> pos;
  for (uint32_t id = 1; id <= 10; ++id) {
    auto r = Patient(id * 10, "N");
    ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
    // An add leaves the handle on the new record, so its position can be noted here. pos[i]
    // belongs to id (i + 1) * 10, and pos[4] to 50.
    pos.push_back(CDB_GetFilePos(h));
  }
  auto buf = Patient(0, "");
  ASSERT_EQ(CDB_ReadRec(h, pos[4], buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 50u);
  ASSERT_EQ(CDB_NextRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 60u);
  // Three bytes into a record is not the start of one, so the position is refused.
  EXPECT_EQ(CDB_ReadRec(h, pos[4] + 3, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
  // Remember a walk's place, work elsewhere, and come back with SETCURI,
  // using the walk's own copy of the record (whose key has since changed).
  uint32_t id = 30;
  ASSERT_EQ(CDB_FindRec(h, 19, &id, buf.data()), 1);
  int32_t remembered = CDB_GetFilePos(h);
  auto walkCopy = buf;
  // The stored id becomes 95 while walkCopy still says 30. Placed by the copy, the walk continues
  // after 30 and returns 40; placed by the stored record, it continues after 95 and returns 100.
  Put32(buf, 2, 95);
  ASSERT_EQ(CDB_WriteRec(h, buf.data()), 1);
  ASSERT_EQ(CDB_LastRec(h, 0, buf.data()), 1);
  ASSERT_EQ(CDB_SETCURI(h, 18, remembered, walkCopy.data(), int(walkCopy.size())), 1);
  ASSERT_EQ(CDB_NextRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 40u);
  // Without a record the stored one sets the place; UPDCURI re-reads it.
  ASSERT_EQ(CDB_SETCURI(h, 18, remembered, nullptr, 0), 1);
  ASSERT_EQ(CDB_NextRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 100u);
  ASSERT_EQ(CDB_SETCURI(h, 18, remembered, walkCopy.data(), 558), 1);
  // The place was set by the old key 30. Re-reading the stored record moves it to 95, so the step
  // back gives 90 and not 20.
  ASSERT_EQ(CDB_UPDCURI(h, 19, 0), 1);
  ASSERT_EQ(CDB_PrevRec(h, 19, buf.data()), 1);
  EXPECT_EQ(IdOf(buf), 90u);
  // MIDSET: half way through index 19.
  // Order now: 10 20 40 50 60 70 80 90 95 100; rank 5 is 70.
  ASSERT_EQ(CDB_MIDSET(h, 19, 1, 2), 1) << CDB_GetLastErrorNum(session_);
  // Half of ten records is rank 5, counted from 0. That is id 70, the seventh record added, hence
  // pos[6].
  ASSERT_EQ(CDB_GetFilePos(h), pos[6]);
  // A fraction above one lies outside the index and is refused.
  EXPECT_EQ(CDB_MIDSET(h, 19, 3, 2), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
}

TEST_F(EngineTest, RecordLocksBetweenSessionsGive42) {
  CDB_SESSION other = CDB_StartSession(1);
  CDB_HANDLE a = Open(18), b = Open(18, other);
  for (uint32_t id = 1; id <= 3; ++id) {
    auto r = Patient(id, "N");
    ASSERT_EQ(CDB_AddRec(a, r.data()), 1);
  }
  // In mode 2 a read also locks the record it returns.
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  EXPECT_EQ(CDB_GetLockMode(session_), 2);
  auto buf = Patient(0, "");
  uint32_t id = 2;
  ASSERT_EQ(CDB_FindRec(a, 19, &id, buf.data()), 1);  // locks record 2
  auto ob = Patient(0, "");
  // Reading without locking is allowed; rewriting or deleting is not.
  ASSERT_EQ(CDB_FindRec(b, 19, &id, ob.data()), 1);
  EXPECT_EQ(CDB_WriteRec(b, ob.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_LOCKED);
  EXPECT_EQ(CDB_DeleteCurRec(b), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_LOCKED);
  // A locking read meets the lock and leaves the position alone.
  ASSERT_EQ(CDB_LKISAM(other, 2), 1);
  ASSERT_EQ(CDB_FirstRec(b, 19, ob.data()), 1);
  // The first read has already locked record 1 for this session; the step now meets record 2, held
  // by the other one. The buffer still shows 1, and once the lock is freed the walk goes on to 2,
  // so nothing was skipped.
  EXPECT_EQ(CDB_NextRec(b, 19, ob.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_LOCKED);
  EXPECT_EQ(IdOf(ob), 1u);
  // The holder rewrites freely; freeing its locks lets the other go on.
  ASSERT_EQ(CDB_WriteRec(a, buf.data()), 1);
  // Mode 0 releases the locks the session holds, not only its wish for new ones. Without this the
  // other session could not go on to record 2.
  ASSERT_EQ(CDB_LKISAM(session_, 0), 1);
  EXPECT_EQ(CDB_GetLockMode(session_), 0);
  EXPECT_EQ(CDB_NextRec(b, 19, ob.data()), 0);  // a's rewrite changed the table
  EXPECT_EQ(CDB_GetLastErrorNum(other), CDB_ERR_INDEX_CHANGED);
  ASSERT_EQ(CDB_NextRec(b, 19, ob.data()), 1);
  EXPECT_EQ(IdOf(ob), 2u);
  // Now b holds 1 and 2; unlocking the current record frees 2 only.
  ASSERT_EQ(CDB_UnlockCurRecord(b), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  // Record 2 was unlocked by itself and can be taken, while record 1 stays locked by the other
  // session until that session ends.
  EXPECT_EQ(CDB_FindRec(a, 19, &id, buf.data()), 1);
  id = 1;
  EXPECT_EQ(CDB_FindRec(a, 19, &id, buf.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_LOCKED);
  // Ending a session frees its locks.
  CDB_EndSession(other);
  EXPECT_EQ(CDB_FindRec(a, 19, &id, buf.data()), 1);
}

TEST_F(EngineTest, LockModesForSuspendAndResumeAreKept) {
  struct Case {
    // Pairs of the mode set and the mode read back, run in this order. Codes 6, 8, 7 and 14 each
    // follow a fresh 5 and read back as 2, 3, 4 and 11, so the mode a program reads need not be
    // the code it passed.
    int set, expect;
  } cases[] = {{2, 2}, {5, 5}, {6, 2}, {5, 5}, {8, 3}, {5, 5}, {7, 4}, {5, 5}, {14, 11}, {0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(CDB_LKISAM(session_, c.set), 1) << c.set;
    EXPECT_EQ(CDB_GetLockMode(session_), c.expect) << c.set;
  }
  EXPECT_EQ(CDB_LKISAM(session_, 9), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
  // Suspended (5): reads take no new locks but keep those held.
  CDB_SESSION other = CDB_StartSession(1);
  CDB_HANDLE a = Open(18), b = Open(18, other);
  auto r = Patient(1, "N");
  ASSERT_EQ(CDB_AddRec(a, r.data()), 1);
  auto r2 = Patient(2, "N");
  ASSERT_EQ(CDB_AddRec(a, r2.data()), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  uint32_t id = 1;
  ASSERT_EQ(CDB_FindRec(a, 19, &id, r.data()), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 5), 1);
  id = 2;
  // This read happens while locking is suspended, so record 2 stays free and the other session can
  // rewrite it. Record 1 was read before the suspension and is still refused at the end.
  ASSERT_EQ(CDB_FindRec(a, 19, &id, r.data()), 1);
  ASSERT_EQ(CDB_FindRec(b, 19, &id, r2.data()), 1);
  EXPECT_EQ(CDB_WriteRec(b, r2.data()), 1);
  id = 1;
  ASSERT_EQ(CDB_FindRec(b, 19, &id, r2.data()), 1);
  EXPECT_EQ(CDB_WriteRec(b, r2.data()), 0);
}

namespace {
std::vector<std::string> g_events;
// The value is only compared with what comes back and is not used as a window.
HWND__* const kWatcher = reinterpret_cast<HWND__*>(0x1234);
// Keeps a line only if both the window and the message number match, so an event sent elsewhere or
// under another number would make the count in the test fall short.
void Poster(HWND__* w, unsigned message, const char* line) {
  if (w == kWatcher && message == CDB_WM_LOCKEVENT) g_events.push_back(line);
}
}  // namespace

TEST_F(EngineTest, LockEventsReachTheAuditWindowAsMessage1147) {
  g_events.clear();
  CDB_SetLockEventPoster(Poster);
  CDB_HANDLE h = Open(18);
  auto r = Patient(1, "N");
  ASSERT_EQ(CDB_AddRec(h, r.data()), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  ASSERT_EQ(CDB_FirstRec(h, 19, r.data()), 1);  // not audited yet
  EXPECT_TRUE(g_events.empty());
  ASSERT_EQ(CDB_StartAudit(kWatcher), 1);
  // Three events fall between start and stop: this unlock, the lock taken by the next read and the
  // freeing of locks by mode 0. The lock taken before the audit began and the one taken after it
  // stopped must not appear.
  ASSERT_EQ(CDB_UnlockCurRecord(h), 1);
  ASSERT_EQ(CDB_FirstRec(h, 19, r.data()), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 0), 1);
  ASSERT_EQ(CDB_StopAudit(kWatcher), 1);
  ASSERT_EQ(CDB_LKISAM(session_, 2), 1);
  ASSERT_EQ(CDB_FirstRec(h, 19, r.data()), 1);
  CDB_SetLockEventPoster(nullptr);
  ASSERT_EQ(g_events.size(), 3u);
  std::string s = std::to_string(session_);
  // rfind from position 0 matches only at the very start, so the line has to begin with the
  // session number.
  EXPECT_EQ(g_events[0].rfind(s, 0), 0u) << g_events[0];
  EXPECT_NE(g_events[0].find("UNLOCKED"), std::string::npos);
  EXPECT_NE(g_events[1].find("LOCKED"), std::string::npos);
  EXPECT_NE(g_events[1].find(" 18 "), std::string::npos);
  EXPECT_NE(g_events[2].find("FREED"), std::string::npos);
  // The audit was already stopped above, so there is nothing left to stop.
  EXPECT_EQ(CDB_StopAudit(kWatcher), 0);
}

TEST_F(EngineTest, AccessModesWithinOneProcess) {
  EXPECT_EQ(CDB_GetAccessMode(session_), 1);
  CDB_SESSION other = CDB_StartSession(1);
  EXPECT_EQ(CDB_SetAccessMode(session_, 2), 1);
  EXPECT_EQ(CDB_GetAccessMode(session_), 2);
  // Mode 2 on one session does not shut out another session of the same process: it can still open
  // the table and add to it.
  CDB_HANDLE h = Open(18, other);  // sessions of one process coexist
  auto r = Patient(1, "N");
  EXPECT_EQ(CDB_AddRec(h, r.data()), 1);
  EXPECT_EQ(CDB_SetAccessMode(session_, 1), 1);
  EXPECT_EQ(CDB_SetAccessMode(session_, 3), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_BAD_ARGUMENT);
}

TEST_F(EngineTest, DataFileNamesAndRecreatingAnOpenTable) {
  EXPECT_EQ(std::string(CDB_GetDataFileName(262)), db_->dir() + "/Proclog3");
  // 50 is an index of the address table, so the name can be asked for by index number as well. It
  // comes with the directory but without an extension; callers add .dat or .idx themselves.
  EXPECT_EQ(std::string(CDB_GetDataFileName(50)), db_->dir() + "/address");
  EXPECT_EQ(std::string(CDB_GetDataFileName(55)), db_->dir() + "/proc_log");
  EXPECT_EQ(CDB_GetDataFileName(9999), nullptr);
  CDB_HANDLE h = Open(262);
  std::vector<uint8_t> a(215, 1);
  ASSERT_EQ(CDB_AddVRec(h, a.data(), 215), 1);
  ASSERT_EQ(CDB_AddVRec(h, a.data(), 215), 1);
  ASSERT_EQ(CDB_FirstRec(h, 0, a.data()), 1);
  // The audit clearing deletes both files and creates the table afresh.
  std::string base = CDB_GetDataFileName(262);
  ASSERT_EQ(std::remove((base + ".dat").c_str()), 0);
  ASSERT_EQ(std::remove((base + ".idx").c_str()), 0);
  // The handle h stays open while its table is created anew. Its next step is refused with 160,
  // since its old place means nothing in the new file, and a fresh start then finds the table
  // empty.
  ASSERT_EQ(CDB_CreateFile(262), 1);
  EXPECT_EQ(CDB_NextRec(h, 0, a.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_INDEX_CHANGED);
  EXPECT_EQ(CDB_FirstRec(h, 0, a.data()), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_NOT_FOUND);
  CDB_SESSION own = CDB_StartSession(1);
  CDB_HANDLE h2 = Open(262, own);
  ASSERT_EQ(CDB_AddVRec(h2, a.data(), 215), 1);
  // The old handle finds a record that another session added after the table was created anew, so
  // it works on the new files without being opened again.
  ASSERT_EQ(CDB_FirstRec(h, 263, a.data()), 1);
  EXPECT_EQ(CDB_CreateFile(9999), 0);
  // This call takes a session, so the reason for the failure can be read back from it;
  // CDB_CreateFile above has only its return value.
  EXPECT_EQ(CDB_CREIFIL(session_, 9999), 0);
  EXPECT_EQ(CDB_GetLastErrorNum(session_), CDB_ERR_UNKNOWN_TABLE);
  EXPECT_EQ(CDB_CREIFIL(session_, 69), 1);
}
