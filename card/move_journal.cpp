/*
 * Builds, places, reads, writes and erases the one-sector journal of a reclaim step. Place and
 * Count_Place derive its addresses from the header's entry count and free pointer alone, so a
 * later run can find it with no other state. Sector and Decode turn the fields to and from bytes
 * through the shared field table. Find_Move_Journal reads each place a journal can lie and keeps
 * the best sound one written under the current header. It accepts that journal only if the
 * catalogue on the card, or in a complete catalogue journal, matches one of its checksums.
 */
#include "card/move_journal.h"

#include <algorithm>
#include <cstring>

#include "card/card_device.h"
#include "card/catalogue_journal.h"
#include "card/flash_pages.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"

namespace {

// A sector that names anything impossible was not written by a reclaim.
bool Fields_Possible(const Move_Journal &journal) {
  // A free pointer is sector-aligned and leaves at least two sectors below it.
  if (journal.old_free_pointer < 2 * card_sector_size || journal.old_free_pointer % card_sector_size != 0)
    return false;
  // A step that moves no object sets neither the batch flag nor the staged flag.
  if (!journal.Moves_Object())
    return !journal.Batch() && !journal.Staged();
  // Objects only move upward by whole sectors, so a new address at or below the old one cannot be
  // a reclaim's.
  if (journal.length == 0 || journal.length % card_sector_size != 0 || journal.new_address <= journal.old_address)
    return false;
  // A single object goes in pieces that are sector multiples and is never staged; the count of
  // copied pieces cannot pass Pieces().
  if (!journal.Batch())
    return !journal.Staged() && journal.piece_size != 0 && journal.piece_size % card_sector_size == 0 &&
           journal.pieces_done <= journal.Pieces();
  // A staged copy is sector-aligned, lies above the first two sectors, and ends at or below the
  // sector under the free pointer.
  return journal.batch_count != 0 && journal.batch_low <= journal.old_address &&
         (!journal.Staged() ||
          (journal.staging_address >= 2 * card_sector_size && journal.staging_address % card_sector_size == 0 &&
           std::uint64_t{journal.staging_address} + journal.length <= journal.old_free_pointer - card_sector_size));
}

} // namespace

// Taking pages of 4096 bytes, 10 records and a free pointer of 0x10200: the lowest header sector
// 0x10000 starts its page, and the catalogue ends at 0x480, which gives the bound 0x1000 + 0x1000
// = 0x2000. Since 0x10000 is at or above that bound, the journal goes at 0xFE00, the top sector of
// the page below. With less room it sits right under the free pointer.
std::uint32_t Move_Journal::Place() const {
  const std::uint64_t lowest_page = Page_Down(std::uint64_t{old_free_pointer} - card_sector_size);
  const std::uint64_t catalogue_end = 512 + std::uint64_t{old_entry_count} * 64;
  if (lowest_page >= Page_Up(catalogue_end) + flash_page_size)
    return static_cast<std::uint32_t>(lowest_page - card_sector_size);
  return old_free_pointer - card_sector_size;
}

// Even counts stay at Place(). An odd count goes one page lower, unless Place() already fell back
// under the free pointer or the lower page would reach the catalogue's pages. In the example
// above, a count of 3 goes at 0xEE00.
std::uint32_t Move_Journal::Count_Place(std::uint32_t pieces) const {
  const std::uint64_t place = Place();
  const std::uint64_t catalogue_end = 512 + std::uint64_t{old_entry_count} * 64;
  if (pieces % 2 == 0 || place == old_free_pointer - card_sector_size ||
      Page_Down(place) < Page_Up(catalogue_end) + flash_page_size)
    return static_cast<std::uint32_t>(place);
  return static_cast<std::uint32_t>(place - flash_page_size);
}

// The sector starts zeroed, and the checksum is set last because it covers every byte before its
// own offset, the record included.
std::vector<std::uint8_t> Move_Journal::Sector() const {
  std::vector<std::uint8_t> sector(card_sector_size, 0);
  ondrel::CData_Block block(sector);
  block.string(move_journal_offset::signature).set(move_signature);
  Encode_Fields<Move_Journal>(block, *this, move_journal_fields);
  std::copy(record.begin(), record.end(), sector.begin() + move_journal_offset::record);
  block.nval32(move_journal_offset::sector_checksum)
      .set(Journal_Checksum(std::span(sector).first(move_journal_offset::sector_checksum)));
  return sector;
}

Decoded_Journal<Move_Journal> Move_Journal::Decode(const std::uint8_t *bytes) {
  Decoded_Journal<Move_Journal> decoded;
  const std::span<const std::uint8_t> sector(bytes, card_sector_size);
  if (std::memcmp(bytes, move_signature, std::strlen(move_signature)) != 0)
    return decoded;
  ondrel::CData_Read_Block block(sector);
  // The check is raised one step at a time, so an early return reports the first test the sector
  // failed.
  decoded.check = Sector_Check::bad_checksum;
  if (block.nval32(move_journal_offset::sector_checksum).get() !=
      Journal_Checksum(sector.first(move_journal_offset::sector_checksum)))
    return decoded;
  decoded.check = Sector_Check::bad_field;
  Move_Journal &journal = decoded.journal;
  Decode_Fields<Move_Journal>(block, journal, move_journal_fields);
  std::copy(sector.begin() + move_journal_offset::record,
            sector.begin() + move_journal_offset::record + static_cast<std::ptrdiff_t>(journal.record.size()),
            journal.record.begin());
  if (Fields_Possible(journal))
    decoded.check = Sector_Check::sound;
  return decoded;
}

void Move_Journal::Write(Card_Device &device) const {
  const std::vector<std::uint8_t> sector = Sector();
  device.Write(Count_Place(pieces_done), sector.data(), card_sector_size);
  device.Sync();
}

// Lowest() equals Place() when Count_Place falls back, so the second write happens only when odd
// counts have a sector of their own.
void Move_Journal::Clear(Card_Device &device) const {
  const std::vector<std::uint8_t> zeros(card_sector_size, 0);
  device.Write(Place(), zeros.data(), card_sector_size);
  if (Lowest() != Place())
    device.Write(Lowest(), zeros.data(), card_sector_size);
  if (found_at != 0)
    device.Write(found_at, zeros.data(), card_sector_size);
}

std::optional<Move_Journal> Find_Move_Journal(Card_Device &device, std::uint32_t entry_count,
                                              std::uint32_t free_pointer, std::vector<std::uint32_t> *torn) {
  // The records' end is rounded up to a sector, and the free pointer must be aligned and leave a
  // sector above that end for the journal.
  const std::uint64_t catalogue_end = Round_Up_To_Sector(512 + std::uint64_t{entry_count} * 64);
  if (free_pointer % card_sector_size != 0 || free_pointer < catalogue_end + card_sector_size)
    return std::nullopt;
  // A device that reports no size skips this test.
  if (const std::optional<std::uint64_t> size = device.Card_Size(); size && free_pointer > *size)
    return std::nullopt;
  Move_Journal wanted;
  wanted.old_entry_count = entry_count;
  wanted.old_free_pointer = free_pointer;
  std::optional<Move_Journal> journal;
  std::vector<std::uint8_t> sector(card_sector_size);
  const std::uint32_t earlier_place = free_pointer - card_sector_size;
  // The three places can coincide; a torn sector read twice is still added to torn only once.
  for (const std::uint32_t place : {wanted.Place(), wanted.Lowest(), earlier_place}) {
    device.Read(place, sector.data(), card_sector_size);
    const Decoded_Journal<Move_Journal> decoded = Move_Journal::Decode(sector.data());
    if (decoded.check == Sector_Check::bad_checksum && torn != nullptr &&
        std::find(torn->begin(), torn->end(), place) == torn->end())
      torn->push_back(place);
    const std::optional<Move_Journal> found =
        decoded.Sound() ? std::optional<Move_Journal>(decoded.journal) : std::nullopt;
    const bool in_place = found && (found->Count_Place(found->pieces_done) == place || place == earlier_place);
    // A candidate must name this very header and commit no more records than it holds. It replaces
    // an earlier candidate only with a strictly higher count, so on a tie the first place read
    // wins.
    if (in_place && found->old_entry_count == entry_count && found->old_free_pointer == free_pointer &&
        found->new_entry_count <= entry_count && (!journal || found->pieces_done > journal->pieces_done)) {
      journal = found;
      // found_at stays zero where the journal lies at its own count place, so Clear zeros the
      // earlier place only when the journal was found there.
      journal->found_at = place == found->Count_Place(found->pieces_done) ? 0 : place;
    }
  }
  if (!journal)
    return std::nullopt;
  // Over the catalogue it started from, or the one it commits (on the card,
  // or, while that is written, in its catalogue journal): a sector left in
  // free space long ago that happens to name this header is not one.
  std::vector<std::uint8_t> records(std::size_t{entry_count} * 64);
  device.Read(512, records.data(), static_cast<std::uint32_t>(records.size()));
  // The prefix of new_entry_count records fits in what was read, since that count was checked not
  // to exceed entry_count.
  if (Journal_Checksum(records) == journal->old_records_checksum ||
      Journal_Checksum(std::span(records).first(std::size_t{journal->new_entry_count} * 64)) ==
          journal->new_records_checksum)
    return journal;
  // Failing both, a complete catalogue journal below Lowest() with the committed count and
  // checksum also vouches for the journal.
  const Journal_Survey survey = Survey_Journals(device, entry_count, journal->Lowest());
  for (const Catalogue_Journal &commit : survey.complete)
    if (commit.new_entry_count == journal->new_entry_count &&
        Journal_Checksum(commit.records) == journal->new_records_checksum)
      return journal;
  return std::nullopt;
}
