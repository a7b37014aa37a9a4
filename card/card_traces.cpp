#include "card/card_traces.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "card/card_device.h"
#include "card/card_records.h"
#include "card/catalogue_journal.h"
#include "card/move_journal.h"
#include "ondrel/data/data_block.h"
#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "services/byte_units.h"
#include "services/card_format.h"

namespace {

// How much of each end of the device the look for a card's traces reads.
constexpr std::uint64_t trace_window = 2 * megabyte;
// How many sectors named by catalogue records it reads besides.
constexpr std::uint32_t named_sectors_read = 64;

// A size for people, in decimal units as disks are sold: "15.9 GB".
std::string Disk_Size_Text(std::uint64_t bytes) {
  const char *units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// A file system's boot sector or a partition table in sector 0.
std::string PC_Contents(std::span<const std::uint8_t> sector) {
  constexpr std::uint32_t boot_signature = 510, partition_table = 446, partition_entry = 16;
  if (sector.size() < 512)
    return "";
  std::vector<std::uint8_t> bytes(sector.begin(), sector.begin() + 512);
  ondrel::CData_Read_Block block(bytes);
  if (block.nval16(boot_signature).get() != 0xAA55)
    return "";
  if (block.string(3).get(8) == "NTFS    ")
    return "an NTFS file system";
  if (block.string(3).get(8) == "EXFAT   ")
    return "an exFAT file system";
  if (block.string(82).get(5) == "FAT32" || block.string(54).get(5) == "FAT12" || block.string(54).get(5) == "FAT16")
    return "a FAT file system";
  std::uint32_t partitions = 0;
  std::uint64_t sectors = 0;
  std::string types;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const auto entry = static_cast<std::int32_t>(partition_table + k * partition_entry);
    const std::uint32_t status = block.nval8(entry).get();
    const std::uint32_t type = block.nval8(entry + 4).get();
    if (status != 0 && status != 0x80)
      return ""; // no partition table: a boot sector of something else
    if (type == 0)
      continue;
    if (type == 0xEE)
      return "a GPT partition table";
    ++partitions;
    sectors += block.nval32(entry + 12).get();
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(type));
    if (types.find(text) == std::string::npos)
      types += (types.empty() ? "" : ", ") + std::string(text);
  }
  if (partitions == 0)
    return "";
  return "a partition table: " + std::to_string(partitions) + (partitions == 1 ? " partition" : " partitions") +
         (types.find(',') == std::string::npos ? ", type " : ", types ") + types + ", " + Disk_Size_Text(sectors * 512);
}

// A DFS catalogue in sectors 0 and 1 that the filing system's check passes:
// a title of printable characters (or NULs), a file count in whole entries,
// a disc of at least the catalogue's two sectors and at most a side of 800,
// and files that lie inside it, one after the other. A blank sector 0
// declares no sectors.
bool DFS_Image(std::span<const std::uint8_t> start) {
  constexpr std::uint32_t sector = 256;
  if (start.size() < 2 * sector)
    return false;
  auto printable = [](std::uint8_t c) { return c == 0 || (c >= 0x20 && c < 0x7F); };
  if (!std::all_of(start.begin(), start.begin() + 8, printable) ||
      !std::all_of(start.begin() + sector, start.begin() + sector + 4, printable))
    return false;
  if ((start[sector + 5] & 7) != 0)
    return false;
  const std::uint32_t sectors = ((start[sector + 6] & 3u) << 8) | start[sector + 7];
  if (sectors < 2 || sectors > ondrel::CDFS_Drive::maximum_sectors * 2)
    return false;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(start.size(), ondrel::CDFS_Drive::maximum_bytes));
  ondrel::CDFS_Drive drive(start.data(), size, 0, false);
  return drive.check() == ondrel::Drive_Error::none;
}

// An ADFS disc whose root directory at 0x200 carries its signature at both
// ends and whose map and directories the filing system's check passes.
bool ADFS_Image(std::span<const std::uint8_t> start) {
  constexpr std::size_t root = 0x200, root_end = 0x6FB;
  if (start.size() < ondrel::CADFS_Drive::minimum_bytes)
    return false;
  const std::string first(start.begin() + root + 1, start.begin() + root + 5);
  const std::string last(start.begin() + root_end, start.begin() + root_end + 4);
  if ((first != "Hugo" && first != "Nick") || last != first)
    return false;
  ondrel::CADFS_Drive drive(start.data(), static_cast<std::uint32_t>(start.size()), 0, false);
  return drive.check() == ondrel::Drive_Error::none;
}

} // namespace

std::string Foreign_Contents(Card_Device &device) {
  // Whole sectors only: a last sector that the device holds in part is not read.
  const std::uint64_t size = device.Card_Size().value_or(card_sector_size) / card_sector_size * card_sector_size;
  std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min(size, trace_window)));
  if (start.size() < card_sector_size)
    return "";
  device.Read(0, start.data(), static_cast<std::uint32_t>(start.size()));
  if (std::string pc = PC_Contents(start); !pc.empty())
    return pc;
  if (DFS_Image(start))
    return "a DFS disc image";
  if (ADFS_Image(start))
    return "an ADFS disc image";
  return "";
}

std::string Card_Traces(Card_Device &device) {
  const std::optional<std::uint64_t> known = device.Card_Size();
  if (!known)
    return "";
  const std::uint64_t top = std::min(*known, Card_Device::address_limit) / card_sector_size * card_sector_size;
  bool objects = false;
  bool journal = false;
  auto look = [&](std::uint64_t place, std::span<const std::uint8_t> sector) {
    if (Decode_Journal_Sector(sector, place).Sound()) {
      journal = true;
      return;
    }
    if (const Decoded_Journal<Move_Journal> move = Move_Journal::Decode(sector.data());
        move.Sound() && move.journal.Place() == place) {
      journal = true;
      return;
    }
    const std::unique_ptr<Catalogue_Entry> copy = Decode_Object_Header(sector);
    if (copy && copy->type != 0 && copy->address == place + card_sector_size &&
        copy->address + std::uint64_t{copy->Allocated_Size()} <= top)
      objects = true;
  };
  auto scan = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    device.Read(static_cast<std::uint32_t>(from), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t at = 0; at + card_sector_size <= bytes.size(); at += card_sector_size)
      look(from + at, std::span(bytes).subspan(at, card_sector_size));
    return bytes;
  };
  const std::uint64_t low_end = std::min(top, trace_window);
  if (low_end <= card_sector_size)
    return "";
  const std::vector<std::uint8_t> low = scan(card_sector_size, low_end);
  const std::uint64_t high_start = std::max(low_end, top > trace_window ? top - trace_window : 0);
  if (high_start < top)
    scan(high_start, top);
  // The records of a catalogue that lost only its header name sectors in
  // between: a few of them are read.
  std::uint32_t read = 0;
  for (std::size_t at = 0; at + catalogue_record_size <= low.size() && read < named_sectors_read && !objects;
       at += catalogue_record_size) {
    const std::unique_ptr<Catalogue_Entry> record = Decode_Record(std::span(low).subspan(at, catalogue_record_size));
    if (record->type == 0)
      break;
    const std::uint64_t place = std::uint64_t{record->address} - card_sector_size;
    if (record->address % card_sector_size != 0 || record->address < 2 * card_sector_size ||
        (place >= card_sector_size && place < low_end) || (place >= high_start && place < top) ||
        record->address + std::uint64_t{record->Allocated_Size()} > top)
      continue;
    std::vector<std::uint8_t> sector(card_sector_size);
    device.Read(static_cast<std::uint32_t>(place), sector.data(), card_sector_size);
    look(place, sector);
    ++read;
  }
  if (objects)
    return journal ? "object header sectors and a journal of a card" : "object header sectors of a card";
  return journal ? "a journal of a card" : "";
}
