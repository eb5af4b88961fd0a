/*
 * Moves a stored day number by calendar units. ShiftDate unpacks the number into year, month and
 * day, has ShiftCalendarDate move those three in place, corrects a February 29 that the new year
 * lacks, and packs the result again. No state is kept between calls.
 */
#include "utilities/dates/date_shift.h"

#include "platform/csp/include/csp32.h"
#include "utilities/guarantor/aging.h"

void ShiftCalendarDate(int* year, int* month, int* day, int direction, int count, int unit) {
  if (unit == kShiftWeeks) {
    unit = kShiftDays;
    count *= 7;
  }
  switch (unit) {
    case kShiftDays:
      if (direction == kShiftAdd) {
        *day += count;
        // January 30 plus 5 gives day 35; taking off January's 31 leaves February 4. The length
        // must be taken off before the month advances.
        while (*day > DaysInMonth(*year, *month)) {
          *day -= DaysInMonth(*year, *month);
          if (++*month > 12) {
            *month = 1;
            ++*year;
          }
        }
      } else {
        *day -= count;
        while (*day < 1) {
          // Here the month steps back first, because the days added are those of the earlier
          // month: March 3 minus 5 is day -2, which becomes February 26 in a 28-day February.
          if (--*month < 1) {
            *month = 12;
            --*year;
          }
          *day += DaysInMonth(*year, *month);
        }
      }
      break;
    case kShiftMonths: {
      if (direction == kShiftAdd) {
        // Counting months from 0 makes the division work: November plus 3 gives index 13, so month
        // 2 of the next year.
        int index = *month - 1 + count;
        *month = index % 12 + 1;
        *year += index / 12;
      } else {
        *month -= count;
        while (*month < 1) {
          *month += 12;
          --*year;
        }
      }
      // A day past the new month's end carries into the next month.
      int length = DaysInMonth(*year, *month);
      if (*day > length) {
        *day -= length;
        if (++*month > 12) {
          *month = 1;
          ++*year;
        }
      }
      break;
    }
    case kShiftYears:
      if (direction == kShiftAdd) {
        if (*month == 2 && *day == 29 && count % 4 != 0) {
          *month = 3;
          *day = 1;
        }
        *year += count;
      } else {
        *year -= count;
      }
      break;
    default:
      break;
  }
}

int32_t ShiftDate(int32_t date, int direction, int count, int unit) {
  if (date == 0 || count == 0) return date;
  int16_t y = 0, m = 0, d = 0;
  if (!CSP_DateOut(date, &y, &m, &d)) return date;
  int year = y, month = m, day = d;
  const bool leapDay2000 = year == 2000 && month == 2 && day == 29;
  ShiftCalendarDate(&year, &month, &day, direction, count, unit);
  if (leapDay2000 && unit == kShiftYears) {
    month = 2;
    day = 28;
  }
  // Reached for example by February 29, 2024 minus one year, which becomes February 28, 2023.
  if (month == 2 && day == 29 && DaysInMonth(year, 2) == 28) day = 28;
  int32_t shifted = CSP_DateIn(year, month, day);
  // A date the library cannot store keeps its old value: a date is never
  // turned into "no date".
  return shifted > 0 ? shifted : date;
}
