/*
 * Checks how a catalogue entry fills a template of placeholders, each a percent sign, a two-letter
 * field and a form letter, and how Kind_Text names an entry's kind. The tests fix the field
 * widths, the rounding of sizes to 256-byte blocks and the order in which placeholders are
 * replaced.
 */
#include <gtest/gtest.h>

#include "entries/catalogue_entry.h"

namespace {

const char *const Listing_Template = "%tyh %sth %prh %cah + %abh (%pbh used + %vbh idle) %nms";

Catalogue_Entry Entry(std::uint8_t type, std::uint8_t subtype, const std::string &name) {
  Catalogue_Entry entry;
  entry.type = type;
  entry.subtype = subtype;
  entry.name = name;
  return entry;
}

TEST(Describe, ListingLineOfATool) {
  Catalogue_Entry tool = Entry(2, 0, "T");
  tool.address = 0xfa000;
  tool.size = 5000;
  // 5000 bytes round up to 0x1400 (5120), so the idle part is 5120 - 5000 = 120, or 0x78.
  EXPECT_EQ(tool.Describe(Listing_Template), "02 00 00 000fa000 + 00001400 (00001388 used + 00000078 idle) T");
}

TEST(Describe, FileUsesItsLengthAndAddresses) {
  Catalogue_Entry_File file;
  file.type = 5;
  file.flags = deleted_flag;
  file.size = 1024;
  file.file_length = 1000;
  file.load_address = 0x1900;
  file.exec_address = 0xff;
  file.name = "F";
  // For a file, the used part is file_length, 1000 (0x3e8), not size; 1024 - 1000 leaves 24 (0x18)
  // idle, and the deleted flag shows as 01.
  EXPECT_EQ(file.Describe(Listing_Template), "05 00 01 00000000 + 00000400 (000003e8 used + 00000018 idle) F");
  EXPECT_EQ(file.Describe("%lah %eah"), "1900 00ff");
  // Plain entries leave the file placeholders alone.
  EXPECT_EQ(Entry(2, 0, "T").Describe("%lah %eah"), "%lah %eah");
}

TEST(Describe, PlaceholderForms) {
  struct Case {
    const char *text, *expected;
  };
  Catalogue_Entry entry = Entry(5, 200, "n%cah%tyh");
  entry.address = 0xabc;
  // The mask keeps 0x23456789, which %abh rounds up to the next 256-byte boundary, 0x23456800.
  entry.size = 0x123456789u & 0xffffffffu;
  // %% is no escape: the first percent stays and the %tyd after it is replaced. Upper-case fields
  // and a placeholder without a form letter are left as written.
  const Case cases[] = {
      {"%tyd/%std", "5/200"},
      {"%tyh/%sth", "05/c8"},
      {"%tyd%tyd x %tyd", "55 x 5"},
      {"%%tydd", "%5d"},
      {"%cah", "00000abc"},
      {"%abh", "23456800"},
      // A later placeholder is replaced inside the name, an earlier one is not.
      {"[%nms]", "[n00000abc%tyh]"},
      {"%TYD %ty", "%TYD %ty"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(entry.Describe(c.text), c.expected) << c.text;
}

TEST(Describe, InsertedTextIsNotSearchedForTheSamePlaceholder) {
  Catalogue_Entry entry = Entry(2, 0, "%nms%nms");
  // Searching resumes after the inserted name, so its own placeholders stay, and the template's
  // second %nms is still found.
  EXPECT_EQ(entry.Describe("%nms|%nms"), "%nms%nms|%nms%nms");
}

TEST(KindText, NounsAndPhrases) {
  struct Case {
    std::uint8_t type, subtype;
    const char *noun, *phrase;
  };
  // Types 1 and 4 give the subtype as a number, while types 2, 3 and 5 quote the name. Type 3 past
  // subtype 4 and any other type are unknown, and 'an' goes before FS, ADFS, UE and unknown.
  const Case cases[] = {
      {1, 5, "FS", "an FS #5"},
      {2, 9, "tool", "a tool named 'GAMES'"},
      {3, 0, "medium", "a medium named 'GAMES'"},
      {3, 1, "DFS disc", "a DFS disc named 'GAMES'"},
      {3, 2, "ADFS disc", "an ADFS disc named 'GAMES'"},
      {3, 3, "tape", "a tape named 'GAMES'"},
      {3, 4, "ZIRVA disc", "a ZIRVA disc named 'GAMES'"},
      {3, 5, "unknown object", "an unknown object"},
      {4, 200, "UE", "an UE #200"},
      {5, 0, "file", "a file named 'GAMES'"},
      {0, 0, "unknown object", "an unknown object"},
      {9, 1, "unknown object", "an unknown object"},
  };
  for (const Case &c : cases) {
    const Catalogue_Entry entry = Entry(c.type, c.subtype, "GAMES");
    EXPECT_EQ(Kind_Text(entry, false), c.noun);
    EXPECT_EQ(Kind_Text(entry, true), c.phrase);
  }
}

TEST(KindText, FollowsTheBytesNotTheClass) {
  Catalogue_Entry_Unknown entry;
  entry.type = 3;
  entry.name = "X";
  // The type byte decides, so an entry of the unknown class with type 3 is still a medium.
  EXPECT_EQ(Kind_Text(entry, true), "a medium named 'X'");
  // The unknown phrase is not expanded.
  Catalogue_Entry odd = Entry(8, 0, "%nms");
  EXPECT_EQ(Kind_Text(odd, true), "an unknown object");
}

} // namespace
