// Real disc images: every drive loads, checks sound, compacts and shrinks,
// and the rendered image still holds every file unchanged, as an
// independent reader sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "support/disc_images.h"
#include "support/media.h"

using namespace ondrel;
using namespace disc_images;

namespace {

const std::filesystem::path discs = Media_Path("discs");

Bytes Read_File(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Dfs_Side {
  const char *file;
  std::uint32_t offset; // in the side-after-side image
  std::size_t files;
};

} // namespace

TEST(RealDiscs, DFSDrivesKeepEveryFileThroughCompactionAndShrinking) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  const std::vector<Dfs_Side> sides = {
      {"welcome.ssd", 0, 25}, {"elite.ssd", 0, 26}, {"bem-demo.ssd", 0, 14}, {"savedisc.ssd", 0, 17},
      {"oddjob.ssd", 0, 9},   {"pi.ssd", 0, 5},     {"pan141.dsd", 0, 0},    {"pan141.dsd", 204800, 0},
  };
  for (const Dfs_Side &side : sides) {
    SCOPED_TRACE(std::string(side.file) + " at " + std::to_string(side.offset));
    Bytes image = Read_File(discs / side.file);
    if (std::string(side.file).ends_with(".dsd"))
      image = Deinterlace(image, 2560);
    const std::vector<File> before = Read_Dfs(Bytes(image.begin() + side.offset, image.end()));
    if (side.files != 0) {
      EXPECT_EQ(before.size(), side.files);
    }

    CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), side.offset, true);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    const std::uint32_t declared = drive.sectors();
    drive.compact();
    ASSERT_EQ(drive.check(), Drive_Error::none);
    EXPECT_EQ(drive.sectors(), declared);
    const std::uint32_t shrunk = drive.resize(0);
    EXPECT_LE(shrunk, declared);
    const Bytes rendered = drive.render(0xE5);
    EXPECT_EQ(rendered.size(), shrunk * 256u);
    EXPECT_EQ(Read_Dfs(rendered), before);
    // The title and the boot option survive too.
    EXPECT_EQ(Bytes(rendered.begin(), rendered.begin() + 8),
              Bytes(image.begin() + side.offset, image.begin() + side.offset + 8));
    EXPECT_EQ(rendered[262] & 0xFC, image[side.offset + 262] & 0xFC);
    CDFS_Drive again(rendered.data(), static_cast<std::uint32_t>(rendered.size()), 0, true);
    EXPECT_EQ(again.check(), Drive_Error::none);
    EXPECT_EQ(again.sectors(), shrunk);

    // Planning from the file itself, without contents, gives the same size.
    if (!std::string(side.file).ends_with(".dsd")) {
      CDFS_Drive plan((discs / side.file).string(), 0, false);
      ASSERT_EQ(plan.check(), Drive_Error::none);
      plan.compact();
      EXPECT_EQ(plan.resize(0), shrunk);
    }
  }
}

TEST(RealDiscs, ACPMDiscIsADriveErrorNotACrash) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  // Its first side carries a catalogue with one file over the whole side;
  // the drive after it is not DFS, interlaced or not.
  const Bytes interlaced = Read_File(discs / "cpm1.dsd");
  for (const Bytes &image : {interlaced, Deinterlace(interlaced, 2560)}) {
    CDFS_Drive first(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
    ASSERT_EQ(first.check(), Drive_Error::none);
    CDFS_Drive second(image.data(), static_cast<std::uint32_t>(image.size()), first.sectors() * 256, true);
    EXPECT_EQ(second.check(), Drive_Error::missing);
  }
}

TEST(RealDiscs, ADFSDrivesKeepEveryFileThroughCompactionAndShrinking) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  for (const char *name : {"masterwelcome.adl", "armeval1.adl"}) {
    SCOPED_TRACE(name);
    const Bytes image = Deinterlace(Read_File(discs / name), 4096);
    const std::vector<File> before = Read_Adfs(image);
    EXPECT_GE(before.size(), 5u);

    CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    EXPECT_EQ(drive.sectors(), 2560u);
    drive.compact();
    ASSERT_EQ(drive.check(), Drive_Error::none);
    const std::uint32_t shrunk = drive.resize(0);
    EXPECT_LT(shrunk, 2560u);
    const Bytes rendered = drive.render(0xE5);
    EXPECT_EQ(Read_Adfs(rendered), before);
    // The disc identifier and boot option stay; the map's check bytes match.
    EXPECT_EQ(Bytes(rendered.begin() + 256 + 251, rendered.begin() + 256 + 254),
              Bytes(image.begin() + 256 + 251, image.begin() + 256 + 254));
    Bytes summed(rendered.begin(), rendered.begin() + 512);
    Adfs_Checksums(summed);
    EXPECT_EQ(summed, Bytes(rendered.begin(), rendered.begin() + 512));
    CADFS_Drive again(rendered.data(), static_cast<std::uint32_t>(rendered.size()), 0, true);
    EXPECT_EQ(again.check(), Drive_Error::none);
    EXPECT_EQ(again.sectors(), shrunk);

    // Blown up again, the files are still all there.
    EXPECT_EQ(drive.resize(2560), 2560u);
    EXPECT_EQ(Read_Adfs(drive.render(0xE5)), before);
  }
}
