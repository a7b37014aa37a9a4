// The contents of one disc or tape object on the card: the drives of a DFS
// or ADFS disc with their catalogues and directory trees, or the files of a
// tape, read through the drive models and the tape file walker.
#ifndef TESKUIO_INSPECT_MEDIUM_CONTENTS_H
#define TESKUIO_INSPECT_MEDIUM_CONTENTS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "entries/catalogue_entry.h"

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
  std::vector<Medium_File> files; // catalogue order, or the tree depth first
};

enum class Medium_Format { dfs, adfs, tape, unreadable };

struct Medium_Contents {
  Medium_Format format = Medium_Format::unreadable;
  std::vector<Medium_Drive> drives; // discs
  std::vector<Medium_File> files;   // tapes
  // Why the object cannot be listed (a drive error, a kind without a
  // reader), or what is wrong with a tape whose sound files are still
  // listed; empty when all is well.
  std::string problem;
  // True when the object is refused as a whole: nothing of it is listed.
  bool refused = false;
};

// Whether the entry is a disc or tape object whose contents can be asked
// for (DFS, ADFS, tape and ZIRVA discs).
bool Is_Medium(const Catalogue_Entry &entry);

// The contents of an object from its stored bytes. A disc's drives lie one
// after the other as processing leaves them; a disc stored as it was given
// keeps its second side at the fixed side size. Drives are loaded without
// file contents.
Medium_Contents Medium_Contents_Of(const Catalogue_Entry &entry, std::span<const std::uint8_t> data);

// Reads the object's data from the card into buffer (which is resized to
// it, so that one buffer serves a whole search) and takes its contents.
// A ZIRVA disc is refused without being read. Fatal errors of the card
// device when it cannot be read.
Medium_Contents Read_Medium_Contents(Card_Device &device, const Catalogue_Entry &entry,
                                     std::vector<std::uint8_t> &buffer);

#endif
