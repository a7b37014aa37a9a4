/*
 * Replaces a card's catalogue and header in one fixed order, so that a run cut short leaves a
 * state that the catalogue journal can describe. Commit_Catalogue checks that the new records fit
 * below the free pointer, claims the span from the header to the end of the written area, and
 * holds signals back. It then reads the current area as the old state, writes the journal, the
 * catalogue area and, last, the header. Commit_Empty_Catalogue follows the same order for a
 * catalogue of no entries: it zeroes the old area and writes a header of count 0, syncing after
 * each step.
 */
#include "card/catalogue_commit.h"

#include <algorithm>
#include <string>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "card/catalogue_journal.h"
#include "services/card_format.h"
#include "services/messages.h"
#include "services/signals_held.h"

namespace {

// What a catalogue write of more than one sector risks without its journal.
void Warn_No_Journal_Room(const Journal_Plan &plan, std::uint64_t place, std::uint64_t limit) {
  // When the journal's place is already at or past the limit, the free space reported is 0 rather
  // than a wrapped unsigned difference.
  const std::uint64_t free_space = limit > place ? limit - place : 0;
  Warning("no room for the catalogue journal (" + std::to_string(Journal_Length(plan)) + " bytes needed, " +
          std::to_string(free_space) +
          " free): a power cut while the catalogue is written could leave it torn, with objects, names or "
          "deleted flags lost until --recover finds them again");
}

} // namespace

void Commit_Catalogue(Card_Device &device, const Catalogue_Commit &commit) {
  // The write covers whichever area is larger, the old or the new; for example, with 3 old sectors
  // and new records that fill 2, all 3 are written so that no old record is left in the third.
  const std::uint64_t new_sectors = Round_Up_To_Sector(commit.records.size()) / card_sector_size;
  const std::uint64_t sectors =
      commit.write_catalogue ? std::max<std::uint64_t>(commit.old_area_sectors, new_sectors) : 0;
  const std::uint64_t area_end = Card_Catalogue::catalogue_address + sectors * card_sector_size;
  // The check uses the records' exact byte length, not the rounded sector count, against the free
  // pointer (the lowest object).
  if (commit.write_catalogue && Card_Catalogue::catalogue_address + commit.records.size() > commit.free_pointer)
    Fatal_Error("the catalogue of " + std::to_string(commit.entry_count) +
                " entries does not fit below the lowest object");
  // A host file system without room fails here, before the catalogue is
  // touched.
  device.Claim(Card_Header::header_address, commit.write_catalogue ? area_end : Card_Header::header_size);
  // Everything from here to the return runs while held is alive, so the journal, catalogue and
  // header writes happen with those signals held back.
  const Signals_Held held;
  if (commit.write_catalogue) {
    const Catalogue_State old_state = Catalogue_State::Read(device, static_cast<std::uint32_t>(sectors));
    Catalogue_State replaced = old_state;
    // The journal keeps checksums only for the sectors the old catalogue occupied, so the state is
    // cut back to them; sectors is never smaller here, so this only trims.
    replaced.area.resize(std::size_t{commit.old_area_sectors} * card_sector_size);
    const Journal_Plan plan{commit.journal_sequence, &replaced, commit.records, commit.free_pointer};
    const std::uint32_t limit = commit.journal_limit != 0 ? commit.journal_limit : commit.free_pointer;
    // Write_Journal returns false only when no place fits below the limit; a one-sector write goes
    // on without a warning.
    if (!Write_Journal(device, plan, limit) && sectors > 1)
      Warn_No_Journal_Room(plan, Catalogue_Journal::Place(commit.old_area_sectors, commit.entry_count), limit);
    Card_Catalogue::Write_Area(device, commit.records, static_cast<std::uint32_t>(sectors));
  }
  // The header goes last, so its count and free pointer match the new catalogue only once that
  // catalogue is fully written; Relate_Journal reads a matching header as complete.
  if (commit.write_header)
    Card_Header::Write_Sector(device, commit.entry_count, commit.free_pointer);
}

void Commit_Empty_Catalogue(Card_Device &device, std::uint32_t old_area_sectors, std::uint32_t free_pointer,
                            std::uint32_t journal_sequence) {
  const std::uint64_t area_end = Card_Catalogue::catalogue_address + std::uint64_t{old_area_sectors} * card_sector_size;
  device.Claim(Card_Header::header_address, area_end);
  const Signals_Held held;
  // The journal of the empty catalogue: also on a card that had none, so
  // that objects of this run found after a cut are known as such.
  const Catalogue_State old_state = Catalogue_State::Read(device, old_area_sectors);
  // Below the objects the old catalogue lists: they stay whole until it is
  // gone.
  const std::uint32_t limit = old_state.header_known ? std::min(free_pointer, old_state.free_pointer) : free_pointer;
  // Empty records give the journal a new count of 0.
  const Journal_Plan plan{journal_sequence, &old_state, {}, free_pointer};
  if (!Write_Journal(device, plan, limit) && old_area_sectors > 1)
    Warn_No_Journal_Room(plan, Catalogue_Journal::Place(old_area_sectors, 0), limit);
  // Every old sector is overwritten with zeros, so no old record survives past count 0; with no
  // old area there is nothing to clear.
  if (old_area_sectors != 0) {
    const std::vector<std::uint8_t> zeros(area_end - Card_Catalogue::catalogue_address, 0);
    device.Write(Card_Catalogue::catalogue_address, zeros.data(), static_cast<std::uint32_t>(zeros.size()));
    device.Sync();
  }
  // The header is encoded and written directly with count 0, then synced.
  const std::vector<std::uint8_t> header = Encode_Header_Sector(0, free_pointer);
  device.Write(Card_Header::header_address, header.data(), Card_Header::header_size);
  device.Sync();
}
