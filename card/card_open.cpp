/*
 * Opens a card and says what its journals show, the most pressing case first. It reads the header
 * sector. It then looks for a cut reclaim's move journal, surveys the catalogue journals, and
 * reads the catalogue area they are compared with. Then it assesses them for a cut run and looks
 * for a garbled saved page. The first hot finding returns at once, so later steps are skipped.
 * Only when nothing is hot are the cold and torn journals collected. Card_State's methods turn the
 * finding into text and into the refusal each mode applies.
 */
#include "card/card_open.h"

#include <algorithm>

#include "card/card_device.h"
#include "card/card_records.h"
#include "card/page_save.h"
#include "entries/catalogue_entry.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

// Every cold catalogue journal sector, the latest first; nothing when the
// latest journal sector after the catalogue is one the card depends on (the
// journal of the catalogue as it stands).
std::vector<Cold_Journal> Cold_Journals(const Journal_Survey &survey, const Catalogue_State &card) {
  std::vector<Cold_Journal> cold;
  bool latest_needed = false;
  std::uint32_t latest = 0;
  for (const Catalogue_Journal &journal : survey.complete) {
    const bool related = Relate_Journal(journal, card, true) != Journal_Relation::unrelated;
    // With >=, a later journal of equal sequence replaces an earlier one as the latest. Faulty
    // journals are scanned after complete ones, so a faulty journal with the same sequence always
    // makes the latest not needed.
    if (journal.sequence >= latest) {
      latest = journal.sequence;
      latest_needed = related;
    }
    if (!related)
      cold.push_back({journal.place, journal.sequence, false});
  }
  for (const Catalogue_Journal &journal : survey.faulty) {
    if (journal.sequence >= latest) {
      latest = journal.sequence;
      latest_needed = false;
    }
    cold.push_back({journal.place, journal.sequence, true});
  }
  // Example: complete journals 3 (unrelated) and 5 (related) give latest 5, which is needed, so
  // nothing is cold. With 5 unrelated and 3 related, the result is the cold list holding only 5.
  if (latest_needed)
    return {};
  // Sorted by sequence, highest first, so front() is the latest, which Open_Card names in the
  // card's text.
  std::sort(cold.begin(), cold.end(),
            [](const Cold_Journal &a, const Cold_Journal &b) { return a.sequence > b.sequence; });
  return cold;
}

} // namespace

std::string Card_State::Stop_Text() const {
  if (found == Card_Found::garbled_page)
    return text + ": run --recover --yes first, which writes them back";
  return found == Card_Found::cut_reclaim ? text + ": run --reclaim to finish it"
                                          : text + ": run --recover first, which finishes it";
}

std::string Card_State::Warning_Text() const {
  return text + (found == Card_Found::garbled_page ? ": --recover --yes writes them back" : ": --recover finishes it");
}

void Card_State::Refuse_Hot(Card_Use use) const {
  if (!Hot())
    return;
  // A mode that writes is stopped by any hot journal. A cut reclaim stops every mode. A reading
  // mode on a cut run or garbled page gets only the warning.
  if (use == Card_Use::writes || found == Card_Found::cut_reclaim)
    Fatal_Error(Stop_Text());
  Warning(Warning_Text());
}

void Card_State::Take_Cut_Reclaim(const Move_Journal &journal) {
  found = Card_Found::cut_reclaim;
  cut_reclaim = journal;
  text = Cut_Reclaim_Text(journal);
  // Cold and torn journals are only kept when nothing is hot, so they are dropped here.
  cold.clear();
  torn.clear();
}

Card_State Open_Card(Card_Device &device) { return Open_Card(device, Read_Header_Sector(device)); }

Card_State Open_Card(Card_Device &device, const Header_Fields &read) {
  Card_State card;
  card.header = read;
  const Header_Fields &header = card.header;
  card.catalogue = Catalogue_State::Of(header);
  // Without the card's signature, the count and free pointer mean nothing, so no journal is looked
  // for.
  if (!header.Signed())
    return card;
  std::vector<std::uint32_t> torn_moves;
  // The move journal is checked before everything else, so a cut reclaim outranks every other
  // finding. The places of torn move journal sectors are gathered here but used only if nothing
  // hot turns up.
  if (std::optional<Move_Journal> move =
          Find_Move_Journal(device, header.entry_count, header.free_pointer, &torn_moves)) {
    card.Take_Cut_Reclaim(*move);
    return card;
  }
  card.survey = Survey_Journals(device, header.entry_count, header.free_pointer);
  // One above the highest sequence seen, so a new catalogue journal outranks every one on the
  // card.
  card.next_sequence = card.survey.highest_sequence + 1;
  // The catalogue area is read only when a complete journal exists to compare it with; otherwise
  // the header's state stands.
  if (!card.survey.complete.empty())
    card.catalogue = Catalogue_State::Read(device, header, Compared_Sectors(card.survey, header.entry_count));
  if (const Journal_Finding finding = Assess_Journals(device, card.survey, card.catalogue); !finding.text.empty()) {
    card.found = Card_Found::cut_run;
    card.text = finding.text;
    return card;
  }
  if (const std::optional<Page_Save> garbled = Find_Garbled_Page(device)) {
    card.found = Card_Found::garbled_page;
    card.text = garbled->Text();
    return card;
  }
  // Cold journals are reported ahead of torn ones. Among torn ones, move journal sectors come
  // first.
  card.cold = Cold_Journals(card.survey, card.catalogue);
  for (const std::uint32_t place : torn_moves)
    card.torn.push_back({place, true});
  for (const std::uint32_t place : card.survey.torn)
    card.torn.push_back({place, false});
  if (!card.cold.empty()) {
    card.found = Card_Found::cold_journal;
    card.text = card.cold.front().Text();
  } else if (!card.torn.empty()) {
    card.found = Card_Found::torn_journal;
    card.text = card.torn.front().Text();
  }
  return card;
}

std::string Cut_Reclaim_Text(const Move_Journal &journal) {
  std::string what = "dropped deleted objects";
  if (journal.Moves_Object())
    what = "moved " + Object_Text(*Decode_Record(journal.record));
  // Example: a batch of 3 gives "moved X and 2 other objects"; a batch of 2 gives the singular
  // "other object".
  if (journal.Batch() && journal.batch_count > 1)
    what += " and " + std::to_string(journal.batch_count - 1) +
            (journal.batch_count == 2 ? " other object" : " other objects");
  return "a reclaim was cut short while it " + what;
}

std::string Cold_Journal::Text() const {
  const std::string which = "the catalogue journal of run " + std::to_string(sequence) + " at " + Hex8(place);
  return which +
         (incomplete ? " is incomplete: its records do not match their checksum (its run was cut short while it "
                       "wrote it, before any catalogue write, or later objects took their space)"
                     : " matches neither the catalogue nor the one its run meant to write (the catalogue was "
                       "written without a journal since)") +
         "; the card does not depend on it, and --recover --yes clears it";
}

std::string Torn_Journal::Text() const {
  return (move ? "the move journal sector at " : "the catalogue journal sector at ") + Hex8(place) +
         " is torn: it has its signature, but its bytes do not match their checksum (" +
         (move ? "a reclaim was cut short while it wrote it" : "its run was cut short while it wrote it, before any "
                                                               "catalogue write") +
         "); the card does not depend on it";
}
