// Opening a card: what its journals say, decided once, on cards built
// independently and held in memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/card_open.h"
#include "card/memory_card.h"
#include "card/move_journal.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t card_size = 1 << 20;

Card_Record Tool(const std::string &name, std::uint8_t flags = 0) {
  return {.type = 2, .subtype = 0, .flags = flags, .address = 0, .size = 0, .name = name};
}

// Tools A and C, and a deleted tool OLD.
Card_Image Tools_Card() {
  Card_Image card(card_size);
  card.Add_Object(Tool("A"), Bytes(5000, 0x22));
  card.Add_Object(Tool("C"), Bytes(100, 0x33));
  card.Add_Object(Tool("OLD", 1), Bytes(512, 0x34));
  return card;
}

// The card after a run that renamed A to B was cut short right after its
// journal (run 7): the old catalogue and header are on the card. With torn
// or faulty set, the run was cut while it wrote the journal's sector or its
// records.
Card_Image Cut_Run(bool torn = false, bool faulty = false) {
  const Card_Image before = Tools_Card();
  Card_Image card = before;
  Card_Record renamed = card.Record(0);
  renamed.name = "B";
  card.Set_Record(0, renamed);
  const std::uint32_t journal = card.Journal_Place(&before);
  card.Put_Journal(7, &before);
  card.Put(0, before.Sector(0)).Put(512, before.Bytes(512, journal - 512));
  if (torn)
    card.Put(journal + 30, {0x5A});
  if (faulty)
    card.Put(journal + 512, {0x5A});
  return card;
}

// The move journal of a reclaim that drops the deleted record of OLD, at
// its place under the card's header; torn: a byte of it changed after its
// checksum was made.
Card_Image Cut_Reclaim(bool torn) {
  Card_Image card = Tools_Card();
  Move_Journal journal;
  journal.old_entry_count = card.Entry_Count();
  journal.old_free_pointer = card.Free_Pointer();
  const Bytes records = card.Bytes(512, 64 * card.Entry_Count());
  journal.old_records_checksum = Journal_Checksum(records);
  journal.new_entry_count = 2;
  journal.new_free_pointer = card.Free_Pointer();
  Bytes sector = journal.Sector();
  if (torn)
    sector[200] ^= 0xFF;
  card.Put(journal.Place(), sector);
  return card;
}

struct Open_Case {
  const char *what;
  std::function<Card_Image()> card;
  Card_Found found;
  std::string text; // what the text starts with
  bool hot;
};

TEST(Card_Open, SaysWhatTheJournalsSayOnce) {
  const std::vector<Open_Case> cases = {
      {"a card without journals", Tools_Card, Card_Found::nothing, "", false},
      {"the journal of the catalogue as it stands",
       [] {
         Card_Image card = Tools_Card();
         card.Put_Journal(3);
         return card;
       },
       Card_Found::nothing, "", false},
      {"a header without a signature", [] { return Cut_Run().Set_Header(0, card_size, "Nothing!"); },
       Card_Found::nothing, "", false},
      {"a run cut short after its journal", [] { return Cut_Run(); }, Card_Found::cut_run,
       "a run was cut short after its catalogue journal (run 7, journal at 0x", true},
      {"a reclaim cut short", [] { return Cut_Reclaim(false); }, Card_Found::cut_reclaim,
       "a reclaim was cut short while it dropped deleted objects", true},
      {"a journal whose records do not match their checksum", [] { return Cut_Run(false, true); },
       Card_Found::cold_journal, "the catalogue journal of run 7 at 0x", false},
      {"a journal of a catalogue written without a journal since",
       [] {
         Card_Image card = Tools_Card();
         card.Put_Journal(3);
         Card_Record renamed = card.Record(1);
         renamed.name = "D";
         return card.Set_Record(1, renamed);
       },
       Card_Found::cold_journal, "the catalogue journal of run 3 at 0x", false},
      {"a catalogue journal torn in its sector", [] { return Cut_Run(true); }, Card_Found::torn_journal,
       "the catalogue journal sector at 0x", false},
      {"a move journal torn while it was written", [] { return Cut_Reclaim(true); }, Card_Found::torn_journal,
       "the move journal sector at 0x", false},
  };
  for (const Open_Case &c : cases) {
    const Card_Image image = c.card();
    Card_Device device(std::make_unique<Memory_Card>(image.bytes()), "memory");
    const Card_State card = Open_Card(device);
    EXPECT_EQ(card.found, c.found) << c.what;
    EXPECT_EQ(card.text.substr(0, c.text.size()), c.text) << c.what << ": " << card.text;
    EXPECT_EQ(card.Hot(), c.hot) << c.what;
    if (c.found == Card_Found::torn_journal) {
      EXPECT_NE(card.text.find(" is torn: "), std::string::npos) << card.text;
    }
  }
}

TEST(Card_Open, HotJournalsNameWhatFinishesThem) {
  const Card_Image cut_run = Cut_Run();
  Card_Device run_device(std::make_unique<Memory_Card>(cut_run.bytes()), "memory");
  const Card_State run = Open_Card(run_device);
  EXPECT_EQ(run.Stop_Text(), run.text + ": run --recover first, which finishes it");
  EXPECT_EQ(run.Warning_Text(), run.text + ": --recover finishes it");

  const Card_Image cut_reclaim = Cut_Reclaim(false);
  Card_Device reclaim_device(std::make_unique<Memory_Card>(cut_reclaim.bytes()), "memory");
  const Card_State reclaim = Open_Card(reclaim_device);
  EXPECT_EQ(reclaim.Stop_Text(), reclaim.text + ": run --reclaim to finish it");
}

TEST(Card_Open, TheNextJournalFollowsTheHighestSequence) {
  Card_Image image = Tools_Card();
  image.Put_Journal(41);
  Card_Device device(std::make_unique<Memory_Card>(image.bytes()), "memory");
  EXPECT_EQ(Open_Card(device).next_sequence, 42u);
}

} // namespace
