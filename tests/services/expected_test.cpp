/*
 * Checks that Expected holds either a value, reached through * and ->, or a Failure's reason, both
 * for a value type and for void, where a default-made Expected<void> is a success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/expected.h"

namespace {

Expected<std::vector<int>> Halves(int n) {
  // Odd input yields a Failure, so Halves(7) fails with "7 is odd" while Halves(8) holds {4, 4}.
  if (n % 2 != 0)
    return Failure{std::to_string(n) + " is odd"};
  return std::vector<int>{n / 2, n / 2};
}

TEST(Expected, HoldsTheValueOrTheReason) {
  Expected<std::vector<int>> even = Halves(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, (std::vector<int>{4, 4}));
  even->push_back(1);
  EXPECT_EQ(even->size(), 3u);

  const Expected<std::vector<int>> odd = Halves(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.reason(), "7 is odd");

  EXPECT_TRUE(Expected<void>());
  const Expected<void> failed = Failure{"no"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.reason(), "no");
}

} // namespace
