/*
 * Checks Size_Text against a table: plain bytes below 1024, then K, then M, with a decimal unless
 * the count is an exact multiple; 1048525 bytes would round to 1024.0K, so it is written 1.0M.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/catalogue_listing.h"

namespace {

TEST(SizeText, BytesBelowOneKThenKThenM) {
  const struct {
    std::uint64_t bytes;
    const char *text;
  } cases[] = {
      {0, "0"},
      {600, "600"},
      {1023, "1023"},
      {1024, "1K"},
      {5000, "4.9K"},
      {1075, "1.0K"},
      {16384, "16K"},
      {409600, "400K"},
      {1048524, "1023.9K"},
      {1048525, "1.0M"},
      {1048576, "1M"},
      {1572864, "1.5M"},
      {20971520, "20M"},
      {0xfffffe00, "4096.0M"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Size_Text(c.bytes), c.text) << c.bytes;
}

} // namespace
