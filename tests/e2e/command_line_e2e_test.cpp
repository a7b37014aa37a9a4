#include <gtest/gtest.h>

#include <filesystem>

#include "support/program_run.h"
#include "support/text_match.h"

namespace {

const std::string Banner = "\nTeskuio 0.80 (15 October 2024)\n";

using CommandLineRun = Program_Test;

// Every run that stops before the card is touched: the banner and one more
// end of line on standard output, the message on the error stream, status 1.
TEST_F(CommandLineRun, StopsBeforeTheCardWithTheRightMessage) {
  Write_Text("script with blanks", "ADD FILE N A a\n");
  std::filesystem::create_directory(Path("folder"));
  const std::string long_option = "-q" + std::string(80, 'x');
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, Usage_Error_Text("please specify the -d option")},
      {{"-s", "-f", "-x", "-l"}, Usage_Error_Text("please specify the -d option")},
      {{"-c", "LINE", "script with blanks"}, Usage_Error_Text("please specify the -d option")},
      {{"-dcard"}, Usage_Error_Text("no script lines to execute")},
      {{"-dcard", "-c"}, Usage_Error_Text("no script lines to execute")},
      {{"-dcard", "-l", "-f"}, Usage_Error_Text("no script lines to execute")},
      {{"-h"}, Usage_Error_Text("unknown option: -h")},
      {{"-dcard", "--yes", "-c", "# x"}, Usage_Error_Text("--yes only goes with --recover, or with -f and -x or -X")},
      {{"-dcard", "--check", "--recover"}, Usage_Error_Text("--check and --recover cannot be combined")},
      {{"-lx"}, Usage_Error_Text("syntax: -l, used: -lx")},
      {{"-dcard", "-c", "-d"}, Usage_Error_Text("syntax: -d<device>, used: -d")},
      {{"-q"}, Usage_Error_Text("unknown option: -q")},
      {{"-"}, Usage_Error_Text("unknown option: -")},
      {{long_option}, "\nTeskuio: usage error: unknown option:\nTeskuio: " + long_option + "\n" + Usage_Help_Text},
      {{"-dcard", "missing.txt"},
       Fatal_Text("cannot open file 'missing.txt'") + "Teskuio: note: No such file or directory\n"},
      // a script file is read when its argument is met, before later options
      {{"missing.txt", "-q"},
       Fatal_Text("cannot open file 'missing.txt'") + "Teskuio: note: No such file or directory\n"},
      {{"-dcard", "folder"},
       Fatal_Text("cannot read file 'folder'") + "Teskuio: note: 'folder' is a folder; name the script file in it\n"},
  };
  for (const auto &c : cases) {
    const Run_Result result = Run(c.arguments);
    const std::string what = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.out, Banner + "\n") << what;
    EXPECT_EQ(result.err, c.err) << what;
  }
}

TEST_F(CommandLineRun, RunningOutOfMemoryIsAFatalError) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("an address-space limit on the run");
  if (Sanitized_Build())
    GTEST_SKIP() << "a sanitizer build cannot run under a memory limit";
  // a script of more lines than the memory holds (each line is kept until
  // the end of the run)
  const std::string line = "# " + std::string(38, 'x') + "\n";
  std::string script;
  script.reserve(line.size() * 800000);
  for (int k = 0; k < 800000; ++k)
    script += line;
  Write_Text("long script", script);
  Limit_Memory(std::size_t{64} << 20);
  const Run_Result result = Run({"-dcard", "long script"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.out, Banner + "\n");
  EXPECT_EQ(result.err, Fatal_Text("unexpectedly out of memory"));
}

// --help and --version: what they stand for on standard output, and nothing
// else, wherever they stand among the other arguments.
TEST_F(CommandLineRun, HelpAndVersion) {
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"-dcard", "--version"}, {"--version", "--help", "-q"}}) {
    const Run_Result result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "Teskuio 0.80 (15 October 2024)\n") << result;
  }
  const Run_Result named = Run({"-dcard", "--files", "--help"});
  EXPECT_EQ(named.status, 1) << named; // a disc named --help on a card that is not there
  const Run_Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Teskuio 0.80 (15 October 2024)\n");
  EXPECT_EQ(version.err, "");
  const Run_Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Teskuio 0.80 (15 October 2024)\n" + Usage_Help_Text, 0), 0u) << help.out;
  for (const char *text : {"\nADD FS <number> <file>", "\nEXTRACT <type> [N|I]", "\nBACKUP <directory>",
                           "\nDO SHRINK|COMPACT|BLOWUP <size>", "\n 2  DFS 2.26\n", "\n12  ZIRVA X.YZ\n"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

} // namespace
