// The exact error stream of a fatal error, as text for in-process runs
// (support/in_process_run.h) and as a pattern for death tests of the
// program's own code (it wraps with the program's Wrap_Message, so only
// test programs that link the services can use it).
#ifndef TESKUIO_TESTS_SUPPORT_FATAL_PATTERN_H
#define TESKUIO_TESTS_SUPPORT_FATAL_PATTERN_H

#include "services/messages.h"
#include "support/text_match.h"

#include <string>

// "\n" + the wrapped "fatal error: " + text, followed by the wrapped
// "note: " + note that says what to do when a note is given.
inline std::string Fatal_Message(const std::string &text, const std::string &note = "") {
  std::string message = "\n" + Wrap_Message("Teskuio: ", "fatal error: " + text, 80);
  if (!note.empty())
    message += Wrap_Message("Teskuio: ", "note: " + note, 80);
  return message;
}

// Matches exactly Fatal_Message(text, note).
inline std::string Fatal_Pattern(const std::string &text, const std::string &note = "") {
  return Exactly(Fatal_Message(text, note));
}

#endif
