// The card's one fixed unit: every transfer to the card, every object's
// allocation and its header sector are counted in sectors of this size. It
// lives here, below the catalogue entries and the card store, because both
// count in it.
#ifndef TESKUIO_SERVICES_CARD_FORMAT_H
#define TESKUIO_SERVICES_CARD_FORMAT_H

#include <cstdint>

constexpr std::uint32_t card_sector_size = 512;

// size rounded up to a multiple of the sector size, in 64 bits so that it
// never wraps.
constexpr std::uint64_t Round_Up_To_Sector(std::uint64_t size) {
  return (size + card_sector_size - 1) / card_sector_size * card_sector_size;
}

// The sectors that size bytes take (fewer than 2^32 for any size a card
// address can reach).
constexpr std::uint32_t Sectors_Of(std::uint64_t size) {
  return static_cast<std::uint32_t>(Round_Up_To_Sector(size) / card_sector_size);
}

#endif
