#include "check/card_recover.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_journal.h"
#include "card/catalogue_rewrite.h"
#include "check/object_text.h"
#include "services/messages.h"

namespace {

// The scan reads the card this many bytes at a time.
constexpr std::uint32_t scan_chunk = 1048576;
// A damaged catalogue is read no further than this many records when the
// header cannot say how many there are.
constexpr std::uint32_t max_guessed_records = 1u << 20;
// Only the highest of the sectors that begin like a journal are tried.
constexpr std::size_t max_journal_candidates = 16;
// The largest free pointer a header can hold: the last sector below 4 GB.
constexpr std::uint64_t highest_free_pointer = Card_Device::address_limit - card_sector_size;

std::string Hex8(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint32_t Le32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct Old_Record {
  std::uint32_t number = 0; // position in the damaged catalogue, from 1
  std::unique_ptr<Catalogue_Entry> entry;
  bool counted = false; // within the entry count of the header
  bool matched = false;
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
      : device_(device), card_top_(std::min(card_size, Card_Device::address_limit)) {}

  int Run(bool write);

private:
  void Read_Header();
  void Read_Old_Records();
  // Where the damaged catalogue ends, as far as it can be read.
  std::uint64_t Scan_Catalogue_End() const;
  std::uint64_t Scan_Start() const;
  void Scan(std::uint64_t from);
  void Scan_For_Journals(std::uint64_t from, std::uint64_t to);
  void Note_Journal(const std::uint8_t *sector, std::uint64_t place);
  void Use_Journal(std::uint64_t scan_start);
  bool Resolve_Journal(const Catalogue_Journal &journal, std::uint64_t scan_start, Card_Catalogue::Entry_List &below);
  void Merge();
  void Show();
  void Read_All_Objects();

  Card_Device &device_;
  std::uint64_t card_top_;
  bool signature_ = false;
  bool header_usable_ = false;
  std::uint32_t entry_count_ = 0;
  std::uint32_t free_pointer_ = 0;
  std::vector<Old_Record> old_;
  Card_Catalogue::Entry_List found_;          // in card order, highest address last
  Card_Catalogue::Entry_List journal_;        // the records of a journal that agrees with found_
  std::vector<std::uint64_t> journal_places_; // sectors that begin like a journal, ascending
  std::uint32_t restored_ = 0;
  std::uint64_t new_free_pointer_ = 0;
};

void Card_Recovery::Read_Header() {
  if (card_top_ < Card_Header::header_size)
    Fatal_Error("the card is smaller than its header sector");
  std::array<std::uint8_t, Card_Header::header_size> sector{};
  device_.Read(Card_Header::header_address, sector.data(), Card_Header::header_size);
  signature_ = std::memcmp(sector.data() + header_offset::signature, Card_Header::card_signature,
                           std::strlen(Card_Header::card_signature)) == 0;
  entry_count_ = Le32(sector.data() + header_offset::entry_count);
  free_pointer_ = Le32(sector.data() + header_offset::free_pointer);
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
// catalogue but before its header leaves behind. The records only lend names
// and deleted flags to the objects found and tell where objects may lie, so
// a record of garbage does no harm: it matches no object.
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
      record.entry = Create_Entry(bytes);
      record.entry->Read_Record(bytes);
      record.counted = record.number <= count;
      if (record.entry->type == 0 && !record.counted)
        return;
      old_.push_back(std::move(record));
    }
    done += n;
  }
}

// Where the objects begin: the free pointer of a usable header, lowered to
// the lowest object a surviving record names (a run that stopped after its
// catalogue but before its header leaves such objects below the free
// pointer, complete); the whole card after the catalogue otherwise.
std::uint64_t Card_Recovery::Scan_Catalogue_End() const {
  std::uint64_t catalogue_end = Card_Catalogue::catalogue_address;
  if (signature_)
    catalogue_end += std::uint64_t{std::min<std::uint64_t>(entry_count_, old_.size())} * catalogue_record_size;
  return catalogue_end;
}

std::uint64_t Card_Recovery::Scan_Start() const {
  const std::uint64_t catalogue_end = Scan_Catalogue_End();
  if (!header_usable_)
    return Round_Up_To_Sector(catalogue_end);
  std::uint64_t start = free_pointer_;
  for (const Old_Record &record : old_) {
    const std::uint64_t address = record.entry->address;
    if (record.entry->type != 0 && address % card_sector_size == 0 && address >= catalogue_end + card_sector_size)
      start = std::min(start, address - card_sector_size);
  }
  return std::max(start, Round_Up_To_Sector(catalogue_end));
}

// Sector by sector from the start: a sector that begins with the object
// signature and whose record copy names the sector right above it as its
// address, with an object that ends inside the card, is an object; the scan
// goes on after its data, so that objects are chained without overlap and
// each sector is read once.
void Card_Recovery::Scan(std::uint64_t from) {
  std::vector<std::uint8_t> chunk;
  std::uint64_t at = from;
  while (at + card_sector_size <= card_top_) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scan_chunk, (card_top_ - at) / card_sector_size * card_sector_size));
    chunk.resize(length);
    device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    std::uint64_t next = at + length;
    for (std::uint32_t k = 0; k < length; k += card_sector_size) {
      std::unique_ptr<Catalogue_Entry> copy = Object_Header_Copy(chunk.data() + k);
      const std::uint64_t place = at + k;
      Note_Journal(chunk.data() + k, place);
      if (!copy || copy->type == 0 || copy->address != place + card_sector_size)
        continue;
      const std::uint64_t end = copy->address + Round_Up_To_Sector(copy->size);
      if (end > card_top_)
        continue;
      found_.push_back(std::move(copy));
      next = end;
      break;
    }
    at = next;
  }
}

void Card_Recovery::Note_Journal(const std::uint8_t *sector, std::uint64_t place) {
  if (std::memcmp(sector, Catalogue_Journal::journal_signature, std::strlen(Catalogue_Journal::journal_signature)) != 0)
    return;
  if (journal_places_.size() == max_journal_candidates)
    journal_places_.erase(journal_places_.begin());
  journal_places_.push_back(place);
}

// The free space below where the objects begin, read once, sector by sector,
// for journals only: a run that stopped after its journal but before its
// header left its new objects and its journal there.
void Card_Recovery::Scan_For_Journals(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = from; at + card_sector_size <= to;) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scan_chunk, (to - at) / card_sector_size * card_sector_size));
    chunk.resize(length);
    device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    for (std::uint32_t k = 0; k < length; k += card_sector_size)
      Note_Journal(chunk.data() + k, at + k);
    at += length;
  }
}

// Sorts the objects by address and tells whether each lies above the one
// before it and its header sector: a journal that a run wrote names every
// object once, and no two of them overlap.
bool Chained(Card_Catalogue::Entry_List &objects) {
  std::sort(objects.begin(), objects.end(), [](const auto &a, const auto &b) { return a->address < b->address; });
  for (std::size_t k = 1; k < objects.size(); ++k)
    if (objects[k]->address - card_sector_size <
        std::uint64_t{objects[k - 1]->address} + Round_Up_To_Sector(objects[k - 1]->size))
      return false;
  return true;
}

// Every object the journal names is either one the scan found or lies,
// complete with its object header sector, between the journal and where the
// scan began; the latter go to below. A journal that names anything else is
// stale or forged.
bool Card_Recovery::Resolve_Journal(const Catalogue_Journal &journal, std::uint64_t scan_start,
                                    Card_Catalogue::Entry_List &below) {
  std::array<std::uint8_t, card_sector_size> sector{};
  for (std::uint32_t i = 0; i < journal.entry_count; ++i) {
    const std::uint8_t *bytes = journal.records.data() + std::size_t{i} * catalogue_record_size;
    std::unique_ptr<Catalogue_Entry> record = Create_Entry(bytes);
    record->Read_Record(bytes);
    if (record->type == 0)
      return false;
    const bool found = std::any_of(found_.begin(), found_.end(),
                                   [&record](const auto &object) { return Same_Object(*record, *object); });
    if (!found) {
      const std::uint64_t end = std::uint64_t{record->address} + Round_Up_To_Sector(record->size);
      if (record->address % card_sector_size != 0 || record->address < journal.free_pointer + card_sector_size ||
          end > scan_start)
        return false;
      device_.Read(record->address - card_sector_size, sector.data(), card_sector_size);
      std::unique_ptr<Catalogue_Entry> copy = Object_Header_Copy(sector.data());
      if (!copy || !Same_Object(*record, *copy))
        return false;
      below.push_back(std::move(copy));
    }
    journal_.push_back(std::move(record));
  }
  return true;
}

// The journal of the last writing run holds the catalogue that run meant to
// write, renames and deletions included. The highest journal that is
// complete and whose objects are all on the card is used; objects found that
// it lacks keep what the old catalogue or their copies say.
void Card_Recovery::Use_Journal(std::uint64_t scan_start) {
  for (auto place = journal_places_.rbegin(); place != journal_places_.rend(); ++place) {
    const std::uint64_t free_pointer = *place + card_sector_size;
    // Every record needs an object of at least a sector, found or below.
    const std::uint64_t max_entries =
        found_.size() + (scan_start > free_pointer ? (scan_start - free_pointer) / card_sector_size : 0);
    const std::optional<Catalogue_Journal> journal =
        Read_Journal(device_, static_cast<std::uint32_t>(free_pointer), max_entries);
    if (!journal)
      continue;
    Card_Catalogue::Entry_List below;
    journal_.clear();
    if (!Resolve_Journal(*journal, scan_start, below) || !Chained(below)) {
      journal_.clear();
      std::cout << "Journal           : run " << journal->sequence << " at " << Hex8(free_pointer)
                << " names objects that are not on the card; not used\n";
      continue;
    }
    std::cout << "Journal           : run " << journal->sequence << " at " << Hex8(free_pointer) << ", "
              << journal_.size() << " objects\n";
    for (auto &object : found_)
      below.push_back(std::move(object));
    found_ = std::move(below);
    return;
  }
}

void Card_Recovery::Merge() {
  for (auto &object : found_) {
    const auto planned = std::find_if(journal_.begin(), journal_.end(),
                                      [&object](const auto &record) { return Same_Object(*record, *object); });
    if (planned != journal_.end()) {
      object->name = (*planned)->name;
      object->flags = (*planned)->flags;
      const auto old = std::find_if(old_.begin(), old_.end(), [&object](const Old_Record &record) {
        return !record.matched && Same_Object(*record.entry, *object);
      });
      if (old != old_.end())
        old->matched = true;
      else
        ++restored_;
      continue;
    }
    auto match = std::find_if(old_.begin(), old_.end(), [&object](const Old_Record &record) {
      return !record.matched && Same_Object(*record.entry, *object);
    });
    if (match != old_.end()) {
      match->matched = true;
      object->name = match->entry->name;
      object->flags = match->entry->flags;
    } else {
      ++restored_;
    }
  }
  new_free_pointer_ =
      found_.empty() ? std::min<std::uint64_t>(card_top_ / card_sector_size * card_sector_size, highest_free_pointer)
                     : found_.front()->address - card_sector_size;
}

void Card_Recovery::Show() {
  std::cout << "Objects found     : " << found_.size() << "\n";
  for (const auto &object : found_) {
    const bool known = std::any_of(old_.begin(), old_.end(), [&object](const Old_Record &record) {
      return record.matched && record.entry->address == object->address;
    });
    if (!known)
      std::cout << "Restored          : " << Object_Text(*object) << " at " << Hex8(object->address) << "\n";
  }
  std::uint32_t dropped = 0;
  for (const Old_Record &record : old_) {
    if (record.matched || record.entry->type == 0 || !record.counted)
      continue;
    ++dropped;
    std::cout << "Dropped           : record " << record.number << " (" << Object_Text(*record.entry)
              << "), which names no object found\n";
  }
  std::cout << "Free pointer      : " << Hex8(new_free_pointer_) << "\n";
  std::sort(found_.begin(), found_.end(), [](const auto &a, const auto &b) { return Compare_Entries(*a, *b); });
  std::cout << "\nRecovered catalogue :\n" << std::endl;
  for (const auto &object : found_)
    std::cout << object->Describe(Card_Catalogue::listing_template) << "\n";
  if (found_.empty())
    std::cout << "<no entries>\n";
  std::cout << "\n"
            << found_.size() << " objects, " << restored_ << " restored, " << dropped << " dropped" << std::endl;
}

// Every object's data is read once before anything is written, so that a
// card that cannot be read fails here and keeps its old catalogue.
void Card_Recovery::Read_All_Objects() {
  std::vector<std::uint8_t> chunk(scan_chunk);
  for (const auto &object : found_) {
    const std::uint64_t end = object->address + std::uint64_t{object->Allocated_Size()};
    for (std::uint64_t at = object->address; at < end; at += scan_chunk) {
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(scan_chunk, end - at));
      device_.Read(static_cast<std::uint32_t>(at), chunk.data(), length);
    }
  }
}

int Card_Recovery::Run(bool write) {
  Read_Header();
  Read_Old_Records();
  const std::uint64_t scan_start = Scan_Start();
  Scan_For_Journals(Round_Up_To_Sector(Scan_Catalogue_End()), scan_start);
  Scan(scan_start);
  Use_Journal(scan_start);
  Merge();
  Show();
  if (!write) {
    std::cout << "\nNothing written: add --yes to write this catalogue and a header to the card" << std::endl;
    return 0;
  }
  Read_All_Objects();
  Write_Recovered_Catalogue(device_, std::move(found_), static_cast<std::uint32_t>(new_free_pointer_));
  return 0;
}

} // namespace

int Recover_Card(const std::string &device_path, bool write) {
  Card_Device device(device_path, 0);
  if (!write)
    device.Set_Read_Only();
  const std::optional<std::uint64_t> size = device.Card_Size();
  if (!size)
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  std::cout << "\nRecovering flash card '" << device_path << "'" << std::endl;
  Card_Recovery recovery(device, *size);
  return recovery.Run(write);
}
