/*
 * Checks that Join_Keywords joins keywords with commas and puts "or" before the last one.
 */
#include <gtest/gtest.h>

#include "driver/messages.h"

TEST(JoinKeywords, JoinsWithOrBeforeTheLast) {
  EXPECT_EQ(Join_Keywords({"DO", "ADD", "NEW"}), "DO, ADD or NEW");
  EXPECT_EQ(Join_Keywords({"N"}), "N");
  EXPECT_EQ(Join_Keywords({}), "");
}
