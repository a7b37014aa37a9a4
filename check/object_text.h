// Texts about objects found on a damaged card, and the object header sector
// read back into an entry.
#ifndef TESKUIO_CHECK_OBJECT_TEXT_H
#define TESKUIO_CHECK_OBJECT_TEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "entries/catalogue_entry.h"

// "tool 'EDIT'", "FS #2": the kind and what tells the object apart. The name
// is inserted as it is (printable), never through the description templates.
std::string Object_Text(const Catalogue_Entry &entry);

// The record copy of an object header sector, or nothing when the sector
// does not start with the object signature. Reads 512 bytes at sector.
std::unique_ptr<Catalogue_Entry> Object_Header_Copy(const std::uint8_t *sector);

#endif
