/*
 * Decodes and encodes the card's fixed-layout sectors and records through ondrel data blocks laid
 * over their bytes. The First helper checks a span's length before use, so a short record or
 * sector throws the data block's out_of_range instead of being read past its end. Header and
 * object header signatures are read as raw 8-byte strings and compared whole. Same_Object compares
 * a catalogue record with a record copy by placement and file numbers only.
 */
#include "card/card_records.h"

#include <array>

#include "card/card_device.h"
#include "card/card_header.h"
#include "card/object_space.h"
#include "ondrel/data/data_block.h"

namespace {

constexpr std::size_t signature_length = 8;

// The first n bytes, which must be there: a record or sector cut short is
// refused as a data block refuses a field outside its bytes.
template <class Byte>
std::span<Byte> First(std::span<Byte> bytes, std::size_t n) {
  // The exception names offset 0, the needed length n and the length present.
  if (bytes.size() < n)
    throw ondrel::CData_Block::out_of_range(0, n, bytes.size());
  return bytes.first(n);
}

} // namespace

bool Header_Fields::Signed() const { return signature == Card_Header::card_signature; }

Header_Fields Decode_Header_Sector(std::span<const std::uint8_t> sector) {
  ondrel::CData_Read_Block block(sector);
  Header_Fields fields;
  // All 8 bytes are taken as they are, with no terminator, so Signed() compares the full 8
  // characters.
  fields.signature = block.string(header_offset::signature).get(signature_length);
  fields.entry_count = block.nval32(header_offset::entry_count).get();
  fields.free_pointer = block.nval32(header_offset::free_pointer).get();
  return fields;
}

std::vector<std::uint8_t> Encode_Header_Sector(std::uint32_t entry_count, std::uint32_t free_pointer) {
  // The vector starts zeroed, so every byte outside the three fields stays zero.
  std::vector<std::uint8_t> sector(Card_Header::header_size, 0);
  ondrel::CData_Block block(sector);
  block.string(header_offset::signature).set(Card_Header::card_signature);
  block.nval32(header_offset::entry_count).set(entry_count);
  block.nval32(header_offset::free_pointer).set(free_pointer);
  return sector;
}

Header_Fields Read_Header_Sector(Card_Device &device) {
  std::array<std::uint8_t, Card_Header::header_size> sector{};
  device.Read(Card_Header::header_address, sector.data(), Card_Header::header_size);
  return Decode_Header_Sector(sector);
}

std::unique_ptr<Catalogue_Entry> Decode_Record(std::span<const std::uint8_t> record) {
  // A longer span is cut to 64 bytes. Create_Entry picks the entry's class from the record bytes,
  // and Read_Record then fills it.
  record = First(record, catalogue_record_size);
  std::unique_ptr<Catalogue_Entry> entry = Create_Entry(record.data());
  entry->Read_Record(record.data());
  return entry;
}

Record_Place Decode_Record_Place(std::span<const std::uint8_t> record) {
  ondrel::CData_Read_Block block(First(record, catalogue_record_size));
  Record_Place place;
  place.type = static_cast<std::uint8_t>(block.nval8(record_offset::type).get());
  place.flags = static_cast<std::uint8_t>(block.nval8(record_offset::flags).get());
  place.address = block.nval32(record_offset::address).get();
  place.size = block.nval32(record_offset::size).get();
  return place;
}

void Set_Record_Address(std::span<std::uint8_t> record, std::uint32_t address) {
  ondrel::CData_Block(First(record, catalogue_record_size)).nval32(record_offset::address).set(address);
}

std::unique_ptr<Catalogue_Entry> Decode_Object_Header(std::span<const std::uint8_t> sector) {
  ondrel::CData_Read_Block block(First(sector, card_sector_size));
  // A missing object signature gives nullptr. Otherwise the 64-byte record copy at offset 16 is
  // decoded.
  if (block.string(object_header_offset::signature).get(signature_length) != Object_Space::object_signature)
    return nullptr;
  return Decode_Record(sector.subspan(object_header_offset::record, catalogue_record_size));
}

void Encode_Object_Header(std::span<std::uint8_t> sector, std::span<const std::uint8_t> record) {
  ondrel::CData_Block block(First(sector, card_sector_size));
  // The whole sector is zeroed first, so bytes left over from earlier contents never survive
  // outside the fields.
  block.bytes(card_sector_size, 0).fill(0);
  block.string(object_header_offset::signature).set(Object_Space::object_signature);
  block.bytes(catalogue_record_size, object_header_offset::record)
      .copy_from(First(record, catalogue_record_size).data());
}

std::unique_ptr<Catalogue_Entry> Read_Object_Header(Card_Device &device, std::uint64_t place) {
  std::array<std::uint8_t, card_sector_size> sector{};
  // The 64-bit place is narrowed to a 32-bit card address.
  device.Read(static_cast<std::uint32_t>(place), sector.data(), card_sector_size);
  return Decode_Object_Header(sector);
}

bool Same_Object(const Catalogue_Entry &record, const Catalogue_Entry &copy) {
  // Name and flags are left out, since rename and delete change only the catalogue record.
  if (record.type != copy.type || record.subtype != copy.subtype || record.address != copy.address ||
      record.size != copy.size)
    return false;
  if (record.type != object_type::file)
    return true;
  // This cast holds because both types were found equal and are file.
  const auto &a = static_cast<const Catalogue_Entry_File &>(record);
  const auto &b = static_cast<const Catalogue_Entry_File &>(copy);
  return a.load_address == b.load_address && a.exec_address == b.exec_address && a.file_length == b.file_length;
}
