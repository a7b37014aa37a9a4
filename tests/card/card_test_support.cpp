#include "card_test_support.h"

#include <fstream>
#include <iterator>
#include <stdlib.h>

void Card_File_Test::SetUp() {
  // Short names keep the error messages that hold them on one line.
  std::string name = (std::filesystem::path(::testing::TempDir()) / "cdXXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  dir_ = name;
}

void Card_File_Test::TearDown() { std::filesystem::remove_all(dir_); }

std::vector<std::uint8_t> Card_File_Test::Pattern(std::uint32_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) & 0xff);
  return bytes;
}

void Card_File_Test::Write_File(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> Card_File_Test::Read_File(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Fatal_Pattern(const std::string &text) {
  std::string quoted;
  for (char c : text) {
    if (c == ' ') {
      quoted += "( |\nTeskuio: )"; // the message may be wrapped at any blank
      continue;
    }
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      quoted += '\\';
    quoted += c;
  }
  return "Teskuio: fatal error: " + quoted + "\n";
}
