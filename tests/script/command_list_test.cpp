/*
 * Checks Command_List, which parses script lines one at a time into commands and applies DO lines
 * to Global_Process_Options. After parsing, Check_Mixing looks for command groups that may not
 * share a run. Script numbers lines the way the command line does and feeds them to Parse_Line in
 * order, so each command snapshots the options set by the DO lines above it. Reserve adds up the
 * space new objects will need. Mixing_Error picks, from four group counts, which refusal applies,
 * if any.
 */
#include "script/command_list.h"

#include "services/messages.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"

#include <gtest/gtest.h>

#include <list>

namespace {

// Script lines as the command line makes them: one source, numbered from 1.
class Script {
public:
  // Forwards to the vector constructor, so a brace list and a vector both work.
  Script(std::initializer_list<std::string> texts) : Script(std::vector<std::string>(texts)) {}
  // Lines are numbered 1, 2, 3 in source 1, and remaining starts as the whole text because no word
  // has been read yet.
  explicit Script(const std::vector<std::string> &texts) {
    std::uint32_t number = 0;
    for (const std::string &text : texts)
      lines_.push_back(Script_Line{1, ++number, text, text});
  }
  // Parses every line into the list, as a run does before its phases.
  void Parse_Into(Command_List &list) {
    for (Script_Line &line : lines_)
      list.Parse_Line(line);
  }

private:
  // std::list keeps each element at a fixed address while more are appended, so references into it
  // stay valid as the script grows.
  std::list<Script_Line> lines_;
};

// Parses one text as line 2.14 into a fresh list.
void Parse_Line_2_14(const std::string &text) {
  // The list is thrown away; only whether parsing stops, and with which message, matters.
  Command_List list;
  Script_Line line{2, 14, text, text};
  list.Parse_Line(line);
}

class Command_List_Test : public testing::Test {
protected:
  // DO lines write to the global options, so each test starts and ends at the defaults.
  void SetUp() override { Global_Process_Options = Process_Options(); }
  void TearDown() override { Global_Process_Options = Process_Options(); }
};

TEST_F(Command_List_Test, SkipsEmptyAndCommentLinesAndKeepsCommandsInOrder) {
  Script script{"", "#DELETE TOOL X", "DELETE TOOL A", "DO SHRINK", "DELETE FS 3", "# RENAME TOOL A B"};
  Command_List list;
  script.Parse_Into(list);
  ASSERT_EQ(list.commands().size(), 2u);
  EXPECT_EQ(list.commands()[0]->line().line_number, 3u);
  EXPECT_EQ(list.commands()[1]->line().line_number, 5u);
  EXPECT_EQ(list.reserved_bytes(), 0u);
  list.Check_Mixing();
  EXPECT_FALSE(list.nothing_to_do());
}

// Each command keeps the options as they stood when its line was parsed, and later DO lines leave
// it alone. BLOWUP 800K sets target_size to 800 × 1024 = 819200, and NOBLOWUP clears blowup but
// leaves that target.
TEST_F(Command_List_Test, CommandsCopyTheOptionsOfTheLinesBeforeThem) {
  Script script{"DELETE TOOL A", "DO SHRINK",  "DO BLOWUP 800K", "DELETE TOOL B",
                "DO NOBLOWUP",   "DO COMPACT", "DELETE TOOL C"};
  Command_List list;
  script.Parse_Into(list);
  ASSERT_EQ(list.commands().size(), 3u);
  const Process_Options &first = list.commands()[0]->options();
  const Process_Options &second = list.commands()[1]->options();
  const Process_Options &third = list.commands()[2]->options();
  EXPECT_FALSE(first.shrink || first.blowup || first.compact);
  EXPECT_TRUE(second.shrink && second.blowup && !second.compact);
  EXPECT_EQ(second.target_size, 819200u);
  EXPECT_TRUE(third.shrink && !third.blowup && third.compact);
  EXPECT_EQ(third.target_size, 819200u); // NOBLOWUP keeps the size
}

// The note names the first line of the group the message names, and the
// first line of another group.
TEST_F(Command_List_Test, MixingRulesNameTheFirstGroupPresent) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
    std::string lines_named;
  };
  // The first group present in the order ADD/NEW, EXTRACT/BACKUP, DELETE is the one named. The
  // second line quoted is the earliest line outside that group, e.g. DELETE at 1.1 rather than
  // EXTRACT at 1.3 in the last case.
  const Case cases[] = {
      {{"DELETE TOOL A", "RENAME TOOL B C"},
       "please don't mix DELETE with other commands",
       "line 1.1 (DELETE) and line 1.2 (RENAME)"},
      {{"RENAME TOOL B C", "DO SHRINK", "DELETE TOOL A"},
       "please don't mix DELETE with other commands",
       "line 1.3 (DELETE) and line 1.1 (RENAME)"},
      {{"DELETE TOOL A", "BACKUP save"},
       "please don't mix EXTRACT and/or BACKUP with other commands",
       "line 1.2 (BACKUP) and line 1.1 (DELETE)"},
      {{"EXTRACT TOOL A a", "RENAME TOOL B C"},
       "please don't mix EXTRACT and/or BACKUP with other commands",
       "line 1.1 (EXTRACT) and line 1.2 (RENAME)"},
      {{"DELETE TOOL A", "NEW DFS DISC D 100K", "EXTRACT TOOL A a"},
       "please don't mix ADD and/or NEW with other commands",
       "line 1.2 (NEW) and line 1.1 (DELETE)"},
  };
  for (const Case &c : cases) {
    // Stops_With compares the whole error stream that Fatal_Message builds from the message and
    // the note.
    EXPECT_TRUE(Stops_With(
        [&] {
          Script script(c.lines);
          Command_List list;
          script.Parse_Into(list);
          list.Check_Mixing();
        },
        Fatal_Message(c.message, c.lines_named +
                                     " cannot share a run: ADD and NEW, DELETE, RENAME, and EXTRACT and BACKUP each "
                                     "go in a run of their own, one run after the other")));
  }
}

// The four counts are ADD/NEW, DELETE, RENAME and EXTRACT/BACKUP commands, and an empty result
// means the mix is allowed. Any number from one group passes. With two or more groups, the first
// present in the order ADD, EXTRACT, DELETE is named, so DELETE with RENAME names DELETE, and
// DELETE with RENAME and EXTRACT names EXTRACT.
TEST(Mixing_Error, OneGroupPerRunAndTheFirstPresentGroupNamed) {
  const std::string add = "please don't mix ADD and/or NEW with other commands";
  const std::string extract = "please don't mix EXTRACT and/or BACKUP with other commands";
  const std::string del = "please don't mix DELETE with other commands";
  const std::string rename = "please don't mix RENAME with other commands";
  struct Case {
    int a, d, r, e;
    std::string error;
  };
  const Case cases[] = {
      {3, 0, 0, 0, ""},      {0, 2, 0, 0, ""},      {0, 0, 2, 0, ""},  {0, 0, 0, 4, ""},
      {1, 1, 0, 0, add},     {1, 0, 1, 0, add},     {1, 0, 0, 1, add}, {1, 1, 1, 1, add},
      {0, 1, 0, 1, extract}, {0, 0, 1, 1, extract}, {0, 1, 1, 0, del}, {0, 1, 1, 1, extract},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Mixing_Error(c.a, c.d, c.r, c.e), c.error) << c.a << c.d << c.r << c.e;
}

// DO lines between commands form no group, and EXTRACT and BACKUP count as one group.
TEST_F(Command_List_Test, OneGroupPerRunIsAccepted) {
  const std::vector<std::string> runs[] = {{"DELETE TOOL A", "DO SHRINK", "DELETE FS 0"},
                                           {"RENAME TOOL A B", "RENAME FILE C D"},
                                           {"EXTRACT TOOL A a", "DO SHRINK", "BACKUP save", "EXTRACT UE 1 u"}};
  for (const auto &lines : runs) {
    Script script(lines);
    Command_List list;
    script.Parse_Into(list);
    list.Check_Mixing();
    EXPECT_FALSE(list.nothing_to_do());
  }
}

// DO lines add no commands. Later lines override earlier ones, and NONE clears all three flags but
// keeps target_size. Blanks and tabs around the words are accepted. 4097M saturates to 0xFFFFFFFF.
// No DO option here ever sets interlaced.
TEST_F(Command_List_Test, DoLinesSetTheGlobalOptions) {
  struct Case {
    std::vector<std::string> lines;
    bool shrink, blowup, compact;
    std::uint32_t target_size;
  };
  const Case cases[] = {
      {{"DO SHRINK"}, true, false, false, 0},
      {{"DO COMPACT", "DO NOCOMPACT"}, false, false, false, 0},
      {{"DO BLOWUP 20M"}, false, true, false, 20971520},
      {{"DO BLOWUP 20M", "DO SHRINK", "DO COMPACT", "DO NONE"}, false, false, false, 20971520},
      {{"DO NOSHRINK", "DO NONE", "DO NOBLOWUP"}, false, false, false, 0},
      {{"  DO\tSHRINK  ", "DO SHRINK"}, true, false, false, 0},
      {{"DO BLOWUP 4097M"}, false, true, false, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines.front());
    Global_Process_Options = Process_Options();
    Command_List list;
    // Every line is numbered 1.1 here, since only the resulting options are checked.
    std::list<Script_Line> lines;
    for (const std::string &text : c.lines) {
      lines.push_back(Script_Line{1, 1, text, text});
      list.Parse_Line(lines.back());
    }
    EXPECT_TRUE(list.commands().empty());
    EXPECT_EQ(Global_Process_Options.shrink, c.shrink);
    EXPECT_EQ(Global_Process_Options.blowup, c.blowup);
    EXPECT_EQ(Global_Process_Options.compact, c.compact);
    EXPECT_FALSE(Global_Process_Options.interlaced);
    EXPECT_EQ(Global_Process_Options.target_size, c.target_size);
  }
}

TEST_F(Command_List_Test, RefusesBadLines) {
  const std::string commands = "DO, ADD, NEW, DELETE, RENAME, BACKUP or EXTRACT";
  const std::string types = "FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, UE or FILE";
  const std::string options = "SHRINK, BLOWUP, COMPACT, NOSHRINK, NOBLOWUP, NOCOMPACT or NONE";
  // A note follows where the line shows what was meant.
  struct Case {
    std::string text;
    std::string message;
    std::string note{};
  };
  // Ends every note about a keyword read off the front of a longer word.
  const std::string glued = "; a keyword ends at a blank";
  const std::string lacing = Lacing_Meaning;
  const Case cases[] = {
      {"COPY A B", "expected command name " + commands + ", got 'COPY'"},
      {"delete tool a", "expected command name " + commands + ", got 'delete'",
       "did you mean DELETE? Keywords are written in capitals"},
      {"DELTE TOOL A", "expected command name " + commands + ", got 'DELTE'", "did you mean DELETE?"},
      {"EXTRAKT TOOL A f", "expected command name " + commands + ", got 'EXTRAKT'", "did you mean EXTRACT?"},
      {"  # note", "expected command name " + commands + ", got '#'"},
      {"   ", "expected command name " + commands + ", got ''"},
      {"DO FAST", "expected option name " + options + ", got 'FAST'"},
      {"DO NO", "expected option name " + options + ", got 'NO'"},
      {"DO shrink", "expected option name " + options + ", got 'shrink'",
       "did you mean SHRINK? Keywords are written in capitals"},
      {"DO SHRINKX", "expected nothing, got 'X'",
       "did you mean SHRINK? 'SHRINKX' was read as SHRINK followed by 'X'" + glued},
      {"DO BLOWUP", "expected target size, got ''"},
      {"DO BLOWUP 1.5M", "target size is invalid, use e.g. '100K' or '20M'"},
      {"DO NONE please", "expected nothing, got 'please'"},
      {"DELETEX TOOL A", "expected object type " + types + ", got 'X'",
       "'DELETEX' was read as DELETE followed by 'X'" + glued},
      {"DELETE TOOLS A", "expected nothing, got 'A'",
       "did you mean TOOL? 'TOOLS' was read as TOOL followed by 'S'" + glued},
      {"DELETE DFS DISK A", "expected object type " + types + ", got 'DFS'", "did you mean DFS DISC?"},
      {"DELETE FS 256", "FS number should be between 0 and 255"},
      {"DELETE UE x", "UE number should be between 0 and 255"},
      {"DELETE TOOL", "expected object name, got ''"},
      {"DELETE FILE " + std::string(38, 'F'), "object name is longer than 37 characters"},
      {"DELETE TAPE " + std::string(49, 'T'), "object name is longer than 48 characters"},
      {"DELETE TOOL A B", "expected nothing, got 'B'",
       "names are one word of printable characters; the name here is 'A'"},
      {"DELETE FS 3 X", "expected nothing, got 'X'"},
      {"RENAME FS 5 X", "object type for RENAME may not be FS or UE",
       "an FS or a UE has a number, not a name: to change it, DELETE it in one run and ADD it under the other "
       "number in the next"},
      {"RENAME UE", "object type for RENAME may not be FS or UE",
       "an FS or a UE has a number, not a name: to change it, DELETE it in one run and ADD it under the other "
       "number in the next"},
      {"RENAME TOOL A", "expected object name, got ''"},
      {"RENAME FILE A " + std::string(38, 'F'), "object name is longer than 37 characters"},
      {"RENAME DFS DISC A B C", "expected nothing, got 'C'",
       "names are one word of printable characters; the name here is 'B'"},
      {"RENAME TAPE MASTERTAPE MY TAPE", "expected nothing, got 'TAPE'",
       "names are one word of printable characters; the name here is 'MY'"},
      {"BACKUP", "expected directory name, got ''"},
      {"BACKUP \t ", "expected directory name, got ''"},
      {"EXTRACT MEDIA X f", "expected object type " + types + ", got 'MEDIA'", "did you mean MEDIUM?"},
      {"EXTRACT DFS DISC X GAMES f", "expected lacing indicator N or I, got 'X'", lacing},
      {"EXTRACT DFS DISC i GAMES f", "expected lacing indicator N or I, got 'i'",
       "did you mean I? Keywords are written in capitals; " + lacing},
      {"EXTRACT ADFS DISC", "expected lacing indicator N or I, got ''", lacing},
      {"EXTRACT FS 256 f", "FS number should be between 0 and 255"},
      {"EXTRACT UE 7", "expected file name, got ''"},
      {"EXTRACT TOOL A\t", "expected file name, got ''"},
      {"EXTRACT FILE " + std::string(38, 'F') + " f", "object name is longer than 37 characters"},
      {"EXTRACT TAPE T\x7F f", "object name contains one or more illegal characters",
       "it holds byte 0x7F; object names are written with the printable ASCII characters only (letters A to Z "
       "and a to z, digits and ! to ~), without blanks or accents"},
  };
  // Each case parses in a fresh list, so no earlier line can affect it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(Stops_With([&] { Parse_Line_2_14(c.text); }, Fatal_Message("line 2.14: " + c.message, c.note)));
  }
}

// A script of only notes and DO lines is not fatal: Check_Mixing prints a warning and
// nothing_to_do reports true.
TEST_F(Command_List_Test, NoCommandsIsOnlyAWarning) {
  Script script{"", "# only notes", "DO SHRINK"};
  Command_List list;
  script.Parse_Into(list);
  testing::internal::CaptureStderr();
  list.Check_Mixing();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nTeskuio: warning: no commands to execute\n");
  EXPECT_TRUE(list.nothing_to_do());
}

// Each reserved object costs its size rounded up to a multiple of 512, plus 512 more. 102400 is
// already a multiple and gives 102912. 1, 512 and 513 cost 1024, 1024 and 1536, totalling 3584,
// and 0 still costs 512. The total stops at 0xFFFFFFFF instead of wrapping, whether one size or
// the sum overflows.
TEST_F(Command_List_Test, ReservationCountsAllocationAndHeaderAndSaturates) {
  struct Case {
    std::vector<std::uint32_t> sizes;
    std::uint32_t reserved;
  };
  const Case cases[] = {
      {{102400}, 102400 + 512},
      {{1, 512, 513}, 512 + 512 + 512 + 512 + 1024 + 512},
      {{0}, 512},
      {{0xFFFFFE00}, 0xFFFFFFFF}, // 0xFFFFFE00 + 512 is just beyond 32 bits
      {{0xFFFFFFFF}, 0xFFFFFFFF}, // its rounding up alone leaves 32 bits
      {{0x80000000, 0x80000000}, 0xFFFFFFFF},
      {{0x7FFFFC00, 0x7FFFFC00, 0x7FFFFC00, 0x7FFFFC00}, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    Command_List list;
    for (std::uint32_t size : c.sizes)
      list.Reserve(size);
    EXPECT_EQ(list.reserved_bytes(), c.reserved) << c.sizes.front();
  }
}

} // namespace
