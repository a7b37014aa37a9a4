// Conversion of UEF tape images into the raw tape data the card stores: the
// data of the tape's data blocks in file order, ended by one byte 0x7A.
#ifndef TESKUIO_MEDIA_UEF_TAPE_H
#define TESKUIO_MEDIA_UEF_TAPE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/gzip_stream.h"

// The ten bytes a UEF file starts with: "UEF File!" and a zero byte.
inline constexpr char uef_magic[] = "UEF File!";
inline constexpr std::size_t uef_magic_size = sizeof uef_magic; // includes the zero byte

// The synchronisation byte '*' that starts a tape data block; a raw tape file
// starts with it too.
inline constexpr std::uint8_t tape_sync_byte = 0x2A;

// The most bytes of raw tape data a tape object holds, whatever the packing
// of the file it came from.
inline constexpr std::uint32_t tape_data_limit = 16u << 20;

struct Uef_Conversion {
  std::uint32_t size = 0;         // bytes of converted tape data, the final 0x7A included
  std::vector<std::uint8_t> data; // the converted data; empty in size-only mode
  // The file ends inside a chunk header or chunk data. The walk stops there
  // and the incomplete chunk contributes nothing.
  bool truncated = false;
  // The converted data would pass the limit: the walk stops there, and
  // size and data are of no use.
  bool too_large = false;
};

// Walks the chunks of a UEF file that pull delivers, from its start (the
// 12-byte header is not examined), holding no more than the converted data
// (nothing in size-only mode), up to limit bytes of it, in a buffer made
// for reserve bytes at first.
Uef_Conversion Convert_UEF_Tape(const Byte_Pull &pull, bool size_only, std::uint32_t limit = tape_data_limit,
                                std::size_t reserve = 0);

// The same over a UEF file held in memory. Never reads outside the bytes
// given.
Uef_Conversion Convert_UEF_Tape(std::span<const std::uint8_t> file, bool size_only,
                                std::uint32_t limit = tape_data_limit);

enum class Tape_File_Fault {
  none,
  unrecognised,   // neither a UEF file nor raw tape data
  too_large,      // more than tape_data_limit bytes of tape data
  gzip_corrupt,   // as Gunzip_Error
  gzip_truncated,
  gzip_too_large,
};

struct Tape_File_Conversion {
  Tape_File_Fault fault = Tape_File_Fault::none;
  bool gzipped = false;
  bool uef = false;               // else raw tape data
  bool truncated = false;         // a UEF file that ends inside a chunk
  std::uint32_t size = 0;         // bytes of tape data the card stores
  std::vector<std::uint8_t> data; // those bytes; empty in size-only mode
};

// Reads a tape file, a UEF file or raw tape data (which starts with the
// synchronisation byte), either gzip-compressed or not, a piece at a time,
// and converts it into the raw tape data the card stores: in one buffer of
// at most tape_data_limit bytes (none in size-only mode), whatever the
// file's size; made at once for expected_size bytes when given (the size
// that size-only mode found), else for the file's size. A fatal error
// "cannot open file '<name>'" when it cannot be opened, "cannot read file
// '<name>'" when it ends before its size.
Tape_File_Conversion Convert_Tape_File(const std::string &name, bool size_only, std::uint32_t expected_size = 0);

#endif
