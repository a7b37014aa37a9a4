#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/messages.h"
#include "support/in_process_run.h"
#include "support/text_match.h"

namespace {

// n characters 'a', 'b', ... 'z', 'a', ... with a space at each of the given indices.
std::string Text_With_Spaces(std::size_t n, const std::vector<std::size_t> &spaces) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += static_cast<char>('a' + i % 26);
  for (const std::size_t at : spaces)
    text[at] = ' ';
  return text;
}

struct Wrap_Case {
  const char *what;
  std::string text;
  std::vector<std::string> lines; // the expected lines without prefix and "\n"
};

TEST(WrapMessage, BreaksAtTheLastSpaceWithinTheLimit) {
  const std::string t75 = Text_With_Spaces(75, {70});
  const std::string t100 = Text_With_Spaces(100, {});
  const std::string t106 = Text_With_Spaces(106, {5});
  const std::string t72 = Text_With_Spaces(72, {71});
  const std::string t71 = Text_With_Spaces(71, {70});
  const std::string t100s = Text_With_Spaces(100, {10, 60});
  const std::string t160 = Text_With_Spaces(160, {3, 69, 80, 139, 150});
  const std::vector<Wrap_Case> cases = {
      {"empty text", "", {""}},
      {"70 characters fit", Text_With_Spaces(70, {1, 69}), {Text_With_Spaces(70, {1, 69})}},
      {"space at index 70", t75, {t75.substr(0, 70), t75.substr(71)}},
      {"no space at all", t100, {t100}},
      {"single early space", t106, {t106.substr(0, 5), t106.substr(6)}},
      {"first space beyond index 70", t72, {t72}},
      {"break leaves an empty tail", t71, {t71.substr(0, 70), ""}},
      {"last of several spaces", t100s, {t100s.substr(0, 60), t100s.substr(61)}},
      {"three lines, other spaces kept", t160, {t160.substr(0, 69), t160.substr(70, 69), t160.substr(140)}},
      {"newline is no break point",
       Text_With_Spaces(75, {}).replace(30, 1, "\n"),
       {Text_With_Spaces(75, {}).replace(30, 1, "\n")}},
  };
  for (const Wrap_Case &c : cases) {
    std::string expected;
    for (const std::string &line : c.lines)
      expected += "Teskuio: " + line + "\n";
    EXPECT_EQ(Wrap_Message("Teskuio: ", c.text, 80), expected) << c.what;
  }
}

TEST(WrapMessage, LimitFollowsPrefixAndWidth) {
  // width 10 with a 3-character prefix leaves 6 characters a line
  EXPECT_EQ(Wrap_Message("P: ", "abc def ghijkl mnopqrstu v", 10), "P: abc\nP: def\nP: ghijkl\nP: mnopqrstu v\n");
}

TEST(JoinKeywords, JoinsWithOrBeforeTheLast) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"N"}, "N"},
      {{"N", "I"}, "N or I"},
      {{"DO", "ADD", "NEW"}, "DO, ADD or NEW"},
      {{"A, B", "C"}, "A, B or C"}, // only the last separator changes
  };
  for (const auto &[items, expected] : cases)
    EXPECT_EQ(Join_Keywords(items), expected);
}

TEST(Messages, WarningReportsAndReturns) {
  testing::internal::CaptureStderr();
  Warning("no commands to execute");
  Report("note", std::string(100, 'x'));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nTeskuio: warning: no commands to execute\n"
                                                    "\nTeskuio: note:\nTeskuio: " +
                                                        std::string(100, 'x') + "\n");
}

// Both errors end the run (status 1) after their message, and end the
// current line on standard output; that the end is the process's own exit
// is shown by the last test here.
TEST(Messages, FatalErrorReportsAndStops) {
  const Run_Result fatal = Run_In_Process([] { Fatal_Error("cannot open file 'x y'"); });
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.out, "\n");
  EXPECT_EQ(fatal.err, "\nTeskuio: fatal error: cannot open file 'x y'\n");
  const std::string long_text = Text_With_Spaces(90, {40, 70});
  // "fatal error: " takes 13 characters of the first line's 70
  EXPECT_TRUE(Stops_With([&] { Fatal_Error(long_text); }, "\nTeskuio: fatal error: " + long_text.substr(0, 40) +
                                                              "\nTeskuio: " + long_text.substr(41) + "\n"));
}

TEST(Messages, UsageErrorAddsTheUsageText) {
  const Run_Result usage = Run_In_Process([] { Usage_Error("unknown option: -q"); });
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "\n");
  EXPECT_EQ(usage.err, Usage_Error_Text("unknown option: -q"));
}

// The fuzz targets' seam: with a handler set, both errors report and then
// hand over to it instead of exiting; without one they exit again.
struct Stopped {};
void Throw_Stopped() { throw Stopped{}; }

TEST(MessagesDeathTest, StopHandlerTakesOverTheExit) {
  Set_Stop_Handler(Throw_Stopped);
  testing::internal::CaptureStderr();
  EXPECT_THROW(Fatal_Error("cannot open file 'x'"), Stopped);
  EXPECT_THROW(Usage_Error("unknown option: -q"), Stopped);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nTeskuio: fatal error: cannot open file 'x'\n" + Usage_Error_Text("unknown option: -q"));
  Set_Stop_Handler(nullptr);
  EXPECT_EXIT(Fatal_Error("cannot open file 'x'"), testing::ExitedWithCode(1), "");
}

} // namespace
