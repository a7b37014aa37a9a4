/*
 * Sorts a run by its script before the card is opened: whether it may open the card read-only, and
 * whether it may change the card, judged by each line's first word after blanks.
 */
#include "driver/read_only_run.h"

#include "script/script_values.h"

bool Only_Reads_Card(const Run_Options &options, const std::list<Script_Line> &lines) {
  if (options.discard_contents)
    return false;
  // A script of only DO lines and comments, or no lines, copies nothing and is not counted
  // read-only.
  bool copies = false;
  for (const Script_Line &line : lines) {
    if (line.text.empty() || line.text.front() == '#')
      continue;
    Script_Line word = line;
    Skip_Blanks(word);
    if (word.remaining.starts_with("EXTRACT") || word.remaining.starts_with("BACKUP"))
      copies = true;
    else if (!word.remaining.starts_with("DO"))
      return false;
  }
  return copies;
}

bool Writes_Card(const Run_Options &options, const std::list<Script_Line> &lines) {
  if (options.discard_contents)
    return true;
  for (const Script_Line &line : lines) {
    Script_Line word = line;
    Skip_Blanks(word);
    if (word.remaining.empty() || word.remaining.front() == '#' || word.remaining.starts_with("EXTRACT") ||
        word.remaining.starts_with("BACKUP") || word.remaining.starts_with("DO"))
      continue;
    return true;
  }
  return false;
}
