/*
 * Journals record, before a catalogue write, the new records together with checksums of the old
 * catalogue sectors, so that a run cut short can later be recognised and finished. Write_Journal
 * lays out a journal as a signed header sector of counts and checksums, then the new records
 * rounded up to sectors, then one 4-byte checksum per old sector. Journal_Place places it after
 * the catalogue area, away from the latest complete journal. Survey_Journals scans a window past
 * the catalogue, checking each sector with Decode_Journal_Sector and Read_Journal_Body.
 * Relate_Journal compares a journal with the card's area and header, Choose_Journal picks the one
 * that matters, and Assess_Journals turns that choice into a message.
 */
#include "card/catalogue_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "card/flash_pages.h"
#include "entries/catalogue_entry.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"
#include "services/hex_text.h"

namespace {

// The most records of any catalogue a journal holds, new or old.
constexpr std::uint64_t journal_entry_limit = std::uint64_t{1} << 20;


// The objects a journal names are all on the card and apart: each object
// header sector holds a copy of its record that names the same object (the
// name and the deleted flag may differ, as RENAME and DELETE change only the
// record). A journal that names anything else is not one a run wrote.
bool Objects_On_Card(Card_Device &device, const Catalogue_Journal &journal, std::uint64_t card_size) {
  // Each extent starts at the object's header sector, one sector below its data, and runs to the
  // data's end rounded up to a whole sector.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (std::uint32_t i = 0; i < journal.new_entry_count; ++i) {
    const std::unique_ptr<Catalogue_Entry> record =
        Decode_Record(std::span(journal.records).subspan(std::size_t{i} * catalogue_record_size, catalogue_record_size));
    const std::uint64_t address = record->address;
    const std::uint64_t end = address + Round_Up_To_Sector(record->size);
    // Rejects a record of type 0, an unaligned address, an address in the first two sectors (no
    // room for an object header sector above sector 0), and an end past the card. For example,
    // with sectors of S bytes, an object of S+1 bytes at address A ends at A+2S.
    if (record->type == 0 || address % card_sector_size != 0 || address < 2 * card_sector_size || end > card_size)
      return false;
    const std::unique_ptr<Catalogue_Entry> copy = Read_Object_Header(device, address - card_sector_size);
    if (!copy || !Same_Object(*record, *copy))
      return false;
    extents.emplace_back(address - card_sector_size, end);
  }
  return Extents_Apart(std::move(extents));
}

} // namespace

// Takes the extents by value so that it can sort them by start. After sorting, two overlapping
// extents always make some neighbouring pair overlap, so one pass over neighbours is enough.
// Extents that only touch, such as [0,10) and [10,20), count as apart.
bool Extents_Apart(std::vector<std::pair<std::uint64_t, std::uint64_t>> extents) {
  std::sort(extents.begin(), extents.end());
  for (std::size_t k = 1; k < extents.size(); ++k)
    if (extents[k].first < extents[k - 1].second)
      return false;
  return true;
}

Catalogue_State Catalogue_State::Of(const Header_Fields &header) {
  Catalogue_State state;
  // header_known follows the header's signature; the counts are copied even when it is unsigned,
  // and later code checks header_known before using them.
  state.header_known = header.Signed();
  state.entry_count = header.entry_count;
  state.free_pointer = header.free_pointer;
  return state;
}

Catalogue_State Catalogue_State::Read(Card_Device &device, const Header_Fields &header, std::uint32_t area_sectors) {
  Catalogue_State state = Of(header);
  // Reads area_sectors whole sectors from the catalogue address, whatever the header's count says.
  state.area.resize(std::size_t{area_sectors} * card_sector_size);
  device.Read(Card_Catalogue::catalogue_address, state.area.data(), static_cast<std::uint32_t>(state.area.size()));
  return state;
}

Catalogue_State Catalogue_State::Read(Card_Device &device, std::uint32_t area_sectors) {
  return Read(device, Read_Header_Sector(device), area_sectors);
}

std::uint32_t Catalogue_Journal::Written_Sectors() const {
  // This is the span that Commit_Catalogue writes: the larger of the old area and the new records
  // rounded up to sectors.
  return std::max(old_sectors, Sectors_Of(std::uint64_t{new_entry_count} * catalogue_record_size));
}

// The journal sits right after the written span; for example, with 3 old sectors and new records
// that fill 2 sectors, it starts 3 sectors past the catalogue address.
std::uint64_t Catalogue_Journal::Place(std::uint32_t old_sectors, std::uint32_t entry_count) {
  return Card_Catalogue::catalogue_address +
         std::uint64_t{std::max(old_sectors, Sectors_Of(std::uint64_t{entry_count} * catalogue_record_size))} *
             card_sector_size;
}

// One header sector, the records rounded up to sectors, and 4 bytes per old sector rounded up. For
// example, no records and 1 old sector give 1 + 0 + 1 = 2 sectors, and no records and no old
// sectors give 1 sector.
std::uint64_t Catalogue_Journal::Length(std::uint32_t old_sectors, std::uint32_t entry_count) {
  return card_sector_size + Round_Up_To_Sector(std::uint64_t{entry_count} * catalogue_record_size) +
         Round_Up_To_Sector(std::uint64_t{old_sectors} * 4);
}

// Full sectors are returned straight from records. A partial last sector, or one past the records,
// is built in scratch padded with zeros, and stays valid only until the next call with the same
// scratch.
std::span<const std::uint8_t> Catalogue_Journal::New_Sector(std::uint32_t i, std::vector<std::uint8_t> &scratch) const {
  const std::size_t start = std::size_t{i} * card_sector_size;
  if (start + card_sector_size <= records.size())
    return std::span(records).subspan(start, card_sector_size);
  scratch.assign(card_sector_size, 0);
  if (start < records.size())
    std::copy(records.begin() + static_cast<std::ptrdiff_t>(start), records.end(), scratch.begin());
  return scratch;
}

Journal_Relation Relate_Journal(const Catalogue_Journal &journal, const Catalogue_State &card, bool header_usable) {
  const std::uint32_t sectors = journal.Written_Sectors();
  // If the card's area, as read, does not cover every sector this journal's run would write, no
  // comparison is possible.
  if (card.Sectors() < sectors)
    return Journal_Relation::unrelated;
  bool all_new = true;
  bool all_old = true;
  bool mixed = true;
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t i = 0; i < sectors; ++i) {
    const auto sector = std::span(card.area).subspan(std::size_t{i} * card_sector_size, card_sector_size);
    const std::span<const std::uint8_t> wanted = journal.New_Sector(i, scratch);
    // A sector is new only on an exact byte match, and old only when its checksum matches the one
    // stored for that old sector.
    const bool is_new = std::equal(sector.begin(), sector.end(), wanted.begin());
    // Bytes beyond the old catalogue area were free space: the old state
    // does not depend on them.
    const bool is_old = i >= journal.old_sectors || Journal_Checksum(sector) == journal.old_sector_checksums[i];
    // A cut while the flash page that holds the header is programmed (by
    // the catalogue's write or the header's) can garble all of it: with the
    // header lost, that page's catalogue sectors may be neither.
    const bool in_header_page =
        Card_Catalogue::catalogue_address + std::uint64_t{i + 1} * card_sector_size <= flash_page_size;
    all_new = all_new && is_new;
    all_old = all_old && is_old;
    // mixed stays true only while every sector is new, old, or (with the header unusable) inside
    // the header's flash page.
    mixed = mixed && (is_new || is_old || (!header_usable && in_header_page));
  }
  // When the header is unusable, header_new is false and header_before is true, so such a card can
  // be judged not_started, catalogue_written or torn, but never complete.
  const bool header_new =
      header_usable && card.entry_count == journal.new_entry_count && card.free_pointer == journal.new_free_pointer;
  const bool header_old = header_usable && (journal.flags & Catalogue_Journal::old_header_known) != 0 &&
                          card.entry_count == journal.old_entry_count && card.free_pointer == journal.old_free_pointer;
  // A run that changes no count and no free pointer leaves a header that is
  // both; a header that is neither was written by something else.
  const bool header_before = header_old || !header_usable;
  // Cases in order: all new with a new header is complete; a header that is neither old nor
  // unusable is unrelated; all old is not_started; all new with the old header is
  // catalogue_written; a mix of new and old sectors is torn. A run that changed nothing is both
  // all new and all old, so it comes out complete.
  if (all_new && header_new)
    return Journal_Relation::complete;
  if (!header_before)
    return Journal_Relation::unrelated;
  if (all_old)
    return Journal_Relation::not_started;
  if (all_new)
    return Journal_Relation::catalogue_written;
  return mixed ? Journal_Relation::torn : Journal_Relation::unrelated;
}

Decoded_Journal<Catalogue_Journal> Decode_Journal_Sector(std::span<const std::uint8_t> sector, std::uint64_t place) {
  Decoded_Journal<Catalogue_Journal> decoded;
  // Without the signature at the start, check keeps its initial value and the sector is not a
  // journal.
  if (sector.size() < card_sector_size || std::memcmp(sector.data(), Catalogue_Journal::journal_signature,
                                                      std::strlen(Catalogue_Journal::journal_signature)) != 0)
    return decoded;
  ondrel::CData_Read_Block block(sector.first(card_sector_size));
  decoded.check = Sector_Check::bad_checksum;
  // The checksum covers every byte before its own field; a mismatch on a sector that carries the
  // signature is reported as bad_checksum, which Survey_From lists as torn.
  if (block.nval32(journal_offset::sector_checksum).get() !=
      Journal_Checksum(sector.first(journal_offset::sector_checksum)))
    return decoded;
  decoded.check = Sector_Check::bad_field;
  Catalogue_Journal &journal = decoded.journal;
  Decode_Fields<Catalogue_Journal>(block, journal, catalogue_journal_fields);
  // A journal lies where it says, or (saying nothing) where its own counts
  // put it: a copy of one inside an object's data (a card image stored as a
  // file) never does.
  if (journal.place != 0 ? journal.place != place
                         : Catalogue_Journal::Place(journal.old_sectors, journal.new_entry_count) != place)
    return decoded;
  // When a place is stored it equals place already, so this only fills in a place that was stored
  // as 0.
  journal.place = static_cast<std::uint32_t>(place);
  decoded.check = Sector_Check::sound;
  return decoded;
}

Journal_Fault Read_Journal_Body(Card_Device &device, Catalogue_Journal &journal, std::uint64_t max_entries,
                                std::uint64_t limit) {
  // Counts beyond what any catalogue holds are refused before anything is
  // allocated for them.
  if (journal.new_entry_count > max_entries ||
      journal.old_sectors > Sectors_Of(journal_entry_limit * catalogue_record_size) ||
      journal.place + Catalogue_Journal::Length(journal.old_sectors, journal.new_entry_count) > limit)
    return Journal_Fault::too_large;
  // The records start one sector past the journal's place; the old checksums follow after the
  // records rounded up to a whole sector.
  journal.records.resize(std::size_t{journal.new_entry_count} * catalogue_record_size);
  device.Read(journal.place + card_sector_size, journal.records.data(),
              static_cast<std::uint32_t>(journal.records.size()));
  std::vector<std::uint8_t> sums(std::size_t{journal.old_sectors} * 4);
  device.Read(static_cast<std::uint32_t>(journal.place + card_sector_size + Round_Up_To_Sector(journal.records.size())),
              sums.data(), static_cast<std::uint32_t>(sums.size()));
  // The record checksum covers the old sector checksums too.
  std::vector<std::uint8_t> covered(journal.records);
  covered.insert(covered.end(), sums.begin(), sums.end());
  // On a checksum mismatch, records has been read but old_sector_checksums is left untouched.
  if (Journal_Checksum(covered) != journal.new_records_checksum)
    return Journal_Fault::records_checksum;
  ondrel::CData_Read_Block block(sums);
  journal.old_sector_checksums.resize(journal.old_sectors);
  for (std::uint32_t i = 0; i < journal.old_sectors; ++i)
    journal.old_sector_checksums[i] = block.nval32(static_cast<std::int32_t>(i * 4)).get();
  return Journal_Fault::none;
}

namespace {

// The journals from start on, below limit: a window of sectors, and the
// places right after each journal found.
Journal_Survey Survey_From(Card_Device &device, std::uint64_t start, std::uint64_t limit) {
  Journal_Survey survey;
  // A header whose free pointer lies beyond the card is read no further
  // than the card goes.
  if (const std::optional<std::uint64_t> size = device.Card_Size())
    limit = std::min(limit, *size / card_sector_size * card_sector_size);
  if (start >= limit)
    return survey;
  // The window holds at most journal_window bytes, in whole sectors, and every sector in it is
  // tried as a journal header.
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(journal_window, limit - start) /
                                                 card_sector_size * card_sector_size);
  std::vector<std::uint8_t> window(length);
  device.Read(static_cast<std::uint32_t>(start), window.data(), length);
  std::vector<std::uint64_t> after; // places beyond the window to look at
  const auto take = [&](std::span<const std::uint8_t> sector, std::uint64_t place) {
    Decoded_Journal<Catalogue_Journal> decoded = Decode_Journal_Sector(sector, place);
    if (decoded.check == Sector_Check::bad_checksum)
      survey.torn.push_back(static_cast<std::uint32_t>(place));
    if (!decoded.Sound())
      return;
    Catalogue_Journal *journal = &decoded.journal;
    survey.highest_sequence = std::max(survey.highest_sequence, journal->sequence);
    const std::uint64_t end = journal->End();
    // A journal past the window is looked for where Journal_Place could have put the next one:
    // right at this journal's end, or at that end rounded up to a flash page or a large flash
    // page. Only places past the window whose sector fits below the limit are kept.
    for (const std::uint64_t next : {end, Page_Up(end), Page_Up(end, large_flash_page_size)})
      if (next >= start + length && next + card_sector_size <= limit)
        after.push_back(next);
    // A sound header whose body fails its checks still counts toward highest_sequence and goes to
    // faulty.
    if (Read_Journal_Body(device, *journal, journal_entry_limit, limit) == Journal_Fault::none)
      survey.complete.push_back(std::move(*journal));
    else
      survey.faulty.push_back(std::move(*journal));
  };
  for (std::uint32_t k = 0; k < length; k += card_sector_size)
    take(std::span(window).subspan(k, card_sector_size), start + k);
  std::vector<std::uint64_t> seen;
  std::vector<std::uint8_t> sector(card_sector_size);
  // after works as a stack, and seen stops a place from being read twice; every place pushed lies
  // past the end of the journal that named it.
  while (!after.empty()) {
    const std::uint64_t place = after.back();
    after.pop_back();
    if (std::find(seen.begin(), seen.end(), place) != seen.end())
      continue;
    seen.push_back(place);
    device.Read(static_cast<std::uint32_t>(place), sector.data(), card_sector_size);
    take(sector, place);
  }
  // complete is sorted by place; the other lists keep the order in which they were found.
  std::sort(survey.complete.begin(), survey.complete.end(),
            [](const Catalogue_Journal &a, const Catalogue_Journal &b) { return a.place < b.place; });
  return survey;
}

// The first of the places (in ascending order) where length bytes fit
// below limit without touching the kept journal.
std::optional<std::uint64_t> First_Fit(std::initializer_list<std::uint64_t> places, std::uint64_t length,
                                       std::uint64_t limit, const Catalogue_Journal *kept) {
  std::optional<std::uint64_t> found;
  for (const std::uint64_t place : places) {
    // A candidate must end at or below the kept journal's place or start at or after its end; of
    // those that also fit below the limit, the lowest is chosen.
    const bool apart = kept == nullptr || place + length <= kept->place || place >= kept->End();
    if (place + length <= limit && apart && (!found || place < *found))
      found = place;
  }
  return found;
}

} // namespace

Journal_Survey Survey_Journals(Card_Device &device, std::uint32_t entry_count, std::uint64_t limit) {
  // The scan starts right after the current catalogue's records, rounded up to a whole sector.
  return Survey_From(device,
                     Card_Catalogue::catalogue_address +
                         Round_Up_To_Sector(std::uint64_t{entry_count} * catalogue_record_size),
                     limit);
}

std::optional<std::uint64_t> Journal_Place(Card_Device &device, std::uint64_t from, std::uint64_t start,
                                           std::uint64_t length, std::uint64_t limit) {
  // The latest journal on the card may be one that a run or a recovery cut
  // short still needs: it stays until the catalogue it protects is written.
  const Journal_Survey survey = Survey_From(device, from, limit);
  const Catalogue_Journal *kept = nullptr;
  // Of the complete journals, the one with the highest sequence is kept; if two share that
  // sequence, the first found (the lower place) wins.
  for (const Catalogue_Journal &journal : survey.complete)
    if (kept == nullptr || journal.sequence > kept->sequence)
      kept = &journal;
  // With no kept journal, kept_end is simply start.
  const std::uint64_t kept_end = kept != nullptr ? kept->End() : start;
  // In pages of its own where they are free (large ones first); else in
  // sectors.
  for (const std::uint64_t page : {std::uint64_t{large_flash_page_size}, std::uint64_t{flash_page_size}})
    if (const std::optional<std::uint64_t> place = First_Fit(
            {Page_Up(start, page), Page_Up(std::max(start, kept_end), page)}, length, Page_Down(limit, page), kept))
      return place;
  // The sector-granular fallback: start itself, or the kept journal's end; it returns nothing when
  // neither fits.
  return First_Fit({start, std::max(start, kept_end)}, length, limit, kept);
}

std::pair<Journal_Relation, const Catalogue_Journal *>
Choose_Journal(std::span<const Catalogue_Journal> journals, const Catalogue_State &card, bool header_usable,
               const std::function<bool(const Catalogue_Journal &)> &usable) {
  const Catalogue_Journal *complete = nullptr;
  const Catalogue_Journal *cut = nullptr;
  Journal_Relation cut_relation = Journal_Relation::unrelated;
  for (const Catalogue_Journal &journal : journals) {
    const Journal_Relation relation = Relate_Journal(journal, card, header_usable);
    // Unrelated journals, and those the usable test rejects, are skipped; an empty usable function
    // accepts every journal.
    if (relation == Journal_Relation::unrelated || (usable && !usable(journal)))
      continue;
    if (relation == Journal_Relation::complete) {
      if (complete == nullptr || journal.sequence > complete->sequence)
        complete = &journal;
    } else if (cut == nullptr || journal.sequence > cut->sequence) {
      cut = &journal;
      cut_relation = relation;
    }
  }
  // A journal whose old state the card holds is a run to finish, unless a
  // later run completed since: then the card only came back to that state.
  if (cut != nullptr && (complete == nullptr || cut->sequence > complete->sequence))
    return {cut_relation, cut};
  if (complete != nullptr)
    return {Journal_Relation::complete, complete};
  return {Journal_Relation::unrelated, nullptr};
}

// How many catalogue sectors to read so that Relate_Journal can compare every complete journal:
// the current records or the largest journal's written span, whichever is larger.
std::uint32_t Compared_Sectors(const Journal_Survey &survey, std::uint32_t entry_count) {
  std::uint32_t sectors = Sectors_Of(std::uint64_t{entry_count} * catalogue_record_size);
  for (const Catalogue_Journal &journal : survey.complete)
    sectors = std::max(sectors, journal.Written_Sectors());
  return sectors;
}

Journal_Finding Assess_Journals(Card_Device &device, const Journal_Survey &survey, const Catalogue_State &card) {
  Journal_Finding finding;
  if (survey.complete.empty())
    return finding;
  const std::uint64_t card_size = device.Card_Size().value_or(0);
  const auto [relation, journal] = Choose_Journal(
      survey.complete, card, true, [&](const Catalogue_Journal &j) { return Objects_On_Card(device, j, card_size); });
  // A complete run, or no related journal at all, leaves nothing to report.
  if (relation == Journal_Relation::complete)
    return finding;
  finding.relation = relation;
  finding.journal = journal;
  if (finding.journal == nullptr)
    return finding;
  // Objects lie at and above the free pointer, so a journal whose new free pointer is below the
  // card's means the run placed objects that the header on the card does not yet cover.
  finding.new_objects = journal->new_free_pointer < card.free_pointer;
  const std::string which = "run " + std::to_string(journal->sequence) + ", journal at " + Hex8(journal->place);
  switch (finding.relation) {
  case Journal_Relation::not_started:
    finding.text = finding.new_objects ? "a run was cut short after its catalogue journal (" + which +
                                             "): the objects it added are on the card, but not in its catalogue"
                                       : "a run was cut short after its catalogue journal (" + which +
                                             "): its changes to the catalogue were not written";
    break;
  case Journal_Relation::torn:
    finding.text = "the catalogue was left partly written by a run that was cut short (" + which + ")";
    break;
  // The only relation left here is catalogue_written.
  default:
    finding.text = "a run was cut short after its catalogue, before its header (" + which + ")";
    break;
  }
  return finding;
}

std::uint64_t Journal_Length(const Journal_Plan &plan) {
  return Catalogue_Journal::Length(plan.old_state->Sectors(),
                                   static_cast<std::uint32_t>(plan.records.size() / catalogue_record_size));
}

bool Write_Journal(Card_Device &device, const Journal_Plan &plan, std::uint64_t limit) {
  const Catalogue_State &old_state = *plan.old_state;
  const auto count = static_cast<std::uint32_t>(plan.records.size() / catalogue_record_size);
  const std::uint32_t old_sectors = old_state.Sectors();
  const std::uint64_t length = Journal_Length(plan);
  // The survey starts at the end of the old area, so a journal that sits right after it is seen
  // and kept; the preferred place is after the larger of the old and new areas.
  const std::optional<std::uint64_t> found =
      Journal_Place(device, Card_Catalogue::catalogue_address + std::uint64_t{old_sectors} * card_sector_size,
                    Catalogue_Journal::Place(old_sectors, count), length, limit);
  if (!found)
    return false;
  const std::uint64_t place = *found;
  std::vector<std::uint8_t> bytes(length, 0);
  const std::span<std::uint8_t> sector = std::span(bytes).first(card_sector_size);
  std::copy(plan.records.begin(), plan.records.end(), bytes.begin() + card_sector_size);
  const std::size_t sums_at = card_sector_size + Round_Up_To_Sector(plan.records.size());
  {
    ondrel::CData_Block sums(std::span<std::uint8_t>(bytes).subspan(sums_at));
    for (std::uint32_t i = 0; i < old_sectors; ++i)
      sums.nval32(static_cast<std::int32_t>(i * 4))
          .set(
              Journal_Checksum(std::span(old_state.area).subspan(std::size_t{i} * card_sector_size, card_sector_size)));
  }
  std::vector<std::uint8_t> covered(plan.records.begin(), plan.records.end());
  covered.insert(covered.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sums_at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(sums_at + std::size_t{old_sectors} * 4));
  // Without a signed header the old count, old free pointer and flags are 0; the old records
  // checksum is cut to the area read, so a count larger than the area cannot read past it.
  const std::uint32_t old_count = old_state.header_known ? old_state.entry_count : 0;
  const std::uint64_t old_records =
      std::min<std::uint64_t>(std::uint64_t{old_count} * catalogue_record_size, old_state.area.size());

  Catalogue_Journal journal;
  journal.place = static_cast<std::uint32_t>(place);
  journal.sequence = plan.sequence;
  // run_id is filled from std::random_device for each journal written.
  journal.run_id = std::random_device{}();
  journal.new_entry_count = count;
  journal.new_free_pointer = plan.free_pointer;
  journal.new_records_checksum = Journal_Checksum(covered);
  journal.flags = old_state.header_known ? Catalogue_Journal::old_header_known : 0;
  journal.old_entry_count = old_count;
  journal.old_free_pointer = old_state.header_known ? old_state.free_pointer : 0;
  journal.old_records_checksum =
      Journal_Checksum(std::span(old_state.area).first(static_cast<std::size_t>(old_records)));
  journal.old_sectors = old_sectors;
  ondrel::CData_Block block(sector);
  block.string(journal_offset::signature).set(Catalogue_Journal::journal_signature);
  Encode_Fields<Catalogue_Journal>(block, journal, catalogue_journal_fields);
  block.nval32(journal_offset::sector_checksum).set(Journal_Checksum(sector.first(journal_offset::sector_checksum)));
  // The whole journal is claimed, written and synced before returning, so it is on the card before
  // Commit_Catalogue writes the catalogue area.
  device.Claim(place, length);
  device.Write(static_cast<std::uint32_t>(place), bytes.data(), static_cast<std::uint32_t>(length));
  device.Sync();
  return true;
}
