// Catalogue entries: one object of this class family per object on the card,
// and the 64-byte catalogue record that stores an entry on the card.
//
// The class records the kind of object; behaviour follows the type and
// subtype bytes. Only file entries carry extra fields (load and execution
// addresses and the exact data length).
#ifndef TESKUIO_ENTRIES_CATALOGUE_ENTRY_H
#define TESKUIO_ENTRIES_CATALOGUE_ENTRY_H

#include <cstdint>
#include <memory>
#include <string>

#include "services/card_format.h"

// Object type bytes.
namespace object_type {
constexpr std::uint8_t fs = 1;
constexpr std::uint8_t tool = 2;
constexpr std::uint8_t medium = 3;
constexpr std::uint8_t ue = 4;
constexpr std::uint8_t file = 5;
} // namespace object_type

// Subtype bytes of media. 0 appears only in a pattern that names any medium.
namespace medium_subtype {
constexpr std::uint8_t any = 0;
constexpr std::uint8_t dfs_disc = 1;
constexpr std::uint8_t adfs_disc = 2;
constexpr std::uint8_t tape = 3;
constexpr std::uint8_t zirva_disc = 4;
} // namespace medium_subtype

// Bit of the flags byte set for an object that was deleted.
constexpr std::uint8_t deleted_flag = 0x01;

constexpr std::uint32_t catalogue_record_size = 64;
// Every UE object is one block of this size.
constexpr std::uint32_t ue_block_size = 4096;
// Longest name of any entry, and of a file entry, whose numbers share the
// end of the name field.
constexpr std::uint32_t name_field_size = 48;
constexpr std::uint32_t file_name_limit = 37;

// Offsets in the 64-byte record. Bytes 3 and 12 to 15 are written as zero
// and ignored on reading.
namespace record_offset {
constexpr std::int32_t type = 0;
constexpr std::int32_t subtype = 1;
constexpr std::int32_t flags = 2;
constexpr std::int32_t address = 4;
constexpr std::int32_t size = 8;
constexpr std::int32_t name = 16;
constexpr std::int32_t load_address = 54; // file entries only
constexpr std::int32_t exec_address = 57; // file entries only
constexpr std::int32_t file_length = 60;  // file entries only, 24 bits
} // namespace record_offset

class Catalogue_Entry {
public:
  Catalogue_Entry() = default;
  Catalogue_Entry(const Catalogue_Entry &) = default;
  Catalogue_Entry &operator=(const Catalogue_Entry &) = default;
  virtual ~Catalogue_Entry() = default;

  // Fills the entry from the 64 bytes at record.
  virtual void Read_Record(const std::uint8_t *record);
  // Overwrites all 64 bytes at record with the entry.
  virtual void Write_Record(std::uint8_t *record) const;
  // Number of data bytes of the object.
  virtual std::uint32_t Data_Length() const { return size; }
  // A copy of template_text with every placeholder replaced by the entry's
  // fields (the %xxx placeholders listed in entry_text.cpp).
  virtual std::string Describe(const std::string &template_text) const;

  // size rounded up to a multiple of 512, modulo 2^32 (a size above
  // 0xfffffe00 gives 0; the catalogue refuses such records when it reads them).
  std::uint32_t Allocated_Size() const { return static_cast<std::uint32_t>(Round_Up_To_Sector(size)); }
  bool deleted() const { return (flags & deleted_flag) != 0; }

  std::uint8_t type = 0;
  std::uint8_t subtype = 0;
  std::uint8_t flags = 0;
  std::uint32_t address = 0; // card address of the first data byte
  std::uint32_t size = 0;
  std::string name;
};

class Catalogue_Entry_FS : public Catalogue_Entry {};
class Catalogue_Entry_Tool : public Catalogue_Entry {};
// Only a pattern for "any medium"; never made from a record.
class Catalogue_Entry_Medium : public Catalogue_Entry {};
class Catalogue_Entry_DFS_Disc : public Catalogue_Entry {};
class Catalogue_Entry_ADFS_Disc : public Catalogue_Entry {};
class Catalogue_Entry_Tape : public Catalogue_Entry {};
class Catalogue_Entry_ZIRVA_Disc : public Catalogue_Entry {};
class Catalogue_Entry_UE : public Catalogue_Entry {};
class Catalogue_Entry_Unknown : public Catalogue_Entry {};

class Catalogue_Entry_File : public Catalogue_Entry {
public:
  void Read_Record(const std::uint8_t *record) override;
  // Stores the low 24 bits of file_length; size keeps all 32.
  void Write_Record(std::uint8_t *record) const override;
  std::uint32_t Data_Length() const override { return file_length; }
  // Also replaces %lah and %eah.
  std::string Describe(const std::string &template_text) const override;

  std::uint16_t load_address = 0;
  std::uint16_t exec_address = 0;
  std::uint32_t file_length = 0;
};

// A new, empty entry of the class that the record's type and subtype bytes
// call for. The caller fills it with Read_Record.
std::unique_ptr<Catalogue_Entry> Create_Entry(const std::uint8_t *record);

// The key under which two live objects may not both exist, as the script
// commands look objects up: the type and, for FS and UE, the number; for
// the other types the name without regard to the case of ASCII letters (as
// strcasecmp compares in the C locale), so that all media share one key
// space.
std::string Identity_Key(const Catalogue_Entry &entry);

// The name as a terminal can show it: printable ASCII as it is, every other
// byte (an escape sequence, a line feed) as \xhh. Names written by other
// software may hold anything; every text that shows a name goes through it.
std::string Printable_Name(const std::string &name);

// The noun for the entry's kind ("DFS disc"), or with_article the phrase with
// article and name or number ("a DFS disc named 'GAMES'", "an FS #5").
std::string Kind_Text(const Catalogue_Entry &entry, bool with_article);
// "tool 'EDIT'", "FS #2": the kind and what tells the object apart. The name
// is inserted as it is (printable), never through the description templates.
std::string Object_Text(const Catalogue_Entry &entry);

#endif
