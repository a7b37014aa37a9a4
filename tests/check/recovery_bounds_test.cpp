// Recovery on cards held in memory, where it once made a card worse: it
// reads old records from the catalogue area only (an exactly full card and
// stale records in free space recover to themselves), it keeps an object
// whose object header sector alone was lost and writes that sector anew,
// and it shows the renames of objects that share a name as a count until
// it writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/memory_card.h"
#include "check/card_check.h"
#include "check/card_recover.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Recovery_Run {
  Card_Image after;
  std::string shown;
  bool would_change = false;
  std::size_t writes = 0;
};

Recovery_Run Recover(const Card_Image &card, bool write) {
  auto store = std::make_unique<Memory_Card>(card.bytes());
  const Memory_Card &memory = *store;
  Card_Device device(std::move(store), "memory");
  Recovery_Run run{card, "", false, 0};
  testing::internal::CaptureStdout();
  run.would_change = Recover_Card(device, write);
  run.shown = testing::internal::GetCapturedStdout();
  run.after = Card_Image(memory.bytes());
  for (const Memory_Card::Request &request : memory.requests())
    run.writes += request.flush ? 0 : 1;
  return run;
}

std::uint32_t Findings(const Card_Image &card) {
  Card_Device device(std::make_unique<Memory_Card>(card.bytes()), "memory");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Check_Result result = Check_Card(device, "memory");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return result.findings;
}

Card_Record Tool(const std::string &name) {
  Card_Record record;
  record.type = 2;
  record.name = name;
  return record;
}

// Cards that --check finds sound, where the records after the catalogue's
// last one once led recovery into the lowest object header sector: it then
// dropped the lowest object.
TEST(Recovery_Bounds, ASoundCardRecoversToItself) {
  // Eight tools of 512 bytes with their header sectors fill a 9 KB card to
  // the last byte: the catalogue ends where the lowest object header sector
  // begins.
  Card_Image full(9 * 1024);
  for (int k = 0; k < 8; ++k)
    full.Add_Object(Tool("T" + std::to_string(k)), Bytes(512, static_cast<std::uint8_t>(0x40 + k)));
  ASSERT_EQ(full.Free_Pointer(), 512u + 8 * 64);

  // Stale records of live objects fill the free space after the catalogue
  // and reach the objects.
  Card_Image stale(64 * 1024);
  for (int k = 0; k < 5; ++k)
    stale.Add_Object(Tool("S" + std::to_string(k)), Bytes(3000, static_cast<std::uint8_t>(0x50 + k)));
  for (std::uint32_t at = 512 + 64 * stale.Entry_Count(); at < stale.Free_Pointer(); at += 64)
    stale.Set_Record((at - 512) / 64, stale.Record(at % 5));

  for (const Card_Image *card : {&full, &stale}) {
    ASSERT_EQ(Findings(*card), 0u);
    const Recovery_Run run = Recover(*card, true);
    EXPECT_FALSE(run.would_change) << run.shown;
    EXPECT_NE(run.shown.find("nothing to change, nothing written"), std::string::npos) << run.shown;
    EXPECT_EQ(run.writes, 0u) << run.shown;
  }
}

// The catalogue still names the object and its record is sound, but its
// object header sector is gone (zeros) or holds the copy of another object
// that no record names (what an older object left there).
TEST(Recovery_Bounds, AnObjectWhoseHeaderSectorAloneWasLostIsKept) {
  Card_Image card(64 * 1024);
  card.Add_Object(Tool("A"), Bytes(2000, 0x11));
  const Card_Record lost = card.Add_Object(Tool("B"), Bytes(3000, 0x22));
  Card_Record file;
  file.type = 5;
  file.name = "notes";
  file.load = 0x1900;
  card.Add_Object(file, Bytes(700, 0x33));
  Card_Record ghost = lost;
  ghost.name = "GHOST";
  ghost.size = 1000;

  for (const Bytes &sector : {Bytes(512, 0), Card_Image::Object_Header_Sector(ghost)}) {
    Card_Image damaged = card;
    damaged.Put(lost.address - 512, sector);
    EXPECT_EQ(Findings(damaged), 1u);

    const Recovery_Run preview = Recover(damaged, false);
    EXPECT_TRUE(preview.would_change) << preview.shown;
    EXPECT_NE(preview.shown.find("Header sector     : tool 'B' at "), std::string::npos) << preview.shown;
    EXPECT_EQ(preview.writes, 0u);

    const Recovery_Run run = Recover(damaged, true);
    EXPECT_EQ(run.after.Records(), card.Records()) << run.shown;
    EXPECT_EQ(run.after.Free_Pointer(), card.Free_Pointer());
    EXPECT_EQ(run.after.Sector(lost.address - 512), card.Sector(lost.address - 512)) << run.shown;
    for (std::uint32_t at = card.Free_Pointer(); at < card.bytes().size(); at += 512)
      EXPECT_EQ(run.after.Sector(at), card.Sector(at)) << "object area at " << at;
    EXPECT_EQ(Findings(run.after), 0u);
    EXPECT_FALSE(Recover(run.after, true).would_change);
  }

  // Without a catalogue, only object header sectors tell of objects.
  Card_Image bare = card;
  bare.Put(0, Bytes(1024, 0)).Put(lost.address - 512, Bytes(512, 0));
  const Recovery_Run run = Recover(bare, true);
  EXPECT_EQ(run.after.Entry_Count(), 2u) << run.shown;
}

// Objects of one name in the catalogue: each but the first gets a name of
// its own, shown one by one when written and as a count before.
TEST(Recovery_Bounds, RenamesAreCountedUntilTheyAreWritten) {
  Card_Image card(64 * 1024);
  for (int k = 0; k < 4; ++k)
    card.Add_Object(Tool("SAME"), Bytes(600, static_cast<std::uint8_t>(k)));
  const Recovery_Run preview = Recover(card, false);
  EXPECT_TRUE(preview.would_change) << preview.shown;
  EXPECT_NE(preview.shown.find("Renamed           : 3 objects, since another object has the name or number of each"),
            std::string::npos)
      << preview.shown;
  EXPECT_EQ(preview.shown.find("to 'SAME~2'"), std::string::npos) << preview.shown;

  const Recovery_Run run = Recover(card, true);
  for (const char *name : {"SAME~2", "SAME~3", "SAME~4"})
    EXPECT_NE(run.shown.find(std::string("to '") + name + "', since another object has its name"), std::string::npos)
        << run.shown;
  std::vector<std::string> names;
  for (const Card_Record &record : run.after.Records())
    names.push_back(record.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SAME", "SAME~2", "SAME~3", "SAME~4"}));
  EXPECT_FALSE(Recover(run.after, false).would_change);
}

} // namespace
