// The move journal of a reclaim: while --reclaim takes a step (one object
// moved upward in pieces, or a batch of objects moved whole; the first step
// also drops the records of deleted objects), one sector right below the
// lowest object says what it is doing: the state of the catalogue it started
// from, the catalogue it will write, the objects, their old and new
// addresses, and how many pieces are already copied or where a copy of the
// batch waits in free space. While such a sector lies there, the objects are
// whole at neither place: every run refuses the card, and the next
// --reclaim finishes the step.
//
// The sector lies at the top of the flash page (card/flash_pages.h) right
// below the page that holds the lowest object's header sector, so that
// neither its writes nor the staged copy below it share a page with a live
// byte; on a card whose free space has no such page above the catalogue's,
// right below the lowest object, at the header's free pointer - 512.
//
// Layout of the sector (numbers 32-bit little-endian):
//   0   "TeskuMov"
//   16  entry count of the header when it was written
//   20  free pointer of the header when it was written
//   24  FNV-1a checksum of the catalogue records then (count x 64 bytes)
//   28  entry count of the catalogue the move commits
//   32  FNV-1a checksum of its records
//   36  free pointer the move commits
//   40  flags: bit 0, objects move (else only deleted records go);
//       bit 1, a batch: the live objects from the one at 44 down to the one
//       at 132 move whole, packed from 48 downward, each right below the
//       one before; bit 2, the batch was staged: a copy of its bytes (its
//       objects' data, highest first) lies at 136
//   44  old address of the object (of a batch: its highest object)
//   48  new address
//   52  bytes to move (the object's allocated size; of a batch, all of its
//       objects' sizes)
//   56  piece size (0 for a batch)
//   60  pieces copied so far
//   64  the object's catalogue record (64 bytes; of a batch, its highest)
//   128 objects in the batch
//   132 old address of the batch's lowest object
//   136 address of the staged copy, in free space below this sector
//   140 FNV-1a checksum of the staged bytes
//   508 FNV-1a checksum of bytes 0 to 507
#ifndef TESKUIO_CARD_MOVE_JOURNAL_H
#define TESKUIO_CARD_MOVE_JOURNAL_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "card/journal_sector.h"

class Card_Device;

namespace move_journal_offset {
constexpr std::int32_t signature = 0; // "TeskuMov", no terminator
constexpr std::int32_t record = 64;
constexpr std::int32_t sector_checksum = 508; // of bytes 0 to 507
} // namespace move_journal_offset

struct Move_Journal {
  static constexpr const char *move_signature = "TeskuMov";
  static constexpr std::uint32_t object_moves = 1; // flags bit 0
  static constexpr std::uint32_t batch = 2;        // bit 1
  static constexpr std::uint32_t staged = 4;       // bit 2

  // The header (count, free pointer) and the catalogue records it started
  // from, and the catalogue it commits.
  std::uint32_t old_entry_count = 0;
  std::uint32_t old_free_pointer = 0;
  std::uint32_t old_records_checksum = 0;
  std::uint32_t new_entry_count = 0;
  std::uint32_t new_records_checksum = 0;
  std::uint32_t new_free_pointer = 0;
  std::uint32_t flags = 0;
  std::uint32_t old_address = 0;
  std::uint32_t new_address = 0;
  std::uint32_t length = 0;
  std::uint32_t piece_size = 0;
  std::uint32_t pieces_done = 0;
  std::array<std::uint8_t, 64> record{};
  std::uint32_t batch_count = 0;
  std::uint32_t batch_low = 0;
  std::uint32_t staging_address = 0;
  std::uint32_t staged_checksum = 0;
  // Where it was found, when that is neither of its places: right below
  // the free pointer, where earlier versions put it (cleared with it).
  std::uint32_t found_at = 0;

  bool Moves_Object() const { return (flags & object_moves) != 0; }
  bool Batch() const { return (flags & batch) != 0; }
  bool Staged() const { return (flags & staged) != 0; }
  // Card address of the journal sector (see above).
  std::uint32_t Place() const;
  // Where a count of pieces goes: an odd count in the page below Place(),
  // so that a write cut while it garbles its page leaves the count before
  // it whole in the other (where the free space has room for two pages;
  // else at Place() as well). Lowest(): the lower of the two places, below
  // which the step's catalogue journal and staged copy lie.
  std::uint32_t Count_Place(std::uint32_t pieces) const;
  std::uint32_t Lowest() const { return Count_Place(1); }
  std::uint32_t Pieces() const {
    return piece_size == 0 ? 0 : static_cast<std::uint32_t>((std::uint64_t{length} + piece_size - 1) / piece_size);
  }

  // The sector's bytes, with its checksum.
  std::vector<std::uint8_t> Sector() const;
  // The journal in a sector, when it is one (signature, checksum and fields
  // a reclaim writes); else the first check it failed.
  static Decoded_Journal<Move_Journal> Decode(const std::uint8_t *sector);

  // Writes the sector at Count_Place(pieces_done) and flushes it.
  void Write(Card_Device &device) const;
  // Overwrites the sector at both places (and where it was found) with
  // zeros: the move is over. Not flushed: the next step's journal is, or
  // the caller flushes at its end. A clear that a cut loses leaves a journal
  // whose catalogue is committed, which the next reclaim only clears.
  void Clear(Card_Device &device) const;
};

// The sector's numeric fields, each at its offset (32-bit little-endian).
inline constexpr Journal_Field<Move_Journal> move_journal_fields[] = {
    {16, &Move_Journal::old_entry_count},
    {20, &Move_Journal::old_free_pointer},
    {24, &Move_Journal::old_records_checksum},
    {28, &Move_Journal::new_entry_count},
    {32, &Move_Journal::new_records_checksum},
    {36, &Move_Journal::new_free_pointer},
    {40, &Move_Journal::flags},
    {44, &Move_Journal::old_address},
    {48, &Move_Journal::new_address},
    {52, &Move_Journal::length},
    {56, &Move_Journal::piece_size},
    {60, &Move_Journal::pieces_done},
    {128, &Move_Journal::batch_count},
    {132, &Move_Journal::batch_low},
    {136, &Move_Journal::staging_address},
    {140, &Move_Journal::staged_checksum},
};

// The journal of a reclaim cut short, on a card whose header counts
// entry_count records and has this free pointer: the sector at its place
// (of the two, the one with the higher count), when it is a move journal
// written under that same header,
// over a catalogue that is the one it started from or the one it commits.
// Reads three sectors (its two places, and right below the free pointer,
// where earlier versions put it) and the catalogue, when one is a move
// journal; nothing when the free pointer leaves no room for it. A sector
// at one of those places that has the signature but not its checksum (a
// journal torn while it was written) is added to torn, when given.
std::optional<Move_Journal> Find_Move_Journal(Card_Device &device, std::uint32_t entry_count,
                                              std::uint32_t free_pointer,
                                              std::vector<std::uint32_t> *torn = nullptr);

#endif
