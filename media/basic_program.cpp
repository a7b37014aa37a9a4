#include "media/basic_program.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::uint8_t line_start = 0x0D;
constexpr std::uint8_t program_end = 0xFF;
constexpr std::uint8_t first_token = 0x80;
constexpr std::uint8_t line_number_token = 0x8D;
constexpr std::size_t line_header = 4; // carriage return, number high, number low, length
constexpr std::size_t line_number_bytes = 3;
// A line number after its token: the high two bits of each byte, mixed
// into the first byte and flipped by this mask; the low six bits of each
// in the other two, with bit 6 set.
constexpr std::uint8_t line_number_mask = 0x54;

// The keywords of tokens 80 to FF hex. Some keywords have two tokens, one
// for a function and one for a statement (PTR, PAGE, TIME, LOMEM, HIMEM).
constexpr std::array<const char *, 128> keywords = {
    "AND",     "DIV",    "EOR",     "MOD",      "OR",      "ERROR",   "LINE",    "OFF",      // 80
    "STEP",    "SPC",    "TAB(",    "ELSE",     "THEN",    nullptr,   "OPENIN",  "PTR",      // 88
    "PAGE",    "TIME",   "LOMEM",   "HIMEM",    "ABS",     "ACS",     "ADVAL",   "ASC",      // 90
    "ASN",     "ATN",    "BGET",    "COS",      "COUNT",   "DEG",     "ERL",     "ERR",      // 98
    "EVAL",    "EXP",    "EXT",     "FALSE",    "FN",      "GET",     "INKEY",   "INSTR(",   // A0
    "INT",     "LEN",    "LN",      "LOG",      "NOT",     "OPENUP",  "OPENOUT", "PI",       // A8
    "POINT(",  "POS",    "RAD",     "RND",      "SGN",     "SIN",     "SQR",     "TAN",      // B0
    "TO",      "TRUE",   "USR",     "VAL",      "VPOS",    "CHR$",    "GET$",    "INKEY$",   // B8
    "LEFT$(",  "MID$(",  "RIGHT$(", "STR$",     "STRING$(", "EOF",    "AUTO",    "DELETE",   // C0
    "LOAD",    "LIST",   "NEW",     "OLD",      "RENUMBER", "SAVE",   "EDIT",    "PTR",      // C8
    "PAGE",    "TIME",   "LOMEM",   "HIMEM",    "SOUND",   "BPUT",    "CALL",    "CHAIN",    // D0
    "CLEAR",   "CLOSE",  "CLG",     "CLS",      "DATA",    "DEF",     "DIM",     "DRAW",     // D8
    "END",     "ENDPROC", "ENVELOPE", "FOR",    "GOSUB",   "GOTO",    "GCOL",    "IF",       // E0
    "INPUT",   "LET",    "LOCAL",   "MODE",     "MOVE",    "NEXT",    "ON",      "VDU",      // E8
    "PLOT",    "PRINT",  "PROC",    "READ",     "REM",     "REPEAT",  "REPORT",  "RESTORE",  // F0
    "RETURN",  "RUN",    "STOP",    "COLOUR",   "TRACE",   "UNTIL",   "WIDTH",   "OSCLI",    // F8
};

std::uint32_t Decoded_Line_Number(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const auto mixed = static_cast<std::uint32_t>(b1 ^ line_number_mask);
  const std::uint32_t low = (b2 & 0x3Fu) | ((mixed << 2) & 0xC0u);
  const std::uint32_t high = (b3 & 0x3Fu) | ((mixed << 4) & 0xC0u);
  return high << 8 | low;
}

} // namespace

const char *Basic_Keyword(std::uint8_t token) {
  return token < first_token ? nullptr : keywords[static_cast<std::size_t>(token - first_token)];
}

std::optional<std::string> Basic_Listing(std::span<const std::uint8_t> program) {
  std::string listing;
  std::size_t at = 0;
  for (;;) {
    if (at + 2 > program.size() || program[at] != line_start)
      return std::nullopt;
    if (program[at + 1] == program_end)
      return listing;
    if (at + line_header > program.size())
      return std::nullopt;
    const std::size_t length = program[at + 3];
    if (length < line_header || at + length > program.size())
      return std::nullopt;
    char number[8];
    std::snprintf(number, sizeof number, "%5u", static_cast<unsigned>(program[at + 1] << 8 | program[at + 2]));
    listing += number;
    bool quoted = false;
    for (std::size_t k = at + line_header; k < at + length; ++k) {
      const std::uint8_t c = program[k];
      if (c == '"')
        quoted = !quoted;
      if (quoted || c < first_token) {
        listing.push_back(static_cast<char>(c));
      } else if (c == line_number_token && k + line_number_bytes < at + length) {
        listing += std::to_string(Decoded_Line_Number(program[k + 1], program[k + 2], program[k + 3]));
        k += line_number_bytes;
      } else if (const char *keyword = Basic_Keyword(c)) {
        listing += keyword;
      } else {
        listing.push_back(static_cast<char>(c));
      }
    }
    listing.push_back('\n');
    at += length;
  }
}
