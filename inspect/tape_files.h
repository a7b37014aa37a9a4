// The files of raw tape data, as the card stores a tape: block after block,
// each a synchronisation byte, a header with the file's name, addresses,
// block number, length and flag, the header's CRC, then the block's data and
// its CRC. A file is the run of blocks from its block 0 to the block flagged
// as its last.
#ifndef TESKUIO_INSPECT_TAPE_FILES_H
#define TESKUIO_INSPECT_TAPE_FILES_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ondrel/fs/fs_drive.h"

struct Tape_File {
  std::string name; // up to 10 characters, as recorded
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  std::uint32_t length = 0; // the data bytes of all its blocks
  std::uint32_t blocks = 0;
  std::uint32_t offset = 0; // where its first block starts in the tape data
  bool complete = false;    // its last block was found
};

struct Tape_Walk {
  std::vector<Tape_File> files; // in tape order (none when each went to a visitor)
  // Places where no sound block starts (a header that does not end in the
  // data, fails its CRC, or stray bytes), and the first of them with what
  // was wrong there. The walk goes on at the next sound header.
  std::uint32_t damaged_places = 0;
  std::uint32_t first_damage = 0;
  std::string first_damage_text;
};

// Walks the blocks of raw tape data. A single 0x7A at the very end (the end
// mark of tape data converted from a UEF file) ends the walk. Never reads
// outside the bytes given; time in proportion to their number.
Tape_Walk Walk_Tape_Files(std::span<const std::uint8_t> data);

// The same over size bytes of tape data that read reads, a few megabytes
// at a time, whatever their size: each file goes to visit as soon as its
// last block is found or another file starts, and the walk's files stay
// empty.
Tape_Walk Walk_Tape_Files(std::uint64_t size, const ondrel::CFS_Reader &read,
                          const std::function<void(const Tape_File &)> &visit);

// The CRC of tape headers and data blocks (polynomial 0x1021, start 0, most
// significant bit first).
std::uint16_t Tape_Crc(std::span<const std::uint8_t> bytes);

#endif
