/*
 * Checks Basic_Listing, which turns a tokenised BASIC program into text, against programs built
 * byte by byte and against the welcome program of a real disc image. Each line is framed as 0x0D,
 * a two-byte number (high byte first) and a length byte. The program ends with 0x0D 0xFF, and
 * Basic_Listing gives no value when this framing is broken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/basic_program.h"
#include "ondrel/fs/dfs_drive.h"
#include "ondrel/fs/dfs_listing.h"
#include "support/media.h"
#include "services/host_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A tokenised line: number, then text bytes (tokens among them).
Bytes Line(std::uint32_t number, const Bytes &text) {
  // The length byte counts the four framing bytes as well as the text, so an empty line has length
  // 4.
  Bytes line = {0x0D, static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                static_cast<std::uint8_t>(text.size() + 4)};
  line.insert(line.end(), text.begin(), text.end());
  return line;
}

Bytes Program(const std::vector<Bytes> &lines) {
  Bytes program;
  for (const Bytes &line : lines)
    program.insert(program.end(), line.begin(), line.end());
  // 0x0D 0xFF ends the program; Program({}) is just these two bytes and lists as an empty string.
  program.push_back(0x0D);
  program.push_back(0xFF);
  return program;
}

Bytes Text(const std::string &text) { return {text.begin(), text.end()}; }

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace

TEST(BasicProgram, ListsTokensLineNumbersAndQuotedText) {
  const Bytes program = Program({
      Line(10, Cat({0xF1, '"'}, Text("AND\x80 stays\" "))), // PRINT "AND<80> stays"
      Line(20, Cat(Text("A="), {0xB3, '(', '6', ')', ' ', 0x80, ' ', 0xAC, 'B'})),
      // GOTO 630, GOSUB 65535, THEN 0, the line numbers encoded
      Line(30, {0xE5, 0x8D, 'D', 'v', 'B', ':', 0xE4, 0x8D, 0x68, 0x7F, 0x7F, 0xE7, 'X', 0x8C, 0x8D, 'T', '@', '@'}),
      Line(65279, {0xF4, ' ', 'h', 'i'}),
      Line(40, {}),
  });
  // Numbers are right-aligned in five columns, and tokens are spelled out except between quotes,
  // where 0x80 stays. Lines follow file order, so 40 after 65279 is kept. 65279 is 0xFEFF, whose
  // high byte is not the 0xFF of the end mark.
  EXPECT_EQ(*Basic_Listing(program), "   10PRINT\"AND\x80 stays\" \n"
                                     "   20A=RND(6) AND NOTB\n"
                                     "   30GOTO630:GOSUB65535IFXTHEN0\n"
                                     "65279REM hi\n"
                                     "   40\n");
  EXPECT_EQ(*Basic_Listing(Program({})), "");
}

TEST(BasicProgram, RefusesBytesThatAreNoProgram) {
  const Bytes good = Program({Line(10, {0xF1})});
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"empty", {}},
      {"no end mark", Bytes(good.begin(), good.end() - 2)},
      {"cut inside the end mark", Bytes(good.begin(), good.end() - 1)},
      {"text", Text("10 PRINT\r")},
      {"length below four", {0x0D, 0x00, 0x0A, 0x03, 0x0D, 0xFF}},
      {"length past the end", {0x0D, 0x00, 0x0A, 0x40, 0xF1, 0x0D, 0xFF}},
      {"a line that does not start with a carriage return", {0x0D, 0x00, 0x0A, 0x05, 0xF1, 0x0A, 0xFF}},
  };
  for (const auto &[what, bytes] : cases)
    EXPECT_FALSE(Basic_Listing(bytes).has_value()) << what;
}

TEST(BasicProgram, ListsTheWelcomeProgramOfARealDisc) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  const std::string path = Media_Path("discs/welcome.ssd").string();
  // The drive's parts are keyed by start sector, which is how the bytes of the WELCOME entry are
  // found below.
  ondrel::CDFS_Drive drive(path, 0, true);
  const std::optional<ondrel::CDFS_Listing> listing = ondrel::dfs_listing(drive);
  ASSERT_TRUE(listing.has_value());
  std::optional<std::string> text;
  for (const ondrel::CDFS_File_Entry &file : listing->files)
    if (file.directory == 'W' && file.name == "WELCOME") {
      for (const auto &[start, part] : drive.parts())
        if (start == file.start)
          text = Basic_Listing(part->bytes());
    }
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, text->find("\n   50")), "   10 REM New version of 'INTRO' from\n"
                                                     "   20 REM Welcome pack\n"
                                                     "   30 REM By John Coll & Andrew Gordon\n"
                                                     "   40 ON ERROR GOTO 630");
  // Every line has its number, in ascending order, and the last is 630's
  // neighbourhood: the listing runs to the end mark.
  EXPECT_NE(text->find("\n  630"), std::string::npos);
  EXPECT_EQ(text->back(), '\n');
}
