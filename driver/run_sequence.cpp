#include "driver/run_sequence.h"

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/object_space.h"
#include "services/messages.h"
#include "script/command_list.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// A number as eight lower-case hexadecimal digits.
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The layout of the card before the run and as the run will leave it.
void Write_Card_Information(const Card_Catalogue &current, const Card_Catalogue &updated,
                            const Object_Space &current_space, const Object_Space &new_space) {
  const std::uint32_t current_count = current.entry_count();
  const std::uint32_t new_count = updated.entry_count();
  const std::uint32_t record = catalogue_record_size;
  std::cout << "\nFlash card info + changes\n=========================\n"
            << "Catalogue entries : " << current_count << " (grows to " << new_count << ")" << std::endl;
  std::cout << "Catalogue at      : " << Hex8(current.catalogue_start()) << " + " << Hex8(record * current_count)
            << " (+ " << Hex8(record * (new_count - current_count)) << " -> " << Hex8(updated.catalogue_start())
            << " + " << Hex8(record * new_count) << ")\n";
  std::cout << "Objects at        : " << Hex8(current_space.New_Free_Pointer()) << " + "
            << Hex8(current_space.New_Span()) << " (+ " << Hex8(new_space.New_Span() - current_space.New_Span())
            << " -> " << Hex8(new_space.New_Free_Pointer()) << " + " << Hex8(new_space.New_Span()) << ")\n";
  std::cout << std::dec << std::flush;
}

} // namespace

void Process_Card(const Run_Options &options, std::list<Script_Line> &lines) {
  Card_Device device(options.device_path, Card_Device::default_window_size);
  Card_Header header(device, Card_Header::header_address, Card_Header::header_size, options.fake_format && options.discard_contents);
  auto current = std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count());

  if (options.discard_contents) {
    std::cout << "\n!! Discarding old flash card contents, due to '-f' !!" << std::endl;
    header.Set_Entry_Count(0);
    header.Set_Free_Pointer(current->Area_Top());
    current.reset();
    current = std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  }
  Object_Space current_space(*current, device, 0);

  Command_List &commands = Script_Commands;
  std::cout << "\n- Reading commands" << std::endl;
  for (Script_Line &line : lines)
    commands.Parse_Line(line);
  std::cout << "- Reading done" << std::endl;
  commands.Check_Mixing();

  Card_Catalogue updated(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  Object_Space new_space(*current, device, commands.reserved_bytes());
  Card_Run run{device, *current, updated, new_space};

  if (!commands.nothing_to_do())
    commands.Run_Update_Phase(run);

  Write_Card_Information(*current, updated, current_space, new_space);
  if (new_space.New_Free_Pointer() < updated.Catalogue_End())
    Fatal_Error("the new objects do not fit");

  if (!commands.nothing_to_do())
    commands.Run_Execute_Phase(run);

  header.Set_Entry_Count(updated.entry_count());
  header.Set_Free_Pointer(new_space.New_Free_Pointer());
  // Object data first, so that no catalogue or header on the card ever names
  // an object whose data is not there yet; the header last.
  if (new_space.dirty())
    new_space.Flush();
  if (updated.dirty())
    updated.Flush();
  if (header.dirty())
    header.Flush();

  if (options.list_catalogue)
    updated.List();
  std::cout << "\nFinished !\n";
}
