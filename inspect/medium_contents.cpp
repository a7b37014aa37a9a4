#include "inspect/medium_contents.h"

#include <algorithm>

#include "card/card_device.h"
#include "inspect/tape_files.h"
#include "ondrel/fs/adfs_listing.h"
#include "ondrel/fs/dfs_listing.h"
#include "media/stored_disc.h"

namespace {

bool Is_Disc(const Catalogue_Entry &entry, std::uint8_t subtype) {
  return entry.type == object_type::medium && entry.subtype == subtype;
}

// Whether the catalogue area of a drive at offset holds one byte value
// only: a side that was never formatted, or filler after the last drive.
bool Blank_Drive(std::span<const std::uint8_t> data, std::size_t offset, std::size_t catalogue_size) {
  const std::span<const std::uint8_t> area = data.subspan(offset, std::min(catalogue_size, data.size() - offset));
  return std::all_of(area.begin(), area.end(), [&area](std::uint8_t b) { return b == area.front(); });
}

// A file as both filing systems describe it; each adds its own fields.
template <class Entry>
Medium_File Common_File(const Entry &entry) {
  Medium_File file;
  file.name = entry.name;
  file.load = entry.load;
  file.exec = entry.exec;
  file.length = entry.length;
  file.start = entry.start;
  return file;
}

Medium_File File_Of(const ondrel::CDFS_File_Entry &entry) {
  Medium_File file = Common_File(entry);
  file.path = std::string(1, entry.directory) + "." + entry.name;
  file.locked = entry.locked;
  file.attributes = entry.locked ? "L" : "";
  return file;
}

Medium_File File_Of(const ondrel::CADFS_Tree_Entry &entry) {
  Medium_File file = Common_File(entry);
  file.path = entry.path;
  file.attributes = entry.attributes;
  file.directory = entry.directory;
  file.locked = entry.attributes.find('L') != std::string::npos;
  return file;
}

// The drive's title, boot option, size and files from the listing of its
// filing system (entries: its files or its tree).
template <class Listing, class Entries>
Medium_Drive Drive_Contents(const std::optional<Listing> &listing, Entries Listing::*entries, std::uint32_t number) {
  Medium_Drive contents;
  contents.number = number;
  if (!listing)
    return contents;
  contents.title = listing->title;
  contents.boot_option = listing->boot_option;
  contents.sectors = listing->sectors;
  for (const auto &entry : (*listing).*entries)
    contents.files.push_back(File_Of(entry));
  return contents;
}

Medium_Contents Disc_Contents(bool dfs, std::span<const std::uint8_t> data) {
  Medium_Contents contents;
  contents.format = dfs ? Medium_Format::dfs : Medium_Format::adfs;
  const auto failure = Walk_Stored_Drives(
      dfs ? Disc_Format::dfs : Disc_Format::adfs, data, [&](ondrel::CFS_Drive &drive, std::uint32_t number) {
        contents.drives.push_back(dfs ? Drive_Contents(ondrel::dfs_listing(static_cast<ondrel::CDFS_Drive &>(drive)),
                                                       &ondrel::CDFS_Listing::files, number)
                                      : Drive_Contents(ondrel::adfs_listing(static_cast<ondrel::CADFS_Drive &>(drive)),
                                                       &ondrel::CADFS_Listing::entries, number));
      });
  // A side that was never formatted, or filler after the last drive, ends
  // the disc; any other drive that fails makes the whole object unreadable.
  const std::size_t catalogue_size =
      dfs ? ondrel::CDFS_Catalogue::catalogue_length : ondrel::CADFS_Drive::minimum_bytes;
  if (!failure || (failure->number > 0 && Blank_Drive(data, static_cast<std::size_t>(failure->offset), catalogue_size)))
    return contents;
  contents.drives.clear();
  contents.refused = true;
  contents.problem =
      std::string("drive error '") + ondrel::drive_error_text(failure->error) + "'" +
      (failure->number > 0 ? std::string(dfs ? " on side " : " on drive ") + std::to_string(failure->number) : "");
  return contents;
}

Medium_Contents Tape_Contents(std::span<const std::uint8_t> data) {
  Medium_Contents contents;
  contents.format = Medium_Format::tape;
  const Tape_Walk walk = Walk_Tape_Files(data);
  for (const Tape_File &tape_file : walk.files) {
    Medium_File file;
    file.name = tape_file.name;
    file.path = tape_file.name;
    file.load = tape_file.load;
    file.exec = tape_file.exec;
    file.length = tape_file.length;
    file.start = tape_file.offset;
    file.complete = tape_file.complete;
    contents.files.push_back(std::move(file));
  }
  if (walk.damaged_places != 0)
    contents.problem = "tape data damaged at byte " + std::to_string(walk.first_damage) + " (" +
                       walk.first_damage_text + ")" +
                       (walk.damaged_places > 1 ? " and in " + std::to_string(walk.damaged_places - 1) +
                                                      (walk.damaged_places == 2 ? " other place" : " other places")
                                                : "");
  return contents;
}

} // namespace

bool Is_Medium(const Catalogue_Entry &entry) {
  return entry.type == object_type::medium && entry.subtype >= medium_subtype::dfs_disc &&
         entry.subtype <= medium_subtype::zirva_disc;
}

Medium_Contents Medium_Contents_Of(const Catalogue_Entry &entry, std::span<const std::uint8_t> data) {
  if (Is_Disc(entry, medium_subtype::dfs_disc) || Is_Disc(entry, medium_subtype::adfs_disc))
    return Disc_Contents(entry.subtype == medium_subtype::dfs_disc, data);
  if (Is_Disc(entry, medium_subtype::tape))
    return Tape_Contents(data);
  Medium_Contents contents;
  contents.refused = true;
  contents.problem = Is_Disc(entry, medium_subtype::zirva_disc) ? "no drive model of this program reads ZIRVA discs"
                                                                : "not a disc or tape";
  return contents;
}

Medium_Contents Read_Medium_Contents(Card_Device &device, const Catalogue_Entry &entry,
                                     std::vector<std::uint8_t> &buffer) {
  if (!Is_Medium(entry) || entry.subtype == medium_subtype::zirva_disc)
    return Medium_Contents_Of(entry, {});
  const std::uint32_t length = entry.Data_Length();
  buffer.resize(length);
  device.Read_Object(entry.address, length, {Data_Piece::Memory(buffer.data(), length)});
  return Medium_Contents_Of(entry, buffer);
}
