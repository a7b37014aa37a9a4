// One line of script text with the numbers that name it in messages.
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

#endif
