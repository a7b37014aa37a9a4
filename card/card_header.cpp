#include "card/card_header.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "card/card_device.h"
#include "services/messages.h"
#include "ondrel/data/data_block.h"

namespace {
// The fields end at offset 24; a smaller header size would not hold them.
constexpr std::uint32_t minimum_header_size = 24;
} // namespace

Card_Header::Card_Header(Card_Device &device, std::uint32_t address, std::uint32_t size, bool fake)
    : device_(device), address_(address), size_(std::max(size, minimum_header_size)) {
  std::vector<std::uint8_t> sector(size_);
  device_.Read(address_, sector.data(), size_);
  ondrel::CData_Read_Block block(sector);
  signature_ = block.string(header_offset::signature).get(8);
  entry_count_ = block.nval32(header_offset::entry_count).get();
  free_pointer_ = block.nval32(header_offset::free_pointer).get();
  if (signature_ == card_signature)
    return;
  if (!fake)
    Fatal_Error("Flash card global header has wrong signature");
  Warning("Flash card global header has wrong signature");
  std::cout << "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n"
               "!! Don't forget to reformat with VOLPREP before any real use !!"
            << std::endl;
  signature_ = card_signature;
  dirty_ = true;
  entry_count_ = 0;
  free_pointer_ = fake_free_pointer;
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
  std::cout << "\n- Flushing flash card global header" << std::endl;
  std::vector<std::uint8_t> sector(size_, 0);
  ondrel::CData_Block block(sector);
  block.string(header_offset::signature).set(signature_);
  block.nval32(header_offset::entry_count).set(entry_count_);
  block.nval32(header_offset::free_pointer).set(free_pointer_);
  device_.Write(address_, sector.data(), size_);
  device_.Sync();
  std::cout << "- Flushing done" << std::endl;
  dirty_ = false;
}

void Card_Header::Flush_If_Dirty() {
  if (dirty_)
    Flush();
}
