/*
 * Tests the three ways a file's bytes are shown. Text_View turns each line ending into a single
 * newline. Dump_View prints rows of eight hex bytes beside their printable characters.
 * Choose_File_View picks a BASIC listing, text or a dump for given bytes, and File_View then
 * produces the chosen view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/file_view.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string &text) { return {text.begin(), text.end()}; }

} // namespace

TEST(FileView, TextEndsEachLineOnce) {
  // A CR LF pair and an LF CR pair each count as one line end, but two CRs or two LFs in a row are
  // two line ends. Tabs and spaces pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A\rB\r", "A\nB\n"},   {"A\r\nB", "A\nB"},     {"A\n\rB", "A\nB"},
      {"A\r\rB", "A\n\nB"},   {"A\n\nB", "A\n\nB"},   {"A\r\n\r\nB", "A\n\nB"},
      {"", ""},               {"\tx y", "\tx y"},
  };
  for (const auto &[bytes, text] : cases)
    EXPECT_EQ(Text_View(Of(bytes)), text) << bytes;
}

TEST(FileView, DumpRowsAsTheMachineShowsThem) {
  Bytes bytes = Of("HELLO\rworld");
  bytes.push_back(0x00);
  bytes.push_back(0xC1);
  // The second row holds only five bytes, so three ** cells pad it and the character column ends
  // in three spaces. The bytes 0x0D, 0x00 and 0xC1 each show as a dot.
  EXPECT_EQ(Dump_View(bytes), "0000 48 45 4C 4C 4F 0D 77 6F HELLO.wo\n"
                              "0008 72 6C 64 00 C1 ** ** ** rld..   \n");
  EXPECT_EQ(Dump_View({}), "");
  // Offsets take six digits in a file larger than 64 KB.
  const std::string large = Dump_View(Bytes(0x10001, 0x41));
  EXPECT_EQ(large.substr(0, 7), "000000 ");
  // 0x10001 bytes leave one byte for the last row, at offset 0x10000. That row is 40 characters: 7
  // for the offset and its space, 24 for eight three-character cells, 8 for the characters and 1
  // for the newline.
  EXPECT_EQ(large.substr(large.size() - 40), "010000 41 ** ** ** ** ** ** ** A       \n");
}

TEST(FileView, ChoosesBasicTextOrDump) {
  // A tokenised program line that File_View lists with its line number padded to five columns and
  // the keyword expanded.
  const Bytes program = {0x0D, 0x00, 0x0A, 0x05, 0xF1, 0x0D, 0xFF};
  EXPECT_EQ(Choose_File_View(program), File_View_Kind::basic);
  EXPECT_EQ(File_View(program), "   10PRINT\n");
  EXPECT_EQ(Choose_File_View(Of("Line one\rLine two\r")), File_View_Kind::text);
  EXPECT_EQ(File_View(Of("Line one\r")), "Line one\n");
  // Empty input, a zero byte, a 0x7F byte and a byte above 0x7F each fall back to the dump.
  const std::vector<Bytes> dumps = {{}, {0x00}, Of("text\x7F"), {0x4C, 0x8A, 0x0D}};
  for (const Bytes &bytes : dumps)
    EXPECT_EQ(Choose_File_View(bytes), File_View_Kind::dump) << bytes.size();
  EXPECT_EQ(File_View(Bytes{0x00}), "0000 00 ** ** ** ** ** ** ** .       \n");
}
