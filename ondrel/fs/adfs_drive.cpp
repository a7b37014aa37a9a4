/*
 * Reads, builds and edits ADFS old-map drive images. CADFS_Header edits the two-sector free space
 * map: allocate splits or drops free regions, and release joins them or inserts new ones.
 * CADFS_Directory keeps up to 47 entries sorted by name, case ignored, and bumps its master
 * sequence number on each change. CADFS_Drive loads the map and root, walks the tree into parts
 * keyed by start sector, and checks that parts and free regions tile the disc. Each directory and
 * file part records its parent and entry slot. The drive's add, remove and relocate calls keep
 * those slots matched to the entries by calling renumber around each insert or removal.
 */
#include "ondrel/fs/adfs_drive.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "ondrel/fs/disc_edit.h"

namespace ondrel {

namespace {

// Ends a name or title that is shorter than its field.
constexpr std::uint8_t carriage_return = 0x0D;

// A name or title field: the characters, cut to width, then a carriage
// return when shorter, then NULs.
std::string padded_field(const std::string &text, std::size_t width) {
  // For example, "ABC" at width 10 becomes "ABC\r" followed by six NULs. A text of exactly 10
  // characters gets no carriage return.
  std::string field = text.substr(0, width);
  if (field.size() < width)
    field.push_back(static_cast<char>(carriage_return));
  field.resize(width, '\0');
  return field;
}

// A name field's characters without attribute bits, up to a carriage
// return or a NUL, in upper case for comparing.
std::string Comparable_Name(std::span<const std::uint8_t> field) {
  std::string name;
  for (const std::uint8_t byte : field) {
    // Bit 7 holds attribute flags, so it is masked off. A stored byte 0xC1 compares as 'A'.
    const auto c = static_cast<char>(byte & 0x7F);
    if (c == '\r' || c == '\0')
      break;
    // Only a-z are folded, so the keys order by plain byte value otherwise.
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return name;
}

} // namespace

// ---------------------------------------------------------------- free space map

CADFS_Header::CADFS_Header(std::uint32_t sectors, std::uint32_t disc_identifier, std::uint32_t boot)
    : CFS_Part(kind_header, nullptr, 0) {
  // The base class was given no bytes, so the buffer and its length are set here.
  length_ = header_length;
  data_ = std::make_unique<std::uint8_t[]>(header_length); // all 0
  CData_Block block(bytes());
  block.nval16(disc_id).set(disc_identifier);
  block.nval8(boot_option).set(boot);
  // Sectors 0-6 hold the map and the five-sector root at sector 2, so free space starts at 7. For
  // a 7-sector disc the region length is 0 and the map is left empty.
  set_free_space(7, sectors - 7);
}

CADFS_Header::CADFS_Header(const std::uint8_t *bytes) : CFS_Part(kind_header, bytes, header_length) {}

std::int32_t CADFS_Header::region_count() const {
  const std::uint32_t pointer = CData_Read_Block(bytes()).nval8(end_pointer).get();
  // Caps the count at 82 regions, which is the 246 bytes each sector holds. An end pointer of 249
  // gives 82, not 83. A pointer that is not a multiple of 3 rounds down, so 10 gives 3.
  return pointer > 248 ? max_regions : static_cast<std::int32_t>(pointer / 3);
}

std::uint32_t CADFS_Header::disc_sectors() const { return CData_Read_Block(bytes()).nval24(disc_size).get(); }

void CADFS_Header::set_region(std::int32_t i, std::uint32_t start, std::uint32_t length) {
  // The block is based at 3i, so the start goes to bytes 3i..3i+2 of sector 0 and the length to
  // 256+3i of sector 1.
  CData_Block block(bytes(), 3 * i);
  block.nval24(region_start).set(start);
  block.nval24(region_length).set(length);
}

void CADFS_Header::update_checksums() {
  // Each sector's bytes 0-254 are summed into its byte 255.
  for (std::uint32_t sector = 0; sector < header_length; sector += fs_sector_size) {
    const std::span<const std::uint8_t> covered = bytes().subspan(sector, check_byte);
    std::uint32_t sum = 255, carry = 0;
    // The bytes are added from last to first, with each carry going into the next byte. An
    // all-zero sector keeps sum 255. The carry out of byte 0 is dropped.
    for (auto byte = covered.rbegin(); byte != covered.rend(); ++byte) {
      sum += *byte + carry;
      carry = sum > 255 ? 1 : 0;
      sum &= 0xFF;
    }
    CData_Block(bytes()).nval8(static_cast<std::int32_t>(sector) + check_byte).set(sum);
  }
}

void CADFS_Header::set_free_space(std::uint32_t start, std::uint32_t length) {
  CData_Block block(bytes());
  // The end pointer and all 82 slots in both sectors are cleared, so no stale region survives.
  block.nval8(end_pointer).set(0);
  block.bytes(region_bytes, 0).fill(0);
  block.bytes(region_bytes, sector1).fill(0);
  // A length of 0 leaves the map empty, as on a disc with no free sectors.
  if (length != 0) {
    set_region(0, start, length);
    block.nval8(end_pointer).set(3);
  }
  // With compacted passing (next, size − next), the disc size is unchanged.
  block.nval24(disc_size).set(start + length);
  // Every change to the map bytes must be followed by new checksums.
  update_checksums();
}

std::uint32_t CADFS_Header::resize(std::uint32_t sectors, std::uint32_t minimum) {
  const std::uint32_t size = disc_sectors();
  // The end pointer may hold anything; more than 82 regions never fit.
  std::int32_t d = std::min<std::int32_t>(
      static_cast<std::int32_t>(CData_Read_Block(bytes()).nval8(end_pointer).get() / 3), max_regions);
  std::uint32_t new_size;
  iterator last = at(d - 1);
  // If the last region in map order runs to the disc's end, the disc is resized by changing that
  // region.
  if (d > 0 && std::uint64_t{last.start()} + last.length() == size) {
    const std::uint32_t start = last.start();
    // The new size is never below the region's start or below minimum. Example: size 800, last
    // region (700,100), request 750, minimum 600 gives region (700,50). A request of 650 gives a
    // new size of 700, which equals the start, so the region is dropped.
    new_size = std::min(std::max({sectors, start, minimum}), CADFS_Drive::maximum_sectors);
    if (new_size > start)
      set_region(d - 1, start, new_size - start);
    else
      --d;
  } else {
    // Otherwise the disc's end is in use, so the disc can only grow, by appending region (size,
    // new − size).
    new_size = std::min(std::max({sectors, size, minimum}), CADFS_Drive::maximum_sectors);
    if (new_size > size) {
      // A full map cannot take the new region, so the size stays as it was and nothing is written.
      if (d == max_regions)
        return size;
      set_region(d++, size, new_size - size);
    }
  }
  CData_Block block(bytes());
  // The end pointer and disc size are written on every path that reaches here, including when d
  // dropped by one.
  block.nval8(end_pointer).set(static_cast<std::uint32_t>(d) * 3);
  block.nval24(disc_size).set(new_size);
  update_checksums();
  return new_size;
}

// Callers must keep d + delta within 0..82. Both allocate and release check this before shifting.
void CADFS_Header::shift_entries(std::int32_t index, std::int32_t delta) {
  const std::int32_t d = region_count();
  if (delta > 0) {
    // Copies run from the top down, so each region is read before it is overwritten. The vacated
    // slot at index is then zeroed.
    for (std::int32_t j = d; j > index; --j) {
      iterator from = at(j - 1);
      const std::uint32_t start = from.start(), length = from.length();
      set_region(j, start, length);
    }
    set_region(index, 0, 0);
  } else if (delta < 0) {
    // Copies run from the bottom up, and the old last slot is cleared.
    for (std::int32_t j = index; j + 1 < d; ++j) {
      iterator from = at(j + 1);
      const std::uint32_t start = from.start(), length = from.length();
      set_region(j, start, length);
    }
    set_region(d - 1, 0, 0);
  }
  CData_Block(bytes()).nval8(end_pointer).set(static_cast<std::uint32_t>(d + delta) * 3);
}

Add_Result CADFS_Header::allocate(std::uint32_t start, std::uint32_t count) {
  const std::int32_t d = region_count();
  // The end is computed in 64 bits, so start + count cannot wrap.
  const std::uint64_t end = std::uint64_t{start} + count;
  for (iterator it = begin(), last = this->end(); it != last; ++it) {
    const std::uint64_t region_start_sector = it.start();
    const std::uint64_t region_end = region_start_sector + it.length();
    // Only a region holding the whole range can be used. A range that spans two adjacent regions
    // gives not_free.
    if (region_start_sector > start || end > region_end)
      continue;
    const auto before = static_cast<std::uint32_t>(start - region_start_sector);
    const auto after = static_cast<std::uint32_t>(region_end - end);
    // For region (10,20): allocating (15,5) leaves 5 before and 10 after, so delta is +1 and the
    // region splits. Allocating (10,20) gives delta −1 and drops the region. Allocating (10,5) or
    // (25,5) gives delta 0 and trims the region in place.
    const std::int32_t delta = (after != 0 ? 1 : 0) - (before == 0 ? 1 : 0);
    // This check comes before any write, so map_full leaves the map unchanged.
    if (d + delta > max_regions)
      return Add_Result::map_full;
    std::int32_t i = it.index();
    // After shifting, slot i gets the piece before the range and the next slot gets the piece
    // after it.
    shift_entries(i, delta);
    if (before != 0)
      set_region(i++, static_cast<std::uint32_t>(region_start_sector), before);
    if (after != 0)
      set_region(i, static_cast<std::uint32_t>(end), after);
    update_checksums();
    return Add_Result::added;
  }
  return Add_Result::not_free;
}

Add_Result CADFS_Header::release(std::uint32_t start, std::uint32_t count) {
  // Releasing nothing changes nothing and still reports added.
  if (count == 0)
    return Add_Result::added;
  const std::int32_t d = region_count();
  const std::uint64_t end = std::uint64_t{start} + count;
  // insert_at is the first region that starts after start, which keeps the map in start order when
  // the map was sorted already.
  std::int32_t before = -1, after = -1, insert_at = d;
  for (iterator it = begin(), last = this->end(); it != last; ++it) {
    if (std::uint64_t{it.start()} + it.length() == start)
      before = it.index();
    if (it.start() == end)
      after = it.index();
    if (it.start() > start && insert_at == d)
      insert_at = it.index();
  }
  // Free (10,5) and (20,5) with release (15,5) become (10,15), and the region at 20 is shifted
  // out.
  if (before >= 0 && after >= 0) {
    const std::uint32_t joined = at(before).length() + count + at(after).length();
    set_region(before, at(before).start(), joined);
    shift_entries(after, -1);
  } else if (before >= 0) {
    set_region(before, at(before).start(), at(before).length() + count);
  } else if (after >= 0) {
    set_region(after, start, at(after).length() + count);
  } else {
    // Only a new, unjoined region needs a slot, because joining never adds to the count.
    if (d == max_regions)
      return Add_Result::map_full;
    shift_entries(insert_at, 1);
    set_region(insert_at, start, count);
  }
  update_checksums();
  return Add_Result::added;
}

// Takes the first region in map order that is large enough, not the smallest such region.
std::optional<std::uint32_t> CADFS_Header::first_fit(std::uint32_t count) {
  for (iterator it = begin(), last = end(); it != last; ++it)
    if (it.length() >= count)
      return it.start();
  return std::nullopt;
}

std::uint64_t CADFS_Header::free_sectors() {
  std::uint64_t total = 0;
  for (iterator it = begin(), last = end(); it != last; ++it)
    total += it.length();
  return total;
}

std::uint32_t CADFS_Header::largest_region() {
  std::uint32_t largest = 0;
  for (iterator it = begin(), last = end(); it != last; ++it)
    largest = std::max(largest, it.length());
  return largest;
}

// ---------------------------------------------------------------- directories

CADFS_Directory::CADFS_Directory(const std::string &name, const std::string &attributes, const std::string &title,
                                 std::uint32_t parent_sector, CADFS_Directory *parent)
    : CFS_Part(kind_directory, nullptr, 0), parent_(parent), slot_(-1) {
  length_ = directory_length;
  data_ = std::make_unique<std::uint8_t[]>(directory_length); // all 0
  CData_Block block(bytes());
  block.string(hugo_start).set("Hugo");
  block.string(hugo_end).set("Hugo");
  // The name is written before its attribute bits are set, because writing the padded name clears
  // bit 7.
  block.string(dir_name).set(padded_field(name, name_length));
  set_attributes(dir_name, attributes);
  // The parent's sector goes into the directory itself. The root is made with its own sector here.
  block.nval24(dir_parent).set(parent_sector);
  block.string(dir_title).set(padded_field(title, title_length));
}

CADFS_Directory::CADFS_Directory(const std::uint8_t *bytes, CADFS_Directory *parent, std::int32_t slot)
    : CFS_Part(kind_directory, bytes, directory_length), parent_(parent), slot_(slot) {}

std::int32_t CADFS_Directory::used_entries() const {
  const std::span<const std::uint8_t> directory = bytes();
  // An entry whose first byte is 0 ends the list. An empty name is stored as a carriage return, so
  // its entry still counts as used.
  for (std::int32_t i = 0; i < max_entries; ++i)
    if (directory[static_cast<std::size_t>(first_entry + entry_size * i)] == 0)
      return i;
  return max_entries;
}

std::int32_t CADFS_Directory::insertion_slot(const std::string &name) {
  const std::string key = Comparable_Name(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(name.data()), name.size()));
  const std::int32_t n = used_entries();
  // The first name greater than the key decides the slot, so equal names go after the existing
  // ones. Key "B" over entries A, B, b gives slot 3.
  for (std::int32_t i = 0; i < n; ++i)
    if (key < Comparable_Name(bytes().subspan(static_cast<std::size_t>(first_entry + entry_size * i), name_length)))
      return i;
  return n;
}

std::string CADFS_Directory::name_of(std::int32_t i) {
  std::string name;
  // Matches Comparable_Name but keeps the case.
  for (const std::uint8_t byte : bytes().subspan(static_cast<std::size_t>(first_entry + entry_size * i), name_length)) {
    const auto c = static_cast<char>(byte & 0x7F);
    if (c == '\r' || c == '\0')
      break;
    name.push_back(c);
  }
  return name;
}

void CADFS_Directory::set_title(const std::string &title) {
  CData_Block(bytes()).string(dir_title).set(padded_field(title, title_length));
}

std::uint8_t CADFS_Directory::next_sequence() {
  CData_Block block(bytes());
  // Both copies of the master sequence number get the same value.
  const std::uint8_t sequence = next_bcd(static_cast<std::uint8_t>(block.nval8(master_sequence).get()));
  block.nval8(master_sequence).set(sequence);
  block.nval8(master_sequence_end).set(sequence);
  return sequence;
}

Add_Result CADFS_Directory::insert_entry(std::span<const std::uint8_t> entry, const std::string &name,
                                         std::int32_t *slot_out) {
  const std::int32_t n = used_entries();
  // With at most 46 entries in use, the shifted entries end at byte 5 + 26×47 = 1227, just before
  // the name at 1228.
  if (n == max_entries)
    return Add_Result::directory_full;
  const std::int32_t slot = insertion_slot(name);
  std::uint8_t *first = data() + first_entry + entry_size * slot;
  // Entries slot..n−1 move one place on to open the slot.
  std::memmove(first + entry_size, first, static_cast<std::size_t>(entry_size * (n - slot)));
  std::memcpy(first, entry.data(), entry_size);
  const std::string field = padded_field(name, name_length);
  for (std::size_t k = 0; k < name_length; ++k)
    first[k] = static_cast<std::uint8_t>((first[k] & 0x80) | (static_cast<std::uint8_t>(field[k]) & 0x7F));
  const std::uint8_t sequence = next_sequence();
  // The entry records the directory's new sequence number in its byte 25.
  at(slot).nval8(entry_sequence).set(sequence);
  if (slot_out != nullptr)
    *slot_out = slot;
  return Add_Result::added;
}

Add_Result CADFS_Directory::add_entry(std::uint32_t start, const std::string &name, const std::string &attributes,
                                      std::uint32_t load, std::uint32_t exec, std::uint32_t length) {
  // The name bytes start at zero, so insert_entry leaves them with no attribute bits.
  // set_attributes then adds the requested ones.
  std::uint8_t raw[entry_size] = {};
  CData_Block entry(std::span<std::uint8_t>(raw, entry_size));
  entry.nval32(entry_load).set(load);
  entry.nval32(entry_exec).set(exec);
  entry.nval32(entry_length).set(length);
  entry.nval24(entry_start).set(start);
  std::int32_t slot = 0;
  if (const Add_Result result = insert_entry(raw, name, &slot); result != Add_Result::added)
    return result;
  set_attributes(at(slot).base() + entry_name, attributes);
  return Add_Result::added;
}

void CADFS_Directory::remove_entry(std::int32_t i) {
  const std::int32_t n = used_entries();
  // An index outside the used entries is ignored without any change.
  if (i < 0 || i >= n)
    return;
  std::uint8_t *entry = data() + first_entry + entry_size * i;
  std::memmove(entry, entry + entry_size, static_cast<std::size_t>(entry_size * (n - 1 - i)));
  // Zeroing the old last entry makes its first byte 0, so used_entries drops by one.
  std::memset(data() + first_entry + entry_size * (n - 1), 0, entry_size);
  next_sequence();
}

void CADFS_Directory::set_attributes(std::int32_t offset, const std::string &attributes) {
  static constexpr const char *letters[] = {"Rr", "Ww", "Ll", "Dd"};
  CData_Block block(bytes());
  // The letters R, W, L and D, in either case, set bit 7 of name characters 0-3. "D" marks
  // character 3, which iterator::is_directory reads.
  for (std::int32_t k = 0; k < 4; ++k)
    if (attributes.find_first_of(letters[k]) != std::string::npos) {
      const std::uint32_t c = block.nval8(offset + k).get();
      block.nval8(offset + k).set(c | 0x80);
    }
}

// ---------------------------------------------------------------- drive

CADFS_Drive::CADFS_Drive(std::uint32_t sectors, std::uint32_t disc_identifier, std::uint32_t boot_option) {
  // On a size error the drive gets no parts and error_ holds the reason.
  error_ = check_size(std::uint64_t{sectors} * fs_sector_size, false);
  if (error_ != Drive_Error::none)
    return;
  enter_part(0, std::make_unique<CADFS_Header>(sectors, disc_identifier, boot_option));
  // The root is named "$", titled "$", and its parent sector is its own sector.
  enter_part(root_sector, std::make_unique<CADFS_Directory>("$", "", "$", root_sector, nullptr));
  sectors_ = sectors;
}

CADFS_Drive::CADFS_Drive(const std::uint8_t *buffer, std::uint32_t total_size, std::uint32_t start_offset,
                         bool load_data) {
  CFS_Source source(buffer, total_size, start_offset, load_data);
  load(source, minimum_bytes);
}

CADFS_Drive::CADFS_Drive(const std::string &path, std::uint32_t start_offset, bool load_data) {
  CFS_Source source(path, start_offset, load_data);
  load(source, minimum_bytes);
}

CADFS_Drive::CADFS_Drive(const CFS_Reader &reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data) {
  CFS_Source source(reader, total_size, start_offset, load_data);
  load(source, minimum_bytes);
}

Drive_Error CADFS_Drive::check_size(std::uint64_t bytes, bool allow_oversize) {
  return check_size_between(bytes, minimum_bytes, maximum_bytes, allow_oversize);
}

CADFS_Header *CADFS_Drive::header() {
  const auto where = parts_.find(0);
  // The part at sector 0 is cast to the map without a kind check. directory_at, below, does check
  // the kind.
  return where == parts_.end() ? nullptr : static_cast<CADFS_Header *>(where->second.get());
}

CADFS_Directory *CADFS_Drive::root() { return directory_at(root_sector); }

CADFS_Directory *CADFS_Drive::directory_at(std::uint32_t sector) {
  const auto where = parts_.find(sector);
  if (where == parts_.end() || where->second->kind() != CFS_Part::kind_directory)
    return nullptr;
  return static_cast<CADFS_Directory *>(where->second.get());
}

void CADFS_Drive::read_structures(CFS_Source &source) {
  const std::uint8_t *bytes = nullptr;
  // Loading stops if the 512-byte map is not in the image, and again if the 1280-byte root is not.
  if (!source.read(0, CADFS_Header::header_length, true, bytes)) {
    fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::free_space_map, 0);
    return;
  }
  enter_part(0, std::make_unique<CADFS_Header>(bytes));
  if (!source.read(std::uint64_t{root_sector} * fs_sector_size, CADFS_Directory::directory_length, true, bytes)) {
    fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::directory, root_sector);
    return;
  }
  enter_part(root_sector, std::make_unique<CADFS_Directory>(bytes, nullptr, -1));
  sectors_ = header()->disc_sectors();
  // The size field holds up to 2^24 − 1 sectors, far beyond the largest
  // drive; such a drive is refused before its size can reach any arithmetic.
  if (sectors_ > maximum_sectors) {
    fail(Drive_Error::too_big, Drive_Fault::too_big, Drive_Structure::free_space_map, 0);
    return;
  }

  // Depth first, with an explicit stack so that a deep tree cannot exhaust
  // the call stack. A directory can be entered only once (its start sector
  // is then in the map), so the walk ends on any image.
  struct Level {
    CADFS_Directory *directory;
    std::int32_t next;
  };
  std::vector<Level> stack{{root(), 0}};
  while (!stack.empty()) {
    // The reference is taken again on each pass, because push_back below may move the stack's
    // storage.
    Level &level = stack.back();
    CADFS_Directory *directory = level.directory;
    if (level.next >= directory->used_entries()) {
      stack.pop_back();
      continue;
    }
    // next advances before a child is pushed, so the walk resumes at the following entry when the
    // child is done.
    CADFS_Directory::iterator entry = directory->at(level.next++);
    const std::uint32_t start = entry.start();
    const std::uint32_t length = entry.file_length();
    const bool is_directory = entry.is_directory();
    // A file of 0 bytes takes no sectors, so it is recorded by its start without reading or
    // checking that start.
    if (!is_directory && length == 0) {
      enter_file(start, std::make_unique<CADFS_File>(nullptr, 0, directory, entry.index()));
      continue;
    }
    // A start already in the map is reported, and the entry is skipped so that loading goes on.
    if (parts_.count(start) != 0) {
      fail(Drive_Error::inconsistent, Drive_Fault::shared_start,
           is_directory ? Drive_Structure::directory : Drive_Structure::file, start);
      continue;
    }
    const std::uint64_t offset = std::uint64_t{start} * fs_sector_size;
    if (is_directory) {
      // The entry's length and the 1280 bytes read must both lie inside the image.
      if (!source.covers(offset, std::max<std::uint64_t>(length, CADFS_Directory::directory_length)) ||
          !source.read(offset, CADFS_Directory::directory_length, true, bytes)) {
        fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::directory, start);
        continue;
      }
      auto child = std::make_unique<CADFS_Directory>(bytes, directory, entry.index());
      CADFS_Directory *raw = child.get();
      enter_part(start, std::move(child));
      stack.push_back({raw, 0}); // invalidates level
    } else {
      if (!source.read(offset, length, false, bytes)) {
        fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::file, start);
        continue;
      }
      enter_part(start, std::make_unique<CADFS_File>(bytes, length, directory, entry.index()));
    }
  }
}

bool CADFS_Drive::check_layout() {
  CADFS_Header *map = header();
  if (map == nullptr)
    return layout_fault(Drive_Fault::absent, Drive_Structure::free_space_map, 0);
  if (root() == nullptr)
    return layout_fault(Drive_Fault::absent, Drive_Structure::directory, root_sector);
  if (sectors_ > maximum_sectors)
    return layout_fault(Drive_Fault::too_big, Drive_Structure::free_space_map, 0);
  if (const std::optional<std::uint32_t> outside = empty_file_outside())
    return layout_fault(Drive_Fault::beyond_end, Drive_Structure::file, *outside);
  // Extents of the parts that occupy sectors, then of the free regions; they
  // must cover the disc exactly once. A free region that starts where a part
  // starts overlaps it.
  struct Extent {
    std::uint64_t length;
    Drive_Structure structure;
  };
  std::map<std::uint32_t, Extent> extents;
  // Each part must end within the disc, and this sum is done in 64 bits.
  for (const auto &[start, part] : parts_) {
    if (std::uint64_t{start} + part->sector_count() > sectors_)
      return layout_fault(Drive_Fault::beyond_end, structure_of(*part), start);
    extents.emplace(start, Extent{part->sector_count(), structure_of(*part)});
  }
  for (auto it = map->begin(), end = map->end(); it != end; ++it)
    if (!extents.emplace(it.start(), Extent{it.length(), Drive_Structure::free_space}).second)
      return layout_fault(Drive_Fault::shared_start, Drive_Structure::free_space, it.start());
  std::uint64_t expected = 0;
  Drive_Structure last = Drive_Structure::none;
  std::uint32_t last_start = 0;
  // Extents are visited in start order from sector 0. Each must start where the previous one
  // ended. Example: map (0,2), root (2,5) and free (7,93) on 100 sectors reach exactly 100.
  for (const auto &[start, extent] : extents) {
    if (start < expected)
      return layout_fault(Drive_Fault::overlap, extent.structure, start);
    if (start > expected)
      return layout_fault(Drive_Fault::gap, Drive_Structure::none, static_cast<std::uint32_t>(expected));
    expected = start + extent.length;
    last = extent.structure;
    last_start = start;
  }
  // Parts were checked above, so only a free region can run past the end here.
  if (expected > sectors_)
    return layout_fault(Drive_Fault::beyond_end, last, last_start);
  if (expected < sectors_)
    return layout_fault(Drive_Fault::gap, Drive_Structure::none, static_cast<std::uint32_t>(expected));
  return true;
}

std::uint32_t CADFS_Drive::resize(std::uint32_t sectors) {
  // A drive that fails its checks keeps its size. parts_end() is passed as the least size that
  // keeps every part.
  if (check() != Drive_Error::none)
    return sectors_;
  sectors_ = header()->resize(sectors, parts_end());
  return sectors_;
}

void CADFS_Drive::move_entry(CADFS_Directory &parent, std::uint32_t old_start, std::uint32_t new_start) {
  for (auto it = parent.begin(), end = parent.end(); it != end; ++it) {
    // Only the first entry with old_start is changed.
    if (it.start() != old_start)
      continue;
    it.nval24(CADFS_Directory::entry_start).set(new_start);
    if (!it.is_directory())
      return;
    // The lookup by old_start finds the directory only while parts_ still holds it under that
    // sector.
    CADFS_Directory *moved = directory_at(old_start);
    if (moved == nullptr)
      return;
    for (auto child = moved->begin(), last = moved->end(); child != last; ++child) {
      // Only subdirectories record a parent sector, so files in the moved directory need no
      // change.
      if (!child.is_directory())
        continue;
      if (CADFS_Directory *sub = directory_at(child.start()))
        CData_Block(sub->bytes()).nval24(CADFS_Directory::dir_parent).set(new_start);
    }
    return;
  }
}

void CADFS_Drive::parts_moved(const std::vector<Part_Move> &moves) {
  // Each part knows its parent and the entry there, so a move cannot be
  // confused by an entry that already holds the sector as its new start.
  std::unordered_map<const CFS_Part *, std::uint32_t> moved_directories;
  for (const Part_Move &m : moves) {
    if (m.old_start == m.new_start)
      continue;
    CADFS_Directory *parent = nullptr;
    std::int32_t slot = -1;
    if (m.part->kind() == CFS_Part::kind_directory) {
      const auto *directory = static_cast<CADFS_Directory *>(m.part);
      parent = directory->parent();
      slot = directory->slot();
      moved_directories.emplace(m.part, m.new_start);
    } else if (m.part->kind() == CFS_Part::kind_file) {
      const auto *file = static_cast<CADFS_File *>(m.part);
      parent = file->parent();
      slot = file->slot();
    }
    // The root and the map have no parent entry to update.
    if (parent != nullptr)
      parent->at(slot).nval24(CADFS_Directory::entry_start).set(m.new_start);
  }
  if (moved_directories.empty())
    return;
  // Every directory whose parent was moved gets the parent's new sector.
  for (const auto &[start, part] : parts_) {
    if (part->kind() != CFS_Part::kind_directory)
      continue;
    auto *directory = static_cast<CADFS_Directory *>(part.get());
    const auto where = moved_directories.find(directory->parent());
    if (where != moved_directories.end())
      CData_Block(directory->bytes()).nval24(CADFS_Directory::dir_parent).set(where->second);
  }
}

// All parts now lie below next, so the free space becomes one region from next to the disc's end.
void CADFS_Drive::compacted(std::uint32_t next) { header()->set_free_space(next, sectors_ - next); }

Add_Result CADFS_Drive::add_directory(std::uint32_t parent_sector, std::uint32_t start, const std::string &name,
                                      const std::string &attributes, const std::string &title, std::uint32_t load,
                                      std::uint32_t exec) {
  CADFS_Directory *parent = directory_at(parent_sector);
  if (parent == nullptr || header() == nullptr || parts_.count(start) != 0)
    return Add_Result::not_free;
  // Fullness is checked before allocate, so a full directory leaves the map untouched.
  if (parent->used_entries() == CADFS_Directory::max_entries)
    return Add_Result::directory_full;
  if (const Add_Result result = header()->allocate(start, CADFS_Directory::directory_sectors);
      result != Add_Result::added)
    return result;
  const std::int32_t slot = parent->insertion_slot(name);
  // Renumbering before the insert moves the slots of the parent's later parts one on, so they
  // still match their entries. insertion_slot gives the same slot that add_entry then uses.
  renumber(*parent, slot, 1);
  // "D" sets the directory bit. The entry's length is the directory's 1280 bytes.
  parent->add_entry(start, name, "D" + attributes, load, exec, CADFS_Directory::directory_length);
  auto directory = std::make_unique<CADFS_Directory>(name, attributes, title, parent_sector, parent);
  directory->slot_ = slot;
  enter_part(start, std::move(directory));
  return Add_Result::added;
}

Add_Result CADFS_Drive::add_file(std::uint32_t parent_sector, std::uint32_t start, const std::string &name,
                                 const std::string &attributes, std::uint32_t load, std::uint32_t exec,
                                 std::uint32_t length, const std::uint8_t *bytes) {
  CADFS_Directory *parent = directory_at(parent_sector);
  // A file of 0 bytes takes no sectors: ADFS gives it start sector 0.
  if (parent == nullptr || header() == nullptr || (length != 0 && parts_.count(start) != 0))
    return Add_Result::not_free;
  if (parent->used_entries() == CADFS_Directory::max_entries)
    return Add_Result::directory_full;
  if (length != 0)
    if (const Add_Result result = header()->allocate(start, sectors_for(length)); result != Add_Result::added)
      return result;
  const std::int32_t slot = parent->insertion_slot(name);
  renumber(*parent, slot, 1);
  parent->add_entry(start, name, attributes, load, exec, length);
  // enter_file takes every file here, including ones of 0 bytes.
  enter_file(start, std::make_unique<CADFS_File>(bytes, length, parent, slot));
  return Add_Result::added;
}

namespace {

// The parent and entry of a file or directory part.
std::pair<const CADFS_Directory *, std::int32_t> Entry_Of(const CFS_Part &part) {
  if (part.kind() == CFS_Part::kind_directory) {
    const auto &directory = static_cast<const CADFS_Directory &>(part);
    return {directory.parent(), directory.slot()};
  }
  if (part.kind() == CFS_Part::kind_file) {
    const auto &file = static_cast<const CADFS_File &>(part);
    return {file.parent(), file.slot()};
  }
  // The map has no parent entry.
  return {nullptr, -1};
}

} // namespace

// Searches every part and then every empty file. The result is correct only while renumber has
// kept the slots current.
CFS_Part *CADFS_Drive::entry_part(const CADFS_Directory &parent, std::int32_t slot) {
  const std::pair<const CADFS_Directory *, std::int32_t> entry{&parent, slot};
  for (auto &[start, part] : parts_)
    if (Entry_Of(*part) == entry)
      return part.get();
  for (Empty_File &file : empty_files_)
    if (Entry_Of(*file.part) == entry)
      return file.part.get();
  return nullptr;
}

std::optional<std::uint32_t> CADFS_Drive::sector_of(const CFS_Part *part) const {
  // Both lists are searched linearly. An empty file gives the start recorded with it.
  for (const auto &[start, held] : parts_)
    if (held.get() == part)
      return start;
  for (const Empty_File &file : empty_files_)
    if (file.part.get() == part)
      return file.start;
  return std::nullopt;
}

void CADFS_Drive::renumber(const CADFS_Directory &parent, std::int32_t first, std::int32_t delta) {
  // Example: parts at slots 0, 1 and 2 with first = 1 and delta = +1 move to 0, 2 and 3.
  const auto shift = [&](CFS_Part &part) {
    if (part.kind() == CFS_Part::kind_directory) {
      auto &directory = static_cast<CADFS_Directory &>(part);
      if (directory.parent_ == &parent && directory.slot_ >= first)
        directory.slot_ += delta;
    } else if (part.kind() == CFS_Part::kind_file) {
      auto &file = static_cast<CADFS_File &>(part);
      if (file.parent_ == &parent && file.slot_ >= first)
        file.slot_ += delta;
    }
  };
  for (auto &[start, part] : parts_)
    shift(*part);
  for (Empty_File &file : empty_files_)
    shift(*file.part);
}

Add_Result CADFS_Drive::remove_entry(CADFS_Directory &parent, std::int32_t slot) {
  if (header() == nullptr || slot < 0 || slot >= parent.used_entries())
    return Add_Result::not_free;
  CFS_Part *part = entry_part(parent, slot);
  if (part == nullptr)
    return Add_Result::not_free;
  // A directory that still holds entries is refused.
  if (part->kind() == CFS_Part::kind_directory && static_cast<CADFS_Directory *>(part)->used_entries() != 0)
    return Add_Result::not_free;
  // entry_part found the part in the same two lists, so sector_of finds it too.
  const std::uint32_t start = *sector_of(part);
  // The sectors are released before anything else changes, so map_full leaves the drive as it was.
  if (part->length() != 0)
    if (const Add_Result result = header()->release(start, part->sector_count()); result != Add_Result::added)
      return result;
  if (part->length() != 0)
    parts_.erase(start);
  else
    std::erase_if(empty_files_, [part](const Empty_File &file) { return file.part.get() == part; });
  parent.remove_entry(slot);
  // The removed part is already gone, so renumbering starts after its slot.
  renumber(parent, slot + 1, -1);
  return Add_Result::added;
}

Add_Result CADFS_Drive::relocate_entry(CADFS_Directory &from, std::int32_t slot, CADFS_Directory &to,
                                       const std::string &name) {
  if (slot < 0 || slot >= from.used_entries())
    return Add_Result::not_free;
  // When from and to are the same, the removal frees the slot the insert needs.
  if (&from != &to && to.used_entries() == CADFS_Directory::max_entries)
    return Add_Result::directory_full;
  // The part is found by its old slot before any renumbering.
  CFS_Part *part = entry_part(from, slot);
  std::uint8_t raw[CADFS_Directory::entry_size];
  // The raw entry, with its attribute bits, is copied before it is removed.
  std::memcpy(raw, from.data() + CADFS_Directory::first_entry + CADFS_Directory::entry_size * slot, sizeof raw);
  from.remove_entry(slot);
  renumber(from, slot + 1, -1);
  // The slot is computed after the removal, so it is correct even when from and to are the same.
  const std::int32_t new_slot = to.insertion_slot(name);
  renumber(to, new_slot, 1);
  to.insert_entry(raw, name);
  if (part == nullptr)
    return Add_Result::added;
  if (part->kind() == CFS_Part::kind_file) {
    auto *file = static_cast<CADFS_File *>(part);
    file->parent_ = &to;
    // Any shift that renumber made to this part is overwritten by its new slot.
    file->slot_ = new_slot;
  } else if (part->kind() == CFS_Part::kind_directory) {
    auto *directory = static_cast<CADFS_Directory *>(part);
    directory->parent_ = &to;
    directory->slot_ = new_slot;
    CData_Block block(directory->bytes());
    // The directory's own name field takes the new name with no attribute bits. Its parent sector
    // falls back to the root's sector when to is not found.
    block.string(CADFS_Directory::dir_name).set(padded_field(name, CADFS_Directory::name_length));
    block.nval24(CADFS_Directory::dir_parent).set(sector_of(&to).value_or(root_sector));
    directory->next_sequence();
  }
  return Add_Result::added;
}

} // namespace ondrel
