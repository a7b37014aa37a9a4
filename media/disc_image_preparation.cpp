#include "media/disc_image_preparation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "services/host_files.h"
#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "ondrel/data/data_block.h"
#include "services/make_string.h"
#include "media/stored_disc.h"

namespace {

using ondrel::disc_fill_byte;
constexpr std::uint32_t sides = 2;

// A geometry from its track size and track count; drives up to the largest
// the filing system holds are processed.
constexpr Disc_Geometry Make_Geometry(std::uint32_t track_size, std::uint32_t tracks_per_side,
                                      std::uint64_t largest_drive) {
  return {track_size, tracks_per_side, track_size * tracks_per_side, sides * track_size * tracks_per_side,
          static_cast<std::uint32_t>(largest_drive)};
}

constexpr Disc_Geometry dfs_geometry = Make_Geometry(2560, 80, ondrel::CDFS_Drive::maximum_bytes);
constexpr Disc_Geometry adfs_geometry = Make_Geometry(4096, 80, ondrel::CADFS_Drive::maximum_bytes);
// Each side of a DFS disc is a drive of its own.
static_assert(dfs_geometry.side_size == ondrel::CDFS_Drive::maximum_bytes);

// Bytes of the track at offset in a buffer of count bytes, at most one track.
std::size_t Clip(std::size_t offset, std::size_t count, std::size_t track_size) {
  return offset >= count ? 0 : std::min(track_size, count - offset);
}

} // namespace

const Disc_Geometry &Geometry_Of(Disc_Format format) {
  return format == Disc_Format::dfs ? dfs_geometry : adfs_geometry;
}

void Convert_Interlace(Interlace_Direction direction, Disc_Format format, std::span<const std::uint8_t> source,
                       std::span<std::uint8_t> destination) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  std::fill(destination.begin(), destination.end(), disc_fill_byte);
  for (std::uint32_t k = 0; k < sides * geometry.tracks_per_side; ++k) {
    const std::size_t interlaced = static_cast<std::size_t>(k) * geometry.track_size;
    const std::size_t side_after_side = static_cast<std::size_t>(k % sides) * geometry.side_size +
                                        static_cast<std::size_t>(k / sides) * geometry.track_size;
    const bool to_sides = direction == Interlace_Direction::deinterlace;
    const std::size_t from = to_sides ? interlaced : side_after_side;
    const std::size_t to = to_sides ? side_after_side : interlaced;
    const std::size_t count =
        std::min(Clip(from, source.size(), geometry.track_size), Clip(to, destination.size(), geometry.track_size));
    if (count != 0)
      std::memcpy(destination.data() + to, source.data() + from, count);
  }
}

namespace {

// The largest object whose size still rounds up to a whole card sector
// within 32 bits.
constexpr std::uint64_t largest_object = 0xFFFFFE00;

// Applies the processing options to one drive that checked sound.
void Process_Drive(ondrel::CFS_Drive &drive, const Process_Options &options, std::uint32_t maximum) {
  const std::uint64_t size = static_cast<std::uint64_t>(drive.sectors()) * ondrel::fs_sector_size;
  if (size > maximum)
    return;
  const std::uint32_t target = options.target_size;
  const bool blow_up = options.blowup && target <= maximum && size < target;
  if (blow_up) {
    if (options.shrink || options.compact)
      drive.compact();
    drive.resize(target / ondrel::fs_sector_size);
  } else if (options.shrink) {
    drive.compact();
    drive.resize(0);
  } else if (options.compact) {
    drive.compact();
  }
}

// The drives of an image, one after the other, as far as they check sound.
struct Drive_Scan {
  std::vector<std::unique_ptr<ondrel::CFS_Drive>> drives; // none after an error
  ondrel::Drive_Error error = ondrel::Drive_Error::none;
  std::string problem;   // what is wrong with the drive, and where (Drive_Problem_Text)
  std::uint64_t end = 0; // where the next drive would start
};

// Loads at most four drives from the buffer or the host file, each where
// the one before ends. De-interlacing puts each side at a fixed place, so in
// a de-interlaced image (sides_fixed) a drive that starts a side and fits on
// it is followed by the drive of the next side. Stops at the first drive
// that fails its check.
Drive_Scan Scan_Drives(Disc_Format format, const std::string &file, const std::vector<std::uint8_t> *buffer,
                       std::uint32_t total, bool load_data, bool sides_fixed) {
  Drive_Scan scan;
  const Drive_Source source = buffer ? Drive_Source{*buffer, nullptr} : Drive_Source{{}, &file};
  const Drive_Walk walk = Walk_Drives(
      format, source, total, sides_fixed ? Drive_Placement::sides_fixed : Drive_Placement::packed, load_data,
      [&](std::unique_ptr<ondrel::CFS_Drive> &drive, std::uint32_t) { scan.drives.push_back(std::move(drive)); });
  scan.end = walk.end;
  if (walk.failure) {
    scan.error = walk.failure->problem.error;
    scan.problem = Drive_Problem_Text(format, *walk.failure);
    scan.drives.clear();
  }
  return scan;
}

// Whether the structures of a drive that checked sound are what its filing
// system writes: every ADFS directory carries its signature at both ends and
// names the directory it lies in as its parent; a DFS catalogue counts its
// files in whole entries and names them in printable characters. Reading an
// image in the wrong layout puts other bytes where these are looked for.
bool Structures_Sound(const ondrel::CFS_Drive &drive, Disc_Format format) {
  const ondrel::CFS_Drive::Part_Map &parts = drive.parts();
  if (format == Disc_Format::dfs) {
    const auto catalogue = parts.find(0);
    if (catalogue == parts.end() || catalogue->second->length() < 2 * ondrel::fs_sector_size)
      return false;
    std::vector<std::uint8_t> bytes(catalogue->second->data(), catalogue->second->data() + 2 * ondrel::fs_sector_size);
    ondrel::CData_Read_Block block(bytes);
    const std::uint32_t count_byte = block.nval8(256 + 5).get();
    if (count_byte % 8 != 0)
      return false;
    for (std::uint32_t entry = 0; entry < count_byte / 8; ++entry)
      for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t c = block.nval8(static_cast<std::int32_t>(8 + 8 * entry + k)).get() & 0x7F;
        if (c < 0x20 || c == 0x7F)
          return false;
      }
    return true;
  }
  std::map<const ondrel::CFS_Part *, std::uint32_t> sector_of;
  for (const auto &[start, part] : parts)
    sector_of[part.get()] = start;
  for (const auto &[start, part] : parts) {
    const auto *directory = dynamic_cast<const ondrel::CADFS_Directory *>(part.get());
    if (directory == nullptr)
      continue;
    std::vector<std::uint8_t> bytes(directory->data(), directory->data() + directory->length());
    if (bytes.size() < 1280)
      return false;
    ondrel::CData_Read_Block block(bytes);
    if (block.string(1).get(4) != "Hugo" || block.string(1275).get(4) != "Hugo")
      return false;
    if (directory->parent() != nullptr &&
        block.nval24(ondrel::CADFS_Directory::dir_parent).get() != sector_of[directory->parent()])
      return false;
  }
  return true;
}

// Whether the image, laid out side after side in the buffer, reads as drives
// that check sound and hold sound structures.
bool Reading_Sound(Disc_Format format, const std::vector<std::uint8_t> &image, bool sides_fixed) {
  const Drive_Scan scan = Scan_Drives(format, "", &image, static_cast<std::uint32_t>(image.size()), false, sides_fixed);
  if (scan.error != ondrel::Drive_Error::none || scan.drives.empty())
    return false;
  return std::all_of(scan.drives.begin(), scan.drives.end(),
                     [format](const auto &drive) { return Structures_Sound(*drive, format); });
}

// What the filing system's structures say about the layout of a file that
// can be read both as given side after side (N) and as interlaced (I).
struct Layout_Verdict {
  bool compared = false;            // both readings were made
  bool given_sound = false;         // the reading the lacing indicator asks for
  bool other_sound = false;         // the other one
  bool name_suggests_other = false; // .adl or .dsd with N, .ssd or .adf with I

  // The structures support only the other reading.
  bool given_weaker() const { return compared && !given_sound && other_sound; }
  // The structures do not settle it, and the file's name points the other way.
  bool name_doubts() const { return compared && given_sound == other_sound && name_suggests_other; }
};

std::string Lower_Extension(const std::string &file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos)
    return "";
  std::string extension = file.substr(dot);
  for (char &c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// contents: the file's bytes, read when the file is small enough to be
// judged (rounded up to whole sectors, no larger than two sides).
Layout_Verdict Judge_Layout(Disc_Format format, const std::string &file, const std::vector<std::uint8_t> &contents,
                            std::uint32_t rounded, bool interlaced) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  Layout_Verdict verdict;
  const std::string extension = Lower_Extension(file);
  verdict.name_suggests_other =
      interlaced ? extension == ".ssd" || extension == ".adf" : extension == ".adl" || extension == ".dsd";
  if (rounded == 0 || rounded > geometry.interlaced_size)
    return verdict;
  std::vector<std::uint8_t> as_given = contents;
  as_given.resize(rounded, disc_fill_byte);
  std::vector<std::uint8_t> deinterlaced(geometry.interlaced_size);
  Convert_Interlace(Interlace_Direction::deinterlace, format, as_given, deinterlaced);
  const bool sound_n = Reading_Sound(format, as_given, false);
  const bool sound_i = Reading_Sound(format, deinterlaced, true);
  verdict.compared = true;
  verdict.given_sound = interlaced ? sound_i : sound_n;
  verdict.other_sound = interlaced ? sound_n : sound_i;
  return verdict;
}

// The hint that ends a warning about an image whose layout is in doubt:
// which lacing indicator its structures, or its file name, point to.
std::string Layout_Hint(const Layout_Verdict &verdict, bool interlaced, const std::string &file) {
  const char *other = interlaced ? "N" : "I";
  if (verdict.given_weaker())
    return std::string("; as ") + (interlaced ? "a side-after-side" : "an interlaced") +
           " image it checks sound, use lacing indicator " + other;
  if (verdict.name_doubts())
    return std::string(verdict.given_sound ? "; it checks sound either way" : "; it checks sound neither way") +
           ", but a file named '" + file + "' is most likely " + (interlaced ? "side after side" : "interlaced") +
           ", use lacing indicator " + other + " if it is";
  return "";
}

// Gives up processing after a drive error: the command's own flags are
// cleared, so that its build pass stores the image without trying again.
void Abandon_Processing(const Script_Line &line, Process_Options &options, ondrel::Drive_Error error,
                        const std::string &hint = "", const std::string &problem = "") {
  options.shrink = false;
  options.blowup = false;
  options.compact = false;
  Line_Warning(line,
               std::string("drive processing ignored due to drive error '") + ondrel::drive_error_text(error) + "'" +
                   hint,
               problem);
}

} // namespace

Prepared_Disc_Image Prepare_Disc_Image(const Script_Line &line, const std::string &file, Disc_Format format,
                                       Process_Options &options, Prepare_Mode mode) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  const bool plan = mode != Prepare_Mode::build;
  const bool build = mode != Prepare_Mode::plan;
  Prepared_Disc_Image result;
  const std::uint32_t file_size = Host_File_Size(file);
  const std::uint32_t rounded = static_cast<std::uint32_t>(ondrel::sectors_for(file_size)) * ondrel::fs_sector_size;
  result.size_before = rounded;

  // A file no larger than two sides is read once, here: its layout is
  // judged on these bytes, and its drives are loaded from them.
  const bool judged = plan && rounded != 0 && rounded <= geometry.interlaced_size;
  std::optional<std::vector<std::uint8_t>> contents;
  if (options.interlaced && rounded > geometry.interlaced_size) {
    auto &message = Make_String.Begin_Message();
    message << "disc file size should not exceed " << geometry.interlaced_size / 1024 << "K";
    Line_Error(line, Make_String.Take_Text());
  }
  if (options.interlaced || judged)
    contents = Read_Host_File(file);

  // The image is either a de-interlaced buffer, the file's bytes as they
  // were read, or the host file itself.
  std::optional<std::vector<std::uint8_t>> buffer;
  std::uint32_t total = rounded;
  if (options.interlaced) {
    const std::uint32_t limit = geometry.interlaced_size;
    // A file that changed since it was measured is taken at the measured size.
    std::vector<std::uint8_t> padded = *contents;
    padded.resize(rounded, disc_fill_byte);
    buffer.emplace(limit);
    Convert_Interlace(Interlace_Direction::deinterlace, format, padded, *buffer);
    total = limit;
  }
  // The drives of a file read as it is are loaded from its bytes, which
  // reads them as the file itself would be read.
  const std::vector<std::uint8_t> *drive_bytes = buffer ? &*buffer : contents ? &*contents : nullptr;

  result.size = total;
  const bool processing = options.shrink || options.blowup || options.compact;
  // Whether the file's structures agree with its lacing indicator is asked
  // once, while the line is read; the warnings are printed then.
  const Layout_Verdict verdict =
      !plan || total == 0
          ? Layout_Verdict{}
          : Judge_Layout(format, file, contents ? *contents : std::vector<std::uint8_t>{}, rounded, options.interlaced);
  const bool doubt = verdict.given_weaker() || verdict.name_doubts();
  // What a warning about the image ends with: for I on a file no larger than
  // one side whose reading is not sound, what is stored instead of the file;
  // else the hint of the other lacing indicator, if any.
  auto layout_note = [&](bool given_unsound) -> std::string {
    if (!(options.interlaced && rounded <= geometry.side_size && given_unsound))
      return Layout_Hint(verdict, options.interlaced, file);
    auto &message = Make_String.Begin_Message();
    message << "; the file is no larger than one side and looks single-sided (use lacing indicator N): its "
            << "de-interlaced image, padded to " << total << " bytes, is stored";
    return Make_String.Take_Text();
  };
  const std::string stored = options.interlaced ? ", disc image stored de-interlaced" : ", disc image stored as it is";
  if (!processing) {
    // Stored as it is; but an image that is not what the line says it is
    // (another format, or the other layout) is worth a word while the line
    // is read.
    if (plan && total != 0) {
      const Drive_Scan scan = Scan_Drives(format, file, drive_bytes, total, false, buffer.has_value());
      const bool failed = scan.error != ondrel::Drive_Error::none;
      if (failed || doubt) {
        const std::string note = layout_note(failed || !verdict.given_sound);
        const std::string what =
            failed ? std::string("drive check failed with drive error '") + ondrel::drive_error_text(scan.error) + "'"
                   : "the disc image's layout is in doubt";
        Line_Warning(line, what + (note.starts_with("; the file") ? note : stored + note), failed ? scan.problem : "");
      }
    }
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  if (total == 0) {
    if (build)
      result.image.emplace();
    return result;
  }

  Drive_Scan scan = Scan_Drives(format, file, drive_bytes, total, build, buffer.has_value());
  if (scan.error != ondrel::Drive_Error::none) {
    Abandon_Processing(line, options, scan.error, plan ? layout_note(true) : "", scan.problem);
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  // Processing an image in the wrong layout scrambles its files: an image
  // whose layout is in doubt is stored unprocessed, as one that fails the
  // drive check is.
  if (doubt) {
    options.shrink = false;
    options.blowup = false;
    options.compact = false;
    Line_Warning(line,
                 "drive processing ignored, the disc image's layout is in doubt" + layout_note(!verdict.given_sound));
    // Only while the line is read: a later build pass does not process.
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  std::vector<std::unique_ptr<ondrel::CFS_Drive>> &drives = scan.drives;
  const std::uint64_t offset = scan.end;
  // What is dropped is what the file really holds after the drives, not the
  // rounding up to a whole sector; a de-interlaced image holds its fixed size.
  const std::uint64_t image_end = options.interlaced ? total : file_size;
  if (offset < image_end && plan) {
    auto &message = Make_String.Begin_Message();
    message << "only " << max_disc_drives << " drives of the disc image are processed, the last " << image_end - offset
            << " bytes are dropped";
    Line_Warning(line, Make_String.Take_Text());
  }
  // A target beyond what any drive may grow to (a size too large for 32 bits
  // is read as the largest 32-bit number) leaves every drive as it is.
  if (options.blowup && options.target_size > geometry.processing_maximum && plan) {
    auto &message = Make_String.Begin_Message();
    message << "blow-up size is larger than the largest drive (" << geometry.processing_maximum / 1024
            << "K), the drives are not blown up";
    Line_Warning(line, Make_String.Take_Text());
  }

  std::uint64_t new_size = 0;
  for (const auto &drive : drives) {
    Process_Drive(*drive, options, geometry.processing_maximum);
    new_size += static_cast<std::uint64_t>(drive->sectors()) * ondrel::fs_sector_size;
  }
  // Drives may declare sizes far beyond their file; such an image cannot be
  // stored, so it is treated like any other drive the program cannot process.
  if (new_size > largest_object) {
    drives.clear();
    Abandon_Processing(line, options, ondrel::Drive_Error::too_big);
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  result.size = static_cast<std::uint32_t>(new_size);
  if (!build)
    return result;
  buffer.reset();
  std::vector<std::uint8_t> image(result.size);
  std::size_t at = 0;
  for (const auto &drive : drives) {
    drive->render(image.data() + at, disc_fill_byte);
    at += static_cast<std::size_t>(drive->sectors()) * ondrel::fs_sector_size;
  }
  result.image = std::move(image);
  return result;
}
