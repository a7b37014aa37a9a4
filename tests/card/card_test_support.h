// Shared by the card store tests: a scratch directory per test and device
// files of known contents.
#ifndef TESKUIO_TESTS_CARD_CARD_TEST_SUPPORT_H
#define TESKUIO_TESTS_CARD_CARD_TEST_SUPPORT_H

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class Card_File_Test : public ::testing::Test {
protected:
  // A path in the test's own scratch directory.
  std::string Path(const std::string &name) const { return (scratch_ / name).string(); }

  static std::vector<std::uint8_t> Pattern(std::uint32_t size, std::uint32_t seed = 0);
  static void Write_File(const std::string &path, const std::vector<std::uint8_t> &bytes);
  static std::vector<std::uint8_t> Read_File(const std::string &path);

private:
  Scratch_Dir scratch_;
};

#endif
