#include "check/card_recover.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_commit.h"
#include "card/catalogue_journal.h"
#include "card/move_journal.h"
#include "check/card_reclaim.h"
#include "check/object_text.h"
#include "ondrel/data/data_block.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

// The scan reads the card this many bytes at a time.
constexpr std::uint32_t scan_chunk = 1048576;
// A damaged catalogue is read no further than this many records when the
// header cannot say how many there are.
constexpr std::uint32_t max_guessed_records = 1u << 20;
// The largest free pointer a header can hold: the last sector below 4 GB.
constexpr std::uint64_t highest_free_pointer = Card_Device::address_limit - card_sector_size;

std::unique_ptr<Catalogue_Entry> Decode_Record(const std::uint8_t *bytes) {
  std::unique_ptr<Catalogue_Entry> entry = Create_Entry(bytes);
  entry->Read_Record(bytes);
  return entry;
}

struct Old_Record {
  std::uint32_t number = 0; // position in the damaged catalogue, from 1
  std::unique_ptr<Catalogue_Entry> entry;
  bool counted = false; // within the entry count of a usable header
  bool matched = false;
};

// An object header sector that names the sector right above it as its
// object's address, with an object that ends inside the card.
struct Found_Object {
  std::uint64_t place = 0; // of the object header sector
  std::unique_ptr<Catalogue_Entry> copy;
  std::uint64_t End() const { return copy->address + std::uint64_t{copy->Allocated_Size()}; }
};

// How an object of the recovered catalogue came to be there.
enum class Source : std::uint8_t { kept, journal, restored };

struct Recovered {
  std::unique_ptr<Catalogue_Entry> entry;
  Source source = Source::restored;
};

// The same object: a record that survived names what the copy names, except
// for the name and the deleted flag, which RENAME and DELETE change.
bool Same_Object(const Catalogue_Entry &record, const Catalogue_Entry &copy) {
  if (record.type != copy.type || record.subtype != copy.subtype || record.address != copy.address ||
      record.size != copy.size)
    return false;
  if (record.type != object_type::file)
    return true;
  const auto &a = static_cast<const Catalogue_Entry_File &>(record);
  const auto &b = static_cast<const Catalogue_Entry_File &>(copy);
  return a.load_address == b.load_address && a.exec_address == b.exec_address && a.file_length == b.file_length;
}

class Card_Recovery {
public:
  Card_Recovery(Card_Device &device, std::uint64_t card_size)
      // A last sector that the card holds only in part holds nothing.
      : device_(device),
        card_top_(std::min(card_size, Card_Device::address_limit) / card_sector_size * card_sector_size) {}

  int Run(bool write);
  bool would_change() const { return would_change_; }

private:
  void Read_Header();
  void Read_Old_Records();
  std::uint64_t Catalogue_End() const;
  void Scan();
  void Drop_Covered();
  void Choose_Journal();
  bool Journal_On_Card(const Catalogue_Journal &journal) const;
  void Recover_From_Journal();
  void Recover_From_Records();
  void Settle_Names();
  bool Changes_Nothing() const;
  void Show();
  void Read_All_Objects();
  void Write();

  Card_Device &device_;
  std::uint64_t card_top_;
  bool signature_ = false;
  bool header_usable_ = false;
  std::uint32_t entry_count_ = 0;
  std::uint32_t free_pointer_ = 0;
  std::vector<Old_Record> old_;
  std::vector<Found_Object> found_;          // by place, ascending
  std::vector<Catalogue_Journal> journals_;  // journal sectors at their own place
  std::optional<Catalogue_Journal> journal_; // the one used
  Journal_Relation relation_ = Journal_Relation::unrelated;
  std::vector<Recovered> result_;
  std::vector<std::string> notes_; // lines about objects left out or renamed
  std::uint32_t highest_sequence_ = 0;
  std::uint64_t new_free_pointer_ = 0;
  bool would_change_ = false;
};

void Card_Recovery::Read_Header() {
  if (card_top_ < Card_Header::header_size)
    Fatal_Error("the card is smaller than its header sector");
  std::array<std::uint8_t, Card_Header::header_size> sector{};
  device_.Read(Card_Header::header_address, sector.data(), Card_Header::header_size);
  ondrel::CData_Read_Block block(sector);
  signature_ = std::memcmp(sector.data() + header_offset::signature, Card_Header::card_signature,
                           std::strlen(Card_Header::card_signature)) == 0;
  entry_count_ = block.nval32(header_offset::entry_count).get();
  free_pointer_ = block.nval32(header_offset::free_pointer).get();
  const std::uint64_t catalogue_end =
      Card_Catalogue::catalogue_address + std::uint64_t{entry_count_} * catalogue_record_size;
  header_usable_ = signature_ && free_pointer_ <= card_top_ && free_pointer_ % card_sector_size == 0 &&
                   catalogue_end <= free_pointer_;
  std::cout << "\nHeader            : "
            << (header_usable_ ? "usable"
                : signature_   ? "damaged"
                               : "no signature 'TeskuCat'")
            << "\n";
}

// Whatever of the old catalogue can still be read: the records the header
// counts, and after them (or, without a usable count, from the start) every
// record up to the first one of type 0, which a run that stopped after its
// catalogue but before its header leaves behind. Records after the count of
// a usable header only lend names and deleted flags to objects found, and
// only when no journal tells better; a record of garbage matches no object.
void Card_Recovery::Read_Old_Records() {
  const std::uint64_t room = (card_top_ - Card_Catalogue::catalogue_address) / catalogue_record_size;
  const bool counted = signature_ && entry_count_ <= room;
  const std::uint32_t count = counted ? entry_count_ : 0;
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{count} + max_guessed_records, room));
  std::vector<std::uint8_t> records;
  for (std::uint32_t done = 0; done < limit;) {
    const std::uint32_t n = std::min<std::uint32_t>(limit - done, scan_chunk / catalogue_record_size);
    records.resize(std::size_t{n} * catalogue_record_size);
    device_.Read(Card_Catalogue::catalogue_address + done * catalogue_record_size, records.data(),
                 static_cast<std::uint32_t>(records.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t *bytes = records.data() + std::size_t{i} * catalogue_record_size;
      Old_Record record;
      record.number = done + i + 1;
      record.entry = Decode_Record(bytes);
      record.counted = record.number <= count;
      if (record.entry->type == 0 && !record.counted)
        return;
      // The journal right after the catalogue is no catalogue record.
      const std::uint64_t address = Card_Catalogue::catalogue_address + std::uint64_t{done + i} * catalogue_record_size;
      if (!record.counted && address % card_sector_size == 0 && (n - i) * catalogue_record_size >= card_sector_size &&
          Decode_Journal_Sector(std::span(bytes, card_sector_size), address))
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
  std::vector<std::uint8_t> chunk;
  const std::uint64_t from = std::min(Round_Up_To_Sector(Catalogue_End()), card_top_);
  for (std::uint64_t at = from; at + card_sector_size <= card_top_;) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scan_chunk, (card_top_ - at) / card_sector_size * card_sector_size));
    chunk.resize(length);
    device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    for (std::uint32_t k = 0; k < length; k += card_sector_size) {
      const std::uint64_t place = at + k;
      const std::span<const std::uint8_t> sector = std::span(chunk).subspan(k, card_sector_size);
      if (std::optional<Catalogue_Journal> journal = Decode_Journal_Sector(sector, place)) {
        highest_sequence_ = std::max(highest_sequence_, journal->sequence);
        journals_.push_back(std::move(*journal));
        continue;
      }
      std::unique_ptr<Catalogue_Entry> copy = Object_Header_Copy(sector.data());
      if (!copy || copy->type == 0 || copy->address != place + card_sector_size ||
          copy->address + std::uint64_t{copy->Allocated_Size()} > card_top_)
        continue;
      found_.push_back({place, std::move(copy)});
    }
    at += length;
  }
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
  for (std::uint32_t i = 0; i < journal.entry_count; ++i) {
    const std::unique_ptr<Catalogue_Entry> record =
        Decode_Record(journal.records.data() + std::size_t{i} * catalogue_record_size);
    const bool found = std::any_of(found_.begin(), found_.end(), [&record](const Found_Object &object) {
      return Same_Object(*record, *object.copy);
    });
    if (record->type == 0 || !found)
      return false;
    extents.emplace_back(record->address - std::uint64_t{card_sector_size},
                         record->address + std::uint64_t{record->Allocated_Size()});
  }
  std::sort(extents.begin(), extents.end());
  for (std::size_t k = 1; k < extents.size(); ++k)
    if (extents[k].first < extents[k - 1].second)
      return false;
  return true;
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
      journal.entry_count = UINT32_MAX; // not complete: never used
  }
  const Catalogue_State card = Catalogue_State::Read(device_, sectors);
  std::vector<Catalogue_Journal> complete;
  for (Catalogue_Journal &journal : journals_)
    if (journal.entry_count != UINT32_MAX)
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
  std::cout << "Journal           : run " << best->sequence << " at " << Hex8(best->place) << ", " << best->entry_count
            << " objects" << (relation_ == Journal_Relation::complete ? "" : ", of a run cut short, which is finished")
            << "\n";
}

// The journal's catalogue, each object as the scan found it; objects it does
// not name that lie above its free pointer are restored, those below were
// written by a run that never finished, and stay free space.
void Card_Recovery::Recover_From_Journal() {
  const Catalogue_Journal &journal = *journal_;
  std::vector<bool> used(found_.size(), false);
  for (std::uint32_t i = 0; i < journal.entry_count; ++i) {
    std::unique_ptr<Catalogue_Entry> record =
        Decode_Record(journal.records.data() + std::size_t{i} * catalogue_record_size);
    for (std::size_t k = 0; k < found_.size(); ++k)
      if (!used[k] && Same_Object(*record, *found_[k].copy)) {
        used[k] = true;
        break;
      }
    result_.push_back({std::move(record), Source::journal});
  }
  for (std::size_t k = 0; k < found_.size(); ++k) {
    if (used[k])
      continue;
    Found_Object &object = found_[k];
    if (object.place >= journal.free_pointer)
      result_.push_back({std::move(object.copy), Source::restored});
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
        Card_Catalogue::catalogue_address + std::uint64_t{entry_count_} * catalogue_record_size;
    start = free_pointer_;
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
    result_.push_back({std::move(object.copy), Source::restored});
  }
}

// Names and deleted flags: the journal's where it was used, else those of
// the counted records, then of records after the count; an object whose
// record says the same as the card's catalogue is kept. Two live objects of
// one kind and name (a renamed object's copy and a new one) are never
// written: the one restored from its copy is renamed.
void Card_Recovery::Settle_Names() {
  for (Recovered &object : result_) {
    for (const bool counted : {true, false}) {
      const auto match = std::find_if(old_.begin(), old_.end(), [&](const Old_Record &record) {
        return !record.matched && record.counted == counted && Same_Object(*record.entry, *object.entry);
      });
      if (match == old_.end())
        continue;
      match->matched = true;
      if (object.source == Source::journal) {
        if (counted && match->entry->name == object.entry->name && match->entry->flags == object.entry->flags)
          object.source = Source::kept;
      } else {
        object.entry->name = match->entry->name;
        object.entry->flags = match->entry->flags;
        if (counted)
          object.source = Source::kept;
      }
      break;
    }
  }
  std::stable_sort(result_.begin(), result_.end(),
                   [](const Recovered &a, const Recovered &b) { return a.source < b.source; });
  std::map<std::string, std::size_t> taken;
  for (Recovered &object : result_) {
    Catalogue_Entry &entry = *object.entry;
    if (entry.deleted())
      continue;
    if (taken.emplace(Identity_Key(entry), 0).second)
      continue;
    if (entry.type == object_type::fs || entry.type == object_type::ue) {
      entry.flags |= deleted_flag;
      notes_.push_back("Marked deleted    : " + Object_Text(entry) + " at " + Hex8(entry.address) +
                       ", whose number another object has");
      continue;
    }
    const std::string old_name = Object_Text(entry);
    const std::size_t limit = entry.type == object_type::file ? file_name_limit : name_field_size - 1;
    for (std::size_t n = 2;; ++n) {
      const std::string suffix = "~" + std::to_string(n);
      const std::string base = entry.name.substr(0, std::min(entry.name.size(), limit - suffix.size()));
      entry.name = base + suffix;
      if (taken.emplace(Identity_Key(entry), 0).second)
        break;
      entry.name = base;
    }
    notes_.push_back("Renamed           : " + old_name + " at " + Hex8(entry.address) + " to '" + entry.name +
                     "', since another object has its name");
  }
  // Without objects, the free pointer stays where the journal or a usable
  // header put it (a card made up as 1 MB on a larger device keeps it);
  // else the objects begin at the lowest one's header sector.
  if (result_.empty()) {
    const std::uint64_t top = std::min<std::uint64_t>(card_top_, highest_free_pointer);
    new_free_pointer_ = journal_                               ? std::min<std::uint64_t>(journal_->free_pointer, top)
                        : header_usable_ && free_pointer_ != 0 ? free_pointer_
                                                               : top;
  } else {
    new_free_pointer_ =
        std::min_element(result_.begin(), result_.end(),
                         [](const Recovered &a, const Recovered &b) { return a.entry->address < b.entry->address; })
            ->entry->address -
        card_sector_size;
  }
}

// A card whose every counted record names an object found, as it stands,
// and whose free pointer is where the objects begin: recovery would write
// the catalogue it already has.
bool Card_Recovery::Changes_Nothing() const {
  if (!header_usable_)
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
  if (free_pointer_ != lowest || result_.size() != objects)
    return false;
  return std::all_of(result_.begin(), result_.end(), [](const Recovered &o) { return o.source == Source::kept; }) &&
         std::all_of(old_.begin(), old_.end(),
                     [](const Old_Record &r) { return r.matched || !r.counted || r.entry->type == 0; });
}

void Card_Recovery::Show() {
  std::cout << "Objects found     : " << result_.size() << "\n";
  for (const Recovered &object : result_) {
    if (object.source == Source::journal)
      std::cout << "From the journal  : " << Object_Text(*object.entry) << " at " << Hex8(object.entry->address)
                << "\n";
    else if (object.source == Source::restored)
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
  std::cout << "Free pointer      : " << Hex8(new_free_pointer_) << "\n";
  std::sort(result_.begin(), result_.end(),
            [](const Recovered &a, const Recovered &b) { return Compare_Entries(*a.entry, *b.entry); });
  std::cout << "\nRecovered catalogue :\n" << std::endl;
  for (const Recovered &object : result_)
    std::cout << object.entry->Describe(Card_Catalogue::listing_template) << "\n";
  if (result_.empty())
    std::cout << "<no entries>\n";
  auto count = [this](Source source) {
    return std::count_if(result_.begin(), result_.end(), [source](const Recovered &o) { return o.source == source; });
  };
  std::cout << "\n"
            << result_.size() << " objects, " << count(Source::kept) << " kept, " << count(Source::journal)
            << " from the journal, " << count(Source::restored) << " restored, " << dropped << " dropped" << std::endl;
}

// Every object's data is read once before anything is written, so that a
// card that cannot be read fails here and keeps its old catalogue.
void Card_Recovery::Read_All_Objects() {
  std::vector<std::uint8_t> chunk(scan_chunk);
  for (const Recovered &object : result_) {
    const std::uint64_t end = object.entry->address + std::uint64_t{object.entry->Allocated_Size()};
    for (std::uint64_t at = object.entry->address; at < end; at += scan_chunk) {
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(scan_chunk, end - at));
      device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    }
  }
}

void Card_Recovery::Write() {
  Catalogue_Commit commit;
  for (const Recovered &object : result_) {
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

int Card_Recovery::Run(bool write) {
  Read_Header();
  Read_Old_Records();
  Scan();
  Drop_Covered();
  Choose_Journal();
  if (journal_)
    Recover_From_Journal();
  else
    Recover_From_Records();
  Settle_Names();
  const bool nothing = Changes_Nothing();
  would_change_ = !nothing;
  Show();
  if (!signature_ && !journal_ && result_.empty()) {
    would_change_ = false;
    std::cout << "\nThe card holds no card header, no journal and no object: no card and nothing to recover: "
                 "nothing written"
              << std::endl;
    return 0;
  }
  if (nothing) {
    std::cout << "\nThe catalogue lists every object found: nothing to change, nothing written" << std::endl;
    return 0;
  }
  if (!write) {
    std::cout << "\nNothing written: add --yes to write this catalogue and a header to the card" << std::endl;
    return 0;
  }
  Read_All_Objects();
  Write();
  return 0;
}

} // namespace

int Recover_Card(const std::string &device_path, bool write, bool *would_change) {
  Card_Device device(device_path, 0);
  if (!write)
    device.Set_Read_Only();
  const std::optional<std::uint64_t> size = device.Card_Size();
  if (!size)
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  // A reclaim cut short is finished by --reclaim alone: the object it moved
  // is whole at neither of its places.
  if (const std::optional<Move_Journal> cut = Find_Cut_Reclaim(device))
    Fatal_Error(Cut_Reclaim_Text(*cut));
  std::cout << "\nRecovering flash card '" << device_path << "'" << std::endl;
  Card_Recovery recovery(device, *size);
  const int status = recovery.Run(write);
  if (would_change != nullptr)
    *would_change = recovery.would_change();
  return status;
}
