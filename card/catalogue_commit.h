// The one sequence by which the catalogue and the header of a card are
// replaced, by a run and by a recovery alike: the space claimed, the signals
// that would end the run held back, the journal, the catalogue, the header,
// each flushed to the card's stable storage before the next is written.
#ifndef TESKUIO_CARD_CATALOGUE_COMMIT_H
#define TESKUIO_CARD_CATALOGUE_COMMIT_H

#include <cstdint>
#include <vector>

class Card_Device;

struct Catalogue_Commit {
  std::vector<std::uint8_t> records; // the new catalogue's records, sorted
  bool write_catalogue = true;       // the catalogue changed: journal and catalogue
  bool write_header = true;
  std::uint32_t entry_count = 0; // the new header's
  std::uint32_t free_pointer = 0;
  // Catalogue sectors on the card now (from address 512) that the new
  // catalogue replaces: the write covers them all, so that no record of the
  // old catalogue is left after the new one.
  std::uint32_t old_area_sectors = 0;
  std::uint32_t journal_sequence = 1;
  // Where the catalogue journal must end; 0: at the free pointer. A reclaim
  // keeps the sector right below the lowest object for its own journal.
  std::uint32_t journal_limit = 0;
};

// Writes what the commit asks for. The journal goes right after the larger
// of the old and new catalogue areas when it fits below the free pointer;
// without room for it, a catalogue write of more than one sector goes on
// with a warning of what a power cut could then cost. Progress lines on
// standard output, as for every catalogue and header flush. Any failure is
// a fatal error; a host file system without room for the catalogue fails
// before anything is written.
void Commit_Catalogue(Card_Device &device, const Catalogue_Commit &commit);

// Clears the catalogue: count 0, every old record overwritten with zeros,
// the free pointer at free_pointer; flushed, as a commit. A run that
// discards the card's contents does this before any new object can overwrite
// an old one, so that a card cut short never lists old objects over new data.
void Commit_Empty_Catalogue(Card_Device &device, std::uint32_t old_area_sectors, std::uint32_t free_pointer,
                            std::uint32_t journal_sequence);

#endif
