/*
 * Turns typed dates into mm/dd/yyyy text and day numbers for dialog edit controls. Leaving a field
 * runs ReformatDateField, which rewrites the control only when NormalizeDateText accepts the text,
 * so a bad entry stays visible for correction. ReadDateField runs the same rewrite itself before
 * it judges the field, so its result does not depend on an earlier focus change. The control's
 * text is the only state passed between these steps.
 */
#include "framework/datefield.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"

namespace {

constexpr int kFieldChars = 10;

std::string Strip(const char* text) {
  std::string s = text;
  size_t begin = 0;
  while (begin < s.size() && s[begin] == ' ') ++begin;
  size_t end = s.size();
  while (end > begin && s[end - 1] == ' ') --end;
  return s.substr(begin, end - begin);
}

bool IsTwoDigitYearSlashed(const std::string& s) {
  return s.size() == 8 && s[2] == '/' && s[5] == '/';
}

void SelectAndFocus(HWND dialog, int controlId) {
  HWND field = GetDlgItem(dialog, controlId);
  SendMessage(field, EM_SETSEL, 0, -1);
  SetFocus(field);
}

}  // namespace

int NormalizeDateText(const char* text, char* output, int outputSize) {
  std::string s = Strip(text);
  if (s.size() == 6 || IsTwoDigitYearSlashed(s)) {
    int16_t todayYear = 0, todayMonth = 0, todayDay = 0;
    CSP_DateOut(CSP_SysDate(), &todayYear, &todayMonth, &todayDay);
    // Two-digit years below the pivot go to the 2000s, the rest to the 1900s. With a current year
    // ending in 24 the pivot is 44, so 43 becomes 2043 and 44 becomes 1944.
    int pivot = (todayYear % 100 + 20) % 100;
    int month = 0, day = 0, year = 0;
    if (!CSP_fmtDateString1900(s.c_str(), &month, &day, &year)) return 0;
    // This first century only gives CSP_DateIn a full date to validate; the window below replaces
    // it, and the date is converted again since 29 February may not exist in the other century.
    year = year < 17 ? 2000 + year : 1900 + year;
    int32_t dayNumber = CSP_DateIn(year, month, day);
    if (dayNumber == 0) return 0;
    int16_t y = 0, m = 0, d = 0;
    CSP_DateOut(dayNumber, &y, &m, &d);
    int twoDigit = y % 100;
    int windowed = twoDigit < pivot ? 2000 + twoDigit : 1900 + twoDigit;
    dayNumber = CSP_DateIn(windowed, m, d);
    if (dayNumber == 0) return 0;
    char formatted[16];
    CSP_FormatNDate2000(formatted, dayNumber);
    if (static_cast<int>(strlen(formatted)) >= outputSize) return 0;
    snprintf(output, static_cast<size_t>(outputSize), "%s", formatted);
    return 1;
  }
  char formatted[32] = "";
  int month = 0, day = 0, year = 0;
  if (!CSP_fmtDateString2000(formatted, s.c_str(), &month, &day, &year)) return 0;
  if (static_cast<int>(strlen(formatted)) >= outputSize) return 0;
  snprintf(output, static_cast<size_t>(outputSize), "%s", formatted);
  return 1;
}

int ReformatDateField(HWND dialog, WPARAM commandParam) {
  if (HIWORD(commandParam) != EN_KILLFOCUS) return 0;
  int controlId = LOWORD(commandParam);
  char text[kFieldChars + 1] = "";
  GetDlgItemText(dialog, controlId, text, sizeof text);
  char output[32];
  if (!NormalizeDateText(text, output, sizeof output)) return 0;
  SetDlgItemText(dialog, controlId, output);
  return 1;
}

int ReadDateField(HWND dialog, int controlId, int32_t* dayNumber, int required) {
  ReformatDateField(dialog, MAKEWPARAM(controlId, EN_KILLFOCUS));
  char text[kFieldChars + 1] = "";
  GetDlgItemText(dialog, controlId, text, sizeof text);
  std::string s = text;
  // Still two-digit after the rewrite means NormalizeDateText refused it, so no century is guessed
  // here.
  if (IsTwoDigitYearSlashed(s)) {
    CSP_MessageNum(dialog, 6, 9047, 0, 0, 0);
    SelectAndFocus(dialog, controlId);
    return 0;
  }
  // A single blank passes as empty in an optional field, but a required field reports it with
  // another message than a truly empty one.
  if (s.empty() || s == " ") {
    *dayNumber = 0;
    if (!required) return 1;
    CSP_MessageNum(dialog, 6, s.empty() ? 9046 : 9047, 0, 0, 0);
    SelectAndFocus(dialog, controlId);
    return 0;
  }
  int month = 0, day = 0, year = 0;
  int32_t value = 0;
  if (CSP_fmtDateString2000(nullptr, s.c_str(), &month, &day, &year))
    value = CSP_DateIn(year, month, day);
  if (value != 0) {
    *dayNumber = value;
    return 1;
  }
  *dayNumber = 0;
  CSP_MessageNum(dialog, 6, 9047, 0, 0, 0);
  SelectAndFocus(dialog, controlId);
  return 0;
}
