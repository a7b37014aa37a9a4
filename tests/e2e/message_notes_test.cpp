// Errors the user can act on are followed by a note that says what to do
// next; the message itself stays as it was. And -x or -X with -f does not
// write a card header over a partition table or a file system unless --yes
// is given as well.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The mistakes people make most, each with the step that mends it.
TEST_F(Message_Notes, CommonMistakesSayWhatToDoNext) {
  Sample_Card().Write_File(Path("card.img").string());
  Card_Image overrun = Sample_Card();
  overrun.Set_Header(20000, overrun.Free_Pointer());
  overrun.Write_File(Path("overrun.img").string());
  Write_Bytes("empty.img", {});
  Write_Bytes("unknown.rom", Filled(16384, 0x5A));
  Write_Bytes("small.rom", Filled(8192, 0x5A));
  Write_Bytes("data", Filled(3000, 0x42));
  Write_Bytes("elite.ssd", Filled(1000, 1));
  const std::string Lacing = "N: the file holds its two sides one after the other (side after side, as .ssd and "
                             ".adf files); I: the tracks of its two sides alternate (interlaced, as .dsd and .adl "
                             "files)";
  const struct {
    std::vector<std::string> arguments;
    std::string message; // the last message, its lines joined as Messages() joins them
  } cases[] = {
      {{"-dcard.img", "-c", "ADD FS 0 unknown.rom"},
       "fatal error: line 1.1: FS file not recognized as any known FS note: FS 0 asks Teskuio to recognise the ROM "
       "among the filing systems it knows ('--help' lists them); a ROM it does not know goes on the card under a "
       "number that none of them has, e.g. 'ADD FS 13 unknown.rom'"},
      {{"-dcard.img", "-c", "ADD FS 0 small.rom"},
       "fatal error: line 1.1: FS file size should be exactly 16K note: 'small.rom' holds 8192 bytes; a "
       "filing-system ROM image holds 16384. Another ROM or a program goes on the card as a tool: ADD TOOL <name> "
       "small.rom"},
      {{"-dcard.img", "-c", "NEW DFS DISC games 100K"},
       "fatal error: line 1.1: a DFS disc named 'games' already exists note: give the new one another name; or, "
       "to replace the one on the card, DELETE it in a run before this one (DELETE does not share a run with ADD, "
       "NEW or RENAME)"},
      {{"-dcard.img", "-c", "# first", "-c", "ADD TOOL B data", "-c", "DELETE TOOL A", "-c", "RENAME TOOL C D"},
       "fatal error: please don't mix ADD and/or NEW with other commands note: line 2.1 (ADD) and line 3.1 "
       "(DELETE) cannot share a run: ADD and NEW, DELETE, RENAME, and EXTRACT and BACKUP each go in a run of their "
       "own, one run after the other"},
      {{"-dcard.img", "-c", "EXTRACT DFS DISC X GAMES out.ssd"},
       "fatal error: line 1.1: expected lacing indicator N or I, got 'X' note: " + Lacing},
      {{"-dcard.img", "-c", "ADD DFS DISC i E elite.ssd"},
       "fatal error: line 1.1: expected lacing indicator N or I, got 'i' note: did you mean I? Keywords are "
       "written in capitals; " + Lacing},
      {{"-dcard.img", "-c", "ADD DFS  DISC N E elite.ssd"},
       "fatal error: line 1.1: expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, UE "
       "or FILE, got 'DFS' note: did you mean DFS DISC? Its words are written with one space between them"},
      {{"-dcard.img", "-c", "ADD TOOL CAF\xC3\x89\x01X data"},
       "fatal error: line 1.1: object name contains one or more illegal characters note: it holds '\xC3\x89' "
       "and byte 0x01; object names are written with the printable ASCII characters only (letters A to Z and a to "
       "z, digits and ! to ~), without blanks or accents"},
      {{"-dempty.img", "-l"},
       "fatal error: failed to read from flash card @        0 +      200 note: 'empty.img' holds 0 bytes, too "
       "few for a card: is it the card? A new card image is made with 'teskuio -dempty.img --create 64M', in "
       "place of this file"},
      {{"-dnew.img", "-l"}, No_Such_Card("new.img")},
      {{"-doverrun.img", "-c", "DELETE TOOL A"},
       "fatal error: Flash card catalogue of 20000 entries reaches past the free pointer note: '--check' tells "
       "what is wrong, changing nothing; '--recover' rebuilds the catalogue from the objects (it writes only with "
       "'--yes')"},
      {{"-dcard.img", "-c", "EXTRACT TOOL A saved/a.rom"},
       "fatal error: cannot open file 'saved/a.rom' note: there is no folder 'saved': make it first, or name a "
       "folder that exists"},
      {{"-dcard.img", "script.txt"}, "fatal error: cannot open file 'script.txt' note: No such file or directory"},
  };
  for (const auto &c : cases) {
    const std::string what = testing::PrintToString(c.arguments);
    const Run_Result result = Run(c.arguments);
    EXPECT_EQ(result.status, 1) << what << result;
    const std::vector<std::string> messages = Messages(result.err);
    ASSERT_FALSE(messages.empty()) << what << result;
    EXPECT_EQ(messages.back(), c.message) << what;
    EXPECT_EQ(Card_After().bytes(), Sample_Card().bytes()) << what;
  }
  EXPECT_EQ(Read_Bytes("empty.img").size(), 0u);
  EXPECT_FALSE(Exists("new.img"));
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

namespace {

// One call of Fatal_Error, Line_Error or Usage_Error in the program's source.
struct Message_Call {
  std::string file;    // relative to the source tree, e.g. "card/device_file.cpp"
  std::string message; // the message argument as written, blanks collapsed
  bool noted = false;  // a note argument follows the message
};

std::string Collapse_Blanks(const std::string &text) {
  std::string collapsed;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!collapsed.empty() && collapsed.back() != ' ')
        collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  while (!collapsed.empty() && collapsed.back() == ' ')
    collapsed.pop_back();
  return collapsed;
}

// The arguments of the call whose '(' is at open, split at the commas of
// its own level; string and character literals are skipped whole.
std::vector<std::string> Call_Arguments(const std::string &text, std::size_t open) {
  std::vector<std::string> arguments(1);
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != c)
        end += text[end] == '\\' ? 2u : 1u;
      arguments.back() += text.substr(at, end + 1 - at);
      at = end;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0)
        continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0)
        break;
    } else if (c == ',' && depth == 1) {
      arguments.emplace_back();
      continue;
    }
    arguments.back() += c;
  }
  for (std::string &argument : arguments)
    argument = Collapse_Blanks(argument);
  return arguments;
}

// Every call of the three error functions in the program's layers, with
// whether it passes a note. Declarations and definitions, and mentions in
// comments, are not calls (nor the one-line functions that pass a message
// on, whose definition is on the same line). Line_Error takes the script line first, except
// as a command's own member, which takes the message first.
std::vector<Message_Call> Message_Calls() {
  namespace fs = std::filesystem;
  std::vector<Message_Call> calls;
  const fs::path root = TESKUIO_SOURCE_DIR;
  for (const char *layer : {"driver", "check", "inspect", "script", "media", "card", "entries", "services"}) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(root / layer))
      if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &path : files) {
      std::ifstream stream(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      for (const std::string name : {"Fatal_Error(", "Line_Error(", "Usage_Error("}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
          if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
            continue;
          const std::size_t line_start = text.rfind('\n', at) + 1;
          const std::string before = text.substr(line_start, at - line_start);
          if (before.find("//") != std::string::npos || before.find("void ") != std::string::npos)
            continue;
          std::vector<std::string> arguments = Call_Arguments(text, at + name.size() - 1);
          const bool with_line = name == "Line_Error(" && arguments.size() >= 2 &&
                                 arguments[0].find('"') == std::string::npos &&
                                 (arguments[0] == "line" || arguments[0] == "line_" || arguments[0] == "line()" ||
                                  arguments[0] == "*line");
          if (with_line)
            arguments.erase(arguments.begin());
          calls.push_back({fs::relative(path, root).generic_string(), arguments.front(), arguments.size() >= 2});
        }
      }
    }
  }
  return calls;
}

// The errors that end without a note, each with the reason why there is
// nothing more to tell: the file and the message argument as written.
// Shared reasons.
const char *const Usage = "a usage error: the usage that follows shows every option and how they go together";
const char *const Says = "the message itself says what to do";
const char *const Rule = "the message names the rule the line breaks, so that the mend is the rule itself";
const char *const Damaged = "the host file is damaged: only another copy of it helps";
const char *const System = "the host system failed under the run (a full disk, a failing device): its reason, where it "
                           "gives one, is in the message, and nothing the user typed is to change";
const char *const Bug = "a fault of the program itself, which no input the user gives reaches";
const char *const Device = "-d names something that is neither a file nor a disk: the message says what it must be";

// The errors that end without a note, each with the reason why there is
// nothing more to tell: the file and the message argument as written.
const struct {
  const char *file;
  const char *message;
  const char *reason;
} Errors_Without_Notes[] = {
    // Usage errors: the usage text that follows each one shows the options and how they go together.
    {"driver/run_modes.cpp",
     "\"--create takes the size of the card image, from 1M to 4G, as 64M, 2G or 512K, or in bytes (a \" \"multiple of 512), used: --create \" + text",
     Usage},
    // A run cut short: the message names the option that finishes it.
    {"card/card_open.cpp", "Stop_Text()", Says},
    // Host files that fail while they are read.
    {"driver/command_line.cpp", "\"cannot read file '\" + name_ + \"'\"", System},
    {"media/uef_tape.cpp", "\"cannot read file '\" + name + \"'\"", System},
    {"driver/command_line.cpp",
     "\"syntax: \" + letter + \", used: \" + argument",
     Usage},
    {"driver/command_line.cpp",
     "\"syntax: -d<device>, used: \" + argument",
     Usage},
    {"driver/command_line.cpp",
     "\"unknown option: \" + argument",
     Usage},
    {"driver/command_line.cpp",
     "\"syntax: \" + std::string(with->text) + \" \" + with->operand_name + \", used: \" + with->text",
     Usage},
    // Every mixture of options that no mode takes, refused by the table of modes.
    {"driver/command_line.cpp",
     "mode.reason()",
     Usage},
    {"driver/command_line.cpp",
     "\"please specify the -d option\"",
     Usage},
    {"driver/command_line.cpp",
     "\"line \" + std::to_string(source) + \".\" + std::to_string(line) + \": script line is longer than \" + "
     "std::to_string(max_line_length) + \" characters\"",
     "no script line comes near the limit: the file named is no script, and which file was meant is the user's "
     "to say"},
    // Messages that say themselves what to do.
    {"check/card_recover.cpp",
     "card.Stop_Text()",
     Says},
    {"check/card_reclaim.cpp",
     "\"the card is not sound: --check finds \" + std::to_string(checked.findings) + (checked.findings == 1 ? \" thing\" : \" things\") + \" wrong; run --check, and --recover --yes first\"",
     Says},
    {"card/object_moves.cpp",
     "\"the catalogue was left torn while a reclaim moved objects, and no copy of it is left: \" \"--check tells what is missing\"",
     Says},
    {"script/command_backup.cpp",
     "\"directory '\" + directory_ + \"' holds an earlier backup of other contents (\" + why + \"): back up into a new directory\"",
     Says},
    {"script/card_output.cpp",
     "\"the output file '\" + output + \"' is the flash card at '\" + device.device_path() + \"' itself: writing it would destroy the card\"",
     "the line names the card as its output: the message says so, and naming another file is the only step"},
    {"script/script_values.cpp",
     "what + \" is invalid, use e.g. '100K' or '20M'\"",
     Says},
    // Script line errors whose message names the rule the line breaks, so that the mend is the rule itself.
    {"script/command_new.cpp",
     "\"object type for NEW may only be DFS DISC or ADFS DISC\"",
     Rule},
    {"script/command_new.cpp",
     "\"new ADFS disc size is limited to 2K - 512M\"",
     Rule},
    {"script/command_new.cpp",
     "\"new DFS disc size is limited to 1K - 400K\"",
     Rule},
    {"script/script_values.cpp",
     "\"expected \" + what + \", got ''\"",
     Rule},
    {"script/script_values.cpp",
     "what + \" contains a NUL byte\"",
     Rule},
    {"script/script_values.cpp",
     "\"object name is longer than \" + std::to_string(limit) + \" characters\"",
     Rule},
    {"script/script_values.cpp",
     "what + \" should be between 0 and 255\"",
     Rule},
    {"script/script_values.cpp",
     "what + \" should be between 000000 and FFFFFF\"",
     Rule},
    {"script/script_values.cpp",
     "\"file '\" + name + \"' is a directory\"",
     Rule},
    {"script/script_values.cpp",
     "\"file '\" + name + \"' is not a regular file\"",
     Rule},
    {"script/script_values.cpp",
     "\"file '\" + file.name + \"' does not exist\"",
     "the host file of a line vanished between reading the line and reading the file: running again reads it anew"},
    {"script/script_values.cpp",
     "\"file '\" + file.name + \"' is too large (4G or more)\"",
     Rule},
    {"script/command_add.cpp",
     "\"file size should be less than 16M\"",
     Rule},
    {"script/command_add.cpp",
     "Make_String.Take_Text()",
     "'FS number incorrect (specified, detected)': the message names the number that fits, or 0 recognises it"},
    {"script/catalogue_operations.cpp",
     "Kind_Text(pattern, true) + \" does not exist\"",
     "the message names the object as the line gave it; '-l' and '-L', which list the card, are in the usage"},
    {"inspect/card_inspect.cpp",
     "Kind_Text(pattern, true) + \" does not exist\"",
     "the message names the object as the line gave it; '-l' and '-L', which list the card, are in the usage"},
    {"media/disc_image_preparation.cpp",
     "Make_String.Take_Text()",
     "a disc image too large to de-interlace: the message gives the size it may have"},
    // Damaged host files: only another copy of the file mends them.
    {"script/command_add.cpp",
     "\"gzip-compressed tape file '\" + name + \"' is corrupt\"",
     Damaged},
    {"script/command_add.cpp",
     "\"gzip-compressed tape file '\" + name + \"' is truncated\"",
     Damaged},
    {"script/command_add.cpp",
     "\"gzip-compressed tape file '\" + name + \"' unpacks to more than \" + std::to_string(gzip_output_limit >> 20) + \"M\"",
     "no tape is that large: the file is no tape, or a damaged one"},
    {"script/command_add.cpp",
     "\"file '\" + name + \"' changed while the run was in progress\"",
     "another program wrote the file during the run, which stopped before writing the object: running again stores the file as it is then"},
    // The host system failed under the run (a full disk, a failing device, a lost connection): the system's reason, where it gives one, is in the message, and nothing the user typed is to change.
    {"driver/catalogue_listing.cpp",
     "\"cannot write to standard output\"",
     System},
    {"driver/main.cpp",
     "\"cannot write to standard output\"",
     System},
    {"inspect/card_inspect.cpp",
     "\"cannot write to standard output\"",
     System},
    {"card/object_transfer.cpp",
     "\"cannot read file '\" + piece.file_name + \"'\"",
     System},
    {"services/host_files.cpp",
     "\"cannot write file '\" + name + \"'\" + Reason_Text(error)",
     System},
    {"services/host_files.cpp",
     "\"cannot write directory '\" + name + \"'\"",
     System},
    {"services/host_files.cpp",
     "\"cannot read file '\" + name + \"'\"",
     System},
    {"card/device_file.cpp",
     "\"cannot write the request log '\" + path + \"'\"",
     "the request log is a test seam, set only by the tests"},
    {"driver/escaped_errors.cpp",
     "\"unexpectedly out of memory\"",
     System},
    // A fault of the program itself: nothing the user did or can do leads past it.
    {"driver/escaped_errors.cpp",
     "std::string(\"unexpected error: \") + error.what()",
     Bug},
    {"card/object_space.cpp",
     "\"cannot write \" + Kind_Text(entry, true) + \": its data is larger than its size\"",
     Bug},
    // A card whose own records contradict each other, or a card out of reach: --check and --recover, which the messages of a damaged catalogue name, find these too.
    {"card/card_catalogue.cpp",
     "\"Flash card catalogue of \" + std::to_string(records.size() / catalogue_record_size) + \" entries reaches beyond the 4 GB card address range\"",
     "a catalogue about to be written that no card can hold: the run stops before writing it"},
    {"card/catalogue_commit.cpp",
     "\"the catalogue of \" + std::to_string(commit.entry_count) + \" entries does not fit below the lowest object\"",
     "the fit is checked before the run writes; this one stops a run whose plan failed, before any write"},
    {"card/card_device.cpp",
     "Make_String.Take_Text()",
     "'this run would write beyond the end of the card': the card shrank under the run, or its header claims more than it has; nothing was written"},
    {"card/object_moves.cpp",
     "\"the move journal at \" + Hex8(journal.Place()) + \" does not match the catalogue\"",
     "the card changed under a reclaim in ways no run makes: nothing left to do but what --check finds"},
    {"card/object_moves.cpp",
     "\"the objects that the move journal at \" + Hex8(journal.Place()) + \" moves are whole neither where they lay nor in their staged copy\"",
     "the card changed under a reclaim in ways no run makes: nothing left to do but what --check finds"},
    {"card/card_header.cpp",
     "\"the size of the flash card at '\" + device.device_path() + \"' is not known, so '-X' cannot make up a header for it\"",
     "the message names the way out: '-x' makes up a 1 MB header without knowing the size"},
    {"check/recovery_survey.cpp",
     "\"the card is smaller than its header sector\"",
     "nothing on it to recover"},
    {"card/device_file.cpp",
     "\"flash card at '\" + settings_.path + \"' is in use by another program\"",
     "the only step is to let the other run finish, which the message implies"},
    {"card/device_file.cpp",
     "\"flash card at '\" + settings_.path + \"' is not a regular file or a block device\"",
     Device},
    {"check/card_check.cpp",
     "\"flash card device '\" + device_path + \"' is neither a block device nor a card image file\"",
     Device},
    {"check/card_reclaim.cpp",
     "\"flash card device '\" + device_path + \"' is neither a block device nor a card image file\"",
     Device},
    {"check/card_recover.cpp",
     "\"flash card device '\" + device_path + \"' is neither a block device nor a card image file\"",
     Device},
    {"check/card_reclaim.cpp",
     "\"no room for the move journal: the card has no free sector between its catalogue and its objects\"",
     "a card filled to its last sector: a reclaim needs one free sector that no command can make"},
};

} // namespace

// Every fatal and usage error of the program says what to do next, unless it
// is listed above with the reason why there is nothing to say; and the list
// names only errors that still exist and still lack a note.
TEST(Message_Table, EveryErrorEndsWithANoteOrSaysWhyNot) {
  const std::vector<Message_Call> calls = Message_Calls();
  ASSERT_GT(calls.size(), 50u) << "the walk over the source found too few calls: " << TESKUIO_SOURCE_DIR;
  for (const Message_Call &call : calls) {
    if (call.noted)
      continue;
    const bool listed = std::any_of(std::begin(Errors_Without_Notes), std::end(Errors_Without_Notes),
                                    [&](const auto &row) { return call.file == row.file && call.message == row.message; });
    EXPECT_TRUE(listed) << call.file << ": an error without a note: " << call.message
                        << "\n(give it a note that says what to do next, or list it in Errors_Without_Notes with the "
                           "reason why there is nothing to say)";
  }
  for (const auto &row : Errors_Without_Notes) {
    const bool found = std::any_of(calls.begin(), calls.end(), [&](const Message_Call &call) {
      return !call.noted && call.file == row.file && call.message == row.message;
    });
    EXPECT_TRUE(found) << row.file << ": listed without a note, but no such call lacks one: " << row.message;
  }
}
