/*
 * Turns one line of text into tokens, reads integers out of words, and escapes text so that the
 * tokenizer can read it back. TokenizeLine makes one pass with a single index, adding a token
 * whenever a word or quoted text ends. A failure stops the pass with a message in error, and the
 * tokens found before it stay in out.
 */
#include "platform/win/src/text.h"

#include <cerrno>
#include <cstdlib>

namespace cspwin {

bool TokenizeLine(const std::string& line, bool hashNumbers, std::vector<Token>& out,
                  std::string& error) {
  out.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Tested only where a token begins, so a#b stays one word. With hashNumbers, #3001 is a word
    // while "# 3001" ends the line.
    if (c == '#' && !(hashNumbers && i + 1 < n && isdigit(static_cast<unsigned char>(line[i + 1]))))
      break;
    Token t;
    if (c == '~' && i + 1 < n && line[i + 1] == '"') {
      t.tilde = true;
      ++i;
      c = '"';
    }
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // A backslash at the end of the line leaves closed false, so it is reported as an
          // unclosed text.
          if (i >= n) break;
          char e = line[i++];
          switch (e) {
            case 'n':
              t.text += '\n';
              break;
            case 'r':
              t.text += '\r';
              break;
            case 't':
              t.text += '\t';
              break;
            case '"':
              t.text += '"';
              break;
            case '\\':
              t.text += '\\';
              break;
            default:
              error = std::string("unknown escape \\") + e + " in a quoted text";
              return false;
          }
          continue;
        }
        t.text += d;
      }
      if (!closed) {
        error = "quoted text is not closed";
        return false;
      }
      if (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        error = "a blank must follow a quoted text";
        return false;
      }
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        if (line[i] == '"') {
          error = "a quote inside a word";
          return false;
        }
        t.text += line[i++];
      }
    }
    out.push_back(std::move(t));
  }
  return true;
}

bool ParseInt(const std::string& s, long& value) {
  // Without this test strtol would stop at the terminator at once and the empty text would pass as
  // 0.
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  int base = 10;
  // Base 10 is otherwise fixed, so 010 is ten, not octal eight. A bare 0x stays decimal and fails
  // at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16;
  long v = strtol(s.c_str(), &end, base);
  // Rejects overflow and trailing characters such as 12a; value is then left untouched.
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

std::string Escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      case '\t':
        r += "\\t";
        break;
      case '"':
        r += "\\\"";
        break;
      case '\\':
        r += "\\\\";
        break;
      default:
        r += c;
    }
  }
  return r;
}

}  // namespace cspwin
