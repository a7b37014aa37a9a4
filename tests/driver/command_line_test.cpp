/*
 * Tests Command_Line. Read_Script_File splits a script file into lines, and Parse_Arguments reads
 * options left to right, giving each -c line and each script file its own source number. Bad
 * options and unreadable files stop the run with a usage or fatal message. The file cases write
 * their scripts through the Program_Test fixture's Write_Text and Path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"
#include "support/program_run.h"
#include "support/text_match.h"

namespace {

using namespace std::string_literals;

// One script line as the tests compare it: source number, line number within that source, and
// text. The defaulted == lets EXPECT_EQ compare whole vectors.
struct Numbered {
  std::uint32_t source;
  std::uint32_t line;
  std::string text;
  bool operator==(const Numbered &) const = default;
};

// Prints source.line 'text', so a failed comparison reads like 3.2 'Y'.
std::ostream &operator<<(std::ostream &stream, const Numbered &n) {
  return stream << n.source << '.' << n.line << " '" << n.text << "'";
}

// The lines as source.line and text; checks that remaining starts as the text.
std::vector<Numbered> Numbered_Lines(const Command_Line &command_line) {
  std::vector<Numbered> result;
  for (const Script_Line &line : command_line.lines) {
    EXPECT_EQ(line.remaining, line.text);
    result.push_back({line.source_number, line.line_number, line.text});
  }
  return result;
}

// Only the texts, in order, for cases where numbering does not matter.
std::vector<std::string> Texts(const Command_Line &command_line) {
  std::vector<std::string> result;
  for (const Script_Line &line : command_line.lines)
    result.push_back(line.text);
  return result;
}

using ScriptFile = Program_Test;

// Each case rewrites the same file and reads it into a fresh Command_Line. Line ends are CR, LF,
// CR LF or LF CR. A final line end adds no empty line, while an empty file still gives one empty
// line. Two bytes that only begin a byte order mark stay text. A UTF-16 mark in either byte order
// turns the rest into UTF-8, surrogate pairs included.
TEST_F(ScriptFile, SplitsAtEveryLineEnd) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"A", {"A"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"A\nB\n", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\n\rB\n\r", {"A", "B"}},
      {"A\n\nB", {"A", "", "B"}},
      {"A\r\n\r\nB", {"A", "", "B"}},
      // an LF file: the CR ends C, the LF after it ends a really empty line
      {"A\nB\rC\r\nD", {"A", "B", "C", "", "D"}},
      {"A\tB \x7f\xff\n", {"A\tB \x7f\xff"}},
      // a byte order mark is no part of the first line, and the bytes read
      // ahead to look for one are
      {"\xEF\xBB\xBF" "A\nB", {"A", "B"}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      {"AB", {"AB"}},
      {"A\nBC", {"A", "BC"}},
      {"\xFF\xFE" "A\0\n\0\xE9\0\x3D\xD8\x00\xDE"s, {"A", "\xC3\xA9\xF0\x9F\x98\x80"}},
      {"\xFE\xFF" "\0A\0\r\0\n\x20\xAC"s, {"A", "\xE2\x82\xAC"}},
  };
  for (const auto &c : cases) {
    Write_Text("script", c.bytes);
    Command_Line command_line;
    command_line.Read_Script_File(Path("script").string());
    EXPECT_EQ(Texts(command_line), c.lines) << testing::PrintToString(c.bytes);
  }
}

// The two -c lines and two files give four sources in argument order. Numbering restarts at 1 for
// each, and the trailing LF of the first file adds no fourth line.
TEST_F(ScriptFile, EachSourceIsNumberedFromOne) {
  Write_Text("three lines", "X\nY\nZ\n");
  Write_Text("one line", "W");
  Command_Line command_line;
  command_line.Parse_Arguments({"-c", "L1", "-c", "L2", Path("three lines").string(), Path("one line").string()});
  const std::vector<Numbered> expected = {{1, 1, "L1"}, {2, 1, "L2"}, {3, 1, "X"},
                                          {3, 2, "Y"},  {3, 3, "Z"},  {4, 1, "W"}};
  EXPECT_EQ(Numbered_Lines(command_line), expected);
}

// The false passed with the first line still starts source 1, and true starts source 2 at "c". The
// reference taken to the first line must still name lines.front() after 1001 more additions, so
// lines has to keep its elements in place as it grows.
TEST(ScriptLines, FirstLineStartsASourceAndReferencesStay) {
  Command_Line command_line;
  command_line.Add_Script_Line("a", false);
  const Script_Line &first = command_line.lines.front();
  command_line.Add_Script_Line("b", false);
  command_line.Add_Script_Line("c", true);
  for (int i = 0; i < 1000; ++i)
    command_line.Add_Script_Line("more", false);
  EXPECT_EQ(&first, &command_line.lines.front());
  EXPECT_EQ(Numbered_Lines(command_line)[0], (Numbered{1, 1, "a"}));
  EXPECT_EQ(Numbered_Lines(command_line)[1], (Numbered{1, 2, "b"}));
  EXPECT_EQ(Numbered_Lines(command_line)[2], (Numbered{2, 1, "c"}));
  EXPECT_EQ(Numbered_Lines(command_line).back(), (Numbered{2, 1001, "more"}));
}

// A missing file reports the system's reason. A folder gets its own hint instead, telling the user
// to name the script file inside it.
TEST_F(ScriptFile, UnreadableFileIsFatal) {
  Enter_Work_Dir();
  std::filesystem::create_directory("folder");
  const std::string folder = "folder";
  const std::string missing = "no such file";
  Command_Line command_line;
  EXPECT_TRUE(Stops_With([&] { command_line.Read_Script_File(missing); },
                         Fatal_Message("cannot open file '" + missing + "'", "No such file or directory")));
  EXPECT_TRUE(Stops_With(
      [&] { command_line.Read_Script_File(folder); },
      Fatal_Message("cannot read file '" + folder + "'", "'folder' is a folder; name the script file in it")));
}

// A later -d overrides an earlier one, and -s sets none of the checked options. A -c takes the
// next argument that is not an option as its line, empty strings included. Options between them
// are still applied, and repeated -c before one line give a single line.
TEST(Options, ParsedLeftToRight) {
  const struct {
    std::vector<std::string> arguments;
    Run_Options options;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {}, {}},
      {{"-dA", "-dB"}, {.device_path = "B"}, {}},
      {{"-d/dev/sdb 1"}, {.device_path = "/dev/sdb 1"}, {}},
      {{"-f", "-x", "-l", "-s"}, {.discard_contents = true, .fake_format = true, .list_catalogue = true}, {}},
      {{"-s"}, {}, {}},
      {{"-c"}, {}, {}}, // -c as the last argument is ignored
      {{"-c", "-f", "LINE"}, {.discard_contents = true}, {"LINE"}},
      {{"-c", "-c", "X"}, {}, {"X"}},
      {{"-c", "-s", "X"}, {}, {"X"}},
      {{"-c", "-l", "X", "-c", ""}, {.list_catalogue = true}, {"X", ""}},
      {{"-c", "ADD FILE N A a b", "-dcard"}, {.device_path = "card"}, {"ADD FILE N A a b"}},
  };
  for (const auto &c : cases) {
    Command_Line command_line;
    command_line.Parse_Arguments(c.arguments);
    const std::string what = testing::PrintToString(c.arguments);
    EXPECT_EQ(command_line.options.device_path, c.options.device_path) << what;
    EXPECT_EQ(command_line.options.discard_contents, c.options.discard_contents) << what;
    EXPECT_EQ(command_line.options.fake_format, c.options.fake_format) << what;
    EXPECT_EQ(command_line.options.list_catalogue, c.options.list_catalogue) << what;
    EXPECT_EQ(Texts(command_line), c.lines) << what;
  }
}

// Options without a value refuse trailing letters, -d needs its device attached, and option
// letters are case sensitive (-F is unknown). Parsing stops at the first bad argument, so the
// later -lx is never reported.
TEST(Options, BadOptionsAreUsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"-lx"}, "syntax: -l, used: -lx"},
      {{"-cc"}, "syntax: -c, used: -cc"},
      {{"-s1"}, "syntax: -s, used: -s1"},
      {{"-d"}, "syntax: -d<device>, used: -d"},
      {{"-q"}, "unknown option: -q"},
      {{"-"}, "unknown option: -"},
      {{"-F"}, "unknown option: -F"},
      {{"-c", "-dX", "-q", "-lx"}, "unknown option: -q"}, // the first bad one counts
  };
  for (const auto &c : cases) {
    Command_Line command_line;
    EXPECT_TRUE(Stops_With([&] { command_line.Parse_Arguments(c.arguments); }, Usage_Error_Text(c.message)))
        << testing::PrintToString(c.arguments);
  }
}

} // namespace
