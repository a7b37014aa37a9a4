// Small builders and independent readers of DFS and ADFS disc images for
// tests: images are made from a list of files at chosen sectors, and an
// image's files are read back by walking its catalogue or directory tree,
// without using the program's own drive models.
#ifndef TESKUIO_TESTS_SUPPORT_DISC_IMAGES_H
#define TESKUIO_TESTS_SUPPORT_DISC_IMAGES_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace disc_images {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t sector = 256;

struct Placed_File {
  std::string name;
  std::uint32_t start; // sector
  Bytes data;
};

// A file of n bytes whose contents depend on seed, so files differ.
inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i)
    data[i] = static_cast<std::uint8_t>((i * 31 + seed * 17 + i / 256) & 0xFF);
  return data;
}

inline std::uint32_t Get(const Bytes &image, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = v << 8 | image.at(at + static_cast<std::size_t>(i));
  return v;
}

inline void Put(Bytes &image, std::size_t at, int width, std::uint32_t v) {
  for (int i = 0; i < width; ++i)
    image.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DFS drive image of image_sectors sectors whose catalogue declares
// declared_sectors; unused bytes hold filler.
inline Bytes Dfs_Image(std::uint32_t declared_sectors, std::uint32_t image_sectors,
                       const std::vector<Placed_File> &files, std::uint8_t filler = 0x00) {
  Bytes image(static_cast<std::size_t>(image_sectors) * sector, filler);
  std::fill_n(image.begin(), 512, 0);
  image[256 + 5] = static_cast<std::uint8_t>(files.size() * 8);
  image[256 + 6] = static_cast<std::uint8_t>((declared_sectors >> 8) & 3);
  image[256 + 7] = static_cast<std::uint8_t>(declared_sectors & 0xFF);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Placed_File &f = files[i];
    std::string name = f.name;
    name.resize(7, ' ');
    std::copy(name.begin(), name.end(), image.begin() + 8 + 8 * static_cast<std::ptrdiff_t>(i));
    image[15 + 8 * i] = '$';
    const std::size_t e = 256 + 8 + 8 * i;
    const std::uint32_t length = static_cast<std::uint32_t>(f.data.size());
    Put(image, e + 4, 2, length & 0xFFFF);
    image[e + 6] = static_cast<std::uint8_t>(((length >> 16) & 3) << 4 | ((f.start >> 8) & 3));
    image[e + 7] = static_cast<std::uint8_t>(f.start & 0xFF);
    std::copy(f.data.begin(), f.data.end(), image.begin() + static_cast<std::ptrdiff_t>(f.start) * sector);
  }
  return image;
}

// Size in bytes that the DFS catalogue at offset declares.
inline std::uint32_t Dfs_Declared_Size(const Bytes &image, std::size_t offset) {
  return ((image.at(offset + 256 + 6) & 3u) << 8 | image.at(offset + 256 + 7)) * sector;
}

// The files of the DFS drive at offset, keyed by name; bytes beyond the end
// of the image are missing from the data.
inline std::map<std::string, Bytes> Dfs_Files(const Bytes &image, std::size_t offset) {
  std::map<std::string, Bytes> files;
  const std::size_t count = image.at(offset + 256 + 5) / 8u;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name(image.begin() + static_cast<std::ptrdiff_t>(offset + 8 + 8 * i),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + 15 + 8 * i));
    name = std::string(1, static_cast<char>(image.at(offset + 15 + 8 * i) & 0x7F)) + "." +
           name.substr(0, name.find_last_not_of(' ') + 1);
    const std::size_t e = offset + 256 + 8 + 8 * i;
    const std::uint32_t mixed = image.at(e + 6);
    const std::size_t length = Get(image, e + 4, 2) | (mixed >> 4 & 3) << 16;
    const std::size_t start = offset + ((mixed & 3) << 8 | image.at(e + 7)) * std::size_t{sector};
    const std::size_t end = std::min(image.size(), start + length);
    files[name] = start < end ? Bytes(image.begin() + static_cast<std::ptrdiff_t>(start),
                                      image.begin() + static_cast<std::ptrdiff_t>(end))
                              : Bytes();
  }
  return files;
}

// The files of every DFS drive in the image, drive after drive (each drive
// starting where the one before ends by its declared size, at most four),
// keyed by "<drive>:<name>".
inline std::map<std::string, Bytes> Dfs_Drive_Files(const Bytes &image, std::size_t drive_size_limit = 0) {
  std::map<std::string, Bytes> all;
  std::size_t offset = 0;
  for (int drive = 0; drive < 4 && offset + 512 <= image.size(); ++drive) {
    for (auto &[name, data] : Dfs_Files(image, offset))
      all[std::to_string(drive) + ":" + name] = data;
    const std::size_t declared = drive_size_limit != 0 ? drive_size_limit : Dfs_Declared_Size(image, offset);
    if (declared == 0)
      break;
    offset += declared;
  }
  return all;
}

// An ADFS (old map) image of total_sectors sectors holding the files in its
// root directory; every sector from 7 on that no file uses is listed free.
inline Bytes Adfs_Image(std::uint32_t total_sectors, const std::vector<Placed_File> &files) {
  Bytes image(static_cast<std::size_t>(total_sectors) * sector, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> used; // start, end
  for (const Placed_File &f : files)
    used.emplace_back(f.start, f.start + static_cast<std::uint32_t>((f.data.size() + sector - 1) / sector));
  std::sort(used.begin(), used.end());
  used.emplace_back(total_sectors, total_sectors);
  std::uint32_t next = 7, regions = 0;
  for (const auto &[start, end] : used) {
    if (start > next) {
      Put(image, 3 * regions, 3, next);
      Put(image, 256 + 3 * regions, 3, start - next);
      ++regions;
    }
    next = std::max(next, end);
  }
  image[256 + 254] = static_cast<std::uint8_t>(3 * regions);
  Put(image, 252, 3, total_sectors);
  for (std::size_t s = 0; s < 2; ++s) { // check bytes
    std::uint32_t sum = 255, carry = 0;
    for (int k = 254; k >= 0; --k) {
      sum += image[s * 256 + static_cast<std::size_t>(k)] + carry;
      carry = sum > 255 ? 1 : 0;
      sum &= 0xFF;
    }
    image[s * 256 + 255] = static_cast<std::uint8_t>(sum);
  }
  const std::size_t root = 2 * sector;
  const std::string hugo = "Hugo";
  std::copy(hugo.begin(), hugo.end(), image.begin() + static_cast<std::ptrdiff_t>(root + 1));
  std::copy(hugo.begin(), hugo.end(), image.begin() + static_cast<std::ptrdiff_t>(root + 1275));
  image[root + 1228] = '$';
  image[root + 1229] = 0x0D;
  Put(image, root + 1238, 3, 2);
  image[root + 1241] = '$';
  image[root + 1242] = 0x0D;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Placed_File &f = files[i];
    const std::size_t e = root + 5 + 26 * i;
    std::string name = f.name.substr(0, 10);
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(e));
    if (name.size() < 10)
      image[e + name.size()] = 0x0D;
    image[e] |= 0x80; // readable
    Put(image, e + 18, 4, static_cast<std::uint32_t>(f.data.size()));
    Put(image, e + 22, 3, f.start);
    std::copy(f.data.begin(), f.data.end(), image.begin() + static_cast<std::ptrdiff_t>(f.start) * sector);
  }
  return image;
}

// Size in bytes that the ADFS free space map at offset declares.
inline std::uint32_t Adfs_Declared_Size(const Bytes &image, std::size_t offset) {
  return Get(image, offset + 252, 3) * sector;
}

namespace detail {
inline void Adfs_Walk(const Bytes &image, std::size_t offset, std::size_t directory, const std::string &path,
                      int depth, std::map<std::string, Bytes> &files) {
  if (depth > 16)
    return;
  for (int i = 0; i < 47; ++i) {
    const std::size_t e = directory + 5 + 26 * static_cast<std::size_t>(i);
    if (e + 26 > image.size() || image[e] == 0)
      break;
    std::string name;
    for (std::size_t c = 0; c < 10; ++c) {
      const char ch = static_cast<char>(image[e + c] & 0x7F);
      if (ch == 0x0D || ch == 0)
        break;
      name += ch;
    }
    const std::size_t length = Get(image, e + 18, 4);
    const std::size_t start = offset + Get(image, e + 22, 3) * std::size_t{sector};
    const std::string full = path + "." + name;
    if (image[e + 3] & 0x80) {
      Adfs_Walk(image, offset, start, full, depth + 1, files);
      continue;
    }
    const std::size_t end = std::min(image.size(), start + length);
    files[full] = start < end ? Bytes(image.begin() + static_cast<std::ptrdiff_t>(start),
                                      image.begin() + static_cast<std::ptrdiff_t>(end))
                              : Bytes();
  }
}
} // namespace detail

// Every file of the ADFS drive at offset, keyed by its path from "$".
inline std::map<std::string, Bytes> Adfs_Files(const Bytes &image, std::size_t offset = 0) {
  std::map<std::string, Bytes> files;
  detail::Adfs_Walk(image, offset, offset + 2 * sector, "$", 0, files);
  return files;
}

// The interlaced file (tracks of the two sides alternating, track_size
// bytes each, 80 per side) laid out side after side.
inline Bytes Deinterlace(const Bytes &interlaced, std::size_t track_size) {
  Bytes sides(2 * 80 * track_size, 0xE5);
  for (std::size_t k = 0; k * track_size < interlaced.size() && k < 160; ++k) {
    const std::size_t n = std::min(track_size, interlaced.size() - k * track_size);
    std::copy_n(interlaced.begin() + static_cast<std::ptrdiff_t>(k * track_size), n,
                sides.begin() + static_cast<std::ptrdiff_t>((k % 2) * 80 * track_size + (k / 2) * track_size));
  }
  return sides;
}

} // namespace disc_images

#endif
