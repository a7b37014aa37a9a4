// What EXTRACT and BACKUP leave on the host when things go wrong: an output
// that is the card itself is refused by every name, an output is whole or
// not there after a full disk or an unreadable card, a failed backup has no
// script to restore, a directory keeps one backup, runs that only copy read
// a torn catalogue with warnings, and a restore brings every object back or
// a warning said why not.
#include "e2e/card_run_fixture.h"
#include "support/loop_device.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Data(std::size_t length, std::uint32_t seed) {
  Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k)
    bytes[k] = static_cast<std::uint8_t>(seed * 41 + k * 7 + (k >> 10));
  return bytes;
}

// A small tmpfs mounted on a folder for the test's lifetime: a disk that
// fills up. Mounting needs root; Mount returns false where it cannot.
class Small_Disk {
public:
  Small_Disk(const Small_Disk &) = delete;
  Small_Disk &operator=(const Small_Disk &) = delete;
  Small_Disk() = default;
  ~Small_Disk() {
    if (!folder_.empty())
      ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mount(const fs::path &folder, std::size_t bytes) {
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    if (::geteuid() != 0 || Program_On_Windows() || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return false;
    folder_ = folder.string();
    return true;
  }
  bool Make_Read_Only() const {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  static std::string Missing_Text() {
    return Program_On_Windows() ? On_Windows_Text("a full file system made as a tmpfs")
                                : "mounting a small tmpfs needs root";
  }

private:
  std::string folder_;
};

class Output_Safety : public Card_Run_Test {
protected:
  // Every name in the folder, hidden temporary files included.
  std::set<std::string> Names_In(const std::string &folder) const {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(Path(folder)))
      names.insert(entry.path().filename().string());
    return names;
  }

  static Card_Image Big_Card() {
    Card_Image card(4u << 20);
    card.Add_Object(Record(2, 0, "A"), Data(5000, 1));
    card.Add_Object(Record(3, 1, "BIG"), Data(409600, 2));
    card.Add_Object(Record(2, 0, "HUGE"), Data(2500000, 3));
    return card;
  }
};

TEST_F(Output_Safety, AnOutputThatIsTheCardIsRefusedByEveryName) {
  const Card_Image card = Sample_Card();
  card.Write_File(Path("card.img").string());
  fs::create_symlink("card.img", Path("link"));
  fs::create_hard_link(Path("card.img"), Path("hard"));
  fs::create_directory(Path("data"));
  fs::create_hard_link(Path("card.img"), Path("data/00000004"));
  fs::create_directory(Path("named"));
  fs::create_symlink("../card.img", Path("named/script"));
  const struct {
    std::string line, output;
  } cases[] = {
      {"EXTRACT TOOL A card.img", "card.img"}, {"EXTRACT TOOL A ./card.img", "./card.img"},
      {"EXTRACT MEDIUM GAMES link", "link"},   {"EXTRACT DFS DISC I GAMES hard", "hard"},
      {"BACKUP data", "data/00000004"},        {"BACKUP named", "named/script"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const Run_Result result = Run({"-dcard.img", "-c", "EXTRACT TOOL C fine", "-c", c.line});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: line 2.1: the output file '" + c.output +
                                                             "' is the flash card at 'card.img' itself: writing it "
                                                             "would destroy the card"})
        << result;
    // Refused before any command writes anything.
    EXPECT_EQ(result.out.find("Extracting"), std::string::npos) << result;
    EXPECT_FALSE(Exists("fine"));
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
  EXPECT_EQ(Names_In("data"), std::set<std::string>{"00000004"});
}

using LoopDeviceOutputSafety = Output_Safety;

TEST_F(LoopDeviceOutputSafety, LoopDeviceOfTheCardIsTheCard) {
  const Card_Image card = Sample_Card();
  card.Write_File(Path("card.img").string());
  Loop_Device loop;
  if (!loop.Attach(Path("card.img").string()))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  // The card by its loop device, the output by its image file, and the
  // other way round.
  const std::string message = "fatal error: line 1.1: the output file '";
  Run_Result result = Run({"-d" + loop.path(), "-c", "EXTRACT TOOL A " + Path("card.img").string()});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_NE(Messages(result.err).back().find("is the flash card at '" + loop.path() + "' itself"), std::string::npos)
      << result;
  result = Run({"-dcard.img", "-c", "EXTRACT TOOL A " + loop.path()});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_NE(Messages(result.err).back().find(message + loop.path() + "' is the flash card at 'card.img' itself"),
            std::string::npos)
      << result;
  loop.Detach();
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

// A backup that fails is no backup: its restore stops before it empties a
// card. The data files cannot grow beyond 4K, as on a full disk.
TEST_F(Output_Safety, AFailedBackupHasNoScriptAndItsRestoreChangesNoCard) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a limit on the size of the files a run writes");
  const Card_Image card = Sample_Card();
  const Card_Image other = Sample_Card();
  other.Write_File(Path("other.img").string());
  Limit_File_Size(4096);
  Run_Result result = Run_On(card, {}, {"BACKUP save"});
  Limit_File_Size(0);
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Messages(result.err).back(), "fatal error: cannot write file 'save/00000000': File too large");
  // No file of the backup is left, not even a temporary one.
  EXPECT_TRUE(Names_In("save").empty());

  // The documented restore onto another card stops at the missing script.
  result = Run({"-dother.img", "-X", "-f", "save/script"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err,
            Error_Text("fatal error", "cannot open file 'save/script'") + "Teskuio: note: No such file or directory\n");
  EXPECT_EQ(Card_Image::Read_File(Path("other.img").string()).bytes(), other.bytes());
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

// Outputs never go through a link, wherever it leads, nor into a pipe or a
// device, and never replace a file the run did not write: a link planted in
// a shared folder, by its name or as the backup's script or data file, is
// refused before anything is written, and what it leads to is untouched;
// so is a folder without a backup that holds a file of its own.
TEST_F(Output_Safety, OutputsNeverGoThroughLinksNorReplaceOtherFiles) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("symbolic links and FIFOs made by the test");
  const Card_Image card = Sample_Card();
  Write_Text("private/config", "not the card's");
  fs::create_directory(Path("linked"));
  fs::create_symlink("../private/config", Path("linked/00000000"));
  fs::create_directory(Path("dangling"));
  fs::create_symlink("../private/made", Path("dangling/script"));
  fs::create_directory(Path("piped"));
  ASSERT_EQ(::mkfifo(Path("piped/00000002").c_str(), 0600), 0);
  fs::create_symlink("private/config", Path("out"));
  fs::create_symlink("private/made", Path("out2"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  Write_Text("shared/00000001", "someone's own");
  const std::string link_note = " note: remove the link, or name another file";
  const std::string other_note = " note: name a file to write";
  const struct {
    std::string line, message;
  } cases[] = {
      {"EXTRACT TOOL A out",
       "line 1.1: the output file 'out' is a symbolic link, which no output goes through" + link_note},
      {"EXTRACT DFS DISC I GAMES out2",
       "line 1.1: the output file 'out2' is a symbolic link, which no output goes through" + link_note},
      {"EXTRACT TOOL A fifo", "line 1.1: the output file 'fifo' is not a regular file (a device or a pipe)" + other_note},
      {"EXTRACT TOOL A /dev/null",
       "line 1.1: the output file '/dev/null' is not a regular file (a device or a pipe)" + other_note},
      {"BACKUP linked",
       "line 1.1: the output file 'linked/00000000' is a symbolic link, which no output goes through" + link_note},
      {"BACKUP dangling",
       "line 1.1: the output file 'dangling/script' is a symbolic link, which no output goes through" + link_note},
      {"BACKUP piped",
       "line 1.1: the output file 'piped/00000002' is not a regular file (a device or a pipe)" + other_note},
      {"BACKUP shared",
       "directory 'shared' holds '00000001', which this backup did not write note: back up into a new or empty "
       "directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const Run_Result result = Run_On(card, {}, {"EXTRACT TOOL C fine", c.line});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: " +
                                                             (c.line.rfind("BACKUP shared", 0) == 0
                                                                  ? c.message
                                                                  : "line 2" + c.message.substr(6))})
        << result;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
  EXPECT_EQ(Read_Text("private/config"), "not the card's");
  EXPECT_EQ(Read_Text("shared/00000001"), "someone's own");
  EXPECT_EQ(Names_In("private"), std::set<std::string>{"config"});
  EXPECT_EQ(Names_In("shared"), std::set<std::string>{"00000001"});
  // An output over a file the run may replace takes its place: the link to
  // it is gone, never followed.
  fs::remove(Path("out"));
  ASSERT_EQ(Run_On(card, {}, {"EXTRACT TOOL C out"}).status, 0);
  EXPECT_EQ(Read_Bytes("out"), Filled(100, 0x33));
  EXPECT_EQ(Read_Text("private/config"), "not the card's");
}

// A disk that fills up halfway leaves every output as it was before: an
// existing file keeps its contents, a new one is not there, and no
// temporary file stays behind.
TEST_F(Output_Safety, AFullDiskLeavesNoPartialOutput) {
  Small_Disk disk;
  if (!disk.Mount(Path("small"), 256 << 10))
    GTEST_SKIP() << Small_Disk::Missing_Text();
  Write_Text("small/kept", "an earlier copy");
  const Card_Image card = Big_Card();
  const struct {
    std::string line, file;
  } cases[] = {
      {"EXTRACT DFS DISC N BIG small/kept", "small/kept"},
      {"EXTRACT DFS DISC I BIG small/kept", "small/kept"},
      {"EXTRACT TOOL HUGE small/new", "small/new"},
      {"BACKUP small/save", "small/save/00000001"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const Run_Result result = Run_On(card, {}, {c.line});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err).back(), "fatal error: cannot write file '" + c.file + "': No space left on device");
    EXPECT_EQ(Read_Text("small/kept"), "an earlier copy");
    EXPECT_FALSE(Exists("small/new"));
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
  EXPECT_EQ(Names_In("small"), (std::set<std::string>{"kept", "save"}));
  EXPECT_TRUE(Names_In("small/save").empty());
}

// A card that cannot be read to the end (its image was cut short) stops
// the run halfway through copying an object: the same holds.
TEST_F(Output_Safety, ACardThatCannotBeReadLeavesNoPartialOutput) {
  const Card_Image card = Big_Card();
  card.Write_File(Path("card.img").string());
  // The huge tool lies at the top of the card; its second megabyte is cut.
  fs::resize_file(Path("card.img"), card.bytes().size() - 1500000);
  Write_Text("kept", "an earlier copy");
  for (const std::string line : {"EXTRACT TOOL HUGE kept", "BACKUP save"}) {
    SCOPED_TRACE(line);
    const Run_Result result = Run({"-dcard.img", "-c", line});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_NE(Messages(result.err).back().find("failed to read from flash card"), std::string::npos) << result;
  }
  EXPECT_EQ(Read_Text("kept"), "an earlier copy");
  EXPECT_EQ(Names_In("."), (std::set<std::string>{"card.img", "kept", "save"}));
  EXPECT_TRUE(Names_In("save").empty());
}

// A directory holds one backup: a later backup of the same contents may
// replace it (it loses nothing), one of other contents is refused.
TEST_F(Output_Safety, ADirectoryKeepsOneBackup) {
  Card_Image card = Sample_Card();
  ASSERT_EQ(Run_On(card, {}, {"BACKUP save"}).status, 0);
  const std::string script = Read_Text("save/script");
  const Bytes tool = Read_Bytes("save/00000001");
  Run_Result result = Run_On(card, {}, {"BACKUP save"});
  EXPECT_EQ(result.status, 0) << result;

  Card_Image renamed = card, changed = card;
  Card_Record record = card.Record(1);
  record.name = "B";
  renamed.Set_Record(1, record);
  changed.Place_Object(card.Record(1), Filled(5000, 0x23)); // the same record, other data
  const struct {
    const char *what;
    Card_Image card;
    std::string why;
  } cases[] = {
      {"renamed", renamed, "its script differs"},
      {"changed", changed, "its data file 00000001 differs"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    result = Run_On(c.card, {}, {"BACKUP save"});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: directory 'save' holds an earlier backup "
                                                             "of other contents (" +
                                                             c.why + "): back up into a new directory"});
    EXPECT_EQ(Read_Text("save/script"), script);
    EXPECT_EQ(Read_Bytes("save/00000001"), tool);
  }
}

// The interlaced copy of a disc of any size warns exactly when it lacks
// bytes of the object.
TEST_F(Output_Safety, TheInterlacingWarningCountsTheBytesLost) {
  const struct {
    std::uint8_t subtype;
    std::uint32_t size;
    std::uint32_t lost;
  } cases[] = {
      {1, 0, 0},         {1, 1, 0},      {1, 2559, 0},   {1, 2560, 0},      {1, 2561, 1},
      {1, 81920, 40960}, {1, 409599, 0}, {1, 409600, 0}, {1, 410600, 1000}, {2, 0, 0},
      {2, 4096, 0},      {2, 4097, 1},   {2, 655359, 0}, {2, 655360, 0},    {2, 327680, 163840},
  };
  Card_Image card(8u << 20);
  std::vector<std::string> lines, expected;
  int number = 0;
  for (const auto &c : cases) {
    const std::string name = "D" + std::to_string(number++);
    card.Add_Object(Record(3, c.subtype, name), Data(c.size, static_cast<std::uint32_t>(number)));
    const std::string kind = c.subtype == 1 ? "DFS" : "ADFS";
    lines.push_back("EXTRACT " + kind + " DISC I " + name + " " + name);
    if (c.lost != 0)
      expected.push_back("warning: line " + std::to_string(lines.size()) + ".1: " + kind + " disc '" + name +
                         "' is not a full-size image (" + std::to_string(c.size) + " bytes, not " +
                         (c.subtype == 1 ? "409600" : "655360") + "): its interlaced copy is incomplete, " +
                         std::to_string(c.lost) + " of its bytes are not in it");
  }
  const Run_Result result = Run_On(card, {}, lines);
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(Messages(result.err), expected);
}

// Runs that only copy read a catalogue that a stopped run left torn, with a
// warning, so that its objects can be saved; runs that write refuse it.
TEST_F(Output_Safety, RunsThatOnlyCopyReadATornCatalogue) {
  Card_Image card(card_size);
  card.Add_Object(Record(2, 0, "A"), Data(5000, 1));
  card.Add_Object(Record(2, 0, "B"), Data(3000, 2));
  card.Add_Object(Record(2, 0, "C"), Data(1000, 3));
  // B listed once more in place of C's first sectors: two objects overlap.
  Card_Record twice = card.Record(1);
  twice.name = "B2";
  twice.address = card.Record(2).address + 512;
  Card_Image overlapping = card;
  overlapping.Set_Record(2, card.Record(2)).Set_Record(1, twice);
  const std::string overlap = "Flash card catalogue entries 1 and 2 overlap";

  Run_Result result = Run_On(overlapping, {}, {"EXTRACT TOOL A a", "BACKUP save"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(Messages(result.err).front(), "warning: " + overlap + " (the run only reads the card, so it goes on)");
  EXPECT_EQ(Read_Bytes("a"), Data(5000, 1));
  EXPECT_TRUE(Exists("save/script"));
  EXPECT_EQ(Card_After().bytes(), overlapping.bytes());

  result = Run_On(overlapping, {}, {"DELETE TOOL A"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Messages(result.err).front().rfind("fatal error: " + overlap, 0), 0u) << result;

  // A catalogue whose lowest object does not start at the free pointer is
  // not a torn one: every run stops.
  Card_Image inconsistent = card;
  inconsistent.Set_Header(card.Entry_Count(), card.Free_Pointer() - 512);
  result = Run_On(inconsistent, {}, {"EXTRACT TOOL A a2"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(
      Messages(result.err).front().rfind("fatal error: Flash card catalogue is inconsistent with free pointer", 0), 0u)
      << result;
  EXPECT_FALSE(Exists("a2"));
}

// A card on a read-only filesystem: copying off it works.
TEST_F(Output_Safety, RunsThatOnlyCopyWorkOnAReadOnlyCard) {
  Small_Disk disk;
  if (!disk.Mount(Path("ro"), 2 << 20))
    GTEST_SKIP() << Small_Disk::Missing_Text();
  const Card_Image card = Sample_Card();
  card.Write_File(Path("ro/card.img").string());
  ASSERT_TRUE(disk.Make_Read_Only());
  const Run_Result result = Run({"-dro/card.img", "-c", "EXTRACT TOOL A a", "-c", "BACKUP save"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(Read_Bytes("a"), Filled(5000, 0x22));
  EXPECT_TRUE(Exists("save/script"));
}

// A card of every kind of object the script restores, some renamed and
// deleted, backed up and restored onto a fresh card image with -X -f: every
// live object comes back with its data, name, kind and addresses, or a
// warning named what comes back changed. The backup is larger than 1 MB.
TEST_F(Output_Safety, BackupAndRestoreBringEveryObjectBackOrSayWhyNot) {
  Card_Image card(4u << 20);
  card.Add_Object(Record(1, 40, "MY ROM"), Data(16384, 1)); // ADD names FS 40 itself
  card.Add_Object(Record(2, 0, "EDIT"), Data(1500000, 2));
  card.Add_Object(Record(2, 3, "SUBTOOL"), Data(700, 3));
  card.Add_Object(Record(2, 0, "GONE"), Data(900, 4));
  card.Add_Object(Record(3, 1, "GAMES"), Data(204800, 5));
  card.Add_Object(Record(3, 2, "WORK"), Data(8192, 6));
  card.Add_Object(Record(3, 3, "TAPE"), Bytes{0x2A, 1, 2, 3, 0x7A});
  card.Add_Object(Record(3, 4, "HD"), Data(3000, 7));
  card.Add_Object(Record(4, 7, "MY UE"), Data(4096, 8)); // ADD names UE 7 itself
  Card_Record file = Record(5, 0, "LOADER");
  file.load = 0x1900;
  file.exec = 0x8023;
  card.Add_Object(file, Data(1000, 9));
  card.Add_Object(Record(2, 0, "FLAGGED", 0x80), Data(100, 10));
  card.Write_File(Path("card.img").string());
  Run_Result result = Run({"-dcard.img", "-c", "RENAME TOOL EDIT EDITOR"});
  ASSERT_EQ(result.status, 0) << result;
  result = Run({"-dcard.img", "-c", "DELETE TOOL GONE"});
  ASSERT_EQ(result.status, 0) << result;
  const Card_Image original = Card_After();

  result = Run({"-dcard.img", "-c", "BACKUP save"});
  ASSERT_EQ(result.status, 0) << result;
  std::vector<std::string> warnings = Messages(result.err);
  std::sort(warnings.begin(), warnings.end());
  const auto Warned = [](const std::string &number, const std::string &shown, const std::string &difference) {
    return "warning: line 1.1: " + shown + " is backed up in " + number + ", but its ADD line restores it " +
           difference;
  };
  // The catalogue as the program sorted it: FS, tools, media, UE, file.
  std::map<std::string, std::string> number_of;
  for (std::uint32_t k = 0; k < original.Entry_Count(); ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(k));
    number_of[original.Record(k).name] = text;
  }
  std::vector<std::string> expected = {
      Warned(number_of["MY ROM"], "FS 'MY ROM'", "under the name '<unknown FS>'"),
      Warned(number_of["SUBTOOL"], "tool 'SUBTOOL'", "with subtype 0, not 3"),
      Warned(number_of["MY UE"], "UE 'MY UE'", "under the name 'UE #7'"),
      Warned(number_of["FLAGGED"], "tool 'FLAGGED'", "with flags 0, not 128"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);

  Write_Bytes("fresh.img", Bytes(4u << 20, 0));
  Run_From("save");
  result = Run({"-d../fresh.img", "-X", "-f", "script"});
  Run_From("");
  ASSERT_EQ(result.status, 0) << result;
  const Card_Image restored = Card_Image::Read_File(Path("fresh.img").string());

  std::map<std::string, Card_Record> back;
  for (const Card_Record &record : restored.Records())
    back[std::to_string(record.type) + "/" +
         (record.type == 1 || record.type == 4 ? std::to_string(record.subtype) : record.name)] = record;
  std::size_t live = 0;
  for (const Card_Record &record : original.Records()) {
    if ((record.flags & 1) != 0)
      continue;
    ++live;
    SCOPED_TRACE(record.name);
    const std::string key = std::to_string(record.type) + "/" +
                            (record.type == 1 || record.type == 4 ? std::to_string(record.subtype) : record.name);
    ASSERT_EQ(back.count(key), 1u);
    Card_Record expected_record = record;
    expected_record.address = back[key].address;
    if (record.name == "MY ROM")
      expected_record.name = "<unknown FS>";
    if (record.name == "MY UE")
      expected_record.name = "UE #7";
    if (record.name == "SUBTOOL")
      expected_record.subtype = 0;
    if (record.name == "FLAGGED")
      expected_record.flags = 0;
    EXPECT_EQ(back[key], expected_record);
    const std::uint32_t length = record.type == 5 ? record.length : record.size;
    EXPECT_TRUE(original.Bytes(record.address, length) == restored.Bytes(back[key].address, length));
  }
  EXPECT_EQ(live, 10u); // EDITOR renamed, GONE deleted
  EXPECT_EQ(restored.Entry_Count(), live);
  EXPECT_EQ(back.count("2/EDITOR"), 1u);
}

} // namespace
