/*
 * Tests identification of filing-system ROM images. Rom_Crc32 is a CRC-32 with no initial value
 * and no final XOR. Known_FS_Table holds numbered rows, each with check values and the byte range
 * they cover. Recognise_FS_Rom, given an image or a file path, returns the number of the matching
 * row or 0, and an image shorter than fs_rom_size never matches. Known_FS_Name and
 * Is_Known_FS_Number map a number to its name and say whether it is known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "services/host_files.h"
#include "media/known_fs_table.h"
#include "support/media.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Evaluated at compile time: the CRC is usable in constant expressions and gives 0 for no bytes.
static_assert(Rom_Crc32(std::span<const std::uint8_t>()) == 0);

TEST(RomCrc32, MatchesTheCheckValue) {
  EXPECT_EQ(Rom_Crc32(Bytes("123456789")), 0x89A1897Fu);
  // No initial value and no final XOR: zero bytes leave the register at 0.
  EXPECT_EQ(Rom_Crc32(std::vector<std::uint8_t>(64, 0)), 0u);
}

TEST(KnownFsTable, RowTwelveIsTheCheckValueOfTheZirvaTitle) {
  const std::vector<std::uint8_t> title = {'Z', 'I', 'R', 'V', 'A', 0};
  // The table is indexed from zero, so row number 12 is at index 11; the loop below requires every
  // row's number to be its index plus one.
  const Known_FS &row = Known_FS_Table[11];
  EXPECT_EQ(row.number, 12u);
  EXPECT_EQ(row.crc_a, Rom_Crc32(title));
  EXPECT_EQ(row.crc_b, 0u);
  // The checked range is six bytes from offset 9: the five title letters and their terminating
  // zero.
  EXPECT_EQ(row.check_start, 9);
  EXPECT_EQ(row.check_length, 6);
  for (std::size_t i = 0; i < Known_FS_Table.size(); ++i)
    EXPECT_EQ(Known_FS_Table[i].number, i + 1);
}

TEST(KnownFsTable, ZirvaTitleAloneIdentifiesTheRom) {
  // Every byte outside offsets 9 to 14 is 0x5A, so a match can rest only on the title bytes.
  std::vector<std::uint8_t> image(fs_rom_size, 0x5A);
  std::memcpy(image.data() + 9, "ZIRVA", 6); // the terminating zero too
  EXPECT_EQ(Recognise_FS_Rom(image), 12u);
  // Offset 14 held the zero after ZIRVA, so the six checked bytes no longer give crc_a.
  image[14] = ' '; // title no longer ends after ZIRVA
  EXPECT_EQ(Recognise_FS_Rom(image), 0u);
  // A shorter image never matches, whatever it holds.
  std::vector<std::uint8_t> short_image(image.begin(), image.end() - 1);
  std::memcpy(short_image.data() + 9, "ZIRVA", 6);
  // Even with the title in place, the image one byte short gives 0.
  EXPECT_EQ(Recognise_FS_Rom(short_image), 0u);
}

TEST(KnownFsTable, NamesOfNumbers) {
  const struct {
    std::uint32_t number;
    const char *name;
    bool known;
  } cases[] = {
      {1, "DNFS 1.20 (Tesku)", true}, {2, "DFS 2.26 (Tesku)", true}, {12, "ZIRVA X.YZ (Tesku)", true},
      {81, "DNFS 1.20", true},        {82, "DFS 2.26", true},        {92, "ZIRVA X.YZ", true},
      {0, "<unknown FS>", false},     {13, "<unknown FS>", false},   {80, "<unknown FS>", false},
      {93, "<unknown FS>", false},    {255, "<unknown FS>", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Known_FS_Name(c.number), c.name) << c.number;
    EXPECT_EQ(Is_Known_FS_Number(c.number), c.known) << c.number;
  }
}

TEST(KnownFsTable, RecognisesTheRealRoms) {
  // Without the media files the test is skipped, and the skip message says what is missing.
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  const std::filesystem::path roms = Media_Path("roms");
  const struct {
    const char *file;
    std::uint32_t number;
  } cases[] = {
      // As shipped, the ROMs carry the plain check values.
      {"dnfs120.rom", 81}, {"dfs226.rom", 82},  {"adfs130.rom", 83}, {"dfs224.rom", 84},  {"adfs150.rom", 85},
      {"dfs245.rom", 86},  {"adfs203.rom", 87}, {"adfs153.rom", 0},  {"wddfs153.rom", 0}, {"dfs090.rom", 0},
  };
  // Here Recognise_FS_Rom is given a file path; ROMs with no row in the table give 0.
  for (const auto &c : cases)
    EXPECT_EQ(Recognise_FS_Rom((roms / c.file).string()), c.number) << c.file;
}

} // namespace
