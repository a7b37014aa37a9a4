#include "check/object_text.h"

#include <cstdio>
#include <cstring>

#include "card/object_space.h"

std::string Printable(const std::string &name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    }
  }
  return text;
}

std::string Object_Text(const Catalogue_Entry &entry) {
  if (entry.type == object_type::fs || entry.type == object_type::ue)
    return Kind_Text(entry, false) + " #" + std::to_string(entry.subtype);
  return Kind_Text(entry, false) + " '" + Printable(entry.name) + "'";
}

std::unique_ptr<Catalogue_Entry> Object_Header_Copy(const std::uint8_t *sector) {
  if (std::memcmp(sector + object_header_offset::signature, Object_Space::object_signature,
                  std::strlen(Object_Space::object_signature)) != 0)
    return nullptr;
  const std::uint8_t *record = sector + object_header_offset::record;
  std::unique_ptr<Catalogue_Entry> copy = Create_Entry(record);
  copy->Read_Record(record);
  return copy;
}
