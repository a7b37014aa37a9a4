#include "script/script_values.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "services/byte_units.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"
#include "services/make_string.h"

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

namespace {
// The last keyword that was matched at the front of a longer word, and that
// word, for the note of a later error on the same line.
struct Glued_Keyword {
  const Script_Line *line = nullptr;
  std::string text; // the line's text, so that another line at the same place is not taken for it
  std::string keyword;
  std::string word;
};
Glued_Keyword last_glued;

// The last object name read, for the note of an error that follows it.
struct Name_Read {
  const Script_Line *line = nullptr;
  std::string text;
  std::string name;
};
Name_Read last_name;

// The note for an error on a line on which a keyword was matched at the
// front of a longer word; empty when none was.
std::string Glued_Note(const Script_Line &line) {
  if (last_glued.line != &line || last_glued.text != line.text)
    return "";
  return "'" + last_glued.word + "' was read as " + last_glued.keyword + " followed by '" +
         last_glued.word.substr(last_glued.keyword.size()) + "'; a keyword ends at a blank";
}
} // namespace

int Match_Keyword(Script_Line &line, const Keyword_List &keywords) {
  int position = 0;
  for (const std::string &keyword : keywords) {
    ++position;
    Skip_Blanks(line);
    if (line.remaining.starts_with(keyword)) {
      if (line.remaining.size() > keyword.size() && !Is_Blank(line.remaining[keyword.size()])) {
        std::size_t end = keyword.size();
        while (end < line.remaining.size() && !Is_Blank(line.remaining[end]))
          ++end;
        last_glued = {&line, line.text, keyword, line.remaining.substr(0, end)};
      }
      line.remaining.erase(0, keyword.size());
      return position;
    }
  }
  return 0;
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters inserted, dropped, changed or two neighbours swapped to turn one
// text into the other, letter case aside.
std::size_t Edit_Distance(const std::string &a, const std::string &b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = Upper(a[i - 1]) == Upper(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Upper(a[i - 1]) == Upper(b[j - 2]) && Upper(a[i - 2]) == Upper(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// The first count blank-delimited words of text, joined by single blanks.
std::string Leading_Words(const std::string &text, std::size_t count) {
  std::string words;
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    while (at < text.size() && Is_Blank(text[at]))
      ++at;
    const std::size_t start = at;
    while (at < text.size() && !Is_Blank(text[at]))
      ++at;
    if (start == at)
      break;
    if (!words.empty())
      words += ' ';
    words.append(text, start, at - start);
  }
  return words;
}

} // namespace

std::string Nearest_Keyword(const Script_Line &line, const Keyword_List &keywords) {
  std::string nearest;
  std::size_t best = 3;
  for (const std::string &keyword : keywords) {
    const std::size_t words = static_cast<std::size_t>(std::count(keyword.begin(), keyword.end(), ' ')) + 1;
    const std::string typed = Leading_Words(line.remaining, words);
    if (typed.empty())
      continue;
    // A one-letter keyword is near only in the other letter case.
    const std::size_t allowed = std::min<std::size_t>(keyword.size() <= 4 ? 1 : 2, keyword.size() - 1);
    const std::size_t distance = Edit_Distance(typed, keyword);
    // Of two equally near keywords the longer one names more of the text.
    if (distance <= allowed && (distance < best || (distance == best && keyword.size() > nearest.size()))) {
      best = distance;
      nearest = keyword;
    }
  }
  return nearest;
}

const char *const Lacing_Meaning =
    "N: the file holds its two sides one after the other (side after side, as .ssd and .adf files); I: the "
    "tracks of its two sides alternate (interlaced, as .dsd and .adl files)";

void Keyword_Error(Script_Line &line, const std::string &what, const Keyword_List &keywords,
                   const std::string &meaning) {
  Skip_Blanks(line);
  const std::string nearest = Nearest_Keyword(line, keywords);
  std::string note = Glued_Note(line);
  if (!nearest.empty()) {
    // A keyword matches only as written: in capitals, and with one space
    // between its words.
    const std::size_t words = static_cast<std::size_t>(std::count(nearest.begin(), nearest.end(), ' ')) + 1;
    const std::string typed = Leading_Words(line.remaining, words);
    note = "did you mean " + nearest + "?";
    if (typed == nearest)
      note += " Its words are written with one space between them";
    else if (Edit_Distance(typed, nearest) == 0)
      note += " Keywords are written in capitals";
  }
  if (!meaning.empty())
    note += (note.empty() ? "" : note.back() == '?' ? " " : "; ") + meaning;
  const std::string message = "expected " + what + " " + Join_Keywords(keywords) + ", got '" + Take_Word(line) + "'";
  Line_Error(line, message, note);
}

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
  const std::filesystem::file_status status = std::filesystem::status(Host_Path(name), error);
  if (error || !std::filesystem::exists(status))
    Line_Error(line, "file '" + name + "' does not exist",
               name.find_first_of(" \t") == std::string::npos
                   ? ""
                   : "names are one word of printable characters, and the file name is the rest of the line");
  if (std::filesystem::is_directory(status))
    Line_Error(line, "file '" + name + "' is a directory");
  if (!std::filesystem::is_regular_file(status))
    Line_Error(line, "file '" + name + "' is not a regular file");
  if (const Expected<void> readable = Host_File_Readable(name); !readable)
    Line_Error(line, "file '" + name + "' cannot be read", readable.reason());
}

} // namespace

namespace {

// Names which characters of an object name the card cannot hold: blanks,
// control characters and everything beyond ASCII (accented letters,
// symbols), each once, in the order they first appear.
std::string Illegal_Characters_Note(const std::string &name) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    std::size_t length = 1;
    std::string shown;
    if (byte >= 0xC0) { // a character of several bytes in UTF-8
      while (at + length < name.size() && (static_cast<unsigned char>(name[at + length]) & 0xC0) == 0x80)
        ++length;
      shown = "'" + name.substr(at, length) + "'";
    } else if (byte == ' ') {
      shown = "a blank";
    } else if (byte < 0x21 || byte > 0x7E) {
      char text[16];
      std::snprintf(text, sizeof text, "byte 0x%02X", byte);
      shown = text;
    }
    if (!shown.empty() && std::find(found.begin(), found.end(), shown) == found.end())
      found.push_back(shown);
    at += length;
  }
  std::string listed;
  for (std::size_t k = 0; k < found.size(); ++k)
    listed += (k == 0 ? "" : k + 1 == found.size() ? " and " : ", ") + found[k];
  return "it holds " + listed +
         "; object names are written with the printable ASCII characters only (letters A to Z and a to z, digits "
         "and ! to ~), without blanks or accents";
}

} // namespace

std::string Expect_Directory_Name(Script_Line &line) {
  std::string name = Expect_Text(line, "directory name", true);
  Refuse_Nul(line, name, "directory name");
  return name;
}

std::string Expect_Object_Name(Script_Line &line, std::size_t limit) {
  std::string name = Expect_Text(line, "object name", false);
  const Name_Fault fault = Object_Name_Fault(name, limit);
  if (fault == Name_Fault::too_long)
    Line_Error(line, "object name is longer than " + std::to_string(limit) + " characters");
  if (fault == Name_Fault::bad_character)
    Line_Error(line, "object name contains one or more illegal characters", Illegal_Characters_Note(name));
  last_name = {&line, line.text, name};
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
    if (*size == 0 && Host_File_Yields_Bytes(file.name))
      Line_Error(line, "file '" + file.name + "' is not a regular file of known size",
                 "copy what it holds into a file first (cat '" + file.name + "' > copy.bin) and name the copy");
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
  const std::uint64_t unit = number.following == "K" ? kilobyte : megabyte;
  if (number.value > Largest_Size / unit)
    return Largest_Size;
  return static_cast<std::uint32_t>(number.value * unit);
}

void Expect_End(Script_Line &line) {
  Skip_Blanks(line);
  if (line.remaining.empty())
    return;
  // The last word the command took: where the rest of the line begins.
  const std::string taken = line.text.substr(0, line.text.size() - line.remaining.size());
  std::size_t end = taken.size();
  while (end > 0 && Is_Blank(taken[end - 1]))
    --end;
  std::size_t start = end;
  while (start > 0 && !Is_Blank(taken[start - 1]))
    --start;
  const std::string last_word = taken.substr(start, end - start);
  // A keyword is matched at the front of a word, so a word that only begins
  // with one is read as the keyword and the rest of the word.
  std::string note = Glued_Note(line);
  if (!note.empty())
    note = "did you mean " + last_glued.keyword + "? " + note;
  else if (last_name.line == &line && last_name.text == line.text && last_name.name == last_word)
    note = "names are one word of printable characters; the name here is '" + last_word + "'";
  Line_Error(line, "expected nothing, got '" + Take_Rest(line) + "'", note);
}

int Expect_Keyword(Script_Line &line, const std::string &what, const Keyword_List &keywords,
                   const std::string &meaning) {
  const int position = Match_Keyword(line, keywords);
  if (position == 0)
    Keyword_Error(line, what, keywords, meaning);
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
