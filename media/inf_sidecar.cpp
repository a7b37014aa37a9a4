/*
 * Reads and writes the one-line .inf sidecar and computes its 16-bit CRC. Parse_Inf cuts the first
 * line into fields with Fields and takes the first field as the name. It sorts the remaining
 * fields, upper-cased by Upper, into lock words, KEY=value fields and up to four hexadecimal
 * numbers read by Hex_Number. Inf_Text writes the same layout back, quoting the name when it holds
 * a blank.
 */
#include "media/inf_sidecar.h"

#include <cstdio>
#include <vector>

namespace {

constexpr std::uint16_t crc_polynomial = 0x1021;
constexpr std::uint32_t access_locked_bit = 0x08;
// Eight digits fill 32 bits, so the shift in Hex_Number never drops a digit.
constexpr std::size_t max_hex_digits = 8;

bool Is_Blank(char c) { return c == ' ' || c == '\t'; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Gives none for an empty string, for more than eight digits or for any non-hexadecimal character;
// the digits may be of either case.
std::optional<std::uint32_t> Hex_Number(std::string_view text) {
  if (text.empty() || text.size() > max_hex_digits)
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else
      return std::nullopt;
    // For example, "1F" gives 0x1, then 0x1 << 4 | 0xF = 0x1F.
    value = value << 4 | digit;
  }
  return value;
}

// The fields of the line: runs of characters apart by blanks, a run that
// starts with a double quote up to the next one (without the quotes).
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    if (Is_Blank(line[at])) {
      ++at;
      continue;
    }
    if (line[at] == '"') {
      // A quote only opens a field at the start of a run, so ab"c stays one plain field. An
      // unclosed quote takes the rest of the line, and the step past the end then ends the loop.
      const std::size_t close = line.find('"', at + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      fields.emplace_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !Is_Blank(line[end]))
      ++end;
    fields.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

} // namespace

std::uint16_t Inf_Crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= std::uint32_t{byte} << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) != 0 ? (crc << 1) ^ crc_polynomial : crc << 1;
    // The work is done in 32 bits, so the mask after each byte drops the bit shifted above bit 15
    // before the next byte. An empty span gives 0.
    crc &= 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

std::string Inf_Text(const Inf_Sidecar &inf) {
  char numbers[64];
  // A missing length is written as 00000000.
  std::snprintf(numbers, sizeof numbers, " %08X %08X %08X", static_cast<unsigned>(inf.load),
                static_cast<unsigned>(inf.exec), static_cast<unsigned>(inf.length.value_or(0)));
  // The quotes keep a name with blanks as one field when Fields reads the line back.
  std::string text = inf.name.find_first_of(" \t") == std::string::npos ? inf.name : '"' + inf.name + '"';
  text += numbers;
  if (inf.locked)
    text += " L";
  if (inf.crc) {
    std::snprintf(numbers, sizeof numbers, " CRC=%04X", static_cast<unsigned>(*inf.crc));
    text += numbers;
  }
  text += '\n';
  return text;
}

std::optional<Inf_Sidecar> Parse_Inf(std::string_view text) {
  const std::size_t line_end = text.find_first_of("\r\n");
  const std::vector<std::string> fields = Fields(text.substr(0, line_end));
  // A name and at least one more field are needed. The name is empty only when the line starts
  // with an empty quoted field.
  if (fields.size() < 2 || fields[0].empty())
    return std::nullopt;
  Inf_Sidecar inf;
  inf.name = fields[0];
  // The numbers in order: load, exec, length, access byte.
  std::vector<std::uint32_t> numbers;
  for (std::size_t k = 1; k < fields.size(); ++k) {
    const std::string upper = Upper(fields[k]);
    if (upper == "L" || upper == "LOCKED") {
      inf.locked = true;
      continue;
    }
    // Only a CRC key is read; a later CRC= replaces an earlier one. A CRC that is not hexadecimal
    // or is above FFFF rejects the whole line.
    if (const std::size_t equals = upper.find('='); equals != std::string::npos) {
      if (upper.substr(0, equals) == "CRC") {
        const std::optional<std::uint32_t> crc = Hex_Number(upper.substr(equals + 1));
        if (!crc || *crc > 0xFFFF)
          return std::nullopt;
        inf.crc = static_cast<std::uint16_t>(*crc);
      }
      continue;
    }
    const std::optional<std::uint32_t> number = Hex_Number(upper);
    // A fifth number rejects the line.
    if (!number || numbers.size() == 4)
      return std::nullopt;
    numbers.push_back(*number);
  }
  if (numbers.empty())
    return std::nullopt;
  inf.load = numbers[0];
  // For example, "FILE 1900" gives load and exec 0x1900 and no length.
  inf.exec = numbers.size() > 1 ? numbers[1] : numbers[0];
  if (numbers.size() > 2)
    inf.length = numbers[2];
  // An access byte of 08 locks the file. An access byte without bit 3 leaves an earlier "L" in
  // force.
  if (numbers.size() > 3 && (numbers[3] & access_locked_bit) != 0)
    inf.locked = true;
  return inf;
}
