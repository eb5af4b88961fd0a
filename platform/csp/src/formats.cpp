// Display formats: names, money, social security numbers and phone numbers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/csp/include/csp32.h"

namespace {

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string DigitsOf(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p)
    if (*p >= '0' && *p <= '9') out += *p;
  return out;
}

// Copies at most size - 1 bytes and ends them with a NUL, so "Smith" in a buffer of 4 becomes
// "Smi". A null buffer or a size of 0 is skipped, so a caller can pass null for a part it does not
// want.
void CopyCut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// Joins the trimmed parts as "Last, First Middle" and cuts the result to width characters. The
// buffer must hold width + 1 bytes, as no other argument tells its size; a negative width counts
// as 0 and gives an empty string.
char* CSP_PackName(char* buffer, const char* last, const char* first, const char* middle,
                   int width) {
  if (!buffer) return buffer;
  std::string l = Trimmed(last), f = Trimmed(first), m = Trimmed(middle);
  std::string out = l;
  if (!f.empty()) out += (out.empty() ? "" : ", ") + f;
  if (!m.empty()) out += (out.empty() ? "" : (f.empty() ? ", " : " ")) + m;
  if (width < 0) width = 0;
  if (out.size() > static_cast<size_t>(width)) {
    out.resize(width);
    // A cut must not leave a dangling separator behind the name.
    while (!out.empty() && (out.back() == ' ' || out.back() == ',')) out.pop_back();
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}

// Splits at the first comma; text without one goes whole into the last name. "Smith, John Q."
// gives "Smith", "John" and "Q", while "Smith, Mary Ann" keeps "Mary Ann" as the first name. The
// result counts the parts found, 0 to 3, even if CopyCut then shortens them.
int CSP_UnpackName(const char* text, char* last, int lastSize, char* first, int firstSize,
                   char* middle, int middleSize) {
  std::string s = Trimmed(text);
  std::string l, f, m;
  size_t comma = s.find(',');
  if (comma == std::string::npos) {
    l = s;
  } else {
    l = Trimmed(s.substr(0, comma).c_str());
    std::string rest = Trimmed(s.substr(comma + 1).c_str());
    // "First MI": a last word of one letter (an optional full stop after it)
    // is the middle initial; otherwise everything is the first name.
    size_t blank = rest.find_last_of(' ');
    if (blank != std::string::npos) {
      std::string word = rest.substr(blank + 1);
      if (word.size() == 2 && word[1] == '.') word.pop_back();
      if (word.size() == 1) {
        m = word;
        f = Trimmed(rest.substr(0, blank).c_str());
      } else {
        f = rest;
      }
    } else {
      f = rest;
    }
  }
  CopyCut(l, last, lastSize);
  CopyCut(f, first, firstSize);
  CopyCut(m, middle, middleSize);
  return (!l.empty()) + (!f.empty()) + (!m.empty());
}

char* CSP_FormatMoney(char* buffer, int32_t cents) {
  if (!buffer) return buffer;
  // Widened to 64 bits first, since negating the lowest int32_t would overflow. That value gives
  // the longest text, "-21,474,836.48", so 15 bytes of buffer are enough for every amount.
  int64_t v = cents;
  bool negative = v < 0;
  if (negative) v = -v;
  std::string whole = std::to_string(v / 100);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 cents
    // whole is "12345", the comma falls at i = 2 and the result is "12,345.67".
    if (i && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  char fraction[4];
  std::snprintf(fraction, sizeof fraction, ".%02d", static_cast<int>(v % 100));
  std::string out = (negative ? "-" : "") + grouped + fraction;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}

char* CSP_FormatSS(char* buffer, const char* number) {
  if (!buffer) return buffer;
  std::string s = Trimmed(number);
  // Only text of exactly nine digits is grouped, as in "123-45-6789". Anything else is copied
  // trimmed but uncut, so the buffer must have room for it.
  if (s.size() == 9 && DigitsOf(s.c_str()) == s)
    s = s.substr(0, 3) + "-" + s.substr(3, 2) + "-" + s.substr(5);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return buffer;
}

int CSP_FormatPhone(char* buffer, const char* phone) {
  if (!buffer) return 0;
  std::string digits = DigitsOf(phone);
  std::string out;
  if (digits.size() == 10)
    out = std::string("(")
              .append(digits, 0, 3)
              .append(")")
              .append(digits, 3, 3)
              .append("-")
              .append(digits, 6);
  else if (digits.size() == 7)
    out = digits.substr(0, 3) + "-" + digits.substr(3);
  else if (!digits.empty())
    out = Trimmed(phone);  // another length: shown as stored
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  // The result tells whether the text held a digit at all; without one the buffer gets an empty
  // string.
  return digits.empty() ? 0 : 1;
}

char* CSP_StripPhone(char* buffer, const char* phone) {
  if (!buffer) return buffer;
  // The digits are gathered in a string of their own before buffer is written, so buffer may be
  // phone itself.
  std::string digits = DigitsOf(phone);
  std::memmove(buffer, digits.c_str(), digits.size() + 1);
  return buffer;
}
