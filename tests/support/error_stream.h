// Reading the error stream of a run: the program writes each message after
// an empty line, wrapped, with "Teskuio: " in front of every line.
// Header only, and free of the program's code, so that every test program
// can use it.
#ifndef TESKUIO_TESTS_SUPPORT_ERROR_STREAM_H
#define TESKUIO_TESTS_SUPPORT_ERROR_STREAM_H

#include <sstream>
#include <string>
#include <vector>

// The messages of an error stream, each with its wrapped lines joined again
// by a space and without the "Teskuio: " prefix: "warning: text",
// "fatal error: text note: what to do". A note belongs to the message it
// follows. A line without the prefix (the usage text after a usage error)
// is joined as it is, so that nothing of the stream goes unseen.
inline std::vector<std::string> Messages(const std::string &err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  std::string line;
  bool continued = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      continued = false;
      continue;
    }
    const std::string text = line.rfind("Teskuio: ", 0) == 0 ? line.substr(9) : line;
    if (continued)
      messages.back() += " " + text;
    else
      messages.push_back(text);
    continued = true;
  }
  return messages;
}

// The same messages as one text, each after a space and on a line of its
// own (" warning: a\n fatal error: b note: c\n"), to compare a whole
// stream without its wrapping.
inline std::string Unwrapped(const std::string &err) {
  std::string text;
  for (const std::string &message : Messages(err))
    text += " " + message + "\n";
  return text;
}

#endif
