// The exact error stream of a fatal error, as a pattern for death tests of
// the program's own code (it wraps with the program's Wrap_Message, so only
// test programs that link the services can use it).
#ifndef TESKUIO_TESTS_SUPPORT_FATAL_PATTERN_H
#define TESKUIO_TESTS_SUPPORT_FATAL_PATTERN_H

#include "services/messages.h"
#include "support/text_match.h"

#include <string>

// Matches exactly "\n" + the wrapped "fatal error: " + text.
inline std::string Fatal_Pattern(const std::string &text) {
  return Exactly("\n" + Wrap_Message("Teskuio: ", "fatal error: " + text, 80));
}

// The same, followed by the wrapped "note: " + note that says what to do.
inline std::string Fatal_Pattern(const std::string &text, const std::string &note) {
  if (note.empty())
    return Fatal_Pattern(text);
  return Exactly("\n" + Wrap_Message("Teskuio: ", "fatal error: " + text, 80) +
                 Wrap_Message("Teskuio: ", "note: " + note, 80));
}

#endif
