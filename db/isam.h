// The ISAM access layer: a file-number view of the practice database over
// the engine, with one session, locked-record retries and a program-wide
// error state read by the utilities after each call. Shared by maint and
// Plandock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/engine/include/cspdb32.h"

// A table as the layer opens, closes and creates it.
struct TableDesc {
  int16_t slot;   // index into the handle table (1..33)
  int16_t table;  // engine table number (= data file number); 0: the whole database
  uint16_t mode;  // bit 0 set: open shared, clear: exclusive
  uint16_t reserved;
};

// Descriptors of the tables of the layer's map.
extern TableDesc TD_DATABASE;  // the whole database: OPNFIL sets the access mode
extern TableDesc TD_PROCCODE, TD_RES, TD_APPT, TD_CLAIMINFO, TD_PAT, TD_COVERAGE, TD_EMPLOYER,
    TD_NOTES, TD_DEF, TD_ADDRESS, TD_INSURED, TD_PROC_LOG, TD_COMM, TD_INSPAY, TD_PAYPLAN, TD_AGING,
    TD_LETTER, TD_TOTALS, TD_PERIO, TD_TABLE92, TD_APPTSETUP, TD_CCSETUP, TD_RECALL, TD_FEESCHED,
    TD_CCVIEW, TD_TABLE110, TD_EXAM, TD_IMAGE, TD_WELLNESS, TD_REFERRAL, TD_INSPLAN, TD_CLAIM;

// The descriptor a file number belongs to; nullptr outside the map.
TableDesc* DescForFile(int fileNumber);

// Program-wide state of the last operation.
extern int16_t isamResult;   // 0 success
extern int16_t isamError;    // error number
extern int16_t isamFileNum;  // file number the error concerns
extern int32_t isamRetryCount;
extern int32_t isamPause;

// Codes the layer produces itself.
enum : int {
  ISAM_NO_SESSION = 12,
  ISAM_NOT_OPEN = 26,
  ISAM_SET_SELECTED = 184,
  ISAM_SET_RANGE = 185,
  ISAM_BAD_FILE = 186,     // a file number outside the map
  ISAM_BUFFER_SMALL = 187  // a variable-length record longer than the caller's buffer
};

// Session operations
int OPNISAM(int16_t buffers, int16_t files, int16_t sectors);
int CLSISAM();
void USEISAM(CDB_SESSION session);
CDB_SESSION CURISAM();
int RSTISAM();
int GETLKM();

// Table operations
int OPNFIL(TableDesc* desc);
int CLSFIL(TableDesc* desc);
int CREIFIL(TableDesc* desc);

// Record operations, file number first
int FRSREC(int fileNumber, void* buffer);
int NXTREC(int fileNumber, void* buffer);
int PRVREC(int fileNumber, void* buffer);
int LSTREC(int fileNumber, void* buffer);
int EQLREC(int fileNumber, const void* keyValue, void* buffer);
int GTEREC(int fileNumber, const void* keyValue, void* buffer);
int LTEREC(int fileNumber, const void* keyValue, void* buffer);
int REDREC(int fileNumber, int32_t position, void* buffer);
int FRSSET(int fileNumber, const void* keyValue, void* buffer, int16_t significantLength);
int LSTSET(int fileNumber, const void* keyValue, void* buffer, int16_t significantLength);
int NXTSET(int fileNumber, void* buffer);
int PRVSET(int fileNumber, void* buffer);
int MIDSET(int fileNumber, int32_t value1, int32_t value2);
int ADDREC(int fileNumber, void* record);
int RWTREC(int fileNumber, const void* record);
int ADDVREC(int fileNumber, void* record, int length);
int RWTVREC(int fileNumber, const void* record, int length);
int DELREC(int fileNumber);
int DELVREC(int fileNumber);
int UNLREC(int fileNumber);
// Reads the current variable-length record; refused (ISAM_BUFFER_SMALL) when
// it is longer than `size`.
int REDVREC(int fileNumber, void* buffer, int size);
int SETCURI(int fileNumber, int32_t position, const void* record, int length);
int UPDCURI(int fileNumber, int mode);
int32_t GETFPOS(int fileNumber);
// The id the next ADDREC on this file number's table will give (another
// program may add first); 0 when it cannot be read.
int32_t NXTSERIAL(int fileNumber);
int GETVLEN(int fileNumber);
const void* BLDKEY(int fileNumber, const void* keyValue);

// Locks and sets
int LKISAM(int lockMode);
int DCLSETS(int count);
int SELSET(int n);
int RELSETS();

int LoadRetrySettings();
int RetryPause();

// Reporting routines
int OpenTable(TableDesc* desc);
int CloseTable(TableDesc* desc);
int FindRecord(HWND owner, TableDesc* desc, int fileNumber, const void* keyValue, int keyLength,
               void* buffer);
int ReadRecordOnce(HWND owner, int lockFlag, TableDesc* desc, int fileNumber, const void* keyValue,
                   int keyLength, void* buffer, int16_t* fileNumberOut);
int WriteRecord(HWND owner, TableDesc* desc, int fileNumber, const void* record);
int AddRecord(HWND owner, TableDesc* desc, int fileNumber, void* record);
int DeleteRecord(HWND owner, TableDesc* desc, int fileNumber);
int ShowMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

int SuspendLocks();
void ResumeLocks(int mode);
int EnsureLocks();
void RestoreLocks(int mode);

// Error reports: the numbered message of a kind for an engine table.
enum ReportKind { kReportOpen, kReportClose, kReportLock, kReportDelete, kReportWrite };
int ErrorReportNumber(ReportKind kind, int table, int error);
void ReportDbError(ReportKind kind, int table, int error, int fileNumber);
