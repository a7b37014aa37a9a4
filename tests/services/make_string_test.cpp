/*
 * Checks that Begin_Message hands out a stream with default formatting, whatever the previous
 * message set, and that Take_Text returns the text written and empties it.
 */
#include <gtest/gtest.h>

#include <iomanip>

#include "services/make_string.h"

namespace {

TEST(MakeString, BeginMessageForgetsTheLastMessagesFormat) {
  auto &first = Make_String.Begin_Message();
  first << std::hex << std::uppercase << std::showbase << std::setfill('0') << std::left << std::setprecision(2)
        << std::setw(8) << 0xABC << ' ' << 3.14159265;
  first.width(12); // a width set but not used yet
  first.setstate(std::ios::badbit);
  // With uppercase, showbase, fill '0' and left adjustment, 0XABC is padded on the right to 8
  // characters; precision 2 gives 3.1; the bad bit does not lose the text.
  EXPECT_EQ(Make_String.Take_Text(), "0XABC000 3.1");

  auto &second = Make_String.Begin_Message();
  second << 255 << ' ' << 3.14159265 << '|' << std::setw(5) << 42 << '|' << "x";
  // Decimal, precision 6 and a space fill are back, and the unused width 12 does not reach 255.
  EXPECT_EQ(Make_String.Take_Text(), "255 3.14159|   42|x");
}

TEST(MakeString, HexWidthPadsWithSpaces) {
  Make_String.Begin_Message() << "at " << std::hex << std::setw(8) << 0x12345u << " ok";
  // Width 8 pads the five hex digits 12345 with three leading spaces.
  EXPECT_EQ(Make_String.Take_Text(), "at    12345 ok");
}

TEST(MakeString, TakeTextEmptiesTheBuffer) {
  Make_String.Begin_Message() << "a longer first text";
  EXPECT_EQ(Make_String.Take_Text(), "a longer first text");
  EXPECT_EQ(Make_String.Take_Text(), "");
  Make_String.Begin_Message() << "short";
  EXPECT_EQ(Make_String.Take_Text(), "short");
}

} // namespace
