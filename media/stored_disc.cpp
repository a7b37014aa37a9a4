#include "media/stored_disc.h"

#include <algorithm>
#include <memory>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"

std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, std::span<const std::uint8_t> data,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  // Objects are at most 4 GB; a larger span is seen as its first 4 GB.
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  auto load = [&](std::uint64_t offset) -> std::unique_ptr<ondrel::CFS_Drive> {
    const auto start = static_cast<std::uint32_t>(offset);
    if (format == Disc_Format::dfs)
      return std::make_unique<ondrel::CDFS_Drive>(data.data(), size, start, false);
    return std::make_unique<ondrel::CADFS_Drive>(data.data(), size, start, false);
  };
  std::uint64_t offset = 0;
  for (std::uint32_t number = 0; number < max_disc_drives && offset < size; ++number) {
    std::unique_ptr<ondrel::CFS_Drive> drive = load(offset);
    ondrel::Drive_Error error = drive->check();
    if (error != ondrel::Drive_Error::none && number == 1 && size == geometry.interlaced_size &&
        offset != geometry.side_size) {
      offset = geometry.side_size;
      drive = load(offset);
      error = drive->check();
    }
    if (error != ondrel::Drive_Error::none)
      return Stored_Drive_Failure{number, offset, error};
    visit(*drive, number);
    const std::uint64_t drive_size = std::uint64_t{drive->sectors()} * ondrel::fs_sector_size;
    if (drive_size == 0)
      break;
    offset += drive_size;
  }
  return std::nullopt;
}
