#include "driver/run_sequence.h"
#include "driver/catalogue_listing.h"
#include "driver/read_only_run.h"

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_journal.h"
#include "card/object_space.h"
#include "services/card_format.h"
#include "services/messages.h"
#include "services/signals_held.h"
#include "script/command_list.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>

namespace {

// A number as eight lower-case hexadecimal digits.
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// -x and -X act only together with -f; -X wins.
Made_Up_Header Header_To_Make_Up(const Run_Options &options) {
  if (!options.discard_contents)
    return Made_Up_Header::none;
  if (options.fake_whole_card)
    return Made_Up_Header::whole_card;
  return options.fake_format ? Made_Up_Header::one_megabyte : Made_Up_Header::none;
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

// What a run that does not fit needs and what the card has free, for the
// user to see by how much it failed.
std::string Space_Text(const Card_Catalogue &current, const Card_Catalogue &updated, const Object_Space &new_space) {
  const std::uint64_t free_space =
      current.free_pointer() > current.Catalogue_End() ? current.free_pointer() - current.Catalogue_End() : 0;
  // The reservation stops counting at the largest 32-bit number.
  const bool saturated = new_space.reserved_bytes() == std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t needed =
      std::uint64_t{new_space.reserved_bytes()} + (updated.Catalogue_End() - current.Catalogue_End());
  return "the run needs " + (saturated ? std::string("4G or more") : std::to_string(needed) + " bytes") + ", " +
         std::to_string(free_space) + " bytes are free";
}

} // namespace

void Process_Card(const Run_Options &options, std::list<Script_Line> &lines) {
  Card_Device device(options.device_path, Card_Device::default_window_size);
  // A run of EXTRACT and BACKUP lines reads the card once and never writes
  // it: a write-protected card serves, and so does a catalogue torn by a
  // stopped run, whose objects it can copy off before the card is recovered.
  const bool only_reads = Only_Reads_Card(options, lines);
  if (options.dry_run || only_reads)
    device.Set_Read_Only();
  Card_Header header(device, Card_Header::header_address, Card_Header::header_size, Header_To_Make_Up(options),
                     options.confirmed);
  auto current =
      std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count(),
                                       only_reads ? Catalogue_Faults::warn : Catalogue_Faults::refuse);

  if (options.discard_contents) {
    std::cout << "\n!! Discarding old flash card contents, due to '-f' !!" << std::endl;
    header.Set_Entry_Count(0);
    header.Set_Free_Pointer(current->Area_Top());
    current.reset();
    current = std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  }
  Object_Space current_space(*current, device, 0);

  if (lines.empty()) {
    // A listing alone: the card as it is; nothing is read from a script or
    // changed.
    Write_Listings(options, *current);
    std::cout << "\nFinished !\n";
    return;
  }

  Command_List &commands = Script_Commands;
  std::cout << "\n- Reading commands" << std::endl;
  for (Script_Line &line : lines)
    commands.Parse_Line(line);
  std::cout << "- Reading done" << std::endl;
  commands.Check_Mixing();

  // The catalogue the commands change: a second copy read from the card,
  // or, when they change nothing, the current one itself.
  std::unique_ptr<Card_Catalogue> second_copy;
  if (!only_reads)
    second_copy =
        std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  Card_Catalogue &updated = only_reads ? *current : *second_copy;
  Object_Space new_space(*current, device, commands.reserved_bytes());
  Card_Run run{device, *current, updated, new_space};

  if (!commands.nothing_to_do())
    commands.Run_Update_Phase(run);

  Write_Card_Information(*current, updated, current_space, new_space);
  if (new_space.New_Free_Address() < updated.Catalogue_End())
    Fatal_Error("the new objects do not fit: " + Space_Text(*current, updated, new_space));
  // The run writes at most the header and the catalogue area below, and its
  // new objects up to where the object area began: all of it must lie on
  // the card, which is checked before anything is written.
  const bool new_objects = new_space.reserved_bytes() != 0;
  device.Check_Extent(new_objects ? new_space.Area_Start() : Round_Up_To_Sector(updated.Catalogue_End()));
  if (options.dry_run) {
    // Everything up to the first write has happened; the listings show the
    // catalogue as the run would write it (sorted, when it changed).
    std::cout << "\n!! Dry run, due to '-n': nothing was written !!" << std::endl;
    if (updated.dirty())
      updated.Sort();
    Write_Listings(options, updated);
    std::cout << "\nFinished !\n";
    return;
  }
  if (new_objects)
    device.Claim(new_space.New_Free_Address(), new_space.reserved_bytes());

  if (!commands.nothing_to_do())
    commands.Run_Execute_Phase(run);

  header.Set_Entry_Count(updated.entry_count());
  header.Set_Free_Pointer(new_space.New_Free_Pointer());
  // Object data first, so that no catalogue or header on the card ever names
  // an object whose data is not there yet; the header last. Each is on the
  // card's stable storage before the next is written.
  if (new_space.dirty())
    new_space.Flush();
  if (updated.dirty() || header.dirty()) {
    // A host file system without room fails here, before the catalogue is
    // touched.
    device.Claim(Card_Header::header_address, Round_Up_To_Sector(updated.Catalogue_End()));
    const Signals_Held held;
    // A copy of the new catalogue and header goes into the free space below
    // the objects first, where there is room: a catalogue torn between its
    // old and new form can then be rebuilt as this run meant it. A run that
    // changes only the header (one sector) needs none.
    if (updated.dirty() && updated.entry_count() != 0) {
      updated.Sort();
      Write_Journal(device, updated.Records(), updated.Catalogue_End(), new_space.New_Free_Pointer());
    }
    if (updated.dirty())
      updated.Flush();
    if (header.dirty())
      header.Flush();
  }

  Write_Listings(options, updated);
  std::cout << "\nFinished !\n";
}
