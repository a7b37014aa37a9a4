// What the DFS and ADFS drive models share: the parts that occupy sectors of
// a drive, the reader over an image source, the drive error codes, the table
// iterator, and the drive base with compaction, rendering and part copying.
//
// A sector is 256 bytes. A part of n bytes occupies n / 256 sectors rounded
// up, so a part of 0 bytes occupies none. Nothing here throws for bad image
// contents: every problem becomes an error code kept in the drive.
#ifndef ONDREL_FS_FS_DRIVE_H
#define ONDREL_FS_FS_DRIVE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ondrel/data/data_block.h"

namespace ondrel {

// What is wrong with a drive; a drive's error is none while it is sound. The
// numbers are the drive error codes.
enum class Drive_Error : std::int32_t {
  none = 0,
  too_big = 5,      // drive larger than the filing system's maximum
  too_small = 6,    // drive or image source smaller than the minimum
  inconsistent = 7, // parts share a start sector, overlap, leave gaps or lie beyond the end
  missing = 8,      // image file cannot be opened, or a part lies beyond the image's end
};

// The text of a drive error; "unknown error" for none and for any number
// that names no error.
constexpr const char *drive_error_text(Drive_Error error) {
  switch (error) {
  case Drive_Error::too_big:
    return "drive is bigger than maximum";
  case Drive_Error::too_small:
    return "drive is smaller than minimum";
  case Drive_Error::inconsistent:
    return "drive contents are inconsistent";
  case Drive_Error::missing:
    return "some drive data is missing";
  case Drive_Error::none:
    break;
  }
  return "unknown error";
}

// The structure of a drive that a fault lies in.
enum class Drive_Structure : std::int32_t {
  none = 0,
  image = 1,          // the image source itself
  catalogue = 2,      // the DFS catalogue, sectors 0 and 1
  free_space_map = 3, // the ADFS free space map, sectors 0 and 1
  directory = 4,      // an ADFS directory
  file = 5,
  free_space = 6, // a free region of the ADFS free space map
};

// What exactly is wrong with a structure, beyond the drive error.
enum class Drive_Fault : std::int32_t {
  none = 0,
  unopened = 1,     // the image file cannot be opened (missing)
  too_small = 2,    // fewer bytes than the filing system's minimum (too_small)
  too_big = 3,      // larger than the filing system's maximum (too_big)
  beyond_image = 4, // lies beyond the image's end (missing)
  shared_start = 5, // starts at the sector another structure starts at (inconsistent)
  overlap = 6,      // starts inside the structure before it (inconsistent)
  gap = 7,          // sectors from here on belong to nothing, neither used nor free (inconsistent)
  beyond_end = 8,   // reaches past the drive's end (inconsistent)
  absent = 9,       // a structure every drive has is not there (inconsistent)
};

// A drive's error as a value: the error code, what is wrong, in which
// structure, and where: the structure's first sector, from the drive's
// start (for a gap, its first sector). Which drive of an image it is, its
// reader knows. Only error is set when nothing more is known (a drive
// made new at a size out of bounds).
struct Drive_Problem {
  Drive_Error error = Drive_Error::none;
  Drive_Fault fault = Drive_Fault::none;
  Drive_Structure structure = Drive_Structure::none;
  std::uint32_t sector = 0;
};

// The result of adding a file or directory to a drive. The numbers continue
// below the drive errors' and never mix with them.
enum class Add_Result : std::int32_t {
  added = 0,
  not_free = 1,       // requested sectors not free or outside the drive
  map_full = 2,       // ADFS free space map would need more than 82 entries
  directory_full = 3, // ADFS directory already has 47 entries
  catalogue_full = 4, // DFS catalogue already has 31 files
};

// The byte that fills the unused sectors of a disc image.
inline constexpr std::uint8_t disc_fill_byte = 0xE5;

inline constexpr std::uint32_t fs_sector_size = 256;

// Sectors occupied by n bytes: n / 256 rounded up.
inline constexpr std::uint32_t sectors_for(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + fs_sector_size - 1) / fs_sector_size);
}

// One structure occupying consecutive sectors of a drive.
class CFS_Part {
public:
  enum : std::int32_t { kind_file = 0, kind_header = 1, kind_catalogue = 2, kind_directory = 3 };

  // With bytes, the part holds a fresh copy of length bytes; with null bytes
  // it is recorded without contents.
  CFS_Part(std::int32_t kind, const std::uint8_t *bytes, std::uint32_t length);
  CFS_Part(const CFS_Part &) = delete;
  CFS_Part &operator=(const CFS_Part &) = delete;
  virtual ~CFS_Part();

  std::int32_t kind() const { return kind_; }
  const std::uint8_t *data() const { return data_.get(); }
  std::uint8_t *data() { return data_.get(); }
  // The contents as a span of length bytes; empty for a part without them.
  std::span<const std::uint8_t> bytes() const {
    return data_ ? std::span<const std::uint8_t>(data_.get(), length_) : std::span<const std::uint8_t>();
  }
  std::span<std::uint8_t> bytes() {
    return data_ ? std::span<std::uint8_t>(data_.get(), length_) : std::span<std::uint8_t>();
  }
  std::uint32_t length() const { return length_; }
  std::uint32_t sector_count() const { return sectors_for(length_); }

protected:
  std::int32_t kind_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t length_;
};

// Reads length bytes at offset of an image into out; false when that fails.
using CFS_Reader = std::function<bool(std::uint64_t offset, std::uint8_t *out, std::size_t length)>;

// The reader a drive is loaded from: a memory buffer, an image file, or a
// reader function, of which only the parts asked for are held.
class CFS_Source {
public:
  // Reads from buffer[start_offset ...], total_size bytes in all.
  CFS_Source(const std::uint8_t *memory, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);
  // Opens the file for binary reading; opened() tells whether that worked.
  // Files beyond 4 GiB are seen as their first 4 GiB.
  CFS_Source(const std::string &path, std::uint32_t start_offset, bool load_data);
  // Reads through reader from an image of total_size bytes.
  CFS_Source(CFS_Reader reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data);

  bool opened() const { return from_file_ ? file_ != nullptr || reader_ != nullptr : true; }
  // Bytes between the drive's start offset and the end of the source.
  std::uint32_t available() const;

  // Whether length bytes at offset from the drive's start lie in the source.
  bool covers(std::uint64_t offset, std::uint64_t length) const;
  // Reads length bytes at offset from the drive's start. Fails when they run
  // past the end of the source. Without load_data and without force it
  // succeeds with a null address (the caller records no contents). A file
  // read replaces the previous temporary buffer, so the address stays valid
  // only until the next read.
  bool read(std::uint64_t offset, std::uint64_t length, bool force, const std::uint8_t *&address);

private:
  struct File_Closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, File_Closer> file_;
  CFS_Reader reader_;
  const std::uint8_t *memory_ = nullptr;
  std::uint32_t total_size_ = 0;
  std::uint32_t start_offset_ = 0;
  std::vector<std::uint8_t> buffer_;
  bool load_data_ = false;
  bool from_file_ = false;
};

// Walks a table of equal-sized entries inside one part's bytes. The block's
// base is always offset_of(index), so positioned selections address fields
// of the current entry.
class CFS_Iterator : public CData_Block {
public:
  CFS_Iterator(std::span<std::uint8_t> table, std::int32_t index) : CData_Block(table), index_(index) {}

  std::int32_t index() const { return index_; }
  virtual std::int32_t offset_of(std::int32_t) const { return 0; }

  CFS_Iterator &operator++() { return seek(index_ + 1); }
  CFS_Iterator &operator--() { return seek(index_ - 1); }
  CFS_Iterator &operator+=(std::int32_t n) { return seek(index_ + n); }
  CFS_Iterator &operator-=(std::int32_t n) { return seek(index_ - n); }
  bool operator==(const CFS_Iterator &other) const { return index_ == other.index_; }

protected:
  // Moves to entry i; derived constructors call it once the table's own
  // offset_of is in place.
  CFS_Iterator &seek(std::int32_t i) {
    index_ = i;
    base() = offset_of(i);
    return *this;
  }

private:
  std::int32_t index_;
};

// The abstract drive: a map of parts keyed by start sector, and a size.
//
// Files of 0 bytes occupy no sectors, and other disc tools give them start
// sectors that other parts use too: DFS the start sector of the file saved
// after them, ADFS sector 0. They are kept apart from the map, in catalogue
// or tree order, and never collide with a part.
class CFS_Drive {
public:
  using Part_Map = std::map<std::uint32_t, std::unique_ptr<CFS_Part>>;
  struct Empty_File {
    std::uint32_t start;
    std::unique_ptr<CFS_Part> part;
  };
  using Empty_Files = std::vector<Empty_File>;

  CFS_Drive() = default;
  CFS_Drive(const CFS_Drive &) = delete;
  CFS_Drive &operator=(const CFS_Drive &) = delete;
  virtual ~CFS_Drive();

  // The stored error if there is one; else the filing system's check, whose
  // failure is stored as Drive_Error::inconsistent.
  virtual Drive_Error check();
  virtual std::uint32_t sectors() { return sectors_; }
  // Sets the size to n sectors, or the smallest size that keeps every part
  // when that is larger, within the filing system's maximum; n = 0 shrinks to
  // the smallest size. Returns the size set. Does nothing on an unsound drive.
  virtual std::uint32_t resize(std::uint32_t sectors) = 0;
  // Moves the parts together from sector 0, rewriting the entries that point
  // at moved parts; the size stays. Files of 0 bytes get the start sector
  // that the filing system's own tools give them (empty_file_start). Does
  // nothing on an unsound drive.
  virtual void compact();

  // The whole image, sectors() × 256 bytes: every byte fill, then each part's
  // bytes at its start sector (7A hex for a part without contents). Parts are
  // clipped to the image, so an unsound drive cannot write outside it.
  std::vector<std::uint8_t> render(std::uint8_t fill) const;
  void render(std::uint8_t *destination, std::uint8_t fill, std::uint32_t *size = nullptr) const;
  // Sizes come from fields of at most 24 bits, so this cannot wrap.
  std::uint32_t image_size() const { return sectors_ * fs_sector_size; }

  // The ordinal-th part (from 1) in ascending start order: its bytes, or 7A
  // hex bytes for a part without contents. No result for 0 or an ordinal
  // beyond the last part. Each given output is filled.
  std::optional<std::vector<std::uint8_t>> copy_part(std::int32_t ordinal, std::int32_t *kind = nullptr,
                                                     std::uint32_t *length = nullptr,
                                                     std::uint32_t *start = nullptr) const;
  // The same into a destination of at least the part's length; false when
  // there is no such part. Outputs may be null.
  bool copy_part(std::int32_t ordinal, std::uint8_t *destination, std::int32_t *kind, std::uint32_t *length,
                 std::uint32_t *start) const;

  Drive_Error error() const { return error_; }
  // The error with what is known about it: fault, structure and sector.
  Drive_Problem problem() const { return {error_, fault_, structure_, fault_sector_}; }
  // The parts that occupy sectors (every structure and every file of at
  // least one byte).
  const Part_Map &parts() const { return parts_; }
  // The files of 0 bytes, in the order they were found.
  const Empty_Files &empty_files() const { return empty_files_; }

protected:
  // Common loading steps: missing for a file that cannot be opened,
  // too_small for fewer than minimum_bytes from the start offset; then
  // read_structures.
  void load(CFS_Source &source, std::uint32_t minimum_bytes);
  virtual void read_structures(CFS_Source &source) = 0;
  // The filing system's own check; true when sound.
  virtual bool check_layout() = 0;
  // Compaction moves every part from old_start to new_start (often the same)
  // and first lets the filing system rewrite the entries that point at them.
  struct Part_Move {
    CFS_Part *part;
    std::uint32_t old_start;
    std::uint32_t new_start;
  };
  virtual void parts_moved(const std::vector<Part_Move> &moves) = 0;
  // Called after compaction with the sector after the last part.
  virtual void compacted(std::uint32_t next) { (void)next; }
  // The start sector a compacted file of 0 bytes gets, given the new start
  // of the part that followed it (the sector after the last part when none
  // did).
  virtual std::uint32_t empty_file_start(std::uint32_t following) const = 0;

  // Sets the error and what is known about it.
  void fail(Drive_Error error, Drive_Fault fault, Drive_Structure structure, std::uint32_t sector) {
    error_ = error;
    fault_ = fault;
    structure_ = structure;
    fault_sector_ = sector;
  }
  // For check_layout: keeps what is wrong and where, for the error
  // (inconsistent) that check sets; returns false, the layout's verdict.
  bool layout_fault(Drive_Fault fault, Drive_Structure structure, std::uint32_t sector) {
    fault_ = fault;
    structure_ = structure;
    fault_sector_ = sector;
    return false;
  }
  // The structure a part is.
  static Drive_Structure structure_of(const CFS_Part &part);
  // The start of the first empty file that starts beyond the drive's end.
  std::optional<std::uint32_t> empty_file_outside() const;

  // Enters a part under start unless one is there already (inconsistent).
  // Returns whether it was entered; ownership passes to the map either way.
  bool enter_part(std::uint32_t start, std::unique_ptr<CFS_Part> part);
  // Enters a file: one of 0 bytes among the empty files, wherever it
  // starts; any other through enter_part.
  bool enter_file(std::uint32_t start, std::unique_ptr<CFS_Part> file);
  // Whether every empty file starts inside the drive or at its end.
  bool empty_files_inside() const;
  // The largest end sector (start + sectors) of all parts.
  std::uint32_t parts_end() const;
  // too_small below minimum, too_big above maximum unless allow_oversize,
  // else none; each filing system's check_size passes its own bounds.
  static Drive_Error check_size_between(std::uint64_t bytes, std::uint64_t minimum, std::uint64_t maximum,
                                        bool allow_oversize) {
    if (bytes < minimum)
      return Drive_Error::too_small;
    if (bytes > maximum && !allow_oversize)
      return Drive_Error::too_big;
    return Drive_Error::none;
  }

  Drive_Error error_ = Drive_Error::none;
  Drive_Fault fault_ = Drive_Fault::none;
  Drive_Structure structure_ = Drive_Structure::none;
  std::uint32_t fault_sector_ = 0;
  Part_Map parts_;
  Empty_Files empty_files_;
  std::uint32_t sectors_ = 0;
};

} // namespace ondrel

#endif
