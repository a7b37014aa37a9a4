/*
 * Tests CData_Block and the read-only CData_Read_Block, which view a byte buffer and hand out
 * accessors for little-endian 8, 16, 24 and 32-bit values, strings and byte ranges. A positioned
 * accessor such as nval16(offset) starts at base plus offset and leaves position alone. A next_
 * accessor starts at position, ignores base, and advances position by the field's size. Each
 * selection must be used by one get, set, fill, copy_from or data call before another selection is
 * made, or reference_busy is thrown. An access outside the buffer throws out_of_range before any
 * byte moves.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "ondrel/data/data_block.h"

namespace {

using namespace std::string_literals;
using ondrel::CData_Block;
using ondrel::CData_Read_Block;
using Buffer = std::array<std::uint8_t, 12>;

// A 12-byte buffer of 0xEE with the given bytes at its start.
Buffer Bytes(std::initializer_list<std::uint8_t> head) {
  Buffer buffer;
  buffer.fill(0xEE);
  std::copy(head.begin(), head.end(), buffer.begin());
  return buffer;
}

TEST(DataBlock, ReadsUnsignedLittleEndianValues) {
  const Buffer buffer = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x80});
  // Base 4 lets negative offsets down to -4 reach the four 0xFF bytes at the buffer's start.
  CData_Read_Block block(buffer, 4); // base 4
  EXPECT_EQ(block.nval8(-4).get(), 0xFFu);
  EXPECT_EQ(block.nval16(-4).get(), 0xFFFFu);
  EXPECT_EQ(block.nval24(-4).get(), 0xFFFFFFu);
  EXPECT_EQ(block.nval32(-4).get(), 0xFFFFFFFFu);
  EXPECT_EQ(block.nval8(0).get(), 0x01u);
  EXPECT_EQ(block.nval16(1).get(), 0x0302u);
  // Offset 2 from base 4 is byte 6, so bytes 03 04 80, lowest first, give 0x800403.
  EXPECT_EQ(block.nval24(2).get(), 0x800403u);
  EXPECT_EQ(block.nval32(0).get(), 0x04030201u);
  // None of the positioned reads above moved position.
  EXPECT_EQ(block.position(), 0);
  // The static decode reads the same three bytes straight from a pointer, with no block involved.
  EXPECT_EQ(ondrel::CData_NVal24::decode(buffer.data() + 6), 0x800403u);
}

TEST(DataBlock, WritesOnlyTheFieldsBytes) {
  const struct {
    const char *what;
    std::function<void(CData_Block &)> write;
    Buffer expected;
  } cases[] = {
      {"8-bit keeps the low byte", [](CData_Block &b) { b.nval8(1).set(0x1234); }, Bytes({0xEE, 0x34})},
      {"16-bit low byte first", [](CData_Block &b) { b.nval16(1).set(0xABCD1234); }, Bytes({0xEE, 0x34, 0x12})},
      {"24-bit drops the top byte", [](CData_Block &b) { b.nval24(1).set(0xAABBCCDD); },
       Bytes({0xEE, 0xDD, 0xCC, 0xBB})},
      {"32-bit", [](CData_Block &b) { b.nval32(0).set(0x01020304); }, Bytes({0x04, 0x03, 0x02, 0x01})},
      {"string without terminator", [](CData_Block &b) { b.string(2).set("AB\0\r"s); },
       Bytes({0xEE, 0xEE, 'A', 'B', 0x00, 0x0D})},
      {"empty string", [](CData_Block &b) { b.string(0).set(""); }, Bytes({})},
      {"fill", [](CData_Block &b) { b.bytes(3, 1).fill(0x7A); }, Bytes({0xEE, 0x7A, 0x7A, 0x7A})},
      {"fill of no bytes", [](CData_Block &b) { b.bytes(0, 1).fill(0x7A); }, Bytes({})},
      {"copy", [](CData_Block &b) { b.bytes(2, 3).copy_from("xyz"); }, Bytes({0xEE, 0xEE, 0xEE, 'x', 'y'})},
      {"sequential run from position 4",
       [](CData_Block &b) {
         // Position is absolute, and base is 0 here anyway.
         b.position() = 4;
         b.next_nval32().set(0x11223344);
         b.next_nval8().set(0x55);
         // An empty string writes nothing and leaves position at 9.
         b.next_string().set("");
         b.next_nval16().set(0x6677);
         // Sizes 4, 1, 0, 2 and 1 take position from 4 to 12, exactly the buffer's end.
         b.next_bytes(1).fill(0);
         EXPECT_EQ(b.position(), 12);
       },
       Bytes({0xEE, 0xEE, 0xEE, 0xEE, 0x44, 0x33, 0x22, 0x11, 0x55, 0x77, 0x66, 0x00})},
      {"positioned adds base, sequential does not",
       [](CData_Block &b) {
         // With base 8, nval8(1) writes byte 9, next_nval8 writes byte 0 at position 0, and
         // nval8(-7) writes byte 1.
         b.base() = 8;
         b.nval8(1).set(0x01);
         b.next_nval8().set(0x02);
         b.nval8(-7).set(0x03);
       },
       Bytes({0x02, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01})},
  };
  for (const auto &c : cases) {
    Buffer buffer = Bytes({});
    // Each case gets a fresh buffer of 0xEE, so any byte a write should not touch still shows EE.
    CData_Block block(buffer);
    c.write(block);
    EXPECT_EQ(buffer, c.expected) << c.what;
  }
}

TEST(DataBlock, StaticHelpersUseTheSameByteOrder) {
  Buffer buffer = Bytes({});
  // Static encoders keep only the field's low bytes: 0xFFFF1234 becomes 34 12, and 0xFF563412
  // becomes 12 34 56.
  ondrel::CData_NVal16::encode(buffer.data(), 0xFFFF1234);
  ondrel::CData_NVal24::encode(buffer.data() + 2, 0xFF563412);
  ondrel::CData_NVal32::encode(buffer.data() + 5, 0x89ABCDEF);
  // 0x1FF keeps only its low byte, FF.
  ondrel::CData_NVal8::encode(buffer.data() + 9, 0x1FF);
  EXPECT_EQ(buffer, Bytes({0x34, 0x12, 0x12, 0x34, 0x56, 0xEF, 0xCD, 0xAB, 0x89, 0xFF}));
  EXPECT_EQ(ondrel::CData_NVal32::decode(buffer.data() + 5), 0x89ABCDEFu);
  EXPECT_EQ(ondrel::CData_NVal16::decode(buffer.data()), 0x1234u);
}

TEST(DataBlock, BaseAndPositionAreSeparate) {
  std::array<std::uint8_t, 512> buffer{};
  buffer[0] = 0x11;
  buffer[256] = 0x22;
  CData_Block block;
  // The second argument is the base and the third the position: next_nval8 reads byte 0, while
  // nval8(0) reads byte 256.
  block.attach(buffer, 256, 0);
  EXPECT_EQ(block.next_nval8().get(), 0x11u);
  EXPECT_EQ(block.nval8(0).get(), 0x22u);
  EXPECT_EQ(block.position(), 1);
}

TEST(DataBlock, StringReadKeepsControlBytes) {
  const Buffer buffer = Bytes({0x41, 0x42, 0x00, 0x0D});
  CData_Read_Block block(buffer);
  // The length comes from get's argument rather than from a terminator, so the 00 and 0D bytes
  // stay in the result.
  EXPECT_EQ(block.string(0).get(4), "AB\0\r"s);
  EXPECT_EQ(block.next_string().get(0), "");
  // A zero-length sequential read advances position by nothing.
  EXPECT_EQ(block.position(), 0);
  // data() points into the buffer itself; with a count of 2 and an offset of 1 it is buffer.data()
  // + 1.
  EXPECT_EQ(block.bytes(2, 1).data(), buffer.data() + 1);
}

TEST(DataBlock, OneSelectionOneAccess) {
  Buffer buffer = Bytes({});
  CData_Block block(buffer);
  // The selection is left pending with no access, so every further selection, positioned or
  // sequential, throws.
  block.nval8(0);
  EXPECT_THROW(block.nval16(0), CData_Block::reference_busy);
  EXPECT_THROW(block.next_bytes(1), CData_Block::reference_busy);

  block.attach(buffer); // attaching drops the pending selection
  EXPECT_NO_THROW(block.nval8(0).set(1));
  EXPECT_NO_THROW(block.next_string().set("")); // an empty write still uses up its selection
  // A zero-byte fill also uses up its selection.
  EXPECT_NO_THROW(block.bytes(0, 0).fill(0));
  EXPECT_NO_THROW(block.nval8(0).get());
  // string(0) with no get or set stays pending, so the next string(0) throws.
  block.string(0);
  EXPECT_THROW(block.string(0), CData_Block::reference_busy);
}

TEST(DataBlock, AccessesOutsideTheBufferAreRefusedBeforeAnyByteMoves) {
  constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
  const struct {
    const char *what;
    std::int32_t position; // set before the access
    std::function<void(CData_Block &)> access;
    std::int64_t offset; // where the refused field starts, as the error says
  } cases[] = {
      {"8-bit just past the end", 0, [](CData_Block &b) { b.nval8(12).set(1); }, 12},
      {"32-bit whose last byte is past the end", 0, [](CData_Block &b) { b.nval32(9).set(1); }, 9},
      {"read before the start", 0, [](CData_Block &b) { b.nval16(-1).get(); }, -1},
      {"base moves the field out", 0,
       [](CData_Block &b) {
         b.base() = 8;
         b.nval32(1).get();
       },
       9},
      {"base and offset beyond 32 bits", 0,
       [](CData_Block &b) {
         b.base() = int_max;
         // Base and offset are added in 64 bits, so the reported offset is twice int_max rather
         // than a wrapped negative value.
         b.nval8(int_max).get();
       },
       std::int64_t{int_max} * 2},
      {"sequential run past the end", 10, [](CData_Block &b) { b.next_nval24().set(1); }, 10},
      {"negative position", -1, [](CData_Block &b) { b.next_nval8().get(); }, -1},
      {"string read longer than the rest", 0, [](CData_Block &b) { b.string(10).get(3); }, 10},
      {"string write longer than the rest", 10, [](CData_Block &b) { b.next_string().set("abc"); }, 10},
      {"fill one byte too many", 0, [](CData_Block &b) { b.bytes(13, 0).fill(0); }, 0},
      {"copy of a count that would wrap", 0,
       [](CData_Block &b) { b.bytes(std::numeric_limits<std::size_t>::max(), 1).copy_from("x"); }, 1},
      {"range read past the end", 1, [](CData_Block &b) { b.next_bytes(12).data(); }, 1},
  };
  // Each case starts from bytes 1 2 3 and must throw out_of_range giving the refused field's start
  // offset and the buffer size of 12. The buffer and position must be left unchanged.
  for (const auto &c : cases) {
    Buffer buffer = Bytes({1, 2, 3});
    CData_Block block(buffer);
    block.position() = c.position;
    try {
      c.access(block);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const CData_Block::out_of_range &error) {
      EXPECT_EQ(error.offset(), c.offset) << c.what;
      EXPECT_EQ(error.size(), 12u) << c.what;
      // The message must carry the same offset, preceded by " at offset " and followed by a space.
      EXPECT_NE(std::string(error.what()).find(" at offset " + std::to_string(c.offset) + " "), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(buffer, Bytes({1, 2, 3})) << c.what;
    EXPECT_EQ(block.position(), c.position) << c.what;
    // The refused access used up its selection.
    block.base() = 0;
    EXPECT_NO_THROW(block.nval8(0).get()) << c.what;
  }
}

TEST(DataBlock, FieldsThatEndAtTheBufferEndAreInside) {
  Buffer buffer = Bytes({});
  CData_Block block(buffer);
  // nval32(8) covers bytes 8 to 11 and ends exactly at the buffer's end, which is allowed.
  EXPECT_NO_THROW(block.nval32(8).set(0x04030201));
  EXPECT_NO_THROW(block.bytes(0, 12).fill(0)); // nothing, at the very end
  block.position() = 9;
  EXPECT_NO_THROW(block.next_nval24().get());
  EXPECT_EQ(block.position(), 12);
  // At position 12 an empty string write touches zero bytes and is still inside the buffer.
  EXPECT_NO_THROW(block.next_string().set(""));
  // Byte 11 still holds 0x04 from the 32-bit write, so the zero-byte accesses after it wrote
  // nothing.
  EXPECT_EQ(buffer[11], 0x04);

  // A default-constructed block has no buffer, so even an 8-bit read at offset 0 is out of range.
  CData_Block nothing;
  EXPECT_THROW(nothing.nval8(0).get(), CData_Block::out_of_range);
  // A two-byte view cannot hold a 24-bit field at offset 0.
  CData_Read_Block short_view(std::span<const std::uint8_t>(buffer).first(2));
  EXPECT_THROW(short_view.nval24(0).get(), CData_Block::out_of_range);
}

// Whether a block type lets its accessors write.
template <class Block>
concept Writes_Values = requires(Block block) {
  block.nval8(0).set(1u);
};
template <class Block>
concept Writes_Text = requires(Block block) {
  block.next_string().set(std::string());
};
template <class Block>
concept Writes_Ranges = requires(Block block) {
  block.bytes(1, 0).fill(std::uint8_t{0});
  // A requires-expression is only checked, never run, so passing nullptr here copies nothing.
  block.bytes(1, 0).copy_from(nullptr);
};

TEST(DataBlock, ReadOnlyBlocksCannotBeWritten) {
  static_assert(Writes_Values<CData_Block> && Writes_Text<CData_Block> && Writes_Ranges<CData_Block>);
  // Checked at compile time, so any write accessor on CData_Read_Block stops the build.
  static_assert(!Writes_Values<CData_Read_Block> && !Writes_Text<CData_Read_Block> && !Writes_Ranges<CData_Read_Block>);
  // Constant bytes make only a read-only block.
  static_assert(!std::is_constructible_v<CData_Block, std::span<const std::uint8_t>>);
  static_assert(!std::is_constructible_v<CData_Block, const Buffer &>);
  static_assert(std::is_constructible_v<CData_Read_Block, const Buffer &>);

  const Buffer buffer = Bytes({0x34, 0x12});
  CData_Read_Block block(buffer);
  EXPECT_EQ(block.next_nval16().get(), 0x1234u);
  EXPECT_EQ(block.position(), 2);
  // Read-only blocks follow the same one-selection rule.
  block.nval8(0);
  EXPECT_THROW(block.nval8(0), CData_Block::reference_busy);
}

} // namespace
