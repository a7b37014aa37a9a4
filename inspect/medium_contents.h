// The contents of one disc or tape object on the card: the drives of a DFS
// or ADFS disc with their catalogues and directory trees, or the files of a
// tape, read through the drive models and the tape file walker.
#ifndef TESKUIO_INSPECT_MEDIUM_CONTENTS_H
#define TESKUIO_INSPECT_MEDIUM_CONTENTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "entries/catalogue_entry.h"
#include "ondrel/fs/fs_drive.h"

class Card_Device;

// One file (or ADFS directory) of a medium, in the terms shared by DFS,
// ADFS and tape.
struct Medium_File {
  std::string path;       // "$.ELITE", "$.LIBRARY.TOOL", the tape file's name
  std::string name;       // the last part of the path
  std::string attributes; // ADFS: letters of D, L, W, R; DFS: "L" when locked; tape: empty
  bool directory = false; // ADFS only
  bool locked = false;
  bool complete = true; // tape: its last block was found
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  std::uint32_t length = 0;
  std::uint32_t start = 0; // disc: start sector; tape: offset of its first block
};

// One drive of a disc: a side of a DFS disc (drive after drive as they are
// stored), or the whole of an ADFS disc.
struct Medium_Drive {
  std::uint32_t number = 0;
  std::string title;
  std::uint32_t boot_option = 0;
  std::uint32_t sectors = 0;
  std::size_t files = 0;      // its files (ADFS: and directories)
  std::size_t path_width = 0; // the longest path as Printable_Name shows it
};

enum class Medium_Format { dfs, adfs, tape, unreadable };

// What an object holds, without its files: they are visited one at a time.
struct Medium_Contents {
  Medium_Format format = Medium_Format::unreadable;
  std::vector<Medium_Drive> drives; // discs
  std::size_t tape_files = 0;       // tapes: as Medium_Drive::files
  std::size_t tape_path_width = 0;  // tapes: as Medium_Drive::path_width
  // Why the object cannot be listed (a drive error, a kind without a
  // reader), or what is wrong with a tape or disc whose sound files are
  // still listed; empty when all is well.
  std::string problem;
  // What more is known about the problem, for the note of its warning: for
  // a drive error, what is wrong and where (Drive_Problem_Text).
  std::string problem_note;
  // True when the object is refused as a whole: nothing of it is listed.
  bool refused = false;
};

// ADFS directories deeper than this many levels are not listed: no path of
// the machine reaches so deep (its command line holds 255 characters, and
// each level takes at least two of them).
inline constexpr std::uint32_t adfs_listing_depth = 127;

// Whether the entry is a disc or tape object whose contents can be asked
// for (DFS, ADFS, tape and ZIRVA discs).
bool Is_Medium(const Catalogue_Entry &entry);

// The contents of a disc or tape object, read through reader a piece at a
// time (never the whole object at once): its drives are loaded without file
// contents and held, a tape is walked once to count its files. Then Visit
// goes through the files, in catalogue order or the tree depth first, or in
// tape order (a tape is walked again), with the drive each is on (none for
// a tape), its path built on the way down. A disc's drives lie one after
// the other as processing leaves them; a disc stored as it was given keeps
// its second side at the fixed side size. A ZIRVA disc is refused without
// being read.
class Medium_Listing {
public:
  Medium_Listing(const Catalogue_Entry &entry, ondrel::CFS_Reader reader, std::uint32_t size);
  // The object on the card, read from the device; fatal errors of the card
  // device when it cannot be read.
  Medium_Listing(Card_Device &device, const Catalogue_Entry &entry);
  Medium_Listing(const Medium_Listing &) = delete;
  Medium_Listing &operator=(const Medium_Listing &) = delete;
  ~Medium_Listing();

  const Medium_Contents &contents() const { return contents_; }
  // Calls drive before the files of each drive, and file with each file.
  void Visit(const std::function<void(const Medium_Drive &)> &drive,
             const std::function<void(const Medium_Drive *, const Medium_File &)> &file) const;

private:
  void Take_Disc(bool dfs);
  void Take_Tape();

  ondrel::CFS_Reader reader_;
  std::uint32_t size_;
  Medium_Contents contents_;
  std::vector<std::unique_ptr<ondrel::CFS_Drive>> drives_; // as contents_.drives
};

#endif
