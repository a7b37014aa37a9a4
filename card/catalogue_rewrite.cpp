/*
 * Replaces a card's catalogue and header with a rebuilt entry list. The entries are sorted and
 * laid out as one sector-padded area, and a header is built beside it. Only then does anything
 * touch the card, in this order: claim the space, write the journal, write and flush the
 * catalogue, write and flush the header.
 */
#include "card/catalogue_rewrite.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_journal.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"
#include "services/messages.h"
#include "services/signals_held.h"

void Write_Recovered_Catalogue(Card_Device &device, Card_Catalogue::Entry_List entries, std::uint32_t free_pointer) {
  // Sorting here puts the rebuilt entries in the same order as every catalogue write.
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return Compare_Entries(*a, *b); });
  const std::uint64_t records_length = std::uint64_t{entries.size()} * catalogue_record_size;
  const std::uint64_t area_length = Round_Up_To_Sector(records_length);
  // The check uses the records alone. For example, 3 entries take 3 × catalogue_record_size bytes
  // from catalogue_address, and those bytes must end at or below free_pointer. The fatal error
  // comes before any write.
  if (Card_Catalogue::catalogue_address + records_length > free_pointer)
    Fatal_Error("the recovered catalogue of " + std::to_string(entries.size()) +
                " entries does not fit below the lowest object");
  std::vector<std::uint8_t> area(area_length, 0);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i]->Write_Record(area.data() + i * catalogue_record_size);

  std::vector<std::uint8_t> header(Card_Header::header_size, 0);
  ondrel::CData_Block block(header);
  block.string(header_offset::signature).set(Card_Header::card_signature);
  block.nval32(header_offset::entry_count).set(static_cast<std::uint32_t>(entries.size()));
  block.nval32(header_offset::free_pointer).set(free_pointer);

  // Claiming the whole header-to-catalogue span first makes an image file's host file system fail
  // for lack of room before the card is changed.
  device.Claim(Card_Header::header_address, Card_Catalogue::catalogue_address + area_length);
  const Signals_Held held;
  // A fresh journal replaces whatever journal lies below the objects, so that
  // the card checks clean and a recovery cut short can be recovered again.
  if (!entries.empty())
    Write_Journal(device,
                  std::vector<std::uint8_t>(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(records_length)),
                  Card_Catalogue::catalogue_address + records_length, free_pointer);
  std::cout << "\n- Flushing flash card catalogue" << std::endl;
  // The catalogue is flushed before the header is written, so a header naming the new count never
  // reaches the card ahead of its records.
  device.Write(Card_Catalogue::catalogue_address, area.data(), static_cast<std::uint32_t>(area_length));
  device.Sync();
  std::cout << "- Flushing done\n\n- Flushing flash card global header" << std::endl;
  device.Write(Card_Header::header_address, header.data(), Card_Header::header_size);
  device.Sync();
  std::cout << "- Flushing done" << std::endl;
}
