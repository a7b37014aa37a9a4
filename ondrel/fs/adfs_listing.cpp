#include "ondrel/fs/adfs_listing.h"

#include <cstdint>
#include <map>
#include <utility>

namespace ondrel {

namespace {

constexpr std::uint8_t carriage_return = 0x0D;
// Bit 7 of name characters 1 to 4 holds R, W, L and D.
constexpr std::uint32_t attribute_bit = 0x80;
constexpr std::int32_t attribute_r = 0;
constexpr std::int32_t attribute_w = 1;
constexpr std::int32_t attribute_l = 2;
constexpr std::int32_t attribute_d = 3;

// A name or title field: its characters without bit 7, up to a carriage
// return or a NUL.
std::string Field_Text(const std::string &raw) {
  std::string text;
  for (const char c : raw) {
    const auto seven = static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x7F);
    if (seven == carriage_return || seven == 0)
      break;
    text.push_back(static_cast<char>(seven));
  }
  return text;
}

} // namespace

std::optional<CADFS_Listing> adfs_summary(CADFS_Drive &drive) {
  CADFS_Header *map = drive.header();
  CADFS_Directory *root = drive.root();
  if (map == nullptr || root == nullptr)
    return std::nullopt;
  CADFS_Listing listing;
  listing.title =
      Field_Text(CData_Read_Block(root->bytes()).string(CADFS_Directory::dir_title).get(CADFS_Directory::title_length));
  listing.boot_option = CData_Read_Block(map->bytes()).nval8(CADFS_Header::boot_option).get();
  listing.sectors = map->disc_sectors();
  return listing;
}

std::optional<CADFS_Listing> adfs_listing(CADFS_Drive &drive) {
  std::optional<CADFS_Listing> listing = adfs_summary(drive);
  if (listing)
    adfs_walk(drive, UINT32_MAX, [&listing](const CADFS_Tree_Entry &entry) { listing->entries.push_back(entry); });
  return listing;
}

bool adfs_walk(CADFS_Drive &drive, std::uint32_t max_depth,
               const std::function<void(const CADFS_Tree_Entry &)> &visit) {
  CADFS_Directory *root = drive.root();
  if (drive.header() == nullptr || root == nullptr)
    return false;

  // Each loaded directory by its parent and its entry there.
  std::map<std::pair<const CADFS_Directory *, std::int32_t>, CADFS_Directory *> children;
  for (const auto &[start, part] : drive.parts())
    if (part->kind() == CFS_Part::kind_directory) {
      auto *directory = static_cast<CADFS_Directory *>(part.get());
      if (directory->parent() != nullptr)
        children.emplace(std::make_pair(directory->parent(), directory->slot()), directory);
    }

  // Depth first with an explicit stack; each directory is entered once, as
  // the drive loaded each start sector once. The entry's path is the path
  // of its directory (where the level's path ends) and its name.
  struct Level {
    CADFS_Directory *directory;
    std::size_t path_length;
    std::int32_t next;
  };
  bool passed_over = false;
  CADFS_Tree_Entry entry;
  entry.path = "$";
  std::vector<Level> stack{{root, 1, 0}};
  while (!stack.empty()) {
    Level &level = stack.back();
    if (level.next >= level.directory->used_entries()) {
      stack.pop_back();
      continue;
    }
    const std::int32_t index = level.next++;
    CADFS_Directory::iterator it = level.directory->at(index);
    const std::string raw = it.string(CADFS_Directory::entry_name).get(CADFS_Directory::name_length);
    entry.name = Field_Text(raw);
    entry.path.resize(level.path_length);
    entry.path += '.';
    entry.path += entry.name;
    const auto bit = [&raw](std::int32_t k) {
      return (static_cast<unsigned char>(raw[static_cast<std::size_t>(k)]) & attribute_bit) != 0;
    };
    entry.directory = bit(attribute_d);
    entry.attributes.clear();
    for (const auto &[k, letter] : {std::pair{attribute_d, 'D'}, std::pair{attribute_l, 'L'},
                                    std::pair{attribute_w, 'W'}, std::pair{attribute_r, 'R'}})
      if (bit(k))
        entry.attributes.push_back(letter);
    entry.load = it.nval32(CADFS_Directory::entry_load).get();
    entry.exec = it.nval32(CADFS_Directory::entry_exec).get();
    entry.length = it.file_length();
    entry.start = it.start();
    visit(entry);
    if (entry.directory) {
      const auto child = children.find({level.directory, index});
      if (child == children.end())
        continue;
      if (stack.size() >= max_depth)
        passed_over |= child->second->used_entries() != 0;
      else
        stack.push_back({child->second, entry.path.size(), 0}); // invalidates level
    }
  }
  return passed_over;
}

} // namespace ondrel
