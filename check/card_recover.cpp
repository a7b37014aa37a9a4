#include "check/card_recover.h"

#include <algorithm>
#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "card/catalogue_commit.h"
#include "card/card_traces.h"
#include "card/catalogue_journal.h"
#include "card/card_open.h"
#include "card/move_journal.h"
#include "card/page_save.h"
#include "check/card_reclaim.h"
#include "check/card_recovery.h"
#include "check/sector_scan.h"
#include "services/hex_text.h"
#include "services/messages.h"

// The journal's catalogue, each object as the scan found it; objects it does
// not name that lie above its free pointer are restored, those below were
// written by a run that never finished, and stay free space.
void Card_Recovery::Recover_From_Journal() {
  const Catalogue_Journal &journal = *journal_;
  std::vector<bool> used(found_.size(), false);
  for (std::uint32_t i = 0; i < journal.new_entry_count; ++i) {
    std::unique_ptr<Catalogue_Entry> record =
        Decode_Record(std::span(journal.records).subspan(std::size_t{i} * catalogue_record_size));
    bool header_lost = false;
    for (std::size_t k = 0; k < found_.size(); ++k)
      if (!used[k] && Same_Object(*record, *found_[k].copy)) {
        used[k] = true;
        header_lost = found_[k].header_lost;
        break;
      }
    result_.push_back({std::move(record), Recovered_From::journal, header_lost});
  }
  for (std::size_t k = 0; k < found_.size(); ++k) {
    if (used[k])
      continue;
    Found_Object &object = found_[k];
    if (object.place >= journal.new_free_pointer)
      result_.push_back({std::move(object.copy), Recovered_From::restored, object.header_lost});
    else
      notes_.push_back("Left out          : " + Object_Text(*object.copy) + " at " + Hex8(object.copy->address) +
                       ", which lies in free space (discarded, or written by a run that never finished)");
  }
}

// Without a journal: the objects from where the card's objects begin (the
// free pointer of a usable header, lowered to the lowest object a counted
// record names; the end of the catalogue otherwise), named by the records
// that survived.
void Card_Recovery::Recover_From_Records() {
  std::uint64_t start = Round_Up_To_Sector(Catalogue_End());
  if (header_usable_) {
    const std::uint64_t catalogue_end =
        Card_Catalogue::catalogue_address + std::uint64_t{header_.entry_count} * catalogue_record_size;
    start = header_.free_pointer;
    for (const Old_Record &record : old_) {
      const std::uint64_t address = record.entry->address;
      // Records after the count are those of a run cut before its header,
      // or of an older catalogue that no run has cleared: their objects are
      // taken only where they are whole and nothing was written over them.
      if (record.entry->type != 0 && address % card_sector_size == 0 && address >= catalogue_end + card_sector_size)
        start = std::min(start, address - card_sector_size);
    }
  }
  for (Found_Object &object : found_) {
    if (object.place < start) {
      if (header_usable_)
        notes_.push_back("Left out          : " + Object_Text(*object.copy) + " at " + Hex8(object.copy->address) +
                         ", which lies in free space (discarded, or written by a run that never finished)");
      continue;
    }
    result_.push_back({std::move(object.copy), Recovered_From::restored, object.header_lost});
  }
}

// Names and deleted flags: the journal's where it was used, else those of
// the counted records, then of records after the count; an object whose
// record says the same as the card's catalogue is kept. Two live objects of
// one kind and name (a renamed object's copy and a new one) are never
// written: the one restored from its copy is renamed. Records are looked up
// by where their object lies and new names counted per name, so that the
// time grows with the number of objects, not with its square.
void Card_Recovery::Settle_Names() {
  // The records that may describe an object at an address, in card order,
  // counted ones and the others apart.
  std::unordered_map<std::uint64_t, std::vector<Old_Record *>> by_address[2];
  for (Old_Record &record : old_)
    by_address[record.counted ? 0 : 1][record.entry->address].push_back(&record);
  for (Recovered_Object &object : result_) {
    for (const bool counted : {true, false}) {
      auto &index = by_address[counted ? 0 : 1];
      const auto same = index.find(object.entry->address);
      if (same == index.end())
        continue;
      const auto match = std::find_if(same->second.begin(), same->second.end(), [&](const Old_Record *record) {
        return !record->matched && Same_Object(*record->entry, *object.entry);
      });
      if (match == same->second.end())
        continue;
      Old_Record &record = **match;
      record.matched = true;
      if (object.source == Recovered_From::journal) {
        if (counted && record.entry->name == object.entry->name && record.entry->flags == object.entry->flags)
          object.source = Recovered_From::kept;
      } else {
        object.entry->name = record.entry->name;
        object.entry->flags = record.entry->flags;
        if (counted)
          object.source = Recovered_From::kept;
      }
      break;
    }
  }
  std::stable_sort(result_.begin(), result_.end(),
                   [](const Recovered_Object &a, const Recovered_Object &b) { return a.source < b.source; });
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::size_t> next_suffix; // per name taken twice: the next ~n to try
  for (Recovered_Object &object : result_) {
    Catalogue_Entry &entry = *object.entry;
    if (entry.deleted())
      continue;
    const std::string key = Identity_Key(entry);
    if (taken.insert(key).second)
      continue;
    if (entry.type == object_type::fs || entry.type == object_type::ue) {
      entry.flags |= deleted_flag;
      renames_.push_back("Marked deleted    : " + Object_Text(entry) + " at " + Hex8(entry.address) +
                         ", whose number another object has");
      continue;
    }
    const std::string old_name = Object_Text(entry);
    const std::size_t limit = entry.type == object_type::file ? file_name_limit : name_field_size - 1;
    const std::string name = entry.name;
    for (std::size_t &n = next_suffix.try_emplace(key, 2).first->second;; ++n) {
      const std::string suffix = "~" + std::to_string(n);
      entry.name = name.substr(0, std::min(name.size(), limit - suffix.size())) + suffix;
      if (taken.insert(Identity_Key(entry)).second) {
        ++n;
        break;
      }
    }
    renames_.push_back("Renamed           : " + old_name + " at " + Hex8(entry.address) + " to '" + entry.name +
                       "', since another object has its name");
  }
  // Without objects, the free pointer stays where the journal or a usable
  // header put it (a card made up as 1 MB on a larger device keeps it);
  // else the objects begin at the lowest one's header sector.
  if (result_.empty()) {
    const std::uint64_t top = std::min<std::uint64_t>(card_top_, highest_free_pointer);
    new_free_pointer_ = journal_                               ? std::min<std::uint64_t>(journal_->new_free_pointer, top)
                        : header_usable_ && header_.free_pointer != 0 ? header_.free_pointer
                                                               : top;
  } else {
    new_free_pointer_ = std::min_element(result_.begin(), result_.end(),
                                         [](const Recovered_Object &a, const Recovered_Object &b) {
                                           return a.entry->address < b.entry->address;
                                         })
                            ->entry->address -
                        card_sector_size;
  }
}

// A card whose every counted record names an object found, as it stands,
// and whose free pointer is where the objects begin: recovery would write
// the catalogue it already has.
bool Card_Recovery::Changes_Nothing() const {
  if (!header_usable_ || !renames_.empty())
    return false;
  if (std::any_of(result_.begin(), result_.end(), [](const Recovered_Object &o) { return o.header_lost; }))
    return false;
  // Records of type 0 hold no object; the program reads a catalogue with
  // them, and the lowest of every record's header sectors is where the
  // objects begin.
  std::size_t objects = 0;
  std::uint64_t lowest = new_free_pointer_;
  bool any = false;
  for (const Old_Record &record : old_) {
    if (!record.counted)
      continue;
    if (record.entry->type != 0)
      ++objects;
    const std::uint64_t address = record.entry->address;
    if (address % card_sector_size == 0 && address >= 2 * card_sector_size) {
      lowest = any ? std::min(lowest, address - card_sector_size) : address - card_sector_size;
      any = true;
    }
  }
  if (header_.free_pointer != lowest || result_.size() != objects)
    return false;
  return std::all_of(result_.begin(), result_.end(),
                     [](const Recovered_Object &o) { return o.source == Recovered_From::kept; }) &&
         std::all_of(old_.begin(), old_.end(),
                     [](const Old_Record &r) { return r.matched || !r.counted || r.entry->type == 0; });
}

void Card_Recovery::Show(bool write) {
  std::cout << "Objects found     : " << result_.size() << "\n";
  for (const Recovered_Object &object : result_) {
    if (object.source == Recovered_From::journal)
      std::cout << "From the journal  : " << Object_Text(*object.entry) << " at " << Hex8(object.entry->address)
                << "\n";
    else if (object.source == Recovered_From::restored)
      std::cout << "Restored          : " << Object_Text(*object.entry) << " at " << Hex8(object.entry->address)
                << "\n";
  }
  std::uint32_t dropped = 0;
  for (const Old_Record &record : old_) {
    if (record.matched || record.entry->type == 0 || !record.counted)
      continue;
    ++dropped;
    std::cout << "Dropped           : record " << record.number << " (" << Object_Text(*record.entry)
              << "), which names no object found\n";
  }
  for (const std::string &note : notes_)
    std::cout << note << "\n";
  // Thousands of objects of one name make thousands of lines: each is shown
  // when it is written, else only how many there are.
  if (write || renames_.size() == 1) {
    for (const std::string &line : renames_)
      std::cout << line << "\n";
  } else if (!renames_.empty()) {
    std::cout << "Renamed           : " << renames_.size()
              << " objects, since another object has the name or number of each (each is shown with --yes)\n";
  }
  for (const Recovered_Object &object : result_)
    if (object.header_lost)
      std::cout << "Header sector     : " << Object_Text(*object.entry) << " at " << Hex8(object.entry->address)
                << " has lost its object header sector, which is written anew from its record\n";
  for (const Cold_Journal &cold : cold_)
    std::cout << "Stale journal     : " << cold.Text() << "\n";
  std::cout << "Free pointer      : " << Hex8(new_free_pointer_) << "\n";
  std::sort(result_.begin(), result_.end(),
            [](const Recovered_Object &a, const Recovered_Object &b) { return Compare_Entries(*a.entry, *b.entry); });
  std::cout << "\nRecovered catalogue :\n" << std::endl;
  for (const Recovered_Object &object : result_)
    std::cout << object.entry->Describe(Card_Catalogue::listing_template) << "\n";
  if (result_.empty())
    std::cout << "<no entries>\n";
  auto count = [this](Recovered_From source) {
    return std::count_if(result_.begin(), result_.end(),
                         [source](const Recovered_Object &o) { return o.source == source; });
  };
  std::cout << "\n"
            << result_.size() << " objects, " << count(Recovered_From::kept) << " kept, "
            << count(Recovered_From::journal) << " from the journal, " << count(Recovered_From::restored)
            << " restored, " << dropped << " dropped" << std::endl;
}

// Every object's data is read once before anything is written, so that a
// card that cannot be read fails here and keeps its old catalogue.
void Card_Recovery::Read_All_Objects() {
  std::vector<std::uint8_t> chunk(sector_scan_chunk);
  for (const Recovered_Object &object : result_) {
    const std::uint64_t end = object.entry->address + std::uint64_t{object.entry->Allocated_Size()};
    for (std::uint64_t at = object.entry->address; at < end; at += sector_scan_chunk) {
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(sector_scan_chunk, end - at));
      device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    }
  }
}

// Each lost object header sector, from the object's record, before the
// catalogue that names it is written. It lies in a flash page of object
// data: the page's other bytes are saved first (card/page_save.h), and each
// sector is flushed before the next page's save takes the save's place.
void Card_Recovery::Write_Header_Sectors() {
  for (const Recovered_Object &object : result_) {
    if (!object.header_lost)
      continue;
    std::vector<std::uint8_t> record(catalogue_record_size);
    object.entry->Write_Record(record.data());
    std::vector<std::uint8_t> sector(card_sector_size);
    Encode_Object_Header(sector, record);
    const std::uint32_t place = object.entry->address - card_sector_size;
    if (Save_Page_Around_Sector(device_, place) == Page_Save_Result::no_room)
      Warning("no room to save the flash page of the object header sector at " + Hex8(place) +
              ": a power cut while it is written could garble the objects in that page");
    device_.Write(place, sector.data(), card_sector_size);
    device_.Sync();
  }
}

// Journal sectors the card does not depend on lie in free space: zeros over
// them leave nothing for --check to note.
void Card_Recovery::Clear_Cold_Journals() {
  if (cold_.empty())
    return;
  const std::vector<std::uint8_t> zeros(card_sector_size, 0);
  for (const Cold_Journal &cold : cold_)
    device_.Write(cold.place, zeros.data(), card_sector_size);
  device_.Sync();
}

void Card_Recovery::Write() {
  Catalogue_Commit commit;
  for (const Recovered_Object &object : result_) {
    commit.records.resize(commit.records.size() + catalogue_record_size);
    object.entry->Write_Record(commit.records.data() + commit.records.size() - catalogue_record_size);
  }
  commit.entry_count = static_cast<std::uint32_t>(result_.size());
  commit.free_pointer = static_cast<std::uint32_t>(new_free_pointer_);
  // Every record of the damaged catalogue is overwritten, as far as it
  // stays below the objects.
  const std::uint64_t old_end = std::min<std::uint64_t>(Round_Up_To_Sector(Catalogue_End()), new_free_pointer_);
  commit.old_area_sectors =
      old_end > Card_Catalogue::catalogue_address
          ? static_cast<std::uint32_t>((old_end - Card_Catalogue::catalogue_address) / card_sector_size)
          : 0;
  commit.journal_sequence = highest_sequence_ + 1;
  Commit_Catalogue(device_, commit);
}

void Card_Recovery::Run(bool write) {
  Read_Header();
  Read_Old_Records();
  Scan();
  Keep_Lost_Headers();
  Drop_Covered();
  Choose_Journal();
  if (journal_)
    Recover_From_Journal();
  else
    Recover_From_Records();
  Settle_Names();
  const bool nothing = Changes_Nothing();
  would_change_ = !nothing;
  // Stale journals after the catalogue of a usable header: never the one
  // used, never one in the space the new catalogue takes.
  if (header_usable_) {
    const std::uint64_t catalogue_end =
        Card_Catalogue::catalogue_address +
        Round_Up_To_Sector(std::max<std::uint64_t>(old_.size(), result_.size()) * catalogue_record_size);
    cold_ = card_.cold;
    std::erase_if(cold_, [&](const Cold_Journal &cold) {
      return (journal_ && cold.place == journal_->place) || cold.place < catalogue_end ||
             cold.place + std::uint64_t{card_sector_size} > new_free_pointer_;
    });
  }
  Show(write);
  if (!header_.Signed() && !journal_ && result_.empty()) {
    would_change_ = false;
    std::cout << "\nThe card holds no card header, no journal and no object: no card and nothing to recover: "
                 "nothing written"
              << std::endl;
    return;
  }
  if (nothing && cold_.empty()) {
    std::cout << "\nThe catalogue lists every object found: nothing to change, nothing written" << std::endl;
    return;
  }
  if (!write) {
    std::cout << (nothing ? "\nThe catalogue lists every object found: nothing to change in it; nothing written: add "
                            "--yes to clear the stale journal"
                          : "\nNothing written: add --yes to write this catalogue and a header to the card")
              << std::endl;
    return;
  }
  Read_All_Objects();
  Clear_Cold_Journals();
  if (nothing) {
    std::cout << "\nThe catalogue lists every object found: nothing to change in it; the stale journal is cleared"
              << std::endl;
    return;
  }
  Write_Header_Sectors();
  Write();
}

bool Recover_Card(const std::string &device_path, bool write, bool over_foreign) {
  Card_Device device(device_path, 0);
  if (!write)
    device.Set_Read_Only();
  return Recover_Card(device, write, over_foreign);
}

bool Recover_Card(Card_Device &device, bool write, bool over_foreign) {
  const std::string &device_path = device.device_path();
  const std::optional<std::uint64_t> size = device.Card_Size();
  if (!size)
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  // A reclaim cut short is finished by --reclaim alone: the object it moved
  // is whole at neither of its places.
  const Card_State card = Open_Card_For_Repair(device);
  if (card.found == Card_Found::cut_reclaim)
    Fatal_Error(card.Stop_Text());
  std::cout << "\nRecovering flash card '" << device_path << "'" << std::endl;
  // Recovery writes a card header into sector 0: never by accident over
  // what another system keeps there.
  if (const std::string foreign = Foreign_Contents(device); !foreign.empty()) {
    if (write && !over_foreign)
      Fatal_Error("sector 0 holds " + foreign + ", so '--recover' writes no header over it",
                  "is '" + device_path + "' the card? Nothing was written; with '" + std::string(over_sector_0_option) +
                      "' as well, '--recover --yes' writes the header all the same and destroys what sector 0 holds");
    std::cout << "\nSector 0          : holds " << foreign << ", which a card header written by '--recover --yes"
              << (over_foreign ? "' replaces" : " " + std::string(over_sector_0_option) + "' would replace")
              << std::endl;
  }
  // A page that a cut run garbled after saving its bytes: they go back
  // first, so that everything below sees the card as that run found it.
  const std::optional<Page_Save> garbled = Find_Garbled_Page(device);
  if (garbled) {
    std::cout << "\nGarbled page      : " << garbled->Text()
              << (write ? ": its bytes are written back" : ": --yes writes its bytes back") << std::endl;
    if (write)
      Restore_Page(device, *garbled);
  }
  const Card_State restored = garbled && write ? Open_Card_For_Repair(device) : card;
  Card_Recovery recovery(device, restored, *size);
  recovery.Run(write);
  return recovery.would_change() || (garbled && !write);
}
