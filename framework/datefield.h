// Date entry fields of the option dialogs: tidied into mm/dd/yyyy when they
// lose the focus, two-digit years placed in a hundred-year window around
// today, and read as day numbers on OK.
#pragma once

#include <windows.h>

#include <cstdint>

// 1 with the output in the suite's form (mm/dd/yyyy), 0 when the text is no date.
int NormalizeDateText(const char* text, char* output, int outputSize);
// Acts on EN_KILLFOCUS of an edit control; 1 when the field was rewritten.
int ReformatDateField(HWND dialog, WPARAM commandParam);
// 1 with the day number (0 for an allowed empty field), 0 after showing a message.
int ReadDateField(HWND dialog, int controlId, int32_t* dayNumber, int required);
