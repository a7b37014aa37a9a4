/*
 * The pattern read at parse time is found by Update in the new catalogue and marked deleted by
 * Execute.
 */
#include "script/command_delete.h"

#include "card/card_catalogue.h"
#include "script/catalogue_operations.h"

#include <iostream>

Command_Delete::Command_Delete(Script_Line &line) : Command(line) {
  entry = Read_Object_Pattern(line, Expect_Object_Type());
  Expect_End();
}

// found stays null until this runs, and Execute dereferences it.
void Command_Delete::Update(Card_Run &run) { found = &Find_Entry(run.new_catalogue, *entry, line()); }

void Command_Delete::Execute(Card_Run &run) {
  std::cout << "Deleting " << Kind_Text(*found, false) << found->Describe(" '%nms'") << std::endl;
  run.new_catalogue.Mark_Deleted(*found);
}
