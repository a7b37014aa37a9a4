// The page save: a copy of the live bytes of a flash page (card/flash_pages.h)
// that a run must write into although it does not change them. New objects
// go right below the lowest object; unless its header sector lies on a page
// boundary, the top of the new objects shares a page with it, and a cut
// while that page is programmed can garble the old object's header sector
// and data with it. So before the first byte of new object data, a run
// copies the live bytes of that page (from the free pointer to the page's
// end) into free space, in a page of its own, and flushes the copy.
//
// --recover --yes does the same before it writes a lost object header sector
// anew into a page of object data: the other bytes of that page are saved.
//
// The copy counts only while the card's header and catalogue are the ones
// it was written under (a run that finished has changed them), its bytes
// match their checksum, and the page no longer holds them: then the card
// holds a garbled page that no catalogue write has followed. Every run that
// writes stops on it, --check reports it, and --recover --yes writes the
// bytes back first.
//
// Where it lies: at the first page boundary after the catalogue area of the
// header's count and after every catalogue journal found there, so that it
// never touches a journal the card may still need; one page, below the
// pages of the new objects. The place follows from the card as it stands,
// so every run finds it with one read.
//   place        page save sector (page_save_offset below)
//   place + 512  the saved bytes, at most a page less one sector
#ifndef TESKUIO_CARD_PAGE_SAVE_H
#define TESKUIO_CARD_PAGE_SAVE_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Card_Device;

namespace page_save_offset {
constexpr std::int32_t signature = 0; // "TeskuPag", no terminator
constexpr std::int32_t entry_count = 16;
constexpr std::int32_t free_pointer = 20;
constexpr std::int32_t records_checksum = 24; // of the catalogue records then
constexpr std::int32_t address = 28;          // of the saved bytes
constexpr std::int32_t length = 32;
constexpr std::int32_t bytes_checksum = 36;
constexpr std::int32_t place = 40;           // card address of this sector
constexpr std::int32_t kept = 44;            // a sector of the page the run rewrites; 0: none
constexpr std::int32_t sector_checksum = 60; // of bytes 0 to 59
} // namespace page_save_offset

struct Page_Save {
  static constexpr const char *page_signature = "TeskuPag";

  std::uint32_t place = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t free_pointer = 0;
  std::uint32_t records_checksum = 0;
  std::uint32_t address = 0;
  // A sector within the page that the run writes anew: neither saved nor
  // compared nor written back (0: none). The saved bytes are those of the
  // page from address on without it.
  std::uint32_t kept = 0;
  std::vector<std::uint8_t> bytes;

  // Where the bytes saved lie on the card: one piece, or two around kept.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Pieces() const;

  std::vector<std::uint8_t> Sector() const;
  // "the page at 0x000ee000 was garbled by a run cut short while it wrote
  // the objects below 0x000ee400 (a copy of its live bytes lies at ...)".
  std::string Text() const;
};

enum class Page_Save_Result : std::uint8_t {
  not_needed, // no live byte shares a page with the new objects
  saved,
  no_room, // free space below the new objects holds no page for the copy
};
// Before a run writes new objects down to new_free below the lowest object:
// saves the live bytes of the page they share with it, flushed.
Page_Save_Result Save_Page_Below_Objects(Card_Device &device, std::uint64_t new_free);

// Before --recover --yes writes a lost object header sector anew: saves the
// other bytes of its page, flushed.
Page_Save_Result Save_Page_Around_Sector(Card_Device &device, std::uint32_t sector);

// The page save a run cut short left, when the page no longer holds the
// bytes it saved and the card is still as that run found it.
std::optional<Page_Save> Find_Garbled_Page(Card_Device &device);
// Writes the saved bytes back, flushed.
void Restore_Page(Card_Device &device, const Page_Save &save);

#endif
