/*
 * Checks the conversions of csp32 between calendar dates, day numbers and texts. Day numbers are
 * the common currency: CSP_DateIn makes them, with zero for an impossible date, and the weekday,
 * formatting and CSP_DateOut checks start from them. A long walk over the calendar compares them
 * with an independent formula, and tables of cases cover texts and packed times. Where a result
 * depends on the current day, ScopedEnv sets CUSPORA_TODAY first, so the outcome doesn't change
 * with the clock.
 */
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/tests/test_support.h"

namespace {

// The benefit-year start of the insurance recalculation computes day
// numbers with this formula; it must agree with CSP_DateIn.
int32_t BenefitYearFormula(int y, int m, int d) {
  // The year is taken to begin in March, which puts the leap day at its end. March to December
  // become 4 to 13, and January and February become 14 and 15 of the year before.
  if (m < 3) {
    y -= 1;
    m += 13;
  } else {
    m += 1;
  }
  // For 2000-01-01, y is 1999 and m is 14, giving 730134 + 428 + 1 - 621049 = 109514. The
  // divisions must stay separate, since each one drops its own fraction. Counting 365.25 days a
  // year makes every fourth year a leap year, which is right only between the century years 1900
  // and 2100.
  return (y * 36525) / 100 + (m * 306) / 10 + d - 621049;
}

// The century rule matters at both ends of the walk below: 1900 and 2100 have no leap day, while
// 2000 has one.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

TEST(Dates, FixedPoint) {
  EXPECT_EQ(CSP_DateIn(2000, 1, 1), 109514);
  EXPECT_EQ(CSP_week_day(CSP_DateIn(2000, 1, 1)), 6);  // a Saturday
  // This day is 119360, which is 9846 days after the Saturday above. 9846 leaves 4 when divided by
  // 7, and 6 + 4 wraps round to 3.
  EXPECT_EQ(CSP_week_day(CSP_DateIn(2026, 12, 16)), 3);
  EXPECT_STREQ(CSP_getday_name(CSP_week_day(CSP_DateIn(2026, 12, 16))), "Wednesday");
  EXPECT_STREQ(CSP_getday_name(7), "");
}

// Every date of 1900-03-01 .. 2100-02-28: one apart from the day before,
// equal to the benefit-year formula, and back again through CSP_DateOut.
TEST(Dates, AgreeWithTheCalendarOverTwoCenturies) {
  // 1900 isn't a leap year, so the day after this one is March 1, where the walk starts.
  int32_t previous = CSP_DateIn(1900, 2, 28);
  ASSERT_NE(previous, 0);
  int checked = 0;
  for (int y = 1900; y <= 2100; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysIn(y, m); ++d) {
        if (y == 1900 && m < 3) continue;
        if (y == 2100 && (m > 2 || (m == 2 && d > 28))) continue;
        int32_t n = CSP_DateIn(y, m, d);
        ASSERT_EQ(n, previous + 1) << y << "-" << m << "-" << d;
        ASSERT_EQ(n, BenefitYearFormula(y, m, d)) << y << "-" << m << "-" << d;
        int16_t yy = 0, mm = 0, dd = 0;
        ASSERT_EQ(CSP_DateOut(n, &yy, &mm, &dd), 1);
        ASSERT_EQ(yy, y);
        ASSERT_EQ(mm, m);
        ASSERT_EQ(dd, d);
        previous = n;
        ++checked;
      }
    }
  }
  // Two hundred years of 365 days make 73000, plus the 49 leap days from 1904 to 2096. The count
  // catches a loop that skips dates without noticing.
  EXPECT_EQ(checked, 73049);
}

// Covers missing leap days, months and days outside their range, and years beyond the supported
// span. 1600-01-01 is a real date but is refused too, so the lower limit lies after it.
TEST(Dates, ImpossibleDatesGiveZero) {
  struct Case {
    int y, m, d;
  } cases[] = {{2023, 2, 29}, {1900, 2, 29}, {2100, 2, 29}, {2024, 13, 1},
               {2024, 0, 1},  {2024, 1, 0},  {2024, 4, 31}, {2024, 1, 32},
               {0, 1, 1},     {10000, 1, 1}, {1600, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(CSP_DateIn(c.y, c.m, c.d), 0) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_NE(CSP_DateIn(2000, 2, 29), 0);
  EXPECT_NE(CSP_DateIn(2024, 2, 29), 0);
  // Starting from 1 shows that a refused day number clears the three results and doesn't leave
  // them as they were.
  int16_t y = 1, m = 1, d = 1;
  EXPECT_EQ(CSP_DateOut(0, &y, &m, &d), 0);
  EXPECT_EQ(y + m + d, 0);
  EXPECT_EQ(CSP_DateOut(-5, &y, &m, &d), 0);
}

TEST(Dates, SysDateFollowsCusporaToday) {
  csp_test::ScopedEnv today("CUSPORA_TODAY", "2026-03-15");
  EXPECT_EQ(CSP_SysDate(), CSP_DateIn(2026, 3, 15));
}

TEST(Dates, FormatsDayNumbers) {
  char buf[16];
  int32_t n = CSP_DateIn(2045, 1, 2);
  EXPECT_STREQ(CSP_FormatNDate(buf, n), "01/02/45");
  EXPECT_STREQ(CSP_FormatNDate2000(buf, n), "01/02/2045");
  EXPECT_STREQ(CSP_FormatNDate2000(buf, CSP_DateIn(1999, 12, 31)), "12/31/1999");
  // Zero, the answer for an impossible date, prints as an empty text, so it can be passed on
  // without a check.
  EXPECT_STREQ(CSP_FormatNDate(buf, 0), "");
  EXPECT_STREQ(CSP_FormatNDate2000(buf, 0), "");
}

// The year comes back as typed, 45 staying 45, and the century is left to the caller. Bare digits
// must number six or eight, so "0102456" is refused, while 00 with February 29 is accepted as a
// leap year.
TEST(Dates, ReadsDateTextsAsWritten) {
  struct Case {
    const char* text;
    int ok, m, d, y;
  } cases[] = {
      {"010245", 1, 1, 2, 45},           {"01/02/45", 1, 1, 2, 45},
      {"1/2/45", 1, 1, 2, 45},           {"01022045", 1, 1, 2, 2045},
      {"01/02/2045", 1, 1, 2, 2045},     {"1/2/2045", 1, 1, 2, 2045},
      {" 12/31/1999 ", 1, 12, 31, 1999}, {"02/29/00", 1, 2, 29, 0},
      {"13/01/2000", 0, 0, 0, 0},        {"02/30/2000", 0, 0, 0, 0},
      {"02/29/2023", 0, 0, 0, 0},        {"", 0, 0, 0, 0},
      {"1/2/345", 0, 0, 0, 0},           {"0102456", 0, 0, 0, 0},
      {"ab/cd/efgh", 0, 0, 0, 0},        {"1/2", 0, 0, 0, 0},
      {"1/2/3/4", 0, 0, 0, 0},           {"00/10/2000", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int m = -1, d = -1, y = -1;
    EXPECT_EQ(CSP_fmtDateString1900(c.text, &m, &d, &y), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.m) << c.text;
      EXPECT_EQ(d, c.d) << c.text;
      EXPECT_EQ(y, c.y) << c.text;
    }
  }
}

TEST(Dates, ReadsDateTextsIntoTheSuiteForm) {
  // With today in 2026 the two-digit years cover 1946 to 2045, which is why the cases 45 and 46
  // land a century apart.
  csp_test::ScopedEnv today("CUSPORA_TODAY", "2026-06-01");
  struct Case {
    const char* text;
    int ok;
    const char* out;
  } cases[] = {
      {"1/2/2045", 1, "01/02/2045"},
      {"01022045", 1, "01/02/2045"},
      {"12/31/1999", 1, "12/31/1999"},
      {"1/02/45", 1, "01/02/2045"},
      {"1/02/46", 1, "01/02/1946"},
      {"02/29/2024", 1, "02/29/2024"},
      {"02/29/2023", 0, ""},
      {" ", 0, ""},
      {"tomorrow", 0, ""},
  };
  for (const Case& c : cases) {
    // The filler shows that a refused text leaves an empty string in the buffer and not its former
    // contents.
    char out[16] = "junk";
    int m = 0, d = 0, y = 0;
    EXPECT_EQ(CSP_fmtDateString2000(out, c.text, &m, &d, &y), c.ok) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
    if (c.ok) {
      EXPECT_NE(CSP_DateIn(y, m, d), 0);
    }
  }
  // A caller that only wants to know whether a text is a date may pass null for all the results.
  EXPECT_EQ(CSP_fmtDateString2000(nullptr, "1/2/2045", nullptr, nullptr, nullptr), 1);
}

// The tidying of a date entry field: a two-digit year is read as written,
// made a day number, then placed in the hundred years around today.
std::string NormalizeTwoDigitYear(const char* text) {
  int m = 0, d = 0, y = 0;
  if (!CSP_fmtDateString1900(text, &m, &d, &y)) return "";
  // This century is provisional, needed only to get a day number; the last two digits alone are
  // used further down.
  int32_t n = CSP_DateIn(y < 17 ? 2000 + y : 1900 + y, m, d);
  if (!n) return "";
  int16_t ty = 0, tm = 0, td = 0, yy = 0, mm = 0, dd = 0;
  CSP_DateOut(CSP_SysDate(), &ty, &tm, &td);
  CSP_DateOut(n, &yy, &mm, &dd);
  // For 2026 this is 26 + 20 = 46, so 45 becomes 2045 and 46 becomes 1946. The outer remainder
  // keeps the value below 100 late in a century.
  int pivot = (ty % 100 + 20) % 100;
  int two = yy % 100;
  int year = two < pivot ? 2000 + two : 1900 + two;
  char out[16];
  return CSP_FormatNDate2000(out, CSP_DateIn(year, mm, dd));
}

TEST(Dates, TwoDigitYearsInTheWindowAroundToday) {
  csp_test::ScopedEnv today("CUSPORA_TODAY", "2026-12-16");
  EXPECT_EQ(NormalizeTwoDigitYear("010245"), "01/02/2045");
  EXPECT_EQ(NormalizeTwoDigitYear("010246"), "01/02/1946");
  EXPECT_EQ(NormalizeTwoDigitYear("01/02/26"), "01/02/2026");
  EXPECT_EQ(NormalizeTwoDigitYear("123199"), "12/31/1999");
}

// A packed time is the hour times 100 plus the minute. The result is 1 before noon, 2 from noon on
// and 0 for an invalid time: 1430 gives 2 and "2:30", and 1060 fails because there is no minute
// 60.
TEST(Dates, PackedTimes) {
  struct Case {
    int32_t packed;
    int result;
    const char* text;
  } cases[] = {{0, 1, "12:00"},    {930, 1, "9:30"},  {1159, 1, "11:59"},
               {1200, 2, "12:00"}, {1430, 2, "2:30"}, {2359, 2, "11:59"},
               {2400, 0, ""},      {1060, 0, ""},     {-1, 0, ""}};
  for (const Case& c : cases) {
    char buf[8] = "junk";
    EXPECT_EQ(CSP_FormatPackTime(buf, c.packed), c.result) << c.packed;
    EXPECT_STREQ(buf, c.text) << c.packed;
  }
}

TEST(Dates, SysTimeForms) {
  EXPECT_EQ(std::strlen(CSP_SysTime(0)), 5u);
  EXPECT_EQ(std::strlen(CSP_SysTime(1)), 8u);
  EXPECT_EQ(CSP_SysTime(1)[2], ':');
}

}  // namespace
