/*
 * Checks that Only_Reads_Card holds only for scripts with at least one EXTRACT or BACKUP line and
 * no other command, where comment, blank and DO SHRINK lines may sit beside them, and never when
 * discard_contents is set.
 */
#include <gtest/gtest.h>

#include "driver/read_only_run.h"

namespace {

// Wraps each text as a Script_Line with 1 as its first field, a number counting up from 1, and the
// text twice.
std::list<Script_Line> Lines(const std::vector<std::string> &texts) {
  std::list<Script_Line> lines;
  std::uint32_t number = 0;
  for (const std::string &text : texts)
    lines.push_back(Script_Line{1, ++number, text, text});
  return lines;
}

TEST(ReadOnlyRun, OnlyRunsOfExtractAndBackupLinesOnlyReadTheCard) {
  const struct {
    std::vector<std::string> lines;
    bool only_reads;
  } cases[] = {
      {{"EXTRACT TOOL A a"}, true},
      {{"# save it", "", "DO SHRINK", "  BACKUP save", "EXTRACT FS 2 f"}, true},
      {{"EXTRACT TOOL A a", "DELETE TOOL A"}, false},
      {{"BACKUP save", "ADD TOOL A a"}, false},
      {{"RENAME TOOL A B"}, false},
      {{"DO SHRINK"}, false}, // nothing to copy: the run goes as every other
      {{}, false},
      {{"extract TOOL A a"}, false}, // not a command the list knows
      {{"EXTRACT TOOL A a", "NEW DFS DISC X 10K"}, false},
  };
  for (const auto &c : cases) {
    Run_Options options;
    // Printing the lines names the case that failed.
    EXPECT_EQ(Only_Reads_Card(options, Lines(c.lines)), c.only_reads) << ::testing::PrintToString(c.lines);
  }
  // -f empties the card, whatever the lines.
  Run_Options discarding;
  // Setting discard_contents alone is enough to make an extract-only script count as writing.
  discarding.discard_contents = true;
  EXPECT_FALSE(Only_Reads_Card(discarding, Lines({"EXTRACT TOOL A a"})));
}

} // namespace
