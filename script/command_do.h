// DO: sets the processing options for the commands on later lines. It acts
// while its line is parsed and is never kept in the command list.
#ifndef TESKUIO_SCRIPT_COMMAND_DO_H
#define TESKUIO_SCRIPT_COMMAND_DO_H

#include "script/command.h"

class Command_Do : public Command {
public:
  // Parses the option word (and for BLOWUP the target size) and applies it
  // to Global_Process_Options.
  explicit Command_Do(Script_Line &line);
};

#endif
