// --reclaim end to end: the live objects move up over the space of deleted
// ones, each keeping its record (but for its address) and its data, with its
// object header sector at its new place; the records of deleted objects go;
// the card checks clean and the files of every disc list as before.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One object of a card, from the top down.
struct Object {
  Card_Record record;
  Bytes data;
};

Object Tool(const std::string &name, std::uint32_t size, std::uint8_t seed, bool deleted = false) {
  Bytes data(size);
  for (std::uint32_t i = 0; i < size; ++i)
    data[i] = static_cast<std::uint8_t>(i * 13 + i / 511 + seed);
  return {Record(2, 0, name, deleted ? 1 : 0), data};
}

Object Disc(const std::string &name, std::uint8_t seed) {
  Bytes image = disc_images::Build_Dfs(400, {{"HELLO", 2, 1000u + seed}, {"GAME", 8, 3000}});
  return {Record(3, 1, name), image};
}

class Reclaim : public Card_Run_Test {
protected:
  // The card with the objects placed from its top down; free_sectors more
  // than the catalogue and the objects need (the card size when 0 is 1 MB).
  static Card_Image Card_Of(const std::vector<Object> &objects, std::uint32_t free_sectors = 0) {
    std::uint32_t size = card_size;
    if (free_sectors != 0) {
      size = 512 + Card_Image::Allocated(64 * static_cast<std::uint32_t>(objects.size())) + 512 * free_sectors;
      for (const Object &object : objects)
        size += 512 + Card_Image::Allocated(static_cast<std::uint32_t>(object.data.size()));
    }
    Card_Image card(size);
    for (const Object &object : objects)
      card.Add_Object(object.record, object.data);
    return card;
  }

  static std::string Key(Card_Record record) {
    record.address = 0;
    std::ostringstream text;
    text << record;
    return text.str();
  }

  // Reclaims the card and compares it with the layout worked out here: the
  // live objects packed from the top of the highest object down, in their
  // order, each with its data and its object header sector.
  void Expect_Reclaimed(const std::vector<Object> &objects, std::uint32_t free_sectors = 0) {
    const Card_Image before = Card_Of(objects, free_sectors);
    before.Write_File(Path("card.img").string());
    std::map<std::string, std::string> files;
    for (const Card_Record &record : before.Records())
      if (record.type == 3 && (record.flags & 1) == 0)
        files[record.name] = Run({"-dcard.img", "--files", record.name}).out;
    for (const auto &[name, listing] : files)
      ASSERT_NE(listing.find("HELLO"), std::string::npos) << listing;

    const Run_Result reclaimed = Run({"-dcard.img", "--reclaim"});
    ASSERT_EQ(reclaimed.status, 0) << reclaimed;
    const Card_Image after = Card_After();
    std::uint32_t top = 0;
    for (const Card_Record &record : before.Records())
      top = std::max(top, record.address + Card_Image::Allocated(record.size));
    std::uint32_t place = top;
    std::uint32_t live = 0;
    std::uint32_t deleted = 0;
    for (std::size_t k = 0; k < objects.size(); ++k) {
      const Card_Record &old = before.Record(static_cast<std::uint32_t>(k));
      if ((old.flags & 1) != 0) {
        ++deleted;
        continue;
      }
      ++live;
      Card_Record moved = old;
      moved.address = place - Card_Image::Allocated(old.size);
      place = moved.address - 512;
      const std::vector<Card_Record> records = after.Records();
      EXPECT_NE(std::find(records.begin(), records.end(), moved), records.end()) << moved << " not listed";
      EXPECT_EQ(after.Bytes(moved.address, Card_Image::Allocated(old.size)),
                before.Bytes(old.address, Card_Image::Allocated(old.size)))
          << moved << ": its data moved wrongly";
      EXPECT_EQ(after.Sector(moved.address - 512), Card_Image::Object_Header_Sector(moved)) << moved;
      if (moved.address != old.address && old.type == 2) {
        EXPECT_NE(reclaimed.out.find("Moving tool '" + old.name + "' from 0x" + Hex8(old.address) + " to 0x" +
                                     Hex8(moved.address)),
                  std::string::npos)
            << reclaimed;
      }
    }
    EXPECT_EQ(after.Entry_Count(), live);
    EXPECT_EQ(after.Free_Pointer(), live == 0 ? top : place);
    EXPECT_NE(reclaimed.out.find("Space gained      : " + std::to_string(after.Free_Pointer() - before.Free_Pointer()) +
                                 " bytes"),
              std::string::npos)
        << reclaimed;
    if (deleted == 0) {
      EXPECT_EQ(after.bytes(), before.bytes()) << "a card with nothing deleted was written";
    }
    const Run_Result checked = Run({"-dcard.img", "--check"});
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_NE(checked.out.find("no findings"), std::string::npos) << checked;
    EXPECT_NE(Run({"-dcard.img", "--recover"}).out.find("nothing to change"), std::string::npos);
    for (const auto &[name, listing] : files)
      EXPECT_EQ(Run({"-dcard.img", "--files", name}).out, listing) << name;
    // Reclaimed once, nothing is left to reclaim.
    const Run_Result again = Run({"-dcard.img", "--reclaim"});
    EXPECT_NE(again.out.find("nothing to reclaim"), std::string::npos) << again;
    EXPECT_EQ(Card_After().bytes(), after.bytes());
  }
};

TEST_F(Reclaim, LiveObjectsMoveUpOverTheSpaceOfDeletedOnes) {
  const struct {
    const char *what;
    std::vector<Object> objects; // from the top down
    std::uint32_t free_sectors;
  } cases[] = {
      {"deleted at the top", {Tool("OLD", 9000, 1, true), Tool("A", 5000, 2), Disc("G", 3), Tool("B", 700, 4)}, 0},
      {"deleted in the middle", {Tool("A", 5000, 2), Tool("OLD", 9000, 1, true), Disc("G", 3), Tool("B", 700, 4)}, 0},
      {"deleted at the bottom", {Tool("A", 5000, 2), Disc("G", 3), Tool("OLD", 9000, 1, true)}, 0},
      {"adjacent deleted objects",
       {Tool("A", 5000, 2), Tool("X", 3000, 5, true), Tool("Y", 1000, 6, true), Disc("G", 3), Tool("B", 700, 4)},
       0},
      // The large tool moves up by 1 KB, far less than its size: in many
      // pieces, each over bytes already copied.
      {"an object larger than the gap above it",
       {Tool("A", 5000, 2), Tool("OLD", 600, 1, true), Tool("BIG", 300000, 7)},
       0},
      {"nothing deleted", {Tool("A", 5000, 2), Disc("G", 3), Tool("B", 700, 4)}, 0},
      {"a nearly full card", {Tool("A", 5000, 2), Tool("OLD", 9000, 1, true), Disc("G", 3), Tool("B", 700, 4)}, 1},
      {"every object deleted", {Tool("X", 3000, 5, true), Tool("Y", 1000, 6, true)}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Expect_Reclaimed(c.objects, c.free_sectors);
  }
}

TEST_F(Reclaim, DryRunPrintsThePlanAndWritesNothing) {
  const Card_Image card = Card_Of({Tool("A", 5000, 2), Tool("OLD", 9000, 1, true), Tool("B", 700, 4)});
  const Run_Result dry = Run_On(card, {"--reclaim", "-n"}, {});
  EXPECT_EQ(dry.status, 0) << dry;
  EXPECT_NE(dry.out.find("Moving tool 'B'"), std::string::npos) << dry;
  EXPECT_NE(dry.out.find("nothing was written"), std::string::npos) << dry;
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Reclaim, RefusesScriptLinesOtherModesAndACardThatIsNotSound) {
  const Card_Image card = Card_Of({Tool("A", 5000, 2), Tool("OLD", 9000, 1, true), Tool("B", 700, 4)});
  const Run_Result lines = Run_On(card, {"--reclaim"}, {"DELETE TOOL A"});
  EXPECT_EQ(lines.status, 1);
  EXPECT_NE(lines.err.find("--reclaim takes no script lines"), std::string::npos) << lines;
  const Run_Result with_check = Run_On(card, {"--reclaim", "--check"}, {});
  EXPECT_EQ(with_check.status, 1);
  EXPECT_NE(with_check.err.find("usage error"), std::string::npos) << with_check;
  Card_Image unsound = card;
  unsound.Put(card.Record(0).address - 512, Bytes(512, 0)); // A's object header sector gone
  const Run_Result refused = Run_On(unsound, {"--reclaim"}, {});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_NE(refused.err.find("the card is not sound"), std::string::npos) << refused;
  EXPECT_EQ(Card_After().bytes(), unsound.bytes());
}

} // namespace
