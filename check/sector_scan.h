// One pass over a stretch of the card, sector by sector, as checking and
// recovering search it for object header sectors and journals.
#ifndef TESKUIO_CHECK_SECTOR_SCAN_H
#define TESKUIO_CHECK_SECTOR_SCAN_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include "services/byte_units.h"

class Card_Device;

// The card is read this many bytes at a time.
constexpr std::uint32_t sector_scan_chunk = megabyte;

// What a visit tells the scan: nothing to go on with the next sector, or an
// address to go on from (one past the sectors it may skip, such as those of
// an object found).
using Sector_Visitor =
    std::function<std::optional<std::uint64_t>(std::uint64_t place, std::span<const std::uint8_t> sector)>;

// Visits every whole 512-byte sector from `from` (rounded up to a sector)
// that ends at or below `to`, in ascending order, each with its card address;
// reads the card in chunks of sector_scan_chunk. A visit that names an
// address goes on from there with a new read.
void Scan_Sectors(Card_Device &device, std::uint64_t from, std::uint64_t to, const Sector_Visitor &visit);

#endif
