/*
 * Tests Convert_UEF_Tape, which walks the chunks after a UEF header and keeps the data of chunks
 * of type 0x0100 that begin with 0x2A. It joins the kept data in file order and appends 0x7A.
 * Uef_Builder assembles test files in memory: the magic and version, then chunks with a two-byte
 * type and a four-byte length, both low byte first. A file that ends inside a chunk keeps
 * everything before that chunk and sets truncated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/uef_tape.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a UEF file: the magic, version 0.10, then chunks.
class Uef_Builder {
public:
  // The ten-byte magic including its zero, then the two version bytes, minor 10 before major 0.
  Uef_Builder() : bytes_{'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0} {}
  Uef_Builder &Chunk(std::uint16_t type, const Bytes &data) {
    return Header(type, static_cast<std::uint32_t>(data.size())).Raw(data);
  }
  // Writes a chunk header on its own, so a test can claim a length that the bytes that follow do
  // not have.
  Uef_Builder &Header(std::uint16_t type, std::uint32_t length) {
    Raw({static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)});
    for (int shift = 0; shift < 32; shift += 8)
      bytes_.push_back(static_cast<std::uint8_t>(length >> shift));
    return *this;
  }
  Uef_Builder &Raw(const Bytes &data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  const Bytes &bytes() const { return bytes_; }

private:
  Bytes bytes_;
};

TEST(ConvertUefTape, KeepsDataBlocksThatStartWithTheSyncByte) {
  const struct {
    const char *what;
    Uef_Builder file;
    Bytes expected;
    bool truncated;
  } cases[] = {
      {"no chunks", Uef_Builder(), {0x7A}, false},
      {"data blocks in file order",
       Uef_Builder().Chunk(0x0100, {0x2A, 1, 2}).Chunk(0x0110, {0x2A, 9}).Chunk(0x0100, {0x2A, 3}),
       {0x2A, 1, 2, 0x2A, 3, 0x7A},
       false},
      {"blocks without sync byte and empty blocks are skipped",
       Uef_Builder().Chunk(0x0100, {}).Chunk(0x0100, {0x2B, 1}).Chunk(0x0001, {0x2A}),
       {0x7A},
       false},
      {"file ends inside a chunk header",
       Uef_Builder().Chunk(0x0100, {0x2A, 5}).Raw({0x00, 0x01, 0x02}),
       {0x2A, 5, 0x7A},
       true},
      {"chunk data runs past the end",
       Uef_Builder().Chunk(0x0100, {0x2A, 5}).Header(0x0100, 10).Raw({0x2A, 6}),
       {0x2A, 5, 0x7A},
       true},
      {"huge length does not wrap", Uef_Builder().Header(0x0100, 0xFFFFFFFF).Raw({0x2A}), {0x7A}, true},
  };
  // A length of 0xFFFFFFFF must not wrap the read position back into the file. It counts as
  // truncated, and nothing of that chunk is kept.
  for (const auto &c : cases) {
    // An exactly sized copy, so that reading past the end is caught by ASan.
    const Bytes file = c.file.bytes();
    const Uef_Conversion full = Convert_UEF_Tape(file, false);
    EXPECT_EQ(full.data, c.expected) << c.what;
    EXPECT_EQ(full.size, c.expected.size()) << c.what;
    EXPECT_EQ(full.truncated, c.truncated) << c.what;
    // Passing true asks only for the size, which must equal the full conversion's size while data
    // stays empty.
    const Uef_Conversion sized = Convert_UEF_Tape(file, true);
    EXPECT_EQ(sized.size, full.size) << c.what;
    EXPECT_TRUE(sized.data.empty()) << c.what;
  }
}

TEST(ConvertUefTape, FileShorterThanItsHeaderGivesTheEndByteOnly) {
  // Only the magic, without the version bytes, so no chunk is read and the output is 0x7A alone.
  const Bytes file(uef_magic, uef_magic + uef_magic_size);
  EXPECT_EQ(Convert_UEF_Tape(file, false).data, Bytes{0x7A});
}

} // namespace
