// RENAME: gives an object of the card (not an FS or UE) a new name in its
// catalogue entry.
#ifndef TESKUIO_SCRIPT_COMMAND_RENAME_H
#define TESKUIO_SCRIPT_COMMAND_RENAME_H

#include "script/command.h"

#include <string>

class Command_Rename : public Command {
public:
  // Parses the object type, the old name and the new name.
  explicit Command_Rename(Script_Line &line);

  // Finds the object under its old name in the new catalogue.
  void Update(Card_Run &run) override;
  // Refuses a new name that is taken (as earlier renames of the run left the
  // catalogue), reports, renames.
  void Execute(Card_Run &run) override;

private:
  Catalogue_Entry *found = nullptr; // owned by the new catalogue
  std::string new_name;
};

#endif
