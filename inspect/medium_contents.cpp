/*
 * Builds the summary of one disc or tape object and replays its files on request. The constructor
 * picks a path by subtype: discs go to Take_Disc, which loads each drive through Walk_Drives,
 * keeps the drive objects and counts files and path widths per drive. Tapes go to Take_Tape, which
 * walks the tape once for its file count and widest name; anything else is refused. Visit later
 * walks the same drives, or the tape again, turning each DFS, ADFS or tape entry into a
 * Medium_File so that callers see one shape for all three.
 */
#include "inspect/medium_contents.h"

#include <algorithm>
#include <utility>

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
bool Blank_Drive(const ondrel::CFS_Reader &reader, std::uint32_t size, std::uint64_t offset,
                 std::size_t catalogue_size) {
  // An offset at or past the end counts as blank, since no bytes of a drive lie there.
  if (offset >= size)
    return true;
  // The area is cut short at the object's end, e.g. with size 1000, offset 900 and a catalogue of
  // 512 bytes, 100 bytes are read.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(std::min<std::uint64_t>(catalogue_size, size - offset)));
  // A failed read is not blank, so the drive failure stands.
  if (!reader(offset, area.data(), area.size()))
    return false;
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
  // Joins the directory character and the name with a dot, e.g. directory '$' and name ELITE give
  // "$.ELITE".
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
  // An ADFS file counts as locked when its attribute letters include L.
  file.locked = entry.attributes.find('L') != std::string::npos;
  return file;
}

// A drive's title, boot option and size from the listing of its filing
// system.
template <class Listing>
Medium_Drive Drive_Of(const std::optional<Listing> &listing, std::uint32_t number) {
  Medium_Drive drive;
  drive.number = number;
  // Without a listing the drive keeps only its number; title stays empty and boot option and
  // sectors stay 0.
  if (listing) {
    drive.title = listing->title;
    drive.boot_option = listing->boot_option;
    drive.sectors = listing->sectors;
  }
  return drive;
}

Medium_File Tape_File_Of(const Tape_File &tape_file) {
  Medium_File file;
  file.name = tape_file.name;
  file.path = tape_file.name;
  file.load = tape_file.load;
  file.exec = tape_file.exec;
  file.length = tape_file.length;
  // start holds the tape offset of the file's first block.
  file.start = tape_file.offset;
  file.complete = tape_file.complete;
  return file;
}

// Calls visit with each file of a loaded drive; true when an ADFS tree went
// deeper than is listed.
bool Visit_Drive(bool dfs, ondrel::CFS_Drive &drive, const std::function<void(const Medium_File &)> &visit) {
  if (dfs) {
    // A DFS drive whose listing fails yields no files, and a DFS drive never reports a tree too
    // deep.
    if (const auto listing = ondrel::dfs_listing(static_cast<ondrel::CDFS_Drive &>(drive)))
      for (const ondrel::CDFS_File_Entry &entry : listing->files)
        visit(File_Of(entry));
    return false;
  }
  return ondrel::adfs_walk(static_cast<ondrel::CADFS_Drive &>(drive), adfs_listing_depth,
                           [&visit](const ondrel::CADFS_Tree_Entry &entry) { visit(File_Of(entry)); });
}

} // namespace

bool Is_Medium(const Catalogue_Entry &entry) {
  // Any subtype from dfs_disc to zirva_disc counts; ZIRVA discs are included so that the listing
  // can refuse them with a reason.
  return entry.type == object_type::medium && entry.subtype >= medium_subtype::dfs_disc &&
         entry.subtype <= medium_subtype::zirva_disc;
}

Medium_Listing::Medium_Listing(const Catalogue_Entry &entry, ondrel::CFS_Reader reader, std::uint32_t size)
    : reader_(std::move(reader)), size_(size) {
  if (Is_Disc(entry, medium_subtype::dfs_disc) || Is_Disc(entry, medium_subtype::adfs_disc)) {
    Take_Disc(entry.subtype == medium_subtype::dfs_disc);
    return;
  }
  if (Is_Disc(entry, medium_subtype::tape)) {
    Take_Tape();
    return;
  }
  contents_.refused = true;
  contents_.problem = Is_Disc(entry, medium_subtype::zirva_disc) ? "no drive model of this program reads ZIRVA discs"
                                                                 : "not a disc or tape";
}

// A ZIRVA disc or a non-medium entry gets a reader that always fails, so the card device is never
// read for it.
Medium_Listing::Medium_Listing(Card_Device &device, const Catalogue_Entry &entry)
    : Medium_Listing(entry,
                     Is_Medium(entry) && entry.subtype != medium_subtype::zirva_disc
                         ? Card_Object_Reader(device, entry.address, entry.Data_Length())
                         : ondrel::CFS_Reader([](std::uint64_t, std::uint8_t *, std::size_t) { return false; }),
                     entry.Data_Length()) {}

Medium_Listing::~Medium_Listing() = default;

void Medium_Listing::Take_Disc(bool dfs) {
  contents_.format = dfs ? Medium_Format::dfs : Medium_Format::adfs;
  // Each loaded drive is moved into drives_ in the order Walk_Drives delivers it; the number
  // argument is ignored, so drive k of contents_.drives is drives_[k].
  const Drive_Walk walk =
      Walk_Drives(dfs ? Disc_Format::dfs : Disc_Format::adfs, Drive_Source{{}, nullptr, &reader_}, size_,
                  Drive_Placement::stored, false, [&](std::unique_ptr<ondrel::CFS_Drive> &drive, std::uint32_t) {
                    drives_.push_back(std::move(drive));
                  });
  // A side that was never formatted, or filler after the last drive, ends
  // the disc; any other drive that fails makes the whole object unreadable.
  const std::size_t catalogue_size =
      dfs ? ondrel::CDFS_Catalogue::catalogue_length : ondrel::CADFS_Drive::minimum_bytes;
  const std::optional<Stored_Drive_Failure> &failure = walk.failure;
  // A failure on drive 0 always refuses the object; on a later drive it ends the disc only when
  // its catalogue area is blank, and the drives loaded before it are kept.
  if (failure && !(failure->number > 0 && Blank_Drive(reader_, size_, failure->offset, catalogue_size))) {
    // Clearing drives_ drops a partly loaded disc so none of it is held after refusal.
    drives_.clear();
    contents_.refused = true;
    contents_.problem =
        std::string("drive error '") + ondrel::drive_error_text(failure->problem.error) + "'" +
        (failure->number > 0 ? std::string(dfs ? " on side " : " on drive ") + std::to_string(failure->number) : "");
    contents_.problem_note = Drive_Problem_Text(dfs ? Disc_Format::dfs : Disc_Format::adfs, *failure);
    return;
  }
  bool too_deep = false;
  for (std::size_t k = 0; k < drives_.size(); ++k) {
    ondrel::CFS_Drive &drive = *drives_[k];
    Medium_Drive summary =
        dfs ? Drive_Of(ondrel::dfs_listing(static_cast<ondrel::CDFS_Drive &>(drive)), static_cast<std::uint32_t>(k))
            : Drive_Of(ondrel::adfs_summary(static_cast<ondrel::CADFS_Drive &>(drive)), static_cast<std::uint32_t>(k));
    summary.path_width = 0;
    // Files are visited here only to count them and measure their printed paths; none are kept,
    // and Visit reads them again later.
    too_deep |= Visit_Drive(dfs, drive, [&summary](const Medium_File &file) {
      ++summary.files;
      summary.path_width = std::max(summary.path_width, Printable_Name(file.path).size());
    });
    contents_.drives.push_back(std::move(summary));
  }
  // The depth problem does not refuse the object: the files above that depth are still listed.
  if (too_deep)
    contents_.problem = "its directory tree goes deeper than " + std::to_string(adfs_listing_depth) +
                        " levels, where no path of the machine reaches, and what lies deeper is not listed";
}

void Medium_Listing::Take_Tape() {
  contents_.format = Medium_Format::tape;
  // Only the count and the widest name are kept from this first walk; Visit walks the tape again.
  const Tape_Walk walk = Walk_Tape_Files(size_, reader_, [this](const Tape_File &file) {
    ++contents_.tape_files;
    contents_.tape_path_width = std::max(contents_.tape_path_width, Printable_Name(file.name).size());
  });
  // E.g. three damaged places end the text with " and in 2 other places".
  if (walk.damaged_places != 0)
    contents_.problem = "tape data damaged at byte " + std::to_string(walk.first_damage) + " (" +
                        walk.first_damage_text + ")" +
                        (walk.damaged_places > 1 ? " and in " + std::to_string(walk.damaged_places - 1) +
                                                       (walk.damaged_places == 2 ? " other place" : " other places")
                                                 : "");
}

void Medium_Listing::Visit(const std::function<void(const Medium_Drive &)> &drive,
                           const std::function<void(const Medium_Drive *, const Medium_File &)> &file) const {
  // A refused object visits nothing, not even its drives.
  if (contents_.refused)
    return;
  if (contents_.format == Medium_Format::tape) {
    // Tape files come with no drive, and the drive callback is never called for a tape.
    Walk_Tape_Files(size_, reader_, [&file](const Tape_File &tape_file) { file(nullptr, Tape_File_Of(tape_file)); });
    return;
  }
  const bool dfs = contents_.format == Medium_Format::dfs;
  for (std::size_t k = 0; k < drives_.size(); ++k) {
    const Medium_Drive &summary = contents_.drives[k];
    drive(summary);
    // The drive pointer handed to file points into contents_.drives and stays valid while this
    // listing lives.
    Visit_Drive(dfs, *drives_[k], [&](const Medium_File &medium_file) { file(&summary, medium_file); });
  }
}
