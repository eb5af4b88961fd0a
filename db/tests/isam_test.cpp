// The ISAM access layer over a real practice database in a scratch
// directory, with the scripted front end answering the layer's messages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winext.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"
#include "platform/engine/include/engine_admin.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture object for each test, so each one starts with an empty database
// of its own. SetUp prepares the database but opens no ISAM session; a test that needs one calls
// OPNISAM itself.
class IsamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/cuspora-isam-XXXXXX";
    root_ = mkdtemp(name);
    data_ = root_ + "/data";
    // The database has to exist before CDB_InitDataBase can take it up. If an assertion fails
    // here, GoogleTest skips the test body but still runs TearDown.
    ASSERT_EQ(CdbCreateDatabase(data_.c_str()), 1) << CdbLastAdminError();
    SetPlatformOption("data", data_.c_str());
    SetPlatformOption("export", (root_ + "/export").c_str());
    ASSERT_EQ(CDB_InitDataBase(data_.c_str()), 1);
  }

  void TearDown() override {
    // Some tests close the session themselves or never open one, hence the check. The session goes
    // first, then the database, and the directory last, when its files are no longer in use.
    if (CURISAM() != 0) CLSISAM();
    ResetDesktop();
    CdbCloseDatabase();
    SetPlatformOption("data", nullptr);
    SetPlatformOption("export", nullptr);
    // With an error code, remove_all reports a failure there and doesn't throw, so a leftover file
    // can't fail a test that has passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Answers for the message boxes the next steps show.
  void Answer(const std::string& answers) {
    char error[256] = "";
    // A fatal failure leaves only this helper, not the test that called it.
    ASSERT_TRUE(StartScriptedFrontEnd(answers.c_str(), "answers", error, sizeof error)) << error;
  }

  // The bytes that aren't set stay zero, so first name and initial are empty. The name index test
  // depends on that.
  static std::vector<uint8_t> Patient(int32_t id, int32_t family, const char* last) {
    std::vector<uint8_t> r(pat::kSize, 0);
    rec::SetI32(r.data(), r.size(), pat::PatientId, id);
    rec::SetI32(r.data(), r.size(), pat::FamilyId, family);
    rec::SetText(r.data(), r.size(), pat::LastName, pat::LastNameWidth, last);
    return r;
  }

  static std::vector<uint8_t> Entry(int32_t entry, int32_t guarantor) {
    std::vector<uint8_t> r(proclog::kSize, 0);
    rec::SetI32(r.data(), r.size(), proclog::EntryId, entry);
    rec::SetI32(r.data(), r.size(), proclog::GuarantorId, guarantor);
    // Every entry gets the same status and a zero posted flag, so entries of one guarantor have
    // equal keys in index 3 and only the order of adding tells them apart.
    rec::SetU8(r.data(), r.size(), proclog::Status, 'f');
    return r;
  }

  std::string root_;
  std::string data_;
};

// A data file number and the numbers of its indexes must lead to the same descriptor: 19, 21 and
// 27 all give the patient table. The numbers 28, 119 and 262 belong to no table and give null.
TEST_F(IsamTest, FileNumbersMapToTheirTables) {
  struct Case {
    int fileNumber;
    TableDesc* desc;
  } cases[] = {{1, &TD_PROCCODE},  {5, &TD_PROCCODE}, {19, &TD_PAT},      {21, &TD_PAT},
               {27, &TD_PAT},      {45, &TD_NOTES},   {58, &TD_PROC_LOG}, {76, &TD_AGING},
               {275, &TD_INSPLAN}, {287, &TD_CLAIM},  {28, nullptr},      {119, nullptr},
               {262, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(DescForFile(c.fileNumber), c.desc) << c.fileNumber;
  EXPECT_EQ(TD_NOTES.mode, 5);
  EXPECT_EQ(TD_TABLE92.mode, 5);
  EXPECT_EQ(TD_PAT.slot, 4);
  EXPECT_EQ(TD_PROC_LOG.slot, 15);
}

// The fixture has opened no session, so each call must fail with 12. BLDKEY returns a pointer and
// shows the failure as null. The file number stays 0 here, unlike in the next test, where a
// session is open.
TEST_F(IsamTest, WithoutASessionEveryOperationGives12) {
  uint8_t buffer[pat::kSize];
  EXPECT_EQ(FRSREC(FN_PAT_IDX1, buffer), 12);
  EXPECT_EQ(isamError, 12);
  EXPECT_EQ(isamFileNum, 0);
  EXPECT_EQ(OPNFIL(&TD_PAT), 12);
  EXPECT_EQ(BLDKEY(FN_PAT_IDX1, buffer), nullptr);
  EXPECT_EQ(DCLSETS(2), 12);
  EXPECT_EQ(CLSISAM(), 12);
}

TEST_F(IsamTest, ATableThatIsNotOpenGives26WithTheFileNumberAsked) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  uint8_t buffer[pat::kSize];
  EXPECT_EQ(FRSREC(FN_PAT_IDX1, buffer), 26);
  EXPECT_EQ(isamError, 26);
  EXPECT_EQ(isamFileNum, FN_PAT_IDX1);
  // A position of 0 is also what a failure looks like, so a caller has to read isamError to tell.
  // isamResult stays 0 even though isamError is 26.
  EXPECT_EQ(GETFPOS(FN_PAT_DATA), 0);
  EXPECT_EQ(isamResult, 0);
  EXPECT_EQ(isamError, 26);
  // Closing a table that is not open is no error and clears the state.
  EXPECT_EQ(CLSFIL(&TD_PAT), 0);
  EXPECT_EQ(isamResult, 0);
  EXPECT_EQ(isamError, 0);
  EXPECT_EQ(isamFileNum, 0);
}

// The expected values keep retries times pause at 2000 or below. For 10 and 500 the pause drops to
// 200, giving 10 * 200 = 2000. For 20 and 150 the pause stays and the retries drop to 13, as 13 *
// 150 = 1950 while 14 * 150 = 2100. The pair 100 and 20 gives exactly 2000 and is left alone.
TEST_F(IsamTest, RetrySettingsKeepTheRetriesOfOneOperationNearTwoSeconds) {
  struct Case {
    int retry;  // -1: not set
    int pause;
    int32_t expectRetry;
    int32_t expectPause;
  } cases[] = {{-1, -1, 10, 0}, {10, 500, 10, 200}, {20, 150, 13, 150},
               {5, 0, 5, 0},    {0, 100, 0, 100},   {100, 20, 100, 20}};
  for (const Case& c : cases) {
    if (c.retry >= 0) {
      CSP_WriteSettingInt("CSCTREEM", "RETRY", c.retry);
      CSP_WriteSettingInt("CSCTREEM", "PAUSE", c.pause);
    } else {
      // Settings outlive a single case, so the unset case has to clear both values before the
      // defaults of 10 and 0 can show.
      CSP_WriteSettingStr("CSCTREEM", "RETRY", nullptr);
      CSP_WriteSettingStr("CSCTREEM", "PAUSE", nullptr);
    }
    LoadRetrySettings();
    EXPECT_EQ(isamRetryCount, c.expectRetry) << c.retry << "/" << c.pause;
    EXPECT_EQ(isamPause, c.expectPause) << c.retry << "/" << c.pause;
  }
}

TEST_F(IsamTest, RecordOperationsWalkAndChangeTheTable) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  ASSERT_EQ(OPNFIL(&TD_PAT), 0);
  // The ids are added out of order, so the walk can only give 1, 2, 3 if it follows the index and
  // not the order of adding.
  for (auto [id, name] : {std::pair{3, "Cole"}, {1, "Abel"}, {2, "Baker"}}) {
    std::vector<uint8_t> p = Patient(id, id, name);
    ASSERT_EQ(ADDREC(FN_PAT_DATA, p.data()), 0);
  }
  std::vector<uint8_t> r(pat::kSize);
  std::vector<int32_t> ids;
  for (int s = FRSREC(FN_PAT_IDX1, r.data()); s == 0; s = NXTREC(FN_PAT_IDX1, r.data()))
    ids.push_back(rec::GetI32(r.data(), r.size(), pat::PatientId));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  // 101 marks the end of the walk here, and further down a key that isn't found.
  EXPECT_EQ(isamError, 101);

  int32_t key = 2;
  // EQLREC makes the record current. RWTREC, GETFPOS and DELREC take no key and act on that
  // current record, so the order of these steps matters.
  ASSERT_EQ(EQLREC(FN_PAT_IDX1, BLDKEY(FN_PAT_IDX1, &key), r.data()), 0);
  rec::SetText(r.data(), r.size(), pat::FirstName, pat::FirstNameWidth, "Ann");
  ASSERT_EQ(RWTREC(FN_PAT_DATA, r.data()), 0);
  int32_t position = GETFPOS(FN_PAT_DATA);
  std::vector<uint8_t> again(pat::kSize);
  ASSERT_EQ(REDREC(FN_PAT_DATA, position, again.data()), 0);
  EXPECT_EQ(rec::GetText(again.data(), again.size(), pat::FirstName, pat::FirstNameWidth), "Ann");
  ASSERT_EQ(DELREC(FN_PAT_DATA), 0);
  EXPECT_EQ(EQLREC(FN_PAT_IDX1, &key, r.data()), 101);
  EXPECT_EQ(CLSFIL(&TD_PAT), 0);
}

// The six entries split by guarantor into 1, 3, 6 for 7, then 2, 5 for 8, and 4 for 9. Set 0 walks
// guarantor 7 and set 1 guarantor 8 on the same index, and switching between them must lose
// neither place.
TEST_F(IsamTest, SelectedSetsKeepTheirOwnPositions) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  ASSERT_EQ(OPNFIL(&TD_PROC_LOG), 0);
  int32_t entry = 1;
  for (int32_t guarantor : {7, 8, 7, 9, 8, 7}) {
    std::vector<uint8_t> e = Entry(entry++, guarantor);
    ASSERT_EQ(ADDREC(FN_PROC_LOG_DATA, e.data()), 0);
  }
  ASSERT_EQ(DCLSETS(2), 0);
  std::vector<uint8_t> r(proclog::kSize);
  auto entryId = [&] { return rec::GetI32(r.data(), r.size(), proclog::EntryId); };
  int32_t seven = 7, eight = 8;
  ASSERT_EQ(SELSET(0), 0);
  // The length 4 limits the comparison to the guarantor id, the first part of the 6-byte key.
  // NXTSET then stays within that guarantor and takes no key again.
  ASSERT_EQ(FRSSET(FN_PROC_LOG_IDX3, &seven, r.data(), 4), 0);
  EXPECT_EQ(entryId(), 1);
  ASSERT_EQ(SELSET(1), 0);
  ASSERT_EQ(FRSSET(FN_PROC_LOG_IDX3, &eight, r.data(), 4), 0);
  EXPECT_EQ(entryId(), 2);
  ASSERT_EQ(SELSET(0), 0);
  ASSERT_EQ(NXTSET(FN_PROC_LOG_IDX3, r.data()), 0);
  EXPECT_EQ(entryId(), 3);
  ASSERT_EQ(SELSET(1), 0);
  ASSERT_EQ(NXTSET(FN_PROC_LOG_IDX3, r.data()), 0);
  EXPECT_EQ(entryId(), 5);
  EXPECT_EQ(NXTSET(FN_PROC_LOG_IDX3, r.data()), 101);
  // Set 1 has just run out, which must not end set 0: it still has entry 6 to give.
  ASSERT_EQ(SELSET(0), 0);
  ASSERT_EQ(NXTSET(FN_PROC_LOG_IDX3, r.data()), 0);
  EXPECT_EQ(entryId(), 6);
  EXPECT_EQ(RELSETS(), 0);
  CLSFIL(&TD_PROC_LOG);
}

TEST_F(IsamTest, SetDeclarationsAndSelectionCodes) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  // 220 is the largest number accepted, both for declaring and for selecting; 221 gives 185. A
  // second declaration before RELSETS gives 184, and after the release it succeeds.
  EXPECT_EQ(DCLSETS(221), 185);
  EXPECT_EQ(DCLSETS(220), 0);
  EXPECT_EQ(SELSET(0), 0);
  EXPECT_EQ(DCLSETS(2), 184);
  EXPECT_EQ(SELSET(221), 185);
  EXPECT_EQ(RELSETS(), 0);
  EXPECT_EQ(DCLSETS(2), 0);
  // A set beyond the set table is refused, not written past it.
  ASSERT_EQ(OPNFIL(&TD_CLAIM), 0);
  EXPECT_EQ(SELSET(220), 0);  // selector 255: slot 22 + 255 lies beyond
  int32_t key = 1;
  uint8_t buffer[claim::kSize];
  EXPECT_EQ(FRSSET(FN_CLAIM_IDX3, &key, buffer, 4), 185);
  RELSETS();
  CLSFIL(&TD_CLAIM);
}

// The lock is held by a second session of the same process, so the test needs no other program.
// Both sessions turn locking on with mode 2 before they read.
TEST_F(IsamTest, ALockedRecordIsRetriedThenReported) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  ASSERT_EQ(OPNFIL(&TD_PAT), 0);
  std::vector<uint8_t> p = Patient(5, 5, "Locke");
  ASSERT_EQ(ADDREC(FN_PAT_DATA, p.data()), 0);

  // A second session reads the record with locking enabled and holds it.
  CDB_SESSION other = CDB_StartSession(1);
  ASSERT_NE(other, 0);
  CDB_LKISAM(other, 2);
  CDB_HANDLE handle = CDB_OpenFile(other, 18);
  std::vector<uint8_t> held(pat::kSize);
  // The read itself takes the lock, so locking has to be on before this line.
  ASSERT_NE(CDB_FirstRec(handle, FN_PAT_IDX1, held.data()), 0);

  // Three retries keep the wait for the lock short.
  CSP_WriteSettingInt("CSCTREEM", "RETRY", 3);
  LoadRetrySettings();
  ASSERT_EQ(LKISAM(2), 0);
  std::vector<uint8_t> r(pat::kSize);
  EXPECT_EQ(FRSREC(FN_PAT_IDX1, r.data()), 42);
  EXPECT_EQ(isamError, 42);

  // FindRecord asks whether to try again; "No" ends it with 42.
  Answer("message No \"~in use\"\n");
  int32_t key = 5;
  EXPECT_EQ(FindRecord(nullptr, &TD_PAT, FN_PAT_IDX1, &key, 4, r.data()), 42);
  EXPECT_EQ(ScriptedFailureCount(), 0);

  // Turning locking off in the other session releases its record, and the same read that gave 42
  // now succeeds.
  CDB_LKISAM(other, 0);
  EXPECT_EQ(FRSREC(FN_PAT_IDX1, r.data()), 0);
  LKISAM(0);
  CDB_CloseFile(handle);
  CDB_EndSession(other);
  CLSFIL(&TD_PAT);
}

TEST_F(IsamTest, FindRecordOfAMissingKeyShowsNothing) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  // The empty script expects no message box; the failure count checked below would show one that
  // came up.
  Answer("");
  // OpenTable and CloseTable return 1 for success, where OPNFIL and CLSFIL return 0.
  ASSERT_EQ(OpenTable(&TD_PAT), 1);
  int32_t key = 77;
  std::vector<uint8_t> r(pat::kSize);
  EXPECT_EQ(FindRecord(nullptr, &TD_PAT, FN_PAT_IDX1, &key, 4, r.data()), 101);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  EXPECT_EQ(CloseTable(&TD_PAT), 1);
}

TEST_F(IsamTest, FindRecordWithAKeyShorterThanTheIndexKey) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  Answer("");
  ASSERT_EQ(OpenTable(&TD_PAT), 1);
  std::vector<uint8_t> p = Patient(12, 12, "Abel");
  ASSERT_EQ(ADDREC(FN_PAT_DATA, p.data()), 0);
  // The name index compares 38 bytes without regard to case; the caller
  // gives only the last name.
  std::vector<uint8_t> r(pat::kSize);
  EXPECT_EQ(FindRecord(nullptr, &TD_PAT, FN_PAT_IDX2, "ABEL", 4, r.data()), 0);
  EXPECT_EQ(rec::GetI32(r.data(), r.size(), pat::PatientId), 12);
  // A short key stands for a whole name with the rest empty, not for a prefix. "ABEL" matches
  // because the stored first name and initial are empty, while "Abe" finds nothing although "Abel"
  // begins with it.
  EXPECT_EQ(FindRecord(nullptr, &TD_PAT, FN_PAT_IDX2, "Abe", 3, r.data()), 101);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  CloseTable(&TD_PAT);
}

TEST_F(IsamTest, OpeningAfterAnIndexRebuildReportsAndGoesOn) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  ASSERT_EQ(OPNFIL(&TD_PAT), 0);
  std::vector<uint8_t> p = Patient(9, 9, "Nine");
  ASSERT_EQ(ADDREC(FN_PAT_DATA, p.data()), 0);
  // Table, session and database are all closed before the index file is removed, so the next start
  // has to find it missing.
  ASSERT_EQ(CLSFIL(&TD_PAT), 0);
  CLSISAM();
  CdbCloseDatabase();
  std::string index = std::string(data_) + "/patient.idx";
  // fs::remove doesn't complain about a missing file, so without this check a wrong name would
  // leave the index in place unnoticed.
  ASSERT_TRUE(fs::exists(index)) << index;
  fs::remove(index);

  ASSERT_EQ(CDB_InitDataBase(data_.c_str()), 1);
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  // The open error report of the patient table (3062 + 4), then 9049.
  Answer("message OK #3066\nmessage OK #9049\n");
  // The two reports don't stop the opening: the result is still 1, and the lookup below finds
  // record 9 through the rebuilt index.
  EXPECT_EQ(OpenTable(&TD_PAT), 1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
  std::vector<uint8_t> r(pat::kSize);
  int32_t key = 9;
  EXPECT_EQ(EQLREC(FN_PAT_IDX1, &key, r.data()), 0);
  CloseTable(&TD_PAT);
}

// The number depends on the kind of report and the table, and for table 44 on the error too: a
// write gives 3283 for error 2 and 3165 for error 3. Table 0 stands for no particular table and
// has one number for each kind, 3205 to 3208.
TEST_F(IsamTest, ErrorReportNumbers) {
  struct Case {
    ReportKind kind;
    int table;
    int error;
    int number;
  } cases[] = {
      {kReportOpen, 1, 3, 3062},    {kReportOpen, 18, 3, 3066},   {kReportClose, 282, 3, 3107},
      {kReportLock, 52, 3, 3122},   {kReportDelete, 66, 3, 3149}, {kReportWrite, 44, 2, 3283},
      {kReportWrite, 44, 3, 3165},  {kReportWrite, 133, 3, 3177}, {kReportClose, 0, 3, 3205},
      {kReportLock, 0, 3, 3206},    {kReportDelete, 0, 3, 3207},  {kReportWrite, 0, 3, 3208},
      {kReportDelete, 92, 3, 3147}, {kReportOpen, 77, 3, 3082},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorReportNumber(c.kind, c.table, c.error), c.number)
        << c.kind << " " << c.table << " " << c.error;
}

TEST_F(IsamTest, ShowMessageFormatsIntoAMessageBox) {
  // The script spells the line break as a backslash and an n, while the message itself contains a
  // real one.
  Answer("message OK \"\\nError deleting transaction, 42\"\n");
  EXPECT_EQ(ShowMessage("\nError deleting transaction, %d", 42), 1);
  EXPECT_EQ(ScriptedFailureCount(), 0);
}

TEST_F(IsamTest, AVariableRecordLongerThanTheBufferIsRefused) {
  ASSERT_EQ(OPNISAM(12, 299, 8), 0);
  ASSERT_EQ(OPNFIL(&TD_NOTES), 0);
  const std::string text = "A note longer than the reader's buffer.";
  // The fixed part, the text and its zero byte.
  std::vector<uint8_t> note(notes::kSize + text.size() + 1, 0);
  rec::SetU8(note.data(), note.size(), notes::NoteType, 1);
  rec::SetI32(note.data(), note.size(), notes::NoteId, 4);
  std::memcpy(note.data() + notes::kSize, text.data(), text.size());
  ASSERT_EQ(ADDVREC(FN_NOTES_DATA, note.data(), static_cast<int>(note.size())), 0);
  std::vector<uint8_t> r(note.size());
  // The 9 key bytes are the type 1, the id 4 with its low byte first, and a second id of zero.
  uint8_t key[9] = {1, 4, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(EQLREC(FN_NOTES_IDX1, key, r.data()), 0);
  EXPECT_EQ(GETVLEN(FN_NOTES_DATA), static_cast<int>(note.size()));
  // 40 bytes would hold the text alone but not the fixed part in front of it. The refusal must
  // leave the record current, because the next call reads it again without a key.
  std::vector<uint8_t> small(40);
  EXPECT_EQ(REDVREC(FN_NOTES_DATA, small.data(), static_cast<int>(small.size())),
            ISAM_BUFFER_SMALL);
  EXPECT_EQ(REDVREC(FN_NOTES_DATA, r.data(), static_cast<int>(r.size())), 0);
  EXPECT_EQ(r, note);
  CLSFIL(&TD_NOTES);
}

}  // namespace
