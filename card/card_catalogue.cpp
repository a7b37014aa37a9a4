#include "card/card_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <strings.h>

#include "card/card_device.h"
#include "card/catalogue_commit.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "services/messages.h"

namespace {

// Records are read this many at a time, so that memory grows only with what
// the card really holds.
constexpr std::uint32_t records_per_read = 1024;

// What to do about a catalogue that does not fit its card.
const char *const Damaged_Catalogue_Note =
    "'--check' tells what is wrong, changing nothing; '--recover' rebuilds the catalogue from the objects (it "
    "writes only with '--yes')";

[[noreturn]] void Inconsistent() {
  Fatal_Error("Flash card catalogue is inconsistent with free pointer", Damaged_Catalogue_Note);
}

// A fault that a stopped run can leave: fatal, or only a warning for a run
// that reads the card and nothing else.
void Fault(Catalogue_Faults faults, const std::string &text) {
  if (faults == Catalogue_Faults::refuse)
    Fatal_Error(text, Damaged_Catalogue_Note);
  Warning(text + " (the run only reads the card, so it goes on)");
}

// The card space of one object, its header sector included, and the index
// of its record.
struct Object_Extent {
  std::uint64_t start;
  std::uint64_t end;
  std::uint32_t index;
};

// Every object owns its card space. Two records that share space come from a
// damaged catalogue, or from one that was only partly rewritten when a run
// stopped (one object listed twice, another one gone); such a catalogue must
// not pass for a good one.
void Check_Overlaps(std::vector<Object_Extent> &extents, Catalogue_Faults faults) {
  std::sort(extents.begin(), extents.end(), [](const Object_Extent &a, const Object_Extent &b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  for (std::size_t k = 1; k < extents.size(); ++k) {
    const Object_Extent &below = extents[k - 1];
    const Object_Extent &above = extents[k];
    if (below.end > above.start) {
      Fault(faults, "Flash card catalogue entries " + std::to_string(std::min(below.index, above.index)) + " and " +
                        std::to_string(std::max(below.index, above.index)) + " overlap");
      return; // one warning tells what the card is like
    }
  }
}

} // namespace

bool Compare_Entries(const Catalogue_Entry &a, const Catalogue_Entry &b) {
  if (a.type != b.type)
    return a.type < b.type;
  if (a.type == object_type::fs || a.type == object_type::ue) {
    if (a.subtype != b.subtype)
      return a.subtype < b.subtype;
  } else if (const int order = strcasecmp(a.name.c_str(), b.name.c_str()); order != 0) {
    return order < 0;
  }
  return a.deleted() && !b.deleted();
}

Card_Catalogue::Card_Catalogue(Card_Device &device, const Card_Header &header, std::uint32_t start, std::uint32_t count,
                               Catalogue_Faults faults)
    : device_(device), catalogue_start_(start) {
  const std::uint32_t header_free_pointer = header.free_pointer();
  if (count != 0) {
    // Checked before anything is read, in 64 bits, so that a damaged count
    // neither wraps nor asks for a huge buffer.
    const std::uint64_t end = start + std::uint64_t{count} * catalogue_record_size;
    if (end > header_free_pointer) {
      const std::string text =
          "Flash card catalogue of " + std::to_string(count) + " entries reaches past the free pointer";
      // Not even a run that only reads follows it beyond the 32-bit card range.
      if (end > Card_Device::address_limit)
        Fatal_Error(text, Damaged_Catalogue_Note);
      Fault(faults, text);
    }
  }
  // Objects are placed in whole sectors below the free pointer; an unaligned
  // one would put every new object across sector boundaries.
  if (header_free_pointer % card_sector_size != 0) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(header_free_pointer));
    Fault(faults,
          "Flash card global header has a free pointer (" + std::string(text) + ") that is not a multiple of 512");
  }
  if (count != 0) {
    Read_Records(count, header_free_pointer, faults);
  } else {
    lowest_ = header_free_pointer;
    span_ = 0;
  }
  free_pointer_ = header_free_pointer;
  sectors_read_ =
      static_cast<std::uint32_t>(Round_Up_To_Sector(std::uint64_t{count} * catalogue_record_size) / card_sector_size);
}

void Card_Catalogue::Read_Records(std::uint32_t count, std::uint32_t header_free_pointer, Catalogue_Faults faults) {
  entries_.reserve(std::min(count, records_per_read));
  std::vector<std::uint8_t> records(std::size_t{std::min(count, records_per_read)} * catalogue_record_size);
  std::uint64_t lowest_address = Card_Device::address_limit;
  std::uint64_t top = 0;
  std::vector<Object_Extent> extents;
  extents.reserve(entries_.capacity());
  bool unaligned = false; // warned of once
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min(count - done, records_per_read);
    device_.Read(catalogue_start_ + done * catalogue_record_size, records.data(), n * catalogue_record_size);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::unique_ptr<Catalogue_Entry> entry =
          Decode_Record(std::span(records).subspan(std::size_t{i} * catalogue_record_size, catalogue_record_size));
      // Every object header sector lies at or above the free pointer, and
      // every object ends within the 32-bit card range; checking each record
      // keeps all later arithmetic on addresses and sizes from wrapping.
      if (entry->address < std::uint64_t{header_free_pointer} + card_sector_size)
        Inconsistent();
      const std::uint64_t end = entry->address + Round_Up_To_Sector(entry->size);
      if (end > Card_Device::address_limit)
        Fatal_Error("Flash card catalogue entry " + std::to_string(done + i) +
                        " reaches beyond the 4 GB card address range",
                    Damaged_Catalogue_Note);
      if (entry->address % card_sector_size != 0 && !unaligned) {
        Fault(faults, "Flash card catalogue entry " + std::to_string(done + i) +
                          " lies at a card address that is not a multiple of 512");
        unaligned = true;
      }
      lowest_address = std::min<std::uint64_t>(lowest_address, entry->address);
      top = std::max(top, end);
      extents.push_back({entry->address - std::uint64_t{card_sector_size}, end, done + i});
      entries_.push_back(std::move(entry));
    }
    done += n;
  }
  lowest_ = static_cast<std::uint32_t>(lowest_address - card_sector_size);
  if (lowest_ != header_free_pointer)
    Inconsistent();
  Check_Overlaps(extents, faults);
  // An object area that ends exactly at 4 GB gives a top of 0 in 32 bits.
  span_ = static_cast<std::uint32_t>(top - lowest_);
}

std::uint32_t Card_Catalogue::Catalogue_End() const { return catalogue_start_ + entry_count() * catalogue_record_size; }

Catalogue_Entry &Card_Catalogue::Append_Entry(std::unique_ptr<Catalogue_Entry> entry) {
  free_pointer_ = entry->address - card_sector_size;
  entries_.push_back(std::move(entry));
  if (index_)
    Index_Entry(entries_.size() - 1, entries_.back().get());
  dirty_ = true;
  return *entries_.back();
}

void Card_Catalogue::Index_Entry(std::size_t position, Catalogue_Entry *entry) const {
  std::vector<Keyed_Entry> &same = (*index_)[Identity_Key(*entry)];
  const auto place = std::lower_bound(same.begin(), same.end(), position,
                                      [](const Keyed_Entry &keyed, std::size_t at) { return keyed.position < at; });
  same.insert(place, Keyed_Entry{position, entry});
}

std::vector<Catalogue_Entry *> Card_Catalogue::Entries_Keyed_Like(const Catalogue_Entry &pattern) const {
  if (!index_) {
    index_.emplace();
    for (std::size_t position = 0; position < entries_.size(); ++position)
      Index_Entry(position, entries_[position].get());
  }
  std::vector<Catalogue_Entry *> found;
  if (const auto same = index_->find(Identity_Key(pattern)); same != index_->end())
    for (const Keyed_Entry &keyed : same->second)
      found.push_back(keyed.entry);
  return found;
}

void Card_Catalogue::Mark_Deleted(Catalogue_Entry &entry) {
  entry.flags |= deleted_flag;
  dirty_ = true;
}

void Card_Catalogue::Rename_Entry(Catalogue_Entry &entry, const std::string &new_name) {
  if (index_) {
    std::vector<Keyed_Entry> &same = (*index_)[Identity_Key(entry)];
    const auto keyed =
        std::find_if(same.begin(), same.end(), [&entry](const Keyed_Entry &k) { return k.entry == &entry; });
    if (keyed != same.end()) {
      const std::size_t position = keyed->position;
      same.erase(keyed);
      entry.name = new_name;
      Index_Entry(position, &entry);
    }
  }
  entry.name = new_name;
  dirty_ = true;
}

void Card_Catalogue::For_Each_Entry(const std::function<void(const Catalogue_Entry &)> &visit) const {
  for (const auto &entry : entries_)
    visit(*entry);
}

void Card_Catalogue::Sort() {
  index_.reset();
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto &a, const auto &b) { return Compare_Entries(*a, *b); });
}

std::vector<std::uint8_t> Card_Catalogue::Records() const {
  std::vector<std::uint8_t> records(entries_.size() * catalogue_record_size);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    entries_[i]->Write_Record(records.data() + i * catalogue_record_size);
  return records;
}

void Card_Catalogue::Commit(Card_Header &header, std::uint32_t journal_sequence) {
  if (!dirty_ && !header.dirty())
    return;
  Catalogue_Commit commit;
  commit.write_catalogue = dirty_;
  commit.write_header = header.dirty();
  if (dirty_) {
    Sort();
    commit.records = Records();
  }
  commit.entry_count = entry_count();
  commit.free_pointer = header.free_pointer();
  commit.old_area_sectors = sectors_read_;
  commit.journal_sequence = journal_sequence;
  Commit_Catalogue(device_, commit);
  sectors_read_ = std::max(sectors_read_, Sectors_Of(std::uint64_t{entry_count()} * catalogue_record_size));
  dirty_ = false;
  header.Mark_Written();
}

void Card_Catalogue::Write_Area(Card_Device &device, const std::vector<std::uint8_t> &records, std::uint32_t sectors) {
  std::cout << "\n- Flushing flash card catalogue" << std::endl;
  // The whole area in whole sectors, built in memory and written with one
  // request: no sector of it is ever half-changed on the card, and none is
  // read back between two writes.
  const std::uint64_t area_length =
      std::max(Round_Up_To_Sector(records.size()), std::uint64_t{sectors} * card_sector_size);
  if (catalogue_address + area_length > Card_Device::address_limit)
    Fatal_Error("Flash card catalogue of " + std::to_string(records.size() / catalogue_record_size) +
                " entries reaches beyond the 4 GB card address range");
  std::vector<std::uint8_t> area(area_length, 0);
  std::copy(records.begin(), records.end(), area.begin());
  device.Write(catalogue_address, area.data(), static_cast<std::uint32_t>(area_length));
  device.Sync();
  std::cout << "- Flushing done" << std::endl;
}

void Card_Catalogue::List() const {
  std::cout << "\nCatalogue listing :\n" << std::endl;
  for (const auto &entry : entries_)
    std::cout << entry->Describe(listing_template) << std::endl;
  if (entries_.empty())
    std::cout << "<no entries>" << std::endl;
}
