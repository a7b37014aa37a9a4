// Whether a card holds a hot journal: the complete journal of a run that was
// cut short, which only --recover (a catalogue journal) or --reclaim (a move
// journal) may finish. Every mode asks once, when it opens the card, before
// it reads a script line or plans a write, whatever the run's commands: no
// run that writes starts on top of a hot journal, since its own catalogue
// would leave the cut run's journal unrelated to the card, and the objects
// that run added or the names it changed could then never be finished.
//
// A journal that is incomplete (its records do not match their checksum) or
// that relates to neither the card's catalogue nor the one its run meant to
// write is cold: the card is in the state it had before that run, and the
// journal is only stale bytes in free space.
#ifndef TESKUIO_CARD_HOT_JOURNAL_H
#define TESKUIO_CARD_HOT_JOURNAL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/catalogue_journal.h"

class Card_Device;
struct Move_Journal;

struct Hot_Journal {
  enum class Kind : std::uint8_t {
    catalogue, // a run cut short after its catalogue journal: --recover finishes it
    reclaim,   // a reclaim cut short while it moved objects: --reclaim finishes it
    page,      // a run cut short garbled a page it saved first: --recover restores it
  };
  Kind kind = Kind::catalogue;
  // "a run was cut short after its catalogue journal (run 7, journal at
  // 0x00000600): ...", or for a reclaim the whole message with its advice.
  std::string text;
  // The message that stops a run that would write: names --recover or
  // --reclaim.
  std::string Stop_Text() const;
  // The warning of a run that only reads the card (catalogue journals only:
  // no run reads a card whose reclaim was cut short).
  std::string Warning_Text() const;
};

// What the journals of a card whose header has a signature say when the
// card is opened. A header without a signature has no catalogue to compare
// a journal with: nothing is hot on it (--recover looks further).
struct Card_Journals {
  std::optional<Hot_Journal> hot;
  Journal_Survey survey;           // the catalogue journals after the catalogue
  std::uint32_t next_sequence = 1; // for the next journal a run writes
  std::uint32_t entry_count = 0;   // the header's, when it has a signature
};

// The one decision, for every mode: the card's move journal, when one lies
// below the lowest object, is hot; else a complete catalogue journal of a
// run cut short whose objects are on the card (Assess_Journals) is; else a
// page save whose page no longer holds its bytes (card/page_save.h).
Card_Journals Decide_Hot_Journal(Card_Device &device);

// A cold journal that the card's latest journal sector is: the run that
// wrote it was cut short while it wrote it, or later objects took the space
// of its records (incomplete), or the catalogue was written without a
// journal since (unrelated). The card does not depend on it; --check notes
// it once, as what it is, and --recover --yes clears it.
struct Cold_Journal {
  std::uint32_t place = 0; // of its journal sector
  std::uint32_t sequence = 0;
  bool incomplete = false; // else unrelated
  std::string Text() const;
};
// Nothing when a journal is hot, or when the latest journal sector after the
// catalogue is one the card depends on (the journal of the catalogue as it
// stands); else every cold journal sector there, the latest first.
std::vector<Cold_Journal> Cold_Journals(Card_Device &device, const Card_Journals &journals);

// "a reclaim was cut short while it moved tool 'X': run --reclaim to finish
// it".
std::string Cut_Reclaim_Text(const Move_Journal &journal);

#endif
