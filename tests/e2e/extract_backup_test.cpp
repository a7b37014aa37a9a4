// EXTRACT and BACKUP on card images: the host files they write, the restore
// script, names that no script line can carry, failures that name the file,
// and the round trip from a card through a backup onto a fresh card.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using Bytes = std::vector<std::uint8_t>;
using disc_images::Build_Dfs;
using disc_images::Deinterlace;
using disc_images::File;
using disc_images::Interlace_Sides;
using disc_images::Read_Dfs;
namespace fs = std::filesystem;

constexpr std::uint32_t dfs_track = 2560, adfs_track = 4096;

// Recognisable bytes that differ from one object to the next.
Bytes Data(std::size_t length, std::uint32_t seed) {
  Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k)
    bytes[k] = static_cast<std::uint8_t>(seed * 37 + k * 11 + (k >> 9));
  return bytes;
}

// The interlaced form of a side-after-side image of two 80-track sides, of
// the same length: track t of side s goes to position 2t + s; what lies
// outside the image on either side holds 0xE5.
Bytes Interlaced(const Bytes &sides, std::size_t track) {
  Bytes out(sides.size(), 0xE5);
  for (std::size_t k = 0; k < 160; ++k) {
    const std::size_t from = (k % 2) * 80 * track + (k / 2) * track, to = k * track;
    for (std::size_t b = 0; b < track && from + b < sides.size() && to + b < out.size(); ++b)
      out[to + b] = sides[from + b];
  }
  return out;
}

// A catalogue record of a file object.
Card_Record File_Record(const std::string &name, std::uint16_t load, std::uint16_t exec) {
  Card_Record record = Record(5, 0, name);
  record.load = load;
  record.exec = exec;
  return record;
}

class Extract_Backup : public Card_Run_Test {
protected:
  static std::vector<std::string> Script_Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
      lines.push_back(line);
    return lines;
  }

  // Runs the program on the card image that the last Run_On left behind.
  Run_Result Run_Again(const std::vector<std::string> &script) const {
    std::vector<std::string> arguments{"-dcard.img"};
    for (const std::string &line : script) {
      arguments.push_back("-c");
      arguments.push_back(line);
    }
    return Run(arguments);
  }

  // Runs the script that a BACKUP into the folder save wrote, from inside
  // that folder, onto a fresh blank card image of the sample card's size
  // (fresh.img of the working directory), given a header with -x -f.
  // Returns the run.
  Run_Result Restore() {
    Write_Bytes("fresh.img", Bytes(card_size, 0));
    Run_From("save");
    const Run_Result result = Run({"-d../fresh.img", "-x", "-f", "script"});
    Run_From("");
    return result;
  }

  static std::string Restore_Error() { return Error_Text("warning", "Flash card global header has wrong signature"); }

  // Decompresses a gzip file of the media folder into the working directory.
  void Gunzip(const std::string &relative, const std::string &name) const {
    const std::string command = "gzip -dc '" + Media_Path(relative).string() + "' > '" + Path(name).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The records of a card in a fixed order that does not depend on where
  // the objects lie: by type, subtype and name.
  static std::vector<Card_Record> Sorted_Records(const Card_Image &card) {
    std::vector<Card_Record> records = card.Records();
    std::sort(records.begin(), records.end(), [](const Card_Record &x, const Card_Record &y) {
      return std::tie(x.type, x.subtype, x.name) < std::tie(y.type, y.subtype, y.name);
    });
    return records;
  }

  // Expects two cards to hold the same objects: the same catalogue records
  // but for the addresses, the same data (with its padding), and on each
  // card an object header sector that repeats the record.
  static void Expect_Same_Objects(const Card_Image &original, const Card_Image &restored) {
    const std::vector<Card_Record> a = Sorted_Records(original), b = Sorted_Records(restored);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      Card_Record moved = b[i];
      moved.address = a[i].address;
      EXPECT_EQ(moved, a[i]) << "record " << i;
      const std::uint32_t allocated = Card_Image::Allocated(a[i].size);
      EXPECT_TRUE(original.Bytes(a[i].address, allocated) == restored.Bytes(b[i].address, allocated))
          << a[i].name << ": data differ";
      EXPECT_EQ(original.Sector(a[i].address - 512), Card_Image::Object_Header_Sector(a[i])) << a[i].name;
      EXPECT_EQ(restored.Sector(b[i].address - 512), Card_Image::Object_Header_Sector(b[i])) << b[i].name;
    }
    // The objects take the same room below the top of each card.
    EXPECT_EQ(original.bytes().size() - original.Free_Pointer(), restored.bytes().size() - restored.Free_Pointer());
  }
};

TEST_F(Extract_Backup, ExtractWritesEveryKindAsStoredAndLeavesTheCardAlone) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a file name that ends in a space");
  Card_Image card = Sample_Card();
  card.Add_Object(Record(2, 0, "EMPTY"), {});
  card.Add_Object(Record(3, 4, "HD"), Data(3000, 9));
  Write_Bytes("stale", Bytes(70000, 1)); // an existing longer file is truncated
  Write_Bytes("empty.bin", Bytes(10, 1));
  const Run_Result result =
      Run_On(card, {},
             {"EXTRACT FS 5 fs.rom", "EXTRACT TOOL a a.bin", "EXTRACT MEDIUM games games.img",
              "EXTRACT DFS DISC IGAMES games.dsd", "EXTRACT DFS DISC N games sides.ssd", "EXTRACT TAPE Y stale",
              "DO SHRINK", "EXTRACT UE 7 my ue.bin ", "EXTRACT FILE NOTES notes", "EXTRACT TOOL EMPTY empty.bin",
              "EXTRACT ZIRVA DISC hd hd.img", "EXTRACT TOOL C twice", "EXTRACT TOOL A twice"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, ""); // the interlaced copy of a 1024-byte disc lacks none of its bytes
  const std::uint32_t count = card.Entry_Count();
  EXPECT_EQ(result.out, Banner + Reading + Updating() +
                            Card_Info(count, count, card.Free_Pointer(), card_size - card.Free_Pointer()) +
                            Executing("Extracting FS ''\nExtracting tool 'A'\nExtracting DFS disc 'GAMES'\n"
                                      "Extracting DFS disc 'GAMES'\nExtracting DFS disc 'GAMES'\nExtracting tape 'Y'\n"
                                      "Extracting UE ''\nExtracting file 'notes'\nExtracting tool 'EMPTY'\n"
                                      "Extracting ZIRVA disc 'HD'\nExtracting tool 'C'\nExtracting tool 'A'\n") +
                            Finished);
  EXPECT_EQ(Read_Bytes("fs.rom"), Filled(16384, 0x11));
  EXPECT_EQ(Read_Bytes("a.bin"), Filled(5000, 0x22));
  EXPECT_EQ(Read_Bytes("games.img"), Filled(1024, 0x44));
  EXPECT_EQ(Read_Bytes("sides.ssd"), Filled(1024, 0x44));
  EXPECT_EQ(Read_Bytes("games.dsd"), Interlaced(Filled(1024, 0x44), dfs_track));
  EXPECT_EQ(Read_Bytes("stale"), Filled(600, 0x55));
  EXPECT_EQ(Read_Bytes("my ue.bin "), Filled(4096, 0x66)); // the file name keeps its blanks
  EXPECT_EQ(Read_Bytes("notes"), Filled(1000, 0x77));      // the length, not the 1024 bytes stored
  EXPECT_EQ(Read_Bytes("empty.bin"), Bytes{});
  EXPECT_EQ(Read_Bytes("hd.img"), Data(3000, 9));
  EXPECT_EQ(Read_Bytes("twice"), Filled(5000, 0x22)); // the later line's copy remains
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Extract_Backup, ExtractFailuresNameTheObjectOrTheFile) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a limit on the size of the files a run writes");
  const std::string No_Folder = "there is no folder 'no/dir': make it first, or name a folder that exists";
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"EXTRACT FS 6 out", "line 1.1: an FS #6 does not exist"},
      {"EXTRACT TOOL OLD out", "line 1.1: a tool named 'OLD' does not exist"},       // deleted
      {"EXTRACT DFS DISC N Y out", "line 1.1: a DFS disc named 'Y' does not exist"}, // a tape
      {"EXTRACT UE 8 out", "line 1.1: an UE #8 does not exist"},
      {"EXTRACT TOOL A no/dir/out", "cannot open file 'no/dir/out' note: " + No_Folder},
      {"EXTRACT DFS DISC I GAMES no/dir/out", "cannot open file 'no/dir/out' note: " + No_Folder},
      // the files of the run may not grow beyond 512 bytes: as a full disk
      {"EXTRACT TOOL A out", "cannot write file 'out': File too large"},
      {"EXTRACT DFS DISC I GAMES out", "cannot write file 'out': File too large"},
  };
  Limit_File_Size(512);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const Run_Result result = Run_On(Sample_Card(), {}, {c.line});
    EXPECT_EQ(result.status, 1) << result;
    const std::vector<std::string> messages = Messages(result.err);
    ASSERT_FALSE(messages.empty()) << result;
    EXPECT_EQ(messages.back(), "fatal error: " + c.message);
    EXPECT_FALSE(Exists("out"));
    EXPECT_EQ(Card_After().bytes(), Sample_Card().bytes());
  }
}

// A double-sided disc stored with its sides shrunk (side 1 right after side
// 0) comes out interlaced with each side at its own place, so that both
// drives read; a real disc round trip, then discs built to the byte.
TEST_F(Extract_Backup, AShrunkDoubleSidedDiscComesOutWithBothSidesInPlace) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("discs/pan141.dsd", "pan141.dsd");
  ASSERT_EQ(Run_On(Card_Image(4 * card_size), {}, {"DO SHRINK", "ADD DFS DISC I PAN pan141.dsd"}).status, 0);
  const Run_Result result = Run_Again({"EXTRACT DFS DISC I PAN pan.dsd"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  const Bytes original = Deinterlace(Read_Bytes("pan141.dsd"), dfs_track);
  const Bytes copy = Deinterlace(Read_Bytes("pan.dsd"), dfs_track);
  for (const std::size_t side : {0u, 1u}) {
    const std::vector<File> files = Read_Dfs(copy, side * 204800);
    EXPECT_FALSE(files.empty()) << "side " << side;
    EXPECT_EQ(files, Read_Dfs(original, side * 204800)) << "side " << side;
  }
}

TEST_F(Extract_Backup, OnlyACertainTwoSidedDiscIsPlacedBySides) {
  // Side 0 of 31 sectors (not a whole track), side 1 of 52.
  const Bytes side0 = Build_Dfs(31, {{"ONE", 2, 7000}}), side1 = Build_Dfs(52, {{"THREE", 49, 700}, {"TWO", 2, 12000}});
  Bytes two_sides = side0;
  two_sides.insert(two_sides.end(), side1.begin(), side1.end());
  Bytes three_drives = two_sides; // a third drive: no double-sided disc
  three_drives.insert(three_drives.end(), side0.begin(), side0.end());
  Bytes trailing = two_sides; // bytes after side 1 that are no filler
  trailing.insert(trailing.end(), 512, 0x77);
  Bytes padded = two_sides; // filler after side 1 is fine
  padded.insert(padded.end(), 512, 0xE5);
  const Bytes single = Build_Dfs(40, {{"ONE", 2, 7000}});
  Card_Image card(4 * card_size);
  card.Add_Object(Record(3, 1, "TWO"), two_sides);
  card.Add_Object(Record(3, 1, "PADDED"), padded);
  card.Add_Object(Record(3, 1, "THREE"), three_drives);
  card.Add_Object(Record(3, 1, "TRAILING"), trailing);
  card.Add_Object(Record(3, 1, "SINGLE"), single);
  card.Add_Object(Record(3, 2, "ADFS"), two_sides);
  const Run_Result result =
      Run_On(card, {},
             {"EXTRACT DFS DISC I TWO two.dsd", "EXTRACT DFS DISC I PADDED padded.dsd", "EXTRACT DFS DISC I THREE three.dsd",
              "EXTRACT DFS DISC I TRAILING trailing.dsd", "EXTRACT DFS DISC I SINGLE single.dsd",
              "EXTRACT ADFS DISC I ADFS adfs.adl"});
  ASSERT_EQ(result.status, 0) << result;
  // Both sides in place, up to the end of side 1's sixth track.
  const Bytes both = Interlace_Sides(side0, side1, dfs_track);
  EXPECT_EQ(both.size(), 12u * dfs_track);
  EXPECT_EQ(Read_Bytes("two.dsd"), both);
  EXPECT_EQ(Read_Bytes("padded.dsd"), both);
  // Everything else as the fixed geometry places it, with the warning of the
  // bytes it loses.
  EXPECT_EQ(Read_Bytes("three.dsd"), Interlaced(three_drives, dfs_track));
  EXPECT_EQ(Read_Bytes("trailing.dsd"), Interlaced(trailing, dfs_track));
  EXPECT_EQ(Read_Bytes("single.dsd"), Interlaced(single, dfs_track));
  EXPECT_EQ(Read_Bytes("adfs.adl"), Interlaced(two_sides, adfs_track));
  const std::vector<std::string> messages = Messages(result.err);
  ASSERT_EQ(messages.size(), 4u) << result;
  EXPECT_NE(messages[0].find("line 3.1: DFS disc 'THREE' is not a full-size image"), std::string::npos);
  EXPECT_NE(messages[1].find("line 4.1: DFS disc 'TRAILING' is not a full-size image"), std::string::npos);
  EXPECT_NE(messages[2].find("line 5.1: DFS disc 'SINGLE' is not a full-size image"), std::string::npos);
  EXPECT_NE(messages[3].find("line 6.1: ADFS disc 'ADFS' is not a full-size image"), std::string::npos);
}

TEST_F(Extract_Backup, InterlacedExtractPutsEachTrackWhereAFullImageHasIt) {
  Card_Image card(4 * card_size);
  const Bytes dfs = Data(409600, 1), adfs = Data(655360, 2), shrunk = Data(81920, 3);
  card.Add_Object(Record(3, 1, "FULL"), dfs);
  card.Add_Object(Record(3, 2, "BIG"), adfs);
  card.Add_Object(Record(3, 1, "SMALL"), shrunk);
  const Bytes blown_up = Data(409600 + 1000, 4);
  card.Add_Object(Record(3, 1, "LARGE"), blown_up);
  const Run_Result result = Run_On(card, {},
                                   {"EXTRACT DFS DISC I FULL full.dsd", "EXTRACT ADFS DISC I BIG big.adl",
                                    "EXTRACT DFS DISC I SMALL small.dsd", "EXTRACT DFS DISC I LARGE large.dsd"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(Messages(result.err),
            (std::vector<std::string>{"warning: line 3.1: DFS disc 'SMALL' is not a full-size image (81920 bytes, not "
                                      "409600): its interlaced copy is incomplete, 40960 of its bytes are not in it",
                                      "warning: line 4.1: DFS disc 'LARGE' is not a full-size image (410600 bytes, "
                                      "not 409600): its interlaced copy is incomplete, 1000 of its bytes are not in "
                                      "it"}));
  const Bytes full = Read_Bytes("full.dsd");
  ASSERT_EQ(full.size(), dfs.size());
  for (std::size_t t : {0u, 1u, 40u, 79u})
    for (std::size_t s : {0u, 1u})
      EXPECT_TRUE(std::equal(full.begin() + static_cast<long>((2 * t + s) * dfs_track),
                             full.begin() + static_cast<long>((2 * t + s + 1) * dfs_track),
                             dfs.begin() + static_cast<long>(s * 204800 + t * dfs_track)))
          << "side " << s << " track " << t;
  EXPECT_EQ(full, Interlaced(dfs, dfs_track));
  EXPECT_EQ(Read_Bytes("big.adl"), Interlaced(adfs, adfs_track));
  // Side 0's tracks 0 to 15 at the even positions, 0xE5 at the odd ones;
  // tracks 16 to 31 fall outside the copy.
  Bytes expected(81920, 0xE5);
  for (std::size_t t = 0; t < 16; ++t)
    std::copy_n(shrunk.begin() + static_cast<long>(t * dfs_track), dfs_track,
                expected.begin() + static_cast<long>(2 * t * dfs_track));
  EXPECT_EQ(Read_Bytes("small.dsd"), expected);
  // Beyond the full size there are no tracks: the copy ends in filler.
  EXPECT_EQ(Read_Bytes("large.dsd"), Interlaced(blown_up, dfs_track));
}

TEST_F(Extract_Backup, RealInterlacedImagesComeBackIdentical) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  const struct {
    const char *file, *type;
    std::size_t track;
  } discs[] = {{"pan141.dsd", "DFS DISC", dfs_track},
               {"masterwelcome.adl", "ADFS DISC", adfs_track},
               {"armeval1.adl", "ADFS DISC", adfs_track}};
  std::vector<std::string> adds, extracts;
  for (const auto &d : discs) {
    Copy_Media(std::string("discs/") + d.file, d.file);
    adds.push_back(std::string("ADD ") + d.type + " I " + d.file + " " + d.file);
    extracts.push_back(std::string("EXTRACT ") + d.type + " I " + d.file + " out/" + d.file);
    extracts.push_back(std::string("EXTRACT ") + d.type + " N " + d.file + " out/" + d.file + ".sides");
  }
  fs::create_directory(Path("out"));
  Run_Result result = Run_On(Card_Image(4 * card_size), {}, adds);
  ASSERT_EQ(result.status, 0) << result;
  result = Run_Again(extracts);
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  for (const auto &d : discs) {
    SCOPED_TRACE(d.file);
    const Bytes original = Read_Bytes(d.file);
    const Bytes copy = Read_Bytes(std::string("out/") + d.file);
    EXPECT_TRUE(copy == original);
    // The stored image is side after side; interlacing it again gives the file.
    const Bytes sides = Read_Bytes(std::string("out/") + d.file + ".sides");
    EXPECT_EQ(sides.size(), original.size());
    EXPECT_TRUE(Interlaced(sides, d.track) == original);
  }
}

TEST_F(Extract_Backup, BackupNumbersEveryEntryAndIgnoresDeletedAndUnknownOnes) {
  Card_Image card(card_size);
  card.Add_Object(Record(2, 0, "EDIT"), Data(5000, 1));
  card.Add_Object(Record(2, 0, "OLDTOOL", 1), Data(600, 2));
  card.Add_Object(Record(3, 1, "GAMES"), Data(2560, 3));
  card.Add_Object(Record(7, 0, "X"), Data(100, 4));
  card.Add_Object(Record(3, 0, "ANY"), Data(100, 5));
  card.Add_Object(File_Record("LOADER", 0x1900, 0x8023), Data(1000, 6));
  card.Add_Object(Record(3, 2, "WORK"), Data(1024, 7));
  card.Add_Object(Record(3, 3, "ELITE"), {0x2A, 1, 2, 0x7A});
  card.Add_Object(Record(4, 7, "UE #7"), Data(4096, 8));
  card.Add_Object(Record(3, 4, "HD"), {});
  const Run_Result result = Run_On(card, {}, {"BACKUP save"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  const std::uint32_t count = card.Entry_Count();
  EXPECT_EQ(result.out, Banner + Reading + Updating() +
                            Card_Info(count, count, card.Free_Pointer(), card_size - card.Free_Pointer()) +
                            Executing("Backing up tool 'EDIT'\n"
                                      "Ignoring deleted type 2 object 'OLDTOOL'\n"
                                      "Backing up DFS disc 'GAMES'\n"
                                      "Ignoring unknown type 7 object 'X'\n"
                                      "Ignoring unknown type 3 object 'ANY'\n"
                                      "Backing up file 'LOADER'\n"
                                      "Backing up ADFS disc 'WORK'\n"
                                      "Backing up tape 'ELITE'\n"
                                      "Backing up UE 'UE #7'\n"
                                      "Backing up ZIRVA disc 'HD'\n") +
                            Finished);
  EXPECT_EQ(Read_Text("save/script"), "ADD TOOL EDIT 00000000\n"
                                      "ADD DFS DISC N GAMES 00000002\n"
                                      "ADD FILE LOADER 1900 8023 00000005\n"
                                      "ADD ADFS DISC N WORK 00000006\n"
                                      "ADD TAPE ELITE 00000007\n"
                                      "ADD UE 7 00000008\n"
                                      "ADD ZIRVA DISC HD 00000009\n");
  std::set<std::string> files;
  for (const fs::directory_entry &file : fs::directory_iterator(Path("save")))
    files.insert(file.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"script", "00000000", "00000002", "00000005", "00000006", "00000007",
                                          "00000008", "00000009"}));
  EXPECT_EQ(Read_Bytes("save/00000000"), Data(5000, 1));
  EXPECT_EQ(Read_Bytes("save/00000002"), Data(2560, 3));
  EXPECT_EQ(Read_Bytes("save/00000005"), Data(1000, 6)); // the file's length
  EXPECT_EQ(Read_Bytes("save/00000007"), (Bytes{0x2A, 1, 2, 0x7A}));
  EXPECT_EQ(Read_Bytes("save/00000009"), Bytes{});
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Extract_Backup, BackupDirectoriesAreMadeOnceAndUsedAsTheyAre) {
  // An empty card: an empty script and nothing else.
  Run_Result result = Run_On(Card_Image(card_size), {}, {"BACKUP empty"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(Read_Text("empty/script"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("empty")), fs::directory_iterator()), 1);

  // The name is the rest of the line, blanks and a final slash included; an
  // existing directory is used, and a second BACKUP into it starts again at
  // 00000000 and replaces the first one's files (of the same contents).
  // A directory that holds files but no backup is not used: no file the
  // backup did not write is replaced.
  fs::create_directory(Path("my cards"));
  Write_Text("my cards/keep", "x");
  Write_Text("my cards/00000001", "mine");
  result = Run_On(Sample_Card(), {}, {"BACKUP my cards/"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: directory 'my cards/' holds '00000001', "
                                                           "which this backup did not write note: back up into a "
                                                           "new or empty directory"});
  EXPECT_EQ(Read_Text("my cards/00000001"), "mine");
  fs::remove(Path("my cards/00000001"));
  fs::remove(Path("my cards/keep"));
  result = Run_On(Sample_Card(), {}, {"BACKUP my cards/", "BACKUP  my cards"});
  ASSERT_EQ(result.status, 0) << result;
  const std::string script = Read_Text("my cards/script");
  // FS 5 holds no known ROM and tape Y no tape data: comment lines for both.
  EXPECT_EQ(Script_Lines(script).size(), 7u) << script;
  EXPECT_EQ(Script_Lines(script)[1], "ADD TOOL A 00000001");
  EXPECT_EQ(Read_Bytes("my cards/00000001"), Filled(5000, 0x22));
  EXPECT_FALSE(Exists("my cards/00000003")); // the deleted tool
}

TEST_F(Extract_Backup, BackupFailuresNameTheDirectoryOrTheFile) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a limit on the size of the files a run writes");
  Write_Text("plain", "a file, not a directory");
  const struct {
    std::string directory;
    std::string message;
  } cases[] = {
      {"no/such/dir",
       "cannot create directory 'no/such/dir' note: there is no folder 'no/such': make it first, or name a folder "
       "that exists"},
      {"plain", "cannot create directory 'plain' note: a file named 'plain' is in the way: name another folder"},
      // the files of the run may not grow beyond 512 bytes: as a full disk;
      // the FS ROM in 00000000 is larger
      {"full", "cannot write file 'full/00000000': File too large"},
  };
  Limit_File_Size(512);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directory);
    const Run_Result result = Run_On(Sample_Card(), {}, {"BACKUP " + c.directory});
    EXPECT_EQ(result.status, 1) << result;
    const std::vector<std::string> messages = Messages(result.err);
    ASSERT_FALSE(messages.empty()) << result;
    EXPECT_EQ(messages.back(), "fatal error: " + c.message);
    EXPECT_EQ(result.out.find("Finished"), std::string::npos);
  }
  EXPECT_FALSE(Exists("full/script"));
  Limit_File_Size(0);
  if (::geteuid() != 0) { // the superuser may write anywhere
    fs::create_directory(Path("locked"));
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const Run_Result result = Run_On(Sample_Card(), {}, {"BACKUP locked/save"});
    EXPECT_EQ(result.status, 1) << result;
    // The note gives the system's reason, in the system's words.
    EXPECT_EQ(Messages(result.err).back().rfind("fatal error: cannot create directory 'locked/save' note: ", 0), 0u)
        << result;
    fs::permissions(Path("locked"), fs::perms::owner_all);
  }
}

// Entries that software other than Teskuio may leave on a card. No ADD line
// can carry them as they are, so they get a comment line and a warning;
// their data is still backed up, and the script still runs.
TEST_F(Extract_Backup, EntriesNoAddLineCanCarryGetACommentAndAWarning) {
  Card_Image card(card_size);
  const std::string long_name(38, 'F');
  card.Add_Object(Record(2, 0, "A B"), Data(100, 1));
  card.Add_Object(Record(2, 0, "LINE\nFEED"), Data(100, 2));
  card.Add_Object(Record(3, 3, "\xE9t\xE9"), {0x2A, 3});
  card.Add_Object(Record(2, 0, ""), Data(100, 4));
  card.Add_Object(File_Record(long_name, 0, 0x8023), Data(100, 5));
  card.Add_Object(Record(2, 0, "dup"), Data(100, 6));
  card.Add_Object(Record(2, 0, "DUP"), Data(100, 7));
  card.Add_Object(Record(3, 1, "Dup"), Data(256, 8)); // tools and media have names of their own
  card.Add_Object(Record(3, 2, "dup"), Data(256, 8)); // all media share one
  card.Add_Object(Record(3, 3, "T"), {0x7A});
  card.Add_Object(Record(4, 1, "UE #1"), Data(100, 9));
  card.Add_Object(Record(1, 82, "DFS 2.26"), Data(16384, 10));
  card.Add_Object(Record(1, 0, "<unknown FS>"), Data(16384, 11));
  card.Add_Object(Record(1, 100, "<unknown FS>"), Data(16384, 12)); // restorable: 100 is no known number
  card.Add_Object(Record(1, 100, "<unknown FS>"), Data(16384, 13));
  Card_Record odd_file = File_Record("ODD", 0x1900, 0x1900);
  odd_file.size = 2048;
  card.Add_Object(odd_file, Data(1000, 14));
  card.Add_Object(Record(3, 2, "ODDSIZE"), Data(1000, 15));
  const Run_Result result = Run_On(card, {}, {"BACKUP save"});
  ASSERT_EQ(result.status, 0) << result;
  const auto lost = [](const std::string &what, const std::string &number, const std::string &why) {
    return "warning: line 1.1: " + what + " is backed up in " + number + ", but no ADD line can restore it: " + why +
           "; the script has a comment line in its place";
  };
  const std::string name_chars = "its name holds a blank or a byte outside printable ASCII";
  EXPECT_EQ(Messages(result.err),
            (std::vector<std::string>{
                lost("tool 'A B'", "00000000", name_chars),
                lost("tool 'LINE\\x0aFEED'", "00000001", name_chars),
                lost("tape '\\xe9t\\xe9'", "00000002", name_chars),
                lost("tool ''", "00000003", "its name is empty"),
                lost("file '" + long_name + "'", "00000004", "its name is longer than 37 characters"),
                lost("tool 'DUP'", "00000006", "an earlier object of the script has its name"),
                lost("ADFS disc 'dup'", "00000008", "an earlier object of the script has its name"),
                lost("tape 'T'", "00000009", "its data is not raw tape data, which begins with '*'"),
                lost("UE 'UE #1'", "00000010", "a UE block must be 4096 bytes"),
                lost("FS 'DFS 2.26'", "00000011", "its ROM is not the known FS #82"),
                lost("FS '<unknown FS>'", "00000012", "ADD takes FS number 0 as a request to recognise the ROM"),
                lost("FS '<unknown FS>'", "00000014", "an earlier object of the script has its number"),
                "warning: line 1.1: file 'ODD' is backed up in 00000015, but its ADD line restores it with another "
                "size: its size is not its length rounded up to 512",
                "warning: line 1.1: ADFS disc 'ODDSIZE' is backed up in 00000016, but its ADD line restores it with "
                "another size: its size is not a multiple of 256, so ADD pads it with 0xE5 bytes",
            }))
      << result;
  const std::string script = Read_Text("save/script");
  EXPECT_EQ(script,
            "# not restored: tool 'A B' in 00000000: " + name_chars + "\n" +
                "# not restored: tool 'LINE\\x0aFEED' in 00000001: " + name_chars + "\n" +
                "# not restored: tape '\\xe9t\\xe9' in 00000002: " + name_chars + "\n" +
                "# not restored: tool '' in 00000003: its name is empty\n"
                "# not restored: file '" +
                long_name +
                "' in 00000004: its name is longer than 37 characters\n"
                "ADD TOOL dup 00000005\n"
                "# not restored: tool 'DUP' in 00000006: an earlier object of the script has its name\n"
                "ADD DFS DISC N Dup 00000007\n"
                "# not restored: ADFS disc 'dup' in 00000008: an earlier object of the script has its name\n"
                "# not restored: tape 'T' in 00000009: its data is not raw tape data, which begins with '*'\n"
                "# not restored: UE 'UE #1' in 00000010: a UE block must be 4096 bytes\n"
                "# not restored: FS 'DFS 2.26' in 00000011: its ROM is not the known FS #82\n"
                "# not restored: FS '<unknown FS>' in 00000012: ADD takes FS number 0 as a request to recognise "
                "the ROM\n"
                "ADD FS 100 00000013\n"
                "# not restored: FS '<unknown FS>' in 00000014: an earlier object of the script has its number\n"
                "ADD FILE ODD 1900 1900 00000015\n"
                "ADD ADFS DISC N ODDSIZE 00000016\n");
  for (int k = 0; k < 17; ++k)
    EXPECT_TRUE(Exists(std::string(k < 10 ? "save/0000000" : "save/000000") + std::to_string(k))) << k;
  EXPECT_EQ(Read_Bytes("save/00000001"), Data(100, 2));

  // The script runs from inside the backup directory and brings back what
  // its ADD lines name.
  const Run_Result restore = Restore();
  ASSERT_EQ(restore.status, 0) << restore;
  // The discs of this card hold no real drives: they are stored as they are.
  const std::string no_drive = ": drive check failed with drive error 'drive is smaller than minimum', disc image "
                               "stored as it is";
  EXPECT_EQ(Messages(restore.err),
            (std::vector<std::string>{"warning: Flash card global header has wrong signature",
                                      "warning: line 1.8" + no_drive, "warning: line 1.17" + no_drive}));
  const Card_Image restored = Card_Image::Read_File(Path("fresh.img").string());
  std::vector<std::string> names;
  for (const Card_Record &r : restored.Records())
    names.push_back(std::to_string(r.type) + "/" + std::to_string(r.subtype) + " " + r.name + " " +
                    std::to_string(r.size));
  EXPECT_EQ(names, (std::vector<std::string>{"1/100 <unknown FS> 16384", "2/0 dup 100", "3/1 Dup 256",
                                             "3/2 ODDSIZE 1024", "5/0 ODD 1024"}));
}

TEST_F(Extract_Backup, NamesThatLookLikePlaceholdersAreCarriedExactly) {
  Card_Image card(card_size);
  card.Add_Object(Record(2, 0, "%cah"), Data(700, 1));
  card.Add_Object(File_Record("N%lah%eah%nms", 0x1900, 0x8023), Data(1000, 2));
  card.Add_Object(Record(3, 3, "%tyd%std"), {0x2A, 1, 2});
  card.Add_Object(Record(3, 1, "D%pbh%abh"), Data(512, 3));
  Run_Result result = Run_On(card, {}, {"BACKUP save"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Read_Text("save/script"), "ADD TOOL %cah 00000000\n"
                                 "ADD FILE N%lah%eah%nms 1900 8023 00000001\n"
                                 "ADD TAPE %tyd%std 00000002\n"
                                 "ADD DFS DISC N D%pbh%abh 00000003\n");
  result = Restore();
  ASSERT_EQ(result.status, 0) << result;
  Expect_Same_Objects(card, Card_Image::Read_File(Path("fresh.img").string()));
}

// The acceptance test of BACKUP: a card holding one object of every kind,
// real ROMs, discs and a tape among them, is backed up, and the script, run
// from inside the backup directory, puts the same objects on a fresh card.
TEST_F(Extract_Backup, BackupAndRestoreGiveTheSameObjects) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  fs::create_directory(Path("src"));
  for (const char *rom : {"dnfs120", "dfs226", "adfs130", "adfs153"})
    Copy_Media(std::string("roms/") + rom + ".rom", std::string("src/") + rom + ".rom");
  Copy_Media("discs/elite.ssd", "src/elite.ssd");
  Copy_Media("discs/masterwelcome.adl", "src/welcome.adl");
  Gunzip("tapes/welcome_b.uef.gz", "src/welcome.uef");
  Write_Bytes("src/tool.bin", Data(5000, 1));
  Write_Bytes("src/ue.bin", Data(4096, 2));
  Write_Bytes("src/file.bin", Data(1000, 3));
  Write_Bytes("src/zirva.bin", Data(3000, 4));
  Write_Bytes("src/empty.bin", {});
  // Everything must fit below 1 MB, where -x puts the objects of the fresh
  // card; the ADFS disc is shrunk on the way in for that.
  Run_Result result = Run_On(
      Card_Image(card_size), {},
      {"ADD FS 0 src/dnfs120.rom", "ADD FS 0 src/dfs226.rom", "ADD FS 83 src/adfs130.rom", "ADD FS 100 src/adfs153.rom",
       "ADD TOOL EDIT src/tool.bin", "ADD TOOL NOTHING src/empty.bin", "ADD DFS DISC N ELITE src/elite.ssd",
       "DO SHRINK", "ADD ADFS DISC I WELCOME src/welcome.adl", "DO NONE", "ADD TAPE WELCOME_B src/welcome.uef",
       "ADD UE 7 src/ue.bin", "ADD FILE LOADER FF1900 8023 src/file.bin", "ADD FILE N%cah 0 ffff src/file.bin",
       "ADD ZIRVA DISC HD src/zirva.bin", "NEW DFS DISC BLANK 10K", "NEW ADFS DISC FRESH 20K"});
  ASSERT_EQ(result.status, 0) << result;
  const Card_Image original = Card_After();
  ASSERT_EQ(original.Entry_Count(), 15u);

  result = Run_Again({"BACKUP save"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Script_Lines(Read_Text("save/script"));
  ASSERT_EQ(lines.size(), 15u);
  for (const std::string &line : lines)
    EXPECT_EQ(line.rfind("ADD ", 0), 0u) << line;
  EXPECT_EQ(Card_After().bytes(), original.bytes()); // the card is only read

  result = Restore();
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, Restore_Error());
  Expect_Same_Objects(original, Card_Image::Read_File(Path("fresh.img").string()));
}

} // namespace
