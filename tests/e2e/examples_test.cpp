// The example scripts of examples/, run as their comments tell a user to run
// them, on the real files they name: they must keep working as the program
// changes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "support/card_image_builder.h"
#include "support/media.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

class Examples : public Program_Test {
protected:
  static std::string Example(const std::string &name) {
    return (fs::path(TESKUIO_SOURCE_DIR) / "examples" / name).string();
  }

  // The files that the examples name, copied from the media folder.
  void Copy_Media() const {
    for (const char *file : {"roms/dfs226.rom", "discs/pan141.dsd", "discs/masterwelcome.adl", "discs/elite.ssd",
                             "tapes/welcome_b.uef.gz"})
      fs::copy_file(Media_Path(file), Path(fs::path(file).filename().string()));
  }

  // Runs a shell command in the working directory; its output goes to the
  // file "shell.out" there.
  int Shell(const std::string &command) const {
    const std::string line = "cd '" + Work_Dir().string() + "' && " + command + " > shell.out 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
};

TEST_F(Examples, FirstCardEmulatorCopyBackupAndReclaimedSpace) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media();
  // As truncate -s 64M card.img makes it.
  std::ofstream(Path("card.img")).close();
  fs::resize_file(Path("card.img"), 64u << 20);

  const Run_Result first = Run({"-dcard.img", "-X", "-f", "-l", Example("first-card.txt")});
  ASSERT_EQ(first.status, 0) << first;
  for (const char *name : {" PANDORA", " WELCOME", " ELITE", " WELCOMETAPE", " SCRATCH"})
    EXPECT_NE(first.out.find(name), std::string::npos) << name << "\n" << first;

  const Run_Result emulator = Run({"-dcard.img", Example("for-emulator.txt")});
  ASSERT_EQ(emulator.status, 0) << emulator;
  // Stored full size, the interlaced disc comes out exactly as it went in.
  EXPECT_EQ(Read_Bytes("pandora.dsd"), Read_Bytes("pan141.dsd"));
  EXPECT_TRUE(Exists("elite-copy.ssd"));
  EXPECT_EQ(Read_Bytes("welcome.tape").at(0), '*'); // raw tape data

  const Run_Result backup = Run({"-dcard.img", Example("backup.txt")});
  ASSERT_EQ(backup.status, 0) << backup;
  EXPECT_NE(Read_Text("cardsave-20261214/script").find("ADD ADFS DISC N WELCOME "), std::string::npos);

  // Deleting the scratch disc frees nothing until the space is reclaimed.
  ASSERT_EQ(Run({"-dcard.img", "-c", "DELETE MEDIUM SCRATCH"}).status, 0);
  const std::uint32_t before = Card_Image::Read_File(Path("card.img").string()).Free_Pointer();
  ASSERT_EQ(Shell("TESKUIO='" + std::string(TESKUIO_BINARY) + "' sh '" + Example("reclaim-space.sh") + "' card.img"), 0)
      << Read_Text("shell.out");
  const Card_Image after = Card_Image::Read_File(Path("card.img").string());
  EXPECT_GE(after.Free_Pointer(), before + (20u << 20));
  EXPECT_EQ(after.Entry_Count(), 5u); // the five live objects, the deleted disc gone
  const Run_Result listing = Run({"-dcard.img", "-l"});
  EXPECT_EQ(listing.out.find(" SCRATCH"), std::string::npos) << listing;
  EXPECT_NE(listing.out.find(" PANDORA"), std::string::npos) << listing;
  // The reclaimed card checks sound and recovers to itself.
  EXPECT_EQ(Run({"-dcard.img", "--check"}).status, 0);
  const Run_Result recovered = Run({"-dcard.img", "--recover"});
  EXPECT_NE(recovered.out.find("nothing to change"), std::string::npos) << recovered;
}

} // namespace

namespace {

// The Windows command scripts of the examples, run with cmd under wine as
// their comments tell a user to run them, from the layout of the release
// zip: teskuio.exe with the examples folder beside it.
TEST_F(Examples, WindowsScriptsRunFromTheReleaseLayout) {
  if (!Program_On_Windows())
    GTEST_SKIP() << "the .cmd examples run with cmd under wine, in the tests of the Windows program";
  std::vector<std::string> wine = Program_Command();
  const fs::path program = wine.back();
  wine.pop_back();
  wine.insert(wine.end(), {"cmd", "/c"});
  fs::create_directories(Path("release/examples"));
  fs::copy_file(program, Path("release/teskuio.exe"));
  for (const char *script : {"reclaim-space.cmd", "backup-dated.cmd", "find-teskuio.cmd"})
    fs::copy_file(Example(script), Path("release/examples") / script);

  // A card with a deleted disc between two tools.
  Card_Image card(1 << 20);
  card.Add_Object({.type = 2, .name = "A"}, std::vector<std::uint8_t>(5000, 0x11));
  card.Add_Object({.type = 3, .subtype = 1, .flags = 1, .name = "OLD"}, std::vector<std::uint8_t>(100000, 0x22));
  card.Add_Object({.type = 2, .name = "B"}, std::vector<std::uint8_t>(3000, 0x33));
  card.Write_File(Path("card.img").string());
  const std::uint32_t before = card.Free_Pointer();

  const Run_Result reclaim = Run_With(wine, {"release\\examples\\reclaim-space.cmd", "card.img"});
  ASSERT_EQ(reclaim.status, 0) << reclaim;
  EXPECT_EQ(reclaim.out.rfind("Using ", 0), 0u) << reclaim;
  EXPECT_NE(reclaim.out.find("(in the folder above this script)"), std::string::npos) << reclaim;
  const Card_Image after = Card_Image::Read_File(Path("card.img").string());
  EXPECT_EQ(after.Entry_Count(), 2u);
  EXPECT_GE(after.Free_Pointer(), before + 100000);

  const Run_Result backup = Run_With(wine, {"release\\examples\\backup-dated.cmd", "card.img"});
  ASSERT_EQ(backup.status, 0) << backup;
  std::vector<fs::path> folders;
  for (const auto &entry : fs::directory_iterator(Work_Dir()))
    if (entry.path().filename().string().rfind("cardsave-", 0) == 0)
      folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u) << backup;
  EXPECT_TRUE(fs::exists(folders.front() / "script")) << backup;

  // Without an argument, each says how it is used and fails.
  const Run_Result usage = Run_With(wine, {"release\\examples\\reclaim-space.cmd"});
  EXPECT_NE(usage.status, 0);
  EXPECT_NE(usage.err.find("usage: reclaim-space.cmd"), std::string::npos) << usage;
}

} // namespace
