// The card's raw records, read and written in one place: the header sector,
// the 64-byte catalogue records and the object header sectors. Every field
// lies at an offset named once and is reached through a data block laid over
// the record's bytes, so that a field outside them is refused. (The journal
// sectors have their own reader, beside their layout: card/catalogue_journal
// and card/move_journal.)
#ifndef TESKUIO_CARD_CARD_RECORDS_H
#define TESKUIO_CARD_CARD_RECORDS_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "entries/catalogue_entry.h"

class Card_Device;

// Offsets in the header sector; all other bytes are written as zero.
namespace header_offset {
constexpr std::int32_t signature = 0; // 8 characters, no terminator
constexpr std::int32_t entry_count = 16;
constexpr std::int32_t free_pointer = 20;
constexpr std::int32_t end = 24; // the fields end here
} // namespace header_offset

// Offsets in an object header sector; all other bytes are zero.
namespace object_header_offset {
constexpr std::int32_t signature = 0; // "TeskuEnt", no terminator
constexpr std::int32_t record = 16;   // the object's catalogue record
} // namespace object_header_offset

// The fields of a header sector as they stand, signature or not.
struct Header_Fields {
  std::string signature; // the 8 bytes as they are
  std::uint32_t entry_count = 0;
  std::uint32_t free_pointer = 0;

  // The signature is the card's: the count and free pointer mean something.
  bool Signed() const;
  bool operator==(const Header_Fields &) const = default;
};

// The fields of a header sector of at least header_offset::end bytes.
Header_Fields Decode_Header_Sector(std::span<const std::uint8_t> sector);
// A header sector: the signature, the count and the free pointer; every
// other byte zero.
std::vector<std::uint8_t> Encode_Header_Sector(std::uint32_t entry_count, std::uint32_t free_pointer);
// The header sector at card address 0, decoded.
Header_Fields Read_Header_Sector(Card_Device &device);

// The entry that a 64-byte catalogue record holds, of the class its type
// and subtype call for.
std::unique_ptr<Catalogue_Entry> Decode_Record(std::span<const std::uint8_t> record);

// What places a record's object, read without making an entry: for the
// loops over thousands of raw records that a reclaim runs.
struct Record_Place {
  std::uint8_t type = 0; // 0: the record holds no object
  std::uint8_t flags = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;

  bool Holds_Object() const { return type != 0; }
  bool Live() const { return type != 0 && (flags & deleted_flag) == 0; }
  bool Deleted() const { return type != 0 && (flags & deleted_flag) != 0; }
  std::uint32_t Allocated_Size() const { return static_cast<std::uint32_t>(Round_Up_To_Sector(size)); }
  bool operator==(const Record_Place &) const = default;
};
Record_Place Decode_Record_Place(std::span<const std::uint8_t> record);
// Moves the object of a 64-byte record: its address field becomes address.
void Set_Record_Address(std::span<std::uint8_t> record, std::uint32_t address);

// The record copy that an object header sector holds, or nothing when the
// sector does not start with the object signature.
std::unique_ptr<Catalogue_Entry> Decode_Object_Header(std::span<const std::uint8_t> sector);
// Fills a 512-byte sector as the object header sector of the 64-byte record.
void Encode_Object_Header(std::span<std::uint8_t> sector, std::span<const std::uint8_t> record);
// The object header sector at place, decoded.
std::unique_ptr<Catalogue_Entry> Read_Object_Header(Card_Device &device, std::uint64_t place);

// A catalogue record and a record copy (in an object header sector, or in a
// journal) describe the same object: the same kind, address and size, and
// for a file the same numbers. The name and the flags may differ, since
// RENAME and DELETE change only the catalogue record.
bool Same_Object(const Catalogue_Entry &record, const Catalogue_Entry &copy);

#endif
