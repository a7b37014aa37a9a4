// --check: a sound card checks clean, each kind of damage is found, and the
// card is never written.
#include "e2e/card_run_fixture.h"

#include <sys/stat.h>

#include <functional>

namespace {

// The warnings of the error stream (Messages), one string per message
// without "warning: "; any other message is marked unexpected.
std::vector<std::string> Warnings(const std::string &err) {
  std::vector<std::string> warnings;
  for (const std::string &message : Messages(err))
    warnings.push_back(message.rfind("warning: ", 0) == 0 ? message.substr(9) : "<unexpected> " + message);
  return warnings;
}

// Takes a 64-bit value so that an address plus a size past 4G prints whole. The output is "0x" and
// at least eight hex digits, e.g. 0x200000 gives "0x00200000". 24 bytes hold "0x", up to 16 digits
// and the terminator.
std::string Hex8x(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// Adds a damage-free card and a --check runner to the shared fixture; every test here compares the
// image after the run with the one written.
class Card_Check : public Card_Run_Test {
protected:
  // A sound 1 MB card: tools A and C, a deleted tool OLD, a tape, UE 7 and a
  // file, in that catalogue order.
  static Card_Image Sound_Card() {
    // Unlike Sample_Card, there is no FS ROM or DFS disc, so their contents are not checked, and
    // the UE has a name.
    Card_Image card(card_size);
    card.Add_Object(Record(2, 0, "A"), Filled(5000, 0x22));
    card.Add_Object(Record(2, 0, "C"), Filled(100, 0x33));
    card.Add_Object(Record(2, 0, "OLD", 1), Filled(512, 0x34));
    std::vector<std::uint8_t> tape = Filled(600, 0x55);
    // The check reports a tape whose data does not start with 0x2A, so the sound card sets that
    // first byte; one damage later overwrites it.
    tape[0] = 0x2A;
    card.Add_Object(Record(3, 3, "Y"), tape);
    card.Add_Object(Record(4, 7, "UE #7"), Filled(4096, 0x66));
    Card_Record notes = Record(5, 0, "notes");
    notes.load = 0x1900;
    notes.exec = 0x8023;
    card.Add_Object(notes, Filled(1000, 0x77));
    return card;
  }

  // Writes the card to card.img and runs --check with no script lines. Callers read card.img back
  // to prove the run wrote nothing.
  Run_Result Check(const Card_Image &card) { return Run_On(card, {"--check"}, {}); }
};

TEST_F(Card_Check, SoundCardChecksCleanAndIsNotWritten) {
  const Card_Image card = Sound_Card();
  card.Write_File(Path("card.img").string());
  // Equal bytes alone would not show a rewrite of the same contents, so the POSIX modification
  // time is also compared, to the nanosecond.
  struct stat before {};
  ASSERT_EQ(::stat(Path("card.img").c_str(), &before), 0);
  const Run_Result result = Run({"-dcard.img", "--check"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  const std::uint32_t lowest = card.Free_Pointer();
  // The catalogue starts at 512 and holds 6 entries of 64 bytes, so the free space is the lowest
  // object address minus 896. The deleted tool OLD is still counted among the 6 checked objects.
  EXPECT_EQ(result.out, Banner + "\nChecking flash card 'card.img'\n\nFree space        : " +
                            std::to_string(lowest - (512 + 6 * 64)) +
                            " bytes between the catalogue and the lowest object\n"
                            "Deleted objects   : 1024 bytes in 1 object\n\nChecked 6 objects: no findings\n\n");
  struct stat after {};
  ASSERT_EQ(::stat(Path("card.img").c_str(), &after), 0);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(Card_Check, EachKindOfDamageIsFound) {
  struct Damage {
    const char *what;
    std::function<void(Card_Image &)> damage;
    std::vector<std::string> findings;
  };
  // Records of the sound card, in catalogue order: 0 A, 1 C, 2 OLD, 3 Y, 4 UE, 5 notes.
  const Card_Image sound = Sound_Card();
  // Expected addresses and names come from the undamaged card, whatever the damage did. Indexes
  // start at 0, while messages number records from 1: record(1) is "record 2".
  auto record = [&sound](std::uint32_t index) { return sound.Record(index); };
  const std::vector<Damage> table = {
      {"header zeroed",
       [](Card_Image &card) { card.Put(0, Filled(512, 0)); },
       {"the card header has no signature 'TeskuCat' note: the device holds object header sectors of a card whose "
        "header sector was lost: '--recover' rebuilds its header and catalogue (it writes only with '--yes'); "
        "'-f -X' would discard the objects"}},
      {"free pointer beyond the card",
       [](Card_Image &card) { card.Set_Header(card.Entry_Count(), 2 * card_size); },
       {"the free pointer 0x00200000 lies beyond the end of the card (1048576 bytes)"}},
      {"catalogue past the free pointer",
       [](Card_Image &card) { card.Set_Header(20000, card.Free_Pointer()); },
       {"the catalogue of 20000 entries reaches past the free pointer " + Hex8x(sound.Free_Pointer())}},
      {"unknown type and bad name",
       [&](Card_Image &card) {
         // Giving C the type 7 also makes its record differ from the copy in its object header
         // sector, so C yields two findings. The escape byte in A's new name is reported as \x1b.
         Card_Record changed = record(1);
         changed.type = 7;
         card.Set_Record(1, changed);
         changed = record(0);
         changed.name = "A\x1b[2J";
         card.Set_Record(0, changed);
       },
       {"record 1 (tool 'A\\x1b[2J') has a name with bytes that are not printable ASCII",
        "record 2 (unknown object 'C') has the unknown type 7 subtype 0",
        "record 2 (unknown object 'C') differs from the copy in its object header sector (tool 'C' at " +
            Hex8x(record(1).address) + ", 100 bytes)"}},
      {"duplicate live names",
       [&](Card_Image &card) {
         // "a" against "A" must be reported as the same name, so live names are compared
         // regardless of case.
         Card_Record changed = record(1);
         changed.name = "a";
         card.Set_Record(1, changed);
       },
       {"record 2 (tool 'a') has the same name as record 1 (tool 'A')"}},
      {"overlap",
       [&](Card_Image &card) {
         // A now starts 512 bytes above C's address, inside C. The header sector the check looks
         // for, 512 below A's address, is therefore record(1).address, which holds C's data, not a
         // 'TeskuEnt' sector.
         Card_Record changed = record(0);
         changed.address = record(1).address + 512;
         card.Set_Record(0, changed);
       },
       {"record 1 (tool 'A') overlaps record 2 (tool 'C')",
        "record 1 (tool 'A') has no object header sector 'TeskuEnt' at " + Hex8x(record(1).address)}},
      {"unaligned",
       [&](Card_Image &card) {
         // Adding 10 leaves the address off the alignment the check expects. Y also ends 10 bytes
         // higher, running into OLD, which the finding puts just above it.
         Card_Record changed = record(3);
         changed.address += 10;
         card.Set_Record(3, changed);
       },
       {"record 4 (tape 'Y') has the unaligned address " + Hex8x(record(3).address + 10),
        "record 3 (tool 'OLD') overlaps record 4 (tape 'Y')"}},
      {"beyond the end of the card",
       [&](Card_Image &card) {
         // A size of the whole card makes A end at its address plus 1048576; the expected end is
         // summed in 64 bits so that it cannot wrap.
         Card_Record changed = record(0);
         changed.size = card_size;
         card.Set_Record(0, changed);
       },
       {"record 1 (tool 'A') reaches beyond the end of the card, to " +
        Hex8x(std::uint64_t{record(0).address} + card_size)}},
      {"object header sector lost and data damaged",
       [&](Card_Image &card) {
         // Zeroes the 512 bytes before C's data, its object header sector. It also replaces Y's
         // 0x2A first byte with 0x41.
         card.Put(record(1).address - 512, Filled(512, 0));
         card.Put(record(3).address, Filled(1, 0x41));
       },
       {"record 2 (tool 'C') has no object header sector 'TeskuEnt' at " + Hex8x(record(1).address - 512),
        "record 4 (tape 'Y') does not hold raw tape data (it does not start with 0x2A)"}},
      {"a record of type 0 over an object",
       [&](Card_Image &card) {
         // With type 0, the record claims no object, yet the header sector before notes' data
         // still describes file 'notes'.
         Card_Record changed = record(5);
         changed.type = 0;
         card.Set_Record(5, changed);
       },
       {"record 6 (unknown object 'notes') holds no object, but its object header sector at " +
        Hex8x(record(5).address - 512) + " describes file 'notes'"}},
      {"file longer than its size",
       [&](Card_Image &card) {
         // notes holds 1000 bytes, and its size is reported as 1024. A length of 5000 exceeds that
         // and also disagrees with the header sector copy.
         Card_Record changed = record(5);
         changed.length = 5000;
         card.Set_Record(5, changed);
       },
       {"record 6 (file 'notes') has a length of 5000 bytes, more than its size of 1024",
        "record 6 (file 'notes') differs from the copy in its object header sector (file 'notes' at " +
            Hex8x(record(5).address) + ", 1024 bytes)"}},
      // A run that renamed A to B was cut after its journal: the card reads
      // as before, and --check says what --recover would finish.
      {"run cut short after its journal",
       [](Card_Image &card) {
         // The copy is taken before any change. Set_Record renames A to B, Put_Journal records run
         // 4 with the earlier image, and the catalogue sector at 512 is put back from the copy.
         // Only the journal then holds the rename.
         const Card_Image before = card;
         Card_Record renamed = card.Record(0);
         renamed.name = "B";
         card.Set_Record(0, renamed).Put_Journal(4, &before).Put(512, before.Sector(512));
       },
       {"a run was cut short after its catalogue journal (run 4, journal at 0x00004000): its changes to the "
        "catalogue were not written: --recover finishes it"}},
      // A journal of an earlier run, which the catalogue has moved on from,
      // says nothing.
      {"catalogue cut short, an earlier run's journal after it",
       [](Card_Image &card) { card.Put_Journal(2).Set_Header(card.Entry_Count() - 1, card.Free_Pointer()); },
       {"the object header sector at " + Hex8x(record(5).address - 512) +
        " describes file 'notes', which no catalogue record names"}},
      {"catalogue cut short",
       [](Card_Image &card) { card.Set_Header(card.Entry_Count() - 1, card.Free_Pointer()); },
       {"the object header sector at " + Hex8x(record(5).address - 512) +
        " describes file 'notes', which no catalogue record names"}},
  };
  // Each entry damages a fresh sound card so damages never add up. A finding gives status 1, but
  // the "Checked" summary is still printed and the image must stay byte for byte as written.
  for (const Damage &entry : table) {
    Card_Image card = Sound_Card();
    entry.damage(card);
    const Run_Result result = Check(card);
    EXPECT_EQ(result.status, 1) << entry.what << "\n" << result;
    EXPECT_EQ(Warnings(result.err), entry.findings) << entry.what << "\n" << result;
    EXPECT_NE(result.out.find("Checked "), std::string::npos) << entry.what;
    EXPECT_EQ(Card_After().bytes(), card.bytes()) << entry.what;
  }
}

TEST_F(Card_Check, DamagedDiscRomAndTapeDataAreFound) {
  // The ROM is filled with 0x11 and is reported as not a known FS. The disc and the tape are all
  // zero bytes, which gives the disc catalogue error and the missing 0x2A.
  Card_Image card(card_size);
  card.Add_Object(Record(1, 2, "DFS 2.26 (Tesku)"), Filled(16384, 0x11));
  card.Add_Object(Record(3, 1, "BAD"), Filled(2048, 0x00));
  card.Add_Object(Record(3, 3, "T"), Filled(10, 0x00));
  const Run_Result result = Check(card);
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Warnings(result.err),
            (std::vector<std::string>{
                "record 1 (FS #2) holds a ROM image that is not a known FS",
                "record 2 (DFS disc 'BAD') has a drive 0 with the drive error 'drive contents are inconsistent' "
                "note: side 0: the catalogue at sector 0 reaches past the end of the drive",
                "record 3 (tape 'T') does not hold raw tape data (it does not start with 0x2A)"}))
      << result;
  EXPECT_NE(result.out.find("Checked 3 objects: 3 findings"), std::string::npos) << result;
}

// Real ROMs, discs and a tape put on a card by the program itself, then
// renamed and deleted: all of it is sound.
TEST_F(Card_Check, CardFilledFromRealMediaChecksClean) {
  // Needs the real ROM, disc and tape files; without them the test is skipped rather than failed.
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("roms/dfs226.rom", "dfs.rom");
  Copy_Media("roms/adfs130.rom", "adfs.rom");
  Copy_Media("discs/elite.ssd", "elite.ssd");
  Copy_Media("discs/welcome.ssd", "welcome.ssd");
  Copy_Media("discs/pan141.dsd", "pan.dsd");
  Copy_Media("discs/masterwelcome.adl", "master.adl");
  // The tape is kept gzipped and is unpacked through the shell with gzip. The paths are quoted so
  // that they may hold blanks.
  const std::string gunzip =
      "gzip -dc '" + Media_Path("tapes/welcome_b.uef.gz").string() + "' > '" + Path("welcome.uef").string() + "'";
  ASSERT_EQ(std::system(gunzip.c_str()), 0);
  Write_Bytes("tool.bin", Filled(3000, 0x42));
  // On an 8 MB card, ten ADD lines, with DO SHRINK between them, make the 10 objects the check
  // counts. The deleted tool T stays among them, as OLD does on the sound card.
  const Run_Result added =
      Run_On(Card_Image(8 * card_size), {},
             {"ADD FS 0 dfs.rom", "ADD FS 0 adfs.rom", "ADD DFS DISC N ELITE elite.ssd", "ADD DFS DISC I PAN pan.dsd",
              "ADD ADFS DISC I MASTER master.adl", "ADD TAPE WTAPE welcome.uef", "ADD TOOL T tool.bin", "DO SHRINK",
              "ADD DFS DISC N WELCOME welcome.ssd", "ADD DFS DISC I PANSHRUNK pan.dsd",
              "ADD ADFS DISC I MASTERSHRUNK master.adl"});
  ASSERT_EQ(added.status, 0) << added;
  // RENAME and DELETE each get a run of their own, since neither shares a run with ADD.
  ASSERT_EQ(Run({"-dcard.img", "-c", "RENAME MEDIUM ELITE ELITE2"}).status, 0);
  ASSERT_EQ(Run({"-dcard.img", "-c", "DELETE TOOL T"}).status, 0);
  const Run_Result result = Run({"-dcard.img", "--check"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "") << result;
  EXPECT_NE(result.out.find("Checked 10 objects: no findings"), std::string::npos) << result;
}

TEST_F(Card_Check, TakesNoScriptLines) {
  // A script line alongside --check is a usage error. rfind(..., 0) == 0 tests that the error
  // stream starts with that message.
  const Run_Result result = Run_On(Sound_Card(), {"--check"}, {"DELETE TOOL A"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err.rfind("\nTeskuio: usage error: --check takes no script lines\n", 0), 0u) << result;
}

} // namespace
