/*
 * Tests CADFS_Drive, which holds an ADFS disc as parts keyed by start sector: a header carrying
 * the free space map, directories and files. It builds new drives, loads images, checks that parts
 * and free regions cover each sector exactly once, and renders the disc back to bytes. It can also
 * resize the disc by moving the end of the last free region, compact parts towards sector 0,
 * allocate from free space, and add or move entries. Test images are written by the disc_images
 * helpers, which lay out directories, entries and the map sector by sector in 256-byte sectors.
 */
#include <gtest/gtest.h>

#include "ondrel/fs/adfs_drive.h"
#include "support/disc_images.h"

using namespace ondrel;
using namespace disc_images;

namespace {

using Regions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The image's byte count is passed as its size; load_data is passed through so tests can load with
// and without file contents.
CADFS_Drive Load(const Bytes &image, bool load_data = true) {
  return CADFS_Drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, load_data);
}

// Reads the free space map's regions in map order as (start, length) pairs, through the header's
// iterator.
Regions Regions_Of(CADFS_Drive &drive) {
  Regions regions;
  for (auto it = drive.header()->begin(), end = drive.header()->end(); it != end; ++it)
    regions.emplace_back(it.start(), it.length());
  return regions;
}

// A 100-sector drive: $.A (file, 7-8), $.D (directory, 20-24) holding
// $.D.F (file, 40) and $.D.S (directory, 50-54) holding $.D.S.G (file, 60-62);
// everything else is free.
Bytes Tree() {
  Bytes image = Build_Adfs(100);
  Adfs_File(image, 2, "A", 7, 400, 1);
  Adfs_Entry(image, 2, "D", 20, 1280, true);
  Adfs_Directory(image, 20, "D", 2);
  Adfs_File(image, 20, "F", 40, 100, 2);
  Adfs_Entry(image, 20, "S", 50, 1280, true);
  Adfs_Directory(image, 50, "S", 20);
  Adfs_File(image, 50, "G", 60, 600, 3);
  // The free regions cover every sector that the map (0-1), root (2-6), directories and files
  // leave, up to sector 99: 9-19, 25-39, 41-49, 55-59 and 63-99.
  Adfs_Map(image, 100, {{9, 11}, {25, 15}, {41, 9}, {55, 5}, {63, 37}});
  return image;
}

} // namespace

TEST(ADFSDrive, NewDriveSizeLimits) {
  struct Case {
    std::uint32_t sectors;
    Drive_Error error;
    Regions regions;
  };
  // The map and root directory take sectors 0 to 6, so 7 sectors is the smallest drive and has no
  // free region. From 8 sectors up, one region runs from 7 to the end. 2097152 sectors is the
  // largest size accepted.
  const std::vector<Case> cases = {
      {6, Drive_Error::too_small, {}},
      {7, Drive_Error::none, {}},
      {8, Drive_Error::none, {{7, 1}}},
      {2560, Drive_Error::none, {{7, 2553}}},
      {2097152, Drive_Error::none, {{7, 2097145}}},
      {2097153, Drive_Error::too_big, {}},
  };
  for (const Case &c : cases) {
    // The arguments are the sector count, the disc id and the boot option.
    CADFS_Drive drive(c.sectors, 0x1234, 0);
    EXPECT_EQ(drive.error(), c.error) << c.sectors;
    if (c.error != Drive_Error::none) {
      // A refused size leaves the drive with no parts at all.
      EXPECT_TRUE(drive.parts().empty());
      continue;
    }
    EXPECT_EQ(drive.check(), Drive_Error::none) << c.sectors;
    EXPECT_EQ(drive.header()->disc_sectors(), c.sectors);
    EXPECT_EQ(Regions_Of(drive), c.regions) << c.sectors;
  }
  // check_size takes a size in bytes: 1792 is 7 sectors of 256 and 0x20000000 is 2097152 sectors.
  // The boolean argument set to true accepts the oversized case that is otherwise too_big.
  const std::vector<std::tuple<std::uint64_t, bool, Drive_Error>> sizes = {{1791, false, Drive_Error::too_small},
                                                                           {1792, false, Drive_Error::none},
                                                                           {0x20000000, false, Drive_Error::none},
                                                                           {0x20000001, false, Drive_Error::too_big},
                                                                           {0x20000001, true, Drive_Error::none}};
  for (const auto &[bytes, allow, error] : sizes)
    EXPECT_EQ(CADFS_Drive::check_size(bytes, allow), error) << bytes;
}

TEST(ADFSDrive, NewDriveLayout) {
  CADFS_Drive drive(2560, 0xBEEF, 2);
  Bytes expected = Build_Adfs(2560);
  // The disc id goes low byte first at bytes 251 and 252 of sector 1, and the boot option at byte
  // 253.
  expected[256 + 251] = 0xEF;
  expected[256 + 252] = 0xBE;
  expected[256 + 253] = 2;
  Adfs_Map(expected, 2560, {{7, 2553}});
  expected.resize(7 * 256);
  // copy_part counts from 1: part 1 is the two map sectors and part 2 the root directory, which
  // together must equal the first seven sectors of a freshly built image. There is no part 3.
  Bytes parts = *drive.copy_part(1);
  const Bytes root = *drive.copy_part(2);
  parts.insert(parts.end(), root.begin(), root.end());
  EXPECT_EQ(parts, expected);
  EXPECT_FALSE(drive.copy_part(3).has_value());

  // A map sector whose bytes are all 0 gets the check byte FF.
  CADFS_Drive smallest(7, 0, 0);
  const Bytes map = *smallest.copy_part(1);
  EXPECT_EQ(map[511], 0xFF); // sector 1 is all 0 without id, boot option and regions
  EXPECT_EQ(map[252], 7);
}

TEST(ADFSDrive, LoadsTheTreeDepthFirst) {
  const Bytes image = Tree();
  // The parts, their kinds and their parents must come out the same whether or not file data is
  // loaded.
  for (const bool load_data : {true, false}) {
    CADFS_Drive drive = Load(image, load_data);
    ASSERT_EQ(drive.check(), Drive_Error::none);
    EXPECT_EQ(drive.sectors(), 100u);
    std::vector<std::pair<std::uint32_t, std::int32_t>> layout;
    // parts() iterates in start-sector order, which in this tree is also depth-first order.
    for (const auto &[start, part] : drive.parts())
      layout.emplace_back(start, part->kind());
    const std::vector<std::pair<std::uint32_t, std::int32_t>> expected = {
        {0, CFS_Part::kind_header},     {2, CFS_Part::kind_directory}, {7, CFS_Part::kind_file},
        {20, CFS_Part::kind_directory}, {40, CFS_Part::kind_file},     {50, CFS_Part::kind_directory},
        {60, CFS_Part::kind_file}};
    EXPECT_EQ(layout, expected);
    // A part's parent is a pointer to its directory's part; the root has none.
    auto &g = static_cast<const CADFS_File &>(*drive.parts().at(60));
    EXPECT_EQ(g.parent(), drive.parts().at(50).get());
    EXPECT_EQ(static_cast<const CADFS_Directory &>(*drive.parts().at(50)).parent(), drive.parts().at(20).get());
    EXPECT_EQ(drive.root()->parent(), nullptr);
  }
  // Only the files read back are compared, not the raw rendered bytes.
  EXPECT_EQ(Read_Adfs(Load(image).render(0xE5)), Read_Adfs(image));
}

// The problem names what is wrong, in which structure and where.
TEST(ADFSDrive, CheckDemandsExactCoverage) {
  using F = Drive_Fault;
  using S = Drive_Structure;
  struct Case {
    const char *what;
    Regions regions;
    std::uint32_t size;
    Drive_Error error;
    Drive_Fault fault = Drive_Fault::none;
    Drive_Structure structure = Drive_Structure::none;
    std::uint32_t sector = 0;
  };
  // The sector reported is where the fault lies. The gap case leaves 99 uncovered. The inner gap
  // leaves 41, and a region running to 101 is named by its start, 63. A region of 16 from 25
  // reaches F at 40. A size of 61 cuts G, which starts at 60. Sizes over 2097152 are a fault of
  // the map itself, reported at sector 0.
  const std::vector<Case> cases = {
      {"sound", {{9, 11}, {25, 15}, {41, 9}, {55, 5}, {63, 37}}, 100, Drive_Error::none},
      {"regions in any order", {{63, 37}, {41, 9}, {9, 11}, {55, 5}, {25, 15}}, 100, Drive_Error::none},
      {"gap", {{9, 11}, {25, 15}, {41, 9}, {55, 5}, {63, 36}}, 100, Drive_Error::inconsistent, F::gap, S::none, 99},
      {"gap inside",
       {{9, 11}, {25, 15}, {42, 8}, {55, 5}, {63, 37}},
       100,
       Drive_Error::inconsistent,
       F::gap,
       S::none,
       41},
      {"region beyond the size",
       {{9, 11}, {25, 15}, {41, 9}, {55, 5}, {63, 38}},
       100,
       Drive_Error::inconsistent,
       F::beyond_end,
       S::free_space,
       63},
      {"region overlaps a file",
       {{9, 11}, {25, 16}, {41, 9}, {55, 5}, {63, 37}},
       100,
       Drive_Error::inconsistent,
       F::overlap,
       S::file,
       40},
      {"region at a file's start",
       {{9, 11}, {25, 15}, {40, 10}, {55, 5}, {63, 37}},
       100,
       Drive_Error::inconsistent,
       F::shared_start,
       S::free_space,
       40},
      {"file beyond the size",
       {{9, 11}, {25, 15}, {41, 9}, {55, 5}},
       61,
       Drive_Error::inconsistent,
       F::beyond_end,
       S::file,
       60},
      {"size beyond the largest drive", {}, 0xFFFFFF, Drive_Error::too_big, F::too_big, S::free_space_map, 0},
      {"size just beyond the largest drive", {}, 2097153, Drive_Error::too_big, F::too_big, S::free_space_map, 0},
  };
  for (const Case &c : cases) {
    Bytes image = Tree();
    Adfs_Map(image, c.size, c.regions);
    CADFS_Drive drive = Load(image);
    EXPECT_EQ(drive.check(), c.error) << c.what;
    // problem() holds the details behind the same error that check() returns.
    const Drive_Problem problem = drive.problem();
    EXPECT_EQ(problem.error, c.error) << c.what;
    EXPECT_EQ(problem.fault, c.fault) << c.what;
    EXPECT_EQ(problem.structure, c.structure) << c.what;
    EXPECT_EQ(problem.sector, c.sector) << c.what;
  }
}

TEST(ADFSDrive, DirectoriesAreReadAsFiveSectors) {
  struct Case {
    std::uint32_t entry_length, image_sectors;
    Drive_Error error;
  };
  // Cutting the image to image_sectors decides whether five whole sectors, or the entry's stated
  // length, remain from sector 7.
  const std::vector<Case> cases = {
      {0, 12, Drive_Error::none}, // short length: still a whole directory
      {1280, 12, Drive_Error::none},
      {1280, 11, Drive_Error::missing}, // fewer than 1280 bytes left
      {1281, 12, Drive_Error::missing}, // the entry's length must be there too
  };
  for (const Case &c : cases) {
    Bytes image = Build_Adfs(12);
    Adfs_Entry(image, 2, "D", 7, c.entry_length, true);
    Adfs_Directory(image, 7, "D", 2);
    Adfs_Map(image, 12, {});
    image.resize(c.image_sectors * 256);
    CADFS_Drive drive = Load(image);
    EXPECT_EQ(drive.check(), c.error) << c.entry_length << "/" << c.image_sectors;
    if (c.error == Drive_Error::none) {
      // The part is 1280 bytes long even when the entry states a length of 0.
      EXPECT_EQ(drive.parts().at(7)->length(), 1280u);
    }
  }
}

TEST(ADFSDrive, ADeepChainOfDirectoriesDoesNotExhaustTheStack) {
  // Directory k holds one entry: directory k + 1, one sector further on.
  // The directories overlap, so the drive is inconsistent, but each is read.
  constexpr std::uint32_t depth = 60000;
  Bytes image = Build_Adfs(depth + 10);
  for (std::uint32_t k = 2; k < depth; ++k) {
    // Each directory's first entry starts 5 bytes into its sector. Bit 7 of name byte 3 is the D
    // attribute, as the checks in AddsDirectoriesAndFiles show, and the three bytes at offset 22
    // give the start of directory k + 1.
    const std::size_t e = k * 256 + 5;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(e), 52, 0);
    put_name(image, e, "D", 10);
    image[e + 3] |= 0x80;
    put(image, e + 22, k + 1, 3);
  }
  image[depth * 256 + 5] = 0; // the deepest directory is empty
  CADFS_Drive drive = Load(image);
  EXPECT_EQ(drive.check(), Drive_Error::inconsistent);
  // Directories at sectors 2 to depth are depth - 1 parts, plus the header, so exactly depth parts
  // load, and 60000 levels must load without running out of stack.
  EXPECT_EQ(drive.parts().size(), depth);
}

TEST(ADFSDrive, ResizeMovesTheEndOfTheLastRegion) {
  struct Case {
    Regions regions;
    std::uint32_t size, request, result;
    Regions after;
  };
  const Regions full(82, {0, 0});
  // Only the last map entry changes. Request 0 ends the disc at that region's start and drops the
  // region. When the last entry ends below the size, a new region is added from the old end
  // instead. Requests above 2097152 are cut to it, giving 2097152 - 150 = 2097002 sectors for the
  // region from 150.
  const std::vector<Case> cases = {
      {{{10, 20}, {100, 50}}, 150, 0, 100, {{10, 20}}},
      {{{10, 20}, {100, 50}}, 150, 120, 120, {{10, 20}, {100, 20}}},
      {{{10, 20}, {100, 50}}, 150, 300, 300, {{10, 20}, {100, 200}}},
      {{{100, 50}, {10, 20}}, 150, 0, 150, {{100, 50}, {10, 20}}}, // last entry ends below the size
      {{{100, 50}, {10, 20}}, 150, 160, 160, {{100, 50}, {10, 20}, {150, 10}}},
      {{{10, 20}}, 150, 3000000, 2097152, {{10, 20}, {150, 2097002}}},
  };
  for (const Case &c : cases) {
    Bytes image = Build_Adfs(150);
    Adfs_Map(image, c.size, c.regions);
    // A file fills what the regions leave of sectors 7 to 149.
    std::uint32_t next = 7;
    for (const auto &[start, length] : std::map<std::uint32_t, std::uint32_t>(c.regions.begin(), c.regions.end())) {
      // Each gap before a region becomes a file named after its start sector, so the drive checks
      // clean before resizing.
      if (start > next)
        Adfs_File(image, 2, "F" + std::to_string(next), next, (start - next) * 256, next);
      next = start + length;
    }
    // Whatever lies after the last region up to the size becomes the file LAST.
    if (next < c.size)
      Adfs_File(image, 2, "LAST", next, (c.size - next) * 256, next);
    CADFS_Drive drive = Load(image);
    ASSERT_EQ(drive.check(), Drive_Error::none) << c.request;
    EXPECT_EQ(drive.resize(c.request), c.result) << c.request;
    EXPECT_EQ(drive.sectors(), c.result);
    EXPECT_EQ(drive.header()->disc_sectors(), c.result);
    EXPECT_EQ(Regions_Of(drive), c.after) << c.request;
    EXPECT_EQ(drive.check(), Drive_Error::none) << c.request;
  }
}

TEST(ADFSDrive, ResizeWithAFullMapAddsNoRegion) {
  // 82 one-sector regions at 8, 10, ... 170, a one-sector file before each,
  // and a subdirectory at 171-175 for the files that the root cannot hold.
  Bytes image = Build_Adfs(176);
  Regions regions;
  for (std::uint32_t i = 0; i < 82; ++i)
    regions.emplace_back(8 + 2 * i, 1);
  Adfs_Entry(image, 2, "SUB", 171, 1280, true);
  Adfs_Directory(image, 171, "SUB", 2);
  for (std::uint32_t i = 0; i < 82; ++i)
    Adfs_File(image, i < 46 ? 2 : 171, "F" + std::to_string(i), 7 + 2 * i, 256, i);
  Adfs_Map(image, 176, regions);
  CADFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // The last region, at 170, ends below 176, so growing would need an 83rd region; the map is full
  // at 82, so the size stays 176.
  EXPECT_EQ(drive.resize(300), 176u);
  EXPECT_EQ(drive.sectors(), 176u);
  EXPECT_EQ(Regions_Of(drive), regions);
}

TEST(ADFSDrive, CompactionRewritesEntriesParentsAndTheMap) {
  const Bytes image = Tree();
  CADFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  drive.compact();
  ASSERT_EQ(drive.check(), Drive_Error::none);
  EXPECT_EQ(drive.sectors(), 100u);
  // $.A 7-8, $.D 9-13, $.D.F 14, $.D.S 15-19, $.D.S.G 20-22.
  std::vector<std::uint32_t> starts;
  for (const auto &[start, part] : drive.parts())
    starts.push_back(start);
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 2, 7, 9, 14, 15, 20}));
  // After compaction, all free space is one region from 23 to the end.
  EXPECT_EQ(Regions_Of(drive), (Regions{{23, 77}}));

  const Bytes rendered = drive.render(0xE5);
  EXPECT_EQ(Read_Adfs(rendered), Read_Adfs(image));
  EXPECT_EQ(get(rendered, 15 * 256 + 1238, 3), 9u); // S names its moved parent
  // D's parent is the root at 2, and the root names itself as its parent.
  EXPECT_EQ(get(rendered, 9 * 256 + 1238, 3), 2u);
  EXPECT_EQ(get(rendered, 2 * 256 + 1238, 3), 2u);
  // Shrinking after compaction drops the single region, leaving 23 sectors.
  EXPECT_EQ(drive.resize(0), 23u);
  EXPECT_EQ(Load(drive.render(0xE5)).check(), Drive_Error::none);
}

// Other ADFS tools give a file of 0 bytes start sector 0, where the map
// is; wherever an empty file starts inside the disc, it occupies nothing,
// and compaction gives it sector 0.
TEST(ADFSDrive, EmptyFilesOccupyNothingAndCompactToSectorZero) {
  Bytes image = Build_Adfs(60);
  Adfs_File(image, 2, "A", 7, 300, 1);
  Adfs_File(image, 2, "E0", 0, 0, 0); // as other tools write them
  Adfs_File(image, 2, "E1", 0, 0, 0);
  Adfs_File(image, 2, "B", 20, 256, 2);
  Adfs_File(image, 2, "E2", 7, 0, 0);  // at the start of a file
  Adfs_File(image, 2, "E3", 30, 0, 0); // inside a free region
  Adfs_Entry(image, 2, "D", 40, 1280, true);
  Adfs_Directory(image, 40, "D", 2);
  Adfs_File(image, 40, "E4", 42, 0, 0); // inside the directory
  Adfs_File(image, 40, "C", 50, 700, 3);
  Adfs_File(image, 2, "E5", 60, 0, 0); // at the very end
  Adfs_Map(image, 60, {{9, 11}, {21, 19}, {45, 5}, {53, 7}});
  CADFS_Drive drive = Load(image);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // Six entries of 0 bytes, E0 to E5, count as empty files wherever they start.
  EXPECT_EQ(drive.empty_files().size(), 6u);
  drive.compact();
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // Empty files take no part, leaving the header, root, A, B, D and C.
  EXPECT_EQ(drive.parts().size(), 6u);

  // A 7-8, B 9, D 10-14, C 15-17.
  EXPECT_EQ(drive.resize(0), 18u);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  const Bytes rendered = drive.render(0xE5);
  const std::vector<File> files = Read_Adfs(rendered);
  EXPECT_EQ(files, Read_Adfs(image));
  for (const File &f : files) {
    if (f.length == 0) {
      // After compaction every empty file starts at sector 0, like E0 and E1 in the source image.
      EXPECT_EQ(f.start, 0u) << f.name;
    }
  }
  EXPECT_EQ(Load(rendered).check(), Drive_Error::none);

  Bytes beyond = Build_Adfs(20);
  Adfs_File(beyond, 2, "E", 21, 0, 0);
  Adfs_Map(beyond, 20, {{7, 13}});
  // A start of 60 on the 60-sector disc was accepted, but 21 on a 20-sector disc lies past the
  // end.
  EXPECT_EQ(Load(beyond).check(), Drive_Error::inconsistent);
}

TEST(ADFSDrive, AllocateSplitsAndRemovesRegions) {
  struct Case {
    std::uint32_t start, count;
    Add_Result result;
    Regions after;
  };
  const Regions before = {{10, 20}, {50, 5}};
  // The range must lie wholly inside one free region. Taken from its front or back it shortens the
  // region, taken from the middle it splits it in two, and taken whole it removes it. Otherwise
  // allocate returns not_free and the map is unchanged.
  const std::vector<Case> cases = {
      {10, 5, Add_Result::added, {{15, 15}, {50, 5}}},
      {25, 5, Add_Result::added, {{10, 15}, {50, 5}}},
      {15, 5, Add_Result::added, {{10, 5}, {20, 10}, {50, 5}}},
      {10, 20, Add_Result::added, {{50, 5}}},
      {50, 5, Add_Result::added, {{10, 20}}},
      {28, 5, Add_Result::not_free, before},
      {5, 1, Add_Result::not_free, before},
  };
  for (const Case &c : cases) {
    CADFS_Drive drive(55, 0, 0);
    Bytes map(drive.header()->data(), drive.header()->data() + 512);
    Adfs_Map(map, 55, before);
    // The drive's map sectors are overwritten in place through header()->data().
    std::copy(map.begin(), map.end(), drive.header()->data());
    EXPECT_EQ(drive.header()->allocate(c.start, c.count), c.result) << c.start;
    EXPECT_EQ(Regions_Of(drive), c.after) << c.start;
    Bytes summed(drive.header()->data(), drive.header()->data() + 512);
    Adfs_Checksums(summed);
    // allocate must leave the map's check bytes exactly as Adfs_Checksums computes them.
    EXPECT_EQ(summed, Bytes(drive.header()->data(), drive.header()->data() + 512));
  }

  CADFS_Drive full(400, 0, 0);
  Regions many;
  for (std::uint32_t i = 0; i < 82; ++i)
    many.emplace_back(10 + 4 * i, 3);
  Bytes map(full.header()->data(), full.header()->data() + 512);
  Adfs_Map(map, 400, many);
  std::copy(map.begin(), map.end(), full.header()->data());
  EXPECT_EQ(full.header()->allocate(11, 1), Add_Result::map_full); // a split needs an 83rd region
  EXPECT_EQ(Regions_Of(full), many);
  EXPECT_EQ(full.header()->allocate(14, 3), Add_Result::added); // removes one
  EXPECT_EQ(full.header()->allocate(19, 1), Add_Result::added); // now the split fits
  EXPECT_EQ(Regions_Of(full).size(), 82u);
  // Back at 82 regions, a further split is refused again.
  EXPECT_EQ(full.header()->allocate(23, 1), Add_Result::map_full);
}

TEST(ADFSDrive, AddsDirectoriesAndFiles) {
  CADFS_Drive drive(200, 0x4321, 0);
  // The first two arguments are the parent directory's start sector and the new entry's start,
  // followed by the name, the access letters and, for a directory, its title.
  ASSERT_EQ(drive.add_directory(2, 7, "GAMES", "WR", "Games", 0, 0), Add_Result::added);
  ASSERT_EQ(drive.add_file(7, 12, "ELITE", "L", 0xFFFF1900, 0xFFFF8023, 600, pattern(600, 1).data()),
            Add_Result::added);
  ASSERT_EQ(drive.add_file(2, 50, "README", "", 0, 0, 10, pattern(10, 2).data()), Add_Result::added);
  // Each of these gives not_free: CLASH at 13 lies inside ELITE (12-14), ROOT at 2 is the root
  // directory itself, and no directory starts at 99.
  EXPECT_EQ(drive.add_file(2, 13, "CLASH", "", 0, 0, 10, nullptr), Add_Result::not_free);
  EXPECT_EQ(drive.add_file(2, 2, "ROOT", "", 0, 0, 10, nullptr), Add_Result::not_free);
  EXPECT_EQ(drive.add_file(99, 100, "NOPARENT", "", 0, 0, 10, nullptr), Add_Result::not_free);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // In use: 0-6, GAMES 7-11, ELITE 12-14 and README 50. The free regions are what remains: 15-49
  // and 51-199.
  EXPECT_EQ(Regions_Of(drive), (Regions{{15, 35}, {51, 149}}));

  const Bytes image = drive.render(0xE5);
  std::vector<File> files = Read_Adfs(image);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "$.GAMES.ELITE");
  EXPECT_EQ(files[0].load, 0xFFFF1900u);
  EXPECT_EQ(files[0].bytes, pattern(600, 1));
  EXPECT_EQ(files[1].name, "$.README");
  // The root's first entry starts at byte 5 of sector 2. Its access letters are the top bits of
  // the first name bytes, and bytes 18-21 hold its length.
  const std::size_t games = 2 * 256 + 5;
  EXPECT_EQ(image[games] & 0x80, 0x80);     // R
  EXPECT_EQ(image[games + 1] & 0x80, 0x80); // W
  EXPECT_EQ(image[games + 2] & 0x80, 0);    // not L
  EXPECT_EQ(image[games + 3] & 0x80, 0x80); // D
  EXPECT_EQ(get(image, games + 18, 4), 1280u);
  // In GAMES's directory, the three bytes at 1238 name its parent, the root at 2, and its title
  // starts at 1241 and ends with a CR after five letters.
  EXPECT_EQ(get(image, 7 * 256 + 1238, 3), 2u);
  EXPECT_EQ(image[7 * 256 + 1241], 'G');
  EXPECT_EQ(image[7 * 256 + 1246], 0x0D);
  EXPECT_EQ(image[7 * 256 + 5 + 2] & 0x80, 0x80); // ELITE locked
  EXPECT_EQ(Load(image).check(), Drive_Error::none);

  CADFS_Drive crowded(200, 0, 0);
  // 47 files fill the root, using sectors 7 to 53. The 48th entry of either kind is directory_full
  // and takes no sectors.
  for (std::uint32_t i = 0; i < 47; ++i)
    ASSERT_EQ(crowded.add_file(2, 7 + i, "F", "", 0, 0, 256, nullptr), Add_Result::added);
  EXPECT_EQ(crowded.add_file(2, 60, "F", "", 0, 0, 256, nullptr), Add_Result::directory_full);
  EXPECT_EQ(crowded.add_directory(2, 60, "D", "", "D", 0, 0), Add_Result::directory_full);
  EXPECT_EQ(Regions_Of(crowded), (Regions{{54, 146}}));
}

TEST(ADFSDrive, MoveEntryRewritesTheEntryAndTheSubdirectoriesParent) {
  CADFS_Drive drive = Load(Tree());
  CADFS_Directory &d = *drive.root();
  // move_entry finds the entry by its current start sector and gives it the new one; a start that
  // matches no entry is ignored.
  drive.move_entry(d, 20, 30);
  drive.move_entry(d, 99, 31); // no such entry: nothing changes
  EXPECT_EQ(d.at(1).start(), 30u);
  EXPECT_EQ(d.at(0).start(), 7u);
  // Part 6 in start order is still $.D.S, whose parent field must now name D's new start, 30.
  const Bytes s = *drive.copy_part(6);
  EXPECT_EQ(get(s, 1238, 3), 30u);
}
