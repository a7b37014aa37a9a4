#include "script/disc_image_preparation.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t disc_fill_byte = 0xE5;
constexpr std::uint32_t sides = 2;

constexpr Disc_Geometry dfs_geometry = {2560, 80, 204800, 409600, 204800};
constexpr Disc_Geometry adfs_geometry = {4096, 80, 327680, 655360, 0x20000000};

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
