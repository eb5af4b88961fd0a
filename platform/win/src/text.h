// Line tokenizer shared by the resource and answer-file parsers.
#pragma once

#include <string>
#include <vector>

namespace cspwin {

struct Token {
  std::string text;
  bool quoted = false;
  bool tilde = false;  // ~"text"
};

// Splits one line into words and "quoted strings" (C escapes \n \t \" \\).
// '#' outside quotes starts a comment, except that with hashNumbers a '#'
// directly followed by a digit is a word ("#3001").
bool TokenizeLine(const std::string& line, bool hashNumbers, std::vector<Token>& out,
                  std::string& error);
bool ParseInt(const std::string& s, long& value);
std::string Escape(const std::string& s);  // the inverse of the quoting rules

}  // namespace cspwin
