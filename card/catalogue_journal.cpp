#include "card/catalogue_journal.h"

#include <cstring>
#include <span>

#include "card/card_device.h"
#include "ondrel/data/data_block.h"
#include "services/card_format.h"

namespace {

// FNV-1a over the bytes: cheap, and enough to tell a journal that was
// written completely from one that was not.
std::uint32_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

constexpr std::uint32_t record_size = 64;

} // namespace

std::uint64_t Catalogue_Journal::Length(std::uint32_t entry_count) {
  return card_sector_size + Round_Up_To_Sector(std::uint64_t{entry_count} * record_size);
}

std::optional<Catalogue_Journal> Read_Journal_Sector(Card_Device &device, std::uint32_t free_pointer) {
  if (free_pointer < 2 * card_sector_size || free_pointer % card_sector_size != 0)
    return std::nullopt;
  std::vector<std::uint8_t> sector(card_sector_size);
  device.Read(free_pointer - card_sector_size, sector.data(), card_sector_size);
  ondrel::CData_Read_Block block(sector);
  if (std::memcmp(sector.data(), Catalogue_Journal::journal_signature,
                  std::strlen(Catalogue_Journal::journal_signature)) != 0 ||
      block.nval32(journal_offset::sector_checksum).get() !=
          Checksum(std::span(sector).first(journal_offset::sector_checksum)))
    return std::nullopt;
  Catalogue_Journal journal;
  journal.sequence = block.nval32(journal_offset::sequence).get();
  journal.entry_count = block.nval32(journal_offset::entry_count).get();
  journal.free_pointer = block.nval32(journal_offset::free_pointer).get();
  journal.records_checksum = block.nval32(journal_offset::records_checksum).get();
  if (journal.free_pointer != free_pointer)
    return std::nullopt;
  return journal;
}

std::optional<Catalogue_Journal> Read_Journal(Card_Device &device, std::uint32_t free_pointer,
                                              std::uint64_t max_entries) {
  std::optional<Catalogue_Journal> journal = Read_Journal_Sector(device, free_pointer);
  if (!journal || journal->entry_count > max_entries || Catalogue_Journal::Length(journal->entry_count) > free_pointer)
    return std::nullopt;
  const std::uint64_t length = Catalogue_Journal::Length(journal->entry_count);
  journal->records.resize(std::size_t{journal->entry_count} * record_size);
  device.Read(static_cast<std::uint32_t>(free_pointer - length), journal->records.data(),
              static_cast<std::uint32_t>(journal->records.size()));
  if (journal->records_checksum != Checksum(journal->records))
    return std::nullopt;
  return journal;
}

bool Write_Journal(Card_Device &device, const std::vector<std::uint8_t> &records, std::uint64_t catalogue_end,
                   std::uint32_t free_pointer) {
  const auto count = static_cast<std::uint32_t>(records.size() / record_size);
  const std::uint64_t length = Catalogue_Journal::Length(count);
  if (free_pointer % card_sector_size != 0 || Round_Up_To_Sector(catalogue_end) + length > free_pointer)
    return false;
  const std::optional<Catalogue_Journal> previous = Read_Journal_Sector(device, free_pointer);
  std::vector<std::uint8_t> bytes(length, 0);
  std::memcpy(bytes.data(), records.data(), records.size());
  const std::span<std::uint8_t> sector = std::span(bytes).last(card_sector_size);
  ondrel::CData_Block block(sector);
  block.string(journal_offset::signature).set(Catalogue_Journal::journal_signature);
  block.nval32(journal_offset::sequence).set(previous ? previous->sequence + 1 : 1);
  block.nval32(journal_offset::entry_count).set(count);
  block.nval32(journal_offset::free_pointer).set(free_pointer);
  block.nval32(journal_offset::records_checksum).set(Checksum(records));
  block.nval32(journal_offset::sector_checksum).set(Checksum(sector.first(journal_offset::sector_checksum)));
  const auto start = static_cast<std::uint32_t>(free_pointer - length);
  device.Claim(start, length);
  device.Write(start, bytes.data(), static_cast<std::uint32_t>(length));
  device.Sync();
  return true;
}
