// Programs of the machine's BASIC as it saves them: tokenised lines, each
// a carriage return, the line number (high byte first), the line's length
// (these four bytes and its text) and the text, keywords as one-byte
// tokens; a carriage return and a byte FF hex end the program.
#ifndef TESKUIO_MEDIA_BASIC_PROGRAM_H
#define TESKUIO_MEDIA_BASIC_PROGRAM_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The program as the machine's LIST shows it: each line's number right
// aligned in five columns, then its text with the tokens spelled out (a
// line number after GOTO, GOSUB, THEN, ELSE, RESTORE and the like as its
// digits), one line of output ("\n") for each. Characters inside quotes
// stay as they are, as do all bytes below 80 hex. None when the bytes are
// no program: a line that does not start with a carriage return, a length
// below 4 or one that runs past the end, or no end mark.
std::optional<std::string> Basic_Listing(std::span<const std::uint8_t> program);

// The keyword of a token, or null for a byte below 80 hex and for the line
// number token 8D hex.
const char *Basic_Keyword(std::uint8_t token);

#endif
