/*
 * Turns the CUSPORA_LAYOUTS list into constant tables describing record layouts, and converts
 * between calendar dates and day numbers. A caller finds a layout by table number, then a field by
 * name, and asks FieldApplies whether that field is meaningful in a given record. The tables are
 * never modified, so returned pointers and spans stay valid for the whole run. The date functions
 * are independent of the layouts.
 */
#include "catalogue/records.h"

#include <algorithm>
#include <array>

namespace rec {
namespace {

#define CUSPORA_FIELD_ROW(name, offset, width, count, type) \
  FieldDef{#name, offset, width, count, FieldType::type},
// Each array ends with a nameless row, which the layout's field count leaves out.
#define CUSPORA_FIELD_ARRAY(ns, table, size, variable, fields) \
  const FieldDef k_##ns[] = {fields(CUSPORA_FIELD_ROW)         \
                                 FieldDef{nullptr, 0, 0, 0, FieldType::Bytes}};
CUSPORA_LAYOUTS(CUSPORA_FIELD_ARRAY)
#undef CUSPORA_FIELD_ARRAY

#define CUSPORA_LAYOUT_ROW(ns, tbl, len, var, fields) \
  Layout{tbl, #ns, len, var, k_##ns, std::size(k_##ns) - 1},
const Layout kLayouts[] = {CUSPORA_LAYOUTS(CUSPORA_LAYOUT_ROW)};
#undef CUSPORA_LAYOUT_ROW
#undef CUSPORA_FIELD_ROW

// The name must not be null, so the closing row of a field array may not be passed here.
bool Named(const FieldDef& field, const char* name) { return std::string_view(field.name) == name; }

// 2000-01-01 is day 109514; 1970-01-01 is therefore 98557.
constexpr int32_t kEpochDay = 98557;

// Counts days from 1970-01-01, with years starting in March so that the leap day falls last. For
// 2000-01-01 the year becomes 1999, doy 306 and doe 146037, giving 10957; adding kEpochDay makes
// 109514.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

const Layout* FindLayout(int table) {
  for (const Layout& layout : kLayouts) {
    if (layout.table == table) return &layout;
  }
  return nullptr;
}

std::span<const Layout> AllLayouts() { return std::span<const Layout>(kLayouts); }

const FieldDef* FindField(const Layout& layout, std::string_view name) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    if (name == layout.fields[i].name) return &layout.fields[i];
  }
  return nullptr;
}

// Some fields are alternative readings of a record, so the record's own contents decide which one
// holds. Fields not named here always apply.
bool FieldApplies(const Layout& layout, const FieldDef& field, const uint8_t* record,
                  size_t length) {
  if (layout.table == proclog::kTable) {
    // A payment (kind 1) or an insurance payment (kind 3) carries its
    // reference text where a balance forward keeps its two older buckets.
    const bool payment = GetChars(record, length, proclog::Status, 1) == "Z" &&
                         (GetU8(record, length, proclog::TransKind) == 1 ||
                          GetU8(record, length, proclog::TransKind) == 3);
    if (Named(field, "ReferenceText")) return payment;
    if (Named(field, "BFAging61To90") || Named(field, "BFAgingOver90")) return !payment;
  }
  if (layout.table == feesched::kTable) {
    const bool nameRecord = GetI32(record, length, feesched::ProcCodeId) == 0;
    if (Named(field, "ScheduleName")) return nameRecord;
    if (Named(field, "Fee")) return !nameRecord;
  }
  if (layout.table == notes::kTable) {
    // Employee time-clock notes (type "3") hold a 4-character id.
    const bool timeClock = GetU8(record, length, notes::NoteType) == '3';
    if (Named(field, "EmployeeId")) return timeClock;
    if (Named(field, "NoteId")) return !timeClock;
  }
  return true;
}

int32_t DayNumber(int year, int month, int day) {
  // The month is checked before DaysInMonth uses it as an index. Dates before 1700-02-28 come out
  // negative, so a number below zero can still be a date.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return 0;
  }
  return static_cast<int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDay);
}

bool CalendarDate(int32_t dayNumber, int* year, int* month, int* day) {
  // On failure the three outputs are left untouched.
  if (dayNumber < DayNumber(1, 1, 1) || dayNumber > DayNumber(9999, 12, 31)) return false;
  int64_t z = static_cast<int64_t>(dayNumber) - kEpochDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days to get the year within the 400-year era: for day 109514, doe is 146037
  // and yoe 399, then doy 306 and mp 10 lead back to 1 January 2000.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
  return true;
}

}  // namespace rec
