// The practice database engine's interface, as maint and Plandock call it.
// The engine itself lives in platform/engine; this header is the contract.
//
// Zero handles and zero results mean failure unless a function says
// otherwise. After every call the session's last result, last error and
// last file number tell what happened (codes in docs/engine.md).
#pragma once

#include <cstdint>

struct HWND__;

extern "C++" {

typedef uint16_t CDB_SESSION;  // 0: none
typedef int32_t CDB_HANDLE;    // table handle, 0: none
typedef int32_t CDB_SET;       // set handle, 0: none

// Engine codes the programs act on.
enum : int {
  CDB_OK = 0,
  CDB_ERR_NO_SESSION = 12,
  CDB_ERR_REBUILT = 14,   // opened after the index was rebuilt
  CDB_ERR_REPAIRED = 15,  // opened after the data file was repaired
  CDB_ERR_NOT_OPEN = 26,
  CDB_ERR_LOCKED = 42,          // record locked by another session or process
  CDB_ERR_EXCLUSIVE = 46,       // table already open exclusively
  CDB_ERR_NOT_FOUND = 101,      // not found, or end of a walk
  CDB_ERR_INDEX_CHANGED = 160,  // the index changed under a walk
  // Further codes of this engine (docs/engine.md lists them all).
  CDB_ERR_IO = 2,             // a data, index or journal file could not be read or written
  CDB_ERR_BAD_ARGUMENT = 3,   // null buffer, unknown key file number, bad mode or position
  CDB_ERR_UNKNOWN_TABLE = 4,  // no table of the catalogue has that file number
  CDB_ERR_NO_DATABASE = 5,    // no database initialised, or its files are missing
  CDB_ERR_FF_RECORD = 6,      // a record whose first byte is FF cannot be stored
  CDB_ERR_NO_CURRENT = 7,     // no current record to rewrite, delete or read
  CDB_ERR_DUPLICATE = 8,      // the key already exists in a unique index
  CDB_ERR_ACCESS_DENIED = 9,  // another process holds the database exclusively
  CDB_ERR_TOO_MANY = 10,      // no more sessions, handles or sets
  CDB_ERR_DAMAGED = 11,       // a data file is not in this engine's format
  CDB_ERR_IN_USE = 13,        // the table is open and cannot be recreated now
  CDB_ERR_LENGTH = 22,        // a variable-length record of a bad length
  CDB_ERR_REFUSED = 23,       // the program's change hook refused the change (CdbSetChangeHook)
};

// Database and sessions
int CDB_InitDataBase(const char* dataDirectory);  // 1 ready, 2 no database there
CDB_SESSION CDB_StartSession(int kind);
int CDB_EndSession(CDB_SESSION session);
int CDB_SetAccessMode(CDB_SESSION session, int mode);  // 1 shared, 2 exclusive; 0 refused
int CDB_GetAccessMode(CDB_SESSION session);
int16_t CDB_GetLastResultNum(CDB_SESSION session);
int16_t CDB_GetLastErrorNum(CDB_SESSION session);
int16_t CDB_GetLastFileNum(CDB_SESSION session);

// Record-lock modes
int CDB_LKISAM(CDB_SESSION session, int lockMode);
int CDB_GetLockMode(CDB_SESSION session);

// Tables. `table` is the engine table number or one of its index file numbers.
CDB_HANDLE CDB_OpenFile(CDB_SESSION session, int table);
CDB_HANDLE CDB_OpenFileExclusive(CDB_SESSION session, int table);
int CDB_CloseFile(CDB_HANDLE handle);
int CDB_CreateFile(int table);
int CDB_CREIFIL(CDB_SESSION session, int table);
// Path of the table's data file without its extension; nullptr for an unknown table.
const char* CDB_GetDataFileName(int table);

// Records. `key` is a file number of the table: the data file or 0 walks in
// stored order, an index file number walks in that index's order.
int CDB_FirstRec(CDB_HANDLE handle, int key, void* buffer);
int CDB_NextRec(CDB_HANDLE handle, int key, void* buffer);
int CDB_PrevRec(CDB_HANDLE handle, int key, void* buffer);
int CDB_LastRec(CDB_HANDLE handle, int key, void* buffer);
int CDB_FindRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer);
int CDB_GreaterThanOrEqualRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer);
int CDB_LessThanOrEqualRec(CDB_HANDLE handle, int key, const void* keyValue, void* buffer);
int CDB_ReadRec(CDB_HANDLE handle, int32_t position, void* buffer);
int32_t CDB_GetFilePos(CDB_HANDLE handle);
int CDB_AddRec(CDB_HANDLE handle, void* record);  // writes engine-given ids back
int CDB_WriteRec(CDB_HANDLE handle, const void* record);
int CDB_DeleteCurRec(CDB_HANDLE handle);
int CDB_UnlockCurRecord(CDB_HANDLE handle);
int CDB_SETCURI(CDB_HANDLE handle, int key, int32_t position, const void* record, int length);
int CDB_UPDCURI(CDB_HANDLE handle, int key, int mode);
int CDB_MIDSET(CDB_HANDLE handle, int key, int32_t value1, int32_t value2);

// Variable-length records (tables 44 and 262)
int CDB_GetVarRecLength(CDB_HANDLE handle);
int CDB_ReadEntireVarRec(CDB_HANDLE handle, void* buffer);
int CDB_AddVRec(CDB_HANDLE handle, void* record, int length);
int CDB_WriteVRec(CDB_HANDLE handle, const void* record, int length);

// Serial numbers and loads. The tables that give ids (1, 38, 49, 268) store
// serial + 1 in a record they add; CDB_SetSerialNumber sets that number
// (lowering it too) as one journalled change. CDB_AddRecKeepId adds a record
// with the id it carries, also in those tables, and raises the serial number
// to it in the same change when it is above (`length` counts for the
// variable-length tables only). 1 on success, 0 with the session's last
// error set.
int CDB_SetSerialNumber(CDB_HANDLE handle, uint32_t value);
int CDB_AddRecKeepId(CDB_HANDLE handle, const void* record, int length);
// The id the next CDB_AddRec on this table will give, as the table stands
// now (another program may add first), so a record that names its own id
// can be added whole; 0 with the session's last error set, or for a table
// that gives no ids.
int32_t CDB_NextSerialId(CDB_HANDLE handle);

// Tables rebuilt from their own records. CDB_SetTableAside makes this
// process's changes durable, moves the table's data, index and checksum
// files aside under `asideName` in the database folder ("<asideName>.dat",
// ".idx", ".sum"; a plain file name) and creates the table empty.
// CDB_PutTableBack moves them back over whatever the table holds then;
// CDB_RemoveSetAside deletes them. CDB_ReadSetAside passes each live record
// of the set-aside data file to `reader`, in stored order (for a
// variable-length table the fixed part followed by the text); a slot that
// holds no record (deleted, or one whose checksum fails or whose frame is
// broken) is handed over as (null, 0), so a caller can count what it read,
// and the damaged ones are counted in *unsound (may be null). `reader`
// returns nonzero to go on, 0 to stop there. 1 on success (or when `reader` stopped); 0 otherwise,
// with the reason in CDB_LastFileProblem.
typedef int (*CDB_RecordReader)(void* context, const void* record, int length);
int CDB_SetTableAside(int table, const char* asideName);
int CDB_PutTableBack(int table, const char* asideName);
int CDB_RemoveSetAside(int table, const char* asideName);
int CDB_ReadSetAside(int table, const char* asideName, CDB_RecordReader reader, void* context,
                     long* unsound);
const char* CDB_LastFileProblem();

// Makes every change of this process durable (on disk, surviving a power
// cut) whatever the durability level: for a program about to say it
// succeeded. 1, or 0 when a file could not be written or synced.
int CDB_MakeDurable();

// Replaces the data, index and journal files of a table with copies (the
// journal copy may be null: an empty journal), each written beside the live
// file and renamed over it; for a table this process holds exclusively.
// 0 on success, else an engine code.
int CDB_RestoreTableFiles(int table, const char* dataCopy, const char* indexCopy,
                          const char* journalCopy);

// The end of the records (a byte offset) of a table's data file, or of a
// copy of one, open for reading in `fd`, as its header gives it; 0 when the
// header does not say. For the diagnostic exports, which read records raw.
long long CDB_RawRecordsEnd(int fd);

// Sets: records sharing the first `significantLength` bytes of a key.
// `which` 0 starts at the first record of the set, 1 at the last.
CDB_SET CDB_StartSet(CDB_HANDLE handle, int key, int which, const void* keyValue, void* buffer,
                     int significantLength);
int CDB_NextRecInSet(CDB_SET set, void* buffer);
int CDB_PrevRecInSet(CDB_SET set, void* buffer);
int CDB_EndSet(CDB_SET set);

// Lock audit: each lock event reaches the window as message 1147 with the
// address of one text line in the second parameter.
#define CDB_WM_LOCKEVENT 1147
int CDB_StartAudit(HWND__* window);
int CDB_StopAudit(HWND__* window);
// The seam through which lock events are delivered: the desktop layer
// installs a poster; without one the events are dropped.
typedef void (*CDB_LockEventPoster)(HWND__* window, unsigned message, const char* line);
void CDB_SetLockEventPoster(CDB_LockEventPoster poster);

}  // extern "C++"
