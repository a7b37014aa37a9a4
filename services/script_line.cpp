/*
 * Line messages put the line's source and line numbers in front of the text and go through the
 * shared reporting functions. While a Line_Errors_Gathered lives, a line error becomes a reported
 * message plus an exception that its Run catches and counts. Gatherings nest: each constructor
 * saves the current one and its destructor restores it, so they must end in the reverse order of
 * their creation.
 */
#include "services/script_line.h"

#include "services/messages.h"

namespace {
// The gathering that line errors go to, if any.
Line_Errors_Gathered *gathering = nullptr;

// Thrown by a gathered line error, caught by the gathering's Run.
struct Gathered_Line_Error {};

[[noreturn]] void Stop_Line(const std::string &text, const std::string &note) {
  // With no gathering, the error ends the run through Fatal_Error, which reports the message
  // itself.
  if (gathering == nullptr)
    Fatal_Error(text, note);
  Report("fatal error", text, note);
  throw Gathered_Line_Error{};
}
} // namespace

Line_Errors_Gathered::Line_Errors_Gathered() : outer_(gathering) { gathering = this; }

Line_Errors_Gathered::~Line_Errors_Gathered() { gathering = outer_; }

void Line_Errors_Gathered::Run(const std::function<void()> &work) {
  try {
    work();
  } catch (const Gathered_Line_Error &) {
    ++count_;
  }
}

void Line_Errors_Gathered::Stop_If_Any() const {
  if (count_ != 0)
    Stop_After_Reported_Errors();
}

std::string Line_Context(const Script_Line &line, const std::string &message) {
  return "line " + std::to_string(line.source_number) + "." + std::to_string(line.line_number) + ": " + message;
}

void Line_Error(const Script_Line &line, const std::string &message) { Stop_Line(Line_Context(line, message), ""); }

void Line_Error(const Script_Line &line, const std::string &message, const std::string &note) {
  Stop_Line(Line_Context(line, message), note);
}

void Line_Warning(const Script_Line &line, const std::string &message) { Warning(Line_Context(line, message)); }

void Line_Warning(const Script_Line &line, const std::string &message, const std::string &note) {
  Warning(Line_Context(line, message), note);
}
