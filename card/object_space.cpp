#include "card/object_space.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "card/card_catalogue.h"
#include "card/card_records.h"
#include "services/messages.h"
#include "entries/catalogue_entry.h"

Object_Space::Object_Space(const Card_Catalogue &current, Card_Device &device, std::uint32_t reserved_bytes)
    : device_(device), lowest_(current.lowest()), span_(current.span()), reserved_bytes_(reserved_bytes),
      next_(Area_Start()) {}

Catalogue_Entry &Object_Space::Place_Object(Card_Catalogue &catalogue, std::unique_ptr<Catalogue_Entry> entry) {
  entry->address = static_cast<std::uint32_t>(next_ - entry->Allocated_Size());
  next_ = entry->address - std::uint64_t{card_sector_size};
  return catalogue.Append_Entry(std::move(entry));
}

std::uint64_t Object_Space::Area_Start() const { return lowest_ == 0 ? Card_Device::address_limit : lowest_; }

std::uint64_t Object_Space::New_Free_Address() const {
  const std::uint64_t start = Area_Start();
  return reserved_bytes_ > start ? 0 : start - reserved_bytes_;
}

void Object_Space::Write_Object(const Catalogue_Entry &entry, const std::vector<Data_Piece> &sources) {
  // The data must stay inside the object's allocation, or it would overwrite
  // the object header sector above it.
  if (entry.Data_Length() > Round_Up_To_Sector(entry.size))
    Fatal_Error("cannot write " + Kind_Text(entry, true) + ": its data is larger than its size");
  // The data is reserved in the window first, so that the header sector's
  // place just below it joins the pending run at its lower end.
  device_.Write_Object_Data(entry.address, entry.Data_Length(), sources);

  const std::uint32_t sector_address = entry.address - card_sector_size;
  if (std::uint8_t *place = device_.Reserve_Window(sector_address, card_sector_size))
    std::memset(place, 0, card_sector_size);
  Pending_Header pending{sector_address, {}};
  entry.Write_Record(pending.record.data());
  header_sectors_.push_back(pending);
  dirty_ = true;
}

void Object_Space::Flush() {
  if (!dirty_)
    return;
  device_.Flush_Window();
  device_.Sync();
  // The object header sectors of small objects lie a few sectors apart:
  // rather than one small write each, the run of data between them is read
  // back (it is on the card's stable storage already) and written again with
  // the header sectors in their places, in pieces of at most the window's
  // size. Sectors whose data is rewritten unchanged lose nothing if the
  // write is torn.
  std::sort(header_sectors_.begin(), header_sectors_.end(),
            [](const Pending_Header &a, const Pending_Header &b) { return a.address < b.address; });
  constexpr std::uint64_t largest_gap = 65536;
  const std::uint64_t largest_span = std::max<std::uint64_t>(device_.window_capacity(), card_sector_size);
  std::vector<std::uint8_t> span;
  for (std::size_t first = 0; first < header_sectors_.size();) {
    std::size_t last = first;
    while (last + 1 < header_sectors_.size() &&
           header_sectors_[last + 1].address - (std::uint64_t{header_sectors_[last].address} + card_sector_size) <=
               largest_gap &&
           header_sectors_[last + 1].address + std::uint64_t{card_sector_size} - header_sectors_[first].address <=
               largest_span)
      ++last;
    const std::uint32_t start = header_sectors_[first].address;
    const auto length = static_cast<std::uint32_t>(header_sectors_[last].address + card_sector_size - start);
    span.resize(length);
    if (length > (last - first + 1) * card_sector_size)
      device_.Read(start, span.data(), length);
    for (std::size_t k = first; k <= last; ++k) {
      Encode_Object_Header(std::span(span).subspan(header_sectors_[k].address - start, card_sector_size),
                           header_sectors_[k].record);
    }
    device_.Write(start, span.data(), length);
    first = last + 1;
  }
  device_.Sync();
  header_sectors_.clear();
  dirty_ = false;
}
