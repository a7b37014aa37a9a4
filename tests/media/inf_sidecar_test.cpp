/*
 * Tests the .inf sidecar, one text line giving a file's name, load and exec addresses, length,
 * lock and an optional 16-bit CRC. Inf_Crc computes that CRC and Inf_Text writes the line.
 * Parse_Inf reads both Inf_Text's own form and the variants other tools write, and returns no
 * value for a line it cannot read. Names with a space are quoted, numbers are hex, and a lock may
 * appear as L, Locked, l or bit 3 of an access byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/inf_sidecar.h"

namespace {

std::vector<std::uint8_t> Of(const std::string &text) { return {text.begin(), text.end()}; }

} // namespace

TEST(InfSidecar, CrcIsTheTapeCrc) {
  EXPECT_EQ(Inf_Crc(Of("123456789")), 0x31C3); // the check value of this CRC
  EXPECT_EQ(Inf_Crc({}), 0);
  EXPECT_EQ(Inf_Crc(std::vector<std::uint8_t>(300, 0)), 0);
}

TEST(InfSidecar, WritesTheCommonLine) {
  Inf_Sidecar inf{"$.ELITE", 0xFFFF1900, 0xFFFF8023, 0x4F00, true, 0xA1B2};
  // Addresses and length print as eight uppercase hex digits, the lock as L, and the CRC as CRC=
  // with four hex digits.
  EXPECT_EQ(Inf_Text(inf), "$.ELITE FFFF1900 FFFF8023 00004F00 L CRC=A1B2\n");
  inf.locked = false;
  inf.name = "$.MY FILE";
  inf.crc.reset();
  // A name containing a space is quoted; with no lock and no CRC the line ends right after the
  // length.
  EXPECT_EQ(Inf_Text(inf), "\"$.MY FILE\" FFFF1900 FFFF8023 00004F00\n");
  // What it writes, it reads back.
  inf.crc = 0x0001;
  inf.locked = true;
  // Round trip: whatever Inf_Text writes, Parse_Inf must read back into equal fields, the quoted
  // name included.
  const std::optional<Inf_Sidecar> back = Parse_Inf(Inf_Text(inf));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, inf.name);
  EXPECT_EQ(back->load, inf.load);
  EXPECT_EQ(back->exec, inf.exec);
  EXPECT_EQ(back->length, inf.length);
  EXPECT_EQ(back->locked, inf.locked);
  EXPECT_EQ(back->crc, inf.crc);
}

TEST(InfSidecar, ReadsTheVariantsOfOtherTools) {
  struct Case {
    const char *line;
    const char *name;
    std::uint32_t load, exec;
    std::optional<std::uint32_t> length;
    bool locked;
    std::optional<std::uint16_t> crc;
  };
  // Fields may be split by tabs or several spaces, hex may be in either case and a trailing CR LF
  // is ignored. Without an exec address exec equals load, and the length may be absent. An access
  // byte of 08 locks but 03 does not. Unknown KEY=value fields are skipped, and only the first
  // line is read.
  const std::vector<Case> cases = {
      {"$.ELITE FF1900 FF8023 004F00 L CRC=1234", "$.ELITE", 0xFF1900, 0xFF8023, 0x4F00, true, 0x1234},
      {"$.ELITE\tffff1900  ffff8023\t4f00 Locked crc=abcd\r\n", "$.ELITE", 0xFFFF1900, 0xFFFF8023, 0x4F00, true,
       0xABCD},
      {"D.MOA 5600 5600 A00", "D.MOA", 0x5600, 0x5600, 0xA00, false, std::nullopt},
      {"$.BOOT 1900", "$.BOOT", 0x1900, 0x1900, std::nullopt, false, std::nullopt},
      {"$.X 1900 8023", "$.X", 0x1900, 0x8023, std::nullopt, false, std::nullopt},
      {"$.X 1900 8023 100 08 CRC=0001", "$.X", 0x1900, 0x8023, 0x100, true, 0x0001}, // access byte, bit 3
      {"$.X 1900 8023 100 03", "$.X", 0x1900, 0x8023, 0x100, false, std::nullopt},
      {"$.X 0 0 0 l NEXT=$.Y OPT4=3", "$.X", 0, 0, 0, true, std::nullopt},
      {"\"$.A B\" 0 0 1\nsecond line", "$.A B", 0, 0, 1, false, std::nullopt},
  };
  for (const Case &c : cases) {
    const std::optional<Inf_Sidecar> inf = Parse_Inf(c.line);
    ASSERT_TRUE(inf.has_value()) << c.line;
    EXPECT_EQ(inf->name, c.name) << c.line;
    EXPECT_EQ(inf->load, c.load) << c.line;
    EXPECT_EQ(inf->exec, c.exec) << c.line;
    EXPECT_EQ(inf->length, c.length) << c.line;
    EXPECT_EQ(inf->locked, c.locked) << c.line;
    EXPECT_EQ(inf->crc, c.crc) << c.line;
  }
  // Refused: blank lines, a name with no load address, a non-hex digit, a nine-digit number, a
  // fifth number after the length, a CRC of five digits or of none, and a line that starts with a
  // newline.
  for (const char *bad : {"", "   ", "$.X", "$.X L", "$.X 19G0", "$.X 123456789", "$.X 0 0 0 0 0",
                          "$.X 0 CRC=12345", "$.X 0 CRC=", "\n$.X 0"})
    EXPECT_FALSE(Parse_Inf(bad).has_value()) << bad;
}
