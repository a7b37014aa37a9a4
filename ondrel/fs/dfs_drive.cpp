/*
 * Builds, loads and edits DFS drive images. CDFS_Catalogue reads and writes the packed fields of
 * the two-sector catalogue, and CDFS_Drive holds it as the part at sector 0, with one CDFS_File
 * part per catalogue entry keyed by start sector. Loading hands a CFS_Source to the base class;
 * read_structures enters the catalogue and files, and check_layout tests that parts neither
 * overlap nor pass the sector count. Each file part records the catalogue slot that describes it,
 * so add_file and remove_file shift catalogue entries and then renumber those slots to keep both
 * in step. parts_moved writes new start sectors back through those slots.
 */
#include "ondrel/fs/dfs_drive.h"

#include <algorithm>
#include <cstring>

#include "ondrel/fs/disc_edit.h"

namespace ondrel {

// ---------------------------------------------------------------- catalogue

CDFS_Catalogue::CDFS_Catalogue(std::uint32_t sectors, const std::string &title, std::uint32_t boot_option)
    : CFS_Part(kind_catalogue, nullptr, 0) {
  length_ = catalogue_length;
  // Every field not written below starts at zero, including the cycle number, the file count and
  // both entry tables.
  data_ = std::make_unique<std::uint8_t[]>(catalogue_length); // all 0
  CData_Block block(bytes());
  // A title is cut to 12 characters, split 8 and 4: ABCDEFGHIJKL puts ABCDEFGH at byte 0 and IJKL
  // at byte 256.
  const std::string cut = title.substr(0, 12);
  block.string(title_start).set(cut.substr(0, 8));
  if (cut.size() > 8)
    block.string(sector1 + title_end).set(cut.substr(8));
  block.nval8(sector1 + file_count_x8).set(0);
  // The boot option goes to bits 4-5 and sector-count bits 8-9 to bits 0-1: 800 sectors (0x320)
  // with option 3 give 0x33 here and 0x20 in size_low.
  block.nval8(sector1 + option_and_size_high).set(((boot_option * 16) & 0x30) | ((sectors / 256) & 3));
  block.nval8(sector1 + size_low).set(sectors & 0xFF);
}

CDFS_Catalogue::CDFS_Catalogue(const std::uint8_t *bytes) : CFS_Part(kind_catalogue, bytes, catalogue_length) {}

std::uint32_t CDFS_Catalogue::iterator::start() {
  // The low two bits of the mixed byte are start bits 8-9: mixed 0x01 with start byte 0x90 gives
  // 0x190, sector 400.
  return (nval8(entry_mixed).get() & 3) << 8 | nval8(entry_start).get();
}

std::uint32_t CDFS_Catalogue::iterator::file_length() {
  // Bits 4-5 of the mixed byte are length bits 16-17: mixed 0x10 with 0x2000 gives 0x12000.
  return (nval8(entry_mixed).get() >> 4 & 3) << 16 | nval16(entry_length).get();
}

void CDFS_Catalogue::iterator::set_start(std::uint32_t sector) {
  const std::uint32_t mixed = nval8(entry_mixed).get();
  // Keeps the other six bits of the mixed byte, which hold the high bits of length, load and exec.
  nval8(entry_mixed).set((mixed & 0xFC) | (sector >> 8 & 3));
  nval8(entry_start).set(sector & 0xFF);
}

std::int32_t CDFS_Catalogue::file_count() const {
  // The byte holds eight times the number of entries: 0xF8 means 31.
  return static_cast<std::int32_t>(CData_Read_Block(bytes()).nval8(sector1 + file_count_x8).get() / 8);
}

std::uint32_t CDFS_Catalogue::sector_count_field() const {
  CData_Read_Block block(bytes());
  return (block.nval8(sector1 + option_and_size_high).get() & 3) << 8 | block.nval8(sector1 + size_low).get();
}

void CDFS_Catalogue::resize(std::uint32_t sectors) {
  CData_Block block(bytes());
  const std::uint32_t high = block.nval8(sector1 + option_and_size_high).get();
  block.nval8(sector1 + option_and_size_high).set((high & 0xFC) | (sectors >> 8 & 3));
  block.nval8(sector1 + size_low).set(sectors & 0xFF);
}

bool CDFS_Catalogue::region_free(std::uint32_t start, std::uint32_t count) {
  // Summed in 64 bits so a large count cannot wrap past the sector count test.
  const std::uint64_t region_end = std::uint64_t{start} + count;
  // Sectors 0 and 1 are the catalogue itself.
  if (start <= 1 || region_end > sector_count_field())
    return false;
  for (auto it = begin(), last = end(); it != last; ++it) {
    const std::uint64_t file_start = it.start();
    const std::uint64_t file_end = file_start + sectors_for(it.file_length());
    // Half-open ranges overlap when each starts before the other ends; a file of 0 bytes has an
    // empty range and never overlaps.
    if (start < file_end && file_start < region_end)
      return false;
  }
  return true;
}

std::int32_t CDFS_Catalogue::insertion_slot(std::uint32_t start) {
  // Returns the first entry with a lower start, so entries with an equal or higher start stay
  // ahead: starts 300, 200, 100 and a new 200 give slot 2.
  for (auto it = begin(), last = end(); it != last; ++it)
    if (it.start() < start)
      return it.index();
  return file_count();
}

Add_Result CDFS_Catalogue::add_entry(std::uint32_t start, const std::string &directory, const std::string &name,
                                     const std::string &attributes, std::uint32_t load, std::uint32_t exec,
                                     std::uint32_t length) {
  const std::int32_t n = file_count();
  // Tested before anything moves, so a full catalogue is left unchanged.
  if (n >= max_files)
    return Add_Result::catalogue_full;
  const std::int32_t slot = insertion_slot(start);
  CData_Block block(bytes());
  // Entries slot to n - 1 move one on, in both sectors.
  for (const std::int32_t table : {name_offset, sector1 + 8}) {
    std::uint8_t *first = data() + table + 8 * slot;
    // memmove because source and target overlap; with n at most 30 the last moved entry ends at
    // byte 256 of its sector.
    std::memmove(first + 8, first, static_cast<std::size_t>(8 * (n - slot)));
  }
  std::string padded = name.substr(0, 7);
  padded.resize(7, ' ');
  block.string(name_offset + 8 * slot).set(padded);
  // Byte 7 of a name entry is the directory character; writing it clears the locked bit, which
  // set_locked may set again below.
  block.nval8(directory_offset + 8 * slot).set(static_cast<std::uint8_t>(directory.empty() ? '$' : directory[0]));

  // The fields follow in the order of the entry_* offsets: load, exec, length, mixed byte, start.
  CData_Block entry(bytes(), 0, sector1 + 8 + 8 * slot);
  entry.next_nval16().set(load & 0xFFFF);
  entry.next_nval16().set(exec & 0xFFFF);
  entry.next_nval16().set(length & 0xFFFF);
  // Bits 16-17 go to the mixed byte: length to bits 4-5, exec to 6-7, load to 2-3, and start bits
  // 8-9 to 0-1; start 0x190 contributes 1.
  entry.next_nval8().set((length / 4096 & 0x30) | (start / 256 & 3) | (exec / 1024 & 0xC0) | (load / 16384 & 0x0C));
  entry.next_nval8().set(start & 0xFF);
  set_locked(slot, attributes);
  block.nval8(sector1 + file_count_x8).set(static_cast<std::uint32_t>(n + 1) * 8);
  next_cycle();
  return Add_Result::added;
}

void CDFS_Catalogue::remove_entry(std::int32_t i) {
  const std::int32_t n = file_count();
  // An index outside the entries does nothing.
  if (i < 0 || i >= n)
    return;
  CData_Block block(bytes());
  for (const std::int32_t table : {name_offset, sector1 + 8}) {
    std::uint8_t *entry = data() + table + 8 * i;
    std::memmove(entry, entry + 8, static_cast<std::size_t>(8 * (n - 1 - i)));
    // The last slot, now a copy of its neighbour, is zeroed so no stale entry remains past the
    // count.
    block.bytes(8, table + 8 * (n - 1)).fill(0);
  }
  // Unlike add_entry this counts no write; CDFS_Editor::remove calls next_cycle itself.
  block.nval8(sector1 + file_count_x8).set(static_cast<std::uint32_t>(n - 1) * 8);
}

void CDFS_Catalogue::next_cycle() {
  CData_Block block(bytes());
  const std::uint32_t cycle = block.nval8(sector1 + cycle_number).get();
  block.nval8(sector1 + cycle_number).set(next_bcd(static_cast<std::uint8_t>(cycle)));
}

void CDFS_Catalogue::set_lock(std::int32_t i, bool locked) {
  CData_Block block(bytes());
  const std::uint32_t c = block.nval8(directory_offset + 8 * i).get();
  // Bit 7 is the lock; the low seven bits keep the directory character.
  block.nval8(directory_offset + 8 * i).set(locked ? c | 0x80 : c & 0x7F);
}

void CDFS_Catalogue::set_locked(std::int32_t i, const std::string &attributes) {
  // Only ever sets the bit: attributes without L leave it as it was.
  if (attributes.find_first_of("Ll") == std::string::npos)
    return;
  CData_Block block(bytes());
  const std::uint32_t c = block.nval8(directory_offset + 8 * i).get();
  block.nval8(directory_offset + 8 * i).set(c | 0x80);
}

// ---------------------------------------------------------------- drive

CDFS_Drive::CDFS_Drive(std::uint32_t sectors, const std::string &title, std::uint32_t boot_option) {
  // On a bad size the drive stays without parts, so catalogue() returns null.
  error_ = check_size(std::uint64_t{sectors} * fs_sector_size, false);
  if (error_ != Drive_Error::none)
    return;
  enter_part(0, std::make_unique<CDFS_Catalogue>(sectors, title, boot_option));
  sectors_ = sectors;
}

CDFS_Drive::CDFS_Drive(const std::uint8_t *buffer, std::uint32_t total_size, std::uint32_t start_offset,
                       bool load_data) {
  // The loading constructors differ only in the source the CFS_Source reads from.
  CFS_Source source(buffer, total_size, start_offset, load_data);
  load(source, minimum_bytes);
}

CDFS_Drive::CDFS_Drive(const std::string &path, std::uint32_t start_offset, bool load_data) {
  CFS_Source source(path, start_offset, load_data);
  load(source, minimum_bytes);
}

CDFS_Drive::CDFS_Drive(const CFS_Reader &reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data) {
  CFS_Source source(reader, total_size, start_offset, load_data);
  load(source, minimum_bytes);
}

Drive_Error CDFS_Drive::check_size(std::uint64_t bytes, bool allow_oversize) {
  return check_size_between(bytes, minimum_bytes, maximum_bytes, allow_oversize);
}

CDFS_Catalogue *CDFS_Drive::catalogue() {
  const auto where = parts_.find(0);
  // The cast holds because sector 0 is only ever given a CDFS_Catalogue in this file.
  return where == parts_.end() ? nullptr : static_cast<CDFS_Catalogue *>(where->second.get());
}

void CDFS_Drive::read_structures(CFS_Source &source) {
  const std::uint8_t *bytes = nullptr;
  if (!source.read(0, CDFS_Catalogue::catalogue_length, true, bytes)) {
    // Without the catalogue no parts are entered.
    fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::catalogue, 0);
    return;
  }
  enter_part(0, std::make_unique<CDFS_Catalogue>(bytes));
  CDFS_Catalogue &cat = *catalogue();
  // The size comes from the catalogue's own field, not from the image length.
  sectors_ = cat.sector_count_field();
  for (auto it = cat.begin(), end = cat.end(); it != end; ++it) {
    const std::uint32_t start = it.start();
    const std::uint32_t length = it.file_length();
    // Files of 0 bytes occupy no sectors and may share a start with another file, so they are kept
    // apart from parts_ by enter_file.
    if (length == 0) {
      enter_file(start, std::make_unique<CDFS_File>(nullptr, 0, it.index()));
      continue;
    }
    // A second non-empty file at an already-used start, including sector 0, is reported and
    // skipped.
    if (parts_.count(start) != 0) {
      fail(Drive_Error::inconsistent, Drive_Fault::shared_start, Drive_Structure::file, start);
      continue;
    }
    if (!source.read(std::uint64_t{start} * fs_sector_size, length, false, bytes)) {
      fail(Drive_Error::missing, Drive_Fault::beyond_image, Drive_Structure::file, start);
      continue;
    }
    enter_part(start, std::make_unique<CDFS_File>(bytes, length, it.index()));
  }
}

bool CDFS_Drive::check_layout() {
  // Empty files are checked separately, as they are not in parts_.
  if (const std::optional<std::uint32_t> outside = empty_file_outside())
    return layout_fault(Drive_Fault::beyond_end, Drive_Structure::file, *outside);
  std::uint64_t previous_end = 0;
  // Each part is compared only with the end of the one before, which relies on parts_ visiting
  // starts in ascending order.
  for (const auto &[start, part] : parts_) {
    // The catalogue at 0 ends at 2, so a file starting at sector 1 is an overlap.
    const std::uint64_t end = std::uint64_t{start} + part->sector_count();
    if (start < previous_end)
      return layout_fault(Drive_Fault::overlap, structure_of(*part), start);
    if (end > sectors_)
      return layout_fault(Drive_Fault::beyond_end, structure_of(*part), start);
    previous_end = end;
  }
  return true;
}

std::uint32_t CDFS_Drive::resize(std::uint32_t sectors) {
  // An unsound drive keeps its size.
  if (check() != Drive_Error::none)
    return sectors_;
  CDFS_Catalogue &cat = *catalogue();
  // Sector 2 is the least, leaving room for the catalogue.
  std::uint64_t minimum = 2;
  for (auto it = cat.begin(), end = cat.end(); it != end; ++it)
    minimum = std::max<std::uint64_t>(minimum, std::uint64_t{it.start()} + sectors_for(it.file_length()));
  // A catalogue can declare up to 1023 sectors; the largest drive is 800, but
  // never so small that a file would be cut off.
  const std::uint64_t largest = std::max<std::uint64_t>(maximum_sectors, minimum);
  const auto size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(sectors, minimum), largest));
  // Only the catalogue's field changes; the image bytes themselves are untouched.
  cat.resize(size);
  sectors_ = size;
  return size;
}

void CDFS_Drive::move_entry(std::uint32_t old_start, std::uint32_t new_start) {
  CDFS_Catalogue *cat = catalogue();
  if (cat == nullptr)
    return;
  for (auto it = cat->begin(), end = cat->end(); it != end; ++it)
    if (it.start() == old_start) {
      it.set_start(new_start);
      return;
    }
}

void CDFS_Drive::parts_moved(const std::vector<Part_Move> &moves) {
  // Each file knows its own catalogue entry, so a move cannot be confused by
  // an entry that already holds the sector as its new start.
  CDFS_Catalogue &cat = *catalogue();
  for (const Part_Move &m : moves)
    if (m.old_start != m.new_start && m.part->kind() == CFS_Part::kind_file)
      cat.at(static_cast<CDFS_File *>(m.part)->slot()).set_start(m.new_start);
}

Add_Result CDFS_Drive::add_file(std::uint32_t start, const std::string &directory, const std::string &name,
                                const std::string &attributes, std::uint32_t load, std::uint32_t exec,
                                std::uint32_t length, const std::uint8_t *bytes) {
  CDFS_Catalogue *cat = catalogue();
  // A file of 0 bytes needs no free sectors but a start within bounds; a non-empty file is also
  // refused where a part is already keyed at start.
  if (cat == nullptr || !cat->region_free(start, sectors_for(length)) || (length != 0 && parts_.count(start) != 0))
    return Add_Result::not_free;
  // Taken before add_entry moves entries, it is the slot add_entry uses.
  const std::int32_t slot = cat->insertion_slot(start);
  const Add_Result result = cat->add_entry(start, directory, name, attributes, load, exec, length);
  if (result != Add_Result::added)
    return result;
  // Renumbered before the new file is entered, so the shift from slot on does not move the new
  // file's own slot.
  renumber(slot, 1);
  enter_file(start, std::make_unique<CDFS_File>(bytes, length, slot));
  return Add_Result::added;
}

bool CDFS_Drive::remove_file(std::int32_t slot) {
  CDFS_Catalogue *cat = catalogue();
  if (cat == nullptr || slot < 0 || slot >= cat->file_count())
    return false;
  const auto is_slot = [slot](const CFS_Part &part) {
    return part.kind() == CFS_Part::kind_file && static_cast<const CDFS_File &>(part).slot() == slot;
  };
  // A file lives either in parts_ or, when empty, in empty_files_, so both are searched.
  std::erase_if(parts_, [&](const auto &entry) { return is_slot(*entry.second); });
  std::erase_if(empty_files_, [&](const Empty_File &file) { return is_slot(*file.part); });
  cat->remove_entry(slot);
  // Entries after the removed one move back: removing slot 2 of 5 turns slots 3 and 4 into 2 and
  // 3.
  renumber(slot + 1, -1);
  return true;
}

void CDFS_Drive::renumber(std::int32_t first, std::int32_t delta) {
  const auto shift = [&](CFS_Part &part) {
    if (part.kind() != CFS_Part::kind_file)
      return;
    auto &file = static_cast<CDFS_File &>(part);
    if (file.slot_ >= first)
      file.slot_ += delta;
  };
  for (auto &[start, part] : parts_)
    shift(*part);
  for (Empty_File &file : empty_files_)
    shift(*file.part);
}

} // namespace ondrel
