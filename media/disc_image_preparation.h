// Disc images on their way to the card: conversion between interlaced files
// (the tracks of the two sides alternate) and the card's side-after-side
// layout, and the drive-by-drive processing that SHRINK, BLOWUP and COMPACT ask
// for.
#ifndef TESKUIO_MEDIA_DISC_IMAGE_PREPARATION_H
#define TESKUIO_MEDIA_DISC_IMAGE_PREPARATION_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/script_line.h"

enum class Disc_Format : std::int32_t { dfs = 1, adfs = 2 };

// A disc image holds at most this many drives, one after the other.
inline constexpr std::uint32_t max_disc_drives = 4;

// The fixed geometry of a disc format; a sector is 256 bytes.
struct Disc_Geometry {
  std::uint32_t track_size;
  std::uint32_t tracks_per_side;
  std::uint32_t side_size;          // track_size * tracks_per_side
  std::uint32_t interlaced_size;    // two sides
  std::uint32_t processing_maximum; // largest drive that is compacted or resized
};

const Disc_Geometry &Geometry_Of(Disc_Format format);

enum class Interlace_Direction { deinterlace, interlace };

// Fills the destination with 0xE5, then copies the 160 tracks of the format's
// two-sided geometry between the interlaced layout and the side-after-side
// layout. Copies are clipped to both buffers; bytes beyond the interlaced
// image size are never read.
void Convert_Interlace(Interlace_Direction direction, Disc_Format format, std::span<const std::uint8_t> source,
                       std::span<std::uint8_t> destination);

// How ADD treats the disc images it adds: the processing that DO asks for,
// and the lacing indicator of the line.
struct Process_Options {
  bool shrink = false;
  bool blowup = false;
  bool compact = false;
  bool interlaced = false; // only ever set in a command's own copy
  std::uint32_t target_size = 0;
};

enum class Prepare_Mode {
  plan,           // only the size is wanted: drives are loaded without their contents
  build,          // the image bytes are made
  plan_and_build, // both in one pass: the warnings of plan and the bytes of build
};

struct Prepared_Disc_Image {
  std::uint32_t size_before = 0; // the host file's size rounded up to 256
  std::uint32_t size = 0;        // the size of the object to store
  // The image to store. None: store the host file as it is, padded with 0xE5
  // up to size. Only build and plan_and_build make image bytes.
  std::optional<std::vector<std::uint8_t>> image;
};

// Prepares the disc image in the host file for the card: de-interlaces it when
// options.interlaced is set, and with SHRINK, BLOWUP or COMPACT splits it into
// at most four drives and processes each. In a de-interlaced image the drive
// after one that fits on side 0 is looked for at the start of side 1. Side
// effects: a drive error clears shrink, blowup and compact in options and
// warns on the line; in plan mode without processing an image whose drives
// fail their check is stored as it is with a warning, and a warning tells
// how many bytes after the fourth drive are dropped. A file that can be read
// both side after side and interlaced is read both ways while the line is
// read: when the filing system's structures support only the other lacing
// indicator, or do not settle it while the file's name points to the other
// one, the warning names it, and processing is not done (the image is
// stored unprocessed, as after a drive error). I on a file no larger than
// one side that does not read sound says what is stored instead. A file too
// large to de-interlace is a line error.
Prepared_Disc_Image Prepare_Disc_Image(const Script_Line &line, const std::string &file, Disc_Format format,
                                       Process_Options &options, Prepare_Mode mode);

#endif
