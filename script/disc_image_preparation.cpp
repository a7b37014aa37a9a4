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

void Convert_Interlace(Interlace_Direction direction, Disc_Format format,
                       std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  std::fill(destination.begin(), destination.end(), disc_fill_byte);
  for (std::uint32_t k = 0; k < sides * geometry.tracks_per_side; ++k) {
    const std::size_t interlaced = static_cast<std::size_t>(k) * geometry.track_size;
    const std::size_t side_after_side =
        static_cast<std::size_t>(k % sides) * geometry.side_size +
        static_cast<std::size_t>(k / sides) * geometry.track_size;
    const bool to_sides = direction == Interlace_Direction::deinterlace;
    const std::size_t from = to_sides ? interlaced : side_after_side;
    const std::size_t to = to_sides ? side_after_side : interlaced;
    const std::size_t count = std::min(Clip(from, source.size(), geometry.track_size),
                                       Clip(to, destination.size(), geometry.track_size));
    if (count != 0)
      std::memcpy(destination.data() + to, source.data() + from, count);
  }
}

namespace {

// The largest object whose size still rounds up to a whole card sector
// within 32 bits.
constexpr std::uint64_t largest_object = 0xFFFFFE00;

std::unique_ptr<ondrel::CFS_Drive> Load_Drive(Disc_Format format, const std::string &file,
                                              const std::vector<std::uint8_t> *buffer,
                                              std::uint32_t offset, bool load_data) {
  if (format == Disc_Format::dfs) {
    if (buffer)
      return std::make_unique<ondrel::CDFS_Drive>(buffer->data(), static_cast<std::uint32_t>(buffer->size()),
                                                  offset, load_data);
    return std::make_unique<ondrel::CDFS_Drive>(file, offset, load_data);
  }
  if (buffer)
    return std::make_unique<ondrel::CADFS_Drive>(buffer->data(), static_cast<std::uint32_t>(buffer->size()),
                                                 offset, load_data);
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

// Gives up processing after a drive error: the command's own flags are
// cleared, so that its build pass stores the image without trying again.
void Abandon_Processing(const Script_Line &line, Process_Options &options, ondrel::Drive_Error error) {
  options.shrink = false;
  options.blowup = false;
  options.compact = false;
  Line_Warning(line, std::string("drive processing ignored due to drive error '") +
                         ondrel::drive_error_text(error) + "'");
}

} // namespace

Prepared_Disc_Image Prepare_Disc_Image(const Script_Line &line, const std::string &file,
                                       Disc_Format format, Process_Options &options, Prepare_Mode mode) {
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
    if (build && buffer)
      result.image = std::move(buffer);
    return result;
  }
  if (total == 0) {
    if (build)
      result.image.emplace();
    return result;
  }

  std::vector<std::unique_ptr<ondrel::CFS_Drive>> drives;
  std::uint64_t offset = 0;
  while (drives.size() < max_disc_drives && offset < total) {
    std::unique_ptr<ondrel::CFS_Drive> drive =
        Load_Drive(format, file, buffer ? &*buffer : nullptr, static_cast<std::uint32_t>(offset), build);
    const ondrel::Drive_Error error = drive->check();
    if (error != ondrel::Drive_Error::none) {
      drives.clear();
      Abandon_Processing(line, options, error);
      if (build && buffer)
        result.image = std::move(buffer);
      return result;
    }
    offset += static_cast<std::uint64_t>(drive->sectors()) * ondrel::fs_sector_size;
    drives.push_back(std::move(drive));
  }
  // What is dropped is what the file really holds after the drives, not the
  // rounding up to a whole sector; a de-interlaced image holds its fixed size.
  const std::uint64_t image_end = options.interlaced ? total : file_size;
  if (offset < image_end && mode == Prepare_Mode::plan) {
    auto &message = ondrel::Make_String.Begin_Message();
    message << "only " << max_disc_drives << " drives of the disc image are processed, the last "
            << image_end - offset << " bytes are dropped";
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
