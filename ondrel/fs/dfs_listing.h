// What a DFS catalogue says about its drive and its files, for a program
// that shows the contents of a disc: the title, the boot option, the sector
// count and each file's name, addresses, length, lock and start sector.
#ifndef ONDREL_FS_DFS_LISTING_H
#define ONDREL_FS_DFS_LISTING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/fs/dfs_drive.h"

namespace ondrel {

// One file as its catalogue entry describes it. Characters keep their
// seven low bits; bit 7 of the directory character is the lock.
struct CDFS_File_Entry {
  char directory = '$';
  std::string name;         // up to 7 characters, trailing spaces removed
  std::uint32_t load = 0;   // 18 bits
  std::uint32_t exec = 0;   // 18 bits
  std::uint32_t length = 0; // 18 bits
  std::uint32_t start = 0;  // 10-bit start sector
  bool locked = false;
};

struct CDFS_Listing {
  std::string title;                  // up to 12 characters, ending at the first NUL, trailing spaces removed
  std::uint32_t boot_option = 0;      // 0 to 3
  std::uint32_t sectors = 0;          // the catalogue's sector count
  std::vector<CDFS_File_Entry> files; // in catalogue order
};

// The listing of a drive's catalogue; none for a drive without one (a
// drive whose construction failed). Reads the catalogue only.
std::optional<CDFS_Listing> dfs_listing(CDFS_Drive &drive);

} // namespace ondrel

#endif
