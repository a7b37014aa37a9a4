// The unit in which a card's flash memory is programmed. A card takes writes
// in sectors, but programs them a page at a time: a write cut while its page
// is programmed can garble the whole page, not only the sectors written. A
// write that a cut may leave unfinished (a journal, a staged copy) therefore
// lies in pages that hold no byte of the header, the catalogue or a live
// object. Real cards use pages of 4 to 16 KB; placement assumes 4 KB, and
// prefers 16 KB for journals where the free space allows.
#ifndef TESKUIO_CARD_FLASH_PAGES_H
#define TESKUIO_CARD_FLASH_PAGES_H

#include <cstdint>

constexpr std::uint32_t flash_page_size = 4096;
// The largest pages in use: a journal lies in pages of this size where the
// free space allows.
constexpr std::uint32_t large_flash_page_size = 4 * flash_page_size;

constexpr std::uint64_t Page_Down(std::uint64_t address, std::uint64_t page = flash_page_size) {
  return address / page * page;
}
constexpr std::uint64_t Page_Up(std::uint64_t address, std::uint64_t page = flash_page_size) {
  return Page_Down(address + page - 1, page);
}

#endif
