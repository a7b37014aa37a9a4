// The fixed order of one run on the card, from the parsed command line to
// the closing line.
#ifndef TESKUIO_DRIVER_RUN_SEQUENCE_H
#define TESKUIO_DRIVER_RUN_SEQUENCE_H

#include <list>

#include "driver/run_options.h"
#include "services/script_line.h"

// Reads the card, turns the script lines into commands, plans and carries out
// their changes and writes the card back. Returns only after a complete run;
// every failure ends the process. The lines stay alive until it returns.
void Process_Card(const Run_Options &options, std::list<Script_Line> &lines);

#endif
