// Columns of the ledger report lines: teeth, amounts, provider ids and the
// aging buckets line.
#include "framework/ledger_columns.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ToothCase {
  int from, to;
  char mark;
  const char* expected;
};

TEST(LedgerColumns, ToothColumnIsAlwaysFiveCharacters) {
  const ToothCase cases[] = {
      {0, 0, '-', "     "},   {0, 12, '-', "     "},    {8, 8, '-', "  8  "},
      {32, 32, '-', " 32  "}, {33, 33, '-', "  A  "},   {4, 7, '-', " 4- 7"},
      {4, 7, '*', " 4* 7"},   {33, 36, '-', " A-D "},   {20, 150, '-', "20-15"},
      {95, 95, '-', "  ?  "}, {200, 201, '-', " ?-? "}, {94, 94, '-', "  ~  "},
  };
  for (const ToothCase& c : cases) {
    std::string text = ledger::ToothColumn(c.from, c.to, c.mark);
    EXPECT_EQ(text, c.expected) << c.from << "," << c.to;
  }
}

struct MoneyCase {
  int32_t cents;
  const char* expected;  // the whole 20-character line
};

TEST(LedgerColumns, AmountsNeverLoseDigits) {
  // An 8-column amount ending at column 15 of a line of dots.
  const MoneyCase cases[] = {
      {0, "............0.00...."},
      {-1250, "..........-12.50...."},
      {123456, "........1,234.56...."},
      {-123456, "........-1234.56...."},
      {9999999, "........99999.99...."},
      {10000000, ".......100000.00...."},
      {-2147483647 - 1, "....-21474836.48...."},
  };
  for (const MoneyCase& c : cases) {
    std::string line(20, '.');
    ledger::PutMoney(line, 8, 8, c.cents);
    EXPECT_EQ(line, c.expected) << c.cents;
  }
}

TEST(LedgerColumns, AmountWithoutRoomStaysInsideTheLine) {
  // Only a line too short for the amount cuts it, and never writes before
  // its start.
  std::string line(6, ' ');
  ledger::PutMoney(line, 0, 4, -2147483647 - 1);
  EXPECT_EQ(line, "6.48  ");
}

TEST(LedgerColumns, FixedCharsShowZeroBytesAsBlanks) {
  const unsigned char record[] = {'x', 'D', 'R', 0, 0, 'y'};
  EXPECT_EQ(ledger::FixedChars(record, sizeof record, 1, 4), "DR  ");
  EXPECT_EQ(ledger::FixedChars(record, sizeof record, 4, 4), " y  ");  // past the end: blanks
}

TEST(LedgerColumns, BucketsLineHoldsTheSum) {
  const int32_t buckets[4] = {10000, -2500, 0, 123456};
  EXPECT_EQ(ledger::BucketsLine(3, "Calc:", buckets),
            "   Calc:              100.00    -25.00      0.00  1,234.56 =1,309.56\r\n");
}

TEST(LedgerColumns, TextIsNeverWrittenPastTheLine) {
  std::string line(5, ' ');
  ledger::PutText(line, 3, "abcdef");
  EXPECT_EQ(line, "   ab");
  ledger::PutCut(line, 0, 2, "xyz");
  EXPECT_EQ(line, "xy ab");
}

}  // namespace
