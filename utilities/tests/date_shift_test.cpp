// Calendar arithmetic of Change All Dates on a table of dates.
#include "utilities/dates/date_shift.h"

#include <gtest/gtest.h>

#include "platform/csp/include/csp32.h"

namespace {

// A case holds the start date, the shift and the expected date. A direction other than 0 means
// subtract, as the failure text below also assumes.
struct ShiftCase {
  int y, m, d;
  int direction, count, unit;
  int ey, em, ed;
};

TEST(DateShift, CalendarDatesMoveByUnits) {
  // January 30 plus one month would be February 30; February 2026 has 28 days, so the two extra
  // days lead to March 2. Month counts over 12 carry into the year: November 2026 plus 14 is month
  // 25 counted from January 2026, which is January 2028.
  const ShiftCase cases[] = {
      // Months: the excess of a short month carries into the next one.
      {2026, 1, 28, kShiftAdd, 1, kShiftMonths, 2026, 2, 28},
      {2026, 1, 30, kShiftAdd, 1, kShiftMonths, 2026, 3, 2},
      {2026, 1, 31, kShiftAdd, 1, kShiftMonths, 2026, 3, 3},
      {2026, 3, 31, kShiftSubtract, 1, kShiftMonths, 2026, 3, 3},
      {2026, 11, 15, kShiftAdd, 14, kShiftMonths, 2028, 1, 15},
      {2026, 2, 15, kShiftSubtract, 14, kShiftMonths, 2024, 12, 15},
      // Years: February 29 by a count that is not a multiple of 4.
      {2004, 2, 29, kShiftAdd, 1, kShiftYears, 2005, 3, 1},
      {2004, 2, 29, kShiftAdd, 4, kShiftYears, 2008, 2, 29},
      {2004, 2, 29, kShiftSubtract, 1, kShiftYears, 2003, 2, 28},
      {2000, 2, 29, kShiftAdd, 1, kShiftYears, 2001, 2, 28},
      {2000, 2, 29, kShiftAdd, 4, kShiftYears, 2004, 2, 28},
      {2000, 2, 29, kShiftSubtract, 3, kShiftYears, 1997, 2, 28},
      {2096, 2, 29, kShiftAdd, 4, kShiftYears, 2100, 2, 28},
      // Days and weeks across month and year ends.
      {2026, 3, 5, kShiftSubtract, 10, kShiftDays, 2026, 2, 23},
      {2024, 3, 5, kShiftSubtract, 10, kShiftDays, 2024, 2, 24},
      {2026, 12, 25, kShiftAdd, 10, kShiftDays, 2027, 1, 4},
      {2027, 1, 4, kShiftSubtract, 10, kShiftDays, 2026, 12, 25},
      {2026, 12, 25, kShiftAdd, 2, kShiftWeeks, 2027, 1, 8},
      {2026, 1, 1, kShiftAdd, 255, kShiftDays, 2026, 9, 13},
  };
  for (const ShiftCase& c : cases) {
    int32_t date = CSP_DateIn(c.y, c.m, c.d);
    // A 0 means no date, and ShiftDate hands it back unchanged. Stopping here keeps a mistyped
    // start date in the table from being taken for a shift result.
    ASSERT_NE(date, 0);
    EXPECT_EQ(ShiftDate(date, c.direction, c.count, c.unit), CSP_DateIn(c.ey, c.em, c.ed))
        << c.y << "-" << c.m << "-" << c.d << " by " << (c.direction ? "-" : "+") << c.count
        << " unit " << c.unit;
  }
}

TEST(DateShift, NoDateZeroCountAndTheCalendarEdgeChangeNothing) {
  // A year shift can turn February 29 into another day, so this date shows that a count of 0 skips
  // the calculation altogether.
  const int32_t leapDay = CSP_DateIn(2000, 2, 29);
  // A shift that would leave years 1 to 9999 returns the start date itself, not 0 and not the
  // nearest valid date. The year 1 date less 255 years therefore stays on January 1 of year 1.
  const int32_t last = CSP_DateIn(9999, 12, 31);
  const int32_t first = CSP_DateIn(1, 1, 1);
  struct Case {
    int32_t date;
    int direction, count, unit;
  } cases[] = {
      {0, kShiftAdd, 10, kShiftDays},         {0, kShiftSubtract, 1, kShiftYears},
      {leapDay, kShiftAdd, 0, kShiftYears},   {leapDay, kShiftSubtract, 0, kShiftMonths},
      {last, kShiftAdd, 1, kShiftDays},       {last, kShiftAdd, 1, kShiftMonths},
      {first, kShiftSubtract, 1, kShiftDays}, {first, kShiftSubtract, 255, kShiftYears},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShiftDate(c.date, c.direction, c.count, c.unit), c.date)
        << c.date << " unit " << c.unit;
}

}  // namespace
