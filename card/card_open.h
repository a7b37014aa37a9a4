// Opening a card: the one step every mode takes (a run, --check, --recover,
// --reclaim, --files, --find) before it reads a script line, plans a write
// or looks inside an object. It reads the header sector, the move journal's
// places, the catalogue journals after the catalogue and the catalogue area
// they are compared with, each once, and says what it found.
//
// A hot journal is the complete journal of a run that was cut short, which
// only --recover (a catalogue journal) or --reclaim (a move journal) may
// finish: no run that writes starts on top of one, since its own catalogue
// would leave the cut run's journal unrelated to the card, and the objects
// that run added or the names it changed could then never be finished.
//
// A journal that is incomplete (its records do not match their checksum) or
// that relates to neither the card's catalogue nor the one its run meant to
// write is cold, and so is a torn one (its sector has the signature but not
// its checksum): the card is in the state it had before that run, and the
// journal is only stale bytes in free space.
#ifndef TESKUIO_CARD_CARD_OPEN_H
#define TESKUIO_CARD_CARD_OPEN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/card_records.h"
#include "card/catalogue_journal.h"
#include "card/move_journal.h"

class Card_Device;

// What the journals of a card say, the most pressing first.
enum class Card_Found : std::uint8_t {
  nothing,
  cut_reclaim,  // hot: a reclaim cut short while it moved objects; --reclaim finishes it
  cut_run,      // hot: a run cut short after its catalogue journal; --recover finishes it
  garbled_page, // hot: a run cut short garbled a page it saved first (card/page_save.h); --recover --yes restores it
  cold_journal, // a catalogue journal the card does not depend on: incomplete or unrelated
  torn_journal, // a journal sector with its signature but not its checksum
};

// A cold catalogue journal that the card's latest journal sector is: the run
// that wrote it was cut short while it wrote it, or later objects took the
// space of its records (incomplete), or the catalogue was written without a
// journal since (unrelated). The card does not depend on it; --check notes
// it once, as what it is, and --recover --yes clears it.
struct Cold_Journal {
  std::uint32_t place = 0; // of its journal sector
  std::uint32_t sequence = 0;
  bool incomplete = false; // else unrelated
  std::string Text() const;
};

// A journal sector torn while it was written: its signature is there, its
// bytes do not match their checksum.
struct Torn_Journal {
  std::uint32_t place = 0;
  bool move = false; // a reclaim's move journal, else a catalogue journal
  std::string Text() const;
};

// How a mode uses the card, for the refusal of a hot journal.
enum class Card_Use : std::uint8_t {
  reads,  // looks at the card: a cut run is warned of, a cut reclaim refused
  writes, // would write it (a dry run too, which shows the real run): a hot journal is refused
};

// The card as opened.
struct Card_State {
  Header_Fields header; // sector 0 as it stands, signature or not
  // The header's fields and the catalogue area the complete journals were
  // compared with (empty when there were none).
  Catalogue_State catalogue;
  Card_Found found = Card_Found::nothing;
  // What was found, for the user: "a run was cut short after its catalogue
  // journal (run 7, journal at 0x00000600): ...", "a reclaim was cut short
  // while it moved tool 'X'"; for a cold or torn journal, the latest one's
  // Text(). Empty for nothing.
  std::string text;
  std::optional<Move_Journal> cut_reclaim; // its move journal, for cut_reclaim
  Journal_Survey survey;                   // the catalogue journals after the catalogue
  std::vector<Cold_Journal> cold;          // when nothing is hot: the latest first
  std::vector<Torn_Journal> torn;          // when nothing is hot
  std::uint32_t next_sequence = 1;         // for the next catalogue journal a run writes

  bool Hot() const {
    return found == Card_Found::cut_reclaim || found == Card_Found::cut_run || found == Card_Found::garbled_page;
  }
  // The message that stops a mode on a hot journal: names --reclaim or
  // --recover.
  std::string Stop_Text() const;
  // The warning of a mode that only reads a card whose run was cut short.
  std::string Warning_Text() const;
  // The one refusal: a hot journal stops a mode that writes, and a cut
  // reclaim stops every mode (an object is whole at neither of its places);
  // a mode that reads a card whose run was cut short is warned.
  void Refuse_Hot(Card_Use use) const;
  // A move journal found by a search the header could not guide (a card
  // whose header sector was lost): the card's reclaim was cut short.
  void Take_Cut_Reclaim(const Move_Journal &journal);
};

// Opens the card on the device. A header without a signature has no
// catalogue to compare a journal with: nothing is found on it (--recover
// and --reclaim look further).
Card_State Open_Card(Card_Device &device);
// The same under a header sector read already (Card_Header::fields).
Card_State Open_Card(Card_Device &device, const Header_Fields &header);

// "a reclaim was cut short while it moved tool 'X'" (and how many other
// objects of a batch).
std::string Cut_Reclaim_Text(const Move_Journal &journal);

#endif
