/*
 * Tests the DFS drive model: size limits, the layout of a new catalogue, reading entries with the
 * high bits of start, length and addresses, the faults check reports, resizing, compaction,
 * move_entry and add_file. Most tests build an image with Build_Dfs, load it with Load, change the
 * drive, and then compare it with an independent reading. That reading is Files_Of, which renders
 * the drive and reads the result with Read_Dfs, compared against Read_Dfs of the original image.
 */
#include <gtest/gtest.h>

#include "ondrel/fs/dfs_drive.h"
#include "support/disc_images.h"

using namespace ondrel;
using namespace disc_images;

namespace {

// Passes the whole image as the drive's bytes. When load_data is true, file contents are loaded as
// well.
CDFS_Drive Load(const Bytes &image, bool load_data = true) {
  return CDFS_Drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, load_data);
}

// The drive rendered, as an independent reader sees its files.
std::vector<File> Files_Of(CDFS_Drive &drive) { return Read_Dfs(drive.render(0xE5)); }

} // namespace

TEST(DFSDrive, NewDriveSizeLimits) {
  // A drive needs from 2 to 800 sectors; a failed drive has no parts at all.
  const std::vector<std::pair<std::uint32_t, Drive_Error>> cases = {{1, Drive_Error::too_small},
                                                                    {2, Drive_Error::none},
                                                                    {800, Drive_Error::none},
                                                                    {801, Drive_Error::too_big},
                                                                    {0x1000000, Drive_Error::too_big}};
  for (const auto &[sectors, error] : cases) {
    CDFS_Drive drive(sectors, "", 0);
    EXPECT_EQ(drive.error(), error) << sectors;
    EXPECT_EQ(drive.parts().empty(), error != Drive_Error::none) << sectors;
  }
  // Byte sizes follow the same limits, since 512 bytes is 2 sectors and 204800 bytes is 800
  // sectors. Allowing larger images lifts only the upper limit; 511 bytes is still too small.
  const std::vector<std::tuple<std::uint64_t, bool, Drive_Error>> sizes = {
      {511, false, Drive_Error::too_small},  {512, false, Drive_Error::none},   {204800, false, Drive_Error::none},
      {204801, false, Drive_Error::too_big}, {204801, true, Drive_Error::none}, {511, true, Drive_Error::too_small}};
  for (const auto &[bytes, allow, error] : sizes)
    EXPECT_EQ(CDFS_Drive::check_size(bytes, allow), error) << bytes << "/" << allow;
}

TEST(DFSDrive, NewCatalogueLayout) {
  // Only 12 of the 15 title characters are kept: eight in bytes 0 to 7 of sector 0 and four in
  // bytes 0 to 3 of sector 1.
  CDFS_Drive drive(400, "ABCDEFGHIJKLMNO", 3);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  EXPECT_EQ(drive.sectors(), 400u);
  Bytes expected(512, 0);
  for (std::size_t k = 0; k < 8; ++k)
    expected[k] = static_cast<std::uint8_t>('A' + k);
  for (std::size_t k = 0; k < 4; ++k)
    expected[256 + k] = static_cast<std::uint8_t>('I' + k);
  // Byte 6 of sector 1 holds the boot option in bits 4 and 5, and the top two bits of the sector
  // count in bits 0 and 1. For 400 sectors (0x190) with option 3, that gives 0x31, and byte 7
  // holds 0x90.
  expected[256 + 6] = 0x31;
  expected[256 + 7] = 0x90;
  // The part keyed 1 is the two catalogue sectors. A new drive has no file part at sector 2.
  EXPECT_EQ(*drive.copy_part(1), expected);
  EXPECT_FALSE(drive.copy_part(2).has_value());

  // A nine-character title puts its ninth character in sector 1 and leaves the other three title
  // bytes zero. Byte 263 holds the low byte of the 2-sector count.
  CDFS_Drive nine(2, "ABCDEFGHI", 0);
  const Bytes nine_bytes = *nine.copy_part(1);
  EXPECT_EQ(nine_bytes[256], 'I');
  EXPECT_EQ(Bytes(nine_bytes.begin() + 257, nine_bytes.begin() + 260), Bytes(3, 0));
  EXPECT_EQ(nine_bytes[263], 2);
}

TEST(DFSDrive, LoadsEntriesWithTheirHighBits) {
  // The image has more sectors than the drive. BIG, 0x500 bytes, takes 5 sectors from 0x3FA (1018)
  // to 1022, inside the 1023-sector drive. Its load and exec addresses need bits above 16.
  const Bytes image = Build_Dfs(1023, {{"BIG", 0x3FA, 0x500, 0x31900, 0x2C000}}, 1024 + 4);
  CDFS_Drive drive = Load(image);
  EXPECT_EQ(drive.sectors(), 1023u);
  ASSERT_EQ(drive.parts().count(0x3FA), 1u);
  EXPECT_EQ(drive.parts().at(0x3FA)->length(), 0x500u);
  EXPECT_EQ(Read_Dfs(image)[0].load, 0x31900u);
  EXPECT_EQ(Read_Dfs(image)[0].exec, 0x2C000u);

  // The longest file: 3FFFF hex bytes.
  const Bytes longest = Build_Dfs(1023, {{"L", 2, 0x3FFFF}}, 1024 + 2);
  CDFS_Drive l = Load(longest);
  // Entry 0's length sits in bytes 12 and 13 of sector 1, with its top two bits in bits 4 and 5 of
  // byte 14.
  EXPECT_EQ(longest[256 + 12], 0xFF);
  EXPECT_EQ(longest[256 + 13], 0xFF);
  EXPECT_EQ(longest[256 + 14] >> 4 & 3, 3);
  EXPECT_EQ(l.parts().at(2)->length(), 0x3FFFFu);

  // File count byte F8 gives 31 files, 0F gives 1.
  Bytes many = Build_Dfs(800, {});
  // The count is the byte divided by eight: 0xF8 gives 248/8 = 31, and 0x0F gives 15/8 = 1, so the
  // low three bits are ignored.
  many[261] = 0xF8;
  EXPECT_EQ(Load(many).catalogue()->file_count(), 31);
  many[261] = 0x0F;
  EXPECT_EQ(Load(many).catalogue()->file_count(), 1);
}

// The problem names what is wrong, in which structure and where.
TEST(DFSDrive, CheckFindsOverlapsAndPartsBeyondTheEnd) {
  using F = Drive_Fault;
  using S = Drive_Structure;
  // image_sectors sets the image's length apart from the drive's, so an image shorter than the
  // drive can be tested.
  struct Case {
    const char *what;
    std::uint32_t sectors;
    std::vector<Dfs_File> files;
    Drive_Error error;
    Drive_Fault fault = Drive_Fault::none;
    Drive_Structure structure = Drive_Structure::none;
    std::uint32_t sector = 0;
    std::uint32_t image_sectors = 30;
  };
  // Worked cases: 513 bytes at 2 take sectors 2 to 4 and collide with B at 4; 512 bytes at 18 end
  // at 19, the last sector of 20. An empty file may start at the sector count or inside another
  // file, but not past the count. A 600-byte file at 12 needs sector 14, which a 14-sector image
  // lacks.
  const std::vector<Case> cases = {
      {"sound", 20, {{"A", 2, 512}, {"B", 4, 1}}, Drive_Error::none},
      {"file at sector 1 overlaps the catalogue",
       20,
       {{"A", 1, 10}},
       Drive_Error::inconsistent,
       F::overlap,
       S::file,
       1},
      {"overlapping files", 20, {{"A", 2, 513}, {"B", 4, 1}}, Drive_Error::inconsistent, F::overlap, S::file, 4},
      {"file ends at the last sector", 20, {{"A", 18, 512}}, Drive_Error::none},
      {"file ends beyond the drive", 20, {{"A", 18, 513}}, Drive_Error::inconsistent, F::beyond_end, S::file, 18},
      {"empty file at the end", 20, {{"A", 20, 0}}, Drive_Error::none},
      {"empty file beyond the end", 20, {{"A", 21, 0}}, Drive_Error::inconsistent, F::beyond_end, S::file, 21},
      {"empty file inside another", 20, {{"A", 2, 1024}, {"B", 3, 0}}, Drive_Error::none},
      {"empty file at another's start", 20, {{"B", 4, 10}, {"E", 4, 0}, {"A", 2, 300}}, Drive_Error::none},
      {"empty file at the catalogue", 20, {{"E", 0, 0}}, Drive_Error::none},
      {"two files at one start",
       20,
       {{"A", 4, 10}, {"B", 4, 1}},
       Drive_Error::inconsistent,
       F::shared_start,
       S::file,
       4},
      {"sector count below the catalogue", 1, {}, Drive_Error::inconsistent, F::beyond_end, S::catalogue, 0},
      {"file beyond the image", 20, {{"A", 12, 600}}, Drive_Error::missing, F::beyond_image, S::file, 12, 14},
  };
  for (const Case &c : cases) {
    const Bytes image = Build_Dfs(c.sectors, c.files, c.image_sectors);
    CDFS_Drive drive = Load(image);
    EXPECT_EQ(drive.check(), c.error) << c.what;
    EXPECT_EQ(drive.check(), c.error) << c.what; // stored
    const Drive_Problem problem = drive.problem();
    EXPECT_EQ(problem.error, c.error) << c.what;
    EXPECT_EQ(problem.fault, c.fault) << c.what;
    EXPECT_EQ(problem.structure, c.structure) << c.what;
    EXPECT_EQ(problem.sector, c.sector) << c.what;
  }
}

TEST(DFSDrive, ResizeKeepsTheFilesAndTheMaximum) {
  struct Case {
    std::vector<Dfs_File> files;
    std::uint32_t request, result;
  };
  // A minimum of 2 sectors holds the catalogue, and 800 is the maximum. A at 140 with 2560 bytes
  // fills 140 to 149, so the drive cannot shrink below 150. One byte more takes an eleventh sector
  // and raises the minimum to 151.
  const std::vector<Case> cases = {
      {{}, 0, 2},
      {{}, 2000, 800},
      {{{"A", 140, 2560}}, 100, 150},
      {{{"A", 140, 2560}}, 0, 150},
      {{{"A", 140, 2560}}, 300, 300},
      {{{"A", 140, 2561}}, 0, 151},
  };
  for (const Case &c : cases) {
    Bytes image = Build_Dfs(800, c.files);
    // Sets the high nibble of byte 6 of sector 1. Only the two count bits may change, which the
    // check on masking with 0xFC confirms.
    image[262] |= 0xF0; // the boot option and the other high bits stay
    CDFS_Drive drive = Load(image);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    EXPECT_EQ(drive.resize(c.request), c.result) << c.request;
    EXPECT_EQ(drive.sectors(), c.result);
    const Bytes catalogue = *drive.copy_part(1);
    EXPECT_EQ(Dfs_Sectors(catalogue), c.result);
    EXPECT_EQ(catalogue[262] & 0xFC, 0xF0);
    EXPECT_EQ(drive.check(), Drive_Error::none);
  }
}

TEST(DFSDrive, ResizeNeverCutsOffAFileBeyondTheLargestDrive) {
  // The catalogue's 10-bit count allows 1023 sectors; a file ends at 900.
  const Bytes image = Build_Dfs(1023, {{"FAR", 890, 2560}});
  for (const std::uint32_t request : {0u, 100u, 1023u}) {
    CDFS_Drive drive = Load(image);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    EXPECT_EQ(drive.resize(request), 900u) << request;
    EXPECT_EQ(drive.check(), Drive_Error::none);
  }
}

TEST(DFSDrive, CompactionMovesFilesDownAndRewritesEntriesInPlace) {
  // LOW's 1260 bytes need 5 sectors and HIGH's 768 bytes need 3. Compaction puts LOW at 2 to 6 and
  // HIGH at 7 to 9, keeping the order of the entries.
  const Bytes image = Build_Dfs(800, {{"HIGH", 40, 3 * 256}, {"LOW", 10, 5 * 256 - 20}});
  CDFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  const std::vector<File> before = Read_Dfs(image);
  drive.compact();
  EXPECT_EQ(drive.sectors(), 800u);
  EXPECT_EQ(drive.check(), Drive_Error::none);
  const std::vector<File> after = Files_Of(drive);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].start, 7u); // HIGH, still the first entry
  EXPECT_EQ(after[1].start, 2u);
  EXPECT_EQ(after, before);
  // After compaction, the used space ends at 10, so that is the smallest size resize allows.
  EXPECT_EQ(drive.resize(0), 10u);
}

// Other DFS tools give a file of 0 bytes the start sector of the file saved
// after it (the catalogue lists files by descending start sector), or the
// end of the used space when it was saved last. Compaction keeps that rule.
TEST(DFSDrive, EmptyFilesShareTheStartOfTheFileAfterThem) {
  // The parts are the catalogue plus A, B and C; the four files of 0 bytes take no sectors and are
  // kept apart. INSIDE starts within A's sectors.
  const std::vector<Dfs_File> files = {{"LAST", 30, 0},  {"C", 20, 700}, {"EMPTY2", 20, 0}, {"B", 8, 256},
                                       {"EMPTY1", 8, 0}, {"A", 2, 300},  {"INSIDE", 3, 0}};
  const Bytes image = Build_Dfs(40, files);
  CDFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  EXPECT_EQ(drive.parts().size(), 4u);
  EXPECT_EQ(drive.empty_files().size(), 4u);
  drive.compact();
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // A 2-3, B 4, C 5-7; each empty file goes with the file that followed it.
  const std::vector<File> compacted = Files_Of(drive);
  EXPECT_EQ(compacted, Read_Dfs(image));
  // The starts follow the entries' order. LAST takes 8, the new end of the used space. EMPTY2
  // follows C to 5 and EMPTY1 follows B to 4. INSIDE lands at 4 as well, the start B takes.
  const std::vector<std::uint32_t> starts = {8, 5, 5, 4, 4, 2, 4};
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(compacted[i].start, starts[i]) << compacted[i].name;

  // Because the used space now ends at 8, the drive shrinks to 8 sectors, and it reloads soundly
  // at that size.
  EXPECT_EQ(drive.resize(0), 8u);
  const Bytes rendered = drive.render(0xE5);
  EXPECT_EQ(Read_Dfs(rendered), Read_Dfs(image));
  CDFS_Drive again = Load(rendered);
  EXPECT_EQ(again.check(), Drive_Error::none);
  EXPECT_EQ(again.sectors(), 8u);
}

TEST(DFSDrive, UnsoundDrivesAreNotProcessed) {
  // A covers sectors 2 to 5, so B at 3 overlaps it. The test checks that compact, resize and
  // render leave the 20-sector drive as it was.
  const Bytes image = Build_Dfs(20, {{"A", 2, 1024}, {"B", 3, 10}});
  CDFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::inconsistent);
  drive.compact();
  EXPECT_EQ(drive.resize(0), 20u);
  EXPECT_EQ(drive.render(0xE5).size(), 20u * 256);
}

TEST(DFSDrive, MoveEntryRewritesTheFirstEntryWithThatStart) {
  // Entries are listed from the highest start down, so A is entry 0, at byte 8 of sector 1.
  const Bytes image = Build_Dfs(800, {{"A", 0x150, 10}, {"B", 0x20, 10}});
  CDFS_Drive drive = Load(image);
  Bytes before = *drive.copy_part(1);
  // Setting the six high bits on both the expected bytes and the drive's catalogue shows that
  // move_entry keeps them.
  before[256 + 8 + 6] |= 0xFC; // bits other than the start's stay
  drive.catalogue()->data()[256 + 8 + 6] |= 0xFC;
  // 0x2AB splits into 2, stored in the low two bits of byte 6, and 0xAB, stored in byte 7.
  drive.move_entry(0x150, 0x2AB);
  // No entry starts at 0x99, so this call must change nothing.
  drive.move_entry(0x99, 0x10); // no such entry
  Bytes expected = before;
  expected[256 + 8 + 6] = static_cast<std::uint8_t>((before[256 + 8 + 6] & 0xFC) | 2);
  expected[256 + 8 + 7] = 0xAB;
  EXPECT_EQ(*drive.copy_part(1), expected);
}

TEST(DFSDrive, AddFileTakesOnlyFreeSectors) {
  CDFS_Drive drive(100, "T", 0);
  // 0x1F00 bytes are 31 sectors, so FIRST takes sectors 10 to 40 of the 100-sector drive.
  EXPECT_EQ(drive.add_file(10, "$", "FIRST", "L", 0x31900, 0x28023, 0x1F00, pattern(0x1F00, 1).data()),
            Add_Result::added);
  // Refused placements: the catalogue sectors, even for an empty file at 0; anything overlapping
  // 10 to 40, including an empty file at 20 inside FIRST; and 257 bytes at 99, which would need
  // sector 100.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> refused = {{1, 1},  {0, 0},    {9, 512},
                                                                        {10, 1}, {40, 1},   {99, 257}, {20, 0}};
  for (const auto &[start, length] : refused)
    EXPECT_EQ(drive.add_file(start, "$", "X", "", 0, 0, length, nullptr), Add_Result::not_free)
        << start << "/" << length;
  EXPECT_EQ(drive.add_file(41, "$", "NEXT", "", 0, 0, 256, nullptr), Add_Result::added);

  // The catalogue lists the files from the highest start sector down.
  const std::vector<File> files = Files_Of(drive);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].name, "$.FIRST  "); // locked bit masked out by the reader
  EXPECT_EQ(files[1].load, 0x31900u);
  EXPECT_EQ(files[1].exec, 0x28023u);
  EXPECT_EQ(files[1].start, 10u);
  EXPECT_EQ(files[1].bytes, pattern(0x1F00, 1));
  // The locked flag is bit 7 of the last byte of the second entry in sector 0, which is FIRST.
  EXPECT_EQ(drive.catalogue()->data()[15 + 8] & 0x80, 0x80);
  // NEXT was added without data, so its sector reads back filled with 0x7A bytes.
  EXPECT_EQ(files[0].bytes, Bytes(256, 0x7A));
  EXPECT_EQ(drive.check(), Drive_Error::none);

  // A file of 0 bytes takes no sectors, so it may start where another does.
  EXPECT_EQ(drive.add_file(10, "$", "EMPTY", "", 0, 0, 0, nullptr), Add_Result::added);
  // The empty file shares FIRST's start at 10 and is listed after it, as entry 2.
  EXPECT_EQ(Files_Of(drive)[2].name, "$.EMPTY  ");
  EXPECT_EQ(drive.check(), Drive_Error::none);

  // The catalogue holds 31 files, so the 32nd is refused. The parts are the catalogue plus the 31
  // files.
  CDFS_Drive full(800, "", 0);
  for (std::uint32_t i = 0; i < 31; ++i)
    ASSERT_EQ(full.add_file(2 + i, "$", "F", "", 0, 0, 256, nullptr), Add_Result::added);
  EXPECT_EQ(full.add_file(40, "$", "F", "", 0, 0, 256, nullptr), Add_Result::catalogue_full);
  EXPECT_EQ(full.parts().size(), 32u);
}
