// --recover: cards made unreadable in every way we could think of get every
// object back, with the names and deleted flags that survived; without --yes
// nothing is written, and the objects themselves are never written.
#include "e2e/card_run_fixture.h"

#include <algorithm>
#include <functional>
#include <strings.h>

namespace {

std::string Hex8x(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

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

  // The card before T4 was renamed and T7 deleted.
  static Card_Image Unchanged_Card() {
    Card_Image card = Used_Card();
    Card_Record record = card.Record(4);
    record.name = "T4";
    card.Set_Record(4, record);
    record = card.Record(7);
    record.flags = 0;
    return card.Set_Record(7, record);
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
      // A run that renamed T4 and deleted T7 was cut while it wrote the
      // catalogue: its journal keeps the rename and the deletion that the
      // copies lack, and the catalogue's first sector is still the old one.
      {"catalogue torn, journal kept",
       [&](Card_Image &card) {
         const Card_Image before = Unchanged_Card();
         card.Put_Journal(3, &before).Put(512, before.Sector(512));
       },
       records},
      // Damage that no run leaves: the journal does not describe it.
      {"catalogue zeroed, journal kept", [&](Card_Image &card) { card.Put_Journal(3).Put(512, Filled(13 * 64, 0)); },
       copies},
      {"catalogue torn, journal naming an object that is not there",
       [&](Card_Image &card) {
         const Card_Image before = Unchanged_Card();
         Card_Record moved = card.Record(0);
         moved.address += 512;
         card.Set_Record(0, moved).Put_Journal(3, &before).Put(512, before.Sector(512));
         card.Set_Record(0, records[0]);
       },
       Unchanged_Card().Records()},
  };
  for (const Damage &entry : table) {
    Card_Image card = Used_Card();
    entry.damage(card);
    const Run_Result dry = Run_On(card, {"--recover"}, {});
    EXPECT_EQ(dry.status, 0) << entry.what << "\n" << dry;
    EXPECT_TRUE(dry.out.find("Nothing written: add --yes") != std::string::npos ||
                dry.out.find("nothing to change, nothing written") != std::string::npos)
        << entry.what << "\n"
        << dry;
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
  const Card_Image before = Used_Card();
  Card_Image card = before;
  card.Add_Object(Record(2, 0, "NEW1"), Filled(3000, 0x91));
  card.Add_Object(Record(2, 0, "NEW2"), Filled(100, 0x92));
  Card_Record renamed = card.Record(1);
  renamed.name = "T1B";
  card.Set_Record(1, renamed);
  const std::uint32_t journal = card.Journal_Place(&before);
  card.Put_Journal(7, &before);
  const std::vector<Card_Record> records = card.Records();
  const std::uint32_t free_pointer = card.Free_Pointer();
  card.Put(0, before.Sector(0)).Put(512, before.Bytes(512, 1024));

  // The card opens as it was, with a warning; a run that would write on top
  // of the cut one stops before it writes.
  const Run_Result listed = Run_On(card, {"-l"}, {});
  EXPECT_EQ(listed.status, 0) << listed;
  const std::string cut = "a run was cut short after its catalogue journal (run 7, journal at " + Hex8x(journal) +
                          "): the objects it added are on the card, but not in its catalogue";
  EXPECT_EQ(Messages(listed.err), std::vector<std::string>{"warning: " + cut + ": --recover finishes it"}) << listed;
  Write_Bytes("tool.bin", Filled(700, 0x93));
  const Run_Result added = Run({"-dcard.img", "-c", "ADD TOOL OTHER tool.bin"});
  EXPECT_EQ(added.status, 1) << added;
  EXPECT_EQ(Messages(added.err),
            std::vector<std::string>{"fatal error: " + cut + ": run --recover first, which finishes it"})
      << added;
  EXPECT_EQ(Card_After().bytes(), card.bytes());

  const Run_Result result = Run({"-dcard.img", "--recover", "--yes"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("Journal           : run 7 at " + Hex8x(journal) +
                            ", 15 objects, of a run cut short, which is finished\n"),
            std::string::npos)
      << result;
  EXPECT_NE(result.out.find("15 objects, 12 kept, 3 from the journal, 0 restored, 0 dropped"), std::string::npos)
      << result;
  EXPECT_EQ(Card_After().Records(), Sorted(records)) << result;
  EXPECT_EQ(Card_After().Free_Pointer(), free_pointer);
  EXPECT_EQ(Run({"-dcard.img", "--check"}).status, 0);
  EXPECT_EQ(Run({"-dcard.img", "-c", "ADD TOOL OTHER tool.bin"}).status, 0);
}

// A journal that names one new object twice is not one a run wrote: it is
// not used, and the card, which is sound, needs nothing.
TEST_F(Card_Recover, AJournalNamingANewObjectTwiceIsNotUsed) {
  const Card_Image before = Used_Card();
  Card_Image card = before;
  const Card_Record added = card.Add_Object(Record(2, 0, "NEW"), Filled(700, 0x99));
  card.Set_Record(card.Entry_Count(), added).Set_Header(card.Entry_Count() + 1, card.Free_Pointer());
  card.Put_Journal(5, &before).Put(0, before.Sector(0)).Put(512, before.Bytes(512, 1024));
  const Run_Result result = Run_On(card, {"--recover", "--yes"}, {});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("names objects that are not on the card; not used"), std::string::npos) << result;
  EXPECT_NE(result.out.find("nothing to change, nothing written"), std::string::npos) << result;
  EXPECT_EQ(Card_After().bytes(), card.bytes());
  EXPECT_EQ(Run({"-dcard.img", "--check"}).status, 0);
}

TEST_F(Card_Recover, EmptyCardAndUsage) {
  const Run_Result empty = Run_On(Card_Image(card_size), {"--recover", "--yes"}, {});
  EXPECT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(Card_After().bytes(), Card_Image(card_size).bytes());
  EXPECT_NE(empty.out.find("nothing to change, nothing written"), std::string::npos) << empty;
  // A device that holds no card at all is left alone.
  const Run_Result blank = Run_On(Card_Image(std::vector<std::uint8_t>(card_size, 0)), {"--recover", "--yes"}, {});
  EXPECT_EQ(blank.status, 0) << blank;
  EXPECT_NE(blank.out.find("no card and nothing to recover: nothing written"), std::string::npos) << blank;
  EXPECT_EQ(Card_After().bytes(), std::vector<std::uint8_t>(card_size, 0));

  const Run_Result lines = Run_On(Card_Image(card_size), {"--recover"}, {"DELETE TOOL A"});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.err.rfind("\nTeskuio: usage error: --recover takes no script lines\n", 0), 0u) << lines;
  const Run_Result yes = Run_On(Card_Image(card_size), {"--yes"}, {"DELETE TOOL A"});
  EXPECT_EQ(yes.status, 1);
  EXPECT_EQ(yes.err.rfind("\nTeskuio: usage error: --yes only goes with --recover, or with -f and -x or -X\n", 0), 0u)
      << yes;
}

} // namespace

namespace {

// Discarding a card's contents leaves its old objects in free space, and
// its old records after the new catalogue used to stay too: recovery must
// still see the card as it is, and a sound card never changes.
TEST_F(Card_Recover, ACardThatWentThroughDiscardRecoversToItself) {
  for (const char *name : {"a.bin", "b.bin", "c.bin"})
    Write_Bytes(name, Filled(200 * 1024, static_cast<std::uint8_t>(name[0])));
  Write_Bytes("z.bin", Filled(50 * 1024, 0x5A));
  Write_Bytes("card.img", Filled(4 << 20, 0));
  ASSERT_EQ(
      Run({"-dcard.img", "-X", "-f", "-c", "ADD TOOL A a.bin", "-c", "ADD TOOL B b.bin", "-c", "ADD TOOL C c.bin"})
          .status,
      0);
  ASSERT_EQ(Run({"-dcard.img", "-f", "-c", "ADD TOOL Z z.bin"}).status, 0);
  const Card_Image sound = Card_After();
  EXPECT_EQ(Run({"-dcard.img", "--check"}).status, 0);
  const Run_Result dry = Run({"-dcard.img", "--recover"});
  EXPECT_NE(dry.out.find("1 objects, 1 kept, 0 from the journal, 0 restored, 0 dropped"), std::string::npos) << dry;
  EXPECT_NE(dry.out.find("nothing to change, nothing written"), std::string::npos) << dry;
  const Run_Result yes = Run({"-dcard.img", "--recover", "--yes"});
  EXPECT_EQ(yes.status, 0) << yes;
  EXPECT_EQ(Card_After().bytes(), sound.bytes());
  // With the header lost as well, the journal still knows the card.
  Card_Image lost = sound;
  lost.Put(0, Filled(512, 0)).Write_File(Path("card.img").string());
  ASSERT_EQ(Run({"-dcard.img", "--recover", "--yes"}).status, 0);
  EXPECT_EQ(Card_After().Records(), sound.Records());
  EXPECT_EQ(Card_After().Free_Pointer(), sound.Free_Pointer());
}

} // namespace

namespace {

// A renamed object's copy still holds the name it was added with; when a
// new object took that name and the catalogue is lost, both copies come
// back, and two live objects of one kind and name are never written: the
// older one is renamed.
TEST_F(Card_Recover, TwoCopiesWithOneNameAreNeverWrittenAsTwoLiveObjects) {
  Card_Image card = Used_Card(); // T4 was renamed RENAMED
  card.Add_Object(Record(2, 0, "T4"), Filled(800, 0x44));
  card.Put(512, Filled(14 * 64, 0));
  const Run_Result result = Run_On(card, {"--recover", "--yes"}, {});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("to 'T4~2', since another object has its name"), std::string::npos) << result;
  std::vector<std::string> names;
  for (const Card_Record &record : Card_After().Records())
    if (record.type == 2 && (record.name == "T4" || record.name == "T4~2"))
      names.push_back(record.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"T4", "T4~2"}));
  EXPECT_EQ(Run({"-dcard.img", "--check"}).status, 0);
}

} // namespace
