#include "check/card_reclaim.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "card/catalogue_commit.h"
#include "card/catalogue_journal.h"
#include "card/flash_pages.h"
#include "card/card_open.h"
#include "card/move_journal.h"
#include "card/object_moves.h"
#include "card/object_space.h"
#include "card/transfer_progress.h"
#include "check/card_check.h"
#include "check/sector_scan.h"
#include "entries/catalogue_entry.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A step moves at most this many bytes: an object larger than this moves in
// pieces of at most this size, each flushed, and at most by the distance it
// moves, so that writing a piece overwrites only source bytes already
// copied.
constexpr std::uint32_t largest_step = 64u << 20;
// An object that cannot join a batch whole moves in pieces when pieces of
// at least this size go; smaller pieces would cost a flush each, and the
// object is staged in free space instead.
constexpr std::uint32_t smallest_piece = 4u << 20;

// One live object and where it goes.
struct Move {
  const Catalogue_Entry *entry = nullptr;
  std::uint32_t new_address = 0;

  std::uint32_t Size() const { return entry->Allocated_Size(); }
  std::uint32_t Piece_Size() const {
    return std::min(new_address - entry->address, largest_step) / card_sector_size * card_sector_size;
  }
};

// How the step from moves[first] goes, and which moves it takes.
struct Step {
  enum class Way { pieces, direct, staged } way = Way::pieces;
  std::size_t end = 0;
  std::uint32_t bytes = 0;
};

// The next step: as many of the next objects as can move together whole,
// up to largest_step bytes. They move straight from where they lie when
// every new place is above every old one. Otherwise their bytes are staged
// in free space first, when staging_room holds them: a staged batch stops
// once it holds smallest_piece bytes, since staging writes every byte
// twice and the objects after it, having further to go, may move straight;
// and it is not taken when as many of its objects as move straight make
// smallest_piece bytes. An object that moves alone, by less than its size,
// goes in pieces when they are large.
Step Plan_Step(const std::vector<Move> &moves, std::size_t first, std::uint64_t staging_room) {
  const std::uint64_t sources_top = std::uint64_t{moves[first].entry->address} + moves[first].Size();
  const auto direct = [&](std::size_t last) { return moves[last].new_address - card_sector_size >= sources_top; };
  Step straight{Step::Way::direct, first, 0};
  Step staged{Step::Way::staged, first, 0};
  for (std::size_t end = first; end < moves.size(); ++end) {
    const std::uint64_t more = std::uint64_t{staged.bytes} + moves[end].Size();
    const bool go_straight = straight.end == end && direct(end);
    if (more > largest_step || (!go_straight && (more > staging_room || staged.bytes >= smallest_piece)))
      break;
    if (go_straight)
      straight = {Step::Way::direct, end + 1, static_cast<std::uint32_t>(more)};
    staged = {Step::Way::staged, end + 1, static_cast<std::uint32_t>(more)};
  }
  if (straight.end == staged.end || (straight.end > first && straight.bytes >= smallest_piece))
    return straight.end > first ? straight : Step{Step::Way::pieces, first + 1, 0};
  if (staged.end == first + 1 && moves[first].Piece_Size() >= smallest_piece)
    return Step{Step::Way::pieces, first + 1, 0};
  return staged;
}

class Reclaim {
public:
  Reclaim(Card_Device &device, const std::string &path) : device_(device), path_(path) {}
  void Run(bool dry_run);

private:
  Card_Device &device_;
  std::string path_;
};

void Reclaim::Run(bool dry_run) {
  Card_State card = Open_Card_For_Repair(device_);
  if (card.found == Card_Found::cut_reclaim) {
    std::cout << "\n" << card.text << ": finishing it" << std::endl;
    if (dry_run) {
      std::cout << "\n!! Dry run, due to '-n': nothing was written !!" << std::endl;
      return;
    }
    Finish_Move_Step(device_, *card.cut_reclaim, false);
    device_.Sync();
    card = Open_Card(device_);
  }
  // A run cut short after its catalogue journal is finished by --recover
  // alone; moving objects under it would leave its journal unrelated.
  card.Refuse_Hot(Card_Use::writes);
  const Check_Result checked = Check_Card(device_, path_, card);
  if (checked.findings != 0)
    Fatal_Error("the card is not sound: --check finds " + std::to_string(checked.findings) +
                (checked.findings == 1 ? " thing" : " things") + " wrong; run --check, and --recover --yes first");

  Card_Header header(device_);
  const Card_Catalogue catalogue(device_, header, Card_Catalogue::catalogue_address, header.entry_count());
  std::vector<const Catalogue_Entry *> order;
  std::uint32_t deleted = 0;
  for (const auto &entry : catalogue.entries()) {
    order.push_back(entry.get());
    if (entry->deleted())
      ++deleted;
  }
  std::sort(order.begin(), order.end(),
            [](const Catalogue_Entry *a, const Catalogue_Entry *b) { return a->address > b->address; });
  // From the top of the object area down, each live object right below the
  // one placed before it.
  // In 33 bits: objects may end at 4 GB.
  const std::uint64_t top = std::uint64_t{catalogue.lowest()} + catalogue.span();
  std::uint64_t place = top;
  std::vector<Move> moves;
  for (const Catalogue_Entry *entry : order) {
    if (entry->deleted())
      continue;
    const std::uint64_t address = place - entry->Allocated_Size();
    if (address != entry->address)
      moves.push_back({entry, static_cast<std::uint32_t>(address)});
    place = address - card_sector_size;
  }
  const auto new_free_pointer = static_cast<std::uint32_t>(place);
  std::cout << "\n";
  for (const Move &move : moves)
    std::cout << "Moving " << Object_Text(*move.entry) << " from " << Hex8(move.entry->address) << " to "
              << Hex8(move.new_address) << "\n";
  if (deleted != 0)
    std::cout << "Dropping " << deleted << (deleted == 1 ? " deleted object" : " deleted objects") << "\n";
  std::cout << "Space gained      : " << new_free_pointer - header.free_pointer() << " bytes (free pointer "
            << Hex8(header.free_pointer()) << " -> " << Hex8(new_free_pointer) << ")" << std::endl;
  if (moves.empty() && deleted == 0) {
    std::cout << "\nNo deleted objects: nothing to reclaim, nothing written" << std::endl;
    return;
  }
  if (dry_run) {
    std::cout << "\n!! Dry run, due to '-n': nothing was written !!" << std::endl;
    return;
  }
  if (header.free_pointer() < Round_Up_To_Sector(catalogue.Catalogue_End()) + card_sector_size)
    Fatal_Error("no room for the move journal: the card has no free sector between its catalogue and its objects");

  Bytes records = Read_Catalogue_Records(device_, header.entry_count());
  std::uint32_t count = header.entry_count();
  std::uint32_t free_pointer = header.free_pointer();
  // Signals are not held: a stop anywhere is a cut that the move journal
  // makes safe (each commit holds them for its own sequence).
  // The first step drops the deleted records (with the first moves, if
  // any); each later one moves one object or one batch.
  std::size_t next = 0;
  do {
    Move_Journal journal;
    journal.old_entry_count = count;
    journal.old_free_pointer = free_pointer;
    journal.old_records_checksum = Journal_Checksum(records);
    std::vector<Address_Move> moved;
    Step step{Step::Way::pieces, next, 0};
    if (next < moves.size()) {
      // Free space between this step's catalogue journal and its move
      // journal can hold a staged copy.
      const std::uint32_t old_sectors = Sectors_Of(std::uint64_t{count} * catalogue_record_size);
      const std::uint64_t move_journal = journal.Lowest();
      const std::uint64_t journal_start = Catalogue_Journal::Place(old_sectors, count);
      const std::uint64_t journal_length = Catalogue_Journal::Length(old_sectors, count);
      const std::uint64_t journal_end =
          Journal_Place(device_, Card_Catalogue::catalogue_address + std::uint64_t{old_sectors} * card_sector_size,
                        journal_start, journal_length, move_journal)
              .value_or(journal_start) +
          journal_length;
      // A staged copy lies in pages of its own, below the move journal's
      // (where the move journal has a page of its own).
      const bool paged = move_journal != free_pointer - card_sector_size;
      const std::uint64_t room_top = paged ? Page_Down(move_journal) : move_journal;
      const std::uint64_t room_start = paged ? Page_Up(journal_end) : journal_end;
      const std::uint64_t room = room_top > room_start ? room_top - room_start : 0;
      step = Plan_Step(moves, next, paged ? Page_Down(room) : room);
      const Move &move = moves[next];
      journal.flags = Move_Journal::object_moves;
      journal.old_address = move.entry->address;
      journal.new_address = move.new_address;
      if (step.way == Step::Way::pieces) {
        journal.length = move.Size();
        journal.piece_size = move.Piece_Size();
      } else {
        journal.flags |= Move_Journal::batch | (step.way == Step::Way::staged ? Move_Journal::staged : 0);
        journal.length = step.bytes;
        journal.batch_count = static_cast<std::uint32_t>(step.end - next);
        journal.batch_low = moves[step.end - 1].entry->address;
        if (step.way == Step::Way::staged)
          journal.staging_address =
              static_cast<std::uint32_t>(paged ? Page_Down(room_top - step.bytes) : room_top - step.bytes);
      }
      // The record's bytes as the catalogue holds them.
      for (std::size_t at = 0; at < records.size(); at += catalogue_record_size)
        if (const Record_Place held = Decode_Record_Place(std::span(records).subspan(at, catalogue_record_size));
            held.Holds_Object() && held.address == move.entry->address)
          std::copy(records.begin() + static_cast<std::ptrdiff_t>(at),
                    records.begin() + static_cast<std::ptrdiff_t>(at + catalogue_record_size), journal.record.begin());
      for (std::size_t k = next; k < step.end; ++k)
        moved.push_back({moves[k].entry->address, moves[k].new_address});
    }
    const Bytes target = Target_Records(records, moved);
    journal.new_entry_count = static_cast<std::uint32_t>(target.size() / catalogue_record_size);
    journal.new_records_checksum = Journal_Checksum(target);
    std::uint64_t lowest = top;
    for (std::size_t at = 0; at < target.size(); at += catalogue_record_size)
      lowest = std::min<std::uint64_t>(
          lowest, Decode_Record_Place(std::span(target).subspan(at, catalogue_record_size)).address -
                      std::uint64_t{card_sector_size});
    journal.new_free_pointer = static_cast<std::uint32_t>(lowest);
    for (std::size_t k = next; k < step.end; ++k)
      std::cout << "\nMoving " << Object_Text(*moves[k].entry) << std::endl;
    // A staged copy goes out with the journal's flush: the journal says
    // what it should hold, so a copy cut short is known as such.
    if (journal.Staged())
      journal.staged_checksum = Stage_Batch(device_, records, journal);
    journal.Write(device_);
    Finish_Move_Step(device_, journal, true);
    records = target;
    count = journal.new_entry_count;
    free_pointer = journal.new_free_pointer;
    next = step.end;
  } while (next < moves.size());
  device_.Sync();
  std::cout << "\nReclaimed " << free_pointer - header.free_pointer() << " bytes" << std::endl;
}

} // namespace

Card_State Open_Card_For_Repair(Card_Device &device) {
  Card_State card = Open_Card(device);
  if (card.header.Signed())
    return card;
  // Without a header: a journal where its own free pointer puts it, over a
  // catalogue that is the one it started from or the one it commits.
  const std::uint64_t top = std::min(device.Card_Size().value_or(0), Card_Device::address_limit);
  std::optional<Move_Journal> found;
  Scan_Sectors(device, 2 * card_sector_size, top, [&](std::uint64_t place, std::span<const std::uint8_t> sector) {
    const Decoded_Journal<Move_Journal> decoded = Move_Journal::Decode(sector.data());
    const Move_Journal &journal = decoded.journal;
    if (!decoded.Sound() ||
        (journal.Count_Place(journal.pieces_done) != place && journal.old_free_pointer - card_sector_size != place) ||
        Card_Catalogue::catalogue_address + std::uint64_t{journal.old_entry_count} * catalogue_record_size >
            journal.Lowest())
      return std::optional<std::uint64_t>();
    const Bytes records = Read_Catalogue_Records(device, journal.old_entry_count);
    const Bytes written = Read_Catalogue_Records(device, journal.new_entry_count);
    // Of its two places, the one with the higher count.
    if (Journal_Checksum(records) == journal.old_records_checksum ||
        Journal_Checksum(written) == journal.new_records_checksum)
      found = Find_Move_Journal(device, journal.old_entry_count, journal.old_free_pointer).value_or(journal);
    return std::optional<std::uint64_t>();
  });
  if (found)
    card.Take_Cut_Reclaim(*found);
  return card;
}

void Reclaim_Card(const std::string &device_path, bool dry_run) {
  Card_Device device(device_path, 0);
  if (dry_run)
    device.Set_Read_Only();
  if (!device.Card_Size())
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  std::cout << "\nReclaiming flash card '" << device_path << "'" << std::endl;
  Reclaim(device, device_path).Run(dry_run);
  std::cout << "\nFinished !\n";
}
