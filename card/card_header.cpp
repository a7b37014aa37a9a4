#include "card/card_header.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/card_records.h"
#include "services/card_format.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"
#include "ondrel/data/data_block.h"
#include "services/byte_units.h"

namespace {
// A smaller header size would not hold the fields.
constexpr std::uint32_t minimum_header_size = header_offset::end;

// The size of a made-up card for its note: in MB from 1 MB up, else in KB,
// "(roughly)" when it is not a whole number of them.
std::string Card_Size_Text(std::uint32_t bytes) {
  const std::uint32_t unit = bytes >= megabyte ? megabyte : kilobyte;
  const std::uint64_t units = (std::uint64_t{bytes} + unit / 2) / unit;
  return std::string(bytes % unit == 0 ? "" : "(roughly) ") + std::to_string(units) + (unit == 1024 ? " KB" : " MB");
}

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

// What a sector 0 that is no card header holds, when it is something that
// must not be overwritten by accident: a file system's boot sector or a
// partition table ("a partition table: 1 partition, type 0x0c, 15.9 GB").
// Empty for a blank, zeroed or unknown sector.
std::string Foreign_Contents(std::vector<std::uint8_t> &sector) {
  constexpr std::uint32_t boot_signature = 510, partition_table = 446, partition_entry = 16;
  if (sector.size() < 512)
    return "";
  ondrel::CData_Read_Block block(sector);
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

// Where the objects of a card made up for the whole device end.
std::uint32_t Whole_Card_Free_Pointer(Card_Device &device) {
  const std::optional<std::uint64_t> size = device.Card_Size();
  if (!size)
    Fatal_Error("the size of the flash card at '" + device.device_path() +
                "' is not known, so '-X' cannot make up a header for it");
  if (*size > Card_Header::highest_free_pointer)
    Warning("the flash card at '" + device.device_path() + "' holds " + std::to_string(*size) +
            " bytes, but card addresses end at 4 GB: the made-up header covers the first " +
            std::to_string(Card_Header::highest_free_pointer) + " bytes only");
  const std::uint64_t usable = std::min<std::uint64_t>(*size, Card_Header::highest_free_pointer);
  return static_cast<std::uint32_t>(usable / card_sector_size * card_sector_size);
}
} // namespace

Card_Header::Card_Header(Card_Device &device, std::uint32_t address, std::uint32_t size, Made_Up_Header fake,
                         bool over_foreign)
    : device_(device), address_(address), size_(std::max(size, minimum_header_size)) {
  std::vector<std::uint8_t> sector(size_);
  device_.Read(address_, sector.data(), size_);
  const Header_Fields fields = Decode_Header_Sector(sector);
  signature_ = fields.signature;
  entry_count_ = fields.entry_count;
  free_pointer_ = fields.free_pointer;
  if (fields.Signed())
    return;
  const std::string foreign = address_ == 0 ? Foreign_Contents(sector) : "";
  const std::string option = fake == Made_Up_Header::one_megabyte ? "'-x'" : "'-X'";
  if (fake == Made_Up_Header::none)
    Fatal_Error("Flash card global header has wrong signature",
                foreign.empty() ? "a blank or new card gets a header with '-f -X' (as large as the device) or '-f -x' "
                                  "(1 MB); either discards whatever the device holds"
                                : "sector 0 holds " + foreign + ": is '" + device_.device_path() +
                                      "' the card? '-f -X --yes' would make a card of it and destroy what it holds");
  // A blank sector 0 (a new image, a wiped card) is what '-X' is for: it
  // needs no warning. Anything else there is worth a word.
  const bool blank = std::all_of(sector.begin(), sector.end(), [](std::uint8_t byte) { return byte == 0; });
  if (!(blank && fake == Made_Up_Header::whole_card))
    Warning("Flash card global header has wrong signature");
  if (!foreign.empty() && !over_foreign)
    Fatal_Error("sector 0 holds " + foreign + ", so " + option + " makes up no header over it",
                "is '" + device_.device_path() + "' the card? Nothing was written; with '--yes' as well, " + option +
                    " makes up the header all the same and destroys what sector 0 holds");
  // '-X' covers the whole device, so nothing needs formatting again.
  if (fake == Made_Up_Header::whole_card) {
    free_pointer_ = Whole_Card_Free_Pointer(device_);
    std::cout << "\n!! Making up a header for a " << Card_Size_Text(free_pointer_) << " MMC due to '-X' !!"
              << std::endl;
  } else {
    free_pointer_ = fake_free_pointer;
    std::cout << "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n"
              << "!! Don't forget to reformat with VOLPREP before any real use !!" << std::endl;
  }
  signature_ = card_signature;
  dirty_ = true;
  entry_count_ = 0;
}

void Card_Header::Set_Entry_Count(std::uint32_t count) {
  if (count != entry_count_)
    dirty_ = true;
  entry_count_ = count;
}

void Card_Header::Set_Free_Pointer(std::uint32_t pointer) {
  if (pointer != free_pointer_)
    dirty_ = true;
  free_pointer_ = pointer;
}

void Card_Header::Flush() {
  Write_Sector(device_, entry_count_, free_pointer_);
  dirty_ = false;
}

void Card_Header::Write_Sector(Card_Device &device, std::uint32_t entry_count, std::uint32_t free_pointer) {
  std::cout << "\n- Flushing flash card global header" << std::endl;
  const std::vector<std::uint8_t> sector = Encode_Header_Sector(entry_count, free_pointer);
  device.Write(header_address, sector.data(), header_size);
  device.Sync();
  std::cout << "- Flushing done" << std::endl;
}

void Card_Header::Flush_If_Dirty() {
  if (dirty_)
    Flush();
}

void Create_Card_Image(const std::string &path, std::uint64_t size) {
  if (std::error_code error; std::filesystem::exists(std::filesystem::symlink_status(Host_Path(path), error)))
    Fatal_Error("file '" + path + "' exists already: --create makes a new card image, and never over a file",
                "name a new file; an existing image gets an empty card header with '-f -X' (which discards what "
                "it holds)");
  const auto free_pointer = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Card_Header::highest_free_pointer));
  Host_Output_File image(path, Host_Output_File::New_File{});
  image.Write(Encode_Header_Sector(0, free_pointer).data(), Card_Header::header_size);
  const std::vector<std::uint8_t> zeros(megabyte, 0);
  for (std::uint64_t written = Card_Header::header_size; written < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - written));
    image.Write(zeros.data(), count);
    written += count;
  }
  image.Finish();
}
