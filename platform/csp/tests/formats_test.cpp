/*
 * Checks how csp32 turns stored money, names, social security numbers and phone numbers into
 * display text, and how it takes names and phone numbers apart again. Most tests run a table of
 * inputs through one function that writes to a buffer of the caller and returns it or a count. The
 * tables hold the odd cases, such as blanks used as padding, missing parts, wrong lengths and the
 * limits of the integer type.
 */
#include <climits>
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"
#include "platform/csp/tests/test_support.h"

namespace {

// Amounts are whole cents. -5 has to keep its sign although the part before the point is zero, and
// INT32_MIN has no positive counterpart in 32 bits, so negating it in that type would overflow.
TEST(Formats, Money) {
  struct Case {
    int32_t cents;
    const char* text;
  } cases[] = {{123456, "1,234.56"},
               {-1250, "-12.50"},
               {0, "0.00"},
               {5, "0.05"},
               {-5, "-0.05"},
               {100, "1.00"},
               {99999, "999.99"},
               {100000, "1,000.00"},
               {123456789, "1,234,567.89"},
               {INT32_MAX, "21,474,836.47"},
               {INT32_MIN, "-21,474,836.48"}};
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_STREQ(CSP_FormatMoney(buf, c.cents), c.text) << c.cents;
  }
}

// The width counts characters without the terminator. "Smith, John Q" cut to 8 is "Smith, J"; cut
// to 7 or 6 it would end in a blank or comma, which is dropped as well, leaving "Smith".
TEST(Formats, PackName) {
  struct Case {
    const char *last, *first, *middle;
    int width;
    const char* text;
  } cases[] = {
      {"Smith", "John", "Q", 40, "Smith, John Q"},
      {"Smith", "John", "", 40, "Smith, John"},
      {"Smith", "", "", 40, "Smith"},
      {"Smith", "", "Q", 40, "Smith, Q"},
      {"", "John", "Q", 40, "John Q"},
      {"", "", "", 40, ""},
      {"Smith  ", " John ", " ", 40, "Smith, John"},  // stored fields padded with blanks
      {"Smith", "John", "Q", 8, "Smith, J"},
      {"Smith", "John", "Q", 6, "Smith"},  // no trailing comma after the cut
      {"Smith", "John", "Q", 7, "Smith"},  // nor a trailing blank
      {"Smith", "John", "Q", 0, ""},
      {"Smith", nullptr, nullptr, 26, "Smith"},
  };
  for (const Case& c : cases) {
    char buf[64];
    // Filling the buffer means a missing terminator can't be hidden by a zero that happened to be
    // there.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(CSP_PackName(buf, c.last, c.first, c.middle, c.width), c.text)
        << c.last << "|" << (c.first ? c.first : "null") << "|" << c.width;
  }
}

// The return value counts the parts that aren't empty. A last word of one letter, with or without
// a period, is the middle initial, so "Mary Ann B" is split before B while "Mary Ann" stays whole.
TEST(Formats, UnpackNameSplitsWhatPackNameJoins) {
  struct Case {
    const char* text;
    int parts;
    const char *last, *first, *middle;
  } cases[] = {
      {"Smith, John Q", 3, "Smith", "John", "Q"},
      {"Smith, John Q.", 3, "Smith", "John", "Q"},
      {"Smith, John", 2, "Smith", "John", ""},
      {"Smith", 1, "Smith", "", ""},
      {"Van Dyke, Mary Ann", 2, "Van Dyke", "Mary Ann", ""},
      {"Van Dyke, Mary Ann B", 3, "Van Dyke", "Mary Ann", "B"},
      {"  Smith ,  J  ", 2, "Smith", "J", ""},
      {"Smith,", 1, "Smith", "", ""},
      {"", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    // The sizes passed include the terminator, so middle has room for a single letter.
    char last[22], first[17], middle[2];
    EXPECT_EQ(CSP_UnpackName(c.text, last, sizeof last, first, sizeof first, middle, sizeof middle),
              c.parts)
        << c.text;
    EXPECT_STREQ(last, c.last) << c.text;
    EXPECT_STREQ(first, c.first) << c.text;
    EXPECT_STREQ(middle, c.middle) << c.text;
  }
  // Parts longer than their fields are cut to fit.
  char last[4], first[3], middle[2];
  CSP_UnpackName("Smithson, Jonathan Q", last, sizeof last, first, sizeof first, middle,
                 sizeof middle);
  EXPECT_STREQ(last, "Smi");
  EXPECT_STREQ(first, "Jo");
  EXPECT_STREQ(middle, "Q");
}

// Dashes are put in only when the stored text is exactly nine digits; anything else comes back
// unchanged.
TEST(Formats, SocialSecurityNumber) {
  struct Case {
    const char *stored, *text;
  } cases[] = {{"123456789", "123-45-6789"}, {"12345678", "12345678"},
               {"1234567890", "1234567890"}, {"", ""},
               {"12345678A", "12345678A"},   {"123-45-6789", "123-45-6789"}};
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_STREQ(CSP_FormatSS(buf, c.stored), c.text) << c.stored;
  }
}

// Other characters are dropped before the digits are counted. Ten digits get an area code, seven
// get a dash and five stay plain. With no digits at all the result is 0 and the text empty.
TEST(Formats, Phone) {
  struct Case {
    const char* stored;
    int result;
    const char* text;
  } cases[] = {{"5551234567", 1, "(555)123-4567"},
               {"(555) 123-4567", 1, "(555)123-4567"},
               {"1234567", 1, "123-4567"},
               {"123-4567", 1, "123-4567"},
               {"12345", 1, "12345"},
               {"", 0, ""},
               {"   ", 0, ""},
               {"ext", 0, ""}};
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_EQ(CSP_FormatPhone(buf, c.stored), c.result) << c.stored;
    EXPECT_STREQ(buf, c.text) << c.stored;
  }
}

TEST(Formats, StripPhoneKeepsDigits) {
  char buf[32];
  // The digit of the extension is kept too, so this result has eleven digits and not ten.
  EXPECT_STREQ(CSP_StripPhone(buf, "(555) 123-4567 x9"), "55512345679");
  EXPECT_STREQ(CSP_StripPhone(buf, "none"), "");
  // The same buffer may be given as input and output.
  std::strcpy(buf, "(555)123");
  EXPECT_STREQ(CSP_StripPhone(buf, buf), "555123");
}

}  // namespace
