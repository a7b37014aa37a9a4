// The fit check of a run against reservations of any size, made through the
// command list directly.
#include "driver/run_sequence.h"

#include "script/command_list.h"
#include "support/card_image_builder.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace {

class Fit_Check : public testing::Test {
protected:
  void SetUp() override {
    Script_Commands.Clear();
    card_.Write_File(path_);
    options_.device_path = path_;
    lines_.push_back(Script_Line{1, 1, "# reservations only", "# reservations only"});
  }
  void TearDown() override { Script_Commands.Clear(); }

  // Reserves the sizes and runs; returns only when the objects fit.
  void Run_With(const std::vector<std::uint32_t> &sizes) {
    for (std::uint32_t size : sizes)
      Script_Commands.Reserve(size);
    Process_Card(options_, lines_);
  }

  static constexpr std::uint32_t card_size = 1 << 20;
  Card_Image card_{card_size}; // empty: objects may reach down to address 512
  const Scratch_Dir scratch_;
  const std::string path_ = (scratch_ / "fit_check.img").string();
  Run_Options options_;
  std::list<Script_Line> lines_;
};

TEST_F(Fit_Check, NewObjectsThatDoNotFitStopTheRunBeforeAnyWrite) {
  const std::vector<std::vector<std::uint32_t>> too_large = {
      {card_size - 1024 + 1},   // one byte more than the free space
      {0xFFFFFC00, 0},          // the total is exactly 2^32
      {0x7FFFFE00, 0x7FFFFE00}, // likewise, in two halves
      {0xFFFFFFFF},             // rounding up alone leaves 32 bits
      {0x40000000, 0x40000000, 0x40000000, 0x40000000, 0x40000000},
  };
  for (const std::vector<std::uint32_t> &sizes : too_large) {
    SCOPED_TRACE(sizes.front());
    EXPECT_TRUE(Stops_Containing([&] { Run_With(sizes); }, "fatal error: the new objects do not fit: the run needs"));
    EXPECT_EQ(Card_Image::Read_File(path_).bytes(), card_.bytes());
  }
}

TEST_F(Fit_Check, ObjectsReachingTheCatalogueEndFit) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Run_With({card_size - 1024}); // with its header sector: everything above address 512
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Objects at        : 00100000 + 00000000 (+ 000ffe00 -> 00000200 + 000ffe00)\n"),
            std::string::npos)
      << out;
}

} // namespace
