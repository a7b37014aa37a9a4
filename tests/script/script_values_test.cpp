#include "script/script_values.h"

#include "services/messages.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace {

Script_Line Make_Line(const std::string &text) {
  Script_Line line;
  line.source_number = 3;
  line.line_number = 7;
  line.text = text;
  line.remaining = text;
  return line;
}

// The whole error stream of a fatal line error on line 3.7.
std::string Line_Error_Message(const std::string &message, const std::string &note = "") {
  return Fatal_Message("line 3.7: " + message, note);
}

using Helper = std::function<std::string(Script_Line &)>;

// Built on the first call. Numeric results are turned into strings so every helper has one
// signature. The keyword readers return the 1-based position of the match (ADD is 2, NOSHRINK is
// 3) and Expect_Object_Type returns the Object_Kind as an int.
const std::map<std::string, Helper> &Helpers() {
  static const std::map<std::string, Helper> helpers = {
      {"word", [](Script_Line &l) { return Take_Word(l); }},
      {"rest", [](Script_Line &l) { return Take_Rest(l); }},
      {"command",
       [](Script_Line &l) {
         // Match_Keyword gives 0 instead of stopping when no keyword matches.
         return std::to_string(Match_Keyword(l, {"DO", "ADD", "NEW", "DELETE", "RENAME", "BACKUP", "EXTRACT"}));
       }},
      {"text", [](Script_Line &l) { return Expect_Text(l, "thing", false); }},
      {"directory", [](Script_Line &l) { return Expect_Directory_Name(l); }},
      {"name48", [](Script_Line &l) { return Expect_Object_Name(l, 48); }},
      {"name37", [](Script_Line &l) { return Expect_Object_Name(l, 37); }},
      {"number", [](Script_Line &l) { return std::to_string(Expect_Number(l, "FS number")); }},
      {"address", [](Script_Line &l) { return std::to_string(Expect_Address(l, "load address")); }},
      {"size", [](Script_Line &l) { return std::to_string(Expect_Size(l, "disc size")); }},
      {"end",
       [](Script_Line &l) {
         Expect_End(l);
         return std::string("end");
       }},
      {"option",
       [](Script_Line &l) {
         return std::to_string(Expect_Keyword(l, "option name", {"SHRINK", "BLOWUP", "NOSHRINK"}));
       }},
      {"single", [](Script_Line &l) { return std::to_string(Expect_Keyword(l, "lacing indicator", {"N"})); }},
      {"type", [](Script_Line &l) { return std::to_string(static_cast<int>(Expect_Object_Type(l))); }},
      {"file", [](Script_Line &l) { return Expect_File_Name(l, false).name; }},
  };
  return helpers;
}

struct Parse_Case {
  const char *helper;
  std::string input;
  std::string value;
  std::string remaining;
};

// Leading blanks and tabs are consumed before a value, and what follows it stays in remaining.
// Match_Keyword consumes those blanks even when it finds no match, and matches by prefix, so
// DELETEX leaves X. The rest, directory and file readers keep inner and trailing blanks.
TEST(Script_Values, ParsesValuesAndConsumesExactlyTheirText) {
  const std::string long48(48, 'N');
  const std::string long37(37, 'F');
  // Numbers accept leading zeros, a sign and a vertical tab before them. Addresses are hex with an
  // optional 0x, so a bare "0x" gives 0. Sizes multiply by 1024 for K and 1048576 for M. A result
  // past 32 bits becomes 4294967295, which is also where -1K lands, while -0K stays 0.
  const Parse_Case cases[] = {
      {"word", "  ab cd", "ab", " cd"},
      {"word", "\tab\t", "ab", "\t"},
      {"word", "", "", ""},
      {"rest", " \t my file.ssd  ", "my file.ssd  ", ""},
      {"command", "  ADD x", "2", " x"},
      {"command", "DELETEX TOOL A", "4", "X TOOL A"},
      {"command", "delete tool a", "0", "delete tool a"},
      {"command", "  EXTRAC", "0", "EXTRAC"},
      {"command", "", "0", ""},
      {"text", "  one two", "one", " two"},
      {"directory", "  my dir  ", "my dir  ", ""},
      {"name48", long48 + " x", long48, " x"},
      {"name37", long37, long37, ""},
      {"name48", "!~", "!~", ""},
      {"number", "255", "255", ""},
      {"number", "007 x", "7", " x"},
      {"number", "+12", "12", ""},
      {"number", "-0", "0", ""},
      {"number", "\v9", "9", ""},
      {"address", "FFFFFF", "16777215", ""},
      {"address", "ffff", "65535", ""},
      {"address", "0x1900", "6400", ""},
      {"address", "0X1f", "31", ""},
      {"address", "0x", "0", ""},
      {"size", "0K", "0", ""},
      {"size", "100K", "102400", ""},
      {"size", "20M", "20971520", ""},
      {"size", "+3M", "3145728", ""},
      {"size", "4095M", "4293918720", ""},
      {"size", "4194303K", "4294966272", ""},
      // Beyond 32 bits the size saturates instead of wrapping to a small one.
      {"size", "4096M", "4294967295", ""},
      {"size", "4097M", "4294967295", ""},
      {"size", "4194305K", "4294967295", ""},
      {"size", "99999999999999999999999K", "4294967295", ""},
      {"size", "-1K", "4294967295", ""},
      {"size", "-0K", "0", ""},
      {"end", " \t ", "end", ""},
      {"option", "NOSHRINK", "3", ""},
      {"option", " SHRINKX", "1", "X"},
      {"type", "FS 3", "0", " 3"},
      {"type", "MEDIUM X", "2", " X"},
      {"type", "DFS DISC X", "3", " X"},
      {"type", "ADFS DISC", "4", ""},
      {"type", "TAPE", "6", ""},
      {"type", "ZIRVA DISC", "5", ""},
      {"type", "UE", "7", ""},
      {"type", "FILE A", "8", " A"},
      {"file", " my file.ssd  ", "my file.ssd  ", ""},
  };
  // remaining must be exactly what the reader left, and text must still be the input.
  for (const Parse_Case &c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " on '" + c.input + "'");
    Script_Line line = Make_Line(c.input);
    EXPECT_EQ(Helpers().at(c.helper)(line), c.value);
    EXPECT_EQ(line.remaining, c.remaining);
    EXPECT_EQ(line.text, c.input);
  }
}

struct Error_Case {
  const char *helper;
  std::string input;
  std::string message;
  std::string note{}; // the line that says what was meant, when the input shows it
};

// Numbers with trailing letters, an embedded NUL, a minus sign or overflow all get the range
// message. Addresses above FFFFFF are refused, and a size needs a capital K or M right after its
// digits. Object names allow only printable ASCII: a control byte is shown in hex, while bytes
// above 0x7F are quoted as they stand. A two-word type written with two blanks or a tab gets a
// note about single spaces.
TEST(Script_Values, ReportsEachParseErrorOnItsLine) {
  const std::string illegal = "; object names are written with the printable ASCII characters only (letters A to Z "
                              "and a to z, digits and ! to ~), without blanks or accents";
  const Error_Case cases[] = {
      {"text", "  ", "expected thing, got ''"},
      {"directory", "", "expected directory name, got ''"},
      {"file", "\t", "expected file name, got ''"},
      {"name48", "", "expected object name, got ''"},
      {"name48", std::string(49, 'N'), "object name is longer than 48 characters"},
      {"name37", std::string(38, 'F'), "object name is longer than 37 characters"},
      {"name48", "AB\x7F", "object name contains one or more illegal characters", "it holds byte 0x7F" + illegal},
      {"name48", "A\x01", "object name contains one or more illegal characters", "it holds byte 0x01" + illegal},
      {"name48", "\xC3\xA9t\xC3\xA9", "object name contains one or more illegal characters",
       "it holds '\xC3\xA9'" + illegal},
      {"number", "", "expected FS number, got ''"},
      {"number", "256", "FS number should be between 0 and 255"},
      {"number", "12a", "FS number should be between 0 and 255"},
      {"number", "-1", "FS number should be between 0 and 255"},
      {"number", "x", "FS number should be between 0 and 255"},
      {"number", std::string("12\0", 3), "FS number should be between 0 and 255"},
      {"number", "99999999999999999999999", "FS number should be between 0 and 255"},
      {"address", "1000000", "load address should be between 000000 and FFFFFF"},
      {"address", "12G", "load address should be between 000000 and FFFFFF"},
      {"address", "0xg", "load address should be between 000000 and FFFFFF"},
      {"address", "-1", "load address should be between 000000 and FFFFFF"},
      {"size", "", "expected disc size, got ''"},
      {"size", "100k", "disc size is invalid, use e.g. '100K' or '20M'"},
      {"size", "100", "disc size is invalid, use e.g. '100K' or '20M'"},
      {"size", "100KB", "disc size is invalid, use e.g. '100K' or '20M'"},
      {"size", "1.5M", "disc size is invalid, use e.g. '100K' or '20M'"},
      {"size", "K", "disc size is invalid, use e.g. '100K' or '20M'"},
      {"end", " X y ", "expected nothing, got 'X y '"},
      {"option", "FAST x", "expected option name SHRINK, BLOWUP or NOSHRINK, got 'FAST'"},
      {"option", "", "expected option name SHRINK, BLOWUP or NOSHRINK, got ''"},
      {"single", "I", "expected lacing indicator N, got 'I'"},
      {"type", "DISK",
       "expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, UE or FILE, got 'DISK'"},
      {"type", "DFS  DISC X",
       "expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, "
       "UE or FILE, got 'DFS'",
       "did you mean DFS DISC? Its words are written with one space between them"},
      {"type", "DFS\tDISC X",
       "expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, "
       "UE or FILE, got 'DFS'",
       "did you mean DFS DISC? Its words are written with one space between them"},
      {"type", "tool",
       "expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, "
       "UE or FILE, got 'tool'",
       "did you mean TOOL? Keywords are written in capitals"},
      {"type", "TAP X",
       "expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, "
       "UE or FILE, got 'TAP'",
       "did you mean TAPE?"},
      {"option", "SHRNK", "expected option name SHRINK, BLOWUP or NOSHRINK, got 'SHRNK'", "did you mean SHRINK?"},
      {"option", "BLOWN", "expected option name SHRINK, BLOWUP or NOSHRINK, got 'BLOWN'", "did you mean BLOWUP?"},
  };
  for (const Error_Case &c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " on '" + c.input + "'");
    const Helper &helper = Helpers().at(c.helper);
    EXPECT_TRUE(Stops_With(
        [&] {
          Script_Line line = Make_Line(c.input);
          helper(line);
        },
        Line_Error_Message(c.message, c.note)));
  }
}

// When the file must exist, the name is the rest of the line after the leading blanks, trailing
// blank kept, and the size is read from the file: 5 bytes here.
TEST(Script_Values, FileNameThatMustExistCarriesItsSize) {
  const Scratch_Dir scratch;
  const std::string name = (scratch / "a file.bin ").string();
  {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    std::fclose(f);
  }
  Script_Line line = Make_Line("  " + name);
  const Host_File_Name file = Expect_File_Name(line, true);
  EXPECT_EQ(file.name, name);
  EXPECT_EQ(file.size, 5u);

  // Without the existence check, a path that is not there is accepted and the size stays 0.
  Script_Line unchecked = Make_Line("nowhere/x");
  EXPECT_EQ(Expect_File_Name(unchecked, false).size, 0u);
}

// A missing file and a directory are both line errors; the missing-file note points out that the
// file name is the whole rest of the line.
TEST(Script_Values, MissingOrDirectoryFileIsALineError) {
  EXPECT_TRUE(Stops_With(
      [&] {
        Script_Line line = Make_Line("no such file");
        Expect_File_Name(line, true);
      },
      Line_Error_Message("file 'no such file' does not exist",
                         "names are one word of printable characters, and the file name is the rest of the line")));
  const Scratch_Dir scratch;
  const std::string dir = scratch.path().string();
  EXPECT_TRUE(Stops_With(
      [&] {
        Script_Line line = Make_Line(dir);
        Expect_File_Name(line, true);
      },
      Line_Error_Message("file '" + dir + "' is a directory")));
  // A sparse file just beyond 4 GB must not pass as its low 32 bits (7 bytes).
  const std::string huge = (scratch / "huge.bin").string();
  std::fclose(std::fopen(huge.c_str(), "wb"));
  // resize_file makes the file 2^32 + 7 bytes long without writing its contents.
  std::filesystem::resize_file(huge, (std::uintmax_t{1} << 32) + 7);
  EXPECT_TRUE(Stops_With(
      [&] {
        Script_Line line = Make_Line(huge);
        Expect_File_Name(line, true);
      },
      Line_Error_Message("file '" + huge + "' is too large (4G or more)")));
}

// Line_Context only builds the prefixed text, while Line_Warning prints it on stderr as a warning
// and then returns.
TEST(Script_Values, LineWarningNamesTheLineAndReturns) {
  Script_Line line = Make_Line("x");
  line.source_number = 2;
  line.line_number = 14;
  EXPECT_EQ(Line_Context(line, "expected nothing, got 'X'"), "line 2.14: expected nothing, got 'X'");
  testing::internal::CaptureStderr();
  Line_Warning(line, "dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nTeskuio: warning: line 2.14: dropped\n");
}

// Each Object_Kind maps to its catalogue type and subtype bytes; the media kinds share type 3 and
// differ by subtype, with plain MEDIUM at 0.
TEST(Script_Values, ObjectKindTableGivesTypeBytes) {
  struct Row {
    Object_Kind kind;
    int type, subtype;
  };
  const Row rows[] = {{Object_Kind::FS, 1, 0},         {Object_Kind::Tool, 2, 0},      {Object_Kind::Medium, 3, 0},
                      {Object_Kind::DFS_Disc, 3, 1},   {Object_Kind::ADFS_Disc, 3, 2}, {Object_Kind::Tape, 3, 3},
                      {Object_Kind::ZIRVA_Disc, 3, 4}, {Object_Kind::UE, 4, 0},        {Object_Kind::File, 5, 0}};
  for (const Row &row : rows) {
    EXPECT_EQ(Object_Kind_Info(row.kind).type, row.type);
    EXPECT_EQ(Object_Kind_Info(row.kind).subtype, row.subtype);
  }
}

} // namespace
