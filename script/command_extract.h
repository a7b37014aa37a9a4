// EXTRACT: copies one object of the card into a host file, as stored or, for
// a DFS or ADFS disc asked for with I, converted to the interlaced layout.
// The card is only read.
#ifndef TESKUIO_SCRIPT_COMMAND_EXTRACT_H
#define TESKUIO_SCRIPT_COMMAND_EXTRACT_H

#include <cstdint>
#include <string>

#include "script/command.h"

class Command_Extract : public Command {
public:
  // Parses the object type, the lacing indicator of DFS and ADFS discs, the
  // FS or UE number or the object name, and the host file name (the rest of
  // the line; the file need not exist).
  explicit Command_Extract(Script_Line &line);

  // Finds the object in the current catalogue; a line error when it does
  // not exist.
  void Update(Card_Run &run) override;
  // Reports the object and writes the host file, synchronised with stable
  // storage. Warns when an interlaced copy is made of a disc that is not a
  // full-size image.
  void Execute(Card_Run &run) override;

  const std::string &host_file() const { return host_file_; }
  // 1 for DFS DISC, 2 for ADFS DISC, 0 for every other object type.
  std::int32_t disc_format() const { return disc_format_; }

private:
  const Catalogue_Entry *found_ = nullptr; // owned by the current catalogue
  std::string host_file_;
  std::int32_t disc_format_ = 0;
};

#endif
