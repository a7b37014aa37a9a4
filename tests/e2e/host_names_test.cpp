// Host names outside ASCII, as French or German users write them: UTF-8
// from the command line and the script to the host files and folders and
// back into the messages. Run against the Windows program as well, where
// every name crosses to wide characters and back.
#include "e2e/card_run_fixture.h"

#include <filesystem>

namespace {

using Host_Names = Card_Run_Test;

const std::string E_Acute = "\xC3\x89";       // É
const std::string Sauvegarde = "sauvegarde-\xC3\xA9"; // sauvegarde-é

// EXTRACT writes a file that ADD then finds, named on the command line and
// in a script file whose own name is not ASCII either; BACKUP makes its
// folder under the name given.
TEST_F(Host_Names, FilesAndFoldersKeepTheirNames) {
  Run_Result result = Run_On(Sample_Card(), {}, {"EXTRACT TOOL A " + E_Acute + ".bin"});
  ASSERT_EQ(result.status, 0) << result;
  ASSERT_TRUE(std::filesystem::is_regular_file(Path(E_Acute + ".bin")));
  EXPECT_EQ(Read_Bytes(E_Acute + ".bin"), Filled(5000, 0x22));

  result = Run({"-dcard.img", "-c", "ADD TOOL E2 " + E_Acute + ".bin"});
  ASSERT_EQ(result.status, 0) << result;
  // The report's own steps: a disc image out and back in.
  result = Run({"-dcard.img", "-c", "EXTRACT DFS DISC N GAMES " + E_Acute + ".ssd"});
  ASSERT_EQ(result.status, 0) << result;
  result = Run({"-dcard.img", "-c", "ADD DFS DISC N E2 " + E_Acute + ".ssd"});
  ASSERT_EQ(result.status, 0) << result;
  Write_Text("scr\xC3\xAFpt.txt", "ADD TOOL E3 " + E_Acute + ".bin\n");
  result = Run({"-dcard.img", "scr\xC3\xAFpt.txt"});
  ASSERT_EQ(result.status, 0) << result;
  const Card_Image after = Card_After();
  for (const Card_Record &record : after.Records()) {
    if (record.type == 2 && (record.name == "E2" || record.name == "E3")) {
      EXPECT_EQ(after.Bytes(record.address, 5000), Filled(5000, 0x22)) << record.name;
    }
    if (record.type == 3 && record.name == "E2") {
      EXPECT_EQ(after.Bytes(record.address, 1024), Filled(1024, 0x44));
    }
  }
  EXPECT_EQ(after.Entry_Count(), Sample_Card().Entry_Count() + 3);

  result = Run({"-dcard.img", "-c", "BACKUP " + Sauvegarde});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_TRUE(std::filesystem::is_regular_file(Path(Sauvegarde) / "script"));
  // A name that is not there is named as given.
  result = Run({"-dcard.img", "-c", "ADD TOOL E4 " + E_Acute + "-missing.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Messages(result.err).at(0), "fatal error: line 1.1: file '" + E_Acute + "-missing.bin' does not exist");
}

// A folder named as the card is refused for what it is, on every system.
TEST_F(Host_Names, AFolderNamedAsTheCardIsRefusedForWhatItIs) {
  std::filesystem::create_directory(Path("dossier-" + E_Acute));
  const Run_Result result = Run({"-ddossier-" + E_Acute, "-c", "# x"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Messages(result.err).at(0),
            "fatal error: flash card at 'dossier-" + E_Acute + "' is not a regular file or a block device");
}

} // namespace
