#include "driver/run_sequence.h"
#include "driver/catalogue_listing.h"
#include "driver/read_only_run.h"

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_commit.h"
#include "card/card_open.h"
#include "card/object_space.h"
#include "card/page_save.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"
#include "services/signals_held.h"
#include "script/command_list.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

namespace {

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
  std::cout << "Catalogue at      : " << Hex_Digits(current.catalogue_start(), 8) << " + "
            << Hex_Digits(record * current_count, 8) << " (+ " << Hex_Digits(record * (new_count - current_count), 8)
            << " -> " << Hex_Digits(updated.catalogue_start(), 8) << " + " << Hex_Digits(record * new_count, 8)
            << ")\n";
  std::cout << "Objects at        : " << Hex_Digits(current_space.New_Free_Pointer(), 8) << " + "
            << Hex_Digits(current_space.New_Span(), 8) << " (+ "
            << Hex_Digits(new_space.New_Span() - current_space.New_Span(), 8) << " -> "
            << Hex_Digits(new_space.New_Free_Pointer(), 8) << " + " << Hex_Digits(new_space.New_Span(), 8) << ")\n";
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

std::uint32_t Area_Sectors(std::uint32_t entry_count) {
  return static_cast<std::uint32_t>(Round_Up_To_Sector(std::uint64_t{entry_count} * catalogue_record_size) /
                                    card_sector_size);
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
  const std::uint32_t header_count_read = header.entry_count();
  // A run cut short after its journal left the card in a state that only
  // --recover (or --reclaim, for a reclaim) finishes: decided once, before
  // anything else is read, whatever the commands. A run that would write
  // (a dry run too, which shows the real run) stops; one that only reads
  // says so and goes on, except on a card whose reclaim was cut short, where
  // an object is whole at neither of its places.
  // A made-up header stands over a sector without a signature, where no
  // journal is looked for.
  const Card_State card = Open_Card(device, header.dirty() ? Header_Fields{} : header.fields());
  card.Refuse_Hot(Writes_Card(options, lines) ? Card_Use::writes : Card_Use::reads);
  auto current =
      std::make_unique<Card_Catalogue>(device, header, Card_Catalogue::catalogue_address, header.entry_count(),
                                       only_reads ? Catalogue_Faults::warn : Catalogue_Faults::refuse);
  const std::uint32_t first_journal_sequence = card.next_sequence;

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
  // A dry run reads every line and reports each error in it (and in the
  // commands' planning), then stops where the real run stops at the first.
  std::optional<Line_Errors_Gathered> gathered;
  if (options.dry_run)
    gathered.emplace();
  std::cout << "\n- Reading commands" << std::endl;
  for (Script_Line &line : lines) {
    if (gathered)
      gathered->Run([&] { commands.Parse_Line(line); });
    else
      commands.Parse_Line(line);
  }
  if (gathered)
    gathered->Stop_If_Any();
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
    commands.Run_Update_Phase(run, gathered ? &*gathered : nullptr);
  gathered.reset();

  Write_Card_Information(*current, updated, current_space, new_space);
  if (new_space.New_Free_Address() < updated.Catalogue_End())
    Fatal_Error("the new objects do not fit: " + Space_Text(*current, updated, new_space),
                "nothing was written. DELETE objects, then '--reclaim' gives their space back; or use a larger "
                "card; '-L' shows what the card holds");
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

  // With -f, no new object may overwrite an old one while the card still
  // lists it: the empty catalogue goes to the card first, and from then on
  // the run is not stopped by signals, so that a cut leaves an empty card or
  // the new one.
  std::optional<Signals_Held> held;
  std::uint32_t journal_sequence = first_journal_sequence;
  if (options.discard_contents) {
    held.emplace();
    // Quietly: the header is written again, with its progress lines, when
    // the run ends. A card that is empty already (no records, the free
    // pointer at the top) is left as it is.
    if (header_count_read != 0 || header.dirty())
      Commit_Empty_Catalogue(device, Area_Sectors(header_count_read), header.free_pointer(), journal_sequence++);
  }

  // New objects below the lowest one share a flash page with it: its live
  // bytes there are copied into free space before the first byte of new
  // data reaches the card (a run that fails before it writes leaves none).
  if (new_objects)
    device.Before_Next_Write([&device, &new_space] {
      if (Save_Page_Below_Objects(device, new_space.New_Free_Address()) == Page_Save_Result::no_room)
        Warning("no room to save the flash page the new objects share with the lowest object: a power cut while "
                "they are written could garble that object's first bytes");
    });

  if (!commands.nothing_to_do())
    commands.Run_Execute_Phase(run);

  header.Set_Entry_Count(updated.entry_count());
  header.Set_Free_Pointer(new_space.New_Free_Pointer());
  // Object data first, then the object header sectors, so that no catalogue
  // or header on the card ever names an object whose data is not there yet;
  // the header last. Each is on the card's stable storage before the next
  // is written.
  new_space.Flush();
  updated.Commit(header, journal_sequence);

  Write_Listings(options, updated);
  std::cout << "\nFinished !\n";
}
