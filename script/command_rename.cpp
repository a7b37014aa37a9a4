/*
 * Renames one object of the card. The constructor reads the old and new name patterns. Update
 * finds the old entry in the new catalogue, and Execute makes sure the new name is free before
 * renaming.
 */
#include "script/command_rename.h"

#include "card/card_catalogue.h"
#include "script/catalogue_operations.h"

#include <iostream>

Command_Rename::Command_Rename(Script_Line &line) : Command(line) {
  const Object_Kind kind = Expect_Object_Type();
  if (kind == Object_Kind::FS || kind == Object_Kind::UE)
    Line_Error("object type for RENAME may not be FS or UE",
               "an FS or a UE has a number, not a name: to change it, DELETE it in one run and ADD it under the "
               "other number in the next");
  entry = Read_Object_Pattern(line, kind);
  second_entry = Read_Object_Pattern(line, kind);
  // The name as written: expanding it as a template would turn placeholder
  // characters inside it into numbers.
  new_name = second_entry->name;
  Expect_End();
}

// found points into run.new_catalogue, so it stays valid only while that catalogue holds the
// entry.
void Command_Rename::Update(Card_Run &run) { found = &Find_Entry(run.new_catalogue, *entry, line()); }

void Command_Rename::Execute(Card_Run &run) {
  Ensure_Absent(run.new_catalogue, *second_entry, line());
  std::cout << "Renaming " << Kind_Text(*found, false) << found->Describe(" '%nms' to '") << new_name << "'"
            << std::endl;
  run.new_catalogue.Rename_Entry(*found, new_name);
}
