// Errors the user can act on are followed by a note that says what to do
// next; the message itself stays as it was. And -x or -X with -f does not
// write a card header over a partition table or a file system unless --yes
// is given as well.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A 4 MB image whose sector 0 holds a partition table with one FAT32 (LBA)
// partition of 31116288 sectors (15.9 GB), as a freshly bought card has.
std::vector<std::uint8_t> Partitioned_Image() {
  std::vector<std::uint8_t> bytes(4 << 20, 0);
  bytes[446 + 4] = 0x0c;
  const std::uint32_t start = 8192, sectors = 31116288;
  for (std::size_t k = 0; k < 4; ++k) {
    bytes[446 + 8 + k] = static_cast<std::uint8_t>(start >> (8 * k));
    bytes[446 + 12 + k] = static_cast<std::uint8_t>(sectors >> (8 * k));
  }
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  return bytes;
}

// A 4 MB image whose sector 0 is the boot sector of a FAT32 file system
// without a partition table (a card formatted as one volume).
std::vector<std::uint8_t> Fat_Volume_Image() {
  std::vector<std::uint8_t> bytes(4 << 20, 0);
  const std::string oem = "\xEB\x58\x90MSDOS5.0";
  std::copy(oem.begin(), oem.end(), bytes.begin());
  bytes[11] = 0x00; // 512 bytes a sector
  bytes[12] = 0x02;
  bytes[13] = 8;
  const std::string type = "FAT32   ";
  std::copy(type.begin(), type.end(), bytes.begin() + 82);
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  return bytes;
}

// Bytes that are nothing known: no boot signature.
std::vector<std::uint8_t> Unknown_Image() {
  std::vector<std::uint8_t> bytes(4 << 20, 0);
  for (std::size_t k = 0; k < 512; ++k)
    bytes[k] = static_cast<std::uint8_t>(k * 7 + 3);
  return bytes;
}

const std::string Wrong_Signature = Error_Text("fatal error", "Flash card global header has wrong signature");
const std::string Wrong_Signature_Warning = Error_Text("warning", "Flash card global header has wrong signature");

using Message_Notes = Card_Run_Test;

TEST_F(Message_Notes, ErrorsTheUserCanActOnSayWhatToDoNext) {
  Sample_Card().Write_File(Path("card.img").string());
  Card_Image inconsistent = Sample_Card();
  inconsistent.Set_Header(inconsistent.Entry_Count(), inconsistent.Free_Pointer() - 512);
  inconsistent.Write_File(Path("inconsistent.img").string());
  Write_Bytes("blank.img", std::vector<std::uint8_t>(1 << 20, 0));
  Write_Bytes("mbr.img", Partitioned_Image());
  Write_Bytes("elite.ssd", Filled(1000, 1));
  const struct {
    std::vector<std::string> arguments;
    std::string err; // the whole error stream
  } cases[] = {
      {{"-dblank.img", "-c", "# x"}, Wrong_Signature + Blank_Card_Note},
      {{"-dmbr.img", "-c", "# x"},
       Wrong_Signature + "Teskuio: note: sector 0 holds a partition table: 1 partition, type 0x0c, 15.9\n"
                         "Teskuio: GB: is 'mbr.img' the card? '-f -X --yes' would make a card of it and\n"
                         "Teskuio: destroy what it holds\n"},
      {{"-dinconsistent.img", "-l"},
       Error_Text("fatal error", "Flash card catalogue is inconsistent with free pointer") +
           Inconsistent_Catalogue_Note},
      {{"-dcard.im", "-l"}, Error_Text("fatal error", "cannot access flash card at 'card.im'") + No_Such_File_Note},
      {{"-dcard.img", "-c", "RENAME TAPE Y MY TAPE"},
       Error_Text("fatal error", "line 1.1: expected nothing, got 'TAPE'") +
           "Teskuio: note: names are one word of printable characters; the name here is\n"
           "Teskuio: 'MY'\n"},
      {{"-dcard.img", "-c", "ADD DFS DISC N MY GAMES elite.ssd"},
       Error_Text("fatal error", "line 1.1: file 'GAMES elite.ssd' does not exist") +
           "Teskuio: note: names are one word of printable characters, and the file name is\n"
           "Teskuio: the rest of the line\n"},
      {{"-dcard.img", "-c", "DO SHRINKK"},
       Error_Text("fatal error", "line 1.1: expected nothing, got 'K'") +
           "Teskuio: note: did you mean SHRINK? 'SHRINKK' was read as SHRINK followed by\n"
           "Teskuio: 'K'; a keyword ends at a blank\n"},
      {{"-dcard.img", "-c", "DELTE TOOL A"},
       "\nTeskuio: fatal error: line 1.1: expected command name DO, ADD, NEW, DELETE,\n"
       "Teskuio: RENAME, BACKUP or EXTRACT, got 'DELTE'\n"
       "Teskuio: note: did you mean DELETE?\n"},
      {{"-dcard.img", "-c", "DELETE TOLO A"},
       "\nTeskuio: fatal error: line 1.1: expected object type FS, TOOL, MEDIUM, DFS\n"
       "Teskuio: DISC, ADFS DISC, TAPE, ZIRVA DISC, UE or FILE, got 'TOLO'\n"
       "Teskuio: note: did you mean TOOL?\n"},
      {{"-dblank.img", "-X", "-c", "# x"}, Fake_Without_Discard("-X") + Wrong_Signature + Blank_Card_Note},
      {{"-dcard.img", "-l", "--files", "GAMES"}, Usage_Error_Text("--files cannot be combined with -l or -L")},
      {{"-dcard.img", "-L", "--find", "x"}, Usage_Error_Text("--find cannot be combined with -l or -L")},
      {{"-dcard.img", "--check", "-L"}, Usage_Error_Text("--check cannot be combined with -l or -L")},
      {{"-dcard.img", "-l", "--recover"}, Usage_Error_Text("--recover cannot be combined with -l or -L")},
  };
  for (const auto &c : cases) {
    const Run_Result result = Run(c.arguments);
    const std::string what = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, 1) << what << result;
    EXPECT_EQ(result.err, c.err) << what;
  }
  EXPECT_EQ(Read_Bytes("mbr.img"), Partitioned_Image());
}

TEST_F(Message_Notes, AnUnreadableCardNamesTheSystemsReason) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  Sample_Card().Write_File(Path("card.img").string());
  ::chmod(Path("card.img").c_str(), 0);
  const Run_Result result = Run({"-dcard.img", "-l"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err,
            Error_Text("fatal error", "cannot access flash card at 'card.img'") + "Teskuio: note: Permission denied\n");
}

// -f with -x or -X makes up a header over a blank, zeroed or unknown first
// sector as always, but stops before writing over a partition table or a
// file system unless --yes is given.
TEST_F(Message_Notes, MadeUpHeadersStopAtPartitionTablesAndFileSystems) {
  const struct {
    const char *what;
    std::vector<std::uint8_t> image;
    std::vector<std::string> options;
    std::string found; // empty: the header is made up
  } cases[] = {
      {"partition table, -X",
       Partitioned_Image(),
       {"-f", "-X"},
       "\nTeskuio: fatal error: sector 0 holds a partition table: 1 partition, type 0x0c,\n"
       "Teskuio: 15.9 GB, so '-X' makes up no header over it\n"
       "Teskuio: note: is 'card.img' the card? Nothing was written; with '--yes' as\n"
       "Teskuio: well, '-X' makes up the header all the same and destroys what sector 0\n"
       "Teskuio: holds\n"},
      {"FAT volume, -x",
       Fat_Volume_Image(),
       {"-f", "-x"},
       "\nTeskuio: fatal error: sector 0 holds a FAT file system, so '-x' makes up no\n"
       "Teskuio: header over it\n"
       "Teskuio: note: is 'card.img' the card? Nothing was written; with '--yes' as\n"
       "Teskuio: well, '-x' makes up the header all the same and destroys what sector 0\n"
       "Teskuio: holds\n"},
      {"partition table, -X --yes", Partitioned_Image(), {"-f", "-X", "--yes"}, ""},
      {"FAT volume, -x --yes", Fat_Volume_Image(), {"--yes", "-x", "-f"}, ""},
      {"zeroed", std::vector<std::uint8_t>(4 << 20, 0), {"-f", "-X"}, ""},
      {"unknown", Unknown_Image(), {"-f", "-x"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Write_Bytes("card.img", c.image);
    std::vector<std::string> arguments{"-dcard.img", "-c", "# x"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Run_Result result = Run(arguments);
    if (!c.found.empty()) {
      EXPECT_EQ(result.status, 1) << result;
      EXPECT_EQ(result.err, Wrong_Signature_Warning + c.found);
      EXPECT_EQ(Read_Bytes("card.img"), c.image);
      continue;
    }
    EXPECT_EQ(result.status, 0) << result;
    // -X over a zeroed sector 0 is what it is for, without a warning.
    const bool blank_for_whole_card = c.options == std::vector<std::string>{"-f", "-X"};
    EXPECT_EQ(result.err, (blank_for_whole_card ? std::string() : Wrong_Signature_Warning) +
                              Error_Text("warning", "no commands to execute"));
    EXPECT_EQ(Card_After().Signature(), "TeskuCat");
  }
}

} // namespace
