/*
 * Refuses an output file name for EXTRACT or BACKUP: first when it names the device's card, then
 * when Refused_Output returns a refusal text.
 */
#include "script/card_output.h"

#include "card/card_device.h"
#include "script/script_values.h"
#include "services/host_aliases.h"
#include "services/host_files.h"

void Refuse_Card_As_Output(const Script_Line &line, const std::string &output, const Card_Device &device) {
  if (Names_Same_Card(output, device.device_path()))
    Line_Error(line, "the output file '" + output + "' is the flash card at '" + device.device_path() +
                         "' itself: writing it would destroy the card");
  // An empty refusal text means the name may be written; any other text becomes the line error,
  // with its note.
  if (const Output_Refusal refusal = Refused_Output(output); !refusal.text.empty())
    Line_Error(line, refusal.text, refusal.note);
}
