// One line of script text with the numbers that name it in messages, and
// the messages that name a line.
#ifndef TESKUIO_SERVICES_SCRIPT_LINE_H
#define TESKUIO_SERVICES_SCRIPT_LINE_H

#include <cstdint>
#include <functional>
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

// While one lives, Line_Error reports its message as it always does but
// ends only the work given to Run, so that every line of a script can be
// read and each error reported (a dry run). Other fatal errors end the run
// as ever.
class Line_Errors_Gathered {
public:
  Line_Errors_Gathered();
  Line_Errors_Gathered(const Line_Errors_Gathered &) = delete;
  Line_Errors_Gathered &operator=(const Line_Errors_Gathered &) = delete;
  ~Line_Errors_Gathered();

  // Runs work; a line error in it is counted and cuts it short there.
  void Run(const std::function<void()> &work);
  // Ends the run with status 1, as a fatal error does, when any line error
  // was reported.
  void Stop_If_Any() const;

private:
  std::uint32_t count_ = 0;
  Line_Errors_Gathered *outer_;
};

// Reports the message in the line's context as a warning and returns.
void Line_Warning(const Script_Line &line, const std::string &message);
void Line_Warning(const Script_Line &line, const std::string &message, const std::string &note);

#endif
