// Editing the files of one DFS or ADFS drive in an image held in memory:
// write, delete, rename or move, lock and unlock, title, boot option and
// (ADFS) make a directory, each as the machine's own filing system does it.
//
// An editor is laid over the drive's bytes, which the caller owns, and
// changes them in place. Every operation checks everything first and
// changes nothing unless it succeeds; it reports the sectors of the image
// whose bytes it changed, so that a caller can journal exactly those. Names
// are the machine's: "$.NAME", "D.NAME" on DFS, paths "$.GAMES.ELITE" on
// ADFS, case ignored; patterns take the machine's wildcards, "*" for any
// characters and "#" for one, in the directory "$" unless one is given.
#ifndef ONDREL_FS_DISC_EDIT_H
#define ONDREL_FS_DISC_EDIT_H

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/fs/fs_drive.h"

namespace ondrel {

// Why an edit was refused. The numbers continue below the add results'.
enum class Edit_Error : std::int32_t {
  none = 0,
  unsound_drive = 20,    // the drive fails its check (drive_error() says why)
  not_found = 21,        // no file matches, or a directory on the way is missing
  bad_name = 22,         // a character the filing system does not allow, or wildcards where one name is wanted
  name_too_long = 23,    // longer than the filing system allows (title included)
  exists = 24,           // the new name is taken
  locked = 25,           // a file it would change is locked
  no_room = 26,          // the file does not fit (room() says how much there is)
  catalogue_full = 27,   // DFS: 31 files already
  directory_full = 28,   // ADFS: 47 entries already
  map_full = 29,         // ADFS: the free space map would need more than 82 regions
  not_empty = 30,        // ADFS: a directory to delete holds entries
  is_directory = 31,     // ADFS: a file would replace a directory, or a name leads through a file
  into_itself = 32,      // ADFS: a directory would move into itself or below
  not_supported = 33,    // an operation the filing system does not have (DFS directories)
  bad_option = 34,       // a boot option above 3
};

// The text of an edit error; "unknown error" for none.
const char *edit_error_text(Edit_Error error);

// Space on the drive, in bytes (whole sectors), when a file does not fit.
struct Edit_Room {
  std::uint64_t needed = 0;           // the sectors the file needs
  std::uint64_t free = 0;             // all free sectors, with those of the file it replaces
  std::uint64_t largest = 0;          // the largest run of free sectors, which a file must fit in
  std::uint64_t after_compaction = 0; // the largest run once the drive is compacted
};

struct Edit_Result {
  Edit_Error error = Edit_Error::none;
  // Sectors of the image (from the drive's start) whose bytes changed, in
  // ascending order; none when refused.
  std::vector<std::uint32_t> changed;
  // The files or directories it acted on, or the one that refused it.
  std::vector<std::string> names;
  Edit_Room room; // for no_room
  explicit operator bool() const { return error == Edit_Error::none; }
};

// A file or directory of the drive.
struct Disc_File {
  std::string name;     // the full name: "D.NAME", "$.GAMES.ELITE"
  std::uint32_t load = 0; // DFS: an address whose bits 16 and 17 are both set is given as FFFFxxxx
  std::uint32_t exec = 0;
  std::uint32_t length = 0;
  std::uint32_t start = 0; // start sector
  bool locked = false;
  bool directory = false; // ADFS only
};

// A file to write: name, addresses, lock and bytes.
struct New_Disc_File {
  std::string name;
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  bool locked = false;
  std::span<const std::uint8_t> bytes;
};

// A name or pattern led by a drive number, ":2.$.NAME": the number (none
// without one) and the rest. A drive number is one digit; a ':' that is not
// followed by a digit and a '.' leaves the text as it is.
struct Drive_Name {
  std::optional<std::uint32_t> drive;
  std::string rest;
};
Drive_Name split_drive_name(const std::string &text);

// Whether a name matches a pattern of the machine's wildcards, ignoring
// case: "*" any characters (none included), "#" exactly one.
bool wildcard_match(const std::string &pattern, const std::string &name);
bool has_wildcards(const std::string &text);
// Whether two names are the same to the filing systems: case ignored.
bool same_name(const std::string &a, const std::string &b);

// What every editor does. Names are the filing system's, without a drive
// number (see split_drive_name); force lets an operation change or replace
// locked files.
class CDisc_Editor {
public:
  virtual ~CDisc_Editor();

  // The drive's error, none when it is sound. Every change is refused with
  // unsound_drive on an unsound drive; files() and read() take what they can.
  Drive_Error drive_error() const { return drive_error_; }

  // Every file (ADFS: and directory, before its contents), in catalogue or
  // tree order.
  virtual std::vector<Disc_File> files() = 0;
  // Those whose name matches the pattern (in "$" unless it names a
  // directory).
  std::vector<Disc_File> match(const std::string &pattern);
  // The full name of a name or pattern: with the directory "$" when it
  // names none.
  virtual std::string full_name(const std::string &name) const = 0;
  // The bytes of the file of that name (no wildcards), as many of them as
  // the image holds; none when there is no such file.
  std::optional<std::vector<std::uint8_t>> read(const std::string &name);

  // Writes a file, replacing the one of the same name.
  virtual Edit_Result write_file(const New_Disc_File &file, bool force) = 0;
  // Deletes every file that matches (ADFS: and empty directory); all or
  // nothing.
  virtual Edit_Result remove(const std::string &pattern, bool force) = 0;
  // Renames a file; ADFS: a file or directory, also into another directory.
  virtual Edit_Result rename(const std::string &from, const std::string &to, bool force) = 0;
  // Locks or unlocks every file that matches.
  virtual Edit_Result set_locked(const std::string &pattern, bool locked) = 0;
  virtual Edit_Result set_title(const std::string &title) = 0;
  virtual Edit_Result set_boot_option(std::uint32_t option) = 0;
  virtual Edit_Result make_directory(const std::string &path) = 0;
  // Moves the files and directories together from the start of the drive,
  // as the drive model compacts, the entries pointing at them rewritten;
  // the free space is left at the end, its bytes as they were.
  virtual Edit_Result compact() = 0;

  // A name for a file of another computer, in "$": each "." as "/" (as
  // other systems of the machine's maker write names with extensions),
  // each other character the filing system cannot hold as "_", cut to the
  // filing system's length; "_" for an empty name.
  virtual std::string name_from_host(const std::string &host_name) const = 0;

  // Free space: all free bytes and the largest run of them.
  virtual Edit_Room room() = 0;

protected:
  explicit CDisc_Editor(std::span<std::uint8_t> image) : image_(image) {}

  // Whether a full name matches a full pattern; by default as
  // wildcard_match.
  virtual bool name_matches(const std::string &pattern, const std::string &name) const {
    return wildcard_match(pattern, name);
  }

  // Copies bytes to the image at offset, noting every sector whose bytes
  // change.
  void store(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // A file's bytes at its start sector, the rest of its last sector filled
  // as the drive model renders it.
  void store_file(std::uint32_t start, std::span<const std::uint8_t> bytes);
  // The result of an operation that succeeded: the sectors noted since the
  // last one, and names.
  Edit_Result done(std::vector<std::string> names);
  static Edit_Result refused(Edit_Error error, std::vector<std::string> names = {});

  std::span<std::uint8_t> image_;
  Drive_Error drive_error_ = Drive_Error::none;

private:
  std::set<std::uint32_t> changed_;
};

// name_from_host for a filing system that forbids the given characters
// (besides spaces and control characters) and holds max characters.
std::string disc_name_from_host(const std::string &host_name, std::string_view forbidden, std::size_t max);

// The bytes of a BCD counter after one more write (99 goes to 0), as the
// filing systems count the writes of a catalogue or directory.
std::uint8_t next_bcd(std::uint8_t value);

} // namespace ondrel

#endif
