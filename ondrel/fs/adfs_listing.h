// What an ADFS disc says about itself and its directory tree, for a program
// that shows the contents of a disc: the root's title, the boot option, the
// size, and every directory and file with its full path.
#ifndef ONDREL_FS_ADFS_LISTING_H
#define ONDREL_FS_ADFS_LISTING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/fs/adfs_drive.h"

namespace ondrel {

// One directory entry. Characters keep their seven low bits; the high bits
// of the name's first four characters are the attributes.
struct CADFS_Tree_Entry {
  std::string path;       // "$.LIBRARY.TOOL"
  std::string name;       // "TOOL", up to 10 characters
  std::string attributes; // the letters of the attributes set, in the order D, L, W, R
  bool directory = false;
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  std::uint32_t length = 0;
  std::uint32_t start = 0; // start sector
};

struct CADFS_Listing {
  std::string title;             // the root directory's title, up to 19 characters
  std::uint32_t boot_option = 0; // as the free space map holds it
  std::uint32_t sectors = 0;     // the disc size of the free space map
  // Depth first from the root, in entry order: a directory comes before its
  // contents.
  std::vector<CADFS_Tree_Entry> entries;
};

// The listing of a drive that loaded with its map and root; none without
// them (a drive whose construction failed). Each directory entry leads to
// the directory the drive loaded for it; a directory that it skipped (a
// damaged tree) is listed without contents.
std::optional<CADFS_Listing> adfs_listing(CADFS_Drive &drive);

} // namespace ondrel

#endif
