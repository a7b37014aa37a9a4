// What the options of the command line ask of one run, as the parser sets
// them; the table of modes (driver/run_modes.h) decides which of them go
// together.
#ifndef TESKUIO_DRIVER_RUN_OPTIONS_H
#define TESKUIO_DRIVER_RUN_OPTIONS_H

#include <string>

struct Run_Options {
  std::string device_path{};     // -d<device>; the last one wins
  bool discard_contents = false; // -f: forget the card's catalogue
  bool fake_format = false;      // -x: make up a header (only together with -f)
  bool fake_whole_card = false;  // -X: as -x, for the whole device; wins over -x
  bool list_catalogue = false;   // -l: list the new catalogue at the end
  bool list_for_people = false;  // -L: the same, for people
  bool json_listing = false;     // --json: the same as JSON lines, alone on standard output
  bool dry_run = false;          // -n: stop before the first write; the card is opened read-only
  bool check_card = false;       // --check: check the card, change nothing
  bool recover_card = false;     // --recover: rebuild the catalogue from the objects
  bool confirmed = false;        // --yes: let --recover write what it rebuilt
  bool over_sector_0 = false;    // --overwrite-sector-0: let --recover --yes write over another system's sector 0
  bool reclaim_card = false;     // --reclaim: move live objects up over the space of deleted ones
  bool list_files = false;       // --files <name>: list the files of one disc or tape
  std::string files_of{};        // its <name>
  bool find_files = false;       // --find <text>: search the files of every disc and tape
  std::string find_text{};       // its <text>
  bool create_card = false;      // --create <size>: make the card image file, an empty card
  std::string create_size{};     // its <size>
};

#endif
