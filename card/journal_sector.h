// What the two journal sectors (card/catalogue_journal.h, card/move_journal.h)
// share: their checksum, the checks a sector passes before it is believed,
// and a table of numeric fields (offset, member) through which each journal
// is both encoded and decoded, so that every field is named once.
#ifndef TESKUIO_CARD_JOURNAL_SECTOR_H
#define TESKUIO_CARD_JOURNAL_SECTOR_H

#include <cstdint>
#include <span>

#include "ondrel/data/data_block.h"

// FNV-1a over the bytes: cheap, and enough to tell bytes that were written
// completely from bytes that were not. Bytes that come in parts: each part's
// checksum goes on from the one before.
constexpr std::uint32_t journal_checksum_start = 2166136261u;
inline std::uint32_t Journal_Checksum(std::span<const std::uint8_t> bytes, std::uint32_t hash = journal_checksum_start) {
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

// Which check a journal sector failed, in the order they are made.
enum class Sector_Check : std::uint8_t {
  sound,
  no_signature, // not a journal sector at all
  bad_checksum, // its signature is there, its bytes do not match their checksum: torn while written
  bad_field,    // whole, but it names something no run writes (or lies where it does not say)
};

// A decoded journal sector: the journal only when check is sound.
template <typename Journal>
struct Decoded_Journal {
  Sector_Check check = Sector_Check::no_signature;
  Journal journal{};
  bool Sound() const { return check == Sector_Check::sound; }
};

// One 32-bit little-endian field of a journal sector.
template <typename Journal>
struct Journal_Field {
  std::int32_t offset;
  std::uint32_t Journal::*member;
};

template <typename Journal>
void Encode_Fields(ondrel::CData_Block &block, const Journal &journal, std::span<const Journal_Field<Journal>> fields) {
  for (const Journal_Field<Journal> &field : fields)
    block.nval32(field.offset).set(journal.*field.member);
}

template <typename Journal>
void Decode_Fields(ondrel::CData_Read_Block &block, Journal &journal,
                   std::span<const Journal_Field<Journal>> fields) {
  for (const Journal_Field<Journal> &field : fields)
    journal.*field.member = block.nval32(field.offset).get();
}

#endif
