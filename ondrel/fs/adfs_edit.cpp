/*
 * Edits an ADFS old-map drive held in a byte image, keeping an in-memory CADFS_Drive model and the
 * image in step. The constructor builds and checks the model, and every edit refuses with
 * unsound_drive when that check failed. Single paths are resolved by locate, which walks
 * directories from the root one component at a time. Wildcard edits act on the names that match
 * returns, drawn from the tree walk in files(). Space is tested on a trial copy of the map before
 * the model changes; only then are the header, the touched directories and any file bytes written
 * back through store.
 */
#include "ondrel/fs/adfs_edit.h"

#include <algorithm>
#include <limits>
#include <set>

#include "ondrel/fs/adfs_listing.h"

namespace ondrel {

namespace {

// set_boot_option accepts options 0 to 3 and refuses anything above.
constexpr std::uint32_t max_boot_option = 3;
// ADFS keeps each attribute flag in bit 7 of one character of an entry's name field.
constexpr std::uint32_t attribute_bit = 0x80;
constexpr std::int32_t attribute_l = 2; // the name character whose bit 7 is L
// Check_Name refuses these characters in a name, and name_from_host passes them on when converting
// host names.
constexpr std::string_view forbidden = ".:\"#*$&@^%\\";
constexpr const char *file_attributes = "WR";     // what SAVE gives a new file
constexpr const char *directory_attributes = "LR"; // and *CDIR a new directory

// Splits at every '.', keeping empty parts: "$.A.B" gives {"$","A","B"}, "$..X" gives
// {"$","","X"}, and "" gives {""}. On the last part dot is npos, so dot - at wraps to a huge count
// that substr clamps to the end of the string.
std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dot = path.find('.', at);
    parts.push_back(path.substr(at, dot - at));
    if (dot == std::string::npos)
      return parts;
    at = dot + 1;
  }
}

// An empty part, such as the middle of "$..X", is bad_name. With wildcards, '*' and '#' pass and
// length is not checked, so a pattern may be longer than a name. Without them, an 11-character
// name gives name_too_long.
Edit_Error Check_Name(const std::string &name, bool wildcards) {
  if (name.empty())
    return Edit_Error::bad_name;
  for (const char c : name)
    if (!(wildcards && (c == '*' || c == '#')) && (c <= ' ' || c >= 0x7F || forbidden.find(c) != std::string_view::npos))
      return Edit_Error::bad_name;
  return name.size() > CADFS_Editor::max_name && !wildcards ? Edit_Error::name_too_long : Edit_Error::none;
}

// Clamps the image size to 32 bits, so the drive model is never told of more than UINT32_MAX
// bytes.
std::uint32_t Bytes_Size(std::size_t size) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

CADFS_Editor::CADFS_Editor(std::span<std::uint8_t> image)
    : CDisc_Editor(image), drive_(std::make_unique<CADFS_Drive>(image.data(), Bytes_Size(image.size()), 0, false)) {
  // Stored so that every edit can refuse with unsound_drive without checking again.
  drive_error_ = drive_->check();
  // Widened to 64 bits so that sectors times sector size cannot overflow before it is compared
  // with the image length.
  if (drive_error_ == Drive_Error::none && std::uint64_t{drive_->sectors()} * fs_sector_size > image.size())
    drive_error_ = Drive_Error::missing;
}

// "$" and "$.X" pass unchanged, and "A.B" becomes "$.A.B". "$A" becomes "$.$A", which Check_Name
// then rejects because of the '$'.
std::string CADFS_Editor::full_name(const std::string &name) const {
  return name == "$" || name.rfind("$.", 0) == 0 ? name : "$." + name;
}

bool CADFS_Editor::name_matches(const std::string &pattern, const std::string &name) const {
  // Pattern "$.*" matches "$.A" but not "$.A.B", because the component counts differ.
  const std::vector<std::string> wanted = Components(pattern), have = Components(name);
  if (wanted.size() != have.size())
    return false;
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (!wildcard_match(wanted[k], have[k]))
      return false;
  return true;
}

std::vector<Disc_File> CADFS_Editor::files() {
  std::vector<Disc_File> files;
  // The depth limit is UINT32_MAX, so every directory the drive loaded is listed. The locked flag
  // is read from the 'L' the walk puts in the attributes.
  adfs_walk(*drive_, std::numeric_limits<std::uint32_t>::max(), [&files](const CADFS_Tree_Entry &entry) {
    Disc_File file;
    file.name = entry.path;
    file.load = entry.load;
    file.exec = entry.exec;
    file.length = entry.length;
    file.start = entry.start;
    file.locked = entry.attributes.find('L') != std::string::npos;
    file.directory = entry.directory;
    files.push_back(std::move(file));
  });
  return files;
}

Edit_Error CADFS_Editor::locate(const std::string &path, Place &place, bool check_names) {
  const std::vector<std::string> names = Components(full_name(path));
  // names[0] is always "$", so matching starts at index 1.
  if (names.size() < 2)
    return Edit_Error::bad_name; // "$" itself
  CADFS_Directory *directory = drive_->root();
  for (std::size_t k = 1; k < names.size(); ++k) {
    // Names are checked only where they may be created. Names found on the disc are matched as
    // they stand.
    if (const Edit_Error error = check_names ? Check_Name(names[k], false) : Edit_Error::none;
        error != Edit_Error::none)
      return error;
    std::int32_t slot = -1;
    for (std::int32_t i = 0, n = directory->used_entries(); i < n; ++i)
      if (same_name(directory->name_of(i), names[k])) {
        slot = i;
        break;
      }
    // On the last component the slot may be -1; that place tells callers where to create the leaf.
    if (k + 1 == names.size()) {
      place = {directory, slot, names[k]};
      return Edit_Error::none;
    }
    if (slot < 0)
      return Edit_Error::not_found;
    CADFS_Directory::iterator entry = directory->at(slot);
    // A file in the middle of the path, or a directory the drive did not load, ends the walk.
    if (!entry.is_directory() || (directory = drive_->directory_at(entry.start())) == nullptr)
      return Edit_Error::not_found;
  }
  return Edit_Error::not_found;
}

void CADFS_Editor::store_header() { store(0, drive_->header()->bytes()); }

// The root may have no sector recorded by sector_of, so root_sector is used for it.
void CADFS_Editor::store_directory(CADFS_Directory &directory) {
  store(std::uint64_t{drive_->sector_of(&directory).value_or(CADFS_Drive::root_sector)} * fs_sector_size,
        directory.bytes());
}

Edit_Room CADFS_Editor::room_of(CADFS_Header &map, std::uint32_t sectors) {
  Edit_Room room;
  room.needed = std::uint64_t{sectors} * fs_sector_size;
  room.free = map.free_sectors() * fs_sector_size;
  room.largest = std::uint64_t{map.largest_region()} * fs_sector_size;
  // This counts all free sectors, whatever their spread.
  room.after_compaction = room.free; // compaction leaves one region at the end
  return room;
}

Edit_Room CADFS_Editor::room() { return room_of(*drive_->header(), 0); }

Edit_Result CADFS_Editor::write_file(const New_Disc_File &file, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  const std::string full = full_name(file.name);
  Place place;
  if (const Edit_Error error = locate(file.name, place, true); error != Edit_Error::none)
    return refused(error, {full});
  CADFS_Directory &parent = *place.directory;
  // The existing part is looked up before the entry is removed, while the slot still refers to it.
  CFS_Part *existing = place.slot >= 0 ? drive_->entry_part(parent, place.slot) : nullptr;
  if (place.slot >= 0) {
    CADFS_Directory::iterator entry = parent.at(place.slot);
    if (entry.is_directory())
      return refused(Edit_Error::is_directory, {full});
    // The lock flag is bit 7 of the third name character. With force, a locked file is still
    // replaced.
    if ((entry.nval8(CADFS_Directory::entry_name + attribute_l).get() & attribute_bit) != 0 && !force)
      return refused(Edit_Error::locked, {full});
  } else if (parent.used_entries() == CADFS_Directory::max_entries) {
    return refused(Edit_Error::directory_full, {full});
  }
  const std::uint64_t length = file.bytes.size();
  const std::uint32_t needed = sectors_for(length);
  // The map as it would be once the file replaced is gone.
  CADFS_Header trial(drive_->header()->data());
  // Releasing the old file's sectors on the trial map lets a replacement reuse its own space. A
  // zero-length file holds no sectors, so nothing is released for it.
  if (existing != nullptr && existing->length() != 0 &&
      trial.release(*drive_->sector_of(existing), existing->sector_count()) != Add_Result::added)
    return refused(Edit_Error::map_full, {full});
  // An empty file takes no region and gets start 0.
  std::optional<std::uint32_t> start = needed == 0 ? std::optional<std::uint32_t>(0) : trial.first_fit(needed);
  // The entry's length is 32 bits, so longer data is refused as no_room.
  if (length > std::numeric_limits<std::uint32_t>::max())
    start.reset();
  if (!start) {
    Edit_Result result = refused(Edit_Error::no_room, {full});
    // The room is reported against the trial map, with the old file's space already counted as
    // free.
    result.room = room_of(trial, needed);
    return result;
  }
  // The old entry is removed only once the new space is known to exist.
  if (place.slot >= 0)
    drive_->remove_entry(parent, place.slot);
  const std::uint32_t parent_sector = drive_->sector_of(&parent).value_or(CADFS_Drive::root_sector);
  const std::string attributes = std::string(file_attributes) + (file.locked ? "L" : "");
  if (drive_->add_file(parent_sector, *start, place.leaf, attributes, file.load, file.exec,
                      static_cast<std::uint32_t>(length), nullptr) != Add_Result::added)
    return refused(Edit_Error::no_room, {full}); // cannot happen: the region and the entry were there
  store_header();
  store_directory(parent);
  // An empty file has no sectors to write.
  if (needed != 0)
    store_file(*start, file.bytes);
  return done({full});
}

Edit_Result CADFS_Editor::remove(const std::string &pattern, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  const std::string full = full_name(pattern);
  // Each component is checked with wildcards allowed, except the leading "$".
  for (const std::string &name : Components(full))
    if (name != "$" && Check_Name(name, true) != Edit_Error::none)
      return refused(Edit_Error::bad_name, {pattern});
  const std::vector<Disc_File> matched = match(pattern);
  if (matched.empty())
    return refused(Edit_Error::not_found, {full});
  std::vector<std::string> names, locked, not_empty;
  CADFS_Header trial(drive_->header()->data());
  bool map_full = false;
  for (const Disc_File &file : matched) {
    names.push_back(file.name);
    if (file.locked)
      locked.push_back(file.name);
    if (file.directory) {
      const CADFS_Directory *directory = drive_->directory_at(file.start);
      // A directory the drive did not load counts as not empty, so it is never removed blind.
      if (directory == nullptr || directory->used_entries() != 0)
        not_empty.push_back(file.name);
    }
    // Directories always release their fixed sector count. Zero-length files hold nothing, so
    // nothing is released for them.
    if (file.length != 0 || file.directory)
      map_full |= trial.release(file.start, file.directory ? CADFS_Directory::directory_sectors
                                                           : sectors_for(file.length)) != Add_Result::added;
  }
  // Lock is tested first and can be overridden by force, then emptiness, then the map. Every
  // refusal comes before any change.
  if (!locked.empty() && !force)
    return refused(Edit_Error::locked, locked);
  if (!not_empty.empty())
    return refused(Edit_Error::not_empty, not_empty);
  if (map_full)
    return refused(Edit_Error::map_full, names);
  // The entries all lie at the same depth, so no directory that loses an
  // entry is itself removed.
  std::set<CADFS_Directory *> parents;
  for (const Disc_File &file : matched) {
    Place place;
    // Each entry is located again after earlier removals, since a removal in the same directory
    // may shift the slots after it.
    if (locate(file.name, place, false) != Edit_Error::none || place.slot < 0)
      continue; // cannot happen: the walk found it there
    drive_->remove_entry(*place.directory, place.slot);
    parents.insert(place.directory);
  }
  store_header();
  // The set writes each changed directory once, however many of its entries went.
  for (CADFS_Directory *directory : parents)
    store_directory(*directory);
  return done(names);
}

Edit_Result CADFS_Editor::rename(const std::string &from, const std::string &to, bool force) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  Place source, target;
  // The source is found as stored on the disc; only the target name must be valid to create.
  if (const Edit_Error error = locate(from, source, false); error != Edit_Error::none)
    return refused(error, {full_name(from)});
  if (source.slot < 0)
    return refused(Edit_Error::not_found, {full_name(from)});
  if (const Edit_Error error = locate(to, target, true); error != Edit_Error::none)
    return refused(error, {full_name(to)});
  CADFS_Directory::iterator entry = source.directory->at(source.slot);
  if ((entry.nval8(CADFS_Directory::entry_name + attribute_l).get() & attribute_bit) != 0 && !force)
    return refused(Edit_Error::locked, {full_name(from)});
  // Renaming an entry onto its own slot is allowed. Any other existing target is refused.
  if (target.slot >= 0 && !(target.directory == source.directory && target.slot == source.slot))
    return refused(Edit_Error::exists, {full_name(to)});
  CFS_Part *part = drive_->entry_part(*source.directory, source.slot);
  if (part != nullptr && part->kind() == CFS_Part::kind_directory)
    for (const CADFS_Directory *up = target.directory; up != nullptr; up = up->parent())
      if (up == part)
        return refused(Edit_Error::into_itself, {full_name(from), full_name(to)});
  if (drive_->relocate_entry(*source.directory, source.slot, *target.directory, target.leaf) != Add_Result::added)
    return refused(Edit_Error::directory_full, {full_name(to)});
  // Source and target may be the same directory, which is then written twice.
  store_directory(*source.directory);
  store_directory(*target.directory);
  if (part != nullptr && part->kind() == CFS_Part::kind_directory)
    store_directory(*static_cast<CADFS_Directory *>(part));
  return done({full_name(from), full_name(to)});
}

Edit_Result CADFS_Editor::set_locked(const std::string &pattern, bool locked) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  const std::vector<Disc_File> matched = match(pattern);
  if (matched.empty())
    return refused(Edit_Error::not_found, {full_name(pattern)});
  std::set<CADFS_Directory *> parents;
  std::vector<std::string> names;
  for (const Disc_File &file : matched) {
    Place place;
    if (locate(file.name, place, false) != Edit_Error::none || place.slot < 0)
      continue; // cannot happen: the walk found it there
    CADFS_Directory::iterator entry = place.directory->at(place.slot);
    const std::uint32_t c = entry.nval8(CADFS_Directory::entry_name + attribute_l).get();
    // Only bit 7 changes: 0x41 becomes 0xC1 when locked and 0x41 again when unlocked. The name
    // bits stay as they were.
    entry.nval8(CADFS_Directory::entry_name + attribute_l).set(locked ? c | attribute_bit : c & ~attribute_bit);
    parents.insert(place.directory);
    names.push_back(file.name);
  }
  for (CADFS_Directory *directory : parents) {
    // Each changed directory advances its sequence number once, however many of its entries
    // changed.
    directory->next_sequence();
    store_directory(*directory);
  }
  return done(names);
}

Edit_Result CADFS_Editor::set_title(const std::string &title) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  if (title.size() > max_title)
    return refused(Edit_Error::name_too_long, {title});
  // Unlike names, a title may contain spaces and the characters Check_Name forbids; only control
  // characters and DEL and above are refused.
  if (!std::all_of(title.begin(), title.end(), [](char c) { return c >= ' ' && c < 0x7F; }))
    return refused(Edit_Error::bad_name, {title});
  CADFS_Directory &root = *drive_->root();
  root.set_title(title);
  root.next_sequence();
  store_directory(root);
  return done({title});
}

Edit_Result CADFS_Editor::set_boot_option(std::uint32_t option) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  if (option > max_boot_option)
    return refused(Edit_Error::bad_option);
  CADFS_Header &map = *drive_->header();
  CData_Block(map.bytes()).nval8(CADFS_Header::boot_option).set(option);
  // The checksums are recomputed after the boot option byte changes, and before the header is
  // stored.
  map.update_checksums();
  store_header();
  return done({});
}

Edit_Result CADFS_Editor::make_directory(const std::string &path) {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  const std::string full = full_name(path);
  Place place;
  if (const Edit_Error error = locate(path, place, true); error != Edit_Error::none)
    return refused(error, {full});
  if (place.slot >= 0)
    return refused(Edit_Error::exists, {full});
  if (place.directory->used_entries() == CADFS_Directory::max_entries)
    return refused(Edit_Error::directory_full, {full});
  // Nothing is released here, so the live map is searched directly rather than a trial copy.
  const std::optional<std::uint32_t> start = drive_->header()->first_fit(CADFS_Directory::directory_sectors);
  if (!start) {
    Edit_Result result = refused(Edit_Error::no_room, {full});
    result.room = room_of(*drive_->header(), CADFS_Directory::directory_sectors);
    return result;
  }
  const std::uint32_t parent_sector = drive_->sector_of(place.directory).value_or(CADFS_Drive::root_sector);
  if (drive_->add_directory(parent_sector, *start, place.leaf, directory_attributes, place.leaf, 0, 0) !=
      Add_Result::added)
    return refused(Edit_Error::no_room, {full}); // cannot happen: the region and the entry were there
  store_header();
  store_directory(*place.directory);
  // The new directory's own sectors are written at the start just allocated, as well as its
  // parent's entry.
  store_directory(*drive_->directory_at(*start));
  return done({full});
}

Edit_Result CADFS_Editor::compact() {
  if (drive_error_ != Drive_Error::none)
    return refused(Edit_Error::unsound_drive);
  // The model compacts a copy with the files' bytes; each part is then
  // stored at its new place, from the copy, so no part can overwrite
  // another's bytes before they are moved.
  CADFS_Drive full(image_.data(), Bytes_Size(image_.size()), 0, true);
  full.compact();
  for (const auto &[start, part] : full.parts())
    if (part->kind() == CFS_Part::kind_file)
      store_file(start, part->bytes());
    else
      store(std::uint64_t{start} * fs_sector_size, part->bytes());
  // The model is rebuilt from the compacted image and checked again, so that later edits see the
  // new layout.
  drive_ = std::make_unique<CADFS_Drive>(image_.data(), Bytes_Size(image_.size()), 0, false);
  drive_error_ = drive_->check();
  return done({});
}

std::string CADFS_Editor::name_from_host(const std::string &host_name) const {
  // The converted host name is limited to max_name characters and avoids the forbidden set, and it
  // is placed in the root.
  return "$." + disc_name_from_host(host_name, forbidden, max_name);
}

} // namespace ondrel
