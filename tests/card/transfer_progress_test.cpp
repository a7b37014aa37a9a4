#include <gtest/gtest.h>

#include <sstream>

#include "card/transfer_progress.h"

namespace {

TEST(TransferProgress, LineTellsDoneTotalAndRate) {
  EXPECT_EQ(Transfer_Progress::Line_Text("writing", 0, 8 << 20, 0), "writing 0.0 MB of 8.0 MB");
  EXPECT_EQ(Transfer_Progress::Line_Text("reading", 3 << 20, 512u << 20, 2.0), "reading 3.0 MB of 512.0 MB, 1.5 MB/s");
  EXPECT_EQ(Transfer_Progress::Line_Text("writing", 0xfffffe00, 0xfffffe00, 0.5),
            "writing 4096.0 MB of 4096.0 MB, 8192.0 MB/s");
}

// The first bytes done show at once; the end blanks out the line and puts
// the cursor back at its start.
TEST(TransferProgress, ShowsAtOnceAndClearsAtTheEnd) {
  std::ostringstream terminal;
  std::string shown;
  {
    Transfer_Progress progress("writing", 8 << 20, &terminal);
    EXPECT_EQ(terminal.str(), "");
    progress.Advance(1 << 20);
    shown = terminal.str();
    EXPECT_EQ(shown.rfind("\rwriting 1.0 MB of 8.0 MB", 0), 0u) << shown;
    progress.Advance(1 << 20); // too soon for another update
    EXPECT_EQ(terminal.str(), shown);
  }
  EXPECT_EQ(terminal.str(), shown + "\r" + std::string(shown.size() - 1, ' ') + "\r");
}

TEST(TransferProgress, NothingWithoutATerminal) {
  // The error stream of a test run is no terminal, or the transfer is short.
  testing::internal::CaptureStderr();
  {
    Transfer_Progress progress("writing", 1 << 20);
    progress.Advance(1 << 20);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
