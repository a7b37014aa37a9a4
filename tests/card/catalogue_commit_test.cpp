// The commit sequence on a card held in memory: what it writes, in which
// order, with which flushes, compared sector by sector with a card built
// independently.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "card/card_device.h"
#include "card/catalogue_commit.h"
#include "card/flash_pages.h"
#include "card/catalogue_journal.h"
#include "card/memory_card.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A card of nine tools (a catalogue of two sectors) low on a card of
// card_size bytes.
Card_Image Nine_Tools(std::uint32_t card_size) {
  Card_Image card(card_size);
  for (int k = 0; k < 9; ++k)
    card.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "T" + std::to_string(k)},
                    Bytes(600 + 100 * static_cast<std::size_t>(k), static_cast<std::uint8_t>(k + 1)));
  return card;
}

Bytes Records_Of(const std::vector<Card_Record> &records) {
  Bytes bytes;
  for (const Card_Record &record : records) {
    const auto encoded = record.Encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  return bytes;
}

struct Commit_Case {
  const char *what;
  std::uint32_t card_size;
  bool journal; // room for the catalogue journal
};

class Catalogue_Commit_On_Memory : public testing::TestWithParam<Commit_Case> {};

// Two records go (a catalogue of one sector after two): the journal, the
// catalogue (the whole old area, zeros after the records) and the header,
// each flushed before the next is written; the card is then the one built
// independently, journal included.
TEST_P(Catalogue_Commit_On_Memory, WritesJournalCatalogueAndHeaderEachFlushed) {
  const Commit_Case &c = GetParam();
  const Card_Image before = Nine_Tools(c.card_size);
  std::vector<Card_Record> kept = before.Records();
  kept.erase(kept.begin() + 7, kept.end());

  Card_Image expected = before;
  for (std::uint32_t k = 0; k < 9; ++k)
    expected.Put(Card_Image::catalogue_start + k * Card_Image::record_size, Bytes(Card_Image::record_size, 0));
  for (std::uint32_t k = 0; k < kept.size(); ++k)
    expected.Set_Record(k, kept[k]);
  expected.Set_Header(7, before.Free_Pointer());
  if (c.journal)
    expected.Put_Journal(5, &before);

  auto store = std::make_unique<Memory_Card>(before.bytes());
  const Memory_Card &card = *store;
  {
    Card_Device device(std::move(store), "memory");
    Catalogue_Commit commit;
    commit.records = Records_Of(kept);
    commit.entry_count = 7;
    commit.free_pointer = before.Free_Pointer();
    commit.old_area_sectors = 2;
    commit.journal_sequence = 5;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Commit_Catalogue(device, commit);
    testing::internal::GetCapturedStdout();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("no room for the catalogue journal") != std::string::npos, !c.journal) << warnings;

    std::vector<std::string> order;
    for (const Memory_Card::Request &request : card.requests())
      order.push_back(request.flush                                      ? "flush"
                      : request.address == 0                             ? "header"
                      : request.address == Card_Image::catalogue_start   ? "catalogue"
                      : request.address == before.Journal_Place(&before) ? "journal"
                                                                         : "other");
    std::vector<std::string> want = {"catalogue", "flush", "header", "flush"};
    if (c.journal)
      want.insert(want.begin(), {"journal", "flush"});
    EXPECT_EQ(order, want);
    // The journal lies in pages of its own: none holds a byte of the header,
    // the catalogue or the lowest object.
    if (c.journal) {
      const Memory_Card::Request &journal = card.requests().front();
      EXPECT_EQ(journal.address % flash_page_size, 0u);
      EXPECT_LE(Page_Up(journal.address + journal.bytes.size()), Page_Down(before.Free_Pointer() - 512u));
    }
    const Card_Image after(card.bytes());
    for (std::uint32_t at = 0; at < c.card_size; at += Card_Image::sector_size)
      ASSERT_EQ(after.Without_Run_Ids().Sector(at), expected.Without_Run_Ids().Sector(at)) << c.what << " at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Catalogue_Commit_On_Memory,
                         testing::Values(Commit_Case{"room for the journal", 64 * 1024, true},
                                         // Free space of one sector after the catalogue.
                                         Commit_Case{"no room for the journal", 17920, false}),
                         [](const testing::TestParamInfo<Commit_Case> &param) {
                           return param.param.journal ? "Journal" : "NoRoom";
                         });

// -f over a card whose lowest object's header sector follows the one
// catalogue sector: the empty catalogue's journal has no room below the old
// free pointer, and nothing is written over that object while the old
// catalogue still lists it.
TEST(Empty_Catalogue_On_Memory, WritesNothingOverTheObjectsTheOldCatalogueLists) {
  Card_Image before(1024 + 3 * 1536);
  for (int k = 0; k < 3; ++k)
    before.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "T" + std::to_string(k)},
                      Bytes(1024, static_cast<std::uint8_t>(k + 1)));
  ASSERT_EQ(before.Free_Pointer(), 1024u);
  auto store = std::make_unique<Memory_Card>(before.bytes());
  const Memory_Card &card = *store;
  Card_Device device(std::move(store), "memory");
  Commit_Empty_Catalogue(device, 1, static_cast<std::uint32_t>(before.bytes().size()), 1);
  for (const Memory_Card::Request &request : card.requests())
    if (!request.flush) {
      EXPECT_LE(request.address + request.bytes.size(), before.Free_Pointer())
          << "a write at " << request.address << " over the objects the old catalogue lists";
    }
  const Card_Image after(card.bytes());
  EXPECT_EQ(after.Entry_Count(), 0u);
  EXPECT_EQ(after.Bytes(1024, 3 * 1536), before.Bytes(1024, 3 * 1536));
}

// A journal sector names how many records and old catalogue sectors follow
// it: counts beyond any catalogue are refused before anything is read or
// allocated for them, on a card of any size.
TEST(Catalogue_Journal_Body, CountsBeyondAnyCatalogueAreRefusedBeforeReading) {
  const Card_Image card(64 * 1024);
  Card_Device device(std::make_unique<Memory_Card>(card.bytes()), "memory");
  Catalogue_Journal journal;
  journal.place = 1024;
  journal.new_entry_count = 1;
  journal.old_sectors = 2097151; // a catalogue of 1 GB
  const std::uint64_t huge_card = std::uint64_t{4} << 30;
  EXPECT_EQ(Read_Journal_Body(device, journal, 1u << 20, huge_card), Journal_Fault::too_large);
  journal.old_sectors = 0;
  journal.new_entry_count = (1u << 20) + 1;
  EXPECT_EQ(Read_Journal_Body(device, journal, 1u << 20, huge_card), Journal_Fault::too_large);
  // Counts a catalogue may have are read (and this body fails its checksum).
  journal.new_entry_count = 1;
  journal.old_sectors = 2;
  EXPECT_EQ(Read_Journal_Body(device, journal, 1u << 20, huge_card), Journal_Fault::records_checksum);
}

} // namespace
