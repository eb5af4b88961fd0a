// The suite's utility library interface, as maint and Plandock call it:
// sign-in and rights, settings, numbered messages, paths, dates, display
// formats, recent patients, audit trail. The library itself lives in
// platform/csp; this header is the contract.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/engine/include/cspdb32.h"

// Sign-in and rights
// 1 when a user signed in, -1 when nobody did (cancelled, three failures, or
// an unattended sign-in that failed).
int CSP_SignIn(HINSTANCE instance, HWND window);
// 1 granted, 0 refused, -1 cancelled. flag 1 offers the override dialog
// when the acting user lacks the right; flag 0 asks nothing.
int CSP_CheckRight(HWND window, int right, int flag);
void CSP_SetOverrideToLoggedIn();

// Numbered messages. style: 0 plain, 1 OK/Cancel, 4 Yes/No, 4096 system-modal.
// Returns the button id.
int CSP_MessageNum(HWND window, int group, int number, long value1, long value2, UINT style);
int CSP_LockedRetry(HWND window, int table);  // 4 (IDRETRY): retry the locked record; 2 cancel
void CSP_DBError(HWND window, int table, int error, int fileNumber);
void CSP_DBFindErr(HWND window);

// Suite settings. Writes return 1 when stored, 0 when not; a string written
// with a null or empty value removes the key. String reads return the length
// copied (cut to size - 1).
int CSP_ReadSettingInt(const char* section, const char* key, int defaultValue);
int CSP_WriteSettingInt(const char* section, const char* key, int value);
int CSP_ReadSettingStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                       int size);
int CSP_WriteSettingStr(const char* section, const char* key, const char* value);

// Settings of a named application (always "CUSPORA")
int CSP_ReadAppSettingInt(const char* section, const char* key, int defaultValue,
                          const char* application);
int CSP_WriteAppSettingInt(const char* section, const char* key, int value,
                           const char* application);
int CSP_ReadAppSettingStr(const char* section, const char* key, const char* defaultValue,
                          char* buffer, int size, const char* application);
// A null or empty value removes the key.
int CSP_WriteAppSettingStr(const char* section, const char* key, const char* value,
                           const char* application);

// Paths, each returned ending with its separator: the length written, 0 when
// there is no such directory or the buffer is too small.
int CSP_GetDataPath(char* buffer, int size);
int CSP_GetExportPath(char* buffer, int size);
// Maps a fixed path of the suite such as "c:\\insintf.csp" to this machine
// (under the drive root); 0 for another drive, a relative path or "..".
int CSP_MapDrivePath(const char* suitePath, char* buffer, int size);
// Starts a program without a shell (arguments split on blanks); "notepad.exe
// PATH" opens the report viewer on PATH. 1 when started, 0 when not.
int CSP_RunProgram(const char* commandLine, int showCommand);

// Dates: day numbers, CSP_DateIn(2000, 1, 1) == 109514; 0 means no date.
int32_t CSP_DateIn(int year, int month, int day);
int CSP_DateOut(int32_t dayNumber, int16_t* year, int16_t* month, int16_t* day);
int32_t CSP_SysDate();
// The current time: form 0 "hh:mm", 1 "hh:mm:ss", 2 "hh:mm am".
const char* CSP_SysTime(int form);
char* CSP_FormatNDate(char* buffer, int32_t dayNumber);      // mm/dd/yy
char* CSP_FormatNDate2000(char* buffer, int32_t dayNumber);  // mm/dd/yyyy
// Reads a date text with a two-digit (or four-digit) year as written; 1 when read.
int CSP_fmtDateString1900(const char* text, int* month, int* day, int* year);
// Reads a date text; writes it as mm/dd/yyyy to output (when not null); 1 when accepted.
int CSP_fmtDateString2000(char* output, const char* text, int* month, int* day, int* year);
int CSP_week_day(int32_t dayNumber);  // 0 Sunday .. 6 Saturday; -1 no date
const char* CSP_getday_name(int weekDay);
// A packed time (hour * 100 + minute) as "h:mm" on the 12-hour clock (buffer
// of 6): 1 morning, 2 afternoon, 0 not a time.
int CSP_FormatPackTime(char* buffer, int32_t packedTime);

// Display formats
char* CSP_PackName(char* buffer, const char* last, const char* first, const char* middle,
                   int width);
int CSP_UnpackName(const char* text, char* last, int lastSize, char* first, int firstSize,
                   char* middle, int middleSize);
char* CSP_FormatMoney(char* buffer, int32_t cents);  // "1,234.56", "-12.50"
char* CSP_FormatSS(char* buffer, const char* number);
// Ten digits "(555)123-4567", seven "123-4567", others as stored (buffer of
// at least 14 or the phone's length + 1); nonzero when there is a number.
int CSP_FormatPhone(char* buffer, const char* phone);
char* CSP_StripPhone(char* buffer, const char* phone);
// 0 ZIP code (5 or 5-4), 1 Canadian postal code (3-3), 2 shown as stored.
int CSP_PostalFormat(int which);
// 0 the id number label ("SS #"), 1 the state label, 2 the postal code
// label, 10 the caption of the id number radio button ("&SS #").
const char* CSP_GetString(int number);

// Dialog placement, recent patients, dialling
void CSP_PlaceDialog(HWND dialog, HWND reference, int placementCode);
// Recent patients of the signed-in user, newest first.
int32_t CSP_GetRecentPatient(int n, char* line, int size);  // n 1..3; patient id, 0 none
void CSP_AddRecentPatient(const char* line, int32_t patientId);
void CSP_DropRecentPatient(int n);  // n counted from 0
void CSP_DialPhone(HWND window, const char* homePhone, const char* workPhone);

// Audit trail (engine table 262)
// Each returns 0 on success, else the engine error.
int CSP_AuditWrite(CDB_SESSION session, int eventNumber, const char* text1, const char* text2);
int CSP_AuditVWrite(CDB_SESSION session, int eventNumber, int32_t date, const char* timeText,
                    const char* text);
int CSP_AuditClear(CDB_SESSION session, int32_t cutoffDate);  // 0 success

// Document utilities (loaded from the program's own library directory)
// Calls DOCTUILS_DeleteDCEntityRecs(entityKind, entityId, session) of
// libCspDocUtils.so beside the program; 0 when the library or the export
// is missing, else what the library returns (records deleted, -1 failure).
int CSP_DeleteDocumentRecords(int entityKind, int32_t entityId, CDB_SESSION session);
