#include "check/object_text.h"

// FS and UE objects are told apart by their number, and every other kind by its printable name.
std::string Object_Text(const Catalogue_Entry &entry) {
  if (entry.type == object_type::fs || entry.type == object_type::ue)
    return Kind_Text(entry, false) + " #" + std::to_string(entry.subtype);
  return Kind_Text(entry, false) + " '" + Printable_Name(entry.name) + "'";
}
