// The tape file walker over tape data built block by block.
#include <gtest/gtest.h>

#include "inspect/tape_files.h"
#include "support/tape_images.h"

namespace {

using tape_images::Block;
using tape_images::Bytes;
using tape_images::File_Blocks;
using tape_images::Join;

// Copies only the Tape_File fields a test checks, so whole lists compare with the defaulted == and
// print through the operator<< below on failure.
struct Listed {
  std::string name;
  std::uint32_t load, exec, length, blocks, offset;
  bool complete;
  bool operator==(const Listed &) const = default;
};

std::vector<Listed> Files_Of(const Tape_Walk &walk) {
  std::vector<Listed> listed;
  for (const Tape_File &f : walk.files)
    listed.push_back({f.name, f.load, f.exec, f.length, f.blocks, f.offset, f.complete});
  return listed;
}

std::ostream &operator<<(std::ostream &out, const Listed &f) {
  return out << f.name << " " << f.load << " " << f.exec << " " << f.length << " blocks " << f.blocks << " at "
             << f.offset << (f.complete ? "" : " incomplete");
}

} // namespace

TEST(TapeFiles, CrcOfTheCheckString) {
  const std::string text = "123456789";
  // '123456789' is the usual CRC check string, so this one case checks Tape_Crc's polynomial,
  // start value and bit order together.
  EXPECT_EQ(Tape_Crc({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}), 0x31C3);
}

TEST(TapeFiles, SoundTapes) {
  const Bytes game = File_Blocks("GAME", 0xFFFF0E00, 0xFFFF8023, 600); // blocks of 256, 256, 88
  const Bytes empty = Block("EMPTY", 0x1900, 0x1900, 0, {}, true);     // no data, no data CRC
  const Bytes longest = File_Blocks("TENLETTERS", 0x3000, 0x3000, 256);
  struct Case {
    const char *what;
    Bytes tape;
    std::vector<Listed> files;
  };
  // A file's offset is where its first block begins, so the second file starts right after GAME's
  // bytes.
  const std::uint32_t after_game = static_cast<std::uint32_t>(game.size());
  // A full GAME block takes 1 + 5 + 19 + 256 + 2 = 283 bytes. The cut in the last case therefore
  // keeps two whole blocks, giving 512 data bytes and an incomplete file. A repeated file is
  // listed once per copy, not merged.
  const std::vector<Case> cases = {
      {"no data", {}, {}},
      {"only the end mark of converted data", {0x7A}, {}},
      {"one file of three blocks, end mark", Join({game, {0x7A}}), {{"GAME", 0xFFFF0E00, 0xFFFF8023, 600, 3, 0, true}}},
      {"an empty file between two others, a ten-letter name",
       Join({game, empty, longest}),
       {{"GAME", 0xFFFF0E00, 0xFFFF8023, 600, 3, 0, true},
        {"EMPTY", 0x1900, 0x1900, 0, 1, after_game, true},
        {"TENLETTERS", 0x3000, 0x3000, 256, 1, after_game + static_cast<std::uint32_t>(empty.size()), true}}},
      {"the same file twice, as tapes often hold it",
       Join({game, game}),
       {{"GAME", 0xFFFF0E00, 0xFFFF8023, 600, 3, 0, true}, {"GAME", 0xFFFF0E00, 0xFFFF8023, 600, 3, after_game, true}}},
      {"a file whose last block is missing, then the next file",
       Join({Bytes(game.begin(), game.begin() + 2 * (1 + 5 + 19 + 256 + 2)), empty}),
       {{"GAME", 0xFFFF0E00, 0xFFFF8023, 512, 2, 0, false},
        {"EMPTY", 0x1900, 0x1900, 0, 1, 2 * (1 + 5 + 19 + 256 + 2), true}}},
  };
  for (const Case &c : cases) {
    const Tape_Walk walk = Walk_Tape_Files(c.tape);
    EXPECT_EQ(Files_Of(walk), c.files) << c.what;
    // None of these tapes counts as damaged: a lone end mark, an empty file and a file whose last
    // block is missing are all accepted.
    EXPECT_EQ(walk.damaged_places, 0u) << c.what;
  }
}

TEST(TapeFiles, DamageIsReportedAndTheWalkGoesOnAtTheNextSoundHeader) {
  const Bytes first = File_Blocks("ONE", 0x1900, 0x8023, 300);
  const Bytes second = File_Blocks("TWO", 0x1900, 0x8023, 10);
  Bytes bad_crc = Block("BAD", 0x1900, 0x8023, 0, Bytes(20, 1), true);
  bad_crc[8] ^= 0x01; // a bit of the load address
  struct Case {
    const char *what;
    Bytes tape;
    std::vector<std::string> names;
    std::uint32_t places, first_damage;
    std::string text;
  };
  // The damage offset just after a piece of tape equals that piece's byte length.
  const auto at = [](const Bytes &b) { return static_cast<std::uint32_t>(b.size()); };
  // In the cut-data case, ONE's second block is one byte short. Damage is reported at that block's
  // start, TWO's length plus ONE's first block of 1 + 4 + 19 + 256 + 2 bytes, and ONE is still
  // listed.
  const std::vector<Case> cases = {
      {"stray bytes between files",
       Join({first, {0x00, 0x2A, 0x7A}, second}),
       {"ONE", "TWO"},
       1,
       at(first),
       "no block starts there"},
      {"a header that fails its CRC",
       Join({first, bad_crc, second}),
       {"ONE", "TWO"},
       1,
       at(first),
       "a block header fails its CRC"},
      {"a name of eleven letters",
       Join({Block("ELEVENCHARS", 0, 0, 0, {}, true), second}),
       {"TWO"},
       1,
       0,
       "a block name is longer than 10 characters"},
      {"data cut inside a header",
       Bytes(first.begin(), first.begin() + 12),
       {},
       1,
       0,
       "the tape data ends inside a block header"},
      {"data cut inside a block's data",
       Join({second, Bytes(first.begin(), first.end() - 1)}),
       {"TWO", "ONE"},
       1,
       at(second) + 256 + 1 + 4 + 19 + 2,
       "the tape data ends inside a block"},
      {"two damaged places", Join({{0x01}, first, {0x02}, second}), {"ONE", "TWO"}, 2, 0, "no block starts there"},
  };
  // Only the first damaged place keeps its offset and text; the two-place case shows later places
  // just raise the count.
  for (const Case &c : cases) {
    const Tape_Walk walk = Walk_Tape_Files(c.tape);
    std::vector<std::string> names;
    for (const Tape_File &f : walk.files)
      names.push_back(f.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(walk.damaged_places, c.places) << c.what;
    EXPECT_EQ(walk.first_damage, c.first_damage) << c.what;
    EXPECT_EQ(walk.first_damage_text, c.text) << c.what;
  }
}
