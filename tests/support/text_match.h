// Matching the exact error stream text of a death test.
#ifndef TESKUIO_TESTS_SUPPORT_TEXT_MATCH_H
#define TESKUIO_TESTS_SUPPORT_TEXT_MATCH_H

#include <string>

#include "services/usage_text.h"

// A regular expression for EXPECT_EXIT / EXPECT_DEATH that matches exactly
// this text and nothing before or after it:
//   EXPECT_EXIT(Fatal_Error("x"), testing::ExitedWithCode(1),
//               Exactly("\nTeskuio: fatal error: x\n"));
inline std::string Exactly(const std::string &text) {
  std::string pattern = "^";
  for (const char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// A regular expression that matches any text that begins with this one.
inline std::string Starts_With_Pattern(const std::string &text) {
  const std::string exact = Exactly(text);
  return exact.substr(0, exact.size() - 1);
}

// The error stream text of Fatal_Error(text) for a line text that fits on
// one line.
inline std::string Fatal_Text(const std::string &text) { return "\nTeskuio: fatal error: " + text + "\n"; }

// The usage text that the program prints after every usage error: the
// program's own.
inline const std::string Usage_Help_Text = Usage_Text;

// The error stream text of Usage_Error(text) for a text that fits on one
// line.
inline std::string Usage_Error_Text(const std::string &text) {
  return "\nTeskuio: usage error: " + text + "\n" + Usage_Help_Text;
}

#endif
