/*
 * Answers card-alias queries from Linux's /sys tree and from stat results. A block device's folder
 * is /sys/dev/block/major:minor. A partition's folder lies inside its disk's folder, and a loop
 * device's folder holds loop/backing_file, which names its file. Files are compared by device and
 * inode, so any path or link to one file matches. An unreadable /sys file or a failed stat gives
 * an empty or negative answer, never an error.
 */
#include "services/host_aliases.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The first line of a small /sys file, or nothing when it cannot be read.
std::optional<std::string> Read_Line(const fs::path &name) {
  std::ifstream file(name);
  std::string line;
  if (!file || !std::getline(file, line))
    return std::nullopt;
  return line;
}

std::string Device_Number_Text(dev_t number) {
  return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// The /sys folder of the block device with this number.
fs::path Sys_Block(dev_t number) { return fs::path("/sys/dev/block") / Device_Number_Text(number); }

// The device number of the whole disk that holds the block device: itself,
// or for a partition its parent's.
dev_t Whole_Disk(dev_t number) {
  std::error_code error;
  // Only a partition's /sys folder has a "partition" file; without one, or when the check fails,
  // the number is its own whole disk.
  if (!fs::exists(Sys_Block(number) / "partition", error))
    return number;
  // The link resolves into the disk's own folder (…/sda/sda1), so the parent folder's dev file
  // holds the disk's major:minor.
  const fs::path folder = fs::canonical(Sys_Block(number), error);
  if (error)
    return number;
  const std::optional<std::string> parent = Read_Line(folder.parent_path() / "dev");
  unsigned parent_major = 0, parent_minor = 0;
  if (!parent || std::sscanf(parent->c_str(), "%u:%u", &parent_major, &parent_minor) != 2)
    return number;
  return makedev(parent_major, parent_minor);
}

// The file behind the loop device with this number, if it is one.
std::optional<struct stat> Backing_Status(dev_t number) {
  // Only loop devices have loop/backing_file; for any other device the read fails and nothing is
  // returned.
  const std::optional<std::string> backing = Read_Line(Sys_Block(number) / "loop" / "backing_file");
  struct stat status {};
  if (!backing || ::stat(backing->c_str(), &status) != 0)
    return std::nullopt;
  return status;
}

bool Same_File(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The block device's whole disk is a loop device backed by the file.
bool Loop_Over(const struct stat &block, const struct stat &file) {
  const std::optional<struct stat> backing = Backing_Status(Whole_Disk(block.st_rdev));
  return backing && Same_File(*backing, file);
}

} // namespace

std::vector<std::string> Loop_Devices_Backed_By(const std::string &name) {
  std::vector<std::string> devices;
  struct stat file {};
  if (::stat(name.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
    return devices;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator("/sys/block", error)) {
    const std::string device = entry.path().filename().string();
    if (device.rfind("loop", 0) != 0)
      continue;
    const std::optional<std::string> backing = Read_Line(entry.path() / "loop" / "backing_file");
    struct stat status {};
    // The backing path is stat-ed and matched by device and inode, so a loop device set up through
    // another path still counts.
    if (backing && ::stat(backing->c_str(), &status) == 0 && Same_File(status, file))
      devices.push_back("/dev/" + device);
  }
  return devices;
}

std::optional<std::string> Loop_Backing_File(const std::string &name) {
  struct stat device {};
  if (::stat(name.c_str(), &device) != 0 || !S_ISBLK(device.st_mode))
    return std::nullopt;
  return Read_Line(Sys_Block(device.st_rdev) / "loop" / "backing_file");
}

bool Names_Same_Card(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
    return false;
  if (Same_File(first, second))
    return true;
  const bool first_block = S_ISBLK(first.st_mode), second_block = S_ISBLK(second.st_mode);
  if (first_block && second_block) {
    // Equal numbers mean two nodes of one device; a whole-disk match means one path is a partition
    // of the other.
    if (first.st_rdev == second.st_rdev || Whole_Disk(first.st_rdev) == second.st_rdev ||
        Whole_Disk(second.st_rdev) == first.st_rdev)
      return true;
    // Neither device holds the other, but two loop devices still match when they share a backing
    // file.
    const std::optional<struct stat> first_backing = Backing_Status(first.st_rdev);
    const std::optional<struct stat> second_backing = Backing_Status(second.st_rdev);
    return first_backing && second_backing && Same_File(*first_backing, *second_backing);
  }
  // A block device and a regular file match when the device, or its whole disk, is a loop device
  // over that file.
  if (first_block && S_ISREG(second.st_mode))
    return Loop_Over(first, second);
  if (second_block && S_ISREG(first.st_mode))
    return Loop_Over(second, first);
  return false;
}
