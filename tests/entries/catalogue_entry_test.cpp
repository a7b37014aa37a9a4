/*
 * Checks how 64-byte catalogue records map to entry classes and back. Create_Entry picks a class
 * from the type byte and, for type 3, the subtype byte; Read_Record then fills its fields, and
 * Write_Record must give back the same bytes. Records are built byte by byte, with numbers
 * little-endian: the address at bytes 4 to 7, the size at 8 to 11 and the name from byte 16 to the
 * end.
 */
#include <gtest/gtest.h>

#include <array>
#include <typeinfo>

#include "entries/catalogue_entry.h"

namespace {

using Record = std::array<std::uint8_t, catalogue_record_size>;

// A zeroed record with only the type and subtype bytes set.
Record Make_Record(std::uint8_t type, std::uint8_t subtype) {
  Record record{};
  record[0] = type;
  record[1] = subtype;
  return record;
}

// Create_Entry chooses the class from the record; Read_Record then loads its fields from the same
// bytes.
std::unique_ptr<Catalogue_Entry> Read_Back(const Record &record) {
  std::unique_ptr<Catalogue_Entry> entry = Create_Entry(record.data());
  entry->Read_Record(record.data());
  return entry;
}

TEST(CreateEntry, PicksTheClassByTypeAndSubtype) {
  struct Case {
    std::uint8_t type, subtype;
    const std::type_info &expected;
  };
  // Among these cases only type 3 depends on the subtype: 1 to 4 pick a disc or tape class and any
  // other falls to Unknown, as do types 0, 6 and 255.
  const Case cases[] = {
      {1, 0, typeid(Catalogue_Entry_FS)},         {1, 200, typeid(Catalogue_Entry_FS)},
      {2, 7, typeid(Catalogue_Entry_Tool)},       {3, 1, typeid(Catalogue_Entry_DFS_Disc)},
      {3, 2, typeid(Catalogue_Entry_ADFS_Disc)},  {3, 3, typeid(Catalogue_Entry_Tape)},
      {3, 4, typeid(Catalogue_Entry_ZIRVA_Disc)}, {3, 0, typeid(Catalogue_Entry_Unknown)},
      {3, 9, typeid(Catalogue_Entry_Unknown)},    {4, 3, typeid(Catalogue_Entry_UE)},
      {5, 0, typeid(Catalogue_Entry_File)},       {0, 0, typeid(Catalogue_Entry_Unknown)},
      {6, 1, typeid(Catalogue_Entry_Unknown)},    {255, 3, typeid(Catalogue_Entry_Unknown)},
  };
  for (const Case &c : cases) {
    const Record record = Make_Record(c.type, c.subtype);
    std::unique_ptr<Catalogue_Entry> entry = Create_Entry(record.data());
    // typeid of a reference to a polymorphic object gives its dynamic class rather than
    // Catalogue_Entry.
    const Catalogue_Entry &object = *entry;
    EXPECT_EQ(typeid(object), c.expected) << "type " << int(c.type) << " subtype " << int(c.subtype);
  }
}

// Records of every kind, built byte by byte, read and written back.
TEST(CatalogueRecord, EveryKindSurvivesReadAndWrite) {
  // Type 5 is left out, since a file record keeps numbers inside the name field; that layout has
  // its own test below.
  for (int type_number : {0, 1, 2, 3, 4, 7, 255}) {
    const auto type = static_cast<std::uint8_t>(type_number);
    Record record{};
    record[0] = type;
    record[1] = 3;
    // Byte 2 set to 1 reads back as deleted.
    record[2] = 0x01;
    record[4] = 0x00, record[5] = 0x02, record[6] = 0x34, record[7] = 0x12; // 0x12340200
    // Bytes 8 to 11 hold the size: 0x1388 is 5000.
    record[8] = 0x88, record[9] = 0x13;                                     // 5000
    // 46 characters, so the field's last two bytes stay zero and end the name.
    const std::string name = "NAME.WITH-CHARACTERS-OF-ALL-SORTS!~_0123456789";
    std::copy(name.begin(), name.end(), record.begin() + 16);
    std::unique_ptr<Catalogue_Entry> entry = Read_Back(record);
    EXPECT_EQ(entry->type, type);
    EXPECT_EQ(entry->subtype, 3);
    EXPECT_TRUE(entry->deleted());
    EXPECT_EQ(entry->address, 0x12340200u);
    EXPECT_EQ(entry->size, 5000u);
    EXPECT_EQ(entry->name, name);
    Record written;
    // Filled with 0xAA so that any byte Write_Record leaves untouched shows up as a mismatch.
    written.fill(0xAA);
    entry->Write_Record(written.data());
    EXPECT_EQ(written, record) << "type " << int(type);
  }
}

TEST(CatalogueRecord, FileCarriesItsNumbersAtTheEndOfTheNameField) {
  Catalogue_Entry_File file;
  file.type = object_type::file;
  file.address = 0xfa000;
  file.size = 0x01000200;
  file.name = std::string(37, 'F');
  file.load_address = 0x1900;
  file.exec_address = 0x801f;
  file.file_length = 0x01000123; // only the low 24 bits fit on the card
  Record record;
  record.fill(0xAA);
  file.Write_Record(record.data());

  // The 37-character name takes bytes 16 to 52, and byte 53 stays zero before the numbers; each
  // number takes three bytes little-endian, so 0x01000123 is written as 23 01 00 and its top byte
  // is lost.
  Record expected{};
  expected[0] = 5;
  expected[5] = 0xa0, expected[6] = 0x0f;
  expected[9] = 0x02, expected[11] = 0x01;
  std::fill(expected.begin() + 16, expected.begin() + 53, 'F');
  expected[54] = 0x00, expected[55] = 0x19;
  expected[57] = 0x1f, expected[58] = 0x80;
  expected[60] = 0x23, expected[61] = 0x01, expected[62] = 0x00;
  EXPECT_EQ(record, expected);

  std::unique_ptr<Catalogue_Entry> back = Read_Back(record);
  auto &read = dynamic_cast<Catalogue_Entry_File &>(*back);
  EXPECT_EQ(read.name, file.name);
  EXPECT_EQ(read.size, 0x01000200u);
  EXPECT_EQ(read.load_address, 0x1900);
  EXPECT_EQ(read.exec_address, 0x801f);
  // Data_Length follows file_length, not size.
  EXPECT_EQ(read.file_length, 0x000123u);
  EXPECT_EQ(read.Data_Length(), 0x000123u);
}

TEST(CatalogueRecord, NameFillsTheWholeFieldWithoutTerminator) {
  Record record = Make_Record(2, 0);
  std::fill(record.begin() + 16, record.end(), 'N');
  // All 48 bytes, from byte 16 to the end of the record, belong to the name.
  EXPECT_EQ(Read_Back(record)->name, std::string(48, 'N'));
}

TEST(CatalogueRecord, UnusedBytesAreIgnoredAndWrittenAsZero) {
  Record record = Make_Record(7, 1);
  record[3] = 0x33;
  for (std::size_t i = 12; i < 16; ++i)
    record[i] = 0x44;
  record[16] = 'A';
  record[18] = 'C'; // behind the name's terminator
  std::unique_ptr<Catalogue_Entry> entry = Read_Back(record);
  EXPECT_EQ(entry->name, "A");
  Record written;
  entry->Write_Record(written.data());
  // Byte 3, bytes 12 to 15 and the stray 'C' all come back as zero.
  Record expected = Make_Record(7, 1);
  expected[16] = 'A';
  EXPECT_EQ(written, expected);
}

TEST(CatalogueEntry, AllocatedSizeRoundsUpToSectors) {
  // Sizes round up to whole 512-byte sectors, so 513 gives 1024; 0xfffffe00 is already a multiple
  // of 512 and stays as it is, without wrapping.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0},      {1, 512},       {512, 512},
                                                           {513, 1024}, {16384, 16384}, {0xfffffe00u, 0xfffffe00u}};
  for (auto [size, allocated] : cases) {
    Catalogue_Entry entry;
    entry.size = size;
    EXPECT_EQ(entry.Allocated_Size(), allocated) << size;
  }
}

} // namespace
