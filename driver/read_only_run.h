// Runs that only copy objects off the card: their card is opened for
// reading alone, so a write-protected card or image serves, and a catalogue
// that a stopped run left torn can still be read to save its objects.
#ifndef TESKUIO_DRIVER_READ_ONLY_RUN_H
#define TESKUIO_DRIVER_READ_ONLY_RUN_H

#include <list>

#include "driver/run_options.h"
#include "services/script_line.h"

// True when the run cannot change the card: it does not discard the card's
// contents (-f), and its script holds EXTRACT or BACKUP lines and besides
// them only DO lines, empty lines and comments. Looks at the first word of
// each line only, as the command list will match it.
bool Only_Reads_Card(const Run_Options &options, const std::list<Script_Line> &lines);

// True when the run may change the card: -f, or a script line that is
// neither empty, a comment, EXTRACT, BACKUP nor DO (a line that turns out
// to be no command at all counts too). Looked at before any line is read,
// so that the runs that must not start over a run cut short stop at once.
bool Writes_Card(const Run_Options &options, const std::list<Script_Line> &lines);

#endif
