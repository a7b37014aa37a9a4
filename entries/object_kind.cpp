/*
 * Maps kinds to their table rows and catalogue entries to kinds, classifies entries as numbered or
 * named, and checks names that script lines give objects. Each lookup scans Object_Kind_Table in
 * order, so the first matching row wins.
 */
#include "entries/object_kind.h"

const Object_Kind_Row &Object_Kind_Info(Object_Kind kind) {
  for (const Object_Kind_Row &row : Object_Kind_Table)
    if (row.kind == kind)
      return row;
  return Object_Kind_Table.back(); // not reached for the kinds words name
}

Object_Kind Kind_Of(const Catalogue_Entry &entry) {
  for (const Object_Kind_Row &row : Object_Kind_Table)
    if (row.type == entry.type && (entry.type != object_type::medium || row.subtype == entry.subtype))
      return row.kind;
  return Object_Kind::Unknown;
}

bool Known_Kind(const Catalogue_Entry &entry) {
  const Object_Kind kind = Kind_Of(entry);
  return kind != Object_Kind::Unknown && kind != Object_Kind::Medium;
}

bool Has_Number(const Catalogue_Entry &entry) { return entry.type == object_type::fs || entry.type == object_type::ue; }

bool Has_Name(const Catalogue_Entry &entry) {
  return entry.type == object_type::tool || entry.type == object_type::medium || entry.type == object_type::file;
}

Name_Fault Object_Name_Fault(const std::string &name, std::size_t limit) {
  if (name.empty())
    return Name_Fault::empty;
  // Length is checked before characters, so a name both too long and holding a blank reports
  // too_long.
  if (name.size() > limit)
    return Name_Fault::too_long;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // This allows 0x21 to 0x7E only, so space, DEL, control bytes and bytes from 0x80 up are all
    // refused.
    if (byte < 0x21 || byte > 0x7E)
      return Name_Fault::bad_character;
  }
  return Name_Fault::none;
}
