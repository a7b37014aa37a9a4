// Builds card images byte by byte for tests: the global header, 64-byte
// catalogue records, and objects with their header sectors. It knows the card
// layout on its own and shares no code with the program, so that tests
// compare the program's bytes against an independent picture of the card.
//
//   Card_Image card(1 << 20);                 // blank 1 MB card, header written
//   card.Add_Object({.type = 2, .name = "T"}, bytes);   // placed below the free pointer
//   card.Write_File(path);
//   Card_Image after = Card_Image::Read_File(path);
//   EXPECT_EQ(after.Sector(0), card.Sector(0));
#ifndef TESKUIO_TESTS_SUPPORT_CARD_IMAGE_BUILDER_H
#define TESKUIO_TESTS_SUPPORT_CARD_IMAGE_BUILDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One catalogue record. load, exec and length are written only for files
// (type 5), where they share the end of the name field.
struct Card_Record {
  std::uint8_t type = 0;
  std::uint8_t subtype = 0;
  std::uint8_t flags = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string name{}; // the initializer keeps designated initialization warning-free
  std::uint16_t load = 0;
  std::uint16_t exec = 0;
  std::uint32_t length = 0;

  // The 64 bytes of the record.
  std::array<std::uint8_t, 64> Encode() const;
  // Reads the fields back from 64 bytes (the file numbers only for type 5).
  static Card_Record Decode(const std::uint8_t *bytes);
  bool operator==(const Card_Record &) const = default;
};

std::ostream &operator<<(std::ostream &stream, const Card_Record &record);

class Card_Image {
public:
  static constexpr std::uint32_t sector_size = 512;
  static constexpr std::uint32_t catalogue_start = 512;
  static constexpr std::uint32_t record_size = 64;
  static constexpr std::uint8_t filler = 0x7A;

  // A card of size bytes, all zero except the header: signature "TeskuCat",
  // no entries, free pointer = size (an empty card).
  explicit Card_Image(std::uint32_t size);
  // A card from the given bytes as they are.
  explicit Card_Image(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Rewrites the whole header sector: signature (8 bytes, NULs allowed,
  // shorter ones padded with NUL), entry count and free pointer; all other
  // bytes zero.
  Card_Image &Set_Header(std::uint32_t entry_count, std::uint32_t free_pointer,
                         const std::string &signature = "TeskuCat");
  std::string Signature() const;
  std::uint32_t Entry_Count() const;
  std::uint32_t Free_Pointer() const;

  // Writes record index (at 512 + 64 * index), leaving the header alone.
  Card_Image &Set_Record(std::uint32_t index, const Card_Record &record);
  Card_Record Record(std::uint32_t index) const;
  // All records that the header's entry count names.
  std::vector<Card_Record> Records() const;

  // Writes an object header sector ("TeskuEnt" + record) at record.address -
  // 512 and the data at record.address, padded with 0x7A to a multiple of
  // 512. Leaves the header and the catalogue alone.
  Card_Image &Place_Object(const Card_Record &record, const std::vector<std::uint8_t> &data);
  // As the program adds an object: the record's address becomes the free
  // pointer minus the size rounded up to 512 (size defaults to data.size(),
  // and a file's length to data.size() too), the object is placed, the record
  // is appended to the catalogue, the entry count grows by one and the free
  // pointer moves to the object's header sector. Returns the stored record.
  Card_Record Add_Object(Card_Record record, const std::vector<std::uint8_t> &data);

  // The catalogue journal that a writing run leaves in the free space right
  // after the catalogue area, for a run that turned `before` (the card as it
  // was; this card itself when not given) into this card's header and
  // catalogue: at the first 16 KB (else 4 KB) boundary after 512 + the
  // larger of both catalogue areas (after the latest journal on the card,
  // when that lies there; at a sector boundary when no whole page is free
  // below the free pointer), a sector holding "TeskuJnl", the sequence, the count, the free
  // pointer, the checksum of what follows, a run identifier, the old count,
  // free pointer, records checksum and number of catalogue sectors, a flag
  // that the old header was a card's, its own place, and the FNV-1a
  // checksum of its first 60 bytes; then the
  // records of the header's count, in catalogue order, rounded up to 512;
  // then an FNV-1a checksum of each old catalogue sector, rounded up to 512.
  // Leaves the header and the catalogue alone.
  Card_Image &Put_Journal(std::uint32_t sequence, const Card_Image *before = nullptr);
  // Where that journal lies.
  std::uint32_t Journal_Place(const Card_Image *before = nullptr) const;
  // The card with the run identifier of every journal sector cleared (and
  // its checksum made right again): two runs of the same script then leave
  // the same bytes.
  Card_Image Without_Run_Ids() const;
  // The expected object header sector for a record.
  static std::vector<std::uint8_t> Object_Header_Sector(const Card_Record &record);

  // size rounded up to a multiple of 512.
  static std::uint32_t Allocated(std::uint32_t size) { return (size + 511) / 512 * 512; }

  std::vector<std::uint8_t> Sector(std::uint32_t address) const { return Bytes(address, sector_size); }
  std::vector<std::uint8_t> Bytes(std::uint32_t address, std::uint32_t length) const;
  Card_Image &Put(std::uint32_t address, const std::vector<std::uint8_t> &data);

  std::vector<std::uint8_t> &bytes() { return bytes_; }
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }

  void Write_File(const std::string &path) const;
  static Card_Image Read_File(const std::string &path);

private:
  std::vector<std::uint8_t> bytes_;
};

#endif
