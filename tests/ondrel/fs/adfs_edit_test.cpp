/*
 * Tests the ADFS editor. Each test builds an image with Empty_Adfs, Sample or a real disc, then
 * changes it through Write, Make or Edit, and checks the result in three ways: the returned
 * Edit_Result, a fresh CADFS_Editor or Read_Adfs over the changed bytes, and Expect_Sound, which
 * reloads the drive and checks its map and directories. Helpers build a new editor for every
 * operation, so each edit sees only what the previous one left in the image bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ondrel/fs/adfs_edit.h"
#include "ondrel/fs/adfs_listing.h"
#include "ondrel/fs/edit_support.h"
#include "support/disc_images.h"
#include "support/media.h"

using namespace ondrel;
using namespace disc_images;
using edit_support::Apply;

namespace {

// Uses the same constructor arguments as the model drive in the first test, so an edited image can
// be compared with the model byte for byte.
Bytes Empty_Adfs(std::uint32_t sectors) { return CADFS_Drive(sectors, 0x1234, 0).render(0xE5); }

// The editor is built inside the callback given to Apply, so each call works on a new editor over
// the image as it stands at that moment, and the operation's Edit_Result is passed back.
Edit_Result Edit(Bytes &image, const std::function<Edit_Result(CADFS_Editor &)> &operation) {
  return Apply(image, [&] {
    CADFS_Editor editor(image);
    return operation(editor);
  });
}

// The load and exec addresses are fixed and match the model's add_file calls. force is passed
// through to write_file; the locked tests show it lets a locked entry be replaced.
Edit_Result Write(Bytes &image, const std::string &name, const Bytes &bytes, bool locked = false,
                  bool force = false) {
  return Edit(image, [&](CADFS_Editor &e) { return e.write_file({name, 0xFFFF1900, 0xFFFF8023, locked, bytes}, force); });
}

// Paths may omit the leading "$.", as Sample's "GAMES" shows: they resolve from the root.
Edit_Result Make(Bytes &image, const std::string &path) {
  return Edit(image, [&](CADFS_Editor &e) { return e.make_directory(path); });
}

// The drive as it loads afresh: sound, the map's check bytes right, every
// directory's master sequence number the same at both ends and its entries
// in the order of their names.
void Expect_Sound(const Bytes &image) {
  // Loads from the whole image with the last argument false, so a fault anywhere in the image
  // fails the first assertion before the other checks run.
  CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  ASSERT_EQ(drive.check(), Drive_Error::none);
  // Recomputing the check bytes on a copy of the first two sectors and requiring no change proves
  // the editor left them correct.
  Bytes map(image.begin(), image.begin() + 512);
  Adfs_Checksums(map);
  EXPECT_EQ(map, Bytes(image.begin(), image.begin() + 512));
  for (const auto &[start, part] : drive.parts()) {
    if (part->kind() != CFS_Part::kind_directory)
      continue;
    auto &directory = static_cast<CADFS_Directory &>(*part);
    EXPECT_EQ(part->bytes()[0], part->bytes()[1274]) << start;
    // Starts at 1 so each entry can be compared with the one before it; a directory with zero or
    // one entries is not compared. Names are upper-cased first, so "b" and "B" sort together.
    for (std::int32_t i = 1; i < directory.used_entries(); ++i) {
      std::string a = directory.name_of(i - 1), b = directory.name_of(i);
      for (char &c : a)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char &c : b)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_LE(a, b) << start;
    }
  }
}

// Both overloads return sets, so comparisons ignore order and duplicates.
std::set<std::string> Names(const std::vector<std::string> &names) { return {names.begin(), names.end()}; }

// Keeps only the names, so locked flags, start sectors and other fields are not compared.
std::set<std::string> Names(const std::vector<Disc_File> &files) {
  std::set<std::string> names;
  for (const Disc_File &file : files)
    names.insert(file.name);
  return names;
}

// $.!BOOT, $.DOCS.README, $.GAMES.ELITE, $.GAMES.ELITE2 and the empty
// directory $.GAMES.OLD; the directories unlocked.
Bytes Sample() {
  Bytes image = Empty_Adfs(400);
  EXPECT_TRUE(Make(image, "GAMES"));
  EXPECT_TRUE(Make(image, "$.DOCS"));
  EXPECT_TRUE(Make(image, "$.GAMES.OLD"));
  EXPECT_TRUE(Write(image, "!BOOT", pattern(20, 1)));
  EXPECT_TRUE(Write(image, "$.GAMES.ELITE", pattern(3000, 2)));
  EXPECT_TRUE(Write(image, "$.GAMES.ELITE2", pattern(300, 3)));
  EXPECT_TRUE(Write(image, "$.DOCS.README", pattern(700, 4)));
  // Make leaves a new directory locked, as the first test shows. "*" reaches only the root's
  // entries, so $.GAMES.OLD needs its own call.
  EXPECT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_locked("*", false); }));
  EXPECT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.GAMES.OLD", false); }));
  return image;
}

} // namespace

TEST(ADFSEdit, WritesWhatTheDriveModelWritesForTheSameFiles) {
  // Allocation is first-fit from sector 7. GAMES takes 7 to 11. ELITE, 5000 bytes, takes 20
  // sectors from 12 to 31. README, 300 bytes, takes 2 sectors at 32 and 33. EMPTY has start 0. A
  // starts at 34. The editor must pick the same sectors.
  CADFS_Drive model(400, 0x1234, 0);
  ASSERT_EQ(model.add_directory(2, 7, "GAMES", "LR", "GAMES", 0, 0), Add_Result::added);
  ASSERT_EQ(model.add_file(7, 12, "ELITE", "WRL", 0xFFFF1900, 0xFFFF8023, 5000, pattern(5000, 1).data()),
            Add_Result::added);
  ASSERT_EQ(model.add_file(2, 32, "README", "WR", 0xFFFF1900, 0xFFFF8023, 300, pattern(300, 2).data()),
            Add_Result::added);
  ASSERT_EQ(model.add_file(2, 0, "EMPTY", "WR", 0xFFFF1900, 0xFFFF8023, 0, nullptr), Add_Result::added);
  ASSERT_EQ(model.add_directory(2, 34, "A", "LR", "A", 0, 0), Add_Result::added);

  Bytes image = Empty_Adfs(400);
  ASSERT_TRUE(Make(image, "GAMES"));
  ASSERT_TRUE(Write(image, "$.GAMES.ELITE", pattern(5000, 1), true));
  ASSERT_TRUE(Write(image, "README", pattern(300, 2)));
  ASSERT_TRUE(Write(image, "$.EMPTY", {}));
  ASSERT_TRUE(Make(image, "$.A"));
  // The editor's output must match the model's rendering byte for byte, including the access
  // strings, such as "WRL" for the locked ELITE.
  EXPECT_EQ(image, model.render(0xE5));
  Expect_Sound(image);

  // The root lists its entries by name; an independent reading finds every
  // file with its bytes.
  const std::vector<File> files = Read_Adfs(image);
  // Read_Adfs returns files only, so the directories GAMES and A do not appear in the list.
  std::vector<std::string> names;
  for (const File &file : files)
    names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"$.EMPTY", "$.GAMES.ELITE", "$.README"}));
  EXPECT_EQ(files[1].bytes, pattern(5000, 1));
  CADFS_Editor editor(image);
  const std::vector<Disc_File> elite = editor.match("$.GAMES.ELITE");
  ASSERT_EQ(elite.size(), 1u);
  EXPECT_TRUE(elite[0].locked);
  EXPECT_EQ(elite[0].load, 0xFFFF1900u);
  // read accepts a path without "$.". An empty file reads back as an empty buffer rather than as
  // nothing.
  EXPECT_EQ(editor.read("GAMES.ELITE"), pattern(5000, 1));
  EXPECT_EQ(editor.read("$.EMPTY"), Bytes());
  EXPECT_TRUE(editor.match("$.A")[0].directory);
  EXPECT_TRUE(editor.match("$.A")[0].locked); // as *CDIR makes a directory
}

TEST(ADFSEdit, ReplacesAndRefusesWhatDoesNotFitWithTheFigures) {
  Bytes image = Empty_Adfs(40); // free: sectors 7 to 39
  // A takes 10 sectors from 7 to 16 and B takes 5 sectors from 17 to 21, leaving 22 to 39 free.
  ASSERT_TRUE(Write(image, "A", Bytes(10 * 256, 1)));
  ASSERT_TRUE(Write(image, "B", Bytes(5 * 256, 2)));
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("A", false); }));
  // Free: 7 to 16 and 22 to 39.
  const Edit_Result result = Write(image, "C", Bytes(20 * 256, 3));
  // Worked figures: needed is 20×256 = 5120. Free is 10 + 18 = 28 sectors, or 7168 bytes. The
  // largest gap is 18 sectors, or 4608 bytes. Compaction would join the gaps into all 7168 bytes.
  EXPECT_EQ(result.error, Edit_Error::no_room);
  EXPECT_EQ(result.room.needed, 5120u);
  EXPECT_EQ(result.room.free, 7168u);
  EXPECT_EQ(result.room.largest, 4608u);
  EXPECT_EQ(result.room.after_compaction, 7168u);
  // B's own sectors join the two regions: 33 sectors from 7.
  const Edit_Result replaced = Write(image, "b", Bytes(33 * 256, 4));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(CADFS_Editor(image).match("$.b")[0].start, 7u);
  EXPECT_EQ(CADFS_Editor(image).room().free, 0u);
  Expect_Sound(image);

  ASSERT_TRUE(Write(image, "b", {}, true)); // 0 bytes, locked: the whole disc free again
  EXPECT_EQ(Write(image, "B", Bytes(1, 5)).error, Edit_Error::locked);
  // Passing force replaces the locked entry.
  EXPECT_TRUE(Write(image, "B", Bytes(1, 5), false, true));
  ASSERT_TRUE(Make(image, "D"));
  // Writing a file over a directory is refused, even though the directory is unlocked.
  EXPECT_EQ(Write(image, "D", Bytes(1, 5)).error, Edit_Error::is_directory);
  Expect_Sound(image);

  // 47 entries fill a directory.
  Bytes crowded = Empty_Adfs(100);
  for (int i = 0; i < 47; ++i)
    ASSERT_TRUE(Write(crowded, "F" + std::to_string(i), Bytes(10, 1)));
  EXPECT_EQ(Write(crowded, "MORE", Bytes(10, 1)).error, Edit_Error::directory_full);
  EXPECT_EQ(Make(crowded, "DIR").error, Edit_Error::directory_full);
  // Replacing an existing entry needs no new slot, so it still works in a full directory.
  EXPECT_TRUE(Write(crowded, "F7", Bytes(300, 2)));
  Expect_Sound(crowded);
}

TEST(ADFSEdit, RefusesNamesAndPathsAdfsCannotHold) {
  Bytes image = Sample();
  // Each bad name must be refused by both Write and Make with the same error. Because every case
  // fails, the image stays the same across the loop.
  const std::vector<std::pair<std::string, Edit_Error>> cases = {
      {"$.ELEVENCHARS", Edit_Error::name_too_long}, {"$.GAMES.ELEVENCHARS", Edit_Error::name_too_long},
      {"$.A*", Edit_Error::bad_name},               {"$.A B", Edit_Error::bad_name},
      {"$.A^", Edit_Error::bad_name},               {"$.A:B", Edit_Error::bad_name},
      {"$", Edit_Error::bad_name},                  {"$.", Edit_Error::bad_name},
      {"$.NOPE.FILE", Edit_Error::not_found},       {"$.!BOOT.FILE", Edit_Error::not_found},
      {"$.GAMES..X", Edit_Error::bad_name},
  };
  for (const auto &[name, error] : cases) {
    EXPECT_EQ(Write(image, name, Bytes(1, 1)).error, error) << name;
    EXPECT_EQ(Make(image, name).error, error) << name;
  }
  // The limit is ten characters: TENCHARSXY has ten, TENCHARSXYZ and ELEVENCHARS have eleven.
  EXPECT_EQ(Write(image, "$.TENCHARSXYZ", Bytes(1, 1)).error, Edit_Error::name_too_long);
  EXPECT_TRUE(Write(image, "$.TENCHARSXY", Bytes(1, 1)));
  EXPECT_EQ(Make(image, "$.GAMES").error, Edit_Error::exists);
}

TEST(ADFSEdit, RemovesByWildcardsLevelByLevel) {
  const Bytes sample = Sample();
  // The names field holds the entries removed on success. On failure it holds those that refused,
  // or the pattern itself when nothing matched.
  struct Case {
    const char *pattern;
    Edit_Error error;
    std::set<std::string> names; // removed, or those that refused
  };
  // "*" matches only the root's entries. Its two directories are not empty, so the result lists
  // them as refusing. "###" matches only the three-letter OLD among GAMES' entries.
  const std::vector<Case> cases = {
      {"GAMES.ELITE*", Edit_Error::none, {"$.GAMES.ELITE", "$.GAMES.ELITE2"}},
      {"$.*.ELITE", Edit_Error::none, {"$.GAMES.ELITE"}},
      {"*.README", Edit_Error::none, {"$.DOCS.README"}},
      {"!BOOT", Edit_Error::none, {"$.!BOOT"}},
      {"$.GAMES.OLD", Edit_Error::none, {"$.GAMES.OLD"}},
      {"$.GAMES.###", Edit_Error::none, {"$.GAMES.OLD"}},
      {"*", Edit_Error::not_empty, {"$.DOCS", "$.GAMES"}},
      {"ELITE", Edit_Error::not_found, {"$.ELITE"}},
      {"$.*.*.*", Edit_Error::not_found, {"$.*.*.*"}},
  };
  // Each case starts from its own copy of the sample, so removals never carry over between cases.
  for (const Case &c : cases) {
    Bytes image = sample;
    const std::set<std::string> before = Names(CADFS_Editor(image).files());
    const Edit_Result result = Edit(image, [&](CADFS_Editor &e) { return e.remove(c.pattern, false); });
    EXPECT_EQ(result.error, c.error) << c.pattern;
    EXPECT_EQ(Names(result.names), c.names) << c.pattern;
    // After a refused removal, the files left on the drive are not checked.
    if (!result)
      continue;
    std::set<std::string> left = before;
    for (const std::string &name : c.names)
      left.erase(name);
    EXPECT_EQ(Names(CADFS_Editor(image).files()), left) << c.pattern;
    Expect_Sound(image);
  }
  // With ELITE2 locked, "E*" reports only the locked entry as refusing. With force set, both
  // matched files are removed.
  Bytes image = sample;
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.GAMES.ELITE2", true); }));
  const Edit_Result locked = Edit(image, [](CADFS_Editor &e) { return e.remove("$.GAMES.E*", false); });
  EXPECT_EQ(locked.error, Edit_Error::locked);
  EXPECT_EQ(locked.names, std::vector<std::string>{"$.GAMES.ELITE2"});
  EXPECT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("$.GAMES.E*", true); }));
  Expect_Sound(image);
}

TEST(ADFSEdit, RenamesAndMovesFilesAndDirectories) {
  Bytes image = Sample();
  const auto rename = [&image](const std::string &from, const std::string &to, bool force = false) {
    return Edit(image, [&](CADFS_Editor &e) { return e.rename(from, to, force); });
  };
  // A rename may also move an entry to another directory; the contents read back unchanged from
  // the new path.
  ASSERT_TRUE(rename("$.GAMES.ELITE", "$.ZELITE"));
  EXPECT_EQ(CADFS_Editor(image).read("ZELITE"), pattern(3000, 2));
  ASSERT_TRUE(rename("$.GAMES.OLD", "$.DOCS.OLD"));
  // Renaming a directory moves everything under it, so README is now found under MANUALS.
  ASSERT_TRUE(rename("$.DOCS", "$.MANUALS"));
  EXPECT_EQ(CADFS_Editor(image).read("$.MANUALS.README"), pattern(700, 4));
  Expect_Sound(image);
  // The directory moved knows its new name and parent.
  CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  const std::vector<Disc_File> old = CADFS_Editor(image).match("$.MANUALS.OLD");
  const std::vector<Disc_File> manuals = CADFS_Editor(image).match("$.MANUALS");
  ASSERT_EQ(old.size(), 1u);
  // Inside a directory's sectors, offset 1238 holds the parent's start sector in three bytes, and
  // offset 1228 holds the first byte of the directory's name. The root's start is 2.
  const std::size_t at = std::size_t{old[0].start} * 256;
  EXPECT_EQ(get(image, at + 1238, 3), manuals[0].start);
  EXPECT_EQ(get(image, std::size_t{manuals[0].start} * 256 + 1238, 3), 2u);
  EXPECT_EQ(image[std::size_t{manuals[0].start} * 256 + 1228], 'M');

  // A directory cannot move into itself or into anything below it, however deep.
  EXPECT_EQ(rename("$.MANUALS", "$.MANUALS.OLD.X").error, Edit_Error::into_itself);
  EXPECT_EQ(rename("$.MANUALS", "$.MANUALS.X").error, Edit_Error::into_itself);
  EXPECT_EQ(rename("$.ZELITE", "$.!BOOT").error, Edit_Error::exists);
  EXPECT_EQ(rename("$.NOPE", "$.X").error, Edit_Error::not_found);
  EXPECT_EQ(rename("$.ZELITE", "$.NOPE.X").error, Edit_Error::not_found);
  EXPECT_EQ(rename("$.ZELITE", "$.ELEVENCHARS").error, Edit_Error::name_too_long);
  EXPECT_TRUE(rename("$.ZELITE", "$.zelite")); // its own name in another case
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.zelite", true); }));
  // A locked source needs force to be renamed, and the entry keeps its lock after the move.
  EXPECT_EQ(rename("$.zelite", "$.GAMES.ELITE").error, Edit_Error::locked);
  EXPECT_TRUE(rename("$.zelite", "$.GAMES.ELITE", true));
  EXPECT_TRUE(CADFS_Editor(image).match("$.GAMES.ELITE")[0].locked);
  Expect_Sound(image);
}

TEST(ADFSEdit, LocksTitlesAndSetsTheBootOption) {
  Bytes image = Sample();
  // A wildcard set_locked returns every entry it matched, directories included.
  const Edit_Result locked = Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.GAMES.*", true); });
  EXPECT_EQ(Names(locked.names), (std::set<std::string>{"$.GAMES.ELITE", "$.GAMES.ELITE2", "$.GAMES.OLD"}));
  for (const Disc_File &file : CADFS_Editor(image).match("$.GAMES.*"))
    EXPECT_TRUE(file.locked) << file.name;
  EXPECT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.GAMES.ELITE", false); }));
  EXPECT_FALSE(CADFS_Editor(image).match("$.GAMES.ELITE")[0].locked);
  EXPECT_EQ(Edit(image, [](CADFS_Editor &e) { return e.set_locked("$.NOPE", false); }).error, Edit_Error::not_found);

  // Titles hold at most 19 characters: "Nineteen characters" is accepted and the 20-character
  // title is refused.
  EXPECT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.set_title("Nineteen characters"); }));
  EXPECT_EQ(Edit(image, [](CADFS_Editor &e) { return e.set_title("Twenty characters..."); }).error,
            Edit_Error::name_too_long);
  const Edit_Result boot = Edit(image, [](CADFS_Editor &e) { return e.set_boot_option(2); });
  EXPECT_EQ(boot.changed, (std::vector<std::uint32_t>{1})); // the boot option and the check byte of sector 1
  // Boot options run from 0 to 3, so 4 is refused.
  EXPECT_EQ(Edit(image, [](CADFS_Editor &e) { return e.set_boot_option(4); }).error, Edit_Error::bad_option);
  CADFS_Drive drive(image.data(), static_cast<std::uint32_t>(image.size()), 0, false);
  // Reading the title and boot option back through adfs_summary checks them by a route other than
  // the editor's.
  const std::optional<CADFS_Listing> summary = adfs_summary(drive);
  EXPECT_EQ(summary->title, "Nineteen characters");
  EXPECT_EQ(summary->boot_option, 2u);
  Expect_Sound(image);
}

TEST(ADFSEdit, AnUnsoundOrShortDriveIsReadButNotChanged) {
  Bytes image = Sample();
  Bytes inconsistent = image;
  Adfs_Map(inconsistent, 400, {{7, 10}}); // the map says far less is free than is
  // The editor still opens an unsound drive and reports the fault; reads work, but every change is
  // refused.
  CADFS_Editor editor(inconsistent);
  EXPECT_EQ(editor.drive_error(), Drive_Error::inconsistent);
  EXPECT_EQ(editor.read("$.GAMES.ELITE"), pattern(3000, 2));
  EXPECT_EQ(Write(inconsistent, "X", Bytes(1, 1)).error, Edit_Error::unsound_drive);
  EXPECT_EQ(Edit(inconsistent, [](CADFS_Editor &e) { return e.set_title("T"); }).error, Edit_Error::unsound_drive);

  // An image that ends before the drive does: a write could land beyond it.
  Bytes short_image(image.begin(), image.begin() + 200 * 256);
  // The image holds only 200 of the drive's 400 sectors, so the drive error is missing and a Make
  // is refused before it can touch anything.
  EXPECT_EQ(CADFS_Editor(short_image).drive_error(), Drive_Error::missing);
  EXPECT_EQ(Make(short_image, "X").error, Edit_Error::unsound_drive);
}

TEST(ADFSEdit, EditsARealDisc) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  std::ifstream in(Media_Path("discs/masterwelcome.adl"), std::ios::binary);
  const Bytes interlaced{std::istreambuf_iterator<char>(in), {}};
  // The file on disc interleaves its sectors, so it is deinterlaced before it is edited.
  Bytes image = Deinterlace(interlaced, 4096);
  const std::vector<File> before = Read_Adfs(image);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(CADFS_Editor(image).drive_error(), Drive_Error::none);
  // The root holds 46 entries: one file more fills it.
  ASSERT_TRUE(Write(image, "$.NEWFILE", pattern(10000, 9)));
  EXPECT_EQ(Make(image, "$.NEWDIR").error, Edit_Error::directory_full);
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.rename("$.NEWFILE", "$.HELP.MOVED", false); }));
  EXPECT_EQ(CADFS_Editor(image).read("$.HELP.MOVED"), pattern(10000, 9));
  ASSERT_TRUE(Make(image, "$.NEWDIR"));
  Expect_Sound(image);
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("$.HELP.MOVED", false); }));
  // NEWDIR was made locked, so removing it needs force.
  EXPECT_EQ(Edit(image, [](CADFS_Editor &e) { return e.remove("$.NEWDIR", false); }).error, Edit_Error::locked);
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("$.NEWDIR", true); }));
  // After each addition is undone, every original file must read back exactly as before.
  EXPECT_EQ(Read_Adfs(image), before); // every file of the disc as it was
  Expect_Sound(image);
}

TEST(ADFSEdit, CompactsInPlaceSoThatWhatDidNotFitFits) {
  Bytes image = Sample();
  // Removing ELITE and OLD leaves holes below the remaining files, so the largest gap is smaller
  // than the total free space.
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("$.GAMES.ELITE", false); }));
  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.remove("$.GAMES.OLD", false); }));
  const Edit_Room room = CADFS_Editor(image).room();
  ASSERT_LT(room.largest, room.free);
  // Records every file's contents so that compaction can be shown to move data without changing
  // it.
  std::map<std::string, Bytes> before;
  for (const Disc_File &file : CADFS_Editor(image).files())
    if (!file.directory)
      before[file.name] = *CADFS_Editor(image).read(file.name);
  // A file the size of all the free space cannot fit while that space is split.
  ASSERT_EQ(Write(image, "$.BIG", Bytes(room.free, 1)).error, Edit_Error::no_room);

  ASSERT_TRUE(Edit(image, [](CADFS_Editor &e) { return e.compact(); }));
  Expect_Sound(image);
  CADFS_Editor editor(image);
  // After compaction all the free space forms one region, so the earlier refused write now fits
  // and leaves nothing free.
  EXPECT_EQ(editor.room().largest, room.free);
  for (const auto &[name, bytes] : before)
    EXPECT_EQ(editor.read(name), bytes) << name;
  EXPECT_TRUE(Write(image, "$.BIG", Bytes(room.free, 1)));
  EXPECT_EQ(CADFS_Editor(image).room().free, 0u);
}
