/*
 * Reads a stretch of the card chunk by chunk and hands each whole sector to a visitor, which may
 * send the scan on from another address.
 */
#include "check/sector_scan.h"

#include <algorithm>
#include <vector>

#include "card/card_device.h"
#include "services/card_format.h"

void Scan_Sectors(Card_Device &device, std::uint64_t from, std::uint64_t to, const Sector_Visitor &visit) {
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = Round_Up_To_Sector(from); at + card_sector_size <= to;) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sector_scan_chunk, (to - at) / card_sector_size * card_sector_size));
    chunk.resize(length);
    device.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    std::uint64_t next = at + length;
    for (std::uint32_t k = 0; k < length; k += card_sector_size)
      if (const std::optional<std::uint64_t> skip = visit(at + k, std::span(chunk).subspan(k, card_sector_size))) {
        // A skip stops the visits in this chunk, and the next read starts at the address given,
        // which is not rounded to a sector here.
        next = *skip;
        break;
      }
    at = next;
  }
}
