// Columns of the fixed-width ledger and aging lines in the guarantor and
// ledger reports: money amounts, dates, teeth, provider ids and the line of
// four aging buckets with their sum. Every helper writes inside the line it
// is given and never past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ledger {

// Copies text into line from column on; whatever would fall past the end
// of the line is dropped.
void PutText(std::string& line, size_t column, std::string_view text);

// Copies at most `width` characters of text from column on.
void PutCut(std::string& line, size_t column, size_t width, std::string_view text);

// An amount as the utility library formats it ("1,234.56", "-12.50").
std::string MoneyText(int32_t cents);

// An amount for a column of `width` characters: the formatted amount, or
// when that is wider, the amount without its thousands separators.
std::string MoneyForColumn(int32_t cents, size_t width);

// Puts an amount right-aligned in the `width` columns that start at column.
// An amount wider than its columns never loses digits: the thousands
// separators go first, and if it is still too wide it reaches into the
// columns to its left.
void PutMoney(std::string& line, size_t column, size_t width, int32_t cents);

// A date as mm/dd/yyyy cut to 8 characters (mm/dd/yy), the ledger's date
// column.
std::string DateColumn(int32_t dayNumber);
// The full mm/dd/yyyy text of a day number.
std::string DateText(int32_t dayNumber);

// The five-character tooth column: five blanks without a tooth, " %2d  "
// for one numbered tooth (1 to 32), "  %c  " for one lettered tooth (the
// letter is the value + 32), "%2d%c%2d" or " %c%c%c " for a range, with
// `rangeMark` between the two teeth. A letter that would not be printable
// shows as "?". Always exactly five characters.
std::string ToothColumn(int from, int to, char rangeMark = '-');

// Fixed-width characters of a record (a provider id) with every zero byte
// shown as a blank; always `width` characters.
std::string FixedChars(const unsigned char* record, size_t length, int offset, int width);

// The four aging buckets with their sum on one 68-column line followed by
// "\r\n": `label` at labelColumn, the amounts right-aligned in the columns
// 20-27, 30-37, 40-47 and 50-57, "=" at column 59 and the sum in 60-67.
std::string BucketsLine(size_t labelColumn, std::string_view label, const int32_t buckets[4]);

}  // namespace ledger
