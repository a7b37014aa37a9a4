// Scanning script lines: words, keywords and the typed values that commands
// read as their operands. Every operation works on the line's remaining text
// and removes what it consumes from its front; every parse error ends the run
// with a message that names the line.
#ifndef TESKUIO_SCRIPT_SCRIPT_VALUES_H
#define TESKUIO_SCRIPT_SCRIPT_VALUES_H

#include "entries/catalogue_entry.h"
#include "entries/object_kind.h"
#include "services/script_line.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A host file name read from a script line, with the file's size in bytes
// (0 when the file was not looked up).
struct Host_File_Name {
  std::string name;
  std::uint32_t size = 0;
};

using Keyword_List = std::vector<std::string>;

// Removes leading blanks (space and tab only).
void Skip_Blanks(Script_Line &line);

// Removes and returns the next blank-delimited word; empty when nothing is
// left. The blank that ends the word stays.
std::string Take_Word(Script_Line &line);

// Removes and returns everything after the leading blanks, inner and
// trailing blanks included.
std::string Take_Rest(Script_Line &line);

// Matches the keywords in list order as case-sensitive prefixes of the text
// after the leading blanks. Returns the 1-based position of the first match
// and removes it, or 0 (then only the leading blanks are gone).
int Match_Keyword(Script_Line &line, const Keyword_List &keywords);

// The keyword of the list nearest to the text the line holds at its front
// (as many words of it as the keyword has), when it is near enough to be
// what was meant: it differs by a letter's case, or by at most two letters
// inserted, dropped, changed or swapped (one in words of up to four letters).
// Empty when none is.
std::string Nearest_Keyword(const Script_Line &line, const Keyword_List &keywords);

// Reports that none of the keywords was found ("expected " + what + " " +
// the keywords joined + ", got '" + the next word + "'"), with a note that
// names the nearest keyword when one is near (and why the text was not
// read as it), then what the keywords mean when meaning is given.
[[noreturn]] void Keyword_Error(Script_Line &line, const std::string &what, const Keyword_List &keywords,
                                const std::string &meaning = "");

// The parse helpers. Each reads from the line's remaining text and reports
// every error with Line_Error on that line; "what" names the item.
std::string Expect_Text(Script_Line &line, const std::string &what, bool rest_of_line);
std::string Expect_Directory_Name(Script_Line &line);
std::string Expect_Object_Name(Script_Line &line, std::size_t limit);
std::uint8_t Expect_Number(Script_Line &line, const std::string &what);
std::uint32_t Expect_Address(Script_Line &line, const std::string &what);
Host_File_Name Expect_File_Name(Script_Line &line, bool must_exist);
// A number followed by K or M. A number or product beyond 32 bits becomes
// 0xFFFFFFFF, so callers' range checks refuse it instead of seeing a
// wrapped small size.
std::uint32_t Expect_Size(Script_Line &line, const std::string &what);
void Expect_End(Script_Line &line);
int Expect_Keyword(Script_Line &line, const std::string &what, const Keyword_List &keywords,
                   const std::string &meaning = "");
// The meaning of the lacing indicators N and I, for the note of an error.
extern const char *const Lacing_Meaning;
Object_Kind Expect_Object_Type(Script_Line &line);

// The result of scanning a word the way the C library's formatted input
// does with an unsigned long conversion followed by character conversions:
// conversions is how many conversions succeeded (at most 1 + extra_chars).
struct Scanned_Number {
  int conversions = 0;
  std::uint64_t value = 0;
  std::string following; // characters converted after the number
};
Scanned_Number Scan_Number(const std::string &word, int base, int extra_chars);

#endif
