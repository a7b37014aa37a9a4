// Looking inside the card without changing it: the files of one disc or
// tape object (--files), and a search for files by name across every disc
// and tape (--find). Both read the card only.
#ifndef TESKUIO_INSPECT_CARD_INSPECT_H
#define TESKUIO_INSPECT_CARD_INSPECT_H

#include <ostream>
#include <string>

// Lists the contents of the first live disc or tape object named name
// (compared without regard to the case of ASCII letters, as MEDIUM names
// are) as text on standard output, or, when json is given, as one JSON
// object a line on json and nothing on standard output. Returns
// the exit status: 0, or 1 when the object cannot be listed (one warning
// naming the drive error, nothing on standard output for it) or when its
// tape data is damaged (its sound files are listed, then a warning). No
// such object is a fatal error.
int List_Medium_Files(const std::string &device_path, const std::string &name, std::ostream *json);

// Prints every file of every live DFS, ADFS and tape object whose name
// holds text, as text on standard output or as JSON lines on json, (ASCII letters without regard to case), reading the
// objects one at a time in the order of their card addresses, with memory for one object. An object that cannot be read
// is a warning naming it and the search goes on; ZIRVA discs, which no drive model reads, are counted and skipped.
// Returns 0.
int Find_Medium_Files(const std::string &device_path, const std::string &text, std::ostream *json);

#endif
