/*
 * Provides shared helpers for the card tests: deterministic byte patterns and whole binary file
 * reads and writes, each reporting stream failures through gtest.
 */
#include "card_test_support.h"

#include <fstream>
#include <iterator>

std::vector<std::uint8_t> Card_File_Test::Pattern(std::uint32_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) & 0xff);
  return bytes;
}

void Card_File_Test::Write_File(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // An ASSERT in a void helper ends only this helper on failure, not the calling test.
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> Card_File_Test::Read_File(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  // On a stream that failed to open, the iterators meet at once and an empty vector is returned,
  // alongside the failure recorded above.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
