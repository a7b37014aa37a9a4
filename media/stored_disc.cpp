/*
 * Finds the filing-system drives (DFS sides or ADFS drives) stored one after another in an image,
 * whether the image comes as bytes, a file or a reader callback. Walk_Drives loads a drive at the
 * current end, checks it, hands it to visit and then moves the end past it, stopping at the first
 * failed check. Stored_Two_Sides recognises a DFS image whose two sides are packed back to back,
 * and Interlaced_Sides rebuilds it track by track. Drive_Problem_Text turns a failure into a
 * message, and Card_Object_Reader exposes a region of a card as a reader.
 */
#include "media/stored_disc.h"

#include <algorithm>
#include <memory>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"

namespace {

// Uses the reader if there is one, else the file, else the byte span.
std::unique_ptr<ondrel::CFS_Drive> Load_Drive(Disc_Format format, const Drive_Source &source, std::uint32_t total,
                                              std::uint64_t offset, bool load_data) {
  // Walk_Drives only loads while the end lies below total, a 32-bit value, so this cast keeps the
  // offset whole there.
  const auto start = static_cast<std::uint32_t>(offset);
  if (source.reader != nullptr) {
    if (format == Disc_Format::dfs)
      return std::make_unique<ondrel::CDFS_Drive>(*source.reader, total, start, load_data);
    return std::make_unique<ondrel::CADFS_Drive>(*source.reader, total, start, load_data);
  }
  if (source.file != nullptr) {
    if (format == Disc_Format::dfs)
      return std::make_unique<ondrel::CDFS_Drive>(*source.file, start, load_data);
    return std::make_unique<ondrel::CADFS_Drive>(*source.file, start, load_data);
  }
  // Objects are at most 4 GB; a larger span is seen as its first 4 GB.
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(source.bytes.size(), UINT32_MAX));
  if (format == Disc_Format::dfs)
    return std::make_unique<ondrel::CDFS_Drive>(source.bytes.data(), size, start, load_data);
  return std::make_unique<ondrel::CADFS_Drive>(source.bytes.data(), size, start, load_data);
}

} // namespace

Drive_Walk Walk_Drives(Disc_Format format, const Drive_Source &source, std::uint32_t total, Drive_Placement placement,
                       bool load_data,
                       const std::function<void(std::unique_ptr<ondrel::CFS_Drive> &, std::uint32_t)> &visit) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  Drive_Walk walk;
  for (std::uint32_t number = 0; number < max_disc_drives && walk.end < total; ++number) {
    std::unique_ptr<ondrel::CFS_Drive> drive = Load_Drive(format, source, total, walk.end, load_data);
    ondrel::Drive_Error error = drive->check();
    // In a stored image of exactly the interlaced size, a second drive that fails right after the
    // first is tried again at the fixed start of side 1. The walk.end test stops a second load
    // when the drive already failed there.
    if (error != ondrel::Drive_Error::none && placement == Drive_Placement::stored && number == 1 &&
        total == geometry.interlaced_size && walk.end != geometry.side_size) {
      walk.end = geometry.side_size;
      drive = Load_Drive(format, source, total, walk.end, load_data);
      error = drive->check();
    }
    if (error != ondrel::Drive_Error::none) {
      // Drives visited before the failure stay visited; the failure records the drive number and
      // the offset it was loaded from.
      walk.failure = Stored_Drive_Failure{number, walk.end, drive->problem()};
      return walk;
    }
    // The size is computed in 64 bits because sectors times sector size can pass 32 bits.
    const std::uint64_t size = std::uint64_t{drive->sectors()} * ondrel::fs_sector_size;
    // Under sides_fixed, a drive that starts on a side boundary and fits in one side moves the end
    // to the next side boundary, whatever its own size.
    const bool whole_side =
        placement == Drive_Placement::sides_fixed && walk.end % geometry.side_size == 0 && size <= geometry.side_size;
    // The size and the side test are taken first because visit gets the pointer by reference and
    // may move the drive out of it.
    visit(drive, number);
    // A stored drive of size 0 would leave the end where it is, so the walk stops instead of
    // loading the same place again.
    if (placement == Drive_Placement::stored && size == 0)
      break;
    walk.end += whole_side ? geometry.side_size : size;
  }
  return walk;
}

std::string Drive_Problem_Text(Disc_Format format, std::uint32_t number, const ondrel::Drive_Problem &problem) {
  using ondrel::Drive_Fault;
  using ondrel::Drive_Structure;
  const char *fault = nullptr;
  // A fault of the image as a whole (it cannot be opened, it is too small)
  // is all the drive error says already.
  if (problem.structure == Drive_Structure::image)
    return "";
  switch (problem.fault) {
  case Drive_Fault::none:
    return "";
  case Drive_Fault::unopened:
    fault = "cannot be opened";
    break;
  case Drive_Fault::too_small:
    fault = "is smaller than the filing system's smallest drive";
    break;
  case Drive_Fault::too_big:
    fault = "makes the drive larger than the filing system's largest";
    break;
  case Drive_Fault::beyond_image:
    fault = "lies beyond the end of the image";
    break;
  case Drive_Fault::shared_start:
    fault = "starts where another structure starts";
    break;
  case Drive_Fault::overlap:
    fault = "starts inside the structure before it";
    break;
  case Drive_Fault::gap:
    fault = "belong to nothing, neither used nor free";
    break;
  case Drive_Fault::beyond_end:
    fault = "reaches past the end of the drive";
    break;
  case Drive_Fault::absent:
    fault = "is missing";
    break;
  }
  std::string structure;
  switch (problem.structure) {
  case Drive_Structure::none:
  case Drive_Structure::image: // not reached: returned above
    structure = "sectors";
    break;
  case Drive_Structure::catalogue:
    structure = "the catalogue";
    break;
  case Drive_Structure::free_space_map:
    structure = "the free space map";
    break;
  case Drive_Structure::directory:
    structure = "the directory";
    break;
  case Drive_Structure::file:
    structure = "a file";
    break;
  case Drive_Structure::free_space:
    structure = "a free region of the free space map";
    break;
  }
  // A structure of none stands for a run of sectors. For example, a gap gives "drive 0: sectors
  // from sector 12 on belong to nothing, neither used nor free", and a missing DFS catalogue gives
  // "side 1: the catalogue at sector 0 is missing".
  const std::string place = problem.structure == Drive_Structure::none
                                ? " from sector " + std::to_string(problem.sector) + " on"
                                : " at sector " + std::to_string(problem.sector);
  return std::string(format == Disc_Format::dfs ? "side " : "drive ") + std::to_string(number) + ": " + structure +
         place + " " + fault;
}

std::string Drive_Problem_Text(Disc_Format format, const Stored_Drive_Failure &failure) {
  return Drive_Problem_Text(format, failure.number, failure.problem);
}

std::optional<Stored_Sides> Stored_Two_Sides(Disc_Format format, std::span<const std::uint8_t> data) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  // Only DFS images shorter than an interlaced image are tried.
  if (format != Disc_Format::dfs || data.size() >= geometry.interlaced_size)
    return std::nullopt;
  std::vector<std::uint32_t> sizes;
  const Drive_Walk walk =
      Walk_Drives(format, Drive_Source{data, nullptr}, static_cast<std::uint32_t>(data.size()), Drive_Placement::packed,
                  false, [&](std::unique_ptr<ondrel::CFS_Drive> &drive, std::uint32_t) {
                    sizes.push_back(drive->sectors() * ondrel::fs_sector_size);
                  });
  // There must be exactly two sides. A failure is allowed only for a third drive, that is, bytes
  // left after the two sides that hold no drive.
  if (sizes.size() != 2 || (walk.failure && walk.failure->number != 2))
    return std::nullopt;
  for (const std::uint32_t size : sizes)
    if (size == 0 || size > geometry.side_size)
      return std::nullopt;
  // The two sides must fit in the data, and every byte after them must be fill or zero padding.
  const std::size_t end = std::size_t{sizes[0]} + sizes[1];
  if (end > data.size() || !std::all_of(data.begin() + static_cast<std::ptrdiff_t>(end), data.end(), [](std::uint8_t b) {
        return b == ondrel::disc_fill_byte || b == 0;
      }))
    return std::nullopt;
  return Stored_Sides{sizes[0], sizes[1]};
}

std::vector<std::uint8_t> Interlaced_Sides(Disc_Format format, std::span<const std::uint8_t> data,
                                           const Stored_Sides &sides) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  // The size in tracks is rounded up, so two and a half tracks count as three.
  const auto tracks = [&](std::uint32_t size) { return (size + geometry.track_size - 1) / geometry.track_size; };
  // Side after side, each side at its fixed place; then interlaced.
  std::vector<std::uint8_t> side_after_side(geometry.interlaced_size, ondrel::disc_fill_byte);
  std::copy_n(data.begin(), sides.side0_size, side_after_side.begin());
  std::copy_n(data.begin() + sides.side0_size, sides.side1_size, side_after_side.begin() + geometry.side_size);
  // Tracks are counted as alternating side 0 and side 1. With 3 tracks on side 0 and 2 on side 1,
  // side 0's last track is the fifth and side 1's is the fourth, so max(5, 4) = 5.
  const std::uint32_t track_count = std::max(2 * tracks(sides.side0_size) - 1, 2 * tracks(sides.side1_size));
  // The output ends after the last used track rather than at the full interlaced size.
  std::vector<std::uint8_t> interlaced(std::size_t{track_count} * geometry.track_size);
  Convert_Interlace(Interlace_Direction::interlace, format, side_after_side, interlaced);
  return interlaced;
}

std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, std::span<const std::uint8_t> data,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit) {
  // A span longer than 4 GB is walked as its first UINT32_MAX bytes.
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  return Walk_Drives(format, Drive_Source{data, nullptr}, size, Drive_Placement::stored, false,
                     [&](std::unique_ptr<ondrel::CFS_Drive> &drive, std::uint32_t number) { visit(*drive, number); })
      .failure;
}

std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, const ondrel::CFS_Reader &reader, std::uint32_t size,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit) {
  return Walk_Drives(format, Drive_Source{{}, nullptr, &reader}, size, Drive_Placement::stored, false,
                     [&](std::unique_ptr<ondrel::CFS_Drive> &drive, std::uint32_t number) { visit(*drive, number); })
      .failure;
}

ondrel::CFS_Reader Card_Object_Reader(Card_Device &device, std::uint32_t address, std::uint32_t length) {
  // The reader keeps a reference to device, which must outlive it. Testing offset first lets
  // length - offset not wrap. For example, with length 0x1000, offset 0xFF0 and count 0x20, the
  // read is refused without computing offset + count.
  return [&device, address, length](std::uint64_t offset, std::uint8_t *out, std::size_t count) {
    if (offset > length || count > length - offset)
      return false;
    // A count of 0 succeeds without touching the device, even at offset == length.
    if (count != 0)
      device.Read(static_cast<std::uint32_t>(address + offset), out, static_cast<std::uint32_t>(count));
    return true;
  };
}
