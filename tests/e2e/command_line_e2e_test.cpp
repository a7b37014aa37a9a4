#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

const std::string Banner = "\nTeskuio 0.80 (15 October 2024)\n";

const std::string Usage_Text =
    "\nUsage: Teskuio [option...] [script file...]\n\n"
    "[option] is one of :\n"
    "-d<device>  : flash card is device <device>\n"
    "-f          : discard old contents of flash card\n"
    "-x          : fake a 1 MB (VOLPREP) format\n"
    "-l          : list the new flash card catalogue\n"
    "-c \"<line>\" : add single script line <line>\n\n"
    "[x] means x is optional\n"
    "<x> means x is required\n"
    "x... means one or more times x\n";

std::string Usage_Error_Text(const std::string &text) {
  return "\nTeskuio: usage error: " + text + "\n" + Usage_Text;
}

using Command_Line_Run = Program_Test;

TEST_F(Command_Line_Run, NoArgumentsAsksForTheDevice) {
  const Run_Result result = Run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, Banner + "\n");
  EXPECT_EQ(result.err, Usage_Error_Text("please specify the -d option"));
}

} // namespace
