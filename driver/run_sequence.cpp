#include "driver/run_sequence.h"

// The card is not processed yet: a run ends after its command line is read.
void Process_Card(const Run_Options &, std::list<Script_Line> &) {}
