// The CDT-2005 procedure code update: command 108 of maint. It gives the old
// "0" procedure codes their "D" form in the procedure code table and in every
// table and setting that stores a code, brings the code set to CDT-4 and
// then to CDT-2005, and keeps its state in the settings "CDT4Codes" and
// "CDT5Codes" of section "GENERAL".
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/engine/include/cspdb32.h"

// The update driver: confirmation, the update dialog with its log
// CDT5Conv.txt, and the settings that record how far the update got. The
// run mode is "/go MAINT". Returns 0 in every case.
int UpdateAdaCodes(HINSTANCE instance, HWND owner, const char* runMode);

// What went wrong in the last conversion step: 0 when it ran through,
// otherwise the engine error that stopped it (the table could not be
// opened, or a rewrite or an add was refused). A step that fails stops at
// the failure and returns the number of records it had changed by then.
extern int16_t cdtStepError;

// Procedure code table steps. Each returns the number of records it rewrote
// or added.
int UpdateCdt4ProcCodes();
int UpdateCdt2005ProcCodes();
// The symbol type of a code's record in the open procedure code table; 0
// when the code is not there.
int16_t ProcCodeSymbolType(CDB_HANDLE table, const char* code);

// Code references in the other tables. Each returns the number of records
// it rewrote; a table that cannot be opened gives 0 (and no failure).
int ConvertInsPayCodes();
int ConvertCoverageCodes();
int ConvertDefinitionCodes();
int ConvertPayPlanCodes();
int ConvertMedXCodes();
int ConvertDiagXCodes();
int ConvertLetterCodes();

// Settings: the perio note case codes (returns 1) and the 24 chart icon
// buttons (returns 1).
int ConvertPerioCaseCodes();
int ConvertChartIconButtons();
