#include "services/script_line.h"

#include "services/messages.h"

std::string Line_Context(const Script_Line &line, const std::string &message) {
  return "line " + std::to_string(line.source_number) + "." + std::to_string(line.line_number) + ": " + message;
}

void Line_Error(const Script_Line &line, const std::string &message) { Fatal_Error(Line_Context(line, message)); }

void Line_Error(const Script_Line &line, const std::string &message, const std::string &note) {
  Fatal_Error(Line_Context(line, message), note);
}

void Line_Warning(const Script_Line &line, const std::string &message) { Warning(Line_Context(line, message)); }

void Line_Warning(const Script_Line &line, const std::string &message, const std::string &note) {
  Warning(Line_Context(line, message), note);
}
