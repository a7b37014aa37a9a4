/*
 * Applies one processing option to Global_Process_Options while the line is parsed, affecting only
 * lines parsed after it.
 */
#include "script/command_do.h"

namespace {
// Starting at 1, each value matches the position Expect_Keyword returns for its word.
enum Do_Option { Shrink = 1, Blowup, Compact, No_Shrink, No_Blowup, No_Compact, None };
}

Command_Do::Command_Do(Script_Line &line) : Command(line) {
  const int option =
      Expect_Keyword("option name", {"SHRINK", "BLOWUP", "COMPACT", "NOSHRINK", "NOBLOWUP", "NOCOMPACT", "NONE"});
  Process_Options &global = Global_Process_Options;
  switch (option) {
  case Shrink:
    global.shrink = true;
    break;
  case Blowup:
    global.target_size = Expect_Size("target size"); // read before anything changes
    global.blowup = true;
    break;
  case Compact:
    global.compact = true;
    break;
  case No_Shrink:
    global.shrink = false;
    break;
  case No_Blowup:
    global.blowup = false;
    break;
  case No_Compact:
    global.compact = false;
    break;
  case None:
    // NONE clears all three switches; target_size keeps its last value.
    global.shrink = global.blowup = global.compact = false;
    break;
  default:
    break;
  }
  Expect_End();
}
