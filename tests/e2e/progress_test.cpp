// Progress of long transfers: on a terminal a line overwritten in place and
// cleared at the end; elsewhere not a byte more than without it.
#include "e2e/card_run_fixture.h"

#include <regex>

namespace {

using Progress = Card_Run_Test;

TEST_F(Progress, ShownOnATerminalOnlyAndClearedWhenDone) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a pseudo-terminal");
  const std::uint32_t image_size = 16 << 20;
  const Card_Image blank(image_size);
  const struct {
    const char *what;
    std::string line; // transfers 8 MB
    std::string verb;
  } cases[] = {
      {"new disc", "NEW ADFS DISC A 8M", "writing"},
      {"extract", "EXTRACT ADFS DISC N A copy", "reading"},
  };
  Card_Image card = blank;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Error_Stream_On_Terminal(false);
    const Run_Result plain = Run_On(card, {}, {c.line});
    const Card_Image after = Card_After();
    EXPECT_EQ(plain.status, 0) << plain;
    EXPECT_EQ(plain.err, "");

    Error_Stream_On_Terminal(true);
    const Run_Result shown = Run_On(card, {}, {c.line});
    EXPECT_EQ(shown.status, 0) << shown;
    EXPECT_EQ(shown.out, plain.out);
    // (a new ADFS disc gets an identity of its own on every run)
    EXPECT_EQ(Card_After().Records(), after.Records());
    // One update at least, each overwriting the last, then blanks over the
    // longest and the cursor back at the start of the line.
    const std::regex updates("(\\r" + c.verb + " [0-9]+\\.[0-9] MB of 8\\.0 MB(, [0-9]+\\.[0-9] MB/s)? *)+\\r +\\r");
    EXPECT_TRUE(std::regex_match(shown.err, updates)) << shown;
    card = after;
  }
}

// A transfer below 4 MB is over too soon to show anything.
TEST_F(Progress, ShortTransfersShowNothing) {
  Error_Stream_On_Terminal(true);
  const Run_Result result = Run_On(Card_Image(8 << 20), {}, {"NEW ADFS DISC A 3M"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
}

} // namespace
