// The readers of export fields: amounts, proper case, phone numbers and
// fields cut short, on their own, for every shape an export may take.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/plandock.h"

namespace {

TEST(PlandockFields, AmountTexts) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t cents;
  };
  const Case cases[] = {
      {"0012345", true, 1234500},  // digits only: whole currency units
      {"123.45", true, 12345},
      {"12.5", true, 1250},
      {"12.", true, 1200},
      {".5", true, 50},
      {"1.999", true, 199},  // cents beyond two places are dropped
      {"$1,234.56", true, 123456},
      {" 7 ", true, 700},
      {"-0.50", true, -50},
      {"21474836.47", true, 2147483647},
      {"-21474836.48", false, 0},  // 12 characters
      {"21474836.48", false, 0},   // does not fit in 32 bits
      {"99999999.99", false, 0},
      {"123456789", false, 0},  // 12 characters once ".00" is added
      {"", false, 0},
      {".", false, 0},  // no digit
      {"-", false, 0},
      {"$,", false, 0},
      {"1.2.3", false, 0},  // two points
      {"1-2", false, 0},
      {"--5", false, 0},
      {"12a", false, 0},
      {"80%UC", false, 0},
      {"1234567890123456789", false, 0},   // 19 digits
      {"00000000000000000001", false, 0},  // 20 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t cents = -1;
    EXPECT_EQ(ParseMoney(c.text, &cents), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(cents, c.cents);
      EXPECT_EQ(MoneyToCents(c.text), c.cents);
    } else {
      EXPECT_EQ(cents, -1);  // left untouched
      EXPECT_EQ(MoneyToCents(c.text), -20000000);
    }
  }
}

TEST(PlandockFields, ProperCaseAndStreets) {
  struct Case {
    const char* text;
    const char* proper;
  };
  const Case cases[] = {
      {"ACME WIDGETS   ", "Acme Widgets"},
      {"4TH STREET", "4th Street"},
      {"  leading  blanks", "  Leading  Blanks"},
      {"o'BRIEN-SMITH", "O'brien-smith"},
      {"", ""},
      {"     ", ""},
      {"a", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProperCase(c.text), c.proper) << c.text;
  EXPECT_EQ(RaisePostOffice(ProperCase("p.o. box 12")), "P.O. Box 12");
  EXPECT_EQ(RaisePostOffice(ProperCase("P.O.BOX 7")), "P.O.box 7");
  EXPECT_EQ(RaisePostOffice(ProperCase("12 po road")), "12 Po Road");
  EXPECT_EQ(RaisePostOffice("P.o"), "P.o");  // too short to be one
}

TEST(PlandockFields, PhonesKeepTheirDigitsUpToSixteen) {
  EXPECT_EQ(PhoneDigits("503", "555-0123"), "5035550123");
  EXPECT_EQ(PhoneDigits("(50", "3) 555 01"), "50355501");
  EXPECT_EQ(PhoneDigits("", "ABC"), "");
  EXPECT_EQ(PhoneDigits("1234567890", "1234567890"), "1234567890123456");
}

TEST(PlandockFields, FieldsEndAtTheirWidthAZeroByteOrTheBuffer) {
  const std::string bytes("ABCDE\0GH  ", 10);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(ExportField(data, bytes.size(), 0, 3), "ABC");
  EXPECT_EQ(ExportField(data, bytes.size(), 0, 8), "ABCDE");
  EXPECT_EQ(ExportField(data, bytes.size(), 6, 30), "GH  ");  // cut by the buffer
  EXPECT_EQ(ExportField(data, bytes.size(), 10, 4), "");
  EXPECT_EQ(ExportField(data, bytes.size(), 500, 4), "");
  EXPECT_EQ(ExportField(nullptr, 0, 0, 4), "");
  EXPECT_EQ(TrimTrailing("GH  "), "GH");
  EXPECT_EQ(Trim("  AB 1  "), "AB 1");
}

// The rejected code list: in the order added, at most 499 codes of at most
// 10 characters, read back into buffers of any size without overrunning.
TEST(PlandockRejectedCodes, KeepOrderAndBounds) {
  RejectedCodes(1, nullptr, 0);
  char text[11];
  EXPECT_EQ(RejectedCodes(3, text, sizeof text), 0);
  EXPECT_STREQ(text, "");

  char code[] = "ABCDEFGHIJKLMN";  // 14 characters: 10 are kept
  EXPECT_EQ(RejectedCodes(2, code, 0), 1);
  for (int i = 1; i < 499; ++i) {
    std::string c = std::to_string(i);
    EXPECT_EQ(RejectedCodes(2, c.data(), 0), 1);
  }
  char late[] = "LATE";
  EXPECT_EQ(RejectedCodes(2, late, 0), 0);  // the 500th is not listed

  std::vector<std::string> read;
  for (int op = 3; RejectedCodes(op, text, sizeof text) == 1; op = 4) read.push_back(text);
  ASSERT_EQ(read.size(), 499u);
  EXPECT_EQ(read[0], "ABCDEFGHIJ");
  EXPECT_EQ(read[1], "1");
  EXPECT_EQ(read[498], "498");
  EXPECT_STREQ(text, "");  // nothing left: an empty text

  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(RejectedCodes(3, small, sizeof small), 1);
  EXPECT_STREQ(small, "ABC");  // size - 1 characters and a zero byte

  RejectedCodes(1, nullptr, 0);
  EXPECT_EQ(RejectedCodes(3, text, sizeof text), 0);
  EXPECT_EQ(ShowRejectedCodes(), 0);  // an empty list shows nothing
}

}  // namespace
