#include "inspect/tape_files.h"

#include <algorithm>

#include "ondrel/data/data_block.h"
#include "media/uef_tape.h"
#include "services/expected.h"

namespace {

// A block header: after the synchronisation byte, the name of 0 to 10
// characters ended by a zero byte, then these fields, relative to the byte
// after that zero.
constexpr std::size_t max_name_length = 10;
constexpr std::int32_t header_load = 0;         // 32 bits
constexpr std::int32_t header_exec = 4;         // 32 bits
constexpr std::int32_t header_block_number = 8; // 16 bits
constexpr std::int32_t header_data_length = 10; // 16 bits
constexpr std::int32_t header_flag = 12;        // 8 bits
// 4 bytes at 13 name the next file's address; unused here.
constexpr std::int32_t header_crc = 17; // 16 bits, high byte first
constexpr std::size_t header_fields_size = 19;
constexpr std::size_t crc_size = 2;
constexpr std::uint32_t last_block_flag = 0x80;
// The end mark of converted tape data.
constexpr std::uint8_t tape_end_byte = 0x7A;

struct Block {
  std::string name;
  std::uint32_t load = 0, exec = 0, number = 0, length = 0, flag = 0;
  std::size_t end = 0; // the byte after its data CRC
};

// The CRC as a tape stores it, high byte first.
std::uint16_t Stored_Crc(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The block whose synchronisation byte is at start, or why there is none.
Expected<Block> Read_Block(std::span<const std::uint8_t> data, std::size_t start) {
  if (data[start] != tape_sync_byte)
    return Failure{"no block starts there"};
  const std::size_t name_start = start + 1;
  std::size_t name_end = name_start;
  while (name_end < data.size() && name_end - name_start <= max_name_length && data[name_end] != 0)
    ++name_end;
  if (name_end >= data.size() || data.size() - name_end - 1 < header_fields_size)
    return Failure{"the tape data ends inside a block header"};
  if (name_end - name_start > max_name_length)
    return Failure{"a block name is longer than 10 characters"};
  const std::size_t fields = name_end + 1;
  const std::span<const std::uint8_t> header = data.subspan(fields, header_fields_size);
  ondrel::CData_Read_Block block(header);
  if (Tape_Crc(data.subspan(name_start, fields + header_crc - name_start)) != Stored_Crc(&header[header_crc]))
    return Failure{"a block header fails its CRC"};
  Block result;
  result.name.assign(reinterpret_cast<const char *>(&data[name_start]), name_end - name_start);
  result.load = block.nval32(header_load).get();
  result.exec = block.nval32(header_exec).get();
  result.number = block.nval16(header_block_number).get();
  result.length = block.nval16(header_data_length).get();
  result.flag = block.nval8(header_flag).get();
  // An empty block has no data CRC.
  const std::size_t data_size = result.length == 0 ? 0 : result.length + crc_size;
  const std::size_t data_start = fields + header_fields_size;
  if (data.size() - data_start < data_size)
    return Failure{"the tape data ends inside a block"};
  result.end = data_start + data_size;
  return result;
}

// The tape data a few megabytes at a time: From(at) gives the bytes from at
// on, at least a whole block's worth of them unless the data ends sooner,
// so that a block read from there ends inside them exactly when it ends
// inside the data.
class Tape_Window {
public:
  Tape_Window(std::uint64_t size, const ondrel::CFS_Reader &read) : size_(size), read_(read) {}
  std::span<const std::uint8_t> From(std::uint64_t at) {
    const std::uint64_t end = base_ + bytes_.size();
    if (at < base_ || at >= end || (end - at < longest_block && end < size_)) {
      base_ = at;
      bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, window_size)));
      if (!read_(at, bytes_.data(), bytes_.size()))
        bytes_.assign(bytes_.size(), 0);
    }
    return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(at - base_));
  }

private:
  // The sync byte, the longest name and its zero, the header fields, the
  // most data a block holds and its CRC.
  static constexpr std::uint64_t longest_block = 1 + max_name_length + 1 + header_fields_size + 0xFFFF + crc_size;
  static constexpr std::uint64_t window_size = 4u << 20;
  std::uint64_t size_;
  const ondrel::CFS_Reader &read_;
  std::uint64_t base_ = 0;
  std::vector<std::uint8_t> bytes_;
};

} // namespace

std::uint16_t Tape_Crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= std::uint32_t{byte} << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) != 0 ? (crc << 1 ^ 0x1021) : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

Tape_Walk Walk_Tape_Files(std::span<const std::uint8_t> data) {
  Tape_Walk walk;
  std::vector<Tape_File> files;
  walk = Walk_Tape_Files(
      data.size(),
      [data](std::uint64_t offset, std::uint8_t *out, std::size_t length) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length, out);
        return true;
      },
      [&files](const Tape_File &file) { files.push_back(file); });
  walk.files = std::move(files);
  return walk;
}

Tape_Walk Walk_Tape_Files(std::uint64_t size, const ondrel::CFS_Reader &read,
                          const std::function<void(const Tape_File &)> &visit) {
  Tape_Window window(size, read);
  Tape_Walk walk;
  Tape_File file;         // the file being walked
  bool file_open = false; // whose last block is still to come
  const auto close_file = [&] {
    if (file_open)
      visit(file);
    file_open = false;
  };
  std::uint64_t at = 0;
  while (at < size) {
    if (at + 1 == size && window.From(at)[0] == tape_end_byte)
      break;
    Expected<Block> block = Read_Block(window.From(at), 0);
    if (!block) {
      if (walk.damaged_places++ == 0) {
        walk.first_damage = static_cast<std::uint32_t>(at);
        walk.first_damage_text = block.reason();
      }
      close_file();
      // On at the next sound header. A header costs at most 31 bytes to
      // read, so the search stays linear in the data.
      std::uint64_t next = at + 1;
      while (next < size) {
        const std::span<const std::uint8_t> here = window.From(next);
        const auto sync = std::find(here.begin(), here.end(), tape_sync_byte);
        next += static_cast<std::uint64_t>(sync - here.begin());
        if (sync != here.end() && Read_Block(window.From(next), 0))
          break;
        if (sync != here.end())
          ++next;
      }
      at = next;
      continue;
    }
    if (!file_open || block->number == 0 || block->name != file.name) {
      close_file();
      file = Tape_File{};
      file.name = block->name;
      file.load = block->load;
      file.exec = block->exec;
      file.offset = static_cast<std::uint32_t>(at);
      file_open = true;
    }
    file.length += block->length;
    ++file.blocks;
    if ((block->flag & last_block_flag) != 0) {
      file.complete = true;
      close_file();
    }
    at += block->end;
  }
  close_file();
  return walk;
}
