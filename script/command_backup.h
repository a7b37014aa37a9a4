// BACKUP: copies every live object of the card into a host directory, one
// numbered data file per object, and writes beside them the script "script"
// of ADD lines that puts the same objects on a card again when it is run
// from inside that directory. The card is only read.
#ifndef TESKUIO_SCRIPT_COMMAND_BACKUP_H
#define TESKUIO_SCRIPT_COMMAND_BACKUP_H

#include <cstdint>
#include <string>

#include "script/command.h"

class Command_Backup : public Command {
public:
  // Parses the directory name: the rest of the line.
  explicit Command_Backup(Script_Line &line);

  // Nothing: BACKUP reads the current catalogue when it executes.
  void Update(Card_Run &run) override;
  // Creates the directory (one level; an existing one is used as it is),
  // writes the data files and the script, and synchronises all of them and
  // the directory with stable storage. Prints one line per entry.
  void Execute(Card_Run &run) override;

  const std::string &directory() const { return directory_; }

private:
  std::string directory_;
};

// The name of the data file of the entry at this position of the catalogue:
// the position as 8 decimal digits.
std::string Backup_File_Name(std::uint32_t sequence);

#endif
