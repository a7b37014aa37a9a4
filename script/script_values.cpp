#include "script/script_values.h"

#include <filesystem>

#include "services/host_files.h"
#include "services/messages.h"
#include "ondrel/make_string.h"

#include <limits>

namespace {

bool Is_Blank(char c) { return c == ' ' || c == '\t'; }

// White space as the C library's formatted input skips it before a number.
bool Is_Scan_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int Digit_Value(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

constexpr std::uint32_t Largest_Size = std::numeric_limits<std::uint32_t>::max();

} // namespace

const Object_Kind_Row &Object_Kind_Info(Object_Kind kind) {
  for (const Object_Kind_Row &row : Object_Kind_Table)
    if (row.kind == kind)
      return row;
  return Object_Kind_Table.back(); // not reached for the kinds words name
}

void Skip_Blanks(Script_Line &line) {
  std::size_t n = 0;
  while (n < line.remaining.size() && Is_Blank(line.remaining[n]))
    ++n;
  line.remaining.erase(0, n);
}

std::string Take_Word(Script_Line &line) {
  Skip_Blanks(line);
  std::size_t n = 0;
  while (n < line.remaining.size() && !Is_Blank(line.remaining[n]))
    ++n;
  std::string word = line.remaining.substr(0, n);
  line.remaining.erase(0, n);
  return word;
}

std::string Take_Rest(Script_Line &line) {
  Skip_Blanks(line);
  std::string rest;
  rest.swap(line.remaining);
  return rest;
}

int Match_Keyword(Script_Line &line, const Keyword_List &keywords) {
  int position = 0;
  for (const std::string &keyword : keywords) {
    ++position;
    Skip_Blanks(line);
    if (line.remaining.starts_with(keyword)) {
      line.remaining.erase(0, keyword.size());
      return position;
    }
  }
  return 0;
}

std::string Line_Context(const Script_Line &line, const std::string &message) {
  return "line " + std::to_string(line.source_number) + "." + std::to_string(line.line_number) + ": " + message;
}

void Line_Error(const Script_Line &line, const std::string &message) { Fatal_Error(Line_Context(line, message)); }

void Line_Warning(const Script_Line &line, const std::string &message) { Warning(Line_Context(line, message)); }

Scanned_Number Scan_Number(const std::string &word, int base, int extra_chars) {
  Scanned_Number result;
  std::size_t at = 0;
  while (at < word.size() && Is_Scan_Space(word[at]))
    ++at;
  bool negative = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
    negative = word[at] == '-';
    ++at;
  }
  bool any_digit = false;
  if (base == 16 && at + 1 < word.size() && word[at] == '0' && (word[at + 1] == 'x' || word[at + 1] == 'X')) {
    at += 2; // the prefix alone already reads as the number 0
    any_digit = true;
  }
  bool overflow = false;
  std::uint64_t value = 0;
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  for (; at < word.size(); ++at) {
    const int digit = Digit_Value(word[at], base);
    if (digit < 0)
      break;
    any_digit = true;
    if (value > (largest - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      overflow = true;
    else
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  if (!any_digit)
    return result;
  if (overflow)
    value = largest; // an overflowing conversion yields the largest value, sign or not
  else if (negative)
    value = 0 - value; // a minus sign wraps around, as the conversion does
  result.conversions = 1;
  result.value = value;
  for (int k = 0; k < extra_chars && at < word.size(); ++k, ++at) {
    result.following += word[at];
    ++result.conversions;
  }
  return result;
}

std::string Expect_Text(Script_Line &line, const std::string &what, bool rest_of_line) {
  Skip_Blanks(line);
  if (line.remaining.empty())
    Line_Error(line, "expected " + what + ", got ''");
  return rest_of_line ? Take_Rest(line) : Take_Word(line);
}

namespace {

// The host ends a file or directory name at a NUL byte: the rest of the line
// would be dropped without a word, and another file used.
void Refuse_Nul(const Script_Line &line, const std::string &name, const std::string &what) {
  if (name.find('\0') != std::string::npos)
    Line_Error(line, what + " contains a NUL byte");
}

// A file that ADD can read: an existing regular file (not a directory, a
// FIFO or a device such as /dev/zero), which this process may open for
// reading. Checked while the script is read, before any object is written.
void Require_Readable_File(const Script_Line &line, const std::string &name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (error || !std::filesystem::exists(status))
    Line_Error(line, "file '" + name + "' does not exist");
  if (std::filesystem::is_directory(status))
    Line_Error(line, "file '" + name + "' is a directory");
  if (!std::filesystem::is_regular_file(status))
    Line_Error(line, "file '" + name + "' is not a regular file");
  if (!Host_File_Readable(name))
    Line_Error(line, "file '" + name + "' cannot be read");
}

} // namespace

std::string Expect_Directory_Name(Script_Line &line) {
  std::string name = Expect_Text(line, "directory name", true);
  Refuse_Nul(line, name, "directory name");
  return name;
}

std::string Expect_Object_Name(Script_Line &line, std::size_t limit) {
  std::string name = Expect_Text(line, "object name", false);
  if (name.size() > limit)
    Line_Error(line, "object name is longer than " + std::to_string(limit) + " characters");
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E)
      Line_Error(line, "object name contains one or more illegal characters");
  }
  return name;
}

std::uint8_t Expect_Number(Script_Line &line, const std::string &what) {
  const Scanned_Number number = Scan_Number(Expect_Text(line, what, false), 10, 1);
  if (number.conversions != 1 || number.value > 255)
    Line_Error(line, what + " should be between 0 and 255");
  return static_cast<std::uint8_t>(number.value);
}

std::uint32_t Expect_Address(Script_Line &line, const std::string &what) {
  const Scanned_Number number = Scan_Number(Expect_Text(line, what, false), 16, 1);
  if (number.conversions != 1 || number.value > 0xFFFFFF)
    Line_Error(line, what + " should be between 000000 and FFFFFF");
  return static_cast<std::uint32_t>(number.value);
}

Host_File_Name Expect_File_Name(Script_Line &line, bool must_exist) {
  Host_File_Name file;
  file.name = Expect_Text(line, "file name", true);
  Refuse_Nul(line, file.name, "file name");
  if (must_exist) {
    Require_Readable_File(line, file.name);
    const std::optional<std::uintmax_t> size = Query_Full_File_Size(file.name);
    if (!size)
      Line_Error(line, "file '" + file.name + "' does not exist");
    // Card addresses and sizes are 32 bits: a file of 4 GB or more can never
    // be stored whole, and its low 32 bits would silently name a shorter one.
    if (*size > std::numeric_limits<std::uint32_t>::max())
      Line_Error(line, "file '" + file.name + "' is too large (4G or more)");
    file.size = static_cast<std::uint32_t>(*size);
  }
  return file;
}

std::uint32_t Expect_Size(Script_Line &line, const std::string &what) {
  const Scanned_Number number = Scan_Number(Expect_Text(line, what, false), 10, 2);
  if (number.conversions != 2 || (number.following != "K" && number.following != "M"))
    Line_Error(line, what + " is invalid, use e.g. '100K' or '20M'");
  const std::uint64_t unit = number.following == "K" ? 1024 : 1048576;
  if (number.value > Largest_Size / unit)
    return Largest_Size;
  return static_cast<std::uint32_t>(number.value * unit);
}

void Expect_End(Script_Line &line) {
  Skip_Blanks(line);
  if (!line.remaining.empty())
    Line_Error(line, "expected nothing, got '" + Take_Rest(line) + "'");
}

int Expect_Keyword(Script_Line &line, const std::string &what, const Keyword_List &keywords) {
  const int position = Match_Keyword(line, keywords);
  if (position == 0)
    Line_Error(line, "expected " + what + " " + Join_Keywords(keywords) + ", got '" + Take_Word(line) + "'");
  return position;
}

Object_Kind Expect_Object_Type(Script_Line &line) {
  static const Keyword_List words = [] {
    Keyword_List list;
    for (const Object_Kind_Row &row : Object_Kind_Table)
      list.emplace_back(row.word);
    return list;
  }();
  const int position = Expect_Keyword(line, "object type", words);
  return Object_Kind_Table[static_cast<std::size_t>(position - 1)].kind;
}
