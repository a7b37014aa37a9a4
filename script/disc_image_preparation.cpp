#include "script/disc_image_preparation.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "services/host_files.h"
#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "ondrel/make_string.h"
#include "script/script_values.h"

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

std::unique_ptr<ondrel::CFS_Drive> Load_Drive(Disc_Format format, const std::string &file,
                                              const std::vector<std::uint8_t> *buffer, std::uint32_t offset,
                                              bool load_data) {
  if (format == Disc_Format::dfs) {
    if (buffer)
      return std::make_unique<ondrel::CDFS_Drive>(buffer->data(), static_cast<std::uint32_t>(buffer->size()), offset,
                                                  load_data);
    return std::make_unique<ondrel::CDFS_Drive>(file, offset, load_data);
  }
  if (buffer)
    return std::make_unique<ondrel::CADFS_Drive>(buffer->data(), static_cast<std::uint32_t>(buffer->size()), offset,
                                                 load_data);
  return std::make_unique<ondrel::CADFS_Drive>(file, offset, load_data);
}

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
  std::uint64_t end = 0; // where the next drive would start
};

// Loads at most four drives from the buffer (a de-interlaced image) or the
// host file, each where the one before ends. De-interlacing puts each side
// at a fixed place, so in a de-interlaced image a drive that starts a side
// and fits on it is followed by the drive of the next side. Stops at the
// first drive that fails its check.
Drive_Scan Scan_Drives(Disc_Format format, const std::string &file, const std::vector<std::uint8_t> *buffer,
                       std::uint32_t total, bool load_data) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  Drive_Scan scan;
  while (scan.drives.size() < max_disc_drives && scan.end < total) {
    std::unique_ptr<ondrel::CFS_Drive> drive =
        Load_Drive(format, file, buffer, static_cast<std::uint32_t>(scan.end), load_data);
    scan.error = drive->check();
    if (scan.error != ondrel::Drive_Error::none) {
      scan.drives.clear();
      return scan;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(drive->sectors()) * ondrel::fs_sector_size;
    const bool whole_side = buffer != nullptr && scan.end % geometry.side_size == 0 && size <= geometry.side_size;
    scan.end += whole_side ? geometry.side_size : size;
    scan.drives.push_back(std::move(drive));
  }
  return scan;
}

// Whether the host file, read as an interlaced image, would check sound:
// then an image added with lacing indicator N that fails the check was
// most likely meant to be added with I.
bool Sound_When_Interlaced(Disc_Format format, const std::string &file, std::uint32_t rounded) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  if (rounded == 0 || rounded > geometry.interlaced_size)
    return false;
  std::vector<std::uint8_t> contents = Read_Host_File(file);
  contents.resize(rounded, disc_fill_byte);
  std::vector<std::uint8_t> image(geometry.interlaced_size);
  Convert_Interlace(Interlace_Direction::deinterlace, format, contents, image);
  return Scan_Drives(format, file, &image, geometry.interlaced_size, false).error == ondrel::Drive_Error::none;
}

// The hint added to a drive error's warning for an image that checks sound
// only when interlaced.
std::string Interlace_Hint(Disc_Format format, const std::string &file, std::uint32_t rounded,
                           const Process_Options &options) {
  if (options.interlaced || !Sound_When_Interlaced(format, file, rounded))
    return "";
  return "; as an interlaced image it checks sound, use lacing indicator I";
}

// Gives up processing after a drive error: the command's own flags are
// cleared, so that its build pass stores the image without trying again.
void Abandon_Processing(const Script_Line &line, Process_Options &options, ondrel::Drive_Error error,
                        const std::string &hint = "") {
  options.shrink = false;
  options.blowup = false;
  options.compact = false;
  Line_Warning(line, std::string("drive processing ignored due to drive error '") + ondrel::drive_error_text(error) +
                         "'" + hint);
}

} // namespace

Prepared_Disc_Image Prepare_Disc_Image(const Script_Line &line, const std::string &file, Disc_Format format,
                                       Process_Options &options, Prepare_Mode mode) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  const bool build = mode == Prepare_Mode::build;
  Prepared_Disc_Image result;
  const std::uint32_t file_size = Host_File_Size(file);
  const std::uint32_t rounded = static_cast<std::uint32_t>(ondrel::sectors_for(file_size)) * ondrel::fs_sector_size;
  result.size_before = rounded;

  // The image is either a de-interlaced buffer or the host file itself.
  std::optional<std::vector<std::uint8_t>> buffer;
  std::uint32_t total = rounded;
  if (options.interlaced) {
    const std::uint32_t limit = geometry.interlaced_size;
    if (rounded > limit) {
      auto &message = ondrel::Make_String.Begin_Message();
      message << "disc file size should not exceed " << limit / 1024 << "K";
      Line_Error(line, ondrel::Make_String.Take_Text());
    }
    std::vector<std::uint8_t> contents = Read_Host_File(file);
    // A file that changed since it was measured is taken at the measured size.
    contents.resize(rounded, disc_fill_byte);
    buffer.emplace(limit);
    Convert_Interlace(Interlace_Direction::deinterlace, format, contents, *buffer);
    total = limit;
  }

  result.size = total;
  if (!options.shrink && !options.blowup && !options.compact) {
    // Stored as it is; but an image that is not what the line says it is
    // (another format, or interlaced) is worth a word while the line is read.
    if (!build && total != 0) {
      const Drive_Scan scan = Scan_Drives(format, file, buffer ? &*buffer : nullptr, total, false);
      if (scan.error != ondrel::Drive_Error::none)
        Line_Warning(line, std::string("drive check failed with drive error '") + ondrel::drive_error_text(scan.error) +
                               "', disc image stored as it is" + Interlace_Hint(format, file, rounded, options));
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

  Drive_Scan scan = Scan_Drives(format, file, buffer ? &*buffer : nullptr, total, build);
  if (scan.error != ondrel::Drive_Error::none) {
    Abandon_Processing(line, options, scan.error, build ? "" : Interlace_Hint(format, file, rounded, options));
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  std::vector<std::unique_ptr<ondrel::CFS_Drive>> &drives = scan.drives;
  const std::uint64_t offset = scan.end;
  // What is dropped is what the file really holds after the drives, not the
  // rounding up to a whole sector; a de-interlaced image holds its fixed size.
  const std::uint64_t image_end = options.interlaced ? total : file_size;
  if (offset < image_end && mode == Prepare_Mode::plan) {
    auto &message = ondrel::Make_String.Begin_Message();
    message << "only " << max_disc_drives << " drives of the disc image are processed, the last " << image_end - offset
            << " bytes are dropped";
    Line_Warning(line, ondrel::Make_String.Take_Text());
  }
  // A target beyond what any drive may grow to (a size too large for 32 bits
  // is read as the largest 32-bit number) leaves every drive as it is.
  if (options.blowup && options.target_size > geometry.processing_maximum && mode == Prepare_Mode::plan) {
    auto &message = ondrel::Make_String.Begin_Message();
    message << "blow-up size is larger than the largest drive (" << geometry.processing_maximum / 1024
            << "K), the drives are not blown up";
    Line_Warning(line, ondrel::Make_String.Take_Text());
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
