// The catalogue listings beside the exact form of -l: one for people (-L)
// and one for programs (--json), and the standard output that --json keeps
// for its listing alone.
#ifndef TESKUIO_DRIVER_CATALOGUE_LISTING_H
#define TESKUIO_DRIVER_CATALOGUE_LISTING_H

#include <cstdint>
#include <ostream>
#include <string>

#include "driver/run_options.h"

class Card_Catalogue;

// A number of bytes as people read it and scripts write it: below 1K the
// bytes themselves ("600"), else in K (1024) or from 1M (1048576) up in M,
// whole ("16K", "20M") or with one decimal, rounded ("4.9K").
std::string Size_Text(std::uint64_t bytes);

// The listing for people: a title, one line per entry (its kind, its data
// length with Size_Text, the FS or UE number in decimal or the name, a
// file's load and execution addresses in hexadecimal, "(deleted)" for a
// deleted object), then the number of objects, the free space between the
// catalogue and the objects, and the space (data and header sectors) that
// deleted objects hold. Entries in catalogue order (Compare_Entries).
void List_For_People(const Card_Catalogue &catalogue, std::ostream &out);

// The listing for programs: one JSON object a line per entry, in catalogue
// order, with the members
//   type     the script word of its kind ("FS", "TOOL", "MEDIUM", "DFS DISC",
//            "ADFS DISC", "TAPE", "ZIRVA DISC", "UE", "FILE"), or "UNKNOWN"
//   name     the name's bytes as a string (Json_String), "" when it has none
//   number   the FS or UE number; null for other kinds
//   address  card address of the first data byte
//   size     bytes the object's data takes on the card (a multiple of 512;
//            its header sector is the 512 bytes below address)
//   length   bytes of data (a file's exact length)
//   load     a file's load address; null for other kinds
//   exec     a file's execution address; null for other kinds
//   deleted  true for a deleted object
// All numbers in decimal. Nothing else is written; no entries, no lines.
void List_As_Json(const Card_Catalogue &catalogue, std::ostream &out);

// Every listing the options ask for, of this catalogue: -l (its exact form,
// in the catalogue's own order), -L, and --json on Listing_Output(). A
// failure to write the JSON listing is a fatal error.
void Write_Listings(const Run_Options &options, const Card_Catalogue &catalogue);

// From now on std::cout writes to the error stream, so that standard output
// holds nothing but what is written to Listing_Output(). For --json: the
// banner, the progress and the card information still reach the user, and
// a program reads the listing alone. Idempotent.
void Keep_Standard_Output_For_Listing();

// The real standard output: std::cout unless Keep_Standard_Output_For_Listing
// moved it.
std::ostream &Listing_Output();

#endif
