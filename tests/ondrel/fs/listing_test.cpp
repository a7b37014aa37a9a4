// The DFS and ADFS listings against images built byte by byte.
#include <gtest/gtest.h>

#include "ondrel/fs/adfs_listing.h"
#include "ondrel/fs/dfs_listing.h"
#include "support/disc_images.h"

namespace {

using namespace disc_images;

// Gives the directory character and name, then load, exec and length as five hex digits, then the
// start sector as three, with " L" when the file is locked.
std::string Dfs_Text(const ondrel::CDFS_File_Entry &f) {
  char text[96];
  std::snprintf(text, sizeof text, "%c.%s %05X %05X %05X %03X%s", f.directory, f.name.c_str(), f.load, f.exec, f.length,
                f.start, f.locked ? " L" : "");
  return text;
}

// Gives the path and attributes, then load and exec as eight hex digits, then length and start in
// hex, with " dir" for directories.
std::string Adfs_Text(const ondrel::CADFS_Tree_Entry &e) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %s %08X %08X %X %X%s", e.path.c_str(), e.attributes.c_str(), e.load, e.exec,
                e.length, e.start, e.directory ? " dir" : "");
  return text;
}

} // namespace

TEST(DfsListing, TitleBootOptionAndEveryFieldOfEachFile) {
  // The high bits of load, exec and length share one byte with the start
  // sector's; the names, the lock and the title keep their own places.
  Bytes image = Build_Dfs(
      800,
      {{"!BOOT", 2, 0x30, 0x1900, 0x8023}, {"BIG", 3, 0x1FFFF, 0x2FFFF, 0x1FFFF}, {"X", 0x210, 256, 0x30000, 0x3FFFF}});
  // The twelve characters go eight into sector 0 and four into sector 1.
  const std::string title = "TWELVE CHARS";
  for (std::size_t k = 0; k < 8; ++k)
    image[k] = static_cast<std::uint8_t>(title[k]);
  for (std::size_t k = 0; k < 4; ++k)
    image[256 + k] = static_cast<std::uint8_t>(title[8 + k]);
  // The boot option sits in bits 4 and 5 of byte 262: 3 << 4 is 0x30.
  image[256 + 6] |= 0x30;      // boot option 3
  // Byte 15 + 8n is the directory byte of entry n, and bit 7 marks the lock; entry 1 is BIG.
  image[15 + 8 * 1] |= 0x80;   // BIG locked
  image[15 + 8 * 2] = 'W';     // X in directory W
  image[8 + 8 * 2 + 1] = 0xC1; // a second character with bit 7 set: "XA"
  ondrel::CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  ASSERT_EQ(drive.check(), ondrel::Drive_Error::none);
  const auto listing = ondrel::dfs_listing(drive);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->title, title);
  EXPECT_EQ(listing->boot_option, 3u);
  EXPECT_EQ(listing->sectors, 800u);
  std::vector<std::string> files;
  for (const auto &f : listing->files)
    files.push_back(Dfs_Text(f));
  // The builder takes start, length, load and exec in that order, so BIG's load 0x2FFFF prints
  // first. X's start 0x210 needs more than eight bits, and 800 sectors make it valid.
  EXPECT_EQ(files, (std::vector<std::string>{"$.!BOOT 01900 08023 00030 002", "$.BIG 2FFFF 1FFFF 1FFFF 003 L",
                                             "W.XA 30000 3FFFF 00100 210"}));
}

TEST(DfsListing, ShortTitleEndsAtItsFirstNulAndTrailingSpacesGo) {
  Bytes image = Build_Dfs(800, {});
  // Seven characters leave byte 7 of the title zero.
  const std::string raw = "GAMES  ";
  for (std::size_t k = 0; k < raw.size(); ++k)
    image[k] = static_cast<std::uint8_t>(raw[k]);
  // The title's continuation in sector 1 is ignored once a zero has ended it, and the trailing
  // spaces are trimmed.
  image[256] = 'Z'; // after the NUL at 7: not part of the title
  ondrel::CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  const auto listing = ondrel::dfs_listing(drive);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->title, "GAMES");
  EXPECT_TRUE(listing->files.empty());
}

TEST(AdfsListing, TheTreeDepthFirstWithPathsAttributesAndDirectories) {
  // TENLETTERS holds 0x12345 bytes, which round up to 0x124 sectors starting at sector 20, so the
  // image must hold that many sectors.
  constexpr std::uint32_t sectors = 20 + 0x124;
  Bytes image = Build_Adfs(sectors);
  Adfs_Entry(image, 2, "LIBRARY", 7, 1280, true);
  Adfs_Directory(image, 7, "LIBRARY", 2);
  Adfs_File(image, 2, "README", 12, 300, 1);
  Adfs_Entry(image, 7, "DEEP", 14, 1280, true);
  Adfs_Directory(image, 14, "DEEP", 7);
  Adfs_File(image, 7, "TOOL", 19, 10, 2);
  Adfs_File(image, 14, "TENLETTERS", 20, 0x12345, 3);
  // The root directory is at sector 2 with 26-byte entries from byte 5; entry 1 is README. Bit 7
  // of a name byte carries an attribute.
  image[2 * 256 + 5 + 26 * 1 + 1] |= 0x80; // README: W
  image[2 * 256 + 5 + 26 * 1 + 2] |= 0x80; // and L
  const std::string title = "Nineteen characters";
  // The title is written 1241 bytes into the root directory.
  for (std::size_t k = 0; k < 19; ++k)
    image[2 * 256 + 1241 + k] = static_cast<std::uint8_t>(title[k]);
  // The boot option is byte 253 of sector 1.
  image[256 + 253] = 2; // boot option
  Adfs_Map(image, sectors, {});
  ondrel::CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  ASSERT_EQ(drive.check(), ondrel::Drive_Error::none);
  const auto listing = ondrel::adfs_listing(drive);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->title, "Nineteen characters");
  EXPECT_EQ(listing->boot_option, 2u);
  EXPECT_EQ(listing->sectors, sectors);
  std::vector<std::string> entries;
  for (const auto &e : listing->entries)
    entries.push_back(Adfs_Text(e));
  // The walk is depth first, with each directory's contents right after it. Starts and lengths
  // print in hex: TOOL at sector 19 is 13 and README's 300 bytes are 12C. Every entry has the
  // builder's load and exec.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "$.LIBRARY DR FFFF1900 FFFF8023 500 7 dir",
                         "$.LIBRARY.DEEP DR FFFF1900 FFFF8023 500 E dir",
                         "$.LIBRARY.DEEP.TENLETTERS R FFFF1900 FFFF8023 12345 14",
                         "$.LIBRARY.TOOL R FFFF1900 FFFF8023 A 13",
                         "$.README LWR FFFF1900 FFFF8023 12C C",
                     }));
}

TEST(AdfsListing, ADirectoryTheDriveSkippedIsListedWithoutContents) {
  // Two entries share a start sector: the drive loads the first and skips
  // the second (and reports the disc inconsistent); the listing still
  // shows both, and the contents once.
  Bytes image = Build_Adfs(40);
  Adfs_Entry(image, 2, "A", 7, 1280, true);
  Adfs_Directory(image, 7, "A", 2);
  Adfs_File(image, 7, "INSIDE", 12, 10, 1);
  Adfs_Entry(image, 2, "B", 7, 1280, true);
  ondrel::CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  EXPECT_NE(drive.check(), ondrel::Drive_Error::none);
  const auto listing = ondrel::adfs_listing(drive);
  ASSERT_TRUE(listing);
  std::vector<std::string> paths;
  for (const auto &e : listing->entries)
    paths.push_back(e.path);
  // B's entry is listed, but the shared contents appear only under A.
  EXPECT_EQ(paths, (std::vector<std::string>{"$.A", "$.A.INSIDE", "$.B"}));
}

// The walk builds each path on the way down and stops entering
// directories below the depth it is given, saying so.
TEST(AdfsListing, TheWalkGoesNoDeeperThanItsLimit) {
  // A chain of five directories, each named D and nested in the one before.
  Bytes image = Build_Adfs_Chain(5);
  ondrel::CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  ASSERT_EQ(drive.check(), ondrel::Drive_Error::none);
  const struct {
    std::uint32_t limit;
    std::size_t visited;
    bool passed_over;
  } cases[] = {{1, 1, true}, {3, 3, true}, {4, 4, true}, {5, 5, false}, {6, 5, false}};
  for (const auto &c : cases) {
    std::vector<std::string> paths;
    const bool passed_over =
        ondrel::adfs_walk(drive, c.limit, [&paths](const ondrel::CADFS_Tree_Entry &e) { paths.push_back(e.path); });
    EXPECT_EQ(passed_over, c.passed_over) << c.limit;
    ASSERT_EQ(paths.size(), c.visited) << c.limit;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      std::string expected = "$";
      // Entry k's path is $ followed by k + 1 copies of .D.
      for (std::size_t level = 0; level <= k; ++level)
        expected += ".D";
      EXPECT_EQ(paths[k], expected);
    }
  }
}

TEST(Listings, NoneForADriveWithoutItsStructures) {
  // 100 bytes are too few for either catalogue or map, so both listings are empty.
  const Bytes tiny(100, 0);
  ondrel::CDFS_Drive dfs(tiny.data(), static_cast<std::uint32_t>(tiny.size()), 0, false);
  ondrel::CADFS_Drive adfs(tiny.data(), static_cast<std::uint32_t>(tiny.size()), 0, false);
  EXPECT_FALSE(ondrel::dfs_listing(dfs));
  EXPECT_FALSE(ondrel::adfs_listing(adfs));
}
