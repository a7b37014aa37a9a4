// The modes of a run and the options each takes, in one table: the command
// line is parsed into Run_Options, then Choose_Mode looks the mode up here,
// and every refusal of a mixture of options comes from the table in the same
// words. A new mode is one row of Mode_Table; a new option one row of
// Option_Table and a place in the rows of the modes that take it.
#ifndef TESKUIO_DRIVER_RUN_MODES_H
#define TESKUIO_DRIVER_RUN_MODES_H

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/run_options.h"
#include "services/expected.h"
#include "services/script_line.h"

// The options that choose a mode or change what a mode does, in the order
// of the usage text, which is the order refusals name them in. -d, -c and
// -s go with every mode and are not among them.
enum class Option : std::uint8_t {
  discard,         // -f
  fake_format,     // -x
  fake_whole_card, // -X
  create,          // --create <size>
  list,            // -l
  list_for_people, // -L
  json,            // --json
  dry_run,         // -n
  check,           // --check
  recover,         // --recover
  over_sector_0,   // --overwrite-sector-0
  yes,             // --yes
  reclaim,         // --reclaim
  files,           // --files <name>
  find,            // --find <text>
};

struct Option_Row {
  Option option;
  const char *text;         // as it is typed: "-f", "--files"
  bool Run_Options::*given; // the member the parser sets when it is met
  // For an option followed by an operand: the member that takes it and its
  // name in the syntax ("<name>"); nullptr for the others.
  std::string Run_Options::*operand;
  const char *operand_name;
  // For an option that goes with one narrow mixture alone: the words that
  // say which, after "<option> only goes with "; nullptr for the others.
  const char *goes_with;
};

// Every option of the enumeration, in its order.
std::span<const Option_Row> Option_Table();

// The row of the option typed as text, or nullptr.
const Option_Row *Find_Option(const std::string &text);

// An option a mode takes only together with others: given without all of
// all_of and (when any_of is not empty) one of any_of, the run is refused
// with the option's goes_with words.
struct Option_Needs {
  Option option;
  std::vector<Option> all_of;
  std::vector<Option> any_of;
};

enum class Script_Lines {
  refused,  // "<mode> takes no script lines"
  optional, // lines go on after the mode's own work
  required, // without lines the run may only list the card ("no script lines to execute")
};

struct Mode {
  std::optional<Option> option; // the option that chooses the mode; none for the script run
  const char *name;             // the option's text, or what the script run is called
  std::vector<Option> accepts;  // the options it takes besides its own
  std::vector<Option_Needs> needs;
  // Refused options named together in one refusal, each list in the order
  // it is written; an option in none of them is named alone.
  std::vector<std::vector<Option>> named_together;
  Script_Lines lines;
  // Does the work once the mixture is known to be one the mode takes;
  // returns the exit status of a run that ends normally.
  int (*entry)(const Run_Options &options, std::list<Script_Line> &lines);
};

// The modes; when a command line names the options of several, the first
// of them in this order is the one chosen, and refuses the others.
std::span<const Mode> Mode_Table();

// The mode the options and script lines ask for, or the usage error that
// refuses the mixture: an option the mode does not take, an option without
// those it needs, script lines where the mode takes none, or none where it
// needs them. The device is not looked at.
Expected<const Mode *> Choose_Mode(const Run_Options &options, bool has_script_lines);

#endif
