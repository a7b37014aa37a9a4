// The unit in which a card's flash memory is programmed. A card takes writes
// in sectors, but programs them a page at a time: a write cut while its page
// is programmed can garble the whole page, not only the sectors written. A
// write that a cut may leave unfinished (a journal, a staged copy) therefore
// lies in pages that hold no byte of the header, the catalogue or a live
// object. Real cards use pages of 4 to 16 KB; 4 KB is what placement assumes.
#ifndef TESKUIO_CARD_FLASH_PAGES_H
#define TESKUIO_CARD_FLASH_PAGES_H

#include <cstdint>

constexpr std::uint32_t flash_page_size = 4096;

constexpr std::uint64_t Page_Down(std::uint64_t address) { return address / flash_page_size * flash_page_size; }
constexpr std::uint64_t Page_Up(std::uint64_t address) { return Page_Down(address + flash_page_size - 1); }

#endif
