// Calendar arithmetic of Change All Dates: a stored day number moved by a
// number of days, weeks, months or years.
#pragma once

#include <cstdint>

enum DateShiftUnit { kShiftDays = 0, kShiftWeeks = 1, kShiftMonths = 2, kShiftYears = 3 };
enum DateShiftDirection { kShiftAdd = 0, kShiftSubtract = 1 };

// Moves a calendar date; the result may need the February 29 rule of
// ShiftDate when it names a day that does not exist.
void ShiftCalendarDate(int* year, int* month, int* day, int direction, int count, int unit);

// The shifted day number. 0 stays 0, a count of 0 changes nothing, and a
// date whose shift would leave the calendar the utility library stores is
// returned unchanged.
int32_t ShiftDate(int32_t date, int direction, int count, int unit);
