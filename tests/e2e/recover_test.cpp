// --recover: cards made unreadable in every way we could think of get every
// object back, with the names and deleted flags that survived; without --yes
// nothing is written, and the objects themselves are never written.
#include "e2e/card_run_fixture.h"

#include <algorithm>
#include <functional>
#include <strings.h>

namespace {

class Card_Recover : public Card_Run_Test {
protected:
  // Ten tools, a tape, UE 3 and a file. Tool T4 was renamed to RENAMED and
  // T7 deleted after they were added, so their header sector copies still
  // hold the old name and a live flag.
  static Card_Image Used_Card() {
    Card_Image card(card_size);
    for (int k = 0; k < 10; ++k)
      card.Add_Object(Record(2, 0, "T" + std::to_string(k)),
                      Filled(static_cast<std::size_t>(700 * (k + 1)), static_cast<std::uint8_t>(k)));
    std::vector<std::uint8_t> tape = Filled(900, 0x55);
    tape[0] = 0x2A;
    card.Add_Object(Record(3, 3, "TAPE"), tape);
    card.Add_Object(Record(4, 3, "UE #3"), Filled(4096, 0x66));
    Card_Record file = Record(5, 0, "notes");
    file.load = 0x1900;
    file.exec = 0x8023;
    card.Add_Object(file, Filled(1000, 0x77));
    Card_Record renamed = card.Record(4);
    renamed.name = "RENAMED";
    card.Set_Record(4, renamed);
    Card_Record deleted = card.Record(7);
    deleted.flags = 1;
    card.Set_Record(7, deleted);
    return card;
  }

  // The records in the order the program writes a catalogue: by type, then
  // by number or name without regard to case, deleted before live.
  static std::vector<Card_Record> Sorted(std::vector<Card_Record> records) {
    std::sort(records.begin(), records.end(), [](const Card_Record &a, const Card_Record &b) {
      if (a.type != b.type)
        return a.type < b.type;
      if (a.type == 1 || a.type == 4) {
        if (a.subtype != b.subtype)
          return a.subtype < b.subtype;
      } else if (const int order = strcasecmp(a.name.c_str(), b.name.c_str()); order != 0) {
        return order < 0;
      }
      return (a.flags & 1) > (b.flags & 1);
    });
    return records;
  }

  // The records as the header sector copies hold them.
  static std::vector<Card_Record> Copies(const Card_Image &card) {
    std::vector<Card_Record> records;
    for (const Card_Record &record : card.Records())
      records.push_back(Card_Record::Decode(card.Sector(record.address - 512).data() + 16));
    return records;
  }
};

TEST_F(Card_Recover, EveryDamagedCardGetsEveryObjectBack) {
  const Card_Image used = Used_Card();
  const std::vector<Card_Record> records = used.Records();
  std::vector<Card_Record> copies = Copies(used);
  struct Damage {
    const char *what;
    std::function<void(Card_Image &)> damage;
    std::vector<Card_Record> expected; // in any order
  };
  // The first five records (T0 to T4) survive a cut after five entries.
  std::vector<Card_Record> cut = copies;
  std::copy(records.begin(), records.begin() + 5, cut.begin());
  // A torn catalogue: record 9 written over record 0, so T9 is listed twice
  // and T0 is gone; T0 comes back under the name of its copy.
  std::vector<Card_Record> torn = records;
  torn[0] = copies[0];
  const std::vector<Damage> table = {
      {"header zeroed", [](Card_Image &card) { card.Put(0, Filled(512, 0)); }, records},
      {"catalogue zeroed", [&](Card_Image &card) { card.Put(512, Filled(13 * 64, 0)); }, copies},
      {"catalogue cut short, records after it kept", [&](Card_Image &card) { card.Set_Header(5, card.Free_Pointer()); },
       records},
      {"catalogue cut short, records after it lost",
       [&](Card_Image &card) {
         card.Set_Header(5, card.Free_Pointer());
         card.Put(512 + 5 * 64, Filled(8 * 64, 0));
       },
       cut},
      {"count too large", [&](Card_Image &card) { card.Set_Header(20000, card.Free_Pointer()); }, records},
      {"free pointer lost", [&](Card_Image &card) { card.Set_Header(13, 0x12345); }, records},
      {"torn catalogue", [&](Card_Image &card) { card.Set_Record(0, card.Record(9)); }, torn},
      // The journal keeps the rename and the deletion that the copies lack.
      {"catalogue zeroed, journal kept", [&](Card_Image &card) { card.Put_Journal(3).Put(512, Filled(13 * 64, 0)); },
       records},
      {"catalogue zeroed, journal naming an object that is not there",
       [&](Card_Image &card) {
         Card_Record moved = card.Record(0);
         moved.address += 512;
         card.Set_Record(0, moved).Put_Journal(3).Put(512, Filled(13 * 64, 0));
       },
       copies},
      // A run writes every object into its journal once: one that names a
      // new object twice is not used, and the card keeps its catalogue.
      {"journal naming a new object twice",
       [&](Card_Image &card) {
         const std::vector<std::uint8_t> header = card.Sector(0);
         const std::vector<std::uint8_t> catalogue = card.Bytes(512, 1024);
         const Card_Record added = card.Add_Object(Record(2, 0, "NEW"), Filled(700, 0x99));
         card.Set_Record(card.Entry_Count(), added).Set_Header(card.Entry_Count() + 1, card.Free_Pointer());
         card.Put_Journal(5).Put(0, header).Put(512, catalogue);
       },
       records},
  };
  for (const Damage &entry : table) {
    Card_Image card = Used_Card();
    entry.damage(card);
    const Run_Result dry = Run_On(card, {"--recover"}, {});
    EXPECT_EQ(dry.status, 0) << entry.what << "\n" << dry;
    EXPECT_NE(dry.out.find("Nothing written"), std::string::npos) << entry.what << "\n" << dry;
    EXPECT_EQ(Card_After().bytes(), card.bytes()) << entry.what;

    const Run_Result result = Run({"-dcard.img", "--recover", "--yes"});
    ASSERT_EQ(result.status, 0) << entry.what << "\n" << result;
    const Card_Image after = Card_After();
    EXPECT_EQ(after.Records(), Sorted(entry.expected)) << entry.what << "\n" << result;
    EXPECT_EQ(after.Free_Pointer(), used.Free_Pointer()) << entry.what;
    // Nothing from the lowest object up was written.
    const std::uint32_t lowest = used.Free_Pointer();
    EXPECT_EQ(after.Bytes(lowest, card_size - lowest), card.Bytes(lowest, card_size - lowest)) << entry.what;

    const Run_Result check = Run({"-dcard.img", "--check"});
    EXPECT_EQ(check.status, 0) << entry.what << "\n" << check;
  }
}

TEST_F(Card_Recover, ObjectsOfARunStoppedBeforeItsHeaderAreKept) {
  // The run wrote two new objects and its catalogue, but the header still
  // holds the old count and free pointer.
  Card_Image card = Used_Card();
  const std::vector<std::uint8_t> old_header = card.Sector(0);
  card.Add_Object(Record(2, 0, "NEW1"), Filled(3000, 0x91));
  card.Add_Object(Record(2, 0, "NEW2"), Filled(100, 0x92));
  const std::vector<Card_Record> records = card.Records();
  const std::uint32_t free_pointer = card.Free_Pointer();
  card.Put(0, old_header);
  const Run_Result result = Run_On(card, {"--recover", "--yes"}, {});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(Card_After().Records(), Sorted(records)) << result;
  EXPECT_EQ(Card_After().Free_Pointer(), free_pointer);
}

TEST_F(Card_Recover, ObjectsOfARunStoppedAfterItsJournalAreKeptAsItMeantThem) {
  // The run wrote two new objects and its journal, which also renames T1,
  // but neither its catalogue nor its header.
  Card_Image card = Used_Card();
  const std::vector<std::uint8_t> old_header = card.Sector(0);
  const std::vector<std::uint8_t> old_catalogue = card.Bytes(512, 1024);
  card.Add_Object(Record(2, 0, "NEW1"), Filled(3000, 0x91));
  card.Add_Object(Record(2, 0, "NEW2"), Filled(100, 0x92));
  Card_Record renamed = card.Record(1);
  renamed.name = "T1B";
  card.Set_Record(1, renamed).Put_Journal(7);
  const std::vector<Card_Record> records = card.Records();
  const std::uint32_t free_pointer = card.Free_Pointer();
  card.Put(0, old_header).Put(512, old_catalogue);

  const Run_Result result = Run_On(card, {"--recover", "--yes"}, {});
  ASSERT_EQ(result.status, 0) << result;
  char journal[64];
  std::snprintf(journal, sizeof journal, "Journal           : run 7 at 0x%08x, 15 objects\n", free_pointer);
  EXPECT_NE(result.out.find(journal), std::string::npos) << result;
  EXPECT_EQ(Card_After().Records(), Sorted(records)) << result;
  EXPECT_EQ(Card_After().Free_Pointer(), free_pointer);
}

TEST_F(Card_Recover, EmptyCardAndUsage) {
  const Run_Result empty = Run_On(Card_Image(card_size), {"--recover", "--yes"}, {});
  EXPECT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(Card_After().bytes(), Card_Image(card_size).bytes());
  EXPECT_NE(empty.out.find("0 objects, 0 restored, 0 dropped"), std::string::npos) << empty;

  const Run_Result lines = Run_On(Card_Image(card_size), {"--recover"}, {"DELETE TOOL A"});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.err.rfind("\nTeskuio: usage error: --recover takes no script lines\n", 0), 0u) << lines;
  const Run_Result yes = Run_On(Card_Image(card_size), {"--yes"}, {"DELETE TOOL A"});
  EXPECT_EQ(yes.status, 1);
  EXPECT_EQ(yes.err.rfind("\nTeskuio: usage error: --yes only goes with --recover, or with -f and -x or -X\n", 0), 0u)
      << yes;
}

} // namespace
