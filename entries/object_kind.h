// The kinds of object: the words a script names them by, the type and
// subtype bytes they stand for, the kind of a catalogue entry, and the rule
// for the names a script line can give an object.
#ifndef TESKUIO_ENTRIES_OBJECT_KIND_H
#define TESKUIO_ENTRIES_OBJECT_KIND_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "entries/catalogue_entry.h"

// The kinds of object a script can name. The numbers are shared with the
// descriptions of catalogue entries; Unknown is produced by no word.
enum class Object_Kind : std::uint8_t {
  FS = 0,
  Tool = 1,
  Medium = 2,
  DFS_Disc = 3,
  ADFS_Disc = 4,
  ZIRVA_Disc = 5,
  Tape = 6,
  UE = 7,
  File = 8,
  Unknown = 9,
};

struct Object_Kind_Row {
  const char *word;
  Object_Kind kind;
  std::uint8_t type;    // catalogue type byte the word stands for
  std::uint8_t subtype; // catalogue subtype byte (0 for MEDIUM: any medium)
};

// The object type words in matching order.
inline constexpr std::array<Object_Kind_Row, 9> Object_Kind_Table = {{
    {"FS", Object_Kind::FS, object_type::fs, 0},
    {"TOOL", Object_Kind::Tool, object_type::tool, 0},
    {"MEDIUM", Object_Kind::Medium, object_type::medium, medium_subtype::any},
    {"DFS DISC", Object_Kind::DFS_Disc, object_type::medium, medium_subtype::dfs_disc},
    {"ADFS DISC", Object_Kind::ADFS_Disc, object_type::medium, medium_subtype::adfs_disc},
    {"TAPE", Object_Kind::Tape, object_type::medium, medium_subtype::tape},
    {"ZIRVA DISC", Object_Kind::ZIRVA_Disc, object_type::medium, medium_subtype::zirva_disc},
    {"UE", Object_Kind::UE, object_type::ue, 0},
    {"FILE", Object_Kind::File, object_type::file, 0},
}};

// The row of a kind named by a word; kind must not be Unknown.
const Object_Kind_Row &Object_Kind_Info(Object_Kind kind);

// The kind of a catalogue entry by its type and, for media, its subtype:
// Medium for the generic medium (type 3, subtype 0), which only a pattern
// should hold; Unknown for a pair that no object type word stands for.
Object_Kind Kind_Of(const Catalogue_Entry &entry);

// Whether the entry is of a kind that objects on the card have: any kind
// but the generic medium and Unknown.
bool Known_Kind(const Catalogue_Entry &entry);

// Whether the entry's type numbers its objects (FS and UE: the subtype is
// the number) rather than naming them.
bool Has_Number(const Catalogue_Entry &entry);

// Whether the entry's type names its objects: tools, media and files.
bool Has_Name(const Catalogue_Entry &entry);

// Why a name cannot stand as an object name on a script line: it must be
// one word of at most limit printable ASCII characters, none of them blank.
enum class Name_Fault { none, empty, too_long, bad_character };
Name_Fault Object_Name_Fault(const std::string &name, std::size_t limit);

#endif
