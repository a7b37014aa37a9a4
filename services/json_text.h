// JSON text for listings that programs read: string literals that carry any
// byte of a name, and objects written one to a line.
#ifndef TESKUIO_SERVICES_JSON_TEXT_H
#define TESKUIO_SERVICES_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

// The bytes as a JSON string literal, quotes included. Each byte stands for
// the character of the same code (names on the card are bytes, not UTF-8):
// printable ASCII is written as it is, '"' and '\' are escaped with a
// backslash, and every control byte, DEL and every byte from 0x80 up is
// written as \u00xx, so the text is plain ASCII and valid JSON whatever the
// name holds.
std::string Json_String(std::string_view bytes);

// One JSON object on one line, its members in the order they are added:
//   Json_Object().Text("name", n).Number("size", s).Null("load").Line()
// Keys are written with Json_String too.
class Json_Object {
public:
  Json_Object &Text(std::string_view key, std::string_view value);
  Json_Object &Number(std::string_view key, std::uint64_t value);
  Json_Object &Boolean(std::string_view key, bool value);
  Json_Object &Null(std::string_view key);

  // "{...}" without a line end; "{}" when nothing was added.
  std::string Line() const { return "{" + members_ + "}"; }

private:
  Json_Object &Member(std::string_view key, const std::string &value);

  std::string members_;
};

#endif
