/*
 * The editors' shared helpers: the text of each edit error, case-blind name comparison and
 * wildcard matching, the split of a drive number from a name, the conversion of a host file name,
 * the BCD write counter, and the base editor's own members. Every write of an editor goes through
 * store, which copies bytes into the caller's image and collects the numbers of the sectors whose
 * bytes actually differ. done hands that set over as the result and empties it, so each success
 * reports only the sectors changed since the previous done; refused leaves the set alone. match
 * and read work through the derived editor's files and full_name.
 */
#include "ondrel/fs/disc_edit.h"

#include <algorithm>
#include <cstring>

namespace ondrel {

const char *edit_error_text(Edit_Error error) {
  switch (error) {
  case Edit_Error::unsound_drive:
    return "the drive fails its check";
  case Edit_Error::not_found:
    return "not found";
  case Edit_Error::bad_name:
    return "bad name";
  case Edit_Error::name_too_long:
    return "name too long";
  case Edit_Error::exists:
    return "already exists";
  case Edit_Error::locked:
    return "locked";
  case Edit_Error::no_room:
    return "no room on the disc";
  case Edit_Error::catalogue_full:
    return "catalogue full";
  case Edit_Error::directory_full:
    return "directory full";
  case Edit_Error::map_full:
    return "free space map full";
  case Edit_Error::not_empty:
    return "directory not empty";
  case Edit_Error::is_directory:
    return "is a directory";
  case Edit_Error::into_itself:
    return "a directory cannot move into itself";
  case Edit_Error::not_supported:
    return "not supported by the filing system";
  case Edit_Error::bad_option:
    return "bad boot option";
  case Edit_Error::none:
    break;
  }
  // Reached for Edit_Error::none and for any value outside the named ones.
  return "unknown error";
}

namespace {

// Only ASCII 'a' to 'z' change; every other byte, including those above 0x7F, is returned as it
// is.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool same_name(const std::string &a, const std::string &b) {
  // The sizes are compared first because std::equal with three iterators reads only a's length
  // from b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool has_wildcards(const std::string &text) { return text.find_first_of("*#") != std::string::npos; }

// Worked case "A*C" against "ABBC": 'A' matches (p 1, n 1); '*' records star 1, resume 1; 'C'
// fails on 'B', so n goes to 2, then to 3, where 'C' matches; n reaches 4 with p 3, the pattern's
// size, so it matches.
bool wildcard_match(const std::string &pattern, const std::string &name) {
  // Iterative, with one back-track point for the last '*': linear in
  // practice, and never deep.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '#' || upper(pattern[p]) == upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Stars left at the end of the pattern match nothing, so "AB*" matches "AB".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

Drive_Name split_drive_name(const std::string &text) {
  // ":2.NAME" gives drive 2 and "NAME"; ":A.NAME", ":2NAME" and ":2" keep the whole text with no
  // drive.
  if (text.size() >= 3 && text[0] == ':' && text[1] >= '0' && text[1] <= '9' && text[2] == '.')
    return {static_cast<std::uint32_t>(text[1] - '0'), text.substr(3)};
  return {std::nullopt, text};
}

std::string disc_name_from_host(const std::string &host_name, std::string_view forbidden, std::size_t max) {
  // The cut comes first, so the name never exceeds max characters; a '.' turned into '/' is then
  // checked like any other character and becomes '_' if '/' is forbidden.
  std::string name = host_name.substr(0, max);
  for (char &c : name) {
    if (c == '.')
      c = '/';
    // Bytes above 0x7E are replaced whether char is signed (they compare as at most ' ') or
    // unsigned (at least 0x7F).
    if (c <= ' ' || c >= 0x7F || forbidden.find(c) != std::string_view::npos)
      c = '_';
  }
  // An empty host name gives "_".
  return name.empty() ? "_" : name;
}

// Each nibble is one decimal digit: 0x09 gives 0x10, 0x19 gives 0x20, and 0x99 gives 0x00.
std::uint8_t next_bcd(std::uint8_t value) {
  std::uint32_t low = (value & 0x0Fu) + 1, high = value >> 4;
  if (low > 9) {
    low = 0;
    ++high;
  }
  if (high > 9)
    high = 0;
  return static_cast<std::uint8_t>(high << 4 | low);
}

CDisc_Editor::~CDisc_Editor() = default;

std::vector<Disc_File> CDisc_Editor::match(const std::string &pattern) {
  // The pattern is expanded the same way as the names files() gives, so "NAME" is compared as
  // "$.NAME".
  const std::string full = full_name(pattern);
  std::vector<Disc_File> matched;
  for (Disc_File &file : files())
    if (name_matches(full, file.name))
      matched.push_back(std::move(file));
  return matched;
}

std::optional<std::vector<std::uint8_t>> CDisc_Editor::read(const std::string &name) {
  // A pattern is refused so that the first of several matches cannot be read by accident.
  if (has_wildcards(name))
    return std::nullopt;
  for (const Disc_File &file : match(name)) {
    if (file.directory)
      continue;
    // A start beyond the image gives an offset at its end and so an empty vector, not none; a file
    // running past the end gives only the bytes the image holds.
    const std::uint64_t at = std::min<std::uint64_t>(std::uint64_t{file.start} * fs_sector_size, image_.size());
    const std::uint64_t count = std::min<std::uint64_t>(file.length, image_.size() - at);
    const auto first = image_.begin() + static_cast<std::ptrdiff_t>(at);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(count));
  }
  return std::nullopt;
}

// The caller keeps offset plus the byte count within the image; store itself does not check.
// Splitting at sector boundaries notes each sector on its own, and rewriting identical bytes notes
// nothing.
void CDisc_Editor::store(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  for (std::size_t k = 0; k < bytes.size();) {
    const std::uint64_t at = offset + k;
    // The bytes left in the current sector, or fewer when the data ends first: an offset 10 bytes
    // into a sector takes fs_sector_size minus 10.
    const std::size_t in_sector = std::min<std::size_t>(bytes.size() - k, fs_sector_size - at % fs_sector_size);
    std::uint8_t *destination = image_.data() + at;
    if (std::memcmp(destination, bytes.data() + k, in_sector) != 0) {
      std::memcpy(destination, bytes.data() + k, in_sector);
      changed_.insert(static_cast<std::uint32_t>(at / fs_sector_size));
    }
    k += in_sector;
  }
}

void CDisc_Editor::store_file(std::uint32_t start, std::span<const std::uint8_t> bytes) {
  const std::uint64_t at = std::uint64_t{start} * fs_sector_size;
  store(at, bytes);
  // The tail runs from the file's last byte to the end of the sectors sectors_for counts for it,
  // filled with disc_fill_byte, so its sectors read back as the drive model renders them.
  const std::vector<std::uint8_t> tail(std::uint64_t{sectors_for(bytes.size())} * fs_sector_size - bytes.size(),
                                       disc_fill_byte);
  store(at + bytes.size(), tail);
}

Edit_Result CDisc_Editor::done(std::vector<std::string> names) {
  Edit_Result result;
  // changed_ is a set, so the list is ascending and each sector appears once.
  result.changed.assign(changed_.begin(), changed_.end());
  result.names = std::move(names);
  // Cleared so that the next operation reports only its own sectors.
  changed_.clear();
  return result;
}

// No sectors are reported; changed_ is left as it is.
Edit_Result CDisc_Editor::refused(Edit_Error error, std::vector<std::string> names) {
  Edit_Result result;
  result.error = error;
  result.names = std::move(names);
  return result;
}

} // namespace ondrel
