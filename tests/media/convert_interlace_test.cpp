/*
 * Checks Convert_Interlace for both DFS and ADFS geometry. It moves whole tracks between a file
 * whose sides alternate track by track and a layout with side 0 first and side 1 after it.
 * Destination bytes that get no source data come out as 0xE5, and copying stops at the end of
 * either buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/disc_image_preparation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An interlaced image of n tracks per side: track k (in file order) holds k + 1.
Bytes Interlaced(Disc_Format format, std::uint32_t tracks_per_side) {
  const Disc_Geometry &g = Geometry_Of(format);
  Bytes image;
  for (std::uint32_t k = 0; k < 2 * tracks_per_side; ++k)
    image.insert(image.end(), g.track_size, static_cast<std::uint8_t>(k + 1));
  return image;
}

TEST(ConvertInterlace, PutsEachSideAfterTheOther) {
  for (const Disc_Format format : {Disc_Format::dfs, Disc_Format::adfs}) {
    const Disc_Geometry &g = Geometry_Of(format);
    // 40 tracks per side, de-interlaced into the full two-sided layout.
    const Bytes source = Interlaced(format, 40);
    Bytes expected(g.interlaced_size, 0xE5);
    for (std::uint32_t t = 0; t < 40; ++t)
      for (std::uint32_t s = 0; s < 2; ++s)
        std::fill_n(expected.begin() + s * g.side_size + t * g.track_size, g.track_size,
                    static_cast<std::uint8_t>(2 * t + s + 1));
    Bytes destination(g.interlaced_size, 0);
    Convert_Interlace(Interlace_Direction::deinterlace, format, source, destination);
    EXPECT_EQ(destination, expected);
  }
}

TEST(ConvertInterlace, InterlacingUndoesDeinterlacing) {
  for (const Disc_Format format : {Disc_Format::dfs, Disc_Format::adfs}) {
    const Disc_Geometry &g = Geometry_Of(format);
    Bytes source(g.interlaced_size);
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    Bytes sides(g.interlaced_size), back(g.interlaced_size);
    Convert_Interlace(Interlace_Direction::deinterlace, format, source, sides);
    Convert_Interlace(Interlace_Direction::interlace, format, sides, back);
    EXPECT_EQ(back, source);
  }
}

TEST(ConvertInterlace, ClipsToBothBuffers) {
  const Disc_Geometry &g = Geometry_Of(Disc_Format::dfs);
  // Source ends inside track 1 (side 1, track 0).
  const Bytes source(g.track_size + 100, 0x11);
  Bytes destination(g.side_size + 50, 0);
  Convert_Interlace(Interlace_Direction::deinterlace, Disc_Format::dfs, source, destination);
  Bytes expected(g.side_size + 50, 0xE5);
  std::fill_n(expected.begin(), g.track_size, 0x11);
  // File track 1 has only 100 bytes and the destination holds only 50 bytes of side 1, so 50 are
  // copied.
  std::fill_n(expected.begin() + g.side_size, 50, 0x11);
  EXPECT_EQ(destination, expected);
  // Bytes past the two-sided image are never looked at.
  const Bytes oversized(g.interlaced_size + 4096, 0x22);
  Bytes out(g.interlaced_size);
  Convert_Interlace(Interlace_Direction::deinterlace, Disc_Format::dfs, oversized, out);
  EXPECT_EQ(out, Bytes(g.interlaced_size, 0x22));
}

} // namespace
