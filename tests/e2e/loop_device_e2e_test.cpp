// Whole runs of the program on a real block device: a loop device over a
// card image. Needs root and a working losetup; skips otherwise.
#include <gtest/gtest.h>

#include "support/card_image_builder.h"
#include "support/loop_device.h"
#include "support/program_run.h"

namespace {

class LoopDeviceRun : public Program_Test {};

TEST_F(LoopDeviceRun, MakesUpAHeaderOnABlankDevice) {
  Write_Bytes("card.img", std::vector<std::uint8_t>(2 * 1048576, 0));
  Loop_Device loop;
  if (!loop.Attach(Path("card.img").string()))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  const Run_Result result = Run({"-d" + loop.path(), "-x", "-f", "-l", "-c", "# format"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("\nCatalogue listing :\n\n<no entries>\n"), std::string::npos) << result;
  loop.Detach();

  const Card_Image blank(std::vector<std::uint8_t>(2 * 1048576, 0));
  Card_Image expected = blank;
  expected.Set_Header(0, 1048576).Put_Journal(1, &blank);
  EXPECT_EQ(Card_Image(Read_Bytes("card.img")).Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
}

TEST_F(LoopDeviceRun, DeletesAnObjectAndChangesNothingElse) {
  Card_Image card(2 * 1048576);
  card.Add_Object({.type = 2, .name = "T"}, std::vector<std::uint8_t>(5000, 0x54));
  card.Add_Object({.type = 1, .subtype = 4}, std::vector<std::uint8_t>(16384, 0x46));
  card.Write_File(Path("card.img").string());
  Loop_Device loop;
  if (!loop.Attach(Path("card.img").string()))
    GTEST_SKIP() << Loop_Device::Missing_Text();

  // A failing run leaves the card as it was.
  const Run_Result missing = Run({"-d" + loop.path(), "-c", "DELETE TOOL NONE"});
  EXPECT_EQ(missing.status, 1) << missing;
  const Run_Result result = Run({"-d" + loop.path(), "-c", "DELETE TOOL t"});
  EXPECT_EQ(result.status, 0) << result;
  loop.Detach();

  // The catalogue is written sorted: the FS before the tool, now deleted.
  Card_Image expected = card;
  Card_Record fs = card.Record(1);
  Card_Record tool = card.Record(0);
  tool.flags = 1;
  expected.Set_Record(0, fs).Set_Record(1, tool).Put_Journal(1, &card);
  EXPECT_EQ(Card_Image(Read_Bytes("card.img")).Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
}

} // namespace
