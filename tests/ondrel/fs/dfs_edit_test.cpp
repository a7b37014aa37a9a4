/*
 * Tests the DFS editor against the drive model and against the independent readers in disc_images.
 * Each edit runs through Apply on a byte image, and the image is then read back afresh to check
 * its catalogue, its contents and its soundness. Write and Sample build images from New_File
 * lists. Expect_Sound reloads a drive and requires it to pass its own check. Names reduces results
 * to sets, so comparisons ignore order. Each test works on its own image, so no state passes from
 * one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ondrel/fs/dfs_edit.h"
#include "ondrel/fs/dfs_listing.h"
#include "ondrel/fs/edit_support.h"
#include "support/disc_images.h"
#include "support/media.h"

using namespace ondrel;
using namespace disc_images;
using edit_support::Apply;

namespace {

struct New_File {
  std::string name;
  std::uint32_t load, exec;
  bool locked;
  Bytes bytes;
};

// An empty drive image of the given number of sectors, rendered by the drive model with 0xE5 as
// the filler byte.
Bytes Empty_Dfs(std::uint32_t sectors) { return CDFS_Drive(sectors, "", 0).render(0xE5); }

// A new CDFS_Editor is built on the image for every write, so it reads the catalogue as the
// earlier edits left it; force lets a locked file of the same name be replaced.
Edit_Result Write(Bytes &image, const New_File &file, bool force = false) {
  return Apply(image, [&] {
    return CDFS_Editor(image).write_file({file.name, file.load, file.exec, file.locked, file.bytes}, force);
  });
}

// The drive as it loads afresh: sound, and its catalogue in the DFS's
// order, from the highest start sector down.
void Expect_Sound(const Bytes &image) {
  // Drive 0 and the final false load the image as it stands; a catalogue the drive finds
  // inconsistent, as in AnUnsoundDriveIsReadButNotChanged, would fail here.
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  EXPECT_EQ(drive.check(), Drive_Error::none);
  const std::vector<File> files = Read_Dfs(image);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const File &a, const File &b) { return a.start > b.start; }));
}

std::set<std::string> Names(const std::vector<std::string> &names) { return {names.begin(), names.end()}; }

std::set<std::string> Names(const std::vector<Disc_File> &files) {
  std::set<std::string> names;
  for (const Disc_File &file : files)
    names.insert(file.name);
  return names;
}

// A disc of 800 sectors with files in four directories.
Bytes Sample() {
  Bytes image = Empty_Dfs(800);
  // Each file takes the lowest free run in this order: !BOOT at sector 2, ELITE (3000 bytes, 12
  // sectors) at 3 to 14, ELITE2 at 15 to 16, the three D files at 17 to 46 with ten sectors each,
  // and B.X at 47; CompactsInPlaceSoThatWhatDidNotFitFits relies on these counts.
  for (const New_File &file : std::vector<New_File>{{"$.!BOOT", 0, 0, false, pattern(20, 1)},
                                            {"$.ELITE", 0x1900, 0x8023, false, pattern(3000, 2)},
                                            {"$.ELITE2", 0x1900, 0x8023, false, pattern(300, 3)},
                                            {"D.MOA", 0x5600, 0x5600, false, pattern(2560, 4)},
                                            {"D.MOB", 0x5600, 0x5600, false, pattern(2560, 5)},
                                            {"D.MOC", 0x5600, 0x5600, false, pattern(2560, 6)},
                                            {"B.X", 0xFFFF1900, 0xFFFF8023, false, pattern(1, 7)}})
    EXPECT_TRUE(Write(image, file)) << file.name;
  return image;
}

} // namespace

// Given the same files in the same order, the editor and the drive model must render identical
// images byte for byte.
TEST(DFSEdit, WritesWhatTheDriveModelWritesForTheSameFiles) {
  const std::vector<New_File> files = {{"$.ELITE", 0xFFFF1900, 0xFFFF8023, true, pattern(5000, 1)},
                                   {"D.MOA", 0x5600, 0x5600, false, pattern(2560, 2)},
                                   {"$.EMPTY", 0x1900, 0x1900, false, {}},
                                   {"b.x", 0x31900, 0x38023, false, pattern(1, 3)}};
  CDFS_Drive model(800, "", 0);
  // The model needs explicit start sectors: the first file goes after the two catalogue sectors,
  // and each later one after the sectors the one before it needs.
  std::uint32_t start = 2;
  for (const New_File &file : files) {
    // The model gets the name split at the dot, the lock as the attribute "L" and the addresses
    // cut to the 18 bits a DFS entry holds; the editor gets the full 32-bit values and must cut
    // them the same way.
    ASSERT_EQ(model.add_file(start, file.name.substr(0, 1), file.name.substr(2), file.locked ? "L" : "",
                             file.load & 0x3FFFF, file.exec & 0x3FFFF, static_cast<std::uint32_t>(file.bytes.size()),
                             file.bytes.data()),
              Add_Result::added);
    start += sectors_for(file.bytes.size());
  }
  Bytes image = Empty_Dfs(800);
  for (const New_File &file : files)
    ASSERT_TRUE(Write(image, file)) << file.name;
  EXPECT_EQ(image, model.render(0xE5));
  Expect_Sound(image);

  // And read back: names, addresses (both high bits set: an I/O processor
  // address), lengths, locks and bytes.
  CDFS_Editor editor(image);
  for (const New_File &file : files) {
    const std::vector<Disc_File> found = editor.match(file.name);
    ASSERT_EQ(found.size(), 1u) << file.name;
    // Two set high bits read back as 0xFFFF in the top half. b.x written as 0x31900 keeps 0x31900
    // & 0x3FFFF on disc and returns 0xFFFF1900, while ELITE's 0xFFFF1900 comes back unchanged.
    EXPECT_EQ(found[0].load, file.load == 0x31900 ? 0xFFFF1900 : file.load) << file.name;
    EXPECT_EQ(found[0].exec, file.exec == 0x38023 ? 0xFFFF8023 : file.exec) << file.name;
    EXPECT_EQ(found[0].length, file.bytes.size()) << file.name;
    EXPECT_EQ(found[0].locked, file.locked) << file.name;
    EXPECT_EQ(editor.read(file.name), file.bytes) << file.name;
  }
  // read takes an exact name, so an absent name or one holding a wildcard gives no value instead
  // of a match.
  EXPECT_FALSE(editor.read("$.NONE").has_value());
  EXPECT_FALSE(editor.read("$.ELIT*").has_value());
}

TEST(DFSEdit, ReplacesAFileOfTheSameName) {
  Bytes image = Empty_Dfs(40);
  ASSERT_TRUE(Write(image, {"$.A", 0, 0, false, pattern(512, 1)}));
  ASSERT_TRUE(Write(image, {"$.B", 0, 0, false, pattern(256, 2)}));
  // Three sectors do not fit where A's two were: the new A goes after B.
  ASSERT_TRUE(Write(image, {"$.a", 0x1900, 0, false, pattern(700, 3)}));
  std::vector<File> files = Read_Dfs(image);
  ASSERT_EQ(files.size(), 2u);
  // The 700 bytes need 3 sectors. Because names compare without case, "a" replaced "A", and the
  // entry keeps the new spelling padded to seven characters; it comes first because its start, 5,
  // is above B's 4.
  EXPECT_EQ(files[0].name, "$.a      ");
  EXPECT_EQ(files[0].start, 5u);
  EXPECT_EQ(files[0].bytes, pattern(700, 3));
  EXPECT_EQ(files[1].name, "$.B      ");

  // A locked file is replaced only when forced.
  ASSERT_TRUE(Write(image, {"$.B", 0, 0, true, pattern(256, 4)}));
  const Edit_Result refused = Write(image, {"$.B", 0, 0, false, pattern(10, 5)});
  EXPECT_EQ(refused.error, Edit_Error::locked);
  // The refusal lists the locked names it met, here just B.
  EXPECT_EQ(refused.names, std::vector<std::string>{"$.B"});
  ASSERT_TRUE(Write(image, {"$.B", 0, 0, false, pattern(10, 5)}, true));
  EXPECT_EQ(CDFS_Editor(image).read("$.B"), pattern(10, 5));
  Expect_Sound(image);
}

TEST(DFSEdit, RefusesWhatDoesNotFitWithTheFigures) {
  // Free: sectors 7 to 9 and 11 to 19.
  Bytes image = Build_Dfs(20, {{"B", 10, 256}, {"A", 2, 5 * 256}});
  struct Case {
    const char *name;
    std::uint32_t length;
    Edit_Room room; // needed, free, largest, after compaction
  };
  // $.NEW needs 10 sectors. 12 are free in all (3 + 9), but the largest run is 9, so it would fit
  // only after a compaction, which a write does not do. $.B's 3583 bytes round up to 14 sectors
  // (3584 bytes). With B's sector 10 counted as free, the runs join into one of 13, still one
  // sector short.
  const std::vector<Case> cases = {
      {"$.NEW", 10 * 256, {2560, 3072, 2304, 3072}},
      {"$.B", 14 * 256 - 1, {3584, 3328, 3328, 3328}}, // B's sector counts as free
  };
  for (const Case &c : cases) {
    const Edit_Result result = Write(image, {c.name, 0, 0, false, Bytes(c.length, 1)});
    EXPECT_EQ(result.error, Edit_Error::no_room) << c.name;
    EXPECT_EQ(result.room.needed, c.room.needed) << c.name;
    EXPECT_EQ(result.room.free, c.room.free) << c.name;
    EXPECT_EQ(result.room.largest, c.room.largest) << c.name;
    EXPECT_EQ(result.room.after_compaction, c.room.after_compaction) << c.name;
  }
  // Neither refusal changed the free space of 12 sectors.
  EXPECT_EQ(CDFS_Editor(image).room().free, 3072u);
  // The first run large enough takes it.
  ASSERT_TRUE(Write(image, {"$.NINE", 0, 0, false, Bytes(9 * 256, 1)}));
  ASSERT_TRUE(Write(image, {"$.THREE", 0, 0, false, Bytes(3 * 256, 1)}));
  // NINE passes over the three-sector run at 7 and takes the nine at 11. THREE then fills 7 to 9,
  // so not even a single byte is left.
  EXPECT_EQ(CDFS_Editor(image).match("$.NINE")[0].start, 11u);
  EXPECT_EQ(CDFS_Editor(image).match("$.THREE")[0].start, 7u);
  EXPECT_EQ(Write(image, {"$.ONE", 0, 0, false, Bytes(1, 1)}).error, Edit_Error::no_room);
  Expect_Sound(image);

  // 31 files fill the catalogue; one of them can still be replaced.
  Bytes full = Empty_Dfs(800);
  // After its eight-byte header, a catalogue sector holds 31 entries of eight bytes, so a 32nd
  // name is refused whatever room is free. Replacing F7 reuses its existing entry.
  for (int i = 0; i < 31; ++i)
    ASSERT_TRUE(Write(full, {"$.F" + std::to_string(i), 0, 0, false, Bytes(100, 1)}));
  EXPECT_EQ(Write(full, {"$.MORE", 0, 0, false, Bytes(100, 1)}).error, Edit_Error::catalogue_full);
  EXPECT_TRUE(Write(full, {"$.F7", 0, 0, false, Bytes(300, 2)}));
}

TEST(DFSEdit, RefusesNamesTheDfsCannotHold) {
  Bytes image = Empty_Dfs(100);
  // A name is a one-character directory, a dot and up to seven characters, and the directory may
  // be left out. Length problems give name_too_long; wildcards, a second dot, a drive prefix, an
  // empty part, spaces and quotes give bad_name.
  const std::vector<std::pair<std::string, Edit_Error>> cases = {
      {"$.EIGHTCHR", Edit_Error::name_too_long}, {"EIGHTCHR", Edit_Error::name_too_long},
      {"$.A*B", Edit_Error::bad_name},          {"$.A#", Edit_Error::bad_name},
      {"$.A.B", Edit_Error::bad_name},          {"AB.C", Edit_Error::bad_name},
      {":2.$.X", Edit_Error::bad_name},         {"", Edit_Error::bad_name},
      {"$.", Edit_Error::bad_name},             {"$.A B", Edit_Error::bad_name},
      {"$.A\"", Edit_Error::bad_name},          {"*.X", Edit_Error::bad_name},
  };
  for (const auto &[name, error] : cases)
    EXPECT_EQ(Write(image, {name, 0, 0, false, Bytes(1, 1)}).error, error) << name;
  // A bare name, '!' as directory, lower case, '-' and '_' are all accepted.
  for (const std::string name : {"$.SEVENCH", "A", "!.!BOOT", "$.a-b_c"})
    EXPECT_TRUE(Write(image, {name, 0, 0, false, Bytes(1, 1)})) << name;
}

TEST(DFSEdit, RemovesByTheMachinesWildcards) {
  const Bytes sample = Sample();
  struct Case {
    const char *pattern;
    std::set<std::string> removed;
  };
  // A pattern without a directory looks in $ only, so "ELITE" and "*" leave D and B alone.
  // Matching ignores case, '#' stands for one character and '*' for any run, so "$.ELITE*" also
  // takes ELITE2.
  const std::vector<Case> cases = {
      {"ELITE", {"$.ELITE"}},
      {"$.ELITE*", {"$.ELITE", "$.ELITE2"}},
      {"elite#", {"$.ELITE2"}},
      {"D.MO#", {"D.MOA", "D.MOB", "D.MOC"}},
      {"*", {"$.!BOOT", "$.ELITE", "$.ELITE2"}},
      {"#.X", {"B.X"}},
      {"*.*", {"$.!BOOT", "$.ELITE", "$.ELITE2", "D.MOA", "D.MOB", "D.MOC", "B.X"}},
  };
  for (const Case &c : cases) {
    // Each case starts from a fresh copy of the sample, and the files left must be exactly those
    // from before less the ones reported removed.
    Bytes image = sample;
    const std::set<std::string> before = Names(CDFS_Editor(image).files());
    const Edit_Result result = Apply(image, [&] { return CDFS_Editor(image).remove(c.pattern, false); });
    ASSERT_TRUE(result) << c.pattern;
    EXPECT_EQ(Names(result.names), c.removed) << c.pattern;
    std::set<std::string> left = before;
    for (const std::string &name : c.removed)
      left.erase(name);
    EXPECT_EQ(Names(CDFS_Editor(image).files()), left) << c.pattern;
    Expect_Sound(image);
  }
  Bytes image = sample;
  EXPECT_EQ(Apply(image, [&] { return CDFS_Editor(image).remove("NOPE", false); }).error, Edit_Error::not_found);
  // A locked file among those matched refuses them all, unless forced.
  ASSERT_TRUE(Apply(image, [&] { return CDFS_Editor(image).set_locked("D.MOB", true); }));
  const Edit_Result locked = Apply(image, [&] { return CDFS_Editor(image).remove("D.*", false); });
  EXPECT_EQ(locked.error, Edit_Error::locked);
  // Only the locked match is listed, not all three D files it held back.
  EXPECT_EQ(locked.names, std::vector<std::string>{"D.MOB"});
  EXPECT_TRUE(Apply(image, [&] { return CDFS_Editor(image).remove("D.*", true); }));
  EXPECT_TRUE(CDFS_Editor(image).match("D.*").empty());
}

TEST(DFSEdit, RenamesLocksTitlesAndSetsTheBootOption) {
  Bytes image = Sample();
  // Each operation runs on a new editor built inside Apply, so it sees the image as the previous
  // operation left it.
  const auto run = [&image](const std::function<Edit_Result(CDFS_Editor &)> &operation) {
    return Apply(image, [&] {
      CDFS_Editor editor(image);
      return operation(editor);
    });
  };
  // Byte 4 of sector 1 holds the catalogue's cycle count in BCD, and a successful rename must step
  // it once.
  const std::uint8_t cycle = image[256 + 4];
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.rename("$.ELITE", "E.GAME", false); }));
  EXPECT_EQ(image[256 + 4], next_bcd(cycle));
  EXPECT_EQ(CDFS_Editor(image).read("E.GAME"), pattern(3000, 2));
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.rename("E.GAME", "$.ELITE2", false); }).error, Edit_Error::exists);
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.rename("$.NOPE", "$.X", false); }).error, Edit_Error::not_found);
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.rename("E.GAME", "$.TOOLONGX", false); }).error,
            Edit_Error::name_too_long);
  // Renaming a file to its own name in another case does not count as a clash with an existing
  // name.
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.rename("E.GAME", "e.Game", false); })); // its own name

  const Edit_Result locked = run([](CDFS_Editor &e) { return e.set_locked("D.*", true); });
  EXPECT_EQ(Names(locked.names), (std::set<std::string>{"D.MOA", "D.MOB", "D.MOC"}));
  EXPECT_EQ(locked.changed, (std::vector<std::uint32_t>{0, 1})); // names in sector 0, the cycle in sector 1
  // A locked file is renamed only when forced.
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.rename("D.MOA", "D.MOZ", false); }).error, Edit_Error::locked);
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.rename("D.MOA", "D.MOZ", true); }));
  EXPECT_TRUE(CDFS_Editor(image).match("D.MOZ")[0].locked); // the lock moves with the name
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.set_locked("D.MOB", false); }));
  EXPECT_FALSE(CDFS_Editor(image).match("D.MOB")[0].locked);
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.set_locked("Q.*", false); }).error, Edit_Error::not_found);

  CDFS_Drive loaded(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  // A title holds at most twelve characters and no control characters, the boot option runs from 0
  // to 3, and DFS has no directories to make.
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.set_title("TWELVE CHARS"); }));
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.set_title("THIRTEEN CHAR"); }).error, Edit_Error::name_too_long);
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.set_title("BELL\a"); }).error, Edit_Error::bad_name);
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.set_boot_option(3); }));
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.set_boot_option(4); }).error, Edit_Error::bad_option);
  EXPECT_EQ(run([](CDFS_Editor &e) { return e.make_directory("$.X"); }).error, Edit_Error::not_supported);
  CDFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  const std::optional<CDFS_Listing> listing = dfs_listing(drive);
  EXPECT_EQ(listing->title, "TWELVE CHARS");
  EXPECT_EQ(listing->boot_option, 3u);
  EXPECT_EQ(listing->sectors, 800u); // the size's bits beside the boot option's stay
  EXPECT_TRUE(run([](CDFS_Editor &e) { return e.set_title("SHORT"); }));
  // The first eight title characters sit at the start of sector 0, and a shorter title is padded
  // with zeros: here bytes 5 to 7, after "SHORT".
  EXPECT_EQ(Bytes(image.begin() + 5, image.begin() + 8), Bytes(3, 0));
  Expect_Sound(image);
}

TEST(DFSEdit, AnUnsoundDriveIsReadButNotChanged) {
  Bytes image = Build_Dfs(100, {{"A", 2, 512}, {"B", 3, 256}}); // B lies inside A
  CDFS_Editor editor(image);
  // A catalogue that fails the drive check can still be listed and read. B's sector 3 holds B's
  // pattern because Build_Dfs writes B after A. Every change is refused, even one that touches no
  // file.
  EXPECT_EQ(editor.drive_error(), Drive_Error::inconsistent);
  EXPECT_EQ(editor.files().size(), 2u);
  EXPECT_EQ(editor.read("B"), pattern(256, 2));
  EXPECT_EQ(Write(image, {"$.C", 0, 0, false, Bytes(1, 1)}).error, Edit_Error::unsound_drive);
  EXPECT_EQ(Apply(image, [&] { return CDFS_Editor(image).remove("*", true); }).error, Edit_Error::unsound_drive);
  EXPECT_EQ(Apply(image, [&] { return CDFS_Editor(image).set_boot_option(1); }).error, Edit_Error::unsound_drive);
}

TEST(DFSEdit, EditsARealDiscShorterThanItsCatalogueSays) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  std::ifstream in(Media_Path("discs/elite.ssd"), std::ios::binary);
  Bytes image{std::istreambuf_iterator<char>(in), {}};
  // The image holds 451 sectors but the catalogue declares 800; only sectors inside the image
  // count as free, and here there are none.
  ASSERT_EQ(image.size(), 451u * 256);
  const std::vector<File> before = Read_Dfs(image);
  // The catalogue declares 800 sectors, but the image ends after the last
  // file: there is no room in it.
  const Edit_Result full = Write(image, {"$.NEW", 0x1900, 0x8023, false, pattern(20000, 9)});
  EXPECT_EQ(full.error, Edit_Error::no_room);
  EXPECT_EQ(full.room.free, 0u);
  // Sixteen files of ten sectors make room for one of 79 sectors; they are
  // locked, as every file of this disc.
  EXPECT_EQ(Apply(image, [&] { return CDFS_Editor(image).remove("D.MO#", false); }).error, Edit_Error::locked);
  const Edit_Result removed = Apply(image, [&] { return CDFS_Editor(image).remove("D.MO#", true); });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed.names.size(), 16u);
  EXPECT_EQ(removed.changed, (std::vector<std::uint32_t>{0, 1})); // the catalogue alone
  // 20000 bytes need 79 sectors; the runs the removals freed are the only room, and the new file
  // lands at sector 38.
  ASSERT_TRUE(Write(image, {"$.NEW", 0x1900, 0x8023, false, pattern(20000, 9)}));
  CDFS_Editor editor(image);
  EXPECT_EQ(editor.match("$.NEW")[0].start, 38u);
  EXPECT_EQ(editor.read("$.NEW"), pattern(20000, 9));
  EXPECT_EQ(editor.files().size(), before.size() - 16 + 1);
  for (const File &file : before)
    if (file.name.rfind("D.MO", 0) != 0) {
      // Read_Dfs pads names with spaces, and trimming them gives the name to match; every file
      // that was not removed must read back byte for byte.
      const std::vector<Disc_File> found = editor.match(file.name.substr(0, file.name.find_last_not_of(' ') + 1));
      ASSERT_EQ(found.size(), 1u) << file.name;
      EXPECT_EQ(editor.read(found[0].name), file.bytes) << file.name;
    }
  Expect_Sound(image);
}

TEST(DFSEdit, EditsTheSecondSideOfADoubleSidedDiscByItsDriveNumber) {
  constexpr std::size_t side_size = 800 * 256;
  const Bytes empty = Empty_Dfs(800);
  Bytes disc = empty;
  disc.insert(disc.end(), empty.begin(), empty.end());
  // Drive 2 is the second side; the editor sees that side alone.
  const Drive_Name name = split_drive_name(":2.$.SIDE2");
  ASSERT_EQ(name.drive, 2u);
  // The editor sees only the second half of the buffer, so the sector numbers it reports count
  // from that side's start.
  const std::span<std::uint8_t> side = std::span<std::uint8_t>(disc).subspan(side_size, side_size);
  const Edit_Result result = CDFS_Editor(side).write_file({name.rest, 0x1900, 0x8023, false, pattern(300, 1)}, false);
  ASSERT_TRUE(result);
  // Sectors 0 and 1 are the catalogue, and 2 and 3 hold the 300 bytes.
  EXPECT_EQ(result.changed, (std::vector<std::uint32_t>{0, 1, 2, 3})); // from the side's start
  EXPECT_EQ(Bytes(disc.begin(), disc.begin() + side_size), empty);
  const std::vector<File> files = Read_Dfs_Drives(disc, side_size);
  ASSERT_EQ(files.size(), 1u);
  // The reader marks each name with the side it came from, counted from 0.
  EXPECT_EQ(files[0].name, "1:$.SIDE2  ");
  EXPECT_EQ(files[0].bytes, pattern(300, 1));
}

TEST(DFSEdit, CompactsInPlaceSoThatWhatDidNotFitFits) {
  Bytes image = Sample();
  ASSERT_TRUE(Apply(image, [&] { return CDFS_Editor(image).remove("D.MOB", false); }));
  ASSERT_TRUE(Apply(image, [&] { return CDFS_Editor(image).remove("ELITE", false); }));
  // Free: the runs the two files left and the rest of the disc.
  const std::uint32_t rest = 800 - 2 - (1 + 2 + 10 + 10 + 1);
  const Edit_Result refused = Write(image, {"$.BIG", 0, 0, false, Bytes((rest + 1) * 256, 1)});
  ASSERT_EQ(refused.error, Edit_Error::no_room);
  // The free space lies in ELITE's 12-sector hole at 3, MOB's 10-sector hole at 27 and the tail
  // from 48. The tail is the largest run: 774 - 22 = 752 sectors.
  EXPECT_EQ(refused.room.largest, rest * 256u - 12 * 256u - 10 * 256u);
  EXPECT_EQ(refused.room.after_compaction, rest * 256u);

  std::map<std::string, Bytes> before;
  for (const Disc_File &file : CDFS_Editor(image).files())
    before[file.name] = *CDFS_Editor(image).read(file.name);
  const Edit_Result compacted = Apply(image, [&] { return CDFS_Editor(image).compact(); });
  ASSERT_TRUE(compacted);
  EXPECT_EQ(compacted.changed.front(), 1u); // the start sectors in the catalogue, its names as they were
  Expect_Sound(image);
  CDFS_Editor editor(image);
  EXPECT_EQ(editor.room().largest, rest * 256u);
  for (const auto &[name, bytes] : before)
    EXPECT_EQ(editor.read(name), bytes) << name;
  // The 774-sector file fits only now that the free space is a single run.
  EXPECT_TRUE(Write(image, {"$.BIG", 0, 0, false, Bytes(rest * 256, 1)}));
  // A compacted drive compacts to itself.
  EXPECT_TRUE(Apply(image, [&] { return CDFS_Editor(image).compact(); }).changed.empty());
}
