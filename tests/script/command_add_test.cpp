/*
 * Checks how Command_Add and Command_New turn the operands after their command word into a
 * catalogue entry, and which bad operands or host files make them stop. Put writes each host file
 * into a scratch directory. Line builds a Script_Line as if ADD had already been read. The command
 * constructor then does all the parsing and checking on that line. Global_Process_Options is reset
 * around every test because commands take their options from it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/command_add.h"
#include "script/command_new.h"
#include "support/gzip_bytes.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Command_Parse_Test : public ::testing::Test {
protected:
  // Each test starts from default options, so a lacing indicator or DO setting left by another
  // test cannot leak in.
  void SetUp() override { Global_Process_Options = Process_Options(); }
  void TearDown() override { Global_Process_Options = Process_Options(); }

  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before its path is returned and used.
  std::string Put(const std::string &name, const Bytes &bytes) {
    const std::string path = (scratch_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A line whose command word has been read: text holds what follows it.
  Script_Line &Line(const std::string &operands) {
    // Each line lives in its own heap block owned by lines_, so its address stays fixed while more
    // lines are added and it lives as long as the test.
    lines_.push_back(std::make_unique<Script_Line>());
    Script_Line &line = *lines_.back();
    line.source_number = 1;
    line.line_number = 1;
    // text holds the whole line as written, while remaining starts just after the command word,
    // where the constructor resumes reading.
    line.text = "ADD " + operands;
    line.remaining = operands;
    return line;
  }

  const Scratch_Dir scratch_;
  std::vector<std::unique_ptr<Script_Line>> lines_;
};

// A 16K image filled with 0x11 that holds the text ZIRVA and its terminating NUL at offset 9; the
// entries test expects it to be detected as FS number 12.
Bytes Zirva_Rom() {
  Bytes rom(16384, 0x11);
  std::memcpy(rom.data() + 9, "ZIRVA", 6);
  return rom;
}

// Builds a minimal UEF file around one chunk: the header text with its NUL, two version bytes, a
// two-byte chunk id, the block length as four bytes, then the block. For a 4-byte block the length
// bytes are 4, 0, 0, 0.
Bytes Uef(const Bytes &block) {
  Bytes file = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0, 0x00, 0x01};
  // shift takes 0, 8, 16 and 24 in turn, so the size is written low byte first.
  for (int shift = 0; shift < 32; shift += 8)
    file.push_back(static_cast<std::uint8_t>(block.size() >> shift));
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

TEST_F(Command_Parse_Test, EntriesOfEveryObjectType) {
  const std::string zirva = Put("zirva.rom", Zirva_Rom());
  const std::string unknown = Put("unknown.rom", Bytes(16384, 0));
  const std::string tool = Put("tool.bin", Bytes(5000, 1));
  const std::string ue = Put("ue.bin", Bytes(4096, 2));
  const std::string file = Put("file.bin", Bytes(1000, 3));
  const std::string disc = Put("d.ssd", Bytes(200, 4));
  const std::string uef = Put("t.uef", Uef({0x2A, 1, 2, 3}));
  const std::string raw = Put("t.raw", {0x2A, 9, 9});
  const std::string uef_gz = Put("t.uef.gz", Gzip(Uef({0x2A, 1, 2, 3})));
  const std::string raw_gz = Put("t.raw.gz", Gzip({0x2A, 9, 9, 9}));
  // FS 0 asks for detection, so the ZIRVA image gets subtype 12, the same as FS 12. In "DFS DISC
  // NEWDISC" the N is taken as the lacing indicator and the name is the rest of the word, EWDISC.
  // Sizes are rounded up: 1000 bytes give 1024, and the 200-byte image gives 256 as DFS but 655360
  // as ADFS. Tape sizes follow the tape contents, so each gzipped file matches its unpacked form.
  const struct {
    std::string operands;
    std::uint8_t type, subtype;
    std::string name;
    std::uint32_t size;
    Add_Source source;
  } cases[] = {
      {"FS 0 " + zirva, 1, 12, "ZIRVA X.YZ (Tesku)", 16384, Add_Source::plain_file},
      {"FS 12 " + zirva, 1, 12, "ZIRVA X.YZ (Tesku)", 16384, Add_Source::plain_file},
      {"FS 100 " + unknown, 1, 100, "<unknown FS>", 16384, Add_Source::plain_file},
      {"TOOL EDIT " + tool, 2, 0, "EDIT", 5000, Add_Source::plain_file},
      {"ZIRVA DISC Z " + tool, 3, 4, "Z", 5000, Add_Source::plain_file},
      {"DFS DISC N GAMES " + disc, 3, 1, "GAMES", 256, Add_Source::dfs_image},
      {"DFS DISC NEWDISC " + disc, 3, 1, "EWDISC", 256, Add_Source::dfs_image},
      {"ADFS DISC I WORK " + disc, 3, 2, "WORK", 655360, Add_Source::adfs_image},
      {"TAPE T " + uef, 3, 3, "T", 5, Add_Source::uef_tape},
      {"TAPE T " + raw, 3, 3, "T", 3, Add_Source::raw_tape},
      {"TAPE T " + uef_gz, 3, 3, "T", 5, Add_Source::uef_tape},
      {"TAPE T " + raw_gz, 3, 3, "T", 4, Add_Source::raw_tape},
      {"UE 7 " + ue, 4, 7, "UE #7", 4096, Add_Source::plain_file},
      {"FILE LOADER FF1900 FF8023 " + file, 5, 0, "LOADER", 1024, Add_Source::plain_file},
  };
  // For every case, New_Object_Size must agree with the entry size, and no address is assigned
  // yet.
  for (const auto &c : cases) {
    const Command_Add add(Line(c.operands));
    const Catalogue_Entry &e = add.new_entry();
    EXPECT_EQ(e.type, c.type) << c.operands;
    EXPECT_EQ(e.subtype, c.subtype) << c.operands;
    EXPECT_EQ(e.name, c.name) << c.operands;
    EXPECT_EQ(e.size, c.size) << c.operands;
    EXPECT_EQ(add.New_Object_Size(), c.size) << c.operands;
    EXPECT_EQ(add.source_kind(), c.source) << c.operands;
    EXPECT_EQ(e.address, 0u) << c.operands;
  }
  // FF1900 and FF8023 come back as 0x1900 and 0x8023, and file_length keeps the exact 1000 bytes
  // beside the rounded size 1024.
  const Command_Add add(Line("FILE LOADER FF1900 FF8023 " + file));
  const auto &f = dynamic_cast<const Catalogue_Entry_File &>(add.new_entry());
  EXPECT_EQ(f.load_address, 0x1900);
  EXPECT_EQ(f.exec_address, 0x8023);
  EXPECT_EQ(f.file_length, 1000u);
}

TEST_F(Command_Parse_Test, FileNameKeepsItsBlanks) {
  // The file name is the rest of the line, inner and trailing blanks included, so this oddly named
  // file is still found and sized at 10 bytes.
  const std::string path = Put("my file.bin  ", Bytes(10, 0));
  const Command_Add add(Line("TOOL T " + path));
  EXPECT_EQ(add.new_entry().size, 10u);
}

// Each input must stop with a message containing the given text; fragments such as "/t.gz' is
// truncated" only match the end of the quoted path.
TEST_F(Command_Parse_Test, BadOperandsAndFilesAreRefused) {
  const std::string zirva = Put("zirva.rom", Zirva_Rom());
  const std::string unknown = Put("unknown.rom", Bytes(16384, 0));
  // 16383 and 16385 bytes sit on either side of the exact 16K an FS image needs.
  const std::string short_rom = Put("short.rom", Bytes(16383, 0));
  const std::string long_rom = Put("long.rom", Bytes(16385, 0));
  const std::string ue = Put("ue.bin", Bytes(4095, 0));
  // Begins like a gzip stream but ends after four bytes.
  const std::string gzip = Put("t.gz", {0x1F, 0x8B, 8, 0});
  // Begins like gzip but has a third byte other than 8, followed by more data.
  const std::string not_gzip = Put("bad.gz", {0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3});
  const std::string empty = Put("empty", {});
  const std::string other = Put("other", {'h', 'i'});
  // One character more than the 37 a FILE name may have; the last check shows a TOOL accepts it.
  const std::string name38(38, 'N');
  const struct {
    std::string operands;
    const char *message;
  } cases[] = {
      {"MEDIUM X " + zirva, "line 1.1: object type for ADD may not be MEDIUM"},
      {"FS 0 " + short_rom, "FS file size should be exactly 16K"},
      {"FS 0 " + long_rom, "FS file size should be exactly 16K"},
      {"FS 0 " + unknown, "FS file not recognized as any known FS"},
      {"FS 5 " + unknown, "FS number incorrect (specified 5, detected 0)"},
      {"FS 92 " + zirva, "FS number incorrect (specified 92, detected 12)"},
      {"FS 256 " + zirva, "FS number should be between 0 and 255"},
      {"UE 1 " + ue, "UE file size should be exactly 4K"},
      {"TAPE T " + gzip, "/t.gz' is truncated"},
      {"TAPE T " + not_gzip, "/bad.gz' is corrupt"},
      {"TAPE T " + empty, "tape file contents not recognized"},
      {"TAPE T " + other, "tape file contents not recognized"},
      {"FILE " + name38 + " 0 0 " + zirva, "object name is longer than 37 characters"},
      {"DFS DISC GAMES " + zirva, "expected lacing indicator N or I, got 'GAMES'"},
      {"TOOL T " + (scratch_ / "missing").string(), "/missing' does"},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(Stops_Containing([&] { Command_Add(Line(c.operands)); }, c.message)) << c.operands;
  // The same long name is fine for a tool.
  EXPECT_EQ(Command_Add(Line("TOOL " + name38 + " " + zirva)).new_entry().name, name38);
}

// A 0x1000000-byte (16M) file is refused, while 0xFFFFFF bytes are accepted and its size rounds up
// to 0x1000000. resize_file grows the file without writing its contents.
TEST_F(Command_Parse_Test, FilesOf16MOrMoreAreRefusedBecauseTheirLengthWouldBeCut) {
  const std::string path = (scratch_ / "big.bin").string();
  std::filesystem::resize_file(Put("big.bin", {}), 0x1000000);
  EXPECT_TRUE(
      Stops_Containing([&] { Command_Add(Line("FILE BIG 0 0 " + path)); }, "file size should be less than 16M"));
  std::filesystem::resize_file(path, 0xFFFFFF);
  EXPECT_EQ(Command_Add(Line("FILE BIG 0 0 " + path)).new_entry().size, 0x1000000u);
}

TEST_F(Command_Parse_Test, LacingIndicatorSetsOnlyTheCommandsOwnCopy) {
  const std::string disc = Put("d.dsd", Bytes(409600, 0));
  const Command_Add interlaced(Line("DFS DISC I D " + disc));
  EXPECT_TRUE(interlaced.options().interlaced);
  EXPECT_FALSE(Global_Process_Options.interlaced);
  EXPECT_FALSE(Command_Add(Line("DFS DISC N D " + disc)).options().interlaced);
}

TEST_F(Command_Parse_Test, TruncatedUefChunkIsIgnoredWithAWarning) {
  Bytes file = Uef({0x2A, 1});
  file.insert(file.end(), {0x00, 0x01, 0x40, 0, 0, 0, 0x2A}); // says 64 bytes, holds 1
  const std::string path = Put("cut.uef", file);
  ::testing::internal::CaptureStderr();
  const Command_Add add(Line("TAPE T " + path));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(add.new_entry().size, 3u);
  EXPECT_NE(err.find("line 1.1: tape file ends inside a chunk, which is ignored"), std::string::npos) << err;
}

// NEW takes a size instead of a file, with K as 1024 and M as 1048576 bytes (100K gives 102400,
// 512M gives 536870912). DFS discs may be 1K to 400K and ADFS discs 2K to 512M. Other object types
// and trailing words are refused.
TEST_F(Command_Parse_Test, NewDiscSizesAndTypes) {
  const struct {
    std::string operands;
    std::uint32_t size;
    const char *error; // nullptr: accepted
  } cases[] = {
      {"DFS DISC A 1K", 1024, nullptr},
      {"DFS DISC A 100K", 102400, nullptr},
      {"DFS DISC A 400K", 409600, nullptr},
      {"DFS DISC A 401K", 0, "new DFS disc size is limited to 1K - 400K"},
      {"DFS DISC A 0K", 0, "new DFS disc size is limited to 1K - 400K"},
      {"ADFS DISC A 2K", 2048, nullptr},
      {"ADFS DISC A 640K", 655360, nullptr},
      {"ADFS DISC A 512M", 536870912, nullptr},
      {"ADFS DISC A 1K", 0, "new ADFS disc size is limited to 2K - 512M"},
      {"ADFS DISC A 513M", 0, "new ADFS disc size is limited to 2K - 512M"},
      {"TAPE X 100K", 0, "object type for NEW may only be DFS DISC or"},
      {"DFS DISC A 100K X", 0, "expected nothing, got 'X'"},
  };
  for (const auto &c : cases) {
    if (c.error) {
      EXPECT_TRUE(Stops_Containing([&] { Command_New(Line(c.operands)); }, c.error)) << c.operands;
      continue;
    }
    const Command_New command(Line(c.operands));
    EXPECT_EQ(command.new_entry().name, "A");
    EXPECT_EQ(command.new_entry().type, 3);
    // The ADFS operands begin with 'A' and expect subtype 2; the DFS ones expect 1.
    EXPECT_EQ(command.new_entry().subtype, c.operands[0] == 'A' ? 2 : 1);
    EXPECT_EQ(command.New_Object_Size(), c.size) << c.operands;
    EXPECT_EQ(command.new_entry().size, c.size) << c.operands;
  }
}

} // namespace
