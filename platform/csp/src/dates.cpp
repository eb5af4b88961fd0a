// Day numbers and the date and time texts of the suite.
//
// A day number counts calendar days (proleptic Gregorian) so that
// 2000-01-01 is 109514; consecutive days are one apart, so a difference of N
// days is a plain subtraction. 0 means no date; dates before day 1 (in the
// year 1700) and after 9999-12-31 have no day number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/include/csp_clock.h"
#include "platform/csp/include/csp_internal.h"

namespace {

// Turns calendar dates into day numbers and back, reads typed dates and writes date and time
// texts. Both directions pass through a count of days since 1970-01-01 and must use the same
// offset. CSP_DateIn doubles as the validity test, with 0 for a date that does not exist or is out
// of range. csp::Today applies CUSPORA_TODAY, and through it the variable steers CSP_SysDate,
// csp::Now, CSP_SysTime and the century chosen for two-digit years.
constexpr int64_t kDaysFrom1970To2000 = 10957;
constexpr int64_t kDayNumberOf2000 = 109514;
// Works out to 98557, the day number of 1970-01-01. Day 1 is then 1700-03-01, and the day before
// it would be 0, the value kept for no date.
constexpr int64_t kOffset = kDayNumberOf2000 - kDaysFrom1970To2000;

// Days since 1970-01-01 of a Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so that the leap day comes last and shifts no later month.
  // 2000-01-01 is thus day 306 of year 1999, and the result is 10957.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // a 400-year era: 146096 becomes 145999 and gives year 399, where 146000 would give 400, outside
  // the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (m <= 2));
  *month = m;
  *day = d;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table unchecked; ParseDateText and
// CSP_DateIn test it first.
int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string TrimBlanks(const char* text) {
  std::string s = text ? text : "";
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Reads mmddyy, mmddyyyy, m/d/yy and m/d/yyyy (with "/" or "-"). The year is
// returned as written; yearDigits tells 2 or 4.
bool ParseDateText(const char* text, int* month, int* day, int* year, int* yearDigits) {
  std::string s = TrimBlanks(text);
  std::string ms, ds, ys;
  if (AllDigits(s) && (s.size() == 6 || s.size() == 8)) {
    ms = s.substr(0, 2);
    ds = s.substr(2, 2);
    ys = s.substr(4);
  } else {
    // Both separators must be the same and a third is refused: "1-2-99" passes, "1/2-99" does not.
    size_t a = s.find_first_of("/-");
    if (a == std::string::npos) return false;
    char sep = s[a];
    size_t b = s.find(sep, a + 1);
    if (b == std::string::npos || s.find_first_of("/-", b + 1) != std::string::npos) return false;
    ms = s.substr(0, a);
    ds = s.substr(a + 1, b - a - 1);
    ys = s.substr(b + 1);
    if (ms.size() < 1 || ms.size() > 2 || ds.size() < 1 || ds.size() > 2) return false;
  }
  if (!AllDigits(ms) || !AllDigits(ds) || !AllDigits(ys)) return false;
  if (ys.size() != 2 && ys.size() != 4) return false;
  int m = std::atoi(ms.c_str()), d = std::atoi(ds.c_str()), y = std::atoi(ys.c_str());
  if (m < 1 || m > 12 || d < 1) return false;
  // A two-digit year does not tell whether February has 29 days.
  int maxDay = ys.size() == 4 ? DaysIn(y, m) : (m == 2 ? 29 : DaysIn(2001, m));
  if (d > maxDay) return false;
  *month = m;
  *day = d;
  *year = y;
  *yearDigits = static_cast<int>(ys.size());
  return true;
}

// The four-digit year of a two-digit one: the hundred years around today
// (below today's year + 20, modulo 100, is this century).
int WindowYear(int twoDigits) {
  int ty = 0, tm = 0, td = 0;
  csp::Today(&ty, &tm, &td);
  // With today in 2024 the pivot is 44, so 43 reads as 2043 and 44 as 1944.
  int pivot = (ty % 100 + 20) % 100;
  int century = ty - ty % 100;
  return twoDigits < pivot ? century + twoDigits : century - 100 + twoDigits;
}

}  // namespace

namespace csp {

void Today(int* year, int* month, int* day) {
  const char* fixed = std::getenv("CUSPORA_TODAY");
  if (fixed && *fixed) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // The extra %c catches trailing characters: they raise the count to 4, so "2024-01-05x" is
    // refused. CSP_DateIn refuses days that do not exist, such as 2023-02-29. Either way the local
    // date is used instead.
    if (std::sscanf(fixed, "%4d-%2d-%2d%c", &y, &m, &d, &extra) == 3 && CSP_DateIn(y, m, d) != 0) {
      *year = y;
      *month = m;
      *day = d;
      return;
    }
    static bool warned = false;
    if (!warned) {
      std::fprintf(stderr, "CUSPORA_TODAY=%s is not a date of the form YYYY-MM-DD; using today.\n",
                   fixed);
      warned = true;
    }
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
}

}  // namespace csp

int32_t CSP_DateIn(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month))
    return 0;
  int64_t n = DaysFromCivil(year, month, day) + kOffset;
  return n >= 1 ? static_cast<int32_t>(n) : 0;
}

// Returns 1 with the date, or 0 with the parts set to 0 when the number is below 1 or past year
// 9999. Each output may be null.
int CSP_DateOut(int32_t dayNumber, int16_t* year, int16_t* month, int16_t* day) {
  int y = 0, m = 0, d = 0;
  int ok = 0;
  if (dayNumber >= 1) {
    CivilFromDays(static_cast<int64_t>(dayNumber) - kOffset, &y, &m, &d);
    ok = y <= 9999;
    if (!ok) y = m = d = 0;
  }
  if (year) *year = static_cast<int16_t>(y);
  if (month) *month = static_cast<int16_t>(m);
  if (day) *day = static_cast<int16_t>(d);
  return ok;
}

int32_t CSP_SysDate() {
  int y = 0, m = 0, d = 0;
  csp::Today(&y, &m, &d);
  return CSP_DateIn(y, m, d);
}

namespace csp {

std::tm Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int16_t year = 0, month = 0, day = 0;
  if (std::getenv("CUSPORA_TODAY") != nullptr && CSP_DateOut(CSP_SysDate(), &year, &month, &day)) {
    std::tm fixed{};
    fixed.tm_year = year - 1900;
    fixed.tm_mon = month - 1;
    fixed.tm_mday = day;
    fixed.tm_hour = 12;
    // -1 lets mktime work out daylight saving time for the date; the call also fills in the
    // weekday and the day of the year.
    fixed.tm_isdst = -1;
    std::mktime(&fixed);
    return fixed;
  }
  return local;
}

}  // namespace csp

// The text lives in one buffer per thread, so the next call on that thread overwrites it. At
// 14:05:09, form 0 gives "14:05", form 2 " 2:05 pm" and any other form "14:05:09".
const char* CSP_SysTime(int form) {
  thread_local char text[16];
  std::tm t = csp::Now();
  switch (form) {
    case 0:
      std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
      break;
    case 2: {
      int h = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
      std::snprintf(text, sizeof text, "%2d:%02d %s", h, t.tm_min, t.tm_hour < 12 ? "am" : "pm");
      break;
    }
    default:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      break;
  }
  return text;
}

char* CSP_FormatNDate(char* buffer, int32_t dayNumber) {
  int16_t y = 0, m = 0, d = 0;
  if (!buffer) return buffer;
  if (!CSP_DateOut(dayNumber, &y, &m, &d)) {
    buffer[0] = '\0';
    return buffer;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", m, d, y % 100);
  std::memcpy(buffer, text, 9);  // mm/dd/yy and its terminator
  return buffer;
}

char* CSP_FormatNDate2000(char* buffer, int32_t dayNumber) {
  int16_t y = 0, m = 0, d = 0;
  if (!buffer) return buffer;
  if (!CSP_DateOut(dayNumber, &y, &m, &d)) {
    buffer[0] = '\0';
    return buffer;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", m, d, static_cast<int>(y));
  std::memcpy(buffer, text, 11);  // mm/dd/yyyy and its terminator
  return buffer;
}

int CSP_fmtDateString1900(const char* text, int* month, int* day, int* year) {
  int m = 0, d = 0, y = 0, digits = 0;
  int ok = ParseDateText(text, &m, &d, &y, &digits);
  if (!ok) m = d = y = 0;
  if (month) *month = m;
  if (day) *day = d;
  if (year) *year = y;
  return ok;
}

int CSP_fmtDateString2000(char* output, const char* text, int* month, int* day, int* year) {
  int m = 0, d = 0, y = 0, digits = 0;
  int ok = ParseDateText(text, &m, &d, &y, &digits);
  if (ok && digits == 2) y = WindowYear(y);
  // Checks the day again now that the century is known: "2/29/23" gets past ParseDateText, but
  // 2023 has no such day.
  if (ok && CSP_DateIn(y, m, d) == 0) ok = 0;
  if (!ok) m = d = y = 0;
  if (month) *month = m;
  if (day) *day = d;
  if (year) *year = y;
  if (output) {
    // The output is written last, after the input was parsed from a copy, so both may be the same
    // buffer. It needs 11 bytes.
    char text[32] = "";
    if (ok) std::snprintf(text, sizeof text, "%02d/%02d/%04d", m, d, y);
    std::memcpy(output, text, std::strlen(text) + 1);
  }
  return ok;
}

int CSP_week_day(int32_t dayNumber) {
  if (dayNumber < 1) return -1;
  // The offset makes multiples of 7 Sundays: 109514 % 7 is 6, which CSP_getday_name turns into
  // "Saturday".
  return static_cast<int>(dayNumber % 7);  // day 109514 (2000-01-01) was a Saturday
}

const char* CSP_getday_name(int weekDay) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  if (weekDay < 0 || weekDay > 6) return "";
  return kNames[weekDay];
}

// The time is packed as hhmm: 1430 gives "2:30" and returns 2 for afternoon, 0 gives "12:00" and
// returns 1 for morning. An impossible time such as 1275 returns 0 and empties the buffer.
int CSP_FormatPackTime(char* buffer, int32_t packedTime) {
  if (!buffer) return 0;
  int hour = packedTime / 100, minute = packedTime % 100;
  if (packedTime < 0 || hour > 23 || minute > 59) {
    buffer[0] = '\0';
    return 0;
  }
  int shown = hour % 12 == 0 ? 12 : hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", shown, minute);
  std::memcpy(buffer, text, std::strlen(text) + 1);  // at most "12:59"
  return hour < 12 ? 1 : 2;
}
