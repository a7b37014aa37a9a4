// DFS drive images: a two-sector catalogue at sector 0 and up to 31 files,
// each in consecutive sectors. A drive holds 2 to 800 sectors.
#ifndef ONDREL_FS_DFS_DRIVE_H
#define ONDREL_FS_DFS_DRIVE_H

#include <cstdint>
#include <string>

#include "ondrel/fs/fs_drive.h"

namespace ondrel {

// The catalogue, 512 bytes. Sector 0 holds the title's first 8 characters
// and the names; sector 1 (byte 256 on) the rest of the title, the counts and
// the addresses of each file.
class CDFS_Catalogue : public CFS_Part {
public:
  static constexpr std::uint32_t catalogue_length = 512;
  static constexpr std::int32_t max_files = 31;

  // Offsets in sector 0.
  static constexpr std::int32_t title_start = 0;       // 8 characters
  static constexpr std::int32_t name_offset = 8;       // + 8i, 7 characters
  static constexpr std::int32_t directory_offset = 15; // + 8i; bit 7 = locked
  // Offsets in sector 1.
  static constexpr std::int32_t sector1 = 256;
  static constexpr std::int32_t title_end = 0; // 4 characters
  static constexpr std::int32_t cycle_number = 4;
  static constexpr std::int32_t file_count_x8 = 5;
  static constexpr std::int32_t option_and_size_high = 6; // bits 4-5 boot option, bits 0-1 size bits 8-9
  static constexpr std::int32_t size_low = 7;
  // Fields of entry i, relative to the iterator's base 8 + 8i in sector 1.
  static constexpr std::int32_t entry_load = 0;
  static constexpr std::int32_t entry_exec = 2;
  static constexpr std::int32_t entry_length = 4;
  static constexpr std::int32_t entry_mixed = 6;
  static constexpr std::int32_t entry_start = 7;

  // A new catalogue for s sectors, title t and boot option b.
  CDFS_Catalogue(std::uint32_t sectors, const std::string &title, std::uint32_t boot_option);
  // A catalogue holding a copy of 512 bytes.
  explicit CDFS_Catalogue(const std::uint8_t *bytes);

  // Entries of sector 1, base 8 + 8i from byte 256.
  class iterator : public CFS_Iterator {
  public:
    iterator(std::span<std::uint8_t> catalogue, std::int32_t index) : CFS_Iterator(catalogue.subspan(sector1), index) {
      seek(index);
    }
    std::int32_t offset_of(std::int32_t i) const override { return 8 + 8 * i; }
    // The 10-bit start sector and 18-bit length of the current entry.
    std::uint32_t start();
    std::uint32_t file_length();
    void set_start(std::uint32_t sector);
  };
  iterator begin() { return iterator(bytes(), 0); }
  iterator end() { return iterator(bytes(), file_count()); }
  iterator at(std::int32_t i) { return iterator(bytes(), i); }

  std::int32_t file_count() const;
  // The drive's 10-bit sector count.
  std::uint32_t sector_count_field() const;
  // Rewrites the sector count, keeping the other bits of its high byte.
  void resize(std::uint32_t sectors);
  // Whether [start, start + count) is free: it touches neither the catalogue
  // nor a file and ends within the sector count.
  bool region_free(std::uint32_t start, std::uint32_t count);
  // The entry a file starting at start goes in: the catalogue lists its
  // files by start sector from the highest down, as the filing system keeps
  // it; a file goes after those that start at the same sector.
  std::int32_t insertion_slot(std::uint32_t start);
  // Inserts an entry at insertion_slot(start), moving those after it one
  // on, and counts a write of the catalogue; catalogue_full when 31 are
  // present, else added.
  Add_Result add_entry(std::uint32_t start, const std::string &directory, const std::string &name,
                       const std::string &attributes, std::uint32_t load, std::uint32_t exec, std::uint32_t length);
  // Sets the locked bit of entry i when the attribute text holds L or l.
  void set_locked(std::int32_t i, const std::string &attributes);
  // Sets or clears the locked bit of entry i.
  void set_lock(std::int32_t i, bool locked);
  // Removes entry i, moving those after it one back.
  void remove_entry(std::int32_t i);
  // Counts one more write of the catalogue: its cycle number, in BCD.
  void next_cycle();
};

// A file: its length and a copy of its bytes, or no contents. slot is the
// catalogue entry that describes it.
class CDFS_File : public CFS_Part {
public:
  CDFS_File(const std::uint8_t *bytes, std::uint32_t length, std::int32_t slot)
      : CFS_Part(kind_file, bytes, length), slot_(slot) {}
  std::int32_t slot() const { return slot_; }

private:
  friend class CDFS_Drive;
  std::int32_t slot_;
};

class CDFS_Drive : public CFS_Drive {
public:
  static constexpr std::uint32_t minimum_bytes = 512;
  static constexpr std::uint32_t maximum_bytes = 204800;
  static constexpr std::uint32_t maximum_sectors = maximum_bytes / fs_sector_size;

  // A new empty drive; too_big or too_small (and no parts) outside 512 to
  // 204800 bytes.
  CDFS_Drive(std::uint32_t sectors, const std::string &title, std::uint32_t boot_option);
  // A drive loaded from buffer[start_offset ...] of total_size bytes.
  CDFS_Drive(const std::uint8_t *buffer, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);
  // A drive loaded from an image file at start_offset.
  CDFS_Drive(const std::string &path, std::uint32_t start_offset, bool load_data);
  // A drive loaded through reader from an image of total_size bytes at
  // start_offset: only what the drive holds is read.
  CDFS_Drive(const CFS_Reader &reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);

  std::uint32_t resize(std::uint32_t sectors) override;

  // too_small below 512 bytes, too_big above 204800 unless allow_oversize,
  // else none.
  static Drive_Error check_size(std::uint64_t bytes, bool allow_oversize);

  // Rewrites the first catalogue entry whose start sector is old_start.
  void move_entry(std::uint32_t old_start, std::uint32_t new_start);
  // Adds a file at start, its entry where the catalogue's order puts it:
  // not_free when its sectors are not free (a file of 0 bytes needs none),
  // catalogue_full when the catalogue is full, else added. Nothing changes
  // unless it is added.
  Add_Result add_file(std::uint32_t start, const std::string &directory, const std::string &name,
                      const std::string &attributes, std::uint32_t load, std::uint32_t exec, std::uint32_t length,
                      const std::uint8_t *bytes);

  // Removes the file of catalogue entry slot and its entry; false when
  // there is no such entry.
  bool remove_file(std::int32_t slot);

  // The catalogue at sector 0, or null when the drive has no parts.
  CDFS_Catalogue *catalogue();

protected:
  void read_structures(CFS_Source &source) override;
  bool check_layout() override;
  void parts_moved(const std::vector<Part_Move> &moves) override;
  // DFS gives a file of 0 bytes the start sector of the file saved after it.
  std::uint32_t empty_file_start(std::uint32_t following) const override { return following; }

private:
  // Moves the slots of the files from entry first on by delta.
  void renumber(std::int32_t first, std::int32_t delta);
};

} // namespace ondrel

#endif
