/*
 * Builds fixed-width text lines for a ledger by writing pieces over a line already filled to its
 * full length. Values are first turned into text, with money and dates formatted by the CSP
 * library, then placed by column through PutText, which clips at the line's end and never
 * lengthens it.
 */
#include "framework/ledger_columns.h"

#include <cstdio>

#include "platform/csp/include/csp32.h"

namespace ledger {

void PutText(std::string& line, size_t column, std::string_view text) {
  for (size_t i = 0; i < text.size() && column + i < line.size(); ++i) line[column + i] = text[i];
}

void PutCut(std::string& line, size_t column, size_t width, std::string_view text) {
  PutText(line, column, text.substr(0, width));
}

std::string MoneyText(int32_t cents) {
  char buffer[48] = "";
  CSP_FormatMoney(buffer, cents);
  return buffer;
}

std::string MoneyForColumn(int32_t cents, size_t width) {
  std::string text = MoneyText(cents);
  if (text.size() <= width) return text;
  std::string plain;
  // Commas go only when the amount is too wide; the result can still exceed the width.
  for (char c : text)
    if (c != ',') plain += c;
  return plain;
}

void PutMoney(std::string& line, size_t column, size_t width, int32_t cents) {
  std::string text = MoneyForColumn(cents, width);
  size_t end = column + width;  // one past the last column of the amount
  // Right-aligns the amount. One that is too wide spills to the left: 9 characters for column 20,
  // width 8 start at 19.
  size_t start = text.size() <= end ? end - text.size() : 0;
  if (text.size() > end) text = text.substr(text.size() - end);
  PutText(line, start, text);
}

std::string DateText(int32_t dayNumber) {
  char buffer[48] = "";
  CSP_FormatNDate2000(buffer, dayNumber);
  return buffer;
}

std::string DateColumn(int32_t dayNumber) { return DateText(dayNumber).substr(0, 8); }

namespace {

char ToothLetter(int value) {
  int code = value + 32;
  return (code > 32 && code < 127) ? static_cast<char>(code) : '?';
}

}  // namespace

// The result is always five characters. The value of `from` alone picks numbers (up to 32) or
// letters, so 3 to 14 with '-' gives " 3-14" and a lone 33 gives "  A  ".
std::string ToothColumn(int from, int to, char rangeMark) {
  char column[32] = "";
  if (from == 0) {
    snprintf(column, sizeof column, "     ");
  } else if (from == to) {
    if (from <= 32)
      snprintf(column, sizeof column, " %2d  ", from);
    else
      snprintf(column, sizeof column, "  %c  ", ToothLetter(from));
  } else if (from <= 32) {
    snprintf(column, sizeof column, "%2d%c%2d", from, rangeMark, to);
  } else {
    snprintf(column, sizeof column, " %c%c%c ", ToothLetter(from), rangeMark, ToothLetter(to));
  }
  std::string text(column);
  text.resize(5, ' ');
  return text;
}

std::string FixedChars(const unsigned char* record, size_t length, int offset, int width) {
  std::string text(static_cast<size_t>(width), ' ');
  for (int i = 0; i < width; ++i) {
    size_t at = static_cast<size_t>(offset + i);
    // Zero bytes and positions outside the record stay blank, which keeps the width constant.
    if (offset >= 0 && at < length && record[at] != 0)
      text[static_cast<size_t>(i)] = static_cast<char>(record[at]);
  }
  return text;
}

std::string BucketsLine(size_t labelColumn, std::string_view label, const int32_t buckets[4]) {
  std::string line(68, ' ');
  PutText(line, labelColumn, label);
  int64_t sum = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The buckets start at columns 20, 30, 40 and 50, each 8 wide, so the last ends at 57, clear
    // of the '=' at 59.
    PutMoney(line, 20 + 10 * i, 8, buckets[i]);
    sum += buckets[i];
  }
  line[59] = '=';
  PutMoney(line, 60, 8, static_cast<int32_t>(sum));
  return line + "\r\n";
}

}  // namespace ledger
