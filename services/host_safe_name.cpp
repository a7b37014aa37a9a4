/*
 * Turns outside names into host file names: Host_Safe_Name replaces bad characters, fixes a
 * trailing space or dot and marks Windows device names, and Host_Name_Set::Take numbers repeats,
 * comparing them in lower case.
 */
#include "services/host_safe_name.h"

#include <array>
#include <string_view>

namespace {

constexpr char replacement = '_';
constexpr std::string_view unsafe_characters = "<>:\"/\\|?*";
constexpr std::array<std::string_view, 4> device_names = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> numbered_device_names = {"COM", "LPT"};

std::string Lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool Is_Device_Name(const std::string &name) {
  // The stem runs up to the first dot, so "con.txt" is a device name too; it is put in upper case
  // to match the tables.
  std::string stem = name.substr(0, name.find('.'));
  for (char &c : stem)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  for (const std::string_view device : device_names)
    if (stem == device)
      return true;
  for (const std::string_view device : numbered_device_names)
    if (stem.size() == 4 && std::string_view(stem).substr(0, 3) == device && stem[3] >= '1' && stem[3] <= '9')
      return true;
  return false;
}

} // namespace

std::string Host_Safe_Name(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return std::string(1, replacement);
  std::string safe = name;
  for (char &c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || unsafe_characters.find(c) != std::string_view::npos)
      c = replacement;
  }
  // safe is never empty here; only the last character changes, so "a.." becomes "a._".
  if (safe.back() == ' ' || safe.back() == '.')
    safe.back() = replacement;
  if (Is_Device_Name(safe))
    safe.push_back(replacement);
  return safe;
}

std::string Host_Name_Set::Take(const std::string &name) {
  const std::string safe = Host_Safe_Name(name);
  std::string candidate = safe;
  // Taking "Readme" after "README" yields "Readme_2".
  for (unsigned number = 2; !taken_.insert(Lower(candidate)).second; ++number)
    candidate = safe + replacement + std::to_string(number);
  return candidate;
}
