/*
 * Checks only that the build passed the tests a non-empty program path.
 */
#include <gtest/gtest.h>

TEST(Smoke, BinaryPathIsKnown) { EXPECT_NE(std::string(TESKUIO_BINARY), ""); }
