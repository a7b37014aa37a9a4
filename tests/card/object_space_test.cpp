/*
 * Tests how an object space finds room below the catalogue's lowest object and writes objects
 * through the device's write window. It checks the free pointer and span for a given reservation,
 * and that objects placed into an updated catalogue, written, flushed and then committed give the
 * same card as the builder. It also checks that data larger than an entry's size stops the program
 * with the card unchanged, and that flushing a clean space leaves another pending window alone.
 */
#include <gtest/gtest.h>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/object_space.h"
#include "card_test_support.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"
#include "support/card_image_builder.h"

namespace {

class ObjectSpace : public Card_File_Test {};

TEST_F(ObjectSpace, NewFreePointerAndSpan) {
  Card_Image card(64 * 1024);
  card.Add_Object({.type = 2, .name = "T"}, Bytes(1000, 1)); // lowest 0xfa00, span 0x600
  card.Write_File(Path("card"));
  Card_Device device(Path("card"));
  Card_Header header(device);
  Card_Catalogue catalogue(device, header, 512, header.entry_count());
  struct Case {
    std::uint32_t reserved, free_pointer, span;
  };
  // The tool takes 0x600 below 0x10000. The free pointer is the lowest object, 0xfa00, less the
  // reservation: 0xfa00 - 0x1200 = 0xe800, and 0 once the reservation reaches or passes 0xfa00.
  // The span is 0x600 plus the reservation, so 0xfc00 gives 0x10200.
  const Case cases[] = {{0, 0xfa00, 0x600}, {0x1200, 0xe800, 0x1800}, {0xfa00, 0, 0x10000}, {0xfc00, 0, 0x10200}};
  for (const Case &c : cases) {
    const Object_Space space(catalogue, device, c.reserved);
    EXPECT_EQ(space.New_Free_Pointer(), c.free_pointer) << c.reserved;
    EXPECT_EQ(space.New_Span(), c.span) << c.reserved;
    // Asking for the pointer and span writes nothing into the window, so the space stays clean.
    EXPECT_FALSE(space.dirty());
  }
}

// The program's own path for new objects (append to the catalogue, write
// the object, flush data, catalogue and header) gives exactly the card that
// the independent builder makes, and the objects go out in one write.
TEST_F(ObjectSpace, NewObjectsLandWhereTheCardFormatSays) {
  Card_Image card(256 * 1024);
  card.Add_Object({.type = 3, .subtype = 1, .name = "OLD"}, Bytes(2048, 0x44));
  card.Write_File(Path("card"));

  const Bytes tool = Pattern(5000, 1);
  const Bytes rom = Pattern(16384, 2);
  const Bytes file = Pattern(1000, 3);
  Write_File(Path("file"), file);
  Card_Image expected = card;
  expected.Add_Object({.type = 2, .name = "T"}, tool);
  expected.Add_Object({.type = 1, .subtype = 5}, rom);
  expected.Add_Object({.type = 5, .name = "F", .load = 0x1900, .exec = 0x1903}, file);
  // The builder appends; the program sorts the catalogue when writing it.
  const std::vector<Card_Record> records = expected.Records();
  // This order leaves the records by type, 1, 2, 3 and then 5, the order the commit writes them
  // in.
  expected.Set_Record(0, records[2]).Set_Record(1, records[1]).Set_Record(2, records[0]);

  Card_Device device(Path("card"));
  Card_Header header(device);
  Card_Catalogue current(device, header, 512, header.entry_count());
  Card_Catalogue updated(device, header, 512, header.entry_count());
  // Each object is rounded up to whole sectors, plus its header sector: 5120 + 16384 + 1024 bytes
  // of data and three 512-byte headers make 24064 bytes.
  const std::uint32_t reserved = (5120 + 512) + (16384 + 512) + (1024 + 512);
  Object_Space space(current, device, reserved);

  auto t = std::make_unique<Catalogue_Entry_Tool>();
  t->type = 2, t->name = "T", t->size = 5000;
  auto r = std::make_unique<Catalogue_Entry_FS>();
  r->type = 1, r->subtype = 5, r->size = 16384;
  auto f = std::make_unique<Catalogue_Entry_File>();
  // size is the room taken, 1000 bytes rounded up to 1024; file_length is the data itself.
  f->type = 5, f->name = "F", f->size = 1024, f->file_length = 1000, f->load_address = 0x1900, f->exec_address = 0x1903;
  Catalogue_Entry &tool_entry = space.Place_Object(updated, std::move(t));
  Catalogue_Entry &rom_entry = space.Place_Object(updated, std::move(r));
  Catalogue_Entry &file_entry = space.Place_Object(updated, std::move(f));
  // The three placements use up exactly the reservation, so the catalogue's free pointer already
  // matches what the header will get.
  EXPECT_EQ(updated.free_pointer(), space.New_Free_Pointer());

  space.Write_Object(tool_entry, {Data_Piece::Memory(tool.data(), 5000)});
  space.Write_Object(rom_entry, {Data_Piece::Memory(rom.data(), 8000), Data_Piece::Memory(rom.data() + 8000, 9000)});
  // The file piece reads its 1000 bytes from the file written above.
  space.Write_Object(file_entry, {Data_Piece::File(Path("file"), 1000)});
  EXPECT_TRUE(space.dirty());
  EXPECT_EQ(device.requests().writes, 0u); // all of it waits in the window
  space.Flush();
  EXPECT_FALSE(space.dirty());
  // The data of all three in one write and flushed, then their three object
  // header sectors, a few sectors apart, in one more write with the data
  // between them, flushed after it.
  EXPECT_EQ(device.requests().writes, 2u);
  // One flush follows each of the two writes.
  EXPECT_EQ(device.requests().flushes, 2u);

  // The header gets the new count and free pointer before Commit writes them with sequence 1; the
  // expected image's journal below uses the same sequence.
  header.Set_Entry_Count(updated.entry_count());
  header.Set_Free_Pointer(space.New_Free_Pointer());
  // Commit's output to stdout is captured and dropped.
  testing::internal::CaptureStdout();
  updated.Commit(header, 1);
  testing::internal::GetCapturedStdout();

  expected.Put_Journal(1, &card);
  const Card_Image written = Card_Image::Read_File(Path("card"));
  EXPECT_EQ(written.Sector(0), expected.Sector(0));
  EXPECT_EQ(written.Records(), expected.Records());
  // Run ids are left out of the comparison; every other byte must match.
  EXPECT_EQ(written.Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
}

TEST_F(ObjectSpace, DataLargerThanTheAllocationIsRefused) {
  Card_Image card(16 * 1024);
  card.Write_File(Path("card"));
  const Card_Image before = card;
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device device(Path("card"));
        Card_Header header(device);
        Card_Catalogue catalogue(device, header, 512, 0);
        // A 2048-byte reservation on a card with no objects; the entry is written directly at 8192
        // without being placed.
        Object_Space space(catalogue, device, 2048);
        Catalogue_Entry_File file;
        file.type = 5;
        file.name = "F";
        file.size = 512;
        // size allows 512 bytes and 513 are given, so the program must stop before anything
        // reaches the card.
        file.file_length = 513;
        file.address = 8192;
        space.Write_Object(file, {Data_Piece::Fill(1, 513)});
        space.Flush();
      },
      Fatal_Message("cannot write a file named 'F': its data is larger than its size")));
  // The card on file is byte for byte unchanged, so nothing was written before the stop.
  EXPECT_EQ(Card_Image::Read_File(Path("card")).bytes(), before.bytes());
}

TEST_F(ObjectSpace, FlushOfACleanSpaceWritesNothing) {
  Card_Image card(16 * 1024);
  card.Write_File(Path("card"));
  Card_Device device(Path("card"));
  Card_Header header(device);
  Card_Catalogue catalogue(device, header, 512, 0);
  Object_Space space(catalogue, device, 0);
  // A window reserved directly on the device, 512 bytes at 4096, that this space never wrote into.
  std::uint8_t *pending = device.Reserve_Window(4096, 512); // not this space's
  ASSERT_NE(pending, nullptr);
  space.Flush();
  EXPECT_EQ(device.requests().writes, 0u);
  // The other window is still pending at its full 512 bytes: a clean space's Flush neither writes
  // it nor drops it.
  EXPECT_EQ(device.window_high() - device.window_low(), 512u);
}

} // namespace
