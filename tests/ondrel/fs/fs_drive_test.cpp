/*
 * Tests the DFS and ADFS drive classes: their error texts, the bounds checks of a byte source, the
 * minimum size measured from a start offset, loading from a file at an offset, copying and
 * rendering parts, overlapping and absent entries, and the catalogue iterator. Each test builds an
 * image with the disc_images builders, then constructs a drive over the bytes or a file path,
 * giving a start offset and a flag that says whether file contents are loaded. It then checks
 * error(), check(), parts() and the copies. With contents not loaded, file bytes come back as
 * 0x7A, as the expectations show.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "support/disc_images.h"
#include "support/scratch_dir.h"

using namespace ondrel;
using namespace disc_images;

// The codes are cast from plain integers, so the table can also hold numbers outside the
// enumeration; a mismatch reports its number.
TEST(DriveErrorText, GivesTheTextOfEachCode) {
  // By number: the codes keep theirs, and numbers that name no drive error
  // (the add results' among them) have no text.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "unknown error"}, // a sound drive has no text of its own
      {1, "unknown error"},
      {4, "unknown error"},
      {5, "drive is bigger than maximum"},
      {6, "drive is smaller than minimum"},
      {7, "drive contents are inconsistent"},
      {8, "some drive data is missing"},
      {9, "unknown error"},
      {-1, "unknown error"},
  };
  for (const auto &[code, text] : cases)
    EXPECT_EQ(drive_error_text(static_cast<Drive_Error>(code)), text) << code;
}

TEST(FSSource, RefusesRangesBeyondTheEndEvenWhenTheSumOverflows) {
  Bytes buffer(1000, 0x11);
  // Offset 100 in a 1000-byte buffer leaves 900 bytes in range, so reads are measured from the
  // offset.
  CFS_Source source(buffer.data(), 1000, 100, true);
  const std::uint8_t *at = nullptr;
  // A read of the whole 900 bytes succeeds and its pointer lands 100 bytes into the buffer.
  EXPECT_TRUE(source.read(0, 900, false, at));
  EXPECT_EQ(at, buffer.data() + 100);
  // One byte more, or one byte starting at the end, is out of range.
  EXPECT_FALSE(source.read(0, 901, false, at));
  EXPECT_FALSE(source.read(900, 1, false, at));
  // 0xFFFFFF00 + 0x200 wraps in 32 bits to 0x100, which is inside the 900 bytes, so the check must
  // not rely on that sum.
  EXPECT_FALSE(source.read(0xFFFFFF00u, 0x200, true, at));
  EXPECT_FALSE(source.read(0x200, 0xFFFFFF00u, true, at));
  // This start plus 0x100 wraps to 0 in 64 bits, and must still be refused.
  EXPECT_FALSE(source.read(0xFFFFFFFFFFFFFF00u, 0x100, true, at));

  // With offset 0 and the last argument false, the full 1000 bytes are in range. A read whose
  // third argument is false sets the pointer to null, and one whose third argument is true gives
  // the buffer's start.
  CFS_Source sizes_only(buffer.data(), 1000, 0, false);
  EXPECT_TRUE(sizes_only.read(0, 1000, false, at));
  EXPECT_EQ(at, nullptr);
  EXPECT_TRUE(sizes_only.read(0, 1000, true, at));
  EXPECT_EQ(at, buffer.data());
}

// From these cases, DFS needs 512 bytes after the offset and ADFS needs 1792.
TEST(FSDrive, TooFewBytesFromTheStartOffsetIsTooSmall) {
  struct Case {
    std::uint32_t total, offset;
    Drive_Error dfs, adfs;
  };
  // For example, total 1792 at offset 1281 leaves 511 bytes, one short of the DFS minimum, and at
  // offset 1 it leaves 1791, one short of ADFS.
  const std::vector<Case> cases = {
      {511, 0, Drive_Error::too_small, Drive_Error::too_small},
      {512, 0, Drive_Error::none, Drive_Error::too_small},
      {1791, 0, Drive_Error::none, Drive_Error::too_small},
      {1792, 0, Drive_Error::none, Drive_Error::none},
      {1792, 1, Drive_Error::none, Drive_Error::too_small}, // a large enough buffer, but the drive starts late
      {1792, 1281, Drive_Error::too_small, Drive_Error::too_small},
      {1792, 5000, Drive_Error::too_small, Drive_Error::too_small}, // starts beyond the end
  };
  for (const Case &c : cases) {
    const Bytes buffer(c.total, 0); // structures without entries
    CDFS_Drive dfs(buffer.data(), c.total, c.offset, true);
    CADFS_Drive adfs_drive(buffer.data(), c.total, c.offset, true);
    EXPECT_EQ(dfs.error(), c.dfs) << c.total << "/" << c.offset;
    EXPECT_EQ(adfs_drive.error(), c.adfs) << c.total << "/" << c.offset;
    // A refused DFS drive records no parts.
    if (c.dfs != Drive_Error::none) {
      EXPECT_TRUE(dfs.parts().empty());
    }
  }
}

TEST(FSDrive, LoadsFromAFileAtAnOffset) {
  const Bytes drive = Build_Dfs(10, {{"A", 2, 600}});
  // 1000 bytes of 0x55 come before the image, so a drive that ignored the offset would read them
  // as its catalogue.
  Bytes file(1000 + drive.size(), 0x55);
  std::copy(drive.begin(), drive.end(), file.begin() + 1000);
  const Scratch_Dir scratch;
  const auto path = scratch / "offset.ssd";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));

  for (const bool load_data : {true, false}) {
    CDFS_Drive loaded(path.string(), 1000, load_data);
    ASSERT_EQ(loaded.check(), Drive_Error::none);
    EXPECT_EQ(loaded.sectors(), 10u);
    std::int32_t kind = -1;
    std::uint32_t length = 0, start = 0;
    // Ordinal 2 is file A, because ordinal 1 is the catalogue.
    const auto bytes = loaded.copy_part(2, &kind, &length, &start);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(kind, CFS_Part::kind_file);
    EXPECT_EQ(length, 600u);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(*bytes, load_data ? pattern(600, 1) : Bytes(600, 0x7A));
  }
  // This offset leaves 511 bytes of the file, below the 512 a DFS drive needs.
  EXPECT_EQ(CDFS_Drive(path.string(), 1000 + 10 * 256 - 511, true).error(), Drive_Error::too_small);
  std::filesystem::remove(path);
  // Once the file is removed, both kinds of drive report missing rather than too_small.
  EXPECT_EQ(CDFS_Drive(path.string(), 0, true).error(), Drive_Error::missing);
  EXPECT_EQ(CADFS_Drive(path.string(), 0, true).error(), Drive_Error::missing);
}

// Ordinals start at 1 with the catalogue, then follow the files' start sectors, not their
// catalogue order: EARLY at sector 4 comes before LATE at sector 9.
TEST(FSDrive, CopiesPartsByOrdinalInSectorOrder) {
  const Bytes image = Build_Dfs(20, {{"LATE", 9, 300}, {"EARLY", 4, 10}});
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // 0, the count plus one and negative ordinals give no copy.
  EXPECT_FALSE(drive.copy_part(0).has_value());
  EXPECT_FALSE(drive.copy_part(4).has_value());
  EXPECT_FALSE(drive.copy_part(-1).has_value());
  std::uint32_t start = 0;
  std::int32_t kind = -1;
  // Null out-pointers are allowed for values the caller does not want. The catalogue part is the
  // image's first 512 bytes.
  EXPECT_EQ(*drive.copy_part(1, &kind, nullptr, &start), Bytes(image.begin(), image.begin() + 512));
  EXPECT_EQ(kind, CFS_Part::kind_catalogue);
  EXPECT_EQ(*drive.copy_part(2, nullptr, nullptr, &start), pattern(10, 2));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(*drive.copy_part(3, nullptr, nullptr, &start), pattern(300, 1));
  EXPECT_EQ(start, 9u);
}

TEST(FSDrive, RendersPartsOverTheFillAndAbsentContentsAsZ) {
  const Bytes image = Build_Dfs(8, {{"A", 3, 300}});
  for (const bool load_data : {true, false}) {
    CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, load_data);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    // Every byte that no part covers takes the fill byte, including the tail of sector 4 after the
    // 300-byte file at sector 3.
    Bytes expected(8 * 256, 0xE5);
    std::copy(image.begin(), image.begin() + 512, expected.begin());
    const Bytes file = load_data ? pattern(300, 1) : Bytes(300, 0x7A);
    std::copy(file.begin(), file.end(), expected.begin() + 3 * 256);
    EXPECT_EQ(drive.render(0xE5), expected);
    std::uint32_t size = 0;
    Bytes out(8 * 256, 0);
    // The raw-buffer overload writes the same bytes and reports their count through size.
    drive.render(out.data(), 0xE5, &size);
    EXPECT_EQ(size, 8u * 256);
    EXPECT_EQ(out, expected);
  }
}

// Both entries start at sector 5: the first is kept, and both error() and check() report the
// clash.
TEST(FSDrive, ASecondEntryAtTheSameStartIsInconsistentAndSkipped) {
  const Bytes image = Build_Dfs(20, {{"FIRST", 5, 256}, {"SECOND", 5, 512}});
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
  EXPECT_EQ(drive.error(), Drive_Error::inconsistent);
  EXPECT_EQ(drive.check(), Drive_Error::inconsistent);
  // The two parts are the catalogue and FIRST, keyed by start sector.
  ASSERT_EQ(drive.parts().size(), 2u);
  EXPECT_EQ(drive.parts().at(5)->length(), 256u);
}

TEST(FSDrive, AFileBeyondTheImageIsMissingButLoadingGoesOn) {
  // The catalogue declares 20 sectors; the image holds 10.
  const Bytes image = Build_Dfs(20, {{"GONE", 9, 600}, {"HERE", 2, 100}}, 10);
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
  EXPECT_EQ(drive.check(), Drive_Error::missing);
  // HERE at sector 2 is loaded despite the missing file.
  EXPECT_EQ(drive.parts().count(2), 1u);
  EXPECT_EQ(drive.parts().count(9), 0u);
}

TEST(FSIterator, StepsByOneAndByN) {
  const Bytes image = Build_Dfs(40, {{"A", 2, 1}, {"B", 3, 1}, {"C", 4, 1}});
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
  CDFS_Catalogue &cat = *drive.catalogue();
  auto it = cat.begin();
  // Indices count from 0 in start-sector order.
  EXPECT_EQ(it.index(), 0);
  EXPECT_EQ(it.start(), 2u);
  ++it;
  EXPECT_EQ(it.start(), 3u);
  it += 1;
  EXPECT_EQ(it.start(), 4u);
  it -= 2;
  EXPECT_EQ(it.start(), 2u);
  // From index 0, a step of 3 reaches end(), whose index equals the file count.
  it += 3;
  EXPECT_TRUE(it == cat.end());
  --it;
  EXPECT_TRUE(it == cat.at(2));
  EXPECT_EQ(cat.end().index(), 3);
}
