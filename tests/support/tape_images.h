// Small builders and readers of tape data for the tests: blocks as the
// home computer records them, and the files of a UEF tape read straight
// from its chunks. They encode and decode the layout on their own, without
// the program, so that the tests compare the program against an
// independent reading. Header only, and free of the program's code.
#ifndef TESKUIO_TESTS_SUPPORT_TAPE_IMAGES_H
#define TESKUIO_TESTS_SUPPORT_TAPE_IMAGES_H

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace tape_images {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t Crc(const std::uint8_t *bytes, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t k = 0; k < count; ++k) {
    crc = static_cast<std::uint16_t>(crc ^ bytes[k] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline void Put_Le(Bytes &out, std::uint32_t value, unsigned count) {
  for (unsigned k = 0; k < count; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

inline void Put_Crc(Bytes &out, std::size_t from) {
  const std::uint16_t crc = Crc(out.data() + from, out.size() - from);
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc));
}

// One block: '*', name, 0, load, exec, block number, length, flag, 4 spare
// bytes, header CRC, then the data and its CRC (none for an empty block).
inline Bytes Block(const std::string &name, std::uint32_t load, std::uint32_t exec, std::uint32_t number,
                   const Bytes &data, bool last) {
  Bytes out;
  out.reserve(32 + data.size());
  out.push_back(0x2A);
  const std::size_t header = out.size();
  for (const char c : name)
    out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  Put_Le(out, load, 4);
  Put_Le(out, exec, 4);
  Put_Le(out, number, 2);
  Put_Le(out, static_cast<std::uint32_t>(data.size()), 2);
  out.push_back(last ? 0x80 : 0x00);
  Put_Le(out, 0, 4);
  Put_Crc(out, header);
  if (!data.empty()) {
    const std::size_t body = out.size();
    for (const std::uint8_t byte : data)
      out.push_back(byte);
    Put_Crc(out, body);
  }
  return out;
}

// A file of length bytes in blocks of 256, as the tape filing system saves it.
inline Bytes File_Blocks(const std::string &name, std::uint32_t load, std::uint32_t exec, std::uint32_t length) {
  Bytes out;
  std::uint32_t number = 0, done = 0;
  do {
    const std::uint32_t k = length - done < 256 ? length - done : 256;
    const Bytes data(k, static_cast<std::uint8_t>(number + 1));
    const Bytes block = Block(name, load, exec, number, data, done + k == length);
    out.insert(out.end(), block.begin(), block.end());
    done += k;
    ++number;
  } while (done < length);
  return out;
}

// The parts one after the other.
inline Bytes Join(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &part : parts)
    for (const std::uint8_t byte : part)
      out.push_back(byte);
  return out;
}

// A file as the readers report it.
struct File {
  std::string name;
  std::uint32_t load = 0, exec = 0, length = 0;
  bool operator==(const File &o) const {
    return std::tie(name, load, exec, length) == std::tie(o.name, o.load, o.exec, o.length);
  }
};

// The files of a UEF tape (uncompressed), from its data chunks (0x0100)
// one by one: each chunk that starts with '*' is one block, a block 0
// starts a file, and each block adds its length.
inline std::vector<File> Read_Uef_Files(const Bytes &uef) {
  std::vector<File> files;
  const auto get = [&uef](std::size_t at, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k)
      value |= std::uint32_t{uef.at(at + k)} << (8 * k);
    return value;
  };
  for (std::size_t at = 12; at + 6 <= uef.size();) {
    const std::uint32_t type = get(at, 2), length = get(at + 2, 4);
    const std::size_t data = at + 6;
    if (type == 0x0100 && length > 0 && uef.at(data) == 0x2A) {
      std::size_t p = data + 1;
      std::string name;
      while (uef.at(p) != 0)
        name.push_back(static_cast<char>(uef.at(p++)));
      ++p;
      const std::uint32_t number = get(p + 8, 2);
      if (number == 0 || files.empty())
        files.push_back(File{name, get(p, 4), get(p + 4, 4), 0});
      files.back().length += get(p + 10, 2);
    }
    at = data + length;
  }
  return files;
}

} // namespace tape_images

#endif
