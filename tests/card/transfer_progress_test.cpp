#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "card/transfer_progress.h"

namespace {

TEST(TransferProgress, LineTellsDoneTotalAndRate) {
  EXPECT_EQ(Transfer_Progress::Line_Text("writing", 0, 8 << 20, 0), "writing 0.0 MB of 8.0 MB");
  EXPECT_EQ(Transfer_Progress::Line_Text("reading", 3 << 20, 512u << 20, 2.0), "reading 3.0 MB of 512.0 MB, 1.5 MB/s");
  EXPECT_EQ(Transfer_Progress::Line_Text("writing", 0xfffffe00, 0xfffffe00, 0.5),
            "writing 4096.0 MB of 4096.0 MB, 8192.0 MB/s");
}

// A clock that moves only when the test moves it.
struct Test_Clock {
  Transfer_Progress::Clock::time_point now{};
  Transfer_Progress::Time_Source Source() {
    return [this] { return now; };
  }
};

// The first bytes done show at once, without a rate; later updates come no
// sooner than the interval, blank out what is left of a longer line, and
// the end blanks out the line and puts the cursor back at its start.
TEST(TransferProgress, UpdatesAtMostEveryIntervalAndClearsAtTheEnd) {
  using namespace std::chrono_literals;
  std::ostringstream terminal;
  Test_Clock clock;
  const std::string first = "\rwriting 1.0 MB of 8.0 MB";
  const std::string second = "\rwriting 3.0 MB of 8.0 MB, 12.0 MB/s";
  const std::string third = "\rwriting 4.0 MB of 8.0 MB, 8.0 MB/s ";
  {
    Transfer_Progress progress("writing", 8 << 20, &terminal, clock.Source());
    EXPECT_EQ(terminal.str(), "");
    progress.Advance(1 << 20);
    EXPECT_EQ(terminal.str(), first);
    clock.now += Transfer_Progress::update_interval - 1ms;
    progress.Advance(1 << 20);
    EXPECT_EQ(terminal.str(), first);
    clock.now += 1ms;
    progress.Advance(1 << 20);
    EXPECT_EQ(terminal.str(), first + second);
    clock.now += Transfer_Progress::update_interval;
    progress.Advance(1 << 20);
    EXPECT_EQ(terminal.str(), first + second + third);
  }
  EXPECT_EQ(terminal.str(), first + second + third + "\r" + std::string(third.size() - 1, ' ') + "\r");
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
