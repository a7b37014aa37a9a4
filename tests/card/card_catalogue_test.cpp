/*
 * Checks Card_Catalogue on card images built in memory and written to a file. The tests cover
 * reading records into entries, the derived object area, the listing, the order in which Commit
 * writes records back, the dirty flag, placing objects through Object_Space, the fatal errors of
 * damaged catalogues, and lookups by key. Each test builds a Card_Image, writes it with Write_File
 * and loads it through Loaded the way a run does. What Commit or List prints is captured from
 * standard output.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "card/card_catalogue.h"
#include "card/object_space.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card_test_support.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"
#include "support/card_image_builder.h"

namespace {

// 0x40000 bytes; where no header is set, Area_Top is this size. DamagedCataloguesStopTheRun uses a
// 64 KiB card of its own.
constexpr std::uint32_t card_size = 256 * 1024;

class CardCatalogue : public Card_File_Test {
protected:
  // Reads header and catalogue of the card file as a run does.
  struct Loaded {
    Card_Device device;
    Card_Header header;
    Card_Catalogue catalogue;
    // The members are built in declaration order, so the header is read from the device before the
    // catalogue uses it; the catalogue's records start at offset 512.
    explicit Loaded(const std::string &path)
        : device(path), header(device), catalogue(device, header, 512, header.entry_count()) {}
  };

  // Commits quietly.
  static void Commit(Loaded &run) {
    testing::internal::CaptureStdout();
    // The 1 matches the Put_Journal(1, ...) that CommitSortsAndWritesEveryRecord expects on the
    // card.
    run.catalogue.Commit(run.header, 1);
    testing::internal::GetCapturedStdout();
  }
};

// A count of zero must read nothing: the catalogue is given a device on a file that does not
// exist, and that device is never opened.
TEST_F(CardCatalogue, EmptyCatalogueReadsNothing) {
  Card_Image card(card_size);
  card.Set_Header(0, 0x30000);
  card.Write_File(Path("card"));
  Card_Device device(Path("card"));
  Card_Header header(device);
  Card_Device nowhere(Path("missing"));
  Card_Catalogue catalogue(nowhere, header, 512, 0);
  EXPECT_EQ(nowhere.requests().opens, 0u);
  // With no objects, the lowest address is the free pointer and the span is zero; Catalogue_End is
  // the catalogue start plus 0 * 64.
  EXPECT_EQ(catalogue.lowest(), 0x30000u);
  EXPECT_EQ(catalogue.span(), 0u);
  EXPECT_EQ(catalogue.free_pointer(), 0x30000u);
  EXPECT_EQ(catalogue.Area_Top(), 0x30000u);
  EXPECT_EQ(catalogue.Catalogue_End(), 512u);
  testing::internal::CaptureStdout();
  catalogue.List();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCatalogue listing :\n\n<no entries>\n");
}

TEST_F(CardCatalogue, ReadsEveryKindAndDerivesTheObjectArea) {
  Card_Image card(card_size);
  card.Set_Header(0, 0x30000); // objects end below the card's top
  // Add_Object returns the record as stored, with the address and size it was given.
  const std::vector<Card_Record> added = {
      card.Add_Object({.type = 1, .subtype = 9}, Bytes(16384, 1)),
      card.Add_Object({.type = 2, .name = "T"}, Bytes(5000, 2)),
      card.Add_Object({.type = 3, .subtype = 1, .flags = 1, .name = "GAMES"}, Bytes(1024, 3)),
      card.Add_Object({.type = 5, .name = "F", .load = 0x1900, .exec = 0x8023}, Bytes(1000, 4)),
      card.Add_Object({.type = 7, .subtype = 4, .name = "odd"}, Bytes(10, 5)),
  };
  card.Write_File(Path("card"));
  Loaded run(Path("card"));
  const Card_Catalogue &catalogue = run.catalogue;
  ASSERT_EQ(catalogue.entry_count(), added.size());
  EXPECT_EQ(catalogue.lowest(), card.Free_Pointer());
  EXPECT_EQ(catalogue.free_pointer(), card.Free_Pointer());
  EXPECT_EQ(catalogue.Area_Top(), 0x30000u);
  // Each object sits above a 512-byte header sector: 0x30000 - 0x4000 = 0x2c000, then 0x2c000 -
  // 0x200 - 0x1400 = 0x2aa00. The free pointer is the lowest object's header sector, 0x29a00 -
  // 0x200 = 0x29800, so the span is 0x6800.
  EXPECT_EQ(catalogue.span(), 0x30000u - card.Free_Pointer());
  EXPECT_EQ(catalogue.Catalogue_End(), 512u + 5 * 64);
  for (std::size_t i = 0; i < added.size(); ++i) {
    const Catalogue_Entry &entry = *catalogue.entries()[i];
    EXPECT_EQ(entry.type, added[i].type);
    EXPECT_EQ(entry.subtype, added[i].subtype);
    EXPECT_EQ(entry.flags, added[i].flags);
    EXPECT_EQ(entry.address, added[i].address);
    EXPECT_EQ(entry.size, added[i].size);
    EXPECT_EQ(entry.name, added[i].name);
  }
  // Only type 5 records carry a file length and load and exec addresses.
  const auto &file = dynamic_cast<const Catalogue_Entry_File &>(*catalogue.entries()[3]);
  EXPECT_EQ(file.file_length, 1000u);
  EXPECT_EQ(file.load_address, 0x1900);
  EXPECT_EQ(file.exec_address, 0x8023);

  testing::internal::CaptureStdout();
  catalogue.List();
  // Allocation rounds up to 512: 5000 bytes is 0x1388 used in 0x1400, leaving 0x78 idle. The type
  // 7 kind is listed like any other, and the nameless type 1 entry ends with a bare space.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nCatalogue listing :\n\n"
            "01 09 00 0002c000 + 00004000 (00004000 used + 00000000 idle) \n"
            "02 00 00 0002aa00 + 00001400 (00001388 used + 00000078 idle) T\n"
            "03 01 01 0002a400 + 00000400 (00000400 used + 00000000 idle) GAMES\n"
            "05 00 00 00029e00 + 00000400 (000003e8 used + 00000018 idle) F\n"
            "07 04 00 00029a00 + 00000200 (0000000a used + 000001f6 idle) odd\n");
}

// Writing back keeps every record, the ones of unknown kinds too, in the
// catalogue's order.
TEST_F(CardCatalogue, CommitSortsAndWritesEveryRecord) {
  struct Case {
    std::vector<Card_Record> records; // as on the card
    std::vector<std::size_t> order;   // indexes into records, as written
  };
  // The expected orders cover these rules. Type ascends, including the kinds 0, 9 and 255. Subtype
  // decides for types 1 and 4, and name decides before subtype for type 3. For equal names, the
  // record with flags 1 goes first. A shorter name that is a prefix goes ahead of longer ones.
  const Case cases[] = {
      {{{.type = 5, .name = "f"},
        {.type = 1, .subtype = 2},
        {.type = 3, .subtype = 1, .name = "d"},
        {.type = 2, .name = "t"}},
       {1, 3, 2, 0}},
      {{{.type = 1, .subtype = 9}, {.type = 1, .subtype = 3}}, {1, 0}},
      {{{.type = 4, .subtype = 200, .name = "a"}, {.type = 4, .subtype = 7, .name = "b"}}, {1, 0}},
      {{{.type = 2, .name = "beta"}, {.type = 2, .name = "ALPHA"}}, {1, 0}},
      {{{.type = 2, .name = "same"}, {.type = 2, .flags = 1, .name = "SAME"}}, {1, 0}},
      {{{.type = 3, .subtype = 1, .name = "B"}, {.type = 3, .subtype = 3, .name = "A"}}, {1, 0}},
      {{{.type = 9, .subtype = 1, .name = "z"}, {.type = 0, .name = "y"}, {.type = 255, .name = "x"}}, {1, 0, 2}},
      {{{.type = 2, .name = "a_"}, {.type = 2, .name = "A"}, {.type = 2, .name = "a["}}, {1, 2, 0}},
  };
  for (const Case &c : cases) {
    Card_Image card(card_size);
    std::vector<Card_Record> stored;
    for (const Card_Record &record : c.records)
      stored.push_back(card.Add_Object(record, Bytes(100, 0x31)));
    // Junk in the parts of the records that are written as zero.
    for (std::uint32_t i = 0; i < stored.size(); ++i)
      card.Put(512 + 64 * i + 12, {0xDE, 0xAD, 0xBE, 0xEF});
    card.Write_File(Path("card"));
    {
      Loaded run(Path("card"));
      // A rename to the entry's own name changes no record's contents, so the written order is the
      // only difference from the card as read.
      run.catalogue.Rename_Entry(*run.catalogue.entries()[0], run.catalogue.entries()[0]->name);
      Commit(run);
      EXPECT_FALSE(run.catalogue.dirty());
    }
    Card_Image expected = card;
    for (std::uint32_t i = 0; i < c.order.size(); ++i)
      expected.Set_Record(i, stored[c.order[i]]);
    // The expected image also holds the journal that a Commit with 1 leaves, built against the
    // card as it was.
    expected.Put_Journal(1, &card);
    const Card_Image written = Card_Image::Read_File(Path("card"));
    // Run ids are left out of the byte comparison; the first stored name tells which case failed.
    EXPECT_EQ(written.Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes()) << stored[0].name;
    EXPECT_EQ(written.Records(), expected.Records());
  }
}

TEST_F(CardCatalogue, ChangesMarkTheCatalogueDirty) {
  Card_Image card(card_size);
  card.Add_Object({.type = 2, .name = "T"}, Bytes(600, 1));
  card.Write_File(Path("card"));
  Loaded run(Path("card"));
  Card_Catalogue &catalogue = run.catalogue;
  EXPECT_FALSE(catalogue.dirty());

  Catalogue_Entry &tool = *catalogue.entries()[0];
  // Deleting is a change like any other: it marks the catalogue dirty until the next Commit clears
  // the flag.
  catalogue.Mark_Deleted(tool);
  EXPECT_TRUE(tool.deleted());
  EXPECT_TRUE(catalogue.dirty());
  Commit(run);
  EXPECT_FALSE(catalogue.dirty());
  // A change after a Commit marks the catalogue dirty again.
  catalogue.Rename_Entry(tool, "NEW");
  EXPECT_EQ(tool.name, "NEW");
  EXPECT_TRUE(catalogue.dirty());

  // New objects go directly below the free pointer, each above its header sector.
  const std::uint32_t free_pointer = catalogue.free_pointer();
  // The space needed for both objects: 1000 rounds up to 1024 and 4096 stays 4096, each plus a
  // 512-byte header sector, giving 1536 + 4608.
  Object_Space space(catalogue, run.device, 1536 + 4608);
  auto disc = std::make_unique<Catalogue_Entry_DFS_Disc>();
  disc->size = 1000;
  Catalogue_Entry &placed = space.Place_Object(catalogue, std::move(disc));
  // The 1000-byte object takes the 1024 bytes right below the free pointer, and its header sector
  // takes the next 512, where the new free pointer lands.
  EXPECT_EQ(placed.address, free_pointer - 1024);
  EXPECT_EQ(catalogue.free_pointer(), free_pointer - 1536);
  auto ue = std::make_unique<Catalogue_Entry_UE>();
  ue->size = 4096;
  // The second object starts right below the first one's header sector.
  EXPECT_EQ(space.Place_Object(catalogue, std::move(ue)).address, free_pointer - 1536 - 4096);
  EXPECT_EQ(catalogue.free_pointer(), space.New_Free_Pointer());
  EXPECT_EQ(catalogue.entry_count(), 3u);
  EXPECT_EQ(catalogue.Catalogue_End(), 512u + 3 * 64);
  // The object area as read does not change.
  EXPECT_EQ(catalogue.lowest(), free_pointer);
  EXPECT_EQ(catalogue.Area_Top(), card_size);

  std::vector<std::string> names;
  catalogue.For_Each_Entry([&](const Catalogue_Entry &entry) { names.push_back(entry.name); });
  // Placed entries were given no names, so they list as empty.
  EXPECT_EQ(names, (std::vector<std::string>{"NEW", "", ""}));
}

TEST_F(CardCatalogue, DamagedCataloguesStopTheRun) {
  struct Case {
    const char *what;
    std::uint32_t count, free_pointer;
    std::vector<Card_Record> records;
    const char *message;
  };
  // Every "Flash card catalogue" message is expected with the recovery note; the read failure is
  // expected with a note naming the file's end instead.
  const char *const inconsistent = "Flash card catalogue is inconsistent with free pointer";
  // It is followed by a note that names the way out.
  const std::string inconsistent_note = "'--check' tells what is wrong, changing nothing; '--recover' rebuilds the "
                                        "catalogue from the objects (it writes only with '--yes')";
  // The cases trace these numbers. 2048 - 512 is 1536, not 1024. 256 - 512 falls below zero.
  // 0xfffff200 + 0x1000 passes 2^32. 0xffffffff wraps when rounded up to 512. 512 + 20 * 64 = 1792
  // passes 1024. 0x04000000 * 64 is exactly 2^32.
  const Case cases[] = {
      {"lowest object at 2048, header says 1024", 1, 1024, {{.type = 2, .address = 2048, .size = 512}}, inconsistent},
      {"header below an object that is not the lowest",
       2,
       0x8000,
       {{.type = 2, .address = 0x8200, .size = 512}, {.type = 2, .address = 0x7000, .size = 512}},
       inconsistent},
      {"object header sector would lie below address 0",
       1,
       0xfffffe00u,
       {{.type = 2, .address = 256, .size = 512}},
       inconsistent},
      {"a record of zeros", 2, 0x8000, {{.type = 2, .address = 0x8200, .size = 512}, {}}, inconsistent},
      {"object reaching past 4 GB",
       1,
       0xfffff000u,
       {{.type = 2, .address = 0xfffff200u, .size = 0x1000}},
       "Flash card catalogue entry 0 reaches beyond the 4 GB card address range"},
      {"size that wraps when rounded up",
       1,
       0x8000,
       {{.type = 2, .address = 0x8200, .size = 0xffffffffu}},
       "Flash card catalogue entry 0 reaches beyond the 4 GB card address range"},
      {"catalogue reaching past the free pointer",
       20,
       1024,
       {},
       "Flash card catalogue of 20 entries reaches past the free pointer"},
      {"count times 64 beyond 32 bits",
       0x04000000u,
       0xffffffffu,
       {},
       "Flash card catalogue of 67108864 entries reaches past the free pointer"},
      {"count of a card much larger than this one",
       1000000,
       0xfffffe00u,
       {},
       "failed to read from flash card @    10000 +      200"},
  };
  for (const Case &c : cases) {
    Card_Image card(64 * 1024);
    card.Set_Header(c.count, c.free_pointer);
    for (std::uint32_t i = 0; i < c.records.size(); ++i)
      card.Set_Record(i, c.records[i]);
    // The last case: records that are consistent up to the card's end.
    if (c.records.empty() && c.count == 1000000)
      for (std::uint32_t i = 0; i < (64 * 1024 - 512) / 64; ++i)
        card.Set_Record(i, {.type = 2, .address = 0xfffffe00u + 512, .size = 0});
    card.Write_File(Path("card"));
    // The rfind with position 0 is a starts-with test that chooses which note the fatal message
    // must carry.
    EXPECT_TRUE(Stops_With([&] { Loaded run(Path("card")); },
                           Fatal_Message(c.message, std::string(c.message).rfind("Flash card catalogue", 0) == 0
                                                        ? inconsistent_note
                                                        : "'" + Path("card") + "' ends at 00010000")))
        << c.what;
  }
}

} // namespace

namespace {

// Lookups by key follow the catalogue's current order through appends,
// renames and the sort of a flush, and compare names without regard to case.
TEST_F(CardCatalogue, LookupsByKeyFollowTheCurrentOrder) {
  Card_Image card(card_size);
  card.Add_Object({.type = 2, .name = "edit"}, Bytes(100, 1));
  card.Add_Object({.type = 3, .subtype = 1, .name = "GAMES"}, Bytes(100, 2));
  card.Add_Object({.type = 2, .flags = 1, .name = "EDIT"}, Bytes(100, 3));
  card.Add_Object({.type = 1, .subtype = 2}, Bytes(100, 4));
  card.Write_File(Path("card"));
  Loaded loaded(Path("card"));
  Card_Catalogue &catalogue = loaded.catalogue;
  const Card_Catalogue::Entry_List &entries = catalogue.entries();
  auto lookup = [&catalogue](std::uint8_t type, std::uint8_t subtype, const std::string &name) {
    Catalogue_Entry pattern;
    pattern.type = type;
    pattern.subtype = subtype;
    pattern.name = name;
    return catalogue.Entries_Keyed_Like(pattern);
  };
  using Found = std::vector<Catalogue_Entry *>;
  // Names match regardless of case, and the EDIT entry with flags 1 is found too, in catalogue
  // order.
  EXPECT_EQ(lookup(2, 0, "Edit"), (Found{entries[0].get(), entries[2].get()}));
  EXPECT_EQ(lookup(3, 2, "games"), (Found{entries[1].get()})); // subtypes are the caller's to compare
  // For type 1 the subtype is the key and the name is ignored: subtype 3 matches nothing.
  EXPECT_EQ(lookup(1, 2, "any name"), (Found{entries[3].get()}));
  EXPECT_EQ(lookup(1, 3, ""), Found{});

  auto added = std::make_unique<Catalogue_Entry_Tool>();
  added->type = 2;
  added->name = "eDiT";
  Object_Space space(catalogue, loaded.device, 512 + 512);
  Catalogue_Entry &appended = space.Place_Object(catalogue, std::move(added));
  catalogue.Rename_Entry(*entries[0], "OTHER");
  // The renamed entry drops out of the EDIT lookup, and the appended entry is found after the
  // entries that were read.
  EXPECT_EQ(lookup(2, 0, "EDIT"), (Found{entries[2].get(), &appended}));
  EXPECT_EQ(lookup(2, 0, "other"), (Found{entries[0].get()}));
  catalogue.Rename_Entry(*entries[0], "edit");
  EXPECT_EQ(lookup(2, 0, "EDIT"), (Found{entries[0].get(), entries[2].get(), &appended}));

  catalogue.Sort(); // deleted before live, then by name
  const Found sorted = lookup(2, 0, "edit");
  ASSERT_EQ(sorted.size(), 3u);
  // EDIT, the entry with flags 1, counts as deleted, so the sort puts it first among the three.
  EXPECT_TRUE(sorted[0]->deleted());
  // The lookup must return its results in the same order as the sorted entry list.
  for (std::size_t k = 1; k < sorted.size(); ++k)
    EXPECT_LT(std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.get() == sorted[k - 1]; }),
              std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.get() == sorted[k]; }));
}

} // namespace
