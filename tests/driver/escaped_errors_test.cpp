/*
 * Checks that Report_Escaped_Errors turns an exception thrown out of the work it runs into the
 * program's fatal error text, and otherwise returns what the work returns. For each throwing case,
 * Stops_Containing is asked whether the call stops with output containing the case's message.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "driver/escaped_errors.h"
#include "ondrel/data/data_block.h"
#include "support/in_process_run.h"

namespace {

TEST(EscapedErrors, AnExceptionThatEscapesTheRunIsTheProgramsFatalError) {
  const struct {
    const char *what;
    int (*work)();
    const char *message;
  } cases[] = {
      {"a data block read beyond its buffer",
       [] {
         // Two bytes, while a 24-bit field at offset 0 needs bytes 0 to 2, so the read reaches one
         // byte past the buffer.
         std::vector<std::uint8_t> bytes(2);
         ondrel::CData_Read_Block block(bytes);
         return static_cast<int>(block.nval24(0).get());
       },
       "fatal error: unexpected error: a data block field of 3 bytes at offset\nTeskuio: 0 reaches outside its "
       "buffer of 2 bytes"},
      {"a data block field selected twice",
       [] {
         std::vector<std::uint8_t> bytes(4);
         ondrel::CData_Block block(bytes);
         block.nval8(0);
         // A second field selected on the same block while the first is still selected raises the
         // "selected" error.
         block.nval8(1);
         return 0;
       },
       "fatal error: unexpected error: a data block field was selected"},
      {"a failed allocation", []() -> int { throw std::bad_alloc(); }, "fatal error: unexpectedly out of memory"},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(Stops_Containing([&] { Report_Escaped_Errors(c.work); }, c.message)) << c.what;
}

TEST(EscapedErrors, WhatTheRunReturnsIsReturned) {
  // Both 0 and 1 come back unchanged.
  EXPECT_EQ(Report_Escaped_Errors([] { return 0; }), 0);
  EXPECT_EQ(Report_Escaped_Errors([] { return 1; }), 1);
}

} // namespace
