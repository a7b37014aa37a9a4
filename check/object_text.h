// Texts about objects found on a damaged card.
#ifndef TESKUIO_CHECK_OBJECT_TEXT_H
#define TESKUIO_CHECK_OBJECT_TEXT_H

#include <string>

#include "entries/catalogue_entry.h"

// "tool 'EDIT'", "FS #2": the kind and what tells the object apart. The name
// is inserted as it is (printable), never through the description templates.
std::string Object_Text(const Catalogue_Entry &entry);

#endif
