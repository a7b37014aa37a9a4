// Disc images on their way to the card: conversion between interlaced files
// (the tracks of the two sides alternate) and the card's side-after-side
// layout, and the drive-by-drive processing that SHRINK, BLOWUP and COMPACT ask
// for.
#ifndef TESKUIO_SCRIPT_DISC_IMAGE_PREPARATION_H
#define TESKUIO_SCRIPT_DISC_IMAGE_PREPARATION_H

#include <cstdint>
#include <span>

enum class Disc_Format : std::int32_t { dfs = 1, adfs = 2 };

// The fixed geometry of a disc format; a sector is 256 bytes.
struct Disc_Geometry {
  std::uint32_t track_size;
  std::uint32_t tracks_per_side;
  std::uint32_t side_size;           // track_size * tracks_per_side
  std::uint32_t interlaced_size;     // two sides
  std::uint32_t processing_maximum;  // largest drive that is compacted or resized
};

const Disc_Geometry &Geometry_Of(Disc_Format format);

enum class Interlace_Direction { deinterlace, interlace };

// Fills the destination with 0xE5, then copies the 160 tracks of the format's
// two-sided geometry between the interlaced layout and the side-after-side
// layout. Copies are clipped to both buffers; bytes beyond the interlaced
// image size are never read.
void Convert_Interlace(Interlace_Direction direction, Disc_Format format,
                       std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);

#endif
