// What an ADFS disc says about itself and its directory tree, for a program
// that shows the contents of a disc: the root's title, the boot option, the
// size, and every directory and file with its full path.
#ifndef ONDREL_FS_ADFS_LISTING_H
#define ONDREL_FS_ADFS_LISTING_H

#include <cstdint>
#include <functional>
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
// damaged tree) is listed without contents. Holds every entry with its full
// path: for a program that shows the tree, adfs_walk costs memory in
// proportion to the depth only.
std::optional<CADFS_Listing> adfs_listing(CADFS_Drive &drive);

// The listing's title, boot option and size, without the entries; none as
// for adfs_listing.
std::optional<CADFS_Listing> adfs_summary(CADFS_Drive &drive);

// Calls visit with every entry of the tree in the listing's order, its path
// built on the way down (one path for the whole walk, so memory and time
// grow with the depth and the number of entries, not their product). The
// contents of a directory deeper than max_depth levels (the root's entries
// are at level 1) are not visited; returns whether any were passed over.
// Nothing is visited for a drive without its map and root.
bool adfs_walk(CADFS_Drive &drive, std::uint32_t max_depth, const std::function<void(const CADFS_Tree_Entry &)> &visit);

} // namespace ondrel

#endif
