// The Windows program (run under wine, TESKUIO_PROGRAM="wine build-win/teskuio.exe")
// against the program of this build: the same script makes the same card,
// byte for byte but for the run identifiers of the catalogue journals (and
// the clock-made identifier of a new ADFS disc).
#include <gtest/gtest.h>

#include "support/card_image_builder.h"
#include "support/program_run.h"

namespace {

class Windows_Program : public Program_Test {};

TEST_F(Windows_Program, MakesTheSameCardAsThisSystemsProgramFromTheSameScript) {
  if (!Program_On_Windows())
    GTEST_SKIP() << "runs when TESKUIO_PROGRAM names the Windows program";
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("discs/elite.ssd", "elite.ssd");
  Copy_Media("discs/pan141.dsd", "pan141.dsd");
  Copy_Media("discs/masterwelcome.adl", "masterwelcome.adl");
  Copy_Media("roms/dfs224.rom", "dfs.rom");
  Copy_Media("tapes/welcome_b.uef.gz", "welcome.uef.gz");
  Write_Text("file.bin", std::string(3000, 'x'));
  Write_Text("script.txt", "DO SHRINK\n"
                           "ADD FS 84 dfs.rom\n"
                           "ADD DFS DISC N ELITE elite.ssd\n"
                           "ADD DFS DISC I PAN pan141.dsd\n"
                           "ADD ADFS DISC I WELCOME masterwelcome.adl\n"
                           "ADD TAPE WTAPE welcome.uef.gz\n"
                           "ADD FILE LOADER FF1900 FF8023 file.bin\n"
                           "NEW ADFS DISC SPARE 200K\n");
  Card_Image made[2] = {Card_Image(8 << 20), Card_Image(8 << 20)};
  const std::vector<std::string> commands[2] = {{TESKUIO_BINARY}, Program_Command()};
  for (int k = 0; k < 2; ++k) {
    made[k].Write_File(Path("card.img").string());
    for (const std::vector<std::string> &run : {std::vector<std::string>{"-dcard.img", "script.txt"},
                                                {"-dcard.img", "-c", "DELETE FILE LOADER"},
                                                {"-dcard.img", "-c", "RENAME DFS DISC ELITE GAME"}}) {
      const Run_Result result = Run_With(commands[k], run);
      ASSERT_EQ(result.status, 0) << result;
    }
    made[k] = Card_Image::Read_File(Path("card.img").string());
  }
  ASSERT_EQ(made[0].Records(), made[1].Records());
  // A new ADFS disc's identifier comes from the clock (in seconds), and so
  // does the checksum of the map sector that holds it.
  for (const Card_Record &record : made[0].Records())
    if (record.name == "SPARE")
      for (Card_Image &card : made)
        card.Put(record.address + 0x1FB, {0, 0}).Put(record.address + 0x1FF, {0});
  const Card_Image linux_card = made[0].Without_Run_Ids(), windows_card = made[1].Without_Run_Ids();
  for (std::uint32_t at = 0; at < linux_card.bytes().size(); at += Card_Image::sector_size)
    ASSERT_EQ(windows_card.Sector(at), linux_card.Sector(at)) << "sector at " << at;
}

} // namespace
