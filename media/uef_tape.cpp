#include "media/uef_tape.h"

#include "services/host_files.h"
#include "ondrel/data/data_block.h"

namespace {

// File layout: the magic and a 16-bit version, then chunks back to back.
constexpr std::uint64_t uef_header_size = 12;
// Chunk header: 16-bit chunk type, 32-bit data length, then the data.
constexpr std::int32_t chunk_type_offset = 0;
constexpr std::int32_t chunk_length_offset = 2;
constexpr std::uint64_t chunk_header_size = 6;

// Chunk 0x0100 holds the bytes of one tape data block; a block that starts
// with the synchronisation byte is file data worth keeping.
constexpr std::uint32_t chunk_tape_data = 0x0100;
constexpr std::uint8_t tape_end_byte = 0x7A;

} // namespace

Uef_Conversion Convert_UEF_Tape(std::span<const std::uint8_t> file, bool size_only) {
  Uef_Conversion result;
  // 64-bit arithmetic: header + length can never wrap past the file's end.
  std::uint64_t count = 0;
  std::uint64_t position = uef_header_size;
  const std::uint64_t file_size = file.size();
  while (position < file_size) {
    if (file_size - position < chunk_header_size) {
      result.truncated = true;
      break;
    }
    ondrel::CData_Read_Block chunk(file.subspan(static_cast<std::size_t>(position), chunk_header_size));
    const std::uint32_t type = chunk.nval16(chunk_type_offset).get();
    const std::uint64_t length = chunk.nval32(chunk_length_offset).get();
    const std::uint64_t data_start = position + chunk_header_size;
    if (file_size - data_start < length) {
      result.truncated = true;
      break;
    }
    if (type == chunk_tape_data && length != 0 && file[data_start] == tape_sync_byte) {
      if (!size_only)
        result.data.insert(result.data.end(), file.begin() + static_cast<std::ptrdiff_t>(data_start),
                           file.begin() + static_cast<std::ptrdiff_t>(data_start + length));
      count += length;
    }
    position = data_start + length;
  }
  if (!size_only)
    result.data.push_back(tape_end_byte);
  result.size = static_cast<std::uint32_t>(count + 1);
  return result;
}

Uef_Conversion Convert_UEF_Tape(const std::string &file_name, bool size_only) {
  const std::vector<std::uint8_t> file = Read_Host_File(file_name);
  return Convert_UEF_Tape(file, size_only);
}
