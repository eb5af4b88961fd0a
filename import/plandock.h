// Plandock, the importer of insurance plans and managed-care fee schedules:
// program-wide state of its shell and the entries of its two imports.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern HINSTANCE hInst;
extern int ImportKind;      // 1 insurance plan ("Ins", "Ins2"), 0 managed care ("MC", "MC2")
extern int WaitingMode;     // 1 for "Ins2" and "MC2": one import per command 101
extern int CodeGeneration;  // 1 CDT-3 or later ("D0150"), 0 CDT-2 ("00150")

constexpr const char* kPlandockClass = "Plandock";
constexpr int kImportCommand = 101;
constexpr const char* kPlanExchangePath = "c:\\insintf.csp";
constexpr const char* kManagedCareExchangePath = "c:\\mcintf.csp";

// Result codes written to the exchange file.
enum ImportResult : int {
  kResultFailedNew = 1,
  kResultAdded = 2,
  kResultFailedExisting = 3,
  kResultUpdated = 4,
  kResultCoverageLockedNew = 21,
  kResultCoverageLockedExisting = 23,
  kResultPaymentLockedNew = 31,
  kResultPaymentLockedExisting = 33,
};

LRESULT CALLBACK PlandockWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Command lines: the import kind and waiting mode of "Ins", "Ins2", "MC" and
// "MC2" (exact, letter case significant); false for anything else.
bool ParseImportCommandLine(const char* commandLine, int* kind, int* waiting);

// Writes the result code into the exchange file of the import kind: the
// decimal text in two bytes ("2" and a zero byte, "21"). 1 when written.
int WriteReturnValueToFile(HWND window, int code);

// The list of procedure codes an import could not use: operation 1 clears,
// 2 adds `text` (at most 10 characters; ignored once 499 are listed), 3 and
// 4 copy the first and the next code into `text` (zero-filled, at most
// size - 1 characters, empty when none is left). Returns 1 when a code was
// added or copied, else 0.
int RejectedCodes(int operation, char* text, int size);
// Shows the rejected codes when there are any.
int ShowRejectedCodes();

// The plan import: reads c:\insintf.csp and adds or updates its plan.
int ImportPlan(HWND owner);
// The managed-care import: reads c:\mcintf.csp, adds or updates its plan and
// fills the plan's fee schedule.
int ImportManagedCare(HWND owner);

// ---------------------------------------------------------------------------
// Reading export fields. An export comes from outside the practice: every
// field is read within its bounds and a text ends at the end of its field
// or at a zero byte, whichever comes first.

// An amount text read as cents: at most one ".", at least one digit, ","
// "$" and blanks ignored, an optional leading "-", cents beyond two places
// dropped, a value that fits in 32 bits. False (and *cents untouched) when
// the text is not an amount.
bool ParseMoney(std::string_view text, int32_t* cents);
// The same, with the failure value -20,000,000 for a text that is not an
// amount. Callers that store the value use ParseMoney.
int32_t MoneyToCents(const char* text);

// Trailing blanks removed, every letter lowered, then the first character
// of each blank-separated word raised ("4TH AVE" -> "4th Ave").
std::string ProperCase(std::string_view text);

// A field of `width` bytes at `offset` of an export buffer of `size` bytes,
// ending at its first zero byte; empty when it lies outside the buffer.
std::string ExportField(const uint8_t* buffer, size_t size, size_t offset, size_t width);
std::string TrimTrailing(std::string_view text);
std::string Trim(std::string_view text);
// Area code and number reduced to their digits, at most 16 characters.
std::string PhoneDigits(std::string_view areaCode, std::string_view number);
// Reads the whole export of `size` bytes into the buffer. Shows the
// import's message and returns false when the file cannot be opened, is
// shorter, or its 7-character plan code at `codeOffset` is blank.
bool ReadExport(HWND owner, const char* suitePath, uint8_t* buffer, size_t size, size_t codeOffset);
// Rewrites the current insurance plan record, asking while it is locked;
// 0, or the layer's error after reporting it.
int RewritePlan(HWND owner, const uint8_t* plan);
// "P.o." at the start of a street raised to "P.O.".
std::string RaisePostOffice(std::string street);
