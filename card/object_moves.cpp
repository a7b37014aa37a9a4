#include "card/object_moves.h"

#include <algorithm>
#include <array>
#include <string>

#include "card/card_catalogue.h"
#include "card/catalogue_commit.h"
#include "card/catalogue_journal.h"
#include "card/card_device.h"
#include "card/card_records.h"
#include "card/move_journal.h"
#include "card/transfer_progress.h"
#include "entries/catalogue_entry.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a move go through a buffer of this size.
constexpr std::uint32_t copy_buffer_size = 8u << 20;

// The object header sector of an object (its record) at a new address.
Bytes New_Header_Sector(const std::uint8_t *record, std::uint32_t new_address) {
  Bytes sector(card_sector_size, 0);
  Encode_Object_Header(sector, std::span(record, catalogue_record_size));
  Set_Record_Address(std::span(sector).subspan(object_header_offset::record, catalogue_record_size), new_address);
  return sector;
}

[[noreturn]] void Journal_Mismatch(const Move_Journal &journal) {
  Fatal_Error("the move journal at " + Hex8(journal.Place()) + " does not match the catalogue");
}

// One object of a batch: its record, where it lies and where it goes.
struct Batch_Object {
  const std::uint8_t *record = nullptr;
  std::uint32_t old_address = 0;
  std::uint32_t new_address = 0;
  std::uint32_t size = 0;
};

// The objects of the journal's batch in the catalogue it started from: the
// live ones from its highest down to its lowest, packed downward from the
// highest one's new address.
std::vector<Batch_Object> Batch_Objects(std::span<const std::uint8_t> records, const Move_Journal &journal) {
  std::vector<Batch_Object> objects;
  for (std::size_t at = 0; at < records.size(); at += catalogue_record_size) {
    const Record_Place place = Decode_Record_Place(records.subspan(at, catalogue_record_size));
    if (place.Live() && place.address >= journal.batch_low && place.address <= journal.old_address)
      objects.push_back({records.data() + at, place.address, 0, place.Allocated_Size()});
  }
  std::sort(objects.begin(), objects.end(),
            [](const Batch_Object &a, const Batch_Object &b) { return a.old_address > b.old_address; });
  if (objects.size() != journal.batch_count || objects.front().old_address != journal.old_address)
    Journal_Mismatch(journal);
  std::uint64_t place = std::uint64_t{journal.new_address} + objects.front().size + card_sector_size;
  std::uint64_t total = 0;
  for (Batch_Object &object : objects) {
    if (place < std::uint64_t{object.old_address} + object.size + card_sector_size)
      Journal_Mismatch(journal); // it would not move up
    object.new_address = static_cast<std::uint32_t>(place - card_sector_size - object.size);
    place = object.new_address;
    total += object.size;
  }
  if (total != journal.length)
    Journal_Mismatch(journal);
  return objects;
}

// The checksum of length bytes of the card from address on (going on from
// hash).
std::uint32_t Checksum_Of(Card_Device &device, std::uint64_t address, std::uint64_t length, Bytes &buffer,
                          std::uint32_t hash = journal_checksum_start) {
  for (std::uint64_t at = 0; at < length; at += buffer.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), length - at));
    device.Read(static_cast<std::uint32_t>(address + at), buffer.data(), n);
    hash = Journal_Checksum(std::span(buffer).first(n), hash);
  }
  return hash;
}

// Copies length bytes of the card from one address to another through the
// buffer, a chunk at a time, in ascending order; each chunk copied is also
// handed to seen (for a checksum or progress).
template <class Seen>
void Copy_Card_Bytes(Card_Device &device, std::uint64_t from, std::uint64_t to, std::uint64_t length,
                     std::span<std::uint8_t> buffer, Seen seen) {
  for (std::uint64_t at = 0; at < length; at += buffer.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), length - at));
    device.Read(static_cast<std::uint32_t>(from + at), buffer.data(), n);
    device.Write(static_cast<std::uint32_t>(to + at), buffer.data(), n);
    seen(buffer.first(n));
  }
}

// The objects' data one after the other at staging_address, unflushed; the
// checksum of the bytes staged.
std::uint32_t Stage(Card_Device &device, std::span<const Batch_Object> objects, std::uint32_t staging_address,
                    std::span<std::uint8_t> buffer) {
  std::uint32_t hash = journal_checksum_start;
  std::uint64_t staged = staging_address;
  for (const Batch_Object &object : objects) {
    Copy_Card_Bytes(device, object.old_address, staged, object.size, buffer,
                    [&](std::span<const std::uint8_t> chunk) { hash = Journal_Checksum(chunk, hash); });
    staged += object.size;
  }
  return hash;
}

// Zeros over the header sectors of the deleted objects the catalogue still
// lists (only a first step's catalogue does), unflushed: the data written
// after them may cover them, and both are done again until a flush has
// them.
void Zero_Deleted_Headers(Card_Device &device, std::span<const std::uint8_t> records) {
  const Bytes zeros(card_sector_size, 0);
  for (std::size_t at = 0; at < records.size(); at += catalogue_record_size)
    if (const Record_Place place = Decode_Record_Place(records.subspan(at, catalogue_record_size)); place.Deleted())
      device.Write(place.address - card_sector_size, zeros.data(), card_sector_size);
}

// A batch's bytes to their new places (from the staged copy, or where they
// lie), the new header sectors, zeros over the old ones that no new place
// covers; one flush. A cut before the flush is through leaves the catalogue
// as it was, and all of it is done again from the same bytes: the sources
// of an unstaged batch lie below every new place, and a staged copy stays
// untouched until the catalogue is committed.
void Copy_Batch(Card_Device &device, const Move_Journal &journal, std::span<const std::uint8_t> records,
                bool staging_checked) {
  const std::vector<Batch_Object> objects = Batch_Objects(records, journal);
  Bytes buffer(std::min<std::uint32_t>(journal.length, copy_buffer_size));
  if (journal.Staged() && !staging_checked &&
      Checksum_Of(device, journal.staging_address, journal.length, buffer) != journal.staged_checksum) {
    // The flush of the journal and the staged copy was cut, so nothing has
    // been written over the objects yet: they are staged again.
    std::uint32_t hash = journal_checksum_start;
    for (const Batch_Object &object : objects)
      hash = Checksum_Of(device, object.old_address, object.size, buffer, hash);
    if (hash != journal.staged_checksum)
      Fatal_Error("the objects that the move journal at " + Hex8(journal.Place()) +
                  " moves are whole neither where they lay nor in their staged copy");
    Stage(device, objects, journal.staging_address, buffer);
    device.Sync();
  }
  Zero_Deleted_Headers(device, records);
  Transfer_Progress progress("moving", journal.length);
  std::uint64_t staged = journal.staging_address;
  for (const Batch_Object &object : objects) {
    Copy_Card_Bytes(device, journal.Staged() ? staged : object.old_address, object.new_address, object.size, buffer,
                    [&](std::span<const std::uint8_t> chunk) { progress.Advance(chunk.size()); });
    staged += object.size;
  }
  const Bytes zeros(card_sector_size, 0);
  for (const Batch_Object &object : objects) {
    const Bytes header = New_Header_Sector(object.record, object.new_address);
    device.Write(object.new_address - card_sector_size, header.data(), card_sector_size);
  }
  for (const Batch_Object &object : objects) {
    const std::uint32_t old_header = object.old_address - card_sector_size;
    const bool covered = std::any_of(objects.begin(), objects.end(), [&](const Batch_Object &other) {
      return old_header + std::uint64_t{card_sector_size} > other.new_address - card_sector_size &&
             old_header < std::uint64_t{other.new_address} + other.size;
    });
    if (!covered)
      device.Write(old_header, zeros.data(), card_sector_size);
  }
  device.Sync();
}

// One object moved in pieces from its top end, from the first piece whose
// count the journal lacks; then the count of the last piece, the new object
// header sector and zeros over the old one, with one flush. A cut before
// that flush is through leaves the last piece to be copied again, whose
// source the new header sector may have overwritten; but a new header
// sector on the card says that every piece was copied.
void Copy_Pieces(Card_Device &device, Move_Journal journal, std::span<const std::uint8_t> records,
                 bool catalogue_as_before) {
  const std::uint8_t *record = journal.record.data();
  const Bytes header = New_Header_Sector(record, journal.new_address);
  if (journal.pieces_done < journal.Pieces()) {
    Bytes sector(card_sector_size);
    device.Read(journal.new_address - card_sector_size, sector.data(), card_sector_size);
    if (sector == header)
      journal.pieces_done = journal.Pieces();
  }
  // Until the first piece's count is on the card, the zeroing is done again
  // with it.
  if (catalogue_as_before && journal.pieces_done == 0)
    Zero_Deleted_Headers(device, records);
  const std::uint32_t distance = journal.new_address - journal.old_address;
  Transfer_Progress progress("moving", journal.length);
  Bytes buffer(std::min(journal.piece_size, copy_buffer_size));
  progress.Advance(std::uint64_t{journal.pieces_done} * journal.piece_size);
  for (std::uint32_t k = journal.pieces_done; k < journal.Pieces(); ++k) {
    const std::uint64_t end = journal.length - std::uint64_t{k} * journal.piece_size;
    const std::uint64_t start = end > journal.piece_size ? end - journal.piece_size : 0;
    Copy_Card_Bytes(device, journal.old_address + start, journal.old_address + start + distance, end - start, buffer,
                    [&](std::span<const std::uint8_t> chunk) { progress.Advance(chunk.size()); });
    device.Sync();
    journal.pieces_done = k + 1;
    if (journal.pieces_done < journal.Pieces())
      journal.Write(device);
  }
  const std::vector<std::uint8_t> counted = journal.Sector();
  const Bytes zeros(card_sector_size, 0);
  device.Write(journal.Count_Place(journal.pieces_done), counted.data(), card_sector_size);
  device.Write(journal.new_address - card_sector_size, header.data(), card_sector_size);
  device.Write(journal.old_address - card_sector_size, zeros.data(), card_sector_size);
  device.Sync();
}

} // namespace

std::vector<std::uint8_t> Read_Catalogue_Records(Card_Device &device, std::uint32_t count) {
  Bytes records(std::size_t{count} * catalogue_record_size);
  device.Read(Card_Catalogue::catalogue_address, records.data(), static_cast<std::uint32_t>(records.size()));
  return records;
}

std::vector<std::uint8_t> Target_Records(std::span<const std::uint8_t> records, std::span<const Address_Move> moves) {
  Bytes target;
  for (std::size_t at = 0; at < records.size(); at += catalogue_record_size) {
    const std::span<const std::uint8_t> record = records.subspan(at, catalogue_record_size);
    const Record_Place place = Decode_Record_Place(record);
    if (place.Deleted())
      continue;
    target.insert(target.end(), record.begin(), record.end());
    for (const Address_Move &move : moves)
      if (place.Holds_Object() && move.old_address == place.address)
        Set_Record_Address(std::span(target).last(catalogue_record_size), move.new_address);
  }
  return target;
}

std::uint32_t Stage_Batch(Card_Device &device, std::span<const std::uint8_t> records, const Move_Journal &journal) {
  Bytes buffer(std::min<std::uint32_t>(journal.length, copy_buffer_size));
  return Stage(device, Batch_Objects(records, journal), journal.staging_address, buffer);
}

void Finish_Move_Step(Card_Device &device, Move_Journal journal, bool staging_checked) {
  const Bytes records = Read_Catalogue_Records(device, journal.old_entry_count);
  const bool catalogue_as_before = Journal_Checksum(records) == journal.old_records_checksum;
  std::vector<Address_Move> moves;
  if (!journal.Moves_Object()) {
    if (catalogue_as_before) {
      Zero_Deleted_Headers(device, records);
      device.Sync();
    }
  } else if (!journal.Batch()) {
    Copy_Pieces(device, journal, records, catalogue_as_before);
    moves.push_back({journal.old_address, journal.new_address});
  } else if (catalogue_as_before) {
    // Once the catalogue changed, every byte of the batch was flushed.
    Copy_Batch(device, journal, records, staging_checked);
    for (const Batch_Object &object : Batch_Objects(records, journal))
      moves.push_back({object.old_address, object.new_address});
  }

  // The catalogue to commit: from the catalogue as it was, or, when a cut
  // commit changed it already, the one that commit wrote (on the card, or
  // in its catalogue journal).
  Bytes target;
  if (catalogue_as_before) {
    target = Target_Records(records, moves);
  } else {
    const Bytes written = Read_Catalogue_Records(device, journal.new_entry_count);
    if (Journal_Checksum(written) == journal.new_records_checksum) {
      target = written;
    } else {
      const Journal_Survey survey = Survey_Journals(device, journal.old_entry_count, journal.Lowest());
      for (const Catalogue_Journal &found : survey.complete)
        if (found.new_entry_count == journal.new_entry_count &&
            Journal_Checksum(found.records) == journal.new_records_checksum)
          target = found.records;
      if (target.empty() && journal.new_entry_count != 0)
        Fatal_Error("the catalogue was left torn while a reclaim moved objects, and no copy of it is left: "
                    "--check tells what is missing");
    }
  }
  if (Journal_Checksum(target) != journal.new_records_checksum)
    Journal_Mismatch(journal);
  const Journal_Survey survey = Survey_Journals(device, journal.old_entry_count, journal.Lowest());
  Catalogue_Commit commit;
  commit.records = std::move(target);
  commit.entry_count = journal.new_entry_count;
  commit.free_pointer = journal.new_free_pointer;
  commit.old_area_sectors = Sectors_Of(std::uint64_t{journal.old_entry_count} * catalogue_record_size);
  commit.journal_sequence = survey.highest_sequence + 1;
  commit.journal_limit = journal.Staged() ? journal.staging_address : journal.Lowest();
  Commit_Catalogue(device, commit);
  journal.Clear(device);
}
