/*
 * Shows a file's bytes as one string in one of three forms. Choose_File_View picks the form: a
 * BASIC listing when Basic_Listing gives one, otherwise text when Is_Text accepts every byte,
 * otherwise a hexadecimal dump. File_View then builds the chosen form, so Basic_Listing runs twice
 * for a BASIC file.
 */
#include "media/file_view.h"

#include <algorithm>
#include <cstdio>

#include "media/basic_program.h"

namespace {

constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t tab = 0x09;
constexpr std::size_t dump_row = 8;
constexpr std::size_t short_dump = 0x10000; // files up to this size show four-digit offsets

bool Printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

} // namespace

std::string Text_View(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const std::uint8_t c = bytes[k];
    if (c != carriage_return && c != line_feed) {
      text.push_back(static_cast<char>(c));
      continue;
    }
    text.push_back('\n');
    // The other line end character right after one is part of the same end.
    const std::uint8_t other = c == carriage_return ? line_feed : carriage_return;
    // A carriage return and line feed pair, or a line feed and carriage return pair, is one line
    // end, so "A\r\nB" and "A\n\rB" both give "A\nB". Two equal characters, as in "A\r\rB", are
    // two ends and give "A\n\nB".
    if (k + 1 < bytes.size() && bytes[k + 1] == other)
      ++k;
  }
  return text;
}

bool Is_Text(std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
    return Printable(c) || c == carriage_return || c == line_feed || c == tab;
  });
}

std::string Dump_View(std::span<const std::uint8_t> bytes) {
  // The test is strict, so a file of exactly 0x10000 bytes keeps four digits; its last row starts
  // at FFF8. A file of 0x10001 bytes gets six digits, so its last row shows as 010000.
  const int digits = bytes.size() > short_dump ? 6 : 4;
  std::string dump;
  char cell[24];
  for (std::size_t row = 0; row < bytes.size(); row += dump_row) {
    std::snprintf(cell, sizeof cell, "%0*lX", digits, static_cast<unsigned long>(row));
    dump += cell;
    std::string characters;
    // Every row has eight cells. For a 10-byte file the second row, at 0008, shows two bytes and
    // then six "**" cells.
    for (std::size_t k = row; k < row + dump_row; ++k) {
      if (k < bytes.size()) {
        std::snprintf(cell, sizeof cell, " %02X", static_cast<unsigned>(bytes[k]));
        dump += cell;
        characters.push_back(Printable(bytes[k]) ? static_cast<char>(bytes[k]) : '.');
      } else {
        dump += " **";
        characters.push_back(' ');
      }
    }
    dump += ' ';
    dump += characters;
    dump += '\n';
  }
  return dump;
}

File_View_Kind Choose_File_View(std::span<const std::uint8_t> bytes) {
  if (Basic_Listing(bytes))
    return File_View_Kind::basic;
  return Is_Text(bytes) ? File_View_Kind::text : File_View_Kind::dump;
}

std::string File_View(std::span<const std::uint8_t> bytes) {
  switch (Choose_File_View(bytes)) {
  case File_View_Kind::basic:
    // Choose_File_View has just found a listing, so the second call is expected to give a value to
    // dereference.
    return *Basic_Listing(bytes);
  case File_View_Kind::text:
    return Text_View(bytes);
  case File_View_Kind::dump:
    break;
  }
  return Dump_View(bytes);
}
