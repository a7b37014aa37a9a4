#include "check/object_text.h"

#include <cstring>

#include "card/object_space.h"

std::string Object_Text(const Catalogue_Entry &entry) {
  if (entry.type == object_type::fs || entry.type == object_type::ue)
    return Kind_Text(entry, false) + " #" + std::to_string(entry.subtype);
  return Kind_Text(entry, false) + " '" + Printable_Name(entry.name) + "'";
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
