/*
 * Checks which run mode the program chooses for each mixture of options, or the exact words of its
 * refusal. Chosen parses an argument list as the command line would and passes the options to
 * Choose_Mode, together with whether the parse left any script lines. It turns the outcome into
 * one string: the chosen mode's name, or the refusal after a prefix. A single table of expected
 * strings can then hold accepting and refusing cases side by side. Refusals are compared word for
 * word, so changing a message's wording means changing every case that expects it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_modes.h"

namespace {

// What the table makes of a command line: the name of the mode it chooses,
// or "usage error: " and the refusal.
std::string Chosen(const std::vector<std::string> &arguments) {
  // A fresh Command_Line for each call, so options parsed for one case never carry over into the
  // next.
  Command_Line command_line;
  command_line.Parse_Arguments(arguments);
  // Whether script lines exist is passed apart from the options. Choose_Mode refuses on that
  // ground in two ways: "no script lines to execute" for a script run that has none, and "takes no
  // script lines" for --check, --recover, --reclaim or --files given with -c.
  const Expected<const Mode *> mode = Choose_Mode(command_line.options, !command_line.lines.empty());
  // On success the Expected holds a Mode pointer, whose name is copied into a string. On failure
  // reason() gives the refusal text, and the prefix keeps every refusal apart from every mode name
  // in the table.
  return mode ? std::string((*mode)->name) : "usage error: " + mode.reason();
}

// The name the script-run mode reports. The other modes shown here are named after their option,
// such as "--create" or "--check".
const std::string Script_Run = "a script run";

TEST(Run_Modes, EveryMixtureIsTakenByItsModeOrRefusedInTheSameWords) {
  // Each case is an argument list, exactly as it would follow the program name, paired with the
  // string Chosen should return for it.
  const struct {
    std::vector<std::string> arguments;
    // Where one list breaks several rules, the case also fixes which refusal wins. {"--find", "X",
    // "--check", "-l"} is refused for -l, not for --check. {"--create", "1M",
    // "--overwrite-sector-0"} is refused for --overwrite-sector-0, not for --create.
    std::string chosen;
  } cases[] = {
      // Script runs, and listings of the card alone.
      {{"-c", "DELETE TOOL A"}, Script_Run},
      {{"-l"}, Script_Run},
      {{"-L", "--json", "-n"}, Script_Run},
      {{"-f", "-X", "--yes", "-c", "NEW DFS DISC D 100K"}, Script_Run},
      {{"-f", "-x", "--yes", "-l", "-c", "X"}, Script_Run},
      {{"-x", "-c", "# only warned: -x without -f"}, Script_Run},
      {{}, "usage error: no script lines to execute"},
      {{"-f", "-l"}, "usage error: no script lines to execute"},
      {{"--yes", "-c", "X"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"-f", "--yes", "-c", "X"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"-X", "--yes", "-c", "X"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"--overwrite-sector-0", "-f", "-X", "--yes", "-c", "X"},
       "usage error: --overwrite-sector-0 only goes with --recover --yes"},
      // --create, and the script run after it.
      {{"--create", "1M"}, "--create"},
      {{"--create", "1M", "-l", "-L", "--json", "-c", "NEW DFS DISC D 100K"}, "--create"},
      {{"--create", "1M", "-f"},
       "usage error: --create cannot be combined with -f, -x, -X, -n, --yes, --check, --recover, --reclaim, "
       "--files or --find"},
      {{"--check", "--create", "1M"},
       "usage error: --create cannot be combined with -f, -x, -X, -n, --yes, --check, --recover, --reclaim, "
       "--files or --find"},
      {{"--create", "1M", "--overwrite-sector-0"}, "usage error: --overwrite-sector-0 only goes with --recover --yes"},
      // --check.
      {{"--check"}, "--check"},
      {{"--check", "-n"}, "--check"},
      {{"--check", "--yes"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"--check", "--json"}, "usage error: --json and --check cannot be combined"},
      {{"--check", "-f"}, "usage error: -f and --check cannot be combined"},
      {{"-X", "--check"}, "usage error: -X and --check cannot be combined"},
      {{"--check", "-L"}, "usage error: --check cannot be combined with -l or -L"},
      {{"--recover", "--check"}, "usage error: --check and --recover cannot be combined"},
      {{"--check", "-c", "X"}, "usage error: --check takes no script lines"},
      {{"--check", "--overwrite-sector-0"}, "usage error: --overwrite-sector-0 only goes with --recover --yes"},
      // --recover.
      {{"--recover"}, "--recover"},
      {{"--recover", "--yes", "--overwrite-sector-0"}, "--recover"},
      {{"--recover", "--overwrite-sector-0"}, "usage error: --overwrite-sector-0 only goes with --recover --yes"},
      {{"--recover", "--yes", "-n"}, "usage error: -n and --recover cannot be combined"},
      {{"--recover", "--json"}, "usage error: --json and --recover cannot be combined"},
      {{"--recover", "-f", "-X", "--yes"}, "usage error: -f and --recover cannot be combined"},
      {{"-l", "--recover"}, "usage error: --recover cannot be combined with -l or -L"},
      {{"--recover", "-c", "X"}, "usage error: --recover takes no script lines"},
      // --reclaim.
      {{"--reclaim"}, "--reclaim"},
      {{"--reclaim", "-n"}, "--reclaim"},
      {{"--reclaim", "--yes"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"--reclaim", "--json"}, "usage error: --json and --reclaim cannot be combined"},
      {{"--reclaim", "--check"}, "usage error: --reclaim cannot be combined with --check or --recover"},
      {{"--reclaim", "-f"}, "usage error: -f and --reclaim cannot be combined"},
      {{"--reclaim", "-c", "X"}, "usage error: --reclaim takes no script lines"},
      // --files and --find.
      {{"--files", "GAMES"}, "--files"},
      {{"--json", "--files", "GAMES", "-n"}, "--files"},
      {{"--find", "-l"}, "--find"}, // the operand, not the option
      {{"--find", "X", "--json"}, "--find"},
      {{"--files", "X", "--reclaim"}, "usage error: --reclaim and --files cannot be combined"},
      {{"--reclaim", "--find", "X"}, "usage error: --reclaim and --find cannot be combined"},
      {{"--files", "GAMES", "--find", "X"}, "usage error: --files and --find cannot be combined"},
      {{"--find", "X", "--check"}, "usage error: --find cannot be combined with --check or --recover"},
      {{"--find", "X", "--check", "-l"}, "usage error: --find cannot be combined with -l or -L"},
      {{"-L", "--files", "X"}, "usage error: --files cannot be combined with -l or -L"},
      {{"--files", "X", "--yes"}, "usage error: --yes only goes with --recover, or with -f and -x or -X"},
      {{"--find", "X", "-f"}, "usage error: -f and --find cannot be combined"},
      {{"--files", "X", "-c", "X"}, "usage error: --files takes no script lines"},
  };
  // The argument list is printed with each failure, because the cases have no names and many of
  // them expect the same string.
  for (const auto &c : cases)
    EXPECT_EQ(Chosen(c.arguments), c.chosen) << testing::PrintToString(c.arguments);
}

} // namespace
