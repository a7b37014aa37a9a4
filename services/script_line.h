// One line of script text with the numbers that name it in messages, and
// the messages that name a line.
#ifndef TESKUIO_SERVICES_SCRIPT_LINE_H
#define TESKUIO_SERVICES_SCRIPT_LINE_H

#include <cstdint>
#include <string>

struct Script_Line {
  std::uint32_t source_number = 0; // script source, from 1 in command-line order
  std::uint32_t line_number = 0;   // line within its source, from 1
  std::string text;                // the line as read, never changed
  std::string remaining;           // what parsing has not consumed yet
};

// "line <source>.<line>: " + message.
std::string Line_Context(const Script_Line &line, const std::string &message);

// Reports the message in the line's context as a fatal error; exits. A note,
// when not empty, follows on a line of its own and says what to do next.
[[noreturn]] void Line_Error(const Script_Line &line, const std::string &message);
[[noreturn]] void Line_Error(const Script_Line &line, const std::string &message, const std::string &note);

// Reports the message in the line's context as a warning and returns.
void Line_Warning(const Script_Line &line, const std::string &message);
void Line_Warning(const Script_Line &line, const std::string &message, const std::string &note);

#endif
