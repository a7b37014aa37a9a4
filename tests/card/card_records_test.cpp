/*
 * Tests the byte-level encoders and decoders of card structures against sectors built
 * independently by Card_Image. The structures covered are the header sector, the object header
 * sector, the 64-byte catalogue record, its place-only view and Same_Object. Whole records are
 * compared by converting decoded entries back into Card_Record. Short buffers must throw
 * out_of_range rather than be read past, while well-sized sectors with wrong contents decode to
 * nullptr.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card_records.h"
#include "ondrel/data/data_block.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The entry as the builder's record, so that whole values are compared.
Card_Record As_Record(const Catalogue_Entry &entry) {
  // Only file entries carry load, exec and length, so other types keep those fields at their
  // defaults and still compare equal.
  Card_Record record{entry.type, entry.subtype, entry.flags, entry.address, entry.size, entry.name};
  if (entry.type == object_type::file) {
    // The downcast relies on the type check above.
    const auto &file = static_cast<const Catalogue_Entry_File &>(entry);
    record.load = file.load_address;
    record.exec = file.exec_address;
    record.length = file.file_length;
  }
  return record;
}

TEST(CardRecords, HeaderSectorsDecodeAsTheyStand) {
  struct Case {
    std::string signature;
    std::uint32_t count, free_pointer;
    bool signed_card;
  };
  // Only the exact "TeskuCat" is signed; the maximum count and a high free pointer must decode
  // unchanged, as must unsigned sectors.
  const Case cases[] = {
      {"TeskuCat", 3, 0x8000, true},       {"TeskuCat", 0xffffffff, 0xfffffe00, true},
      {"teskucat", 3, 0x8000, false},      {std::string("Tesku\0at", 8), 1, 0x200, false},
      {std::string(8, '\0'), 0, 0, false},
  };
  for (const Case &c : cases) {
    Card_Image card(4096);
    card.Set_Header(c.count, c.free_pointer, c.signature);
    // Decoding does not reject a wrong signature; it reports the fields and leaves the verdict to
    // Signed().
    const Header_Fields fields = Decode_Header_Sector(card.Sector(0));
    EXPECT_EQ(fields, (Header_Fields{c.signature, c.count, c.free_pointer})) << c.signature;
    EXPECT_EQ(fields.Signed(), c.signed_card) << c.signature;
  }
  // Writing gives the whole sector a card has, every other byte zero.
  Card_Image card(4096);
  card.Set_Header(7, 0x0c00);
  EXPECT_EQ(Encode_Header_Sector(7, 0x0c00), card.Sector(0));
  // A sector too short for the fields is refused, not read past.
  EXPECT_THROW(Decode_Header_Sector(Bytes(header_offset::end - 1)), ondrel::CData_Block::out_of_range);
}

TEST(CardRecords, ObjectHeaderSectorsDecodeToTheirRecordOrNothing) {
  const Card_Record records[] = {
      {.type = 2, .subtype = 0, .address = 0x1000, .size = 700, .name = "EDIT"},
      {.type = 1, .subtype = 5, .flags = 1, .address = 0x8000, .size = 16384},
      {.type = 5, .address = 0x400, .size = 300, .name = "PROG", .load = 0x1900, .exec = 0x8023, .length = 299},
      {.type = 3, .subtype = 9, .address = 0x600, .size = 1, .name = std::string(48, 'N')},
  };
  for (const Card_Record &record : records) {
    // The same record must decode both from the whole sector and from the 64 bytes at offset 16
    // within it.
    const Bytes sector = Card_Image::Object_Header_Sector(record);
    const std::unique_ptr<Catalogue_Entry> copy = Decode_Object_Header(sector);
    ASSERT_NE(copy, nullptr) << record;
    EXPECT_EQ(As_Record(*copy), record);
    EXPECT_EQ(As_Record(*Decode_Record(std::span(sector).subspan(16, 64))), record);
    // Writing gives the same whole sector.
    Bytes written(512, 0xEE);
    const auto bytes = record.Encode();
    Encode_Object_Header(written, bytes);
    EXPECT_EQ(written, sector) << record;
  }
  Bytes wrong = Card_Image::Object_Header_Sector(records[0]);
  wrong[7] = 'X';
  // An all-zero sector, a sector with byte 7 altered and a card header sector are each full-sized
  // but are not object headers, so each decodes to nullptr.
  const Bytes bad[] = {Bytes(512, 0), wrong, Card_Image(4096).Sector(0)};
  for (const Bytes &sector : bad)
    EXPECT_EQ(Decode_Object_Header(sector), nullptr);
  EXPECT_THROW(Decode_Object_Header(Bytes(511)), ondrel::CData_Block::out_of_range);
  EXPECT_THROW(Decode_Record(Bytes(63)), ondrel::CData_Block::out_of_range);
}

TEST(CardRecords, RecordPlacesReadAndMoveWithoutTheRest) {
  const Card_Record record{.type = 5, .flags = 1, .address = 0x1200, .size = 513, .name = "F", .load = 1, .length = 9};
  auto bytes = record.Encode();
  // The place view carries only type, flags, address and size; a size of 513 reports an allocation
  // of 1024.
  EXPECT_EQ(Decode_Record_Place(bytes), (Record_Place{5, 1, 0x1200, 513}));
  EXPECT_EQ(Decode_Record_Place(bytes).Allocated_Size(), 1024u);
  // Only the address bytes may change, which decoding the whole record afterwards confirms.
  Set_Record_Address(bytes, 0x8000);
  Card_Record moved = record;
  moved.address = 0x8000;
  EXPECT_EQ(Card_Record::Decode(bytes.data()), moved); // nothing else changed
}

TEST(CardRecords, SameObjectIgnoresOnlyNameAndFlags) {
  const Card_Record file{.type = 5, .address = 0x1000, .size = 300, .name = "F", .load = 1, .exec = 2, .length = 299};
  struct Case {
    Card_Record other;
    bool same;
  };
  auto with = [&file](auto change) {
    Card_Record other = file;
    change(other);
    return other;
  };
  // Each case alters one field of the file record; only the name and flags changes keep
  // Same_Object true.
  const Case cases[] = {
      {with([](Card_Record &r) { r.name = "RENAMED"; }), true},  {with([](Card_Record &r) { r.flags = 0xff; }), true},
      {with([](Card_Record &r) { r.type = 2; }), false},         {with([](Card_Record &r) { r.subtype = 1; }), false},
      {with([](Card_Record &r) { r.address = 0x1200; }), false}, {with([](Card_Record &r) { r.size = 301; }), false},
      {with([](Card_Record &r) { r.load = 3; }), false},         {with([](Card_Record &r) { r.exec = 3; }), false},
      {with([](Card_Record &r) { r.length = 298; }), false},
  };
  const auto record = Decode_Record(file.Encode());
  for (const Case &c : cases)
    EXPECT_EQ(Same_Object(*record, *Decode_Record(c.other.Encode())), c.same) << c.other;
}

} // namespace
