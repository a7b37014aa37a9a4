// Shared by the card store tests: a scratch directory per test, device files
// of known contents, and the pattern of a fatal error on the error stream.
#ifndef TESKUIO_TESTS_CARD_CARD_TEST_SUPPORT_H
#define TESKUIO_TESTS_CARD_CARD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class Card_File_Test : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A short path in the test's own scratch directory.
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  static std::vector<std::uint8_t> Pattern(std::uint32_t size, std::uint32_t seed = 0);
  static void Write_File(const std::string &path, const std::vector<std::uint8_t> &bytes);
  static std::vector<std::uint8_t> Read_File(const std::string &path);

private:
  std::filesystem::path dir_;
};

// A regular expression for the error stream of a fatal error with this text,
// wrapped or not.
std::string Fatal_Pattern(const std::string &text);

#endif
