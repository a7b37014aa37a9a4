// Small builders and readers of DFS and ADFS images for the tests. They
// encode and decode the on-disc layouts on their own, without the library,
// so that the tests compare the library and the program against an
// independent reading. Header only, and free of the program's code, so that
// every test program can use it.
#ifndef TESKUIO_TESTS_SUPPORT_DISC_IMAGES_H
#define TESKUIO_TESTS_SUPPORT_DISC_IMAGES_H

#include <algorithm>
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

// An image of image_sectors sectors (default: sectors) whose catalogue
// declares sectors and lists the files in the given order, the file at index
// i filled with pattern(length, i + 1); the bytes of no file hold filler.
inline Bytes Build_Dfs(std::uint32_t sectors, const std::vector<Dfs_File> &files, std::uint32_t image_sectors = 0,
                       std::uint8_t filler = 0xE5) {
  Bytes image(std::size_t{image_sectors != 0 ? image_sectors : sectors} * 256, filler);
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

// The sectors that the catalogue of the DFS drive at offset declares.
inline std::uint32_t Dfs_Sectors(const Bytes &image, std::size_t offset = 0) {
  return (image.at(offset + 262) & 3u) << 8 | image.at(offset + 263);
}

// The bytes of a file: those of the image from start on, length of them, or
// fewer where the image ends first.
inline Bytes File_Bytes(const Bytes &image, std::size_t start, std::size_t length) {
  const std::size_t from = std::min(start, image.size());
  const std::size_t to = from + std::min(length, image.size() - from);
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from), image.begin() + static_cast<std::ptrdiff_t>(to));
}

// The files of the DFS drive at offset in catalogue order, names with
// directory; a file that runs past the end of the image keeps the bytes
// that the image holds.
inline std::vector<File> Read_Dfs(const Bytes &image, std::size_t offset = 0) {
  std::vector<File> files;
  const std::uint32_t n = image.at(offset + 261) / 8u;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t c = offset + 8 + 8 * i;
    File f;
    f.name = std::string(1, static_cast<char>(image.at(c + 7) & 0x7F)) + "." +
             std::string(reinterpret_cast<const char *>(&image.at(c)), 7);
    const std::size_t e = offset + 256 + 8 + 8 * i;
    const std::uint32_t mixed = image.at(e + 6);
    f.load = get(image, e, 2) | (mixed >> 2 & 3) << 16;
    f.exec = get(image, e + 2, 2) | (mixed >> 6 & 3) << 16;
    f.length = get(image, e + 4, 2) | (mixed >> 4 & 3) << 16;
    f.start = (mixed & 3) << 8 | image.at(e + 7);
    f.bytes = File_Bytes(image, offset + std::size_t{f.start} * 256, f.length);
    files.push_back(std::move(f));
  }
  return files;
}

// The files of every DFS drive of an image, drive after drive (at most
// four), each name led by its drive number: "2:$.NAME   ". Each drive starts
// drive_size bytes after the one before, or where the one before ends by its
// declared size when drive_size is 0.
inline std::vector<File> Read_Dfs_Drives(const Bytes &image, std::size_t drive_size = 0) {
  std::vector<File> all;
  std::size_t offset = 0;
  for (int drive = 0; drive < 4 && offset + 512 <= image.size(); ++drive) {
    for (File &f : Read_Dfs(image, offset)) {
      f.name = std::to_string(drive) + ":" + f.name;
      all.push_back(std::move(f));
    }
    const std::size_t size = drive_size != 0 ? drive_size : std::size_t{Dfs_Sectors(image, offset)} * 256;
    if (size == 0)
      break;
    offset += size;
  }
  return all;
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
inline void Adfs_Map(Bytes &image, std::uint32_t sectors,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>> &free) {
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

// An image of sectors sectors, 0xE5 filled, with an empty root directory
// and a map that declares sectors and lists no free space.
inline Bytes Build_Adfs(std::uint32_t sectors) {
  Bytes image(sectors * 256, 0xE5);
  std::fill(image.begin(), image.begin() + 512, 0);
  Adfs_Directory(image, 2, "$", 2);
  Adfs_Map(image, sectors, {});
  return image;
}

// An image whose tree is a chain of depth directories named D, one inside
// the other, each in the five sectors after its parent's; the map declares
// exactly its sectors and no free space.
inline Bytes Build_Adfs_Chain(std::uint32_t depth) {
  const std::uint32_t sectors = 2 + 5 * (depth + 1);
  Bytes image = Build_Adfs(sectors);
  for (std::uint32_t k = 1; k <= depth; ++k) {
    Adfs_Entry(image, 2 + 5 * (k - 1), "D", 2 + 5 * k, 1280, true);
    Adfs_Directory(image, 2 + 5 * k, "D", 2 + 5 * (k - 1));
  }
  return image;
}

// The sectors that the map of an ADFS image declares.
inline std::uint32_t Adfs_Sectors(const Bytes &image) { return get(image, 252, 3); }

namespace detail {
inline void Read_Adfs_Directory(const Bytes &image, std::uint32_t sector, const std::string &path, int depth,
                                std::vector<File> &files) {
  if (depth > 16) // a cycle of directories
    return;
  const std::size_t d = std::size_t{sector} * 256;
  for (std::size_t i = 0; i < 47 && d + 5 + 26 * (i + 1) <= image.size() && image[d + 5 + 26 * i] != 0; ++i) {
    const std::size_t e = d + 5 + 26 * i;
    std::string name;
    for (std::size_t k = 0; k < 10 && (image[e + k] & 0x7F) != 0x0D && image[e + k] != 0; ++k)
      name.push_back(static_cast<char>(image[e + k] & 0x7F));
    const std::uint32_t start = get(image, e + 22, 3);
    if (image[e + 3] & 0x80) {
      Read_Adfs_Directory(image, start, path + name + ".", depth + 1, files);
      continue;
    }
    File f;
    f.name = path + name;
    f.load = get(image, e + 10, 4);
    f.exec = get(image, e + 14, 4);
    f.length = get(image, e + 18, 4);
    f.start = start;
    f.bytes = File_Bytes(image, std::size_t{start} * 256, f.length);
    files.push_back(std::move(f));
  }
}
} // namespace detail

// Every file of an ADFS image, depth first from the root, with its path
// ("$.DIR.NAME"); a file that runs past the end of the image keeps the
// bytes that the image holds.
inline std::vector<File> Read_Adfs(const Bytes &image) {
  std::vector<File> files;
  detail::Read_Adfs_Directory(image, 2, "$.", 0, files);
  return files;
}

// Side-after-side layout of an interlaced image of two sides of 80 tracks
// (track bytes each; the tracks of the sides alternate). Tracks that the
// file lacks hold 0xE5.
inline Bytes Deinterlace(const Bytes &interlaced, std::size_t track) {
  const std::size_t side = 80 * track;
  Bytes out(2 * side, 0xE5);
  for (std::size_t k = 0; k < 160; ++k) {
    const std::size_t from = k * track, to = (k % 2) * side + (k / 2) * track;
    for (std::size_t b = 0; b < track && from + b < interlaced.size(); ++b)
      out[to + b] = interlaced[from + b];
  }
  return out;
}

// An interlaced image of two sides given side after side: the tracks (track
// bytes each) of side 0 and side 1 alternate, as many of each as the longer
// side has; a side shorter than that is padded with 0xE5.
inline Bytes Interlace_Sides(const Bytes &side0, const Bytes &side1, std::size_t track) {
  const std::size_t tracks = (std::max(side0.size(), side1.size()) + track - 1) / track;
  Bytes out(2 * tracks * track, 0xE5);
  for (std::size_t t = 0; t < tracks; ++t)
    for (std::size_t side = 0; side < 2; ++side) {
      const Bytes &from = side == 0 ? side0 : side1;
      for (std::size_t b = 0; b < track && t * track + b < from.size(); ++b)
        out[(2 * t + side) * track + b] = from[t * track + b];
    }
  return out;
}

} // namespace disc_images

#endif
