// Conversion of UEF tape images into the raw tape data the card stores: the
// data of the tape's data blocks in file order, ended by one byte 0x7A.
#ifndef TESKUIO_MEDIA_UEF_TAPE_H
#define TESKUIO_MEDIA_UEF_TAPE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The ten bytes a UEF file starts with: "UEF File!" and a zero byte.
inline constexpr char uef_magic[] = "UEF File!";
inline constexpr std::size_t uef_magic_size = sizeof uef_magic; // includes the zero byte

// The synchronisation byte '*' that starts a tape data block; a raw tape file
// starts with it too.
inline constexpr std::uint8_t tape_sync_byte = 0x2A;

struct Uef_Conversion {
  std::uint32_t size = 0;         // bytes of converted tape data, the final 0x7A included
  std::vector<std::uint8_t> data; // the converted data; empty in size-only mode
  // The file ends inside a chunk header or chunk data. The walk stops there
  // and the incomplete chunk contributes nothing.
  bool truncated = false;
};

// Walks the chunks of a UEF file held in memory (the 12-byte header is not
// examined). Never reads outside the bytes given.
Uef_Conversion Convert_UEF_Tape(std::span<const std::uint8_t> file, bool size_only);

// Reads the host file (fatal errors of the host file layer) and converts it.
Uef_Conversion Convert_UEF_Tape(const std::string &file_name, bool size_only);

#endif
