// The host files that EXTRACT and BACKUP write are never the card they read:
// a name that reaches the card by any way (a link, a hard link, its block
// device, a partition of it or a loop device over its image) is refused
// before anything is written; so is a name that is a symbolic link, a
// device or a pipe, which no output goes through.
#ifndef TESKUIO_SCRIPT_CARD_OUTPUT_H
#define TESKUIO_SCRIPT_CARD_OUTPUT_H

#include <string>

#include "services/script_line.h"

class Card_Device;

// A line error when the output file name reaches the card of the device, or
// is a link, a device or a pipe.
void Refuse_Card_As_Output(const Script_Line &line, const std::string &output, const Card_Device &device);

#endif
