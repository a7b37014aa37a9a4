// --recover on a card held in memory: a card whose header and catalogue were
// lost gets every object back from the copies of their records in the
// object header sectors, written by the commit sequence (the header last),
// and the card it leaves recovers to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "card/card_device.h"
#include "card/memory_card.h"
#include "check/card_recover.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Card_Record> Sorted(std::vector<Card_Record> records) {
  std::sort(records.begin(), records.end(),
            [](const Card_Record &a, const Card_Record &b) { return a.address > b.address; });
  return records;
}

TEST(Recover_On_Memory, ALostCatalogueComesBackFromTheObjectHeaderSectors) {
  Card_Image card(256 * 1024);
  card.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "EDIT"}, Bytes(5000, 0x11));
  card.Add_Object({.type = 4, .subtype = 7, .flags = 0, .address = 0, .size = 0, .name = ""}, Bytes(4096, 0x22));
  card.Add_Object(
      {.type = 5, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "LOADER", .load = 0x1900, .exec = 0x8023},
      Bytes(1000, 0x33));
  Card_Image lost = card;
  lost.Put(0, Bytes(1024, 0)); // the header sector and the catalogue

  auto store = std::make_unique<Memory_Card>(lost.bytes());
  const Memory_Card &memory = *store;
  Card_Device device(std::move(store), "memory");
  testing::internal::CaptureStdout();
  Recover_Card(device, true);
  const std::string shown = testing::internal::GetCapturedStdout();

  const Card_Image after(memory.bytes());
  EXPECT_EQ(after.Signature(), "TeskuCat");
  EXPECT_EQ(Sorted(after.Records()), Sorted(card.Records())) << shown;
  EXPECT_EQ(after.Free_Pointer(), card.Free_Pointer());
  for (std::uint32_t at = card.Free_Pointer(); at < card.bytes().size(); at += Card_Image::sector_size)
    ASSERT_EQ(after.Sector(at), card.Sector(at)) << "object area at " << at;
  // The header sector is the last write, and a flush follows it.
  ASSERT_GE(memory.requests().size(), 2u);
  EXPECT_TRUE(memory.requests().back().flush);
  EXPECT_EQ(memory.requests()[memory.requests().size() - 2].address, 0u);

  // Recovered, the card recovers to itself: nothing is written.
  const std::size_t requests = memory.requests().size();
  testing::internal::CaptureStdout();
  const bool would_change = Recover_Card(device, true);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(would_change);
  EXPECT_EQ(memory.requests().size(), requests);
}

// A card left by a RENAME cut while it wrote the first of its two catalogue
// sectors (the record moves from the first to the second); --recover --yes
// finishes it, and is itself cut at every sector of every write it makes:
// the next --recover --yes still finishes the rename, as the journal it
// finishes is never written over before the catalogue it protects is on
// the card.
TEST(Recover_On_Memory, ARecoveryCutAnywhereLeavesTheJournalItFinishes) {
  Card_Image card(256 * 1024);
  for (int k = 0; k < 10; ++k)
    card.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "T" + std::to_string(k)},
                    Bytes(1000, static_cast<std::uint8_t>(k + 1)));
  const std::vector<Card_Record> records = card.Records();
  Card_Image renamed = card;
  for (std::uint32_t k = 0; k + 1 < records.size(); ++k)
    renamed.Set_Record(k, records[k + 1]);
  Card_Record record = records[0];
  record.name = "ZZZ";
  renamed.Set_Record(static_cast<std::uint32_t>(records.size() - 1), record);
  Card_Image cut = renamed;
  cut.Put_Journal(1, &card);
  cut.Put(Card_Image::catalogue_start + 512, card.Sector(Card_Image::catalogue_start + 512)); // torn

  auto store = std::make_unique<Memory_Card>(cut.bytes());
  const Memory_Card &memory = *store;
  Card_Device first(std::move(store), "memory");
  testing::internal::CaptureStdout();
  Recover_Card(first, true);
  const std::string recovered = testing::internal::GetCapturedStdout();
  ASSERT_EQ(Sorted(Card_Image(memory.bytes()).Records()), Sorted(renamed.Records())) << recovered;
  Card_Image written = cut;
  int states = 0;
  for (const Memory_Card::Request &request : memory.requests()) {
    if (request.flush)
      continue;
    for (std::size_t s = Card_Image::sector_size; s <= request.bytes.size(); s += Card_Image::sector_size) {
      Card_Image state = written;
      state.Put(request.address, Bytes(request.bytes.begin(), request.bytes.begin() + static_cast<std::ptrdiff_t>(s)));
      auto again = std::make_unique<Memory_Card>(state.bytes());
      const Memory_Card &second = *again;
      Card_Device device(std::move(again), "memory");
      testing::internal::CaptureStdout();
      Recover_Card(device, true);
      const std::string shown = testing::internal::GetCapturedStdout();
      EXPECT_EQ(Sorted(Card_Image(second.bytes()).Records()), Sorted(renamed.Records()))
          << "cut after " << s << " bytes of the write at " << request.address << "\n"
          << shown;
      ++states;
    }
    written.Put(request.address, request.bytes);
  }
  EXPECT_GT(states, 3);
}

} // namespace
