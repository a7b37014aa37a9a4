// The exact error stream of a fatal error, as a pattern for death tests.
#ifndef TESKUIO_TESTS_SCRIPT_FATAL_PATTERN_H
#define TESKUIO_TESTS_SCRIPT_FATAL_PATTERN_H

#include "driver/messages.h"

#include <string>

// Matches exactly "\n" + the wrapped "fatal error: " + text.
inline std::string Fatal_Pattern(const std::string &text) {
  const std::string literal = "\n" + Wrap_Message("Teskuio: ", "fatal error: " + text, 80);
  std::string pattern = "^";
  for (const char c : literal) {
    if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

#endif
