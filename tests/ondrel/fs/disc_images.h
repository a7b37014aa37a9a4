// Small builders and readers of DFS and ADFS images for the tests. They
// encode and decode the on-disc layouts on their own, without the library,
// so that the tests compare the library against an independent reading.
#ifndef TESKUIO_TESTS_ONDREL_FS_DISC_IMAGES_H
#define TESKUIO_TESTS_ONDREL_FS_DISC_IMAGES_H

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace disc_images {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes &image, std::size_t at, std::uint32_t value, unsigned count) {
  for (unsigned k = 0; k < count; ++k)
    image.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
}
inline std::uint32_t get(const Bytes &image, std::size_t at, unsigned count) {
  std::uint32_t value = 0;
  for (unsigned k = 0; k < count; ++k)
    value |= std::uint32_t{image.at(at + k)} << (8 * k);
  return value;
}

// Recognisable contents for the file with the given seed.
inline Bytes pattern(std::uint32_t length, std::uint32_t seed) {
  Bytes bytes(length);
  for (std::uint32_t k = 0; k < length; ++k)
    bytes[k] = static_cast<std::uint8_t>(seed * 31 + k * 7 + (k >> 8));
  return bytes;
}

// A file as the tests describe it and as the readers report it.
struct File {
  std::string name;
  std::uint32_t load = 0, exec = 0, length = 0, start = 0;
  Bytes bytes;
  bool operator==(const File &o) const {
    return std::tie(name, load, exec, length, bytes) == std::tie(o.name, o.load, o.exec, o.length, o.bytes);
  }
};

// ---------------------------------------------------------------- DFS

struct Dfs_File {
  std::string name; // up to 7 characters, directory '$'
  std::uint32_t start, length, load = 0x1900, exec = 0x8023;
};

// An image of image_sectors sectors (0xE5 filled) whose catalogue declares
// sectors and lists the files in the given order, each filled with pattern().
inline Bytes Build_Dfs(std::uint32_t sectors, const std::vector<Dfs_File> &files, std::uint32_t image_sectors = 0) {
  Bytes image((image_sectors != 0 ? image_sectors : sectors) * 256, 0xE5);
  std::fill(image.begin(), image.begin() + 512, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Dfs_File &f = files[i];
    std::string name = f.name;
    name.resize(7, ' ');
    for (std::size_t k = 0; k < 7; ++k)
      image[8 + 8 * i + k] = static_cast<std::uint8_t>(name[k]);
    image[15 + 8 * i] = '$';
    const std::size_t e = 256 + 8 + 8 * i;
    put(image, e, f.load, 2);
    put(image, e + 2, f.exec, 2);
    put(image, e + 4, f.length, 2);
    image[e + 6] = static_cast<std::uint8_t>((f.exec >> 16 & 3) << 6 | (f.length >> 16 & 3) << 4 |
                                             (f.load >> 16 & 3) << 2 | (f.start >> 8 & 3));
    image[e + 7] = static_cast<std::uint8_t>(f.start);
    const Bytes contents = pattern(f.length, static_cast<std::uint32_t>(i + 1));
    for (std::uint32_t k = 0; k < f.length && f.start * 256 + k < image.size(); ++k)
      image[f.start * 256 + k] = contents[k];
  }
  image[256 + 5] = static_cast<std::uint8_t>(files.size() * 8);
  image[256 + 6] = static_cast<std::uint8_t>(sectors >> 8 & 3);
  image[256 + 7] = static_cast<std::uint8_t>(sectors);
  return image;
}

inline std::uint32_t Dfs_Sectors(const Bytes &image) { return (image.at(262) & 3) << 8 | image.at(263); }

// The files of a DFS image in catalogue order, names with directory.
inline std::vector<File> Read_Dfs(const Bytes &image) {
  std::vector<File> files;
  const std::uint32_t n = image.at(261) / 8;
  for (std::uint32_t i = 0; i < n; ++i) {
    File f;
    f.name = std::string(1, static_cast<char>(image[15 + 8 * i] & 0x7F)) + "." +
             std::string(reinterpret_cast<const char *>(&image[8 + 8 * i]), 7);
    const std::size_t e = 256 + 8 + 8 * i;
    const std::uint32_t mixed = image[e + 6];
    f.load = get(image, e, 2) | (mixed >> 2 & 3) << 16;
    f.exec = get(image, e + 2, 2) | (mixed >> 6 & 3) << 16;
    f.length = get(image, e + 4, 2) | (mixed >> 4 & 3) << 16;
    f.start = (mixed & 3) << 8 | image[e + 7];
    f.bytes.assign(image.begin() + f.start * 256, image.begin() + f.start * 256 + f.length);
    files.push_back(std::move(f));
  }
  return files;
}

// ---------------------------------------------------------------- ADFS

inline void put_name(Bytes &image, std::size_t at, const std::string &name, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k)
    image.at(at + k) = k < name.size() ? static_cast<std::uint8_t>(name[k]) : k == name.size() ? 0x0D : 0;
}

inline void Adfs_Checksums(Bytes &image) {
  for (std::size_t sector = 0; sector < 512; sector += 256) {
    std::uint32_t sum = 255, carry = 0;
    for (std::size_t k = 255; k-- > 0;) {
      sum += image[sector + k] + carry;
      carry = sum > 255;
      sum &= 0xFF;
    }
    image[sector + 255] = static_cast<std::uint8_t>(sum);
  }
}

// Sets the free regions and the disc size of the map in image.
inline void Adfs_Map(Bytes &image, std::uint32_t sectors, const std::vector<std::pair<std::uint32_t, std::uint32_t>> &free) {
  std::fill(image.begin(), image.begin() + 246, 0);
  std::fill(image.begin() + 256, image.begin() + 256 + 246, 0);
  for (std::size_t i = 0; i < free.size(); ++i) {
    put(image, 3 * i, free[i].first, 3);
    put(image, 256 + 3 * i, free[i].second, 3);
  }
  put(image, 252, sectors, 3);
  image[256 + 254] = static_cast<std::uint8_t>(free.size() * 3);
  Adfs_Checksums(image);
}

// Writes an empty directory at sector.
inline void Adfs_Directory(Bytes &image, std::uint32_t sector, const std::string &name, std::uint32_t parent) {
  const std::size_t d = sector * 256;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(d), 1280, 0);
  put_name(image, d + 1, "Hugo", 4);
  put_name(image, d + 1275, "Hugo", 4);
  put_name(image, d + 1228, name, 10);
  put(image, d + 1238, parent, 3);
  put_name(image, d + 1241, name, 19);
}

// Adds an entry to the directory at sector; a directory entry gets the D bit
// and length 1280 unless given.
inline void Adfs_Entry(Bytes &image, std::uint32_t directory, const std::string &name, std::uint32_t start,
                       std::uint32_t length, bool is_directory, std::uint32_t load = 0xFFFF1900,
                       std::uint32_t exec = 0xFFFF8023) {
  const std::size_t d = directory * 256;
  std::size_t i = 0;
  while (image.at(d + 5 + 26 * i) != 0)
    ++i;
  const std::size_t e = d + 5 + 26 * i;
  put_name(image, e, name, 10);
  image[e] |= 0x80; // R
  if (is_directory)
    image[e + 3] |= 0x80;
  put(image, e + 10, load, 4);
  put(image, e + 14, exec, 4);
  put(image, e + 18, length, 4);
  put(image, e + 22, start, 3);
}

// Adds a file entry and its pattern() contents.
inline void Adfs_File(Bytes &image, std::uint32_t directory, const std::string &name, std::uint32_t start,
                      std::uint32_t length, std::uint32_t seed) {
  Adfs_Entry(image, directory, name, start, length, false);
  const Bytes contents = pattern(length, seed);
  std::copy(contents.begin(), contents.end(), image.begin() + start * 256);
}

// An image of sectors sectors, 0xE5 filled, with a map and an empty root.
inline Bytes Build_Adfs(std::uint32_t sectors) {
  Bytes image(sectors * 256, 0xE5);
  std::fill(image.begin(), image.begin() + 512, 0);
  Adfs_Directory(image, 2, "$", 2);
  Adfs_Map(image, sectors, {});
  return image;
}

// Every file below the directory at sector, with its path, depth first.
inline void Read_Adfs(const Bytes &image, std::uint32_t sector, const std::string &path, std::vector<File> &files) {
  const std::size_t d = sector * 256;
  for (std::size_t i = 0; i < 47 && image.at(d + 5 + 26 * i) != 0; ++i) {
    const std::size_t e = d + 5 + 26 * i;
    std::string name;
    for (std::size_t k = 0; k < 10 && (image[e + k] & 0x7F) != 0x0D && image[e + k] != 0; ++k)
      name.push_back(static_cast<char>(image[e + k] & 0x7F));
    const std::uint32_t start = get(image, e + 22, 3);
    if (image[e + 3] & 0x80) {
      Read_Adfs(image, start, path + name + ".", files);
      continue;
    }
    File f;
    f.name = path + name;
    f.load = get(image, e + 10, 4);
    f.exec = get(image, e + 14, 4);
    f.length = get(image, e + 18, 4);
    f.start = start;
    f.bytes.assign(image.begin() + start * 256, image.begin() + start * 256 + f.length);
    files.push_back(std::move(f));
  }
}
inline std::vector<File> Read_Adfs(const Bytes &image) {
  std::vector<File> files;
  Read_Adfs(image, 2, "$.", files);
  return files;
}

// Side-after-side layout of an interlaced image with two sides.
inline Bytes Deinterlace(const Bytes &interlaced, std::size_t track, std::size_t side) {
  Bytes out(2 * side, 0xE5);
  for (std::size_t k = 0; k < 160; ++k) {
    const std::size_t from = k * track, to = (k % 2) * side + (k / 2) * track;
    for (std::size_t b = 0; b < track && from + b < interlaced.size(); ++b)
      out[to + b] = interlaced[from + b];
  }
  return out;
}

} // namespace disc_images

#endif
