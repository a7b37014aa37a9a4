// The card's global header: sector 0 with the signature "TeskuCat", the
// number of catalogue records and the free pointer (the lowest card address
// used by objects).
#ifndef TESKUIO_CARD_CARD_HEADER_H
#define TESKUIO_CARD_CARD_HEADER_H

#include <cstdint>
#include <string>
#include <vector>
#include "card/card_records.h"
#include "services/byte_units.h"

class Card_Device;

// What a header with a wrong signature leads to.
enum class Made_Up_Header : std::uint8_t {
  none,         // a fatal error
  one_megabyte, // -x: an empty card whose objects end at 1 MB
  whole_card,   // -X: an empty card whose objects end where the device does
};

class Card_Header {
public:
  static constexpr std::uint32_t header_address = 0;
  static constexpr std::uint32_t header_size = 512;
  static constexpr const char *card_signature = "TeskuCat";
  // Where the objects of a made-up header end: 1 MB.
  static constexpr std::uint32_t fake_free_pointer = megabyte;
  // The highest free pointer of all: the last 512-byte boundary that 32-bit
  // card addresses reach.
  static constexpr std::uint32_t highest_free_pointer = 0xfffffe00;

  // Reads the header sector at address. A wrong signature is a fatal error,
  // with a note on what sector 0 holds and what to do, unless a header is to
  // be made up: then a warning, a note on standard output, and an empty card
  // (dirty, so that it is written at the end) whose objects end at 1 MB, or
  // for whole_card at the device's size (Card_Size), rounded down to a
  // multiple of 512 and at most highest_free_pointer; a device larger than
  // that gets a second warning, and one whose size is not known (neither a
  // block device nor an image file) is a fatal error, and so is a device
  // under 1 MB for whole_card. A sector 0 that holds a partition table, a
  // file system's boot sector or a DFS or ADFS disc image, and a device that
  // still holds object header sectors or a journal of a card whose header
  // sector was lost (card/card_traces.h), get no made-up header (a fatal
  // error) unless over_foreign is set; without a header to make up, the
  // wrong signature's note names what they hold and, for a card's traces,
  // points to --recover.
  Card_Header(Card_Device &device, std::uint32_t address = header_address, std::uint32_t size = header_size,
              Made_Up_Header fake = Made_Up_Header::none, bool over_foreign = false);

  std::uint32_t entry_count() const { return fields_.entry_count; }
  std::uint32_t free_pointer() const { return fields_.free_pointer; }
  const std::string &signature() const { return fields_.signature; }
  // The fields as they stand (made up, or changed by the run).
  const Header_Fields &fields() const { return fields_; }
  bool dirty() const { return dirty_; }

  // Mark the header dirty only when the value changes.
  void Set_Entry_Count(std::uint32_t count);
  void Set_Free_Pointer(std::uint32_t pointer);

  // The header is on the card as it stands (a commit wrote it): clears dirty.
  void Mark_Written() { dirty_ = false; }

  // Writes the header sector (card/card_records) at address 0 and flushes it to the card's stable
  // storage, with progress lines on standard output.
  static void Write_Sector(Card_Device &device, std::uint32_t entry_count, std::uint32_t free_pointer);

private:
  Card_Device &device_;
  std::uint32_t address_;
  std::uint32_t size_;
  bool dirty_ = false;
  Header_Fields fields_;
};

// Makes a new card image file of size bytes (a multiple of 512, from 1 MB
// to 4 GB) that holds an empty card: a header whose objects end where the
// image does (at most at highest_free_pointer), zeros after it. A name
// under which anything exists already is a fatal error, and is never
// replaced; the file appears whole or not at all.
void Create_Card_Image(const std::string &path, std::uint64_t size);

#endif
