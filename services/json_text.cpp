/*
 * Builds JSON text by hand. Json_String turns any bytes into an ASCII string literal. Json_Object
 * appends each member as key:value to a single string, so a member's text is final once it is
 * added, and Line only wraps that string in braces.
 */
#include "services/json_text.h"

std::string Json_String(std::string_view bytes) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() + 2);
  text += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      text += "\\u00";
      text += hex_digits[byte >> 4];
      text += hex_digits[byte & 0x0f];
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

Json_Object &Json_Object::Member(std::string_view key, const std::string &value) {
  // A comma goes only between members, never before the first one.
  if (!members_.empty())
    members_ += ',';
  members_ += Json_String(key);
  members_ += ':';
  members_ += value;
  return *this;
}

Json_Object &Json_Object::Text(std::string_view key, std::string_view value) { return Member(key, Json_String(value)); }

Json_Object &Json_Object::Number(std::string_view key, std::uint64_t value) {
  return Member(key, std::to_string(value));
}

Json_Object &Json_Object::Boolean(std::string_view key, bool value) { return Member(key, value ? "true" : "false"); }

Json_Object &Json_Object::Null(std::string_view key) { return Member(key, "null"); }
