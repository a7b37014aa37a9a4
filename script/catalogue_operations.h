// Looking objects up in a catalogue for the commands: finding the object a
// pattern names, and refusing a new object or name that is already taken.
// New objects are placed with Object_Space::Place_Object.
#ifndef TESKUIO_SCRIPT_CATALOGUE_OPERATIONS_H
#define TESKUIO_SCRIPT_CATALOGUE_OPERATIONS_H

#include "services/script_line.h"
#include "entries/catalogue_entry.h"

class Card_Catalogue;

// The first live entry, in the catalogue's current order, that the pattern
// names: the same type and, for FS and UE, the same number; for the other
// types the same name ignoring letter case, and the same subtype unless the
// pattern's is 0 (any medium). A line error "<kind> does not exist" when
// there is none. The entry stays the catalogue's.
Catalogue_Entry &Find_Entry(const Card_Catalogue &catalogue, const Catalogue_Entry &pattern, const Script_Line &line);

// A line error "<kind> already exists" when a live entry of the pattern's
// type has its number (FS, UE) or its name ignoring letter case; subtypes
// are not compared, so all media share one name space.
void Ensure_Absent(const Card_Catalogue &catalogue, const Catalogue_Entry &pattern, const Script_Line &line);

#endif
