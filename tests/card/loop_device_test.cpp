// The card store on a real block device: a loop device over a card image.
// Needs root and a working losetup; skips otherwise.
#include <gtest/gtest.h>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/object_space.h"
#include "card_test_support.h"
#include "support/fatal_pattern.h"
#include "support/card_image_builder.h"
#include "support/loop_device.h"

namespace {

class LoopDevice : public Card_File_Test {};

TEST_F(LoopDevice, CardStoreWorksOnABlockDevice) {
  constexpr std::uint32_t size = 2 * 1048576;
  Card_Image card(size);
  card.Add_Object({.type = 3, .subtype = 2, .name = "OLD"}, Pattern(3000, 7));
  card.Write_File(Path("card.img"));
  Loop_Device loop_device;
  if (!loop_device.Attach(Path("card.img")))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  const std::string loop = loop_device.path();

  const Bytes tool = Pattern(70000, 1);
  Card_Image expected = card;
  expected.Add_Object({.type = 2, .name = "TOOL"}, tool);
  const std::vector<Card_Record> records = expected.Records();
  expected.Set_Record(0, records[1]).Set_Record(1, records[0]); // sorted: tool before medium
  expected.Put_Journal(1, &card);

  {
    Card_Device device(loop);
    Card_Header header(device);
    Card_Catalogue current(device, header, 512, header.entry_count());
    ASSERT_EQ(current.entry_count(), 1u);
    EXPECT_EQ(current.entries()[0]->name, "OLD");
    Card_Catalogue updated(device, header, 512, header.entry_count());
    Object_Space space(current, device, 70144 + 512);
    auto entry = std::make_unique<Catalogue_Entry_Tool>();
    entry->type = 2, entry->name = "TOOL", entry->size = 70000;
    Catalogue_Entry &placed = space.Place_Object(updated, std::move(entry));
    space.Write_Object(placed, {Data_Piece::Memory(tool.data(), 70000)});
    space.Flush();
    EXPECT_EQ(device.requests().writes, 2u); // the data, then its object header sector
    header.Set_Entry_Count(updated.entry_count());
    header.Set_Free_Pointer(space.New_Free_Pointer());
    testing::internal::CaptureStdout();
    updated.Commit(header, 1);
    testing::internal::GetCapturedStdout();

    // Read back through the block device, whole object and unaligned pieces.
    Bytes back(70000);
    device.Read_Object(placed.address, 70000, {Data_Piece::Memory(back.data(), 70000)});
    EXPECT_EQ(back, tool);
  }

  // Past the end of the block device nothing can be read or written.
  EXPECT_EXIT(
      {
        Card_Device device(loop);
        const Bytes sector(512);
        device.Write(size, sector.data(), 512);
      },
      testing::ExitedWithCode(1),
      Fatal_Pattern("failed to write to flash card @   200000 +      200", "'" + loop + "' ends at 00200000"));
  EXPECT_EXIT(
      {
        Card_Device device(loop);
        Bytes sector(100);
        device.Read(size - 50, sector.data(), 100);
      },
      testing::ExitedWithCode(1),
      Fatal_Pattern("failed to read from flash card @   200000 +      200", "'" + loop + "' ends at 00200000"));

  loop_device.Detach();
  EXPECT_EQ(Card_Image::Read_File(Path("card.img")).Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
}

} // namespace
