/*
 * Decides, as a card is opened, which journal a run must finish before it may write, and words the
 * messages about it. Decide_Hot_Journal reads the header sector and then checks, in order, for a
 * move journal, a catalogue journal that Assess_Journals reports on, and a garbled page save; the
 * first one found is hot. Cold_Journals works from the survey in that result, so it runs after
 * Decide_Hot_Journal and lists stale journal sectors only when nothing is hot.
 */
#include "card/hot_journal.h"

#include <algorithm>

#include "card/card_device.h"
#include "card/card_records.h"
#include "card/move_journal.h"
#include "card/page_save.h"
#include "entries/catalogue_entry.h"
#include "services/card_format.h"
#include "services/hex_text.h"

std::string Hot_Journal::Stop_Text() const {
  if (kind == Kind::page)
    return text + ": run --recover --yes first, which writes them back";
  return kind == Kind::reclaim ? text : text + ": run --recover first, which finishes it";
}

std::string Hot_Journal::Warning_Text() const {
  return text + (kind == Kind::page ? ": --recover --yes writes them back" : ": --recover finishes it");
}

Card_Journals Decide_Hot_Journal(Card_Device &device) {
  Card_Journals journals;
  const Header_Fields header = Read_Header_Sector(device);
  if (!header.Signed())
    return journals;
  // A move journal returns at once, so survey, entry_count and next_sequence keep their defaults
  // and next_sequence stays 1.
  if (const std::optional<Move_Journal> move = Find_Move_Journal(device, header.entry_count, header.free_pointer)) {
    journals.hot = Hot_Journal{Hot_Journal::Kind::reclaim, Cut_Reclaim_Text(*move)};
    return journals;
  }
  journals.entry_count = header.entry_count;
  journals.survey = Survey_Journals(device, header.entry_count, header.free_pointer);
  // Highest surveyed sequence 6 gives 7 for the next journal.
  journals.next_sequence = journals.survey.highest_sequence + 1;
  const Journal_Finding finding =
      Assess_Journals(device, journals.survey, header.entry_count, header.free_pointer);
  if (!finding.text.empty())
    journals.hot = Hot_Journal{Hot_Journal::Kind::catalogue, finding.text};
  else if (const std::optional<Page_Save> garbled = Find_Garbled_Page(device))
    journals.hot = Hot_Journal{Hot_Journal::Kind::page, garbled->Text()};
  return journals;
}

std::string Cut_Reclaim_Text(const Move_Journal &journal) {
  std::string what = "dropped deleted objects";
  if (journal.Moves_Object())
    what = "moved " + Object_Text(*Decode_Record(journal.record));
  // A batch_count of 3 adds "and 2 other objects"; a count of 2 adds "and 1 other object".
  if (journal.Batch() && journal.batch_count > 1)
    what += " and " + std::to_string(journal.batch_count - 1) +
            (journal.batch_count == 2 ? " other object" : " other objects");
  return "a reclaim was cut short while it " + what + ": run --reclaim to finish it";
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

std::vector<Cold_Journal> Cold_Journals(Card_Device &device, const Card_Journals &journals) {
  std::vector<Cold_Journal> cold;
  if (journals.hot)
    return cold;
  const Journal_Survey &survey = journals.survey;
  // Reads enough catalogue sectors to cover both the header's records and the largest write any
  // complete journal describes, so that each journal can be related to the card.
  std::uint32_t sectors = Sectors_Of(std::uint64_t{journals.entry_count} * catalogue_record_size);
  for (const Catalogue_Journal &journal : survey.complete)
    sectors = std::max(sectors, journal.Written_Sectors());
  const Catalogue_State card = Catalogue_State::Read(device, sectors);
  bool latest_needed = false;
  std::uint32_t latest = 0;
  for (const Catalogue_Journal &journal : survey.complete) {
    const bool related = Relate_Journal(journal, card, true) != Journal_Relation::unrelated;
    // With >=, a journal of equal sequence seen later decides latest_needed. The faulty loop runs
    // afterwards, so a faulty journal at or above that sequence clears it.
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
  // When the card depends on its latest journal, nothing is reported cold, not even older
  // unrelated journals.
  if (latest_needed)
    return {};
  std::sort(cold.begin(), cold.end(),
            [](const Cold_Journal &a, const Cold_Journal &b) { return a.sequence > b.sequence; });
  return cold;
}
