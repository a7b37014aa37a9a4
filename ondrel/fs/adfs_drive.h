// ADFS drive images in the old-map format: a two-sector free space map at
// sector 0, the root directory at sector 2, and a tree of directories and
// files, each in consecutive sectors. A drive holds 7 to 2097152 sectors.
#ifndef ONDREL_FS_ADFS_DRIVE_H
#define ONDREL_FS_ADFS_DRIVE_H

#include <cstdint>
#include <optional>
#include <string>

#include "ondrel/fs/fs_drive.h"

namespace ondrel {

// The free space map, 512 bytes: region starts in sector 0 and region
// lengths in sector 1, 3 bytes each, at most 82 regions.
class CADFS_Header : public CFS_Part {
public:
  static constexpr std::uint32_t header_length = 512;
  static constexpr std::int32_t max_regions = 82;

  static constexpr std::int32_t sector1 = 256;
  static constexpr std::int32_t region_start = 0;        // + 3i in sector 0
  static constexpr std::int32_t region_length = sector1; // + 3i, in sector 1
  static constexpr std::int32_t disc_size = 252;         // sector 0, 3 bytes
  static constexpr std::int32_t check_byte = 255;        // in each sector
  static constexpr std::int32_t disc_id = sector1 + 251; // 2 bytes
  static constexpr std::int32_t boot_option = sector1 + 253;
  static constexpr std::int32_t end_pointer = sector1 + 254; // regions × 3
  static constexpr std::int32_t region_bytes = 246;          // bytes 0-245 of each sector hold regions

  // A new map with one free region (7, s − 7), disc identifier and boot option.
  CADFS_Header(std::uint32_t sectors, std::uint32_t disc_identifier, std::uint32_t boot);
  // A map holding a copy of 512 bytes.
  explicit CADFS_Header(const std::uint8_t *bytes);

  // Regions: 24-bit start at 0 and 24-bit length at 256 from base 3i.
  class iterator : public CFS_Iterator {
  public:
    iterator(std::span<std::uint8_t> map, std::int32_t index) : CFS_Iterator(map, index) { seek(index); }
    std::int32_t offset_of(std::int32_t i) const override { return 3 * i; }
    std::uint32_t start() { return nval24(region_start).get(); }
    std::uint32_t length() { return nval24(region_length).get(); }
  };
  iterator begin() { return iterator(bytes(), 0); }
  iterator end() { return iterator(bytes(), region_count()); }
  iterator at(std::int32_t i) { return iterator(bytes(), i); }

  // End pointer / 3, but 82 when the end pointer is above 248.
  std::int32_t region_count() const;
  std::uint32_t disc_sectors() const;

  // Resizes the disc as the drive's resize describes; returns the size set.
  // minimum is the smallest size that keeps every part.
  std::uint32_t resize(std::uint32_t sectors, std::uint32_t minimum);
  // One free region (start, length), or none when length is 0; the disc size
  // becomes start + length.
  void set_free_space(std::uint32_t start, std::uint32_t length);
  // Takes [start, start + count) out of the free regions: not_free when no
  // region holds it, map_full when the map would need more than 82 regions,
  // else added.
  Add_Result allocate(std::uint32_t start, std::uint32_t count);
  // Returns [start, start + count) to the free regions, joined with the
  // regions next to it, a new region in start order otherwise: map_full
  // when that would need more than 82 regions, else added.
  Add_Result release(std::uint32_t start, std::uint32_t count);
  // The start of the first region (in map order) of at least count
  // sectors; none when no region is that large.
  std::optional<std::uint32_t> first_fit(std::uint32_t count);
  // All free sectors, and the largest region.
  std::uint64_t free_sectors();
  std::uint32_t largest_region();
  // Moves the regions from index i on by delta (+1 or −1) and sets the end
  // pointer for the new count.
  void shift_entries(std::int32_t index, std::int32_t delta);
  void update_checksums();

private:
  void set_region(std::int32_t i, std::uint32_t start, std::uint32_t length);
};

// A directory, 1280 bytes: up to 47 entries of 26 bytes, its name, parent
// sector and title. parent is null for the root.
class CADFS_Directory : public CFS_Part {
public:
  static constexpr std::uint32_t directory_length = 1280;
  static constexpr std::uint32_t directory_sectors = 5;
  static constexpr std::int32_t max_entries = 47;
  static constexpr std::int32_t entry_size = 26;

  static constexpr std::int32_t master_sequence = 0;
  static constexpr std::int32_t hugo_start = 1;
  static constexpr std::int32_t first_entry = 5;
  static constexpr std::int32_t dir_name = 1228;   // 10 bytes
  static constexpr std::int32_t dir_parent = 1238; // 3 bytes
  static constexpr std::int32_t dir_title = 1241;  // 19 bytes
  static constexpr std::int32_t master_sequence_end = 1274;
  static constexpr std::int32_t hugo_end = 1275;
  // Fields of an entry, relative to the iterator's base 5 + 26i.
  static constexpr std::int32_t entry_name = 0; // 10 bytes, attributes in bit 7 of characters 1-4
  static constexpr std::int32_t entry_load = 10;
  static constexpr std::int32_t entry_exec = 14;
  static constexpr std::int32_t entry_length = 18;
  static constexpr std::int32_t entry_start = 22;
  static constexpr std::int32_t entry_sequence = 25;
  static constexpr std::int32_t name_length = 10;
  static constexpr std::int32_t title_length = 19;

  // A new empty directory.
  CADFS_Directory(const std::string &name, const std::string &attributes, const std::string &title,
                  std::uint32_t parent_sector, CADFS_Directory *parent);
  // A directory holding a copy of 1280 bytes.
  CADFS_Directory(const std::uint8_t *bytes, CADFS_Directory *parent, std::int32_t slot);

  class iterator : public CFS_Iterator {
  public:
    iterator(std::span<std::uint8_t> directory, std::int32_t index) : CFS_Iterator(directory, index) { seek(index); }
    std::int32_t offset_of(std::int32_t i) const override { return first_entry + entry_size * i; }
    std::uint32_t start() { return nval24(entry_start).get(); }
    std::uint32_t file_length() { return nval32(entry_length).get(); }
    bool is_directory() { return (nval8(entry_name + 3).get() & 0x80) != 0; }
  };
  iterator begin() { return iterator(bytes(), 0); }
  iterator end() { return iterator(bytes(), used_entries()); }
  iterator at(std::int32_t i) { return iterator(bytes(), i); }

  // Entries before the first free one (first byte 0), at most 47.
  std::int32_t used_entries() const;
  CADFS_Directory *parent() const { return parent_; }
  // The entry of the parent directory that describes this one.
  std::int32_t slot() const { return slot_; }

  // The entry a name goes in: the directory keeps its entries in the order
  // of their names, case ignored; a name goes after those equal to it.
  std::int32_t insertion_slot(const std::string &name);
  // Inserts an entry at insertion_slot(name), moving those after it one on,
  // and counts a write of the directory: directory_full when all 47 are
  // used, else added.
  Add_Result add_entry(std::uint32_t start, const std::string &name, const std::string &attributes, std::uint32_t load,
                       std::uint32_t exec, std::uint32_t length);
  // The same with the 26 bytes of an entry, whose name is replaced by name
  // (its attribute bits kept); slot, when given, tells where it went.
  Add_Result insert_entry(std::span<const std::uint8_t> entry, const std::string &name,
                          std::int32_t *slot = nullptr);
  // Removes entry i, moving those after it one back.
  void remove_entry(std::int32_t i);
  // The name of entry i, without attribute bits.
  std::string name_of(std::int32_t i);
  // Sets the directory's title (cut to 19 characters).
  void set_title(const std::string &title);
  // Counts one more write of the directory: the master sequence number at
  // both its places, in BCD; returns the new number.
  std::uint8_t next_sequence();
  // Sets (never clears) the R, W, L, D bits of the name at offset.
  void set_attributes(std::int32_t offset, const std::string &attributes);

private:
  friend class CADFS_Drive;
  CADFS_Directory *parent_;
  std::int32_t slot_;
};

// A file with its parent directory and the entry there that describes it.
class CADFS_File : public CFS_Part {
public:
  CADFS_File(const std::uint8_t *bytes, std::uint32_t length, CADFS_Directory *parent, std::int32_t slot)
      : CFS_Part(kind_file, bytes, length), parent_(parent), slot_(slot) {}
  CADFS_Directory *parent() const { return parent_; }
  std::int32_t slot() const { return slot_; }

private:
  friend class CADFS_Drive;
  CADFS_Directory *parent_;
  std::int32_t slot_;
};

class CADFS_Drive : public CFS_Drive {
public:
  static constexpr std::uint32_t minimum_bytes = 1792;
  static constexpr std::uint64_t maximum_bytes = 0x20000000;
  static constexpr std::uint32_t maximum_sectors = static_cast<std::uint32_t>(maximum_bytes / fs_sector_size);
  static constexpr std::uint32_t root_sector = 2;

  // A new empty drive; too_big or too_small (and no parts) outside 1792
  // bytes to 512 MiB.
  CADFS_Drive(std::uint32_t sectors, std::uint32_t disc_identifier, std::uint32_t boot_option);
  // A drive loaded from buffer[start_offset ...] of total_size bytes.
  CADFS_Drive(const std::uint8_t *buffer, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);
  // A drive loaded from an image file at start_offset.
  CADFS_Drive(const std::string &path, std::uint32_t start_offset, bool load_data);
  // A drive loaded through reader from an image of total_size bytes at
  // start_offset: only what the drive holds is read.
  CADFS_Drive(const CFS_Reader &reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);

  std::uint32_t resize(std::uint32_t sectors) override;

  // too_small below 1792 bytes, too_big above 512 MiB unless allow_oversize,
  // else none.
  static Drive_Error check_size(std::uint64_t bytes, bool allow_oversize);

  // Rewrites the first entry of parent whose start is old_start; when that
  // entry is a directory, its subdirectories get new_start as parent sector.
  void move_entry(CADFS_Directory &parent, std::uint32_t old_start, std::uint32_t new_start);
  // Add a directory / file below the directory at parent_sector: added, or
  // not_free (no such parent, or sectors not free), map_full or
  // directory_full. Nothing is added unless the result is added.
  Add_Result add_directory(std::uint32_t parent_sector, std::uint32_t start, const std::string &name,
                           const std::string &attributes, const std::string &title, std::uint32_t load,
                           std::uint32_t exec);
  Add_Result add_file(std::uint32_t parent_sector, std::uint32_t start, const std::string &name,
                      const std::string &attributes, std::uint32_t load, std::uint32_t exec, std::uint32_t length,
                      const std::uint8_t *bytes);

  // Removes entry slot of parent with its file or empty directory and
  // returns its sectors to the free space: not_free when there is no such
  // entry or the directory holds entries, map_full when the map cannot take
  // the sectors back; nothing changes unless it is added (done).
  Add_Result remove_entry(CADFS_Directory &parent, std::int32_t slot);
  // Moves entry slot of from into to under name (from and to may be the
  // same), with its file or directory: directory_full when to is full;
  // nothing changes then.
  Add_Result relocate_entry(CADFS_Directory &from, std::int32_t slot, CADFS_Directory &to, const std::string &name);
  // The file or directory of entry slot of parent, or null.
  CFS_Part *entry_part(const CADFS_Directory &parent, std::int32_t slot);
  // The start sector of a part of the drive (an empty file's included).
  std::optional<std::uint32_t> sector_of(const CFS_Part *part) const;

  // The map at sector 0 / the root at sector 2 / the directory at sector,
  // or null when absent.
  CADFS_Header *header();
  CADFS_Directory *root();
  CADFS_Directory *directory_at(std::uint32_t sector);

protected:
  void read_structures(CFS_Source &source) override;
  bool check_layout() override;
  void parts_moved(const std::vector<Part_Move> &moves) override;
  void compacted(std::uint32_t next) override;
  // ADFS gives a file of 0 bytes start sector 0.
  std::uint32_t empty_file_start(std::uint32_t) const override { return 0; }

private:
  // Moves the slots of the entries of parent from first on by delta.
  void renumber(const CADFS_Directory &parent, std::int32_t first, std::int32_t delta);
};

} // namespace ondrel

#endif
