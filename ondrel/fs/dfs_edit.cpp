/*
 * Edits a DFS image held as a byte span. CDFS_Editor keeps a CDFS_Drive loaded without file
 * contents as a model of the catalogue, changes that model, then writes the catalogue and any new
 * file bytes into the image with store and store_file. Every edit is refused when the drive failed
 * its check at construction or at the last compaction. Names are parsed into a directory character
 * and a name and matched against the list files() builds from dfs_listing; the edits use an index
 * in that list as the catalogue slot. compact is the one edit that moves file data: it works on a
 * fully loaded copy and then reloads the model.
 */
#include "ondrel/fs/dfs_edit.h"

#include <algorithm>
#include <limits>

#include "ondrel/fs/dfs_listing.h"

namespace ondrel {

namespace {

// An entry stores 18 bits of each address.
constexpr std::uint32_t address_bits = 0x3FFFF;
constexpr std::uint32_t host_address_bits = 0x30000; // both high bits: an address of the I/O processor
constexpr std::uint32_t host_address = 0xFFFF0000;
constexpr std::uint32_t boot_option_bits = 0x30;
constexpr std::uint32_t boot_option_shift = 4;
constexpr std::uint32_t max_boot_option = 3;
constexpr std::uint32_t first_file_sector = 2;
constexpr std::int32_t entry_stride = 8;
constexpr std::string_view forbidden = ".:\"#*";

std::uint32_t Extended_Address(std::uint32_t address) {
  // Both top bits set widen to an I/O processor address: 0x31900 becomes 0xFFFF1900, while 0x11900
  // stays as it is.
  return (address & host_address_bits) == host_address_bits ? host_address | (address & 0xFFFF) : address;
}

bool Name_Character(char c, bool wildcards) {
  // * and # are in forbidden, so they pass only in patterns.
  if (wildcards && (c == '*' || c == '#'))
    return true;
  return c > ' ' && c < 0x7F && forbidden.find(c) == std::string_view::npos;
}

std::uint32_t Bytes_Size(std::size_t size) {
  // Clamped so an image larger than 32 bits of bytes cannot wrap to a small size.
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

CDFS_Editor::CDFS_Editor(std::span<std::uint8_t> image)
    : CDisc_Editor(image), drive_(std::make_unique<CDFS_Drive>(image.data(), Bytes_Size(image.size()), 0, false)) {
  drive_error_ = drive_->check();
}

std::string CDFS_Editor::full_name(const std::string &name) const {
  // FOO becomes $.FOO and B.FOO stays; a single character X becomes $.X.
  return name.size() >= 2 && name[1] == '.' ? name : "$." + name;
}

std::vector<Disc_File> CDFS_Editor::files() {
  std::vector<Disc_File> files;
  const std::optional<CDFS_Listing> listing = dfs_listing(*drive_);
  if (!listing)
    return files;
  for (const CDFS_File_Entry &entry : listing->files) {
    Disc_File file;
    file.name = std::string(1, entry.directory) + "." + entry.name;
    // Addresses are widened as Extended_Address does, so I/O processor addresses show in full.
    file.load = Extended_Address(entry.load);
    file.exec = Extended_Address(entry.exec);
    file.length = entry.length;
    file.start = entry.start;
    file.locked = entry.locked;
    files.push_back(std::move(file));
  }
  return files;
}

Edit_Error CDFS_Editor::parse(const std::string &text, bool wildcards, Name &name) const {
  const std::string full = full_name(text);
  name.directory = full[0];
  name.name = full.substr(2);
  // An empty text becomes $. and so an empty name, which is refused.
  if (name.name.empty() || !Name_Character(name.directory, wildcards))
    return Edit_Error::bad_name;
  if (!std::all_of(name.name.begin(), name.name.end(), [&](char c) { return Name_Character(c, wildcards); }))
    return Edit_Error::bad_name;
  // Patterns skip the length test, since wildcards can stand for any length.
  if (name.name.size() > max_name && !wildcards)
    return Edit_Error::name_too_long;
  return Edit_Error::none;
}

std::int32_t CDFS_Editor::find(const Name &name) {
  const std::string full = std::string(1, name.directory) + "." + name.name;
  const std::vector<Disc_File> all = files();
  // Returns the list index, or -1 when no file matches.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (same_name(all[i].name, full))
      return static_cast<std::int32_t>(i);
  return -1;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> CDFS_Editor::free_runs(std::int32_t except) {
  // Runs stop at the smaller of the catalogue's size and the whole sectors of the image.
  const std::uint32_t end = std::min<std::uint32_t>(drive_->sectors(), Bytes_Size(image_.size() / fs_sector_size));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> used;
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  for (auto it = catalogue.begin(), last = catalogue.end(); it != last; ++it)
    if (it.index() != except && it.file_length() != 0)
      used.emplace_back(it.start(), sectors_for(it.file_length()));
  // The catalogue lists the highest start first; sorting gives ascending starts.
  std::sort(used.begin(), used.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::uint32_t at = first_file_sector;
  for (const auto &[start, count] : used) {
    if (start > at && at < end)
      runs.emplace_back(at, std::min(start, end) - at);
    // The max keeps the cursor from going back over overlapping files: with end 800 and files at 2
    // for 10 sectors and 20 for 5, the runs are (12, 8) and (25, 775).
    at = std::max(at, start + count);
  }
  if (at < end)
    runs.emplace_back(at, end - at);
  return runs;
}

Edit_Room CDFS_Editor::room_for(std::uint32_t sectors, std::int32_t except) {
  Edit_Room room;
  room.needed = std::uint64_t{sectors} * fs_sector_size;
  for (const auto &[start, count] : free_runs(except)) {
    room.free += std::uint64_t{count} * fs_sector_size;
    room.largest = std::max<std::uint64_t>(room.largest, std::uint64_t{count} * fs_sector_size);
  }
  // Compaction moves every file down, which leaves one run of them all.
  room.after_compaction = room.free;
  return room;
}

Edit_Room CDFS_Editor::room() { return room_for(0, -1); }

void CDFS_Editor::store_catalogue() { store(0, drive_->catalogue()->bytes()); }

Edit_Result CDFS_Editor::write_file(const New_Disc_File &file, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  Name name;
  if (const Edit_Error error = parse(file.name, false, name); error != Edit_Error::none)
    return refused(error, {file.name});
  const std::string full = std::string(1, name.directory) + "." + name.name;
  const std::int32_t existing = find(name);
  // A locked file is only replaced with force.
  if (existing >= 0 && files()[static_cast<std::size_t>(existing)].locked && !force)
    return refused(Edit_Error::locked, {full});
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  // Replacing a file reuses its entry, so only a new name needs a free entry.
  if (existing < 0 && catalogue.file_count() >= CDFS_Catalogue::max_files)
    return refused(Edit_Error::catalogue_full, {full});
  const std::uint32_t needed = sectors_for(file.bytes.size());
  std::optional<std::uint32_t> start;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> runs = free_runs(existing);
  // start stays unset, which leads to no_room below.
  if (file.bytes.size() > max_length) {
    // Longer than an entry can say: no run of the drive is large enough.
  } else if (needed == 0) {
    // A file of 0 bytes goes after the last file, as a compacted drive
    // places it.
    std::uint32_t after = first_file_sector;
    // The replaced file is left out, so its own sectors do not push the empty file further up.
    for (auto it = catalogue.begin(), last = catalogue.end(); it != last; ++it)
      if (it.index() != existing)
        after = std::max(after, it.start() + sectors_for(it.file_length()));
    start = after;
  } else {
    // First fit: the lowest run large enough.
    for (const auto &[run_start, count] : runs)
      if (count >= needed) {
        start = run_start;
        break;
      }
  }
  if (!start) {
    Edit_Result result = refused(Edit_Error::no_room, {full});
    // Room is reported with the replaced file's sectors counted as free.
    result.room = room_for(needed, existing);
    return result;
  }
  if (existing >= 0)
    drive_->remove_file(existing);
  // The model takes no bytes; they reach the image only through store_file.
  const Add_Result added = drive_->add_file(*start, std::string(1, name.directory), name.name, file.locked ? "L" : "",
                                           file.load & address_bits, file.exec & address_bits,
                                           static_cast<std::uint32_t>(file.bytes.size()), nullptr);
  if (added != Add_Result::added) // cannot happen: the run was free and the entry there
    return refused(Edit_Error::no_room, {full});
  // add_entry has already counted the write in the cycle number.
  store_catalogue();
  store_file(*start, file.bytes);
  return done({full});
}

Edit_Result CDFS_Editor::remove(const std::string &pattern, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  Name parsed;
  if (const Edit_Error error = parse(pattern, true, parsed); error != Edit_Error::none)
    return refused(error, {pattern});
  const std::string full = full_name(pattern);
  const std::vector<Disc_File> all = files();
  std::vector<std::int32_t> slots;
  std::vector<std::string> names, locked;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (wildcard_match(full, all[i].name)) {
      slots.push_back(static_cast<std::int32_t>(i));
      names.push_back(all[i].name);
      if (all[i].locked)
        locked.push_back(all[i].name);
    }
  if (slots.empty())
    return refused(Edit_Error::not_found, {full});
  if (!locked.empty() && !force)
    return refused(Edit_Error::locked, locked);
  // Removed from the highest slot down, so each removal leaves the lower slots still to go
  // unmoved: slots 1 and 3 taken as 3 then 1 both stay right.
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot)
    drive_->remove_file(*slot);
  // remove_entry counts no write, so it is counted once here for the whole removal.
  drive_->catalogue()->next_cycle();
  store_catalogue();
  return done(names);
}

Edit_Result CDFS_Editor::rename(const std::string &from, const std::string &to, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  Name old_name, new_name;
  if (const Edit_Error error = parse(from, false, old_name); error != Edit_Error::none)
    return refused(error, {from});
  if (const Edit_Error error = parse(to, false, new_name); error != Edit_Error::none)
    return refused(error, {to});
  const std::int32_t slot = find(old_name);
  if (slot < 0)
    return refused(Edit_Error::not_found, {full_name(from)});
  const Disc_File file = files()[static_cast<std::size_t>(slot)];
  if (file.locked && !force)
    return refused(Edit_Error::locked, {file.name});
  const std::int32_t other = find(new_name);
  const std::string full = std::string(1, new_name.directory) + "." + new_name.name;
  // A rename onto the file's own entry goes through.
  if (other >= 0 && other != slot)
    return refused(Edit_Error::exists, {full});
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  CData_Block block(catalogue.bytes());
  std::string padded = new_name.name;
  padded.resize(max_name, ' ');
  block.string(CDFS_Catalogue::name_offset + entry_stride * slot).set(padded);
  // The lock bit is kept while the directory character is replaced.
  const std::uint32_t lock = block.nval8(CDFS_Catalogue::directory_offset + entry_stride * slot).get() & 0x80;
  block.nval8(CDFS_Catalogue::directory_offset + entry_stride * slot)
      .set(lock | static_cast<std::uint8_t>(new_name.directory));
  catalogue.next_cycle();
  store_catalogue();
  return done({file.name, full});
}

Edit_Result CDFS_Editor::set_locked(const std::string &pattern, bool locked) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  Name parsed;
  if (const Edit_Error error = parse(pattern, true, parsed); error != Edit_Error::none)
    return refused(error, {pattern});
  const std::string full = full_name(pattern);
  const std::vector<Disc_File> all = files();
  std::vector<std::string> names;
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (wildcard_match(full, all[i].name)) {
      catalogue.set_lock(static_cast<std::int32_t>(i), locked);
      names.push_back(all[i].name);
    }
  if (names.empty())
    return refused(Edit_Error::not_found, {full});
  catalogue.next_cycle();
  store_catalogue();
  return done(names);
}

Edit_Result CDFS_Editor::set_title(const std::string &title) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  if (title.size() > max_title)
    return refused(Edit_Error::name_too_long, {title});
  if (!std::all_of(title.begin(), title.end(), [](char c) { return c >= ' ' && c < 0x7F; }))
    return refused(Edit_Error::bad_name, {title});
  std::string padded = title;
  // Padded with NULs so the 8 and the remaining characters both fill their fields whole.
  padded.resize(max_title, '\0');
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  CData_Block block(catalogue.bytes());
  block.string(CDFS_Catalogue::title_start).set(padded.substr(0, 8));
  block.string(CDFS_Catalogue::sector1 + CDFS_Catalogue::title_end).set(padded.substr(8));
  catalogue.next_cycle();
  store_catalogue();
  return done({title});
}

Edit_Result CDFS_Editor::set_boot_option(std::uint32_t option) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  if (option > max_boot_option)
    return refused(Edit_Error::bad_option);
  CDFS_Catalogue &catalogue = *drive_->catalogue();
  CData_Block block(catalogue.bytes());
  constexpr std::int32_t field = CDFS_Catalogue::sector1 + CDFS_Catalogue::option_and_size_high;
  const std::uint32_t byte = block.nval8(field).get();
  // Only bits 4-5 change: option 2 turns 0x33 into 0x23, keeping the size bits.
  block.nval8(field).set((byte & ~boot_option_bits) | option << boot_option_shift);
  catalogue.next_cycle();
  store_catalogue();
  return done({});
}

Edit_Result CDFS_Editor::make_directory(const std::string &path) {
  // The model has no directories, so this is always refused.
  return refused(Edit_Error::not_supported, {path});
}

Edit_Result CDFS_Editor::compact() {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  // The model compacts a copy with the files' bytes; each part is then
  // stored at its new place, from the copy, so no part can overwrite
  // another's bytes before they are moved.
  CDFS_Drive full(image_.data(), Bytes_Size(image_.size()), 0, true);
  full.compact();
  for (const auto &[start, part] : full.parts())
    if (part->kind() == CFS_Part::kind_file)
      store_file(start, part->bytes());
    else
      store(std::uint64_t{start} * fs_sector_size, part->bytes());
  // Reloaded so the model's starts and slots match the moved image.
  drive_ = std::make_unique<CDFS_Drive>(image_.data(), Bytes_Size(image_.size()), 0, false);
  drive_error_ = drive_->check();
  return done({});
}

std::string CDFS_Editor::name_from_host(const std::string &host_name) const {
  // A host name always lands in the $ directory.
  return "$." + disc_name_from_host(host_name, forbidden, max_name);
}

} // namespace ondrel
