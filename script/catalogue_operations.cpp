/*
 * Looks up catalogue entries for the script commands by matching a pattern entry against the
 * entries the catalogue keys like it. Find_Entry returns the first live match and ends with a line
 * error when there is none. Ensure_Absent ends with a line error on the first live match.
 */
#include "script/catalogue_operations.h"

#include "card/card_catalogue.h"
#include "script/script_values.h"

#include <strings.h>

namespace {

// An entry is live when its type byte is nonzero and it is not marked deleted, so empty and
// deleted slots never match.
bool Is_Live(const Catalogue_Entry &entry) { return entry.type != 0 && !entry.deleted(); }

// FS and UE objects are identified by their number, held in subtype, rather than by name.
bool Numbered(const Catalogue_Entry &entry) { return entry.type == object_type::fs || entry.type == object_type::ue; }

// The same object as the pattern names, subtypes of named kinds aside.
bool Same_Object(const Catalogue_Entry &entry, const Catalogue_Entry &pattern) {
  if (entry.type != pattern.type)
    return false;
  if (Numbered(entry))
    return entry.subtype == pattern.subtype;
  // Names compare without regard to letter case, so 'Games' and 'GAMES' name the same object.
  return strcasecmp(entry.name.c_str(), pattern.name.c_str()) == 0;
}

} // namespace

Catalogue_Entry &Find_Entry(const Card_Catalogue &catalogue, const Catalogue_Entry &pattern, const Script_Line &line) {
  // Named kinds must also match on subtype unless the pattern's subtype is 0. For FS and UE,
  // Same_Object has already compared subtypes.
  for (Catalogue_Entry *entry : catalogue.Entries_Keyed_Like(pattern))
    if (Is_Live(*entry) && Same_Object(*entry, pattern) &&
        (Numbered(*entry) || pattern.subtype == 0 || pattern.subtype == entry->subtype))
      return *entry;
  Line_Error(line, Kind_Text(pattern, true) + " does not exist");
}

void Ensure_Absent(const Card_Catalogue &catalogue, const Catalogue_Entry &pattern, const Script_Line &line) {
  for (const Catalogue_Entry *entry : catalogue.Entries_Keyed_Like(pattern))
    if (Is_Live(*entry) && Same_Object(*entry, pattern))
      Line_Error(line, Kind_Text(pattern, true) + " already exists",
                 std::string("give the new one ") + (Numbered(pattern) ? "another number" : "another name") +
                     "; or, to replace the one on the card, DELETE it in a run before this one (DELETE does not "
                     "share a run with ADD, NEW or RENAME)");
}
