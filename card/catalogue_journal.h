// The catalogue journal: before a run overwrites the catalogue, it puts a
// copy of the new catalogue and header into the card's free space, right
// below the lowest object, and flushes it. Free space has no meaning for
// anything that reads the card, so the card stays readable by everything;
// but a catalogue torn between its old and new form, or one whose header
// never followed it, can then be rebuilt as the run meant it.
//
// Layout, ending at the free pointer P it describes:
//   P - 512                      journal sector: signature "TeskuJnl", the
//                                run's sequence number, the entry count, P,
//                                and two checksums (records, journal sector)
//   P - 512 - R .. P - 512       the records, R = count x 64 rounded up to 512
#ifndef TESKUIO_CARD_CATALOGUE_JOURNAL_H
#define TESKUIO_CARD_CATALOGUE_JOURNAL_H

#include <cstdint>
#include <optional>
#include <vector>

class Card_Device;

namespace journal_offset {
constexpr std::int32_t signature = 0; // "TeskuJnl", no terminator
constexpr std::int32_t sequence = 16;
constexpr std::int32_t entry_count = 20;
constexpr std::int32_t free_pointer = 24;
constexpr std::int32_t records_checksum = 28;
constexpr std::int32_t sector_checksum = 32; // of bytes 0 to 31
} // namespace journal_offset

struct Catalogue_Journal {
  static constexpr const char *journal_signature = "TeskuJnl";

  std::uint32_t sequence = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t free_pointer = 0;
  std::uint32_t records_checksum = 0;
  std::vector<std::uint8_t> records; // entry_count x 64 bytes

  // The bytes the journal occupies below its free pointer.
  static std::uint64_t Length(std::uint32_t entry_count);
};

// The journal sector that ends at free_pointer, its records not read (left
// empty): the fields of a sector whose signature and own checksum are right
// and that names free_pointer, or nothing. Reads one sector.
std::optional<Catalogue_Journal> Read_Journal_Sector(Card_Device &device, std::uint32_t free_pointer);

// The complete journal that ends at free_pointer, or nothing when there is
// none there (no signature, a checksum that does not match, a count that
// does not fit below it or is larger than max_entries, which bounds what a
// forged journal can make the reader hold in memory). Reads the card.
std::optional<Catalogue_Journal> Read_Journal(Card_Device &device, std::uint32_t free_pointer,
                                              std::uint64_t max_entries);

// Writes a journal of the records (in catalogue order) ending at
// free_pointer, with one write, and flushes it to stable storage, when it
// fits between catalogue_end and free_pointer; returns false, having written
// nothing, when it does not. Its sequence number is one more than that of
// the journal found there, or 1. Claims its space on the card first, so a
// host file system without room fails before anything is written.
bool Write_Journal(Card_Device &device, const std::vector<std::uint8_t> &records, std::uint64_t catalogue_end,
                   std::uint32_t free_pointer);

#endif
