#include <gtest/gtest.h>

#include "ondrel/data/data_block.h"

TEST(DataBlock, ReadsLittleEndianValues) {
  std::uint8_t bytes[4] = {0xFF, 0xFF, 0x01, 0x80};
  ondrel::CData_Block block(bytes);
  EXPECT_EQ(block.nval8(0).get(), 255u);
  EXPECT_EQ(block.nval16(0).get(), 65535u);
  EXPECT_EQ(block.nval32(0).get(), 0x8001FFFFu);
}
