/*
 * Writes, finds and restores the page save described in page_save.h. Both save functions read the
 * card through Read_State, which also picks the save's place: the first flash page past the
 * catalogue that no catalogue journal overlaps. They fill a Page_Save from that state, read the
 * bytes its Pieces name, and write the sector and the bytes in one flushed write.
 * Find_Garbled_Page repeats the place search on the card as it stands and accepts the sector only
 * if every field agrees with the header, the catalogue and the page geometry. It reports the save
 * only when the page's bytes now differ from the copy, and Restore_Page writes them back through
 * the same Pieces.
 */
#include "card/page_save.h"

#include <algorithm>
#include <cstring>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_records.h"
#include "card/catalogue_journal.h"
#include "card/flash_pages.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"
#include "services/hex_text.h"

namespace {

// The card as a run finds it: its header, the checksum of its records (read
// only when asked for), and where a page save goes (below limit), when it
// has a place.
struct Card_State {
  std::uint32_t entry_count = 0;
  std::uint32_t free_pointer = 0;
  std::uint32_t records_checksum = 0;
  std::optional<std::uint64_t> place;
};

// Nothing when the header has no signature or its catalogue does not lie
// below its free pointer.
std::optional<Card_State> Read_State(Card_Device &device, std::uint64_t limit) {
  const Header_Fields header = Read_Header_Sector(device);
  const std::uint64_t catalogue_end =
      Card_Catalogue::catalogue_address + Round_Up_To_Sector(std::uint64_t{header.entry_count} * catalogue_record_size);
  // A header whose free pointer lies inside the rounded catalogue area yields nothing, so every
  // later step may assume the catalogue ends at or below the free pointer.
  if (!header.Signed() || catalogue_end > header.free_pointer)
    return std::nullopt;
  // The records checksum stays 0 here because it costs a read of the whole catalogue; callers fill
  // it in only once a save is to be written or checked.
  Card_State state{header.entry_count, header.free_pointer, 0, std::nullopt};
  // The first page after the catalogue that no journal found there touches.
  const Journal_Survey survey = Survey_Journals(device, header.entry_count, limit);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> journals;
  for (const std::vector<Catalogue_Journal> *found : {&survey.complete, &survey.faulty})
    for (const Catalogue_Journal &journal : *found)
      journals.emplace_back(journal.place, std::max<std::uint64_t>(journal.End(), journal.place + card_sector_size));
  // Pages are tried upward from the first boundary at or above the catalogue's end, and a page
  // counts only if it fits wholly below limit. The ranges [a, b) and [p, p + page) overlap when a
  // < p + page and b > p. If no page qualifies, place stays empty and the callers report no_room.
  for (std::uint64_t place = Page_Up(catalogue_end); place + flash_page_size <= limit; place += flash_page_size) {
    if (std::none_of(journals.begin(), journals.end(), [place](const std::pair<std::uint64_t, std::uint64_t> &j) {
          return j.first < place + flash_page_size && j.second > place;
        })) {
      state.place = place;
      break;
    }
  }
  return state;
}

std::uint32_t Records_Checksum(Card_Device &device, std::uint32_t entry_count) {
  // An empty catalogue reads nothing and yields the checksum of no bytes. The count is multiplied
  // as size_t before the length is narrowed for the read.
  std::vector<std::uint8_t> records(std::size_t{entry_count} * catalogue_record_size);
  if (!records.empty())
    device.Read(Card_Catalogue::catalogue_address, records.data(), static_cast<std::uint32_t>(records.size()));
  return Journal_Checksum(records);
}

// The save of the card in state, at its place, of the bytes from the free
// pointer on (not read yet).
Page_Save Save_For(const Card_State &state) {
  Page_Save save;
  save.place = static_cast<std::uint32_t>(*state.place);
  save.entry_count = state.entry_count;
  save.free_pointer = state.free_pointer;
  save.records_checksum = state.records_checksum;
  // By default the saved bytes begin at the free pointer, the lowest live byte.
  // Save_Page_Around_Sector moves address and sets kept afterwards.
  save.address = state.free_pointer;
  return save;
}

std::uint32_t Sector_Checksum(const std::vector<std::uint8_t> &sector) {
  // The sum covers bytes 0 to 59, so the checksum field at 60 and everything after it stay out of
  // their own sum.
  return Journal_Checksum(std::span(sector).first(page_save_offset::sector_checksum));
}

// The bytes of the save's pieces as the card holds them.
std::vector<std::uint8_t> Read_Pieces(Card_Device &device, const Page_Save &save) {
  // save.bytes must already be sized to the save's length, because Pieces splits that length. The
  // reads fill the buffer piece after piece and skip the kept sector.
  std::vector<std::uint8_t> bytes(save.bytes.size());
  std::uint32_t at = 0;
  for (const auto &[address, length] : save.Pieces()) {
    device.Read(address, bytes.data() + at, length);
    at += length;
  }
  return bytes;
}

// Reads the bytes the save keeps and writes it, flushed.
void Write_Save(Card_Device &device, Page_Save &save) {
  // The pieces are read as they stand now, and Sector is built only after that because it sums the
  // bytes. The sector and the bytes go out in one write, so the copy lands at place + 512, where
  // Find_Garbled_Page reads it.
  save.bytes = Read_Pieces(device, save);
  std::vector<std::uint8_t> written = save.Sector();
  written.insert(written.end(), save.bytes.begin(), save.bytes.end());
  device.Write(save.place, written.data(), static_cast<std::uint32_t>(written.size()));
  device.Sync();
}

} // namespace

std::vector<std::uint8_t> Page_Save::Sector() const {
  std::vector<std::uint8_t> sector(card_sector_size, 0);
  ondrel::CData_Block block(sector);
  block.string(page_save_offset::signature).set(page_signature);
  block.nval32(page_save_offset::entry_count).set(entry_count);
  block.nval32(page_save_offset::free_pointer).set(free_pointer);
  block.nval32(page_save_offset::records_checksum).set(records_checksum);
  block.nval32(page_save_offset::address).set(address);
  block.nval32(page_save_offset::length).set(static_cast<std::uint32_t>(bytes.size()));
  block.nval32(page_save_offset::bytes_checksum).set(Journal_Checksum(bytes));
  block.nval32(page_save_offset::place).set(place);
  block.nval32(page_save_offset::kept).set(kept);
  // This field is set last, after every other field is in the sector, because its checksum is
  // taken over the sector as filled so far.
  block.nval32(page_save_offset::sector_checksum).set(Sector_Checksum(sector));
  return sector;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Page_Save::Pieces() const {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (kept == 0)
    return {{address, length}};
  // The first piece runs from the page start up to kept, and the second resumes one sector past
  // it. Example: address 0x1000, kept 0x1400 and length 0xA00 give the pieces (0x1000, 0x400) and
  // (0x1600, 0x600).
  const std::uint32_t below = kept - address;
  return {{address, below}, {kept + card_sector_size, length - below}};
}

std::string Page_Save::Text() const {
  const std::string what = kept == 0 ? "a run cut short while it wrote the objects below " + Hex8(address)
                                     : "a recovery cut short while it wrote the object header sector at " + Hex8(kept);
  return "the flash page at " + Hex8(Page_Down(address)) + " was garbled by " + what +
         " (a copy of its bytes lies at " + Hex8(place) + ")";
}

Page_Save_Result Save_Page_Below_Objects(Card_Device &device, std::uint64_t new_free) {
  const std::optional<std::uint64_t> card_size = device.Card_Size();
  std::optional<Card_State> state = Read_State(device, Page_Down(new_free));
  // Nothing is saved when there are no objects, when the free pointer lies on a page boundary,
  // when the card's size is unknown, or when the free pointer is at or past the card's end. The
  // place is searched only below the page holding new_free, so the copy stays below every page the
  // new objects write.
  if (!state || state->entry_count == 0 || state->free_pointer % flash_page_size == 0 || !card_size ||
      state->free_pointer >= *card_size)
    return Page_Save_Result::not_needed;
  if (!state->place)
    return Page_Save_Result::no_room;
  state->records_checksum = Records_Checksum(device, state->entry_count);
  Page_Save save = Save_For(*state);
  // The length runs from the free pointer to the next page boundary, cut at the card's end. A free
  // pointer on a boundary or past the end was excluded above, so this length is never 0.
  save.bytes.resize(std::min(Page_Up(save.address), *card_size) - save.address);
  Write_Save(device, save);
  return Page_Save_Result::saved;
}

Page_Save_Result Save_Page_Around_Sector(Card_Device &device, std::uint32_t sector) {
  const std::optional<std::uint64_t> card_size = device.Card_Size();
  const Header_Fields header = Read_Header_Sector(device);
  // Only a sector at or above the free pointer is saved around. The place is then searched below
  // the page that holds the free pointer.
  if (!header.Signed() || !card_size || sector < header.free_pointer)
    return Page_Save_Result::not_needed;
  std::optional<Card_State> state = Read_State(device, Page_Down(header.free_pointer));
  if (!state)
    return Page_Save_Result::not_needed;
  if (!state->place)
    return Page_Save_Result::no_room;
  state->records_checksum = Records_Checksum(device, state->entry_count);
  Page_Save save = Save_For(*state);
  save.address = static_cast<std::uint32_t>(Page_Down(sector));
  save.kept = sector;
  // The length is the whole page from its start, less the kept sector, cut at the card's end.
  // Example: for a page running from P to E with the card ending past E, the length is E - P -
  // 512.
  save.bytes.resize(std::min(Page_Up(sector + std::uint64_t{card_sector_size}), *card_size) - save.address -
                    card_sector_size);
  Write_Save(device, save);
  return Page_Save_Result::saved;
}

std::optional<Page_Save> Find_Garbled_Page(Card_Device &device) {
  const Header_Fields header = Read_Header_Sector(device);
  if (!header.Signed() || header.entry_count == 0)
    return std::nullopt;
  // The limit here is the free pointer itself, while the writing run used Page_Down of its limit.
  // The scan still starts at the same page after the catalogue, because the header must match the
  // one the save was written under.
  std::optional<Card_State> state = Read_State(device, header.free_pointer);
  if (!state || !state->place)
    return std::nullopt;
  std::vector<std::uint8_t> sector(card_sector_size);
  device.Read(static_cast<std::uint32_t>(*state->place), sector.data(), card_sector_size);
  ondrel::CData_Block block(sector);
  const std::uint32_t length = block.nval32(page_save_offset::length).get();
  const std::uint32_t address = block.nval32(page_save_offset::address).get();
  const std::uint32_t kept = block.nval32(page_save_offset::kept).get();
  // The page's bytes from the free pointer on, or around a sector of the
  // object area.
  const bool placed = kept == 0 ? address == state->free_pointer
                                : kept % card_sector_size == 0 && kept >= state->free_pointer &&
                                      address == Page_Down(kept) && kept - address <= length;
  // covered counts the kept sector too, since it lies between the two pieces. The check below,
  // that address and the last covered byte share a page, keeps both pieces and kept inside the one
  // page.
  const std::uint64_t covered = std::uint64_t{length} + (kept == 0 ? 0 : card_sector_size);
  if (std::memcmp(sector.data(), Page_Save::page_signature, std::strlen(Page_Save::page_signature)) != 0 ||
      block.nval32(page_save_offset::sector_checksum).get() != Sector_Checksum(sector) ||
      block.nval32(page_save_offset::place).get() != *state->place ||
      block.nval32(page_save_offset::entry_count).get() != state->entry_count ||
      block.nval32(page_save_offset::free_pointer).get() != state->free_pointer || !placed || length == 0 ||
      covered > flash_page_size || Page_Down(address + covered - 1) != Page_Down(address))
    return std::nullopt;
  // The catalogue is read only after the sector's own checks have passed. A checksum mismatch
  // means a catalogue write followed the save, so the copy no longer counts.
  state->records_checksum = Records_Checksum(device, state->entry_count);
  if (block.nval32(page_save_offset::records_checksum).get() != state->records_checksum)
    return std::nullopt;
  Page_Save save = Save_For(*state);
  save.address = address;
  save.kept = kept;
  save.bytes.resize(length);
  device.Read(save.place + card_sector_size, save.bytes.data(), length);
  // A copy whose bytes fail their checksum is ignored. So is one whose page still holds exactly
  // those bytes, since then the page was not garbled.
  if (Journal_Checksum(save.bytes) != block.nval32(page_save_offset::bytes_checksum).get() ||
      Read_Pieces(device, save) == save.bytes)
    return std::nullopt;
  return save;
}

void Restore_Page(Card_Device &device, const Page_Save &save) {
  // Each piece is written back from its running offset in bytes, which leaves the kept sector
  // untouched. The device is flushed once, after all the pieces.
  std::uint32_t at = 0;
  for (const auto &[address, length] : save.Pieces()) {
    device.Write(address, save.bytes.data() + at, length);
    at += length;
  }
  device.Sync();
}
