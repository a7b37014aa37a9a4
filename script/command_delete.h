// DELETE: marks one object of the card deleted. Its data, header sector and
// catalogue record stay where they are; only the deleted flag changes.
#ifndef TESKUIO_SCRIPT_COMMAND_DELETE_H
#define TESKUIO_SCRIPT_COMMAND_DELETE_H

#include "script/command.h"

class Command_Delete : public Command {
public:
  // Parses the object type and the FS or UE number or the object name.
  explicit Command_Delete(Script_Line &line);

  // Finds the object in the new catalogue; a line error when it does not exist.
  void Update(Card_Run &run) override;
  // Reports the deletion and marks the entry deleted.
  void Execute(Card_Run &run) override;

private:
  Catalogue_Entry *found = nullptr; // owned by the new catalogue
};

#endif
