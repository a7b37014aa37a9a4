#include <algorithm>
#include <iostream>

#include "card/card_catalogue.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "check/card_recovery.h"
#include "check/sector_scan.h"
#include "entries/object_kind.h"
#include "services/hex_text.h"
#include "services/messages.h"

void Card_Recovery::Read_Header() {
  if (card_top_ < Card_Header::header_size)
    Fatal_Error("the card is smaller than its header sector");
  const std::uint64_t catalogue_end =
      Card_Catalogue::catalogue_address + std::uint64_t{header_.entry_count} * catalogue_record_size;
  header_usable_ = header_.Signed() && header_.free_pointer <= card_top_ && header_.free_pointer % card_sector_size == 0 &&
                   catalogue_end <= header_.free_pointer;
  std::cout << "\nHeader            : "
            << (header_usable_ ? "usable"
                : header_.Signed()   ? "damaged"
                               : "no signature 'TeskuCat'")
            << "\n";
}

// Whatever of the old catalogue can still be read, from the catalogue area
// alone: the records the header counts, and after them (or, without a
// usable count, from the start) every record up to the first one of type 0,
// which a run that stopped after its catalogue but before its header leaves
// behind. Records are never read past the free pointer of a usable header
// (the objects begin there: an exactly full card has its lowest object
// header sector right after its last record), nor, past the count, from a
// sector that holds an object header sector or a journal (stale records in
// free space that run into the objects end there). Records after the count
// of a usable header only lend names and deleted flags to objects found,
// and only when no journal tells better; a record of garbage matches no
// object.
void Card_Recovery::Read_Old_Records() {
  const std::uint64_t end = header_usable_ ? header_.free_pointer : card_top_;
  const std::uint64_t room = end > Card_Catalogue::catalogue_address
                                 ? (end - Card_Catalogue::catalogue_address) / catalogue_record_size
                                 : 0;
  const bool counted = header_.Signed() && header_.entry_count <= room;
  const std::uint32_t count = counted ? header_.entry_count : 0;
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{count} + max_guessed_records, room));
  // Whole sectors, so that each sector past the count is looked at whole.
  constexpr std::uint32_t records_per_sector = card_sector_size / catalogue_record_size;
  std::vector<std::uint8_t> records;
  for (std::uint32_t done = 0; done < limit;) {
    const std::uint32_t n = std::min<std::uint32_t>(limit - done, sector_scan_chunk / catalogue_record_size);
    const std::uint64_t from = Card_Catalogue::catalogue_address + std::uint64_t{done} * catalogue_record_size;
    records.assign(static_cast<std::size_t>(
                       std::min<std::uint64_t>(Round_Up_To_Sector(std::uint64_t{n} * catalogue_record_size),
                                               card_top_ - from)),
                   0);
    device_.Read(static_cast<std::uint32_t>(from), records.data(), static_cast<std::uint32_t>(records.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::span<const std::uint8_t> bytes = std::span(records).subspan(std::size_t{i} * catalogue_record_size);
      Old_Record record;
      record.number = done + i + 1;
      record.entry = Decode_Record(bytes);
      record.counted = record.number <= count;
      if (record.entry->type == 0 && !record.counted)
        return;
      // The journal right after the catalogue, and an object header sector,
      // are no catalogue records.
      const std::uint64_t address = from + std::uint64_t{i} * catalogue_record_size;
      if (!record.counted && i % records_per_sector == 0 && bytes.size() >= card_sector_size &&
          (Decode_Journal_Sector(bytes.first(card_sector_size), address).Sound() ||
           Decode_Object_Header(bytes.first(card_sector_size))))
        return;
      old_.push_back(std::move(record));
    }
    done += n;
  }
}

// Where the damaged catalogue ends, as far as it can be read.
std::uint64_t Card_Recovery::Catalogue_End() const {
  return Card_Catalogue::catalogue_address + std::uint64_t{old_.size()} * catalogue_record_size;
}

// Every sector after the catalogue, once: the object header sectors that
// name the sector right above them, and the journal sectors that lie where
// their own counts put them.
void Card_Recovery::Scan() {
  const std::uint64_t from = std::min(Round_Up_To_Sector(Catalogue_End()), card_top_);
  Scan_Sectors(device_, from, card_top_, [this](std::uint64_t place, std::span<const std::uint8_t> sector) {
    if (Decoded_Journal<Catalogue_Journal> decoded = Decode_Journal_Sector(sector, place); decoded.Sound()) {
      highest_sequence_ = std::max(highest_sequence_, decoded.journal.sequence);
      journals_.push_back(std::move(decoded.journal));
      return std::optional<std::uint64_t>();
    }
    std::unique_ptr<Catalogue_Entry> copy = Decode_Object_Header(sector);
    if (copy && copy->type != 0 && copy->address == place + card_sector_size &&
        copy->address + std::uint64_t{copy->Allocated_Size()} <= card_top_)
      found_.push_back({place, std::move(copy)});
    return std::optional<std::uint64_t>();
  });
}

// An object that the catalogue of a usable header names with a sound record
// (a known kind, in the object area, sharing no space with another counted
// record or another object found) keeps its place when its object header
// sector was lost: unreadable, or holding the copy of another object that
// no counted record names. Its header sector is written anew from the
// record. Without such a catalogue, only header sectors tell of objects.
void Card_Recovery::Keep_Lost_Headers() {
  if (!header_usable_)
    return;
  using Extent = std::pair<std::uint64_t, std::uint64_t>;
  auto extent_of = [](const Catalogue_Entry &entry) {
    return Extent{entry.address - std::uint64_t{card_sector_size},
                  entry.address + std::uint64_t{entry.Allocated_Size()}};
  };
  // Extents sorted by start, with the highest end among those before each:
  // how many share a byte with an extent, in logarithmic time.
  struct Extents {
    std::vector<Extent> list;
    std::vector<std::uint64_t> reach; // reach[k]: the highest end of list[0..k)
    void Prepare() {
      std::sort(list.begin(), list.end());
      reach.assign(list.size() + 1, 0);
      for (std::size_t k = 0; k < list.size(); ++k)
        reach[k + 1] = std::max(reach[k], list[k].second);
    }
    std::size_t Sharing(const Extent &extent) const {
      const auto first = std::lower_bound(list.begin(), list.end(), Extent{extent.first, 0});
      const auto last = std::lower_bound(list.begin(), list.end(), Extent{extent.second, 0});
      const auto below = static_cast<std::size_t>(first - list.begin());
      return static_cast<std::size_t>(last - first) + (reach[below] > extent.first ? 1 : 0);
    }
  };
  Extents counted;
  for (const Old_Record &record : old_)
    if (record.counted && record.entry->type != 0 && record.entry->address >= card_sector_size)
      counted.list.push_back(extent_of(*record.entry));
  counted.Prepare();
  Extents found;
  for (const Found_Object &object : found_)
    found.list.emplace_back(object.place, object.End());
  found.Prepare();
  std::vector<Found_Object> kept;
  for (const Old_Record &record : old_) {
    const Catalogue_Entry &entry = *record.entry;
    if (!record.counted || entry.type == 0 || !Known_Kind(entry) || entry.address % card_sector_size != 0 ||
        entry.address < std::uint64_t{header_.free_pointer} + card_sector_size)
      continue;
    const Extent extent = extent_of(entry);
    if (extent.second > card_top_)
      continue;
    const auto at = std::lower_bound(found_.begin(), found_.end(), extent.first,
                                     [](const Found_Object &object, std::uint64_t place) { return object.place < place; });
    const bool header_here = at != found_.end() && at->place == extent.first;
    if (header_here && Same_Object(entry, *at->copy))
      continue;
    // Another object's copy in its place counts only when no counted record
    // names that object; the record's own extent is one of the counted.
    if (header_here && std::any_of(old_.begin(), old_.end(), [&](const Old_Record &other) {
          return other.counted && Same_Object(*other.entry, *at->copy);
        }))
      continue;
    if (counted.Sharing(extent) != 1 || found.Sharing(extent) > (header_here ? 1 : 0))
      continue;
    std::vector<std::uint8_t> bytes(catalogue_record_size);
    entry.Write_Record(bytes.data());
    Found_Object object{extent.first, Decode_Record(bytes)};
    object.header_lost = true;
    if (header_here)
      at->place = UINT64_MAX; // the copy of an object no record names: dropped below
    kept.push_back(std::move(object));
  }
  if (kept.empty())
    return;
  std::erase_if(found_, [](const Found_Object &object) { return object.place == UINT64_MAX; });
  for (Found_Object &object : kept)
    found_.push_back(std::move(object));
  std::sort(found_.begin(), found_.end(),
            [](const Found_Object &a, const Found_Object &b) { return a.place < b.place; });
}

// An object whose data holds another object header sector, or a journal,
// was written over after it: its data is no longer its own. (Object data
// goes to the card before its header sector, so the later sector wins.)
void Card_Recovery::Drop_Covered() {
  std::vector<std::uint64_t> places;
  for (const Found_Object &object : found_)
    places.push_back(object.place);
  for (const Catalogue_Journal &journal : journals_)
    places.push_back(journal.place);
  std::sort(places.begin(), places.end());
  std::vector<Found_Object> kept;
  for (Found_Object &object : found_) {
    const auto inside = std::lower_bound(places.begin(), places.end(), object.copy->address);
    if (inside != places.end() && *inside < object.End()) {
      notes_.push_back("Left out          : " + Object_Text(*object.copy) + " at " + Hex8(object.copy->address) +
                       ", whose data was written over later");
      continue;
    }
    kept.push_back(std::move(object));
  }
  found_ = std::move(kept);
}

// Every object a journal names is one the scan found, and no two of them
// share card space: a journal that a run wrote.
bool Card_Recovery::Journal_On_Card(const Catalogue_Journal &journal) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (std::uint32_t i = 0; i < journal.new_entry_count; ++i) {
    const std::unique_ptr<Catalogue_Entry> record =
        Decode_Record(std::span(journal.records).subspan(std::size_t{i} * catalogue_record_size));
    const bool found = std::any_of(found_.begin(), found_.end(), [&record](const Found_Object &object) {
      return Same_Object(*record, *object.copy);
    });
    if (record->type == 0 || !found)
      return false;
    extents.emplace_back(record->address - std::uint64_t{card_sector_size},
                         record->address + std::uint64_t{record->Allocated_Size()});
  }
  return Extents_Apart(std::move(extents));
}

// A journal is used only where the card's catalogue is the state it
// replaced, the state it made, or a mix of the two sector by sector: a run
// cut short there is finished as it meant, and a journal of an earlier run
// (which matches none of these) is never used. A run to finish wins over the
// run that made the catalogue as it stands; among equals the latest.
void Card_Recovery::Choose_Journal() {
  std::uint32_t sectors = 0;
  for (Catalogue_Journal &journal : journals_) {
    if (Read_Journal_Body(device_, journal, found_.size() + old_.size(), card_top_) == Journal_Fault::none)
      sectors = std::max(sectors, journal.Written_Sectors());
    else
      journal.new_entry_count = UINT32_MAX; // not complete: never used
  }
  const Catalogue_State card = Catalogue_State::Read(device_, header_, sectors);
  std::vector<Catalogue_Journal> complete;
  for (Catalogue_Journal &journal : journals_)
    if (journal.new_entry_count != UINT32_MAX)
      complete.push_back(journal);
  const auto [relation, best] = ::Choose_Journal(complete, card, header_usable_, [this](const Catalogue_Journal &j) {
    if (Journal_On_Card(j))
      return true;
    std::cout << "Journal           : run " << j.sequence << " at " << Hex8(j.place)
              << " names objects that are not on the card; not used\n";
    return false;
  });
  relation_ = relation;
  if (best == nullptr)
    return;
  journal_ = *best;
  std::cout << "Journal           : run " << best->sequence << " at " << Hex8(best->place) << ", " << best->new_entry_count
            << " objects" << (relation_ == Journal_Relation::complete ? "" : ", of a run cut short, which is finished")
            << "\n";
}
