// The work of the drive fuzz targets, in plain functions that the unit tests
// also replay over the regression corpus.
//
// Each function loads a drive from arbitrary bytes and, when it checks
// sound, compacts, shrinks, blows up and renders it, reloading every
// rendered image to prove that it still checks sound and that every file
// kept its bytes and its catalogue entry. It returns false when one of
// those promises is broken; a crash or sanitizer report is a failure too.
#ifndef TESKUIO_FUZZ_DRIVE_EXERCISE_H
#define TESKUIO_FUZZ_DRIVE_EXERCISE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"

namespace drive_exercise {

// Larger inputs teach the fuzzer nothing new and slow it down.
inline constexpr std::size_t max_input = 1u << 20;
// Blown-up ADFS drives are rendered only up to this size.
inline constexpr std::uint32_t max_render_sectors = 16384;

// What must survive processing: a file's identity and contents.
struct File_Record {
  std::string name; // path, with the entry's name bytes (attributes masked)
  std::uint32_t load, exec, length;
  std::vector<std::uint8_t> bytes;
  bool operator<(const File_Record &o) const {
    return std::tie(name, load, exec, length, bytes) < std::tie(o.name, o.load, o.exec, o.length, o.bytes);
  }
  bool operator==(const File_Record &o) const = default;
};

inline std::vector<std::uint8_t> part_bytes(const ondrel::CFS_Part &part) {
  if (part.data() == nullptr)
    return std::vector<std::uint8_t>(part.length(), 0x7A);
  return std::vector<std::uint8_t>(part.data(), part.data() + part.length());
}

// Every file part of a drive, those of 0 bytes included.
inline std::vector<const ondrel::CFS_Part *> file_parts(const ondrel::CFS_Drive &drive) {
  std::vector<const ondrel::CFS_Part *> files;
  for (const auto &[start, part] : drive.parts())
    if (part->kind() == ondrel::CFS_Part::kind_file)
      files.push_back(part.get());
  for (const auto &empty : drive.empty_files())
    files.push_back(empty.part.get());
  return files;
}

inline std::vector<File_Record> dfs_files(ondrel::CDFS_Drive &drive) {
  std::vector<File_Record> files;
  ondrel::CDFS_Catalogue &cat = *drive.catalogue();
  for (const ondrel::CFS_Part *part : file_parts(drive)) {
    const auto slot = static_cast<const ondrel::CDFS_File &>(*part).slot();
    auto entry = cat.at(slot);
    File_Record r;
    r.name.assign(reinterpret_cast<const char *>(cat.data()) + 8 + 8 * slot, 8);
    r.name += static_cast<char>('0' + slot % 32); // entry order is kept too
    const std::uint32_t mixed = entry.nval8(6).get();
    r.load = entry.nval16(0).get() | (mixed >> 2 & 3) << 16;
    r.exec = entry.nval16(2).get() | (mixed >> 6 & 3) << 16;
    r.length = entry.file_length();
    r.bytes = part_bytes(*part);
    files.push_back(std::move(r));
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string adfs_path(const ondrel::CADFS_Directory *parent, std::int32_t slot) {
  std::string path;
  for (; parent != nullptr; slot = parent->slot(), parent = parent->parent()) {
    std::string name(reinterpret_cast<const char *>(parent->data()) + 5 + 26 * slot, 10);
    for (char &c : name)
      c = static_cast<char>(c & 0x7F);
    path = name + "." + path;
  }
  return path;
}

inline std::vector<File_Record> adfs_files(ondrel::CADFS_Drive &drive) {
  std::vector<File_Record> files;
  for (const ondrel::CFS_Part *part : file_parts(drive)) {
    const auto &file = static_cast<const ondrel::CADFS_File &>(*part);
    auto entry = file.parent()->at(file.slot());
    File_Record r;
    r.name = adfs_path(file.parent(), file.slot());
    r.load = entry.nval32(10).get();
    r.exec = entry.nval32(14).get();
    r.length = entry.file_length();
    r.bytes = part_bytes(*part);
    files.push_back(std::move(r));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// True when some directory entry claims more than the 1280 bytes that a
// directory occupies: loading wants that many bytes in the image, which a
// shrunk image need not hold.
inline bool has_long_directory_entry(ondrel::CADFS_Drive &drive) {
  for (const auto &[start, part] : drive.parts())
    if (part->kind() == ondrel::CFS_Part::kind_directory) {
      auto &dir = static_cast<ondrel::CADFS_Directory &>(*part);
      for (auto it = dir.begin(), end = dir.end(); it != end; ++it)
        if (it.is_directory() && it.file_length() > ondrel::CADFS_Directory::directory_length)
          return true;
    }
  return false;
}

// Renders the drive, reloads the image and compares the files.
template <class Drive, class Files>
bool survives(Drive &drive, const std::vector<File_Record> &expected, Files files, bool long_directories) {
  if (drive.check() != ondrel::Drive_Error::none)
    return false;
  if (drive.sectors() > max_render_sectors)
    return true;
  std::vector<std::uint8_t> image = drive.render(ondrel::disc_fill_byte);
  if (image.size() != std::size_t{drive.sectors()} * 256)
    return false;
  Drive again(image.data(), static_cast<std::uint32_t>(image.size()), 0, true);
  const ondrel::Drive_Error e = again.check();
  if (e != ondrel::Drive_Error::none)
    return long_directories && e == ondrel::Drive_Error::missing;
  return files(again) == expected && again.sectors() == drive.sectors();
}

template <class Drive, class Files>
bool exercise(const std::uint8_t *data, std::size_t size, std::uint32_t grow_to, Files files) {
  const auto total = static_cast<std::uint32_t>(std::min(size, max_input));
  // Without contents first, as when only sizes are planned.
  {
    Drive plan(data, total, 0, false);
    if (plan.check() == ondrel::Drive_Error::none) {
      plan.compact();
      plan.resize(0);
      if (plan.check() != ondrel::Drive_Error::none)
        return false;
    }
  }
  Drive drive(data, total, 0, true);
  if (drive.check() != ondrel::Drive_Error::none)
    return true;
  const std::vector<File_Record> expected = files(drive);
  bool long_directories = false;
  if constexpr (std::is_same_v<Drive, ondrel::CADFS_Drive>)
    long_directories = has_long_directory_entry(drive);
  const std::uint32_t size_before = drive.sectors();
  drive.compact();
  if (drive.sectors() != size_before || !survives(drive, expected, files, long_directories))
    return false;
  const std::uint32_t shrunk = drive.resize(0);
  if (shrunk > size_before || !survives(drive, expected, files, long_directories))
    return false;
  // Shrinking again finds nothing more to cut.
  if (drive.resize(0) != shrunk)
    return false;
  drive.resize(grow_to);
  if (drive.sectors() < shrunk || !survives(drive, expected, files, long_directories))
    return false;
  return true;
}

inline bool Exercise_DFS(const std::uint8_t *data, std::size_t size) {
  return exercise<ondrel::CDFS_Drive>(data, size, size > 0 ? 200u + data[0] * 2u : 800u, dfs_files);
}

inline bool Exercise_ADFS(const std::uint8_t *data, std::size_t size) {
  return exercise<ondrel::CADFS_Drive>(data, size, size > 0 ? 2600u + data[0] * 40u : 2560u, adfs_files);
}

} // namespace drive_exercise

#endif
