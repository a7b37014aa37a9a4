#include "check/card_reclaim.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_commit.h"
#include "card/catalogue_journal.h"
#include "card/move_journal.h"
#include "card/object_space.h"
#include "card/transfer_progress.h"
#include "check/card_check.h"
#include "check/object_text.h"
#include "entries/catalogue_entry.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An object moves in pieces of at most this size, each flushed, and at most
// by the distance it moves, so that writing a piece overwrites only source
// bytes already copied.
constexpr std::uint32_t largest_piece = 64u << 20;
// The bytes of a piece go through a buffer of this size.
constexpr std::uint32_t copy_buffer_size = 8u << 20;
// The card is searched for a move journal in chunks of this size when its
// header is lost.
constexpr std::uint32_t scan_chunk = 1u << 20;

std::uint32_t Sectors_Of(std::uint64_t bytes) {
  return static_cast<std::uint32_t>(Round_Up_To_Sector(bytes) / card_sector_size);
}

std::unique_ptr<Catalogue_Entry> Decode_Record(const std::uint8_t *bytes) {
  std::unique_ptr<Catalogue_Entry> entry = Create_Entry(bytes);
  entry->Read_Record(bytes);
  return entry;
}

std::uint32_t Record_Address(const std::uint8_t *record) {
  return ondrel::CData_Read_Block(std::span(record, catalogue_record_size)).nval32(record_offset::address).get();
}

bool Deleted_Record(const std::uint8_t *record) {
  return record[record_offset::type] != 0 && (record[record_offset::flags] & deleted_flag) != 0;
}

Bytes Read_Records(Card_Device &device, std::uint32_t count) {
  Bytes records(std::size_t{count} * catalogue_record_size);
  device.Read(Card_Catalogue::catalogue_address, records.data(), static_cast<std::uint32_t>(records.size()));
  return records;
}

// The catalogue that a step commits: the records as they stand without the
// deleted ones, and the moving object (the record equal to the journal's)
// at its new address. The order stays: the address takes no part in it.
Bytes Target_Records(const Bytes &records, const Move_Journal &journal) {
  Bytes target;
  for (std::size_t at = 0; at < records.size(); at += catalogue_record_size) {
    const std::uint8_t *record = records.data() + at;
    if (Deleted_Record(record))
      continue;
    target.insert(target.end(), record, record + catalogue_record_size);
    if (journal.Moves_Object() && std::equal(journal.record.begin(), journal.record.end(), record))
      ondrel::CData_Block(std::span(target).last(catalogue_record_size))
          .nval32(record_offset::address)
          .set(journal.new_address);
  }
  return target;
}

// The object header sector of the journal's object at its new address.
Bytes New_Header_Sector(const Move_Journal &journal) {
  Bytes sector(card_sector_size, 0);
  ondrel::CData_Block block(sector);
  block.string(object_header_offset::signature).set(Object_Space::object_signature);
  std::copy(journal.record.begin(), journal.record.end(), sector.begin() + object_header_offset::record);
  block.nval32(object_header_offset::record + record_offset::address).set(journal.new_address);
  return sector;
}

// One move (or, without an object, the dropping of deleted records) from
// wherever a cut left it: the deleted objects' header sectors zeroed (while
// no piece is known copied, since a piece may lie over one), the pieces not
// yet recorded copied from the top end, the new object header sector
// written and the old one zeroed, the catalogue committed, the journal
// cleared. Redoing any of it is harmless.
void Finish_Step(Card_Device &device, Move_Journal journal) {
  const Bytes records = Read_Records(device, journal.entry_count);
  const bool catalogue_as_before = Journal_Checksum(records) == journal.old_records_checksum;
  const Bytes header = New_Header_Sector(journal);
  if (journal.Moves_Object() && journal.pieces_done < journal.Pieces()) {
    // The new object header sector goes out with the record of the last
    // piece: when it is there, every piece is.
    Bytes sector(card_sector_size);
    device.Read(journal.new_address - card_sector_size, sector.data(), card_sector_size);
    if (sector == header)
      journal.pieces_done = journal.Pieces();
  }
  if (catalogue_as_before && journal.pieces_done == 0) {
    // Flushed with the first piece: until its record is on the card, both
    // are done again.
    const Bytes zeros(card_sector_size, 0);
    for (std::size_t at = 0; at < records.size(); at += catalogue_record_size)
      if (Deleted_Record(records.data() + at))
        device.Write(Record_Address(records.data() + at) - card_sector_size, zeros.data(), card_sector_size);
    if (!journal.Moves_Object())
      device.Sync();
  }
  if (journal.Moves_Object()) {
    const std::uint32_t distance = journal.new_address - journal.old_address;
    Transfer_Progress progress("moving", journal.length);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(journal.piece_size, copy_buffer_size));
    progress.Advance(std::uint64_t{journal.pieces_done} * journal.piece_size);
    for (std::uint32_t k = journal.pieces_done; k < journal.Pieces(); ++k) {
      const std::uint64_t end = journal.length - std::uint64_t{k} * journal.piece_size;
      const std::uint64_t start = end > journal.piece_size ? end - journal.piece_size : 0;
      for (std::uint64_t at = start; at < end; at += copy_buffer_size) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(copy_buffer_size, end - at));
        device.Read(static_cast<std::uint32_t>(journal.old_address + at), buffer.get(), n);
        device.Write(static_cast<std::uint32_t>(journal.old_address + at + distance), buffer.get(), n);
        progress.Advance(n);
      }
      device.Sync();
      journal.pieces_done = k + 1;
      if (journal.pieces_done < journal.Pieces())
        journal.Write(device);
    }
    // The record of the last piece, the new object header sector and zeros
    // over the old one, with one flush: a cut before it is through leaves
    // the last piece to be copied again, whose source the new header sector
    // may have overwritten; but a new header sector on the card says that
    // every piece was copied (above).
    const std::vector<std::uint8_t> record = journal.Sector();
    const Bytes zeros(card_sector_size, 0);
    device.Write(journal.Place(), record.data(), card_sector_size);
    device.Write(journal.new_address - card_sector_size, header.data(), card_sector_size);
    device.Write(journal.old_address - card_sector_size, zeros.data(), card_sector_size);
    device.Sync();
  }

  // The catalogue to commit: from the catalogue as it was, or, when a cut
  // commit changed it already, the one that commit wrote (on the card, or
  // in its catalogue journal).
  Bytes target;
  if (catalogue_as_before) {
    target = Target_Records(records, journal);
  } else {
    const Bytes written = Read_Records(device, journal.new_entry_count);
    if (Journal_Checksum(written) == journal.new_records_checksum) {
      target = written;
    } else {
      const Journal_Survey survey = Survey_Journals(device, journal.entry_count, journal.Place());
      for (const Catalogue_Journal &found : survey.complete)
        if (found.entry_count == journal.new_entry_count &&
            Journal_Checksum(found.records) == journal.new_records_checksum)
          target = found.records;
      if (target.empty() && journal.new_entry_count != 0)
        Fatal_Error("the catalogue was left torn while a reclaim moved objects, and no copy of it is left: "
                    "--check tells what is missing");
    }
  }
  if (Journal_Checksum(target) != journal.new_records_checksum)
    Fatal_Error("the move journal at " + Hex8(journal.Place()) + " does not match the catalogue");
  const Journal_Survey survey = Survey_Journals(device, journal.entry_count, journal.Place());
  Catalogue_Commit commit;
  commit.records = std::move(target);
  commit.entry_count = journal.new_entry_count;
  commit.free_pointer = journal.new_free_pointer;
  commit.old_area_sectors = Sectors_Of(std::uint64_t{journal.entry_count} * catalogue_record_size);
  commit.journal_sequence = survey.highest_sequence + 1;
  commit.journal_limit = journal.Place();
  Commit_Catalogue(device, commit);
  journal.Clear(device);
}

// One live object and where it goes.
struct Move {
  const Catalogue_Entry *entry = nullptr;
  std::uint32_t new_address = 0;
};

class Reclaim {
public:
  Reclaim(Card_Device &device, const std::string &path) : device_(device), path_(path) {}
  void Run(bool dry_run);

private:
  Card_Device &device_;
  std::string path_;
};

void Reclaim::Run(bool dry_run) {
  if (const std::optional<Move_Journal> cut = Find_Cut_Reclaim(device_)) {
    std::cout << "\n"
              << Cut_Reclaim_Text(*cut).substr(0, Cut_Reclaim_Text(*cut).find(':')) << ": finishing it" << std::endl;
    if (dry_run) {
      std::cout << "\n!! Dry run, due to '-n': nothing was written !!" << std::endl;
      return;
    }
    Finish_Step(device_, *cut);
    device_.Sync();
  }
  const Check_Result checked = Check_Card(device_, path_);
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

  Bytes records = Read_Records(device_, header.entry_count());
  std::uint32_t count = header.entry_count();
  std::uint32_t free_pointer = header.free_pointer();
  // Signals are not held: a stop anywhere is a cut that the move journal
  // makes safe (each commit holds them for its own sequence).
  // The first step drops the deleted records (with the first move, if
  // any); each later one moves one object.
  for (std::size_t k = 0; k < std::max<std::size_t>(moves.size(), 1); ++k) {
    Move_Journal journal;
    journal.entry_count = count;
    journal.free_pointer = free_pointer;
    journal.old_records_checksum = Journal_Checksum(records);
    if (k < moves.size()) {
      const Move &move = moves[k];
      journal.flags = Move_Journal::object_moves;
      journal.old_address = move.entry->address;
      journal.new_address = move.new_address;
      journal.length = move.entry->Allocated_Size();
      const std::uint32_t distance = move.new_address - move.entry->address;
      journal.piece_size = std::min(distance, largest_piece) / card_sector_size * card_sector_size;
      // The record's bytes as the catalogue holds them.
      for (std::size_t at = 0; at < records.size(); at += catalogue_record_size)
        if (records[at + record_offset::type] != 0 && Record_Address(records.data() + at) == move.entry->address)
          std::copy(records.begin() + static_cast<std::ptrdiff_t>(at),
                    records.begin() + static_cast<std::ptrdiff_t>(at + catalogue_record_size), journal.record.begin());
    }
    const Bytes target = Target_Records(records, journal);
    journal.new_entry_count = static_cast<std::uint32_t>(target.size() / catalogue_record_size);
    journal.new_records_checksum = Journal_Checksum(target);
    std::uint64_t lowest = top;
    for (std::size_t at = 0; at < target.size(); at += catalogue_record_size)
      lowest = std::min<std::uint64_t>(lowest, Record_Address(target.data() + at) - std::uint64_t{card_sector_size});
    journal.new_free_pointer = static_cast<std::uint32_t>(lowest);
    if (k < moves.size())
      std::cout << "\nMoving " << Object_Text(*moves[k].entry) << std::endl;
    journal.Write(device_);
    Finish_Step(device_, journal);
    records = target;
    count = journal.new_entry_count;
    free_pointer = journal.new_free_pointer;
  }
  device_.Sync();
  std::cout << "\nReclaimed " << free_pointer - header.free_pointer() << " bytes" << std::endl;
}

} // namespace

std::string Cut_Reclaim_Text(const Move_Journal &journal) {
  const std::string what = journal.Moves_Object() ? "moved " + Object_Text(*Decode_Record(journal.record.data()))
                                                  : "dropped deleted objects";
  return "a reclaim was cut short while it " + what + ": run --reclaim to finish it";
}

std::optional<Move_Journal> Find_Cut_Reclaim(Card_Device &device) {
  std::array<std::uint8_t, Card_Header::header_size> header{};
  device.Read(Card_Header::header_address, header.data(), Card_Header::header_size);
  if (std::memcmp(header.data() + header_offset::signature, Card_Header::card_signature,
                  std::strlen(Card_Header::card_signature)) == 0) {
    ondrel::CData_Read_Block block(header);
    return Find_Move_Journal(device, block.nval32(header_offset::entry_count).get(),
                             block.nval32(header_offset::free_pointer).get());
  }
  // Without a header: a journal where its own free pointer puts it, over a
  // catalogue that is the one it started from or the one it commits.
  const std::uint64_t top = std::min(device.Card_Size().value_or(0), Card_Device::address_limit);
  Bytes chunk;
  std::optional<Move_Journal> found;
  for (std::uint64_t at = 2 * card_sector_size; at + card_sector_size <= top;) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scan_chunk, (top - at) / card_sector_size * card_sector_size));
    chunk.resize(length);
    device.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    for (std::uint32_t k = 0; k < length; k += card_sector_size) {
      std::optional<Move_Journal> journal = Move_Journal::Decode(chunk.data() + k);
      if (!journal || journal->Place() != at + k ||
          Card_Catalogue::catalogue_address + std::uint64_t{journal->entry_count} * catalogue_record_size >
              journal->Place())
        continue;
      const Bytes records = Read_Records(device, journal->entry_count);
      const Bytes written = Read_Records(device, journal->new_entry_count);
      if (Journal_Checksum(records) == journal->old_records_checksum ||
          Journal_Checksum(written) == journal->new_records_checksum)
        found = journal;
    }
    at += length;
  }
  return found;
}

int Reclaim_Card(const std::string &device_path, bool dry_run) {
  Card_Device device(device_path, 0);
  if (dry_run)
    device.Set_Read_Only();
  if (!device.Card_Size())
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  std::cout << "\nReclaiming flash card '" << device_path << "'" << std::endl;
  Reclaim(device, device_path).Run(dry_run);
  std::cout << "\nFinished !\n";
  return 0;
}
