#include "check/card_check.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "card/card_traces.h"
#include "card/catalogue_journal.h"
#include "card/card_open.h"
#include "card/object_space.h"
#include "check/sector_scan.h"
#include "entries/catalogue_entry.h"
#include "entries/object_kind.h"
#include "media/disc_image_preparation.h"
#include "media/known_fs_table.h"
#include "media/stored_disc.h"
#include "media/uef_tape.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

// A tape whose conversion gave no bytes is stored as one filler byte: it
// need not start with the sync byte.
constexpr std::uint8_t empty_tape_byte = Card_Device::object_filler;

// One catalogue record as found on the card.
struct Found_Record {
  std::uint32_t number = 0; // position in the catalogue, from 1
  std::unique_ptr<Catalogue_Entry> entry;
  std::uint64_t start = 0; // the object header sector
  std::uint64_t end = 0;   // address + allocated size
  bool placed = false;     // aligned and inside the object area: safe to read
};

class Card_Checker {
public:
  Card_Checker(Card_Device &device, const Card_State &card, std::uint64_t card_size)
      : device_(device), card_(card), card_size_(card_size),
        card_top_(std::min(card_size, Card_Device::address_limit)) {}

  Check_Result Run();

private:
  void Finding(const std::string &text, const std::string &note = "") {
    Warning(text, note);
    ++result_.findings;
  }
  static std::string Name_Of(const Found_Record &record) {
    return "record " + std::to_string(record.number) + " (" + Object_Text(*record.entry) + ")";
  }

  bool Check_Header();
  void Read_Records();
  void Check_Record(Found_Record &record);
  void Check_Overlaps();
  void Check_Lowest();
  void Check_Duplicates();
  void Check_Object_Header(const Found_Record &record, const Catalogue_Entry *copy);
  void Check_Empty_Record(const Found_Record &record, const Catalogue_Entry *copy);
  void Check_Data(const Found_Record &record);
  void Check_Disc(const Found_Record &record);
  void Scan_Gaps();
  void Check_Journal();
  void Scan_Gap(std::uint64_t from, std::uint64_t to);
  bool Named_By_Damaged_Record(const Catalogue_Entry &copy) const;
  void Report_Space();

  Card_Device &device_;
  const Card_State &card_;
  std::uint64_t card_size_;
  std::uint64_t card_top_; // the card's size, at most the 32-bit address range
  std::uint32_t entry_count_ = 0;
  std::uint32_t free_pointer_ = 0;
  std::uint64_t catalogue_end_ = 0;
  std::vector<Found_Record> records_;
  std::vector<std::uint8_t> catalogue_bytes_; // the records as read
  std::vector<std::uint64_t> orphans_;        // object header sectors that no record names
  Check_Result result_;
};

Check_Result Card_Checker::Run() {
  if (Check_Header()) {
    Read_Records();
    for (Found_Record &record : records_)
      Check_Record(record);
    Check_Overlaps();
    Check_Duplicates();
    for (const Found_Record &record : records_) {
      if (!record.placed)
        continue;
      const std::unique_ptr<Catalogue_Entry> copy = Read_Object_Header(device_, record.start);
      if (record.entry->type == 0) {
        Check_Empty_Record(record, copy.get());
        continue;
      }
      Check_Object_Header(record, copy.get());
      if (!record.entry->deleted())
        Check_Data(record);
    }
    Scan_Gaps();
    Check_Lowest();
    Check_Journal();
    Report_Space();
  }
  std::cout << "\nChecked " << result_.objects << (result_.objects == 1 ? " object: " : " objects: ");
  if (result_.findings == 0)
    std::cout << "no findings" << std::endl;
  else
    std::cout << result_.findings << (result_.findings == 1 ? " finding" : " findings") << std::endl;
  return result_;
}

// False when the rest of the card cannot be interpreted.
bool Card_Checker::Check_Header() {
  if (card_size_ < Card_Header::header_size) {
    Finding("the card is smaller than its header sector");
    return false;
  }
  const Header_Fields &header = card_.header;
  if (!header.Signed()) {
    // What is left of a card whose header sector alone was lost points to
    // --recover, not to a new card.
    if (const std::string traces = Foreign_Contents(device_).empty() ? Card_Traces(device_) : ""; !traces.empty()) {
      Warning("the card header has no signature 'TeskuCat'",
              "the device holds " + traces +
                  " whose header sector was lost: '--recover' rebuilds its header and catalogue (it writes only "
                  "with '--yes'); '-f -X' would discard the objects");
      ++result_.findings;
    } else {
      Finding("the card header has no signature 'TeskuCat'");
    }
    return false;
  }
  entry_count_ = header.entry_count;
  free_pointer_ = header.free_pointer;
  catalogue_end_ = Card_Catalogue::catalogue_address + std::uint64_t{entry_count_} * catalogue_record_size;
  bool usable = true;
  if (free_pointer_ > card_top_) {
    Finding("the free pointer " + Hex8(free_pointer_) + " lies beyond the end of the card (" +
            std::to_string(card_size_) + " bytes)");
    usable = false;
  }
  if (free_pointer_ % card_sector_size != 0)
    Finding("the free pointer " + Hex8(free_pointer_) + " is not a multiple of 512");
  if (catalogue_end_ > free_pointer_)
    Finding("the catalogue of " + std::to_string(entry_count_) + " entries reaches past the free pointer " +
            Hex8(free_pointer_));
  return usable;
}

void Card_Checker::Read_Records() {
  // Records beyond the free pointer are not a catalogue any more.
  const std::uint64_t room = free_pointer_ > Card_Catalogue::catalogue_address
                                 ? (free_pointer_ - Card_Catalogue::catalogue_address) / catalogue_record_size
                                 : 0;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(entry_count_, room));
  std::vector<std::uint8_t> &records = catalogue_bytes_;
  records.resize(std::size_t{count} * catalogue_record_size);
  device_.Read(Card_Catalogue::catalogue_address, records.data(), static_cast<std::uint32_t>(records.size()));
  for (std::uint32_t i = 0; i < count; ++i) {
    Found_Record record;
    record.number = i + 1;
    record.entry = Decode_Record(std::span(records).subspan(std::size_t{i} * catalogue_record_size));
    // A type of 0 marks a record that holds no object; its address still
    // counts where the program reads the catalogue, so it is placed like
    // every other record.
    if (record.entry->type != 0)
      ++result_.objects;
    records_.push_back(std::move(record));
  }
}

void Card_Checker::Check_Record(Found_Record &record) {
  const Catalogue_Entry &entry = *record.entry;
  record.start = std::uint64_t{entry.address} >= card_sector_size ? entry.address - card_sector_size : 0;
  record.end = entry.address + Round_Up_To_Sector(entry.size);
  if (entry.type == 0) {
    // Not reported on its own; where it lies still decides whether the
    // program can read the catalogue (Check_Lowest).
    record.placed = entry.address % card_sector_size == 0 &&
                    entry.address >= std::uint64_t{free_pointer_} + card_sector_size && record.end <= card_top_;
    return;
  }
  if (!Known_Kind(entry))
    Finding(Name_Of(record) + " has the unknown type " + std::to_string(entry.type) + " subtype " +
            std::to_string(entry.subtype));
  else if (entry.type == object_type::fs && !Is_Known_FS_Number(entry.subtype) && entry.size != fs_rom_size)
    Finding(Name_Of(record) + " is not 16K long");
  if (Has_Name(entry)) {
    const bool printable =
        std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (entry.name.empty())
      Finding(Name_Of(record) + " has an empty name");
    else if (!printable)
      Finding(Name_Of(record) + " has a name with bytes that are not printable ASCII");
  }
  if (entry.type == object_type::file) {
    const auto &file = static_cast<const Catalogue_Entry_File &>(entry);
    if (file.file_length > file.size)
      Finding(Name_Of(record) + " has a length of " + std::to_string(file.file_length) +
              " bytes, more than its size of " + std::to_string(file.size));
  }
  bool placed = true;
  if (entry.address % card_sector_size != 0) {
    Finding(Name_Of(record) + " has the unaligned address " + Hex8(entry.address));
    placed = false;
  }
  if (entry.address < std::uint64_t{free_pointer_} + card_sector_size) {
    Finding(Name_Of(record) + " lies below the free pointer, at " + Hex8(entry.address));
    placed = false;
  }
  if (record.end > card_top_) {
    Finding(Name_Of(record) + " reaches beyond the end of the card, to " + Hex8(record.end));
    placed = false;
  }
  record.placed = placed;
}

void Card_Checker::Check_Overlaps() {
  std::vector<const Found_Record *> order;
  for (const Found_Record &record : records_)
    if (record.placed || record.entry->type != 0)
      order.push_back(&record);
  std::sort(order.begin(), order.end(), [](const Found_Record *a, const Found_Record *b) {
    return a->start != b->start ? a->start < b->start : a->number < b->number;
  });
  // Each object with its header sector against the one that reaches highest
  // among those below it.
  const Found_Record *reaching = nullptr;
  for (const Found_Record *record : order) {
    if (reaching != nullptr && record->start < reaching->end)
      Finding(Name_Of(*record) + " overlaps " + Name_Of(*reaching));
    if (reaching == nullptr || record->end > reaching->end)
      reaching = record;
  }
}

// The program reads a catalogue only when every record, one that holds no
// object too, lies in the object area and the lowest object header sector
// starts exactly at the free pointer, as objects are placed. A catalogue
// that reaches past the free pointer, records of objects that could not be
// placed and an object left below the lowest record (a catalogue cut short)
// are reported already, and explain it.
void Card_Checker::Check_Lowest() {
  if (records_.empty() || catalogue_end_ > free_pointer_)
    return;
  const auto outside = std::find_if(records_.begin(), records_.end(), [](const Found_Record &record) {
    return record.entry->type == 0 && !record.placed;
  });
  if (outside != records_.end()) {
    Finding(Name_Of(*outside) + " holds no object but lies outside the object area, at " +
            Hex8(outside->entry->address));
    return;
  }
  if (!std::all_of(records_.begin(), records_.end(), [](const Found_Record &record) { return record.placed; }))
    return;
  const auto lowest = std::min_element(records_.begin(), records_.end(),
                                       [](const Found_Record &a, const Found_Record &b) { return a.start < b.start; });
  const bool explained =
      std::any_of(orphans_.begin(), orphans_.end(), [&lowest](std::uint64_t place) { return place < lowest->start; });
  if (lowest->start != free_pointer_ && !explained)
    Finding("the lowest object header sector lies at " + Hex8(lowest->start) + ", not at the free pointer " +
            Hex8(free_pointer_));
}

void Card_Checker::Check_Duplicates() {
  std::map<std::string, const Found_Record *> seen;
  for (const Found_Record &record : records_) {
    if (record.entry->deleted() || !Known_Kind(*record.entry))
      continue;
    const auto [place, inserted] = seen.emplace(Identity_Key(*record.entry), &record);
    if (!inserted)
      Finding(Name_Of(record) + " has the same name as " + Name_Of(*place->second));
  }
}

void Card_Checker::Check_Object_Header(const Found_Record &record, const Catalogue_Entry *copy) {
  if (copy == nullptr) {
    Finding(Name_Of(record) + " has no object header sector 'TeskuEnt' at " + Hex8(record.start));
    return;
  }
  const Catalogue_Entry &entry = *record.entry;
  // Of the flags, only the deleted flag may differ: DELETE sets it in the
  // record alone.
  if (!Same_Object(entry, *copy) || (copy->flags & ~deleted_flag) != (entry.flags & ~deleted_flag))
    Finding(Name_Of(record) + " differs from the copy in its object header sector (" + Object_Text(*copy) + " at " +
            Hex8(copy->address) + ", " + std::to_string(copy->size) + " bytes)");
}

// A record of type 0 holds no object; an object header sector in its place
// that describes an object says that the record lost what it held.
void Card_Checker::Check_Empty_Record(const Found_Record &record, const Catalogue_Entry *copy) {
  if (copy != nullptr && copy->type != 0 && copy->address == record.entry->address)
    Finding(Name_Of(record) + " holds no object, but its object header sector at " + Hex8(record.start) +
            " describes " + Object_Text(*copy));
}

void Card_Checker::Check_Data(const Found_Record &record) {
  const Catalogue_Entry &entry = *record.entry;
  const bool disc = entry.type == object_type::medium &&
                    (entry.subtype == medium_subtype::dfs_disc || entry.subtype == medium_subtype::adfs_disc);
  const bool tape = entry.type == object_type::medium && entry.subtype == medium_subtype::tape;
  if (entry.type == object_type::ue && entry.size != ue_block_size)
    Finding(Name_Of(record) + " is " + std::to_string(entry.size) + " bytes long, not 4K");
  if (entry.type != object_type::fs && !disc && !tape)
    return;
  if (entry.type == object_type::fs && entry.size != fs_rom_size) {
    Finding(Name_Of(record) + " is " + std::to_string(entry.size) + " bytes long, not 16K");
    return;
  }
  // Only what each check looks at is read: an object of any size costs no
  // more memory than its drives' catalogues and directories.
  if (entry.type == object_type::fs) {
    std::vector<std::uint8_t> data(entry.Data_Length());
    device_.Read(entry.address, data.data(), static_cast<std::uint32_t>(data.size()));
    const std::uint32_t detected = Recognise_FS_Rom(data);
    if (FS_Rom_Mismatch(entry.subtype, detected))
      Finding(Name_Of(record) + " holds a ROM image that is " +
              (detected == 0 ? std::string("not a known FS") : "FS #" + std::to_string(detected)));
  } else if (tape) {
    std::uint8_t first = 0;
    if (entry.Data_Length() != 0)
      device_.Read(entry.address, &first, 1);
    const bool empty_conversion = entry.Data_Length() == 1 && first == empty_tape_byte;
    if (!empty_conversion && (entry.Data_Length() == 0 || first != tape_sync_byte))
      Finding(Name_Of(record) + " does not hold raw tape data (it does not start with 0x2A)");
  } else {
    Check_Disc(record);
  }
}

// The drives of a stored image lie one after the other, as processing leaves
// them; an image stored as it was given keeps the second side of a
// double-sided disc at the fixed side size instead.
void Card_Checker::Check_Disc(const Found_Record &record) {
  const Catalogue_Entry &entry = *record.entry;
  const Disc_Format format = entry.subtype == medium_subtype::dfs_disc ? Disc_Format::dfs : Disc_Format::adfs;
  if (const auto failure =
          Walk_Stored_Drives(format, Card_Object_Reader(device_, entry.address, entry.Data_Length()),
                             entry.Data_Length(), [](ondrel::CFS_Drive &, std::uint32_t) {}))
    Finding(Name_Of(record) + " has a drive " + std::to_string(failure->number) + " with the drive error '" +
                ondrel::drive_error_text(failure->problem.error) + "'",
            Drive_Problem_Text(format, *failure));
}

// Object header sectors in the object area that no record accounts for, as a
// catalogue cut short leaves them behind.
void Card_Checker::Scan_Gaps() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  for (const Found_Record &record : records_)
    if (record.placed)
      covered.emplace_back(record.start, record.end);
  std::sort(covered.begin(), covered.end());
  std::uint64_t at = free_pointer_;
  for (const auto &[start, end] : covered) {
    if (start > at)
      Scan_Gap(at, start);
    at = std::max(at, end);
  }
  if (at < card_top_)
    Scan_Gap(at, card_top_);
}

// True when a record that could not be placed (unaligned, or reaching beyond
// the card) names the object of this copy: same kind and the same name or
// address.
bool Card_Checker::Named_By_Damaged_Record(const Catalogue_Entry &copy) const {
  return std::any_of(records_.begin(), records_.end(), [&copy](const Found_Record &record) {
    const Catalogue_Entry &entry = *record.entry;
    return !record.placed && entry.type == copy.type && entry.subtype == copy.subtype &&
           (entry.address == copy.address || Identity_Key(entry) == Identity_Key(copy));
  });
}

void Card_Checker::Scan_Gap(std::uint64_t from, std::uint64_t to) {
  Scan_Sectors(device_, from, to, [this](std::uint64_t place, std::span<const std::uint8_t> sector) {
    const std::unique_ptr<Catalogue_Entry> copy = Decode_Object_Header(sector);
    if (!copy)
      return std::optional<std::uint64_t>();
    const std::uint64_t end = copy->address + Round_Up_To_Sector(copy->size);
    // Only a copy that names the place where it was found describes an
    // object; one that a damaged record still names is reported with it.
    if (copy->address != place + card_sector_size || end > card_top_ || Named_By_Damaged_Record(*copy))
      return std::optional<std::uint64_t>();
    Finding("the object header sector at " + Hex8(place) + " describes " + Object_Text(*copy) +
            ", which no catalogue record names");
    orphans_.push_back(place);
    return std::optional<std::uint64_t>(std::max(end, place + card_sector_size));
  });
}

// The journals after the catalogue tell of a run cut short: one that stopped
// after its journal (its changes, and maybe its objects, not in the
// catalogue), one whose catalogue is partly written, and one that stopped
// while it wrote its journal (the journal's records do not match their
// checksum).
void Card_Checker::Check_Journal() {
  if (catalogue_end_ > free_pointer_)
    return;
  if (card_.Hot()) {
    Finding(card_.found == Card_Found::cut_reclaim ? card_.Stop_Text() : card_.Warning_Text());
    return;
  }
  // A journal the card does not depend on is no damage: it is noted once,
  // and a torn one as torn.
  if (!card_.cold.empty())
    std::cout << "\nStale journal     : " << card_.cold.front().Text() << std::endl;
  for (const Torn_Journal &torn : card_.torn)
    std::cout << "\nTorn journal      : " << torn.Text() << std::endl;
}

void Card_Checker::Report_Space() {
  std::uint64_t lowest = card_top_;
  std::uint64_t deleted_bytes = 0;
  std::uint32_t deleted_count = 0;
  for (const Found_Record &record : records_) {
    if (!record.placed)
      continue;
    lowest = std::min(lowest, record.start);
    if (record.entry->deleted()) {
      deleted_bytes += record.end - record.start;
      ++deleted_count;
    }
  }
  if (records_.empty())
    lowest = free_pointer_;
  const std::uint64_t free_space = lowest > catalogue_end_ ? lowest - catalogue_end_ : 0;
  std::cout << "\nFree space        : " << free_space << " bytes between the catalogue and the lowest object\n"
            << "Deleted objects   : " << deleted_bytes << " bytes in " << deleted_count
            << (deleted_count == 1 ? " object" : " objects") << std::endl;
}

} // namespace

Check_Result Check_Card(const std::string &device_path) {
  Card_Device device(device_path, 0);
  device.Set_Read_Only();
  return Check_Card(device, device_path);
}

Check_Result Check_Card(Card_Device &device, const std::string &device_path) {
  const std::optional<std::uint64_t> card_size = device.Card_Size();
  if (!card_size)
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  // A card smaller than its header sector has nothing to open: the checker
  // reports it.
  const Card_State card = *card_size >= Card_Header::header_size ? Open_Card(device) : Card_State{};
  return Check_Card(device, device_path, card);
}

Check_Result Check_Card(Card_Device &device, const std::string &device_path, const Card_State &card) {
  const std::optional<std::uint64_t> card_size = device.Card_Size();
  if (!card_size)
    Fatal_Error("flash card device '" + device_path + "' is neither a block device nor a card image file");
  std::cout << "\nChecking flash card '" << device_path << "'" << std::endl;
  Card_Checker checker(device, card, *card_size);
  return checker.Run();
}
