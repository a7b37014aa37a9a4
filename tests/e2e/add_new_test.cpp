// ADD and NEW on card images: the bytes every object type puts on the card,
// real ROMs, tapes and disc images, and the refusals.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace disc_images;

// Adds two helpers to Card_Run_Test: reading one stored object back through its catalogue record,
// and unpacking gzip media into the working directory with the system's gzip.
class Add_New : public Card_Run_Test {
protected:
  // The stored object of the record named name (type byte type).
  Bytes Object(const Card_Image &card, std::uint8_t type, const std::string &name, std::uint8_t subtype = 0) const {
    // The first record that matches wins. A subtype of 0 matches any subtype, so a record is found
    // by type and name alone unless a caller asks for a subtype.
    for (const Card_Record &r : card.Records())
      if (r.type == type && r.name == name && (subtype == 0 || r.subtype == subtype))
        return card.Bytes(r.address, r.type == 5 ? r.length : r.size);
    // A missing object fails the test but still returns, with no bytes, so the caller's own
    // comparison fails as well instead of reading past the catalogue.
    ADD_FAILURE() << "no object named " << name;
    return {};
  }

  // Decompresses a gzip file of the media folder into the working directory.
  void Gunzip(const std::string &relative, const std::string &name) const {
    // gzip -d decompresses and -c writes to standard output, leaving the .gz file in place. The
    // shell redirects that output into the named file of the working directory.
    const std::string command = "gzip -dc '" + Media_Path(relative).string() + "' > '" + Path(name).string() + "'";
    // An ASSERT here ends only this helper. The calling test goes on after a failed unpack, though
    // the test has already failed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

// Records compare in any order: the program sorts the catalogue it writes.
std::multiset<std::string> Record_Set(const Card_Image &card) {
  // Each record is rendered with its stream operator. Two cards are equal here when they print the
  // same records, each counted as often as it occurs.
  std::multiset<std::string> set;
  for (const Card_Record &r : card.Records()) {
    std::ostringstream text;
    text << r;
    set.insert(text.str());
  }
  return set;
}

Bytes Zirva_Rom() {
  // 16384 bytes, the size the FS refusal below requires of a filing-system ROM image, all 0x11
  // apart from the name.
  Bytes rom(16384, 0x11);
  // Six bytes are copied: the five letters and the terminating zero of the string literal.
  std::memcpy(rom.data() + 9, "ZIRVA", 6);
  return rom;
}

TEST_F(Add_New, EveryObjectTypeLandsAsItsBytesBelowTheFreePointer) {
  // Build_Dfs(3, ...) gives three sectors, 768 bytes. Cutting the image to 600 bytes leaves its
  // last sector short. The expected object below pads it back to 768 bytes with 0xE5.
  Bytes disc = Build_Dfs(3, {{"A", 2, 40}}); // a sound drive, cut short of its last sector
  disc.resize(600);
  // Each pattern has its own seed, so no two objects hold the same bytes and an object stored in
  // the wrong place fails the byte comparison.
  const Bytes tool = pattern(5000, 1), ue = pattern(4096, 2), file = pattern(1000, 3), zirva = pattern(700, 4),
              rom = Zirva_Rom();
  // The stored tape is compared not with this file but with the four bytes given to the expected
  // card below.
  const Bytes uef = {'U', 'E', 'F', ' ', 'F',  'i', 'l', 'e',  '!',  0, 10, 0, 0x00, 0x01,
                     3,   0,   0,   0,   0x2A, 'A', 'B', 0x10, 0x01, 1, 0,  0, 0,    9};
  Write_Bytes("tool.bin", tool);
  Write_Bytes("ue.bin", ue);
  Write_Bytes("file.bin", file);
  Write_Bytes("zirva.bin", zirva);
  Write_Bytes("d.ssd", disc);
  Write_Bytes("z.rom", rom);
  Write_Bytes("t.uef", uef);
  const Card_Image card(card_size);
  const Run_Result result =
      Run_On(card, {},
             {"ADD TOOL EDIT tool.bin", "ADD UE 7 ue.bin", "ADD FILE LOADER FF1900 FF8023 file.bin",
              "ADD ZIRVA DISC Z zirva.bin", "ADD DFS DISC N D d.ssd", "ADD FS 0 z.rom", "ADD TAPE T t.uef"});
  ASSERT_EQ(result.status, 0) << result;
  // The record keeps 16 bits of each address: FF in the top byte is dropped,
  // with a warning.
  EXPECT_EQ(Messages(result.err),
            (std::vector<std::string>{
                "warning: line 3.1: load address FF1900 is stored as 1900: its high bits are dropped "
                "note: the card keeps 16 bits of a file's load and exec addresses; writing 1900 says the same "
                "without this warning",
                "warning: line 3.1: exec address FF8023 is stored as 8023: its high bits are dropped "
                "note: the card keeps 16 bits of a file's load and exec addresses; writing 8023 says the same "
                "without this warning"}));
  // The "Adding" lines are matched as one block between the section markers, so a missing, extra
  // or reordered line fails. The FS is reported under the name taken from the ROM, since the
  // script gives it none.
  EXPECT_NE(result.out.find("\n- Executing commands\nAdding tool 'EDIT'\nAdding UE 'UE #7'\nAdding file 'LOADER'\n"
                            "Adding ZIRVA disc 'Z'\nAdding DFS disc 'D'\nAdding FS 'ZIRVA X.YZ (Tesku)'\n"
                            "Adding tape 'T'\n- Executing done\n"),
            std::string::npos)
      << result;

  // The expected card gets the same objects in the same order as the script, because each object
  // is placed below the one added before it.
  Card_Image expected(card_size);
  expected.Add_Object(Record(2, 0, "EDIT"), tool);
  expected.Add_Object(Record(4, 7, "UE #7"), ue);
  Card_Record loader = Record(5, 0, "LOADER");
  // Only the low 16 bits of FF1900 and FF8023 are kept, as the two warnings say.
  loader.load = 0x1900;
  loader.exec = 0x8023;
  expected.Add_Object(loader, file);
  expected.Add_Object(Record(3, 4, "Z"), zirva);
  Bytes stored_disc = disc;
  // The 600 bytes are padded to 768 with 0xE5, making up the three whole sectors the image was
  // built with.
  stored_disc.resize(768, 0xE5);
  expected.Add_Object(Record(3, 1, "D"), stored_disc);
  // ADD FS 0 leaves the number to recognition, so the expected record holds the subtype and name
  // the program should derive from this ROM.
  expected.Add_Object(Record(1, 12, "ZIRVA X.YZ (Tesku)"), rom);
  // The converted tape ends in 0x7A, as the real converted tapes of the gzip test below do.
  expected.Add_Object(Record(3, 3, "T"), {0x2A, 'A', 'B', 0x7A});
  const Card_Image after = Card_After();
  // Three checks together cover the written card without depending on the order of the records:
  // sector 0, the records as a set, and every byte from the free pointer to the card's end.
  EXPECT_EQ(after.Sector(0), expected.Sector(0));
  EXPECT_EQ(Record_Set(after), Record_Set(expected));
  // The expected free pointer marks the lowest byte used by the objects and their header sectors.
  const std::uint32_t low = expected.Free_Pointer();
  EXPECT_EQ(after.Bytes(low, card_size - low), expected.Bytes(low, card_size - low));
}

TEST_F(Add_New, DuplicatesAreRefusedBeforeTheCardIsWritten) {
  Write_Bytes("t.raw", {0x2A, 1});
  Write_Bytes("d.ssd", Build_Dfs(2, {}));
  // Names clash across object types and letter case: disc 'x' clashes with tape X, and ADFS disc
  // 'a' with DFS disc A. GAMES already exists on the sample card.
  const struct {
    std::vector<std::string> script;
    std::string message;
  } cases[] = {
      {{"ADD TAPE X t.raw", "ADD DFS DISC N x d.ssd"}, "line 2.1: a DFS disc named 'x' already exists"},
      {{"NEW DFS DISC A 100K", "NEW ADFS DISC a 100K"}, "line 2.1: an ADFS disc named 'a' already exists"},
      {{"NEW DFS DISC GAMES 100K"}, "line 1.1: a DFS disc named 'GAMES' already exists"},
  };
  for (const auto &c : cases) {
    // Each case gets a fresh sample card. Card_After must equal it, so a refused run has written
    // nothing, not even the objects of its earlier lines.
    const Card_Image card = Sample_Card();
    const Run_Result result = Run_On(card, {}, c.script);
    EXPECT_EQ(result.status, 1) << result;
    // Each refusal must be the only message: fatal, followed by the shared name-taken note.
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: " + c.message + Name_Taken_Note});
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
  // The tool OLD of the sample card is deleted: its name is free again.
  const Run_Result result = Run_On(Sample_Card(), {}, {"ADD TOOL old t.raw"});
  // Status 0 is the whole check: the deleted tool's name, given here in lower case, no longer
  // blocks the ADD.
  EXPECT_EQ(result.status, 0) << result;
}

TEST_F(Add_New, RealRomsAreRecognisedOrRefused) {
  // The test needs the media folder of real ROMs. Without it the test is skipped, not failed.
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  // Seven ROMs that recognition must know. Their order matters, because the checks below map
  // subtype 81 to the first, 82 to the second, and so on to 87.
  const char *known[] = {"dnfs120", "dfs226", "adfs130", "dfs224", "adfs150", "dfs245", "adfs203"};
  std::vector<std::string> script;
  for (const char *rom : known) {
    Copy_Media(std::string("roms/") + rom + ".rom", std::string(rom) + ".rom");
    script.push_back(std::string("ADD FS 0 ") + rom + ".rom");
  }
  // These three are copied for later use. Two are ROMs that recognition does not know, and one has
  // the wrong size. The refusals below use them.
  for (const char *rom : {"adfs153", "wddfs153", "dfs090"})
    Copy_Media(std::string("roms/") + rom + ".rom", std::string(rom) + ".rom");
  // An explicit number, here 100 or 101, skips recognition. The unknown ROMs are stored anyway,
  // named "<unknown FS>".
  script.push_back("ADD FS 100 adfs153.rom");
  script.push_back("ADD FS 101 wddfs153.rom");
  Run_Result result = Run_On(Card_Image(card_size), {}, script);
  ASSERT_EQ(result.status, 0) << result;
  const Card_Image after = Card_After();
  // Maps each subtype to its record's name. Two records sharing a subtype leave a single entry, so
  // the map then differs from expected_names.
  std::map<int, std::string> names;
  for (const Card_Record &r : after.Records()) {
    names[r.subtype] = r.name;
    // Recognised ROMs have subtypes 81 to 87, which gives rows 1 to 7. For example, subtype 83
    // gives row 3, which is known[2], "adfs130". Any other subtype falls back to known[0], and its
    // byte comparison then fails.
    const int row = r.subtype - 80;
    const std::string file = r.subtype == 100   ? "adfs153.rom"
                             : r.subtype == 101 ? "wddfs153.rom"
                                                : std::string(known[row >= 1 && row <= 7 ? row - 1 : 0]) + ".rom";
    // Each stored FS is its ROM file, byte for byte.
    EXPECT_EQ(after.Bytes(r.address, r.size), Read_Bytes(file)) << file;
  }
  const std::map<int, std::string> expected_names = {
      {81, "DNFS 1.20"}, {82, "DFS 2.26"},  {83, "ADFS 1.30"},     {84, "DFS 2.24"},      {85, "ADFS 1.50"},
      {86, "DFS 2.45"},  {87, "ADFS 2.03"}, {100, "<unknown FS>"}, {101, "<unknown FS>"},
  };
  EXPECT_EQ(names, expected_names);

  // The message, then (but for a wrong number, which it names) the note
  // that says what to do.
  const struct {
    // Each refusal is run alone on an empty card.
    const char *line;
    std::string message;
  } refusals[] = {
      {"ADD FS 0 adfs153.rom", "line 1.1: FS file not recognized as any known FS note: FS 0 asks Teskuio to "
                               "recognise the ROM among the filing systems it knows ('--help' lists them); a ROM it "
                               "does not know goes on the card under a number that none of them has, e.g. 'ADD FS "
                               "13 adfs153.rom'"},
      {"ADD FS 0 wddfs153.rom", "line 1.1: FS file not recognized as any known FS note: FS 0 asks Teskuio to "
                                "recognise the ROM among the filing systems it knows ('--help' lists them); a ROM "
                                "it does not know goes on the card under a number that none of them has, e.g. 'ADD "
                                "FS 13 wddfs153.rom'"},
      {"ADD FS 2 dfs226.rom", "line 1.1: FS number incorrect (specified 2, detected 82)"},
      {"ADD FS 0 dfs090.rom", "line 1.1: FS file size should be exactly 16K note: 'dfs090.rom' holds 8192 bytes; "
                              "a filing-system ROM image holds 16384. Another ROM or a program goes on the card as "
                              "a tool: ADD TOOL <name> dfs090.rom"},
  };
  for (const auto &r : refusals) {
    // result is reused from the run above, which is why it is not const.
    result = Run_On(Card_Image(card_size), {}, {r.line});
    EXPECT_EQ(result.status, 1) << result;
    // The status is 1, and the single message is fatal: the refusal, with its note where one is
    // given.
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: " + r.message});
  }
}

// Tapes as they are distributed, gzip-compressed, give the same object as
// their unpacked files; a damaged stream stops the run on its line.
TEST_F(Add_New, RealGzipTapesAreConvertedLikeTheirUnpackedFiles) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  for (const char *tape : {"welcome_b", "welcome_master1"}) {
    SCOPED_TRACE(tape);
    // Copy_Media and Gunzip both take the path inside the media folder, so the packed and the
    // unpacked tape come from the same file.
    const std::string gz = std::string("tapes/") + tape + ".uef.gz";
    Copy_Media(gz, "t.uef.gz");
    Gunzip(gz, "t.uef");
    Run_Result result = Run_On(Card_Image(4 * card_size), {}, {"ADD TAPE PACKED t.uef.gz", "ADD TAPE PLAIN t.uef"});
    ASSERT_EQ(result.status, 0) << result;
    // A sound tape raises no warning at all.
    EXPECT_EQ(result.err, "");
    const Card_Image after = Card_After();
    const Bytes converted = Object(after, 3, "PLAIN");
    // More than 1000 bytes keeps a near-empty conversion from passing the equality checks. Every
    // converted tape here starts with 0x2A and ends with 0x7A.
    ASSERT_GT(converted.size(), 1000u);
    EXPECT_EQ(converted.front(), 0x2A);
    EXPECT_EQ(converted.back(), 0x7A);
    // The gzip tape must convert to the very same object as its unpacked file.
    EXPECT_EQ(Object(after, 3, "PACKED"), converted);

    // The converted data, added again as a raw tape, plain or compressed, is
    // stored unchanged.
    Write_Bytes("raw.tape", converted);
    // gzip -n leaves the original name and time out of the header, and -c writes to standard
    // output.
    const std::string pack = "gzip -nc '" + Path("raw.tape").string() + "' > '" + Path("raw.tape.gz").string() + "'";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    // Data already in the card's tape form is stored as given, whether it comes from a raw file or
    // through gzip.
    result = Run_On(Card_Image(4 * card_size), {}, {"ADD TAPE W raw.tape", "ADD TAPE Z raw.tape.gz"});
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(Object(Card_After(), 3, "W"), converted);
    EXPECT_EQ(Object(Card_After(), 3, "Z"), converted);

    // Cut short: nothing is written.
    Bytes cut = Read_Bytes("t.uef.gz");
    // Only half of the compressed file is kept, so the gzip stream ends early.
    cut.resize(cut.size() / 2);
    Write_Bytes("cut.uef.gz", cut);
    const Card_Image card = Sample_Card();
    result = Run_On(card, {}, {"ADD TAPE W t.uef", "ADD TAPE C cut.uef.gz"});
    EXPECT_EQ(result.status, 1) << result;
    // The expected text includes the line break and the prefix with which the long message is
    // wrapped.
    EXPECT_EQ(result.err, Error_Text("fatal error", "line 2.1: gzip-compressed tape file 'cut.uef.gz' is\nTeskuio: "
                                                    "truncated"));
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

// Files of the original image and of the stored object must agree, in any
// order; a file that the original image cuts short need only be a prefix of
// the stored one.
void Expect_Same_Files(const std::vector<File> &original, const std::vector<File> &stored, const std::string &what) {
  // An empty original would leave the loop below with nothing to check, so it fails at once.
  EXPECT_FALSE(original.empty()) << what;
  EXPECT_EQ(original.size(), stored.size()) << what;
  for (const File &file : original) {
    // find_if takes the first stored file of that name. A name that is missing is reported, and
    // the loop goes on with the next file.
    const auto copy = std::find_if(stored.begin(), stored.end(), [&](const File &f) { return f.name == file.name; });
    if (copy == stored.end()) {
      ADD_FAILURE() << what << ": " << file.name << " is missing";
      continue;
    }
    // Load, exec and length must agree exactly, even when the bytes need only be a prefix.
    EXPECT_EQ(std::tie(copy->load, copy->exec, copy->length), std::tie(file.load, file.exec, file.length))
        << what << ": " << file.name;
    // The size check comes first, so std::equal never reads past the end of the stored bytes.
    EXPECT_TRUE(copy->bytes.size() >= file.bytes.size() &&
                std::equal(file.bytes.begin(), file.bytes.end(), copy->bytes.begin()))
        << what << ": " << file.name << " differs";
  }
}

TEST_F(Add_New, EveryFileOfRealDiscImagesSurvivesProcessing) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  // Each image is stored under its own file name, so Object can find it again by the name it was
  // read from.
  const char *dfs_single[] = {"welcome.ssd", "elite.ssd", "bem-demo.ssd", "savedisc.ssd", "oddjob.ssd", "pi.ssd"};
  const char *adfs[] = {"masterwelcome.adl", "armeval1.adl"};
  std::vector<std::string> adds;
  for (const char *disc : dfs_single) {
    Copy_Media(std::string("discs/") + disc, disc);
    adds.push_back(std::string("ADD DFS DISC N ") + disc + " " + disc);
  }
  Copy_Media("discs/pan141.dsd", "pan141.dsd");
  // The double-sided DFS image goes in with the lacing indicator I.
  adds.push_back("ADD DFS DISC I pan141.dsd pan141.dsd");
  for (const char *disc : adfs) {
    Copy_Media(std::string("discs/") + disc, disc);
    adds.push_back(std::string("ADD ADFS DISC I ") + disc + " " + disc);
  }
  // Each list of DO lines comes before the same ADD lines. The last list combines three options.
  // SCOPED_TRACE names each run by its last DO line.
  const std::vector<std::vector<std::string>> option_lines = {
      {"DO NONE"}, {"DO SHRINK"}, {"DO COMPACT"}, {"DO BLOWUP 200K"}, {"DO SHRINK", "DO COMPACT", "DO BLOWUP 150K"}};
  for (const std::vector<std::string> &options : option_lines) {
    SCOPED_TRACE(options.back());
    std::vector<std::string> script = options;
    script.insert(script.end(), adds.begin(), adds.end());
    const Run_Result result = Run_On(Card_Image(8 * card_size), {}, script);
    ASSERT_EQ(result.status, 0) << result;
    const Card_Image after = Card_After();
    for (const char *disc : dfs_single) {
      const Bytes original = Read_Bytes(disc);
      Expect_Same_Files(Read_Dfs(original), Read_Dfs(Object(after, 3, disc)), disc);
    }
    // The original is de-interlaced in units of 2560 bytes and its drives are split at 204800
    // bytes. The stored object is read with the split that Read_Dfs_Drives uses by default.
    const Bytes pan = Deinterlace(Read_Bytes("pan141.dsd"), 2560);
    Expect_Same_Files(Read_Dfs_Drives(pan, 204800), Read_Dfs_Drives(Object(after, 3, "pan141.dsd")), "pan141");
    for (const char *disc : adfs) {
      // ADFS originals are de-interlaced in units of 4096 bytes. The stored object is read as it
      // is, so it must already be de-interlaced.
      const Bytes original = Deinterlace(Read_Bytes(disc), 4096);
      Expect_Same_Files(Read_Adfs(original), Read_Adfs(Object(after, 3, disc)), disc);
    }
  }
}

TEST_F(Add_New, SizeMessagesTellHowTheImageChanged) {
  // 40 tracks of each side, interlaced: stored as two full sides.
  Write_Bytes("half.dsd", Bytes(204800, 0));
  Write_Bytes("small.ssd", Build_Dfs(800, {{"A", 2, 300}}, 10));
  // DO SHRINK stands between the ADD lines. HALF comes before it and is blown up to two full
  // sides, from 204800 to 409600 bytes. S comes after it and is shrunk.
  const Run_Result result = Run_On(Card_Image(4 * card_size), {},
                                   {"ADD DFS DISC I HALF half.dsd", "DO SHRINK", "ADD DFS DISC N S small.ssd"});
  ASSERT_EQ(result.status, 0) << result;
  // S shrinks to 1024 bytes, four sectors: the file of 300 bytes that starts at sector 2 ends in
  // sector 3.
  EXPECT_NE(result.out.find("Adding DFS disc 'HALF'\n<blown up from 204800 to 409600 bytes, 204800 more>\n"
                            "Adding DFS disc 'S'\n<shrunk from 2560 to 1024 bytes, 1536 less>\n"),
            std::string::npos)
      << result;
}

TEST_F(Add_New, DriveErrorsAndDroppedBytesAreReported) {
  // Five 3-sector DFS drives back to back: only four are processed.
  Bytes five;
  // Each drive is 3 sectors, 768 bytes, so the five drives make 3840 bytes.
  for (std::uint32_t d = 0; d < 5; ++d) {
    const Bytes drive = Build_Dfs(3, {{"F" + std::to_string(d), 2, 256}});
    five.insert(five.end(), drive.begin(), drive.end());
  }
  Write_Bytes("five.ssd", five);
  Write_Bytes("bad.ssd", Bytes(1024, 0)); // a catalogue of 0 sectors
  const Run_Result result = Run_On(
      Card_Image(card_size), {},
      {"DO COMPACT", "ADD DFS DISC N FIVE five.ssd", "ADD DFS DISC N BAD bad.ssd", "ADD DFS DISC N GOOD five.ssd"});
  ASSERT_EQ(result.status, 0) << result;
  // Compared after Unwrapped, so the expected text does not depend on where the message lines
  // break.
  const std::string err = Unwrapped(result.err);
  EXPECT_EQ(err, " warning: line 2.1: only 4 drives of the disc image are processed, the last 768 bytes are dropped\n"
                 " warning: line 3.1: drive processing ignored due to drive error 'drive contents are inconsistent' note: side "
      "0: the catalogue at sector 0 reaches past the end of the drive\n"
                 " warning: line 4.1: only 4 drives of the disc image are processed, the last 768 bytes are dropped\n");
  const Card_Image after = Card_After();
  // Only the first four drives are stored: 4 × 768 = 3072 bytes. The last 768 bytes are dropped,
  // as the warning says.
  EXPECT_EQ(Object(after, 3, "FIVE"), Bytes(five.begin(), five.begin() + 4 * 768));
  // The drive error leaves BAD unprocessed: its 1024 zero bytes are stored whole, even under DO
  // COMPACT.
  EXPECT_EQ(Object(after, 3, "BAD"), Bytes(1024, 0));
}

TEST_F(Add_New, ForeignDiscIsStoredDeinterlacedAfterADriveError) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("discs/cpm1.dsd", "cpm1.dsd");
  const Run_Result result = Run_On(Card_Image(card_size), {}, {"DO SHRINK", "ADD DFS DISC I CPM cpm1.dsd"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_NE(result.err.find("line 2.1: drive processing ignored due to drive error"), std::string::npos) << result;
  EXPECT_EQ(Object(Card_After(), 3, "CPM"), Deinterlace(Read_Bytes("cpm1.dsd"), 2560));
}

// An image that is not what its ADD line says is stored as it is, but not
// silently; one that only makes sense interlaced suggests I. Sound images
// keep their quiet output.
TEST_F(Add_New, ImagesThatFailTheDriveCheckAreReportedAndStoredAsTheyAre) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("discs/cpm1.dsd", "cpm1.dsd");
  Copy_Media("discs/pan141.dsd", "pan141.dsd");
  Copy_Media("discs/elite.ssd", "elite.ssd");
  // elite.ssd is added twice. As an ADFS disc it fails the check, and as the DFS disc SOUND it
  // adds nothing to the error output. PANI, with I, is sound as well.
  const Run_Result result =
      Run_On(Card_Image(4 * card_size), {},
             {"ADD DFS DISC N CPM cpm1.dsd", "ADD ADFS DISC N ELITE elite.ssd", "ADD DFS DISC N PAN pan141.dsd",
              "ADD DFS DISC N SOUND elite.ssd", "ADD DFS DISC I PANI pan141.dsd"});
  ASSERT_EQ(result.status, 0) << result;
  const std::string err = Unwrapped(result.err);
  const std::string failed = "drive check failed with drive error ";
  EXPECT_EQ(err, " warning: line 1.1: " + failed +
                     "'some drive data is missing', disc image stored as it is; it checks sound neither way, "
                     "but a file named 'cpm1.dsd' is most likely interlaced, use lacing indicator I if it is note: "
                     "side 1: a file at sector 822 lies beyond the end of the image\n" +
                     " warning: line 2.1: " + failed +
                     "'drive contents are inconsistent', disc image stored as it is note: drive 0: the free space "
                     "map at sector 0 reaches past the end of the drive\n" +
                     " warning: line 3.1: " + failed +
                     "'some drive data is missing', disc image stored as it is; as an interlaced image it "
                     "checks sound, use lacing indicator I note: side 1: a file at sector 728 lies beyond the end "
                     "of the image\n");
  const Card_Image after = Card_After();
  EXPECT_EQ(Object(after, 3, "CPM"), Read_Bytes("cpm1.dsd"));
  EXPECT_EQ(Object(after, 3, "PAN"), Read_Bytes("pan141.dsd"));
}

// A double-sided 40-track image as other tools write it (200K, the tracks
// of the sides alternating): with I, side 1's drive is found where
// de-interlacing puts it, and the processed object holds both drives one
// after the other.
TEST_F(Add_New, InterlacedFortyTrackImagesAreProcessedSideBySide) {
  const Bytes side0 = Build_Dfs(400, {{"ZERO", 10, 700}, {"GAP", 40, 300}});
  const Bytes side1 = Build_Dfs(400, {{"ONE", 100, 3000}, {"EMPTY", 112, 0}});
  // The two sides alternate in units of 2560 bytes, the same unit Deinterlace is given below.
  Write_Bytes("forty.dsd", Interlace_Sides(side0, side1, 2560));
  const Run_Result result =
      Run_On(Card_Image(4 * card_size), {},
             {"ADD DFS DISC I AS_IT_IS forty.dsd", "DO SHRINK", "ADD DFS DISC I SHRUNK forty.dsd"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  // Without DO the image becomes two full sides, 409600 bytes. After DO SHRINK it is 5376 bytes,
  // which is 21 sectors of 256 bytes.
  EXPECT_NE(result.out.find("Adding DFS disc 'AS_IT_IS'\n<blown up from 204800 to 409600 bytes, 204800 more>\n"
                            "Adding DFS disc 'SHRUNK'\n<shrunk from 204800 to 5376 bytes, 199424 less>\n"),
            std::string::npos)
      << result;
  const Card_Image after = Card_After();
  const Bytes whole = Object(after, 3, "AS_IT_IS");
  EXPECT_EQ(whole, Deinterlace(Read_Bytes("forty.dsd"), 2560));
  const Bytes shrunk = Object(after, 3, "SHRUNK");
  // The whole object is read with its drives split at 204800 bytes. The shrunk one must yield the
  // same files.
  EXPECT_EQ(Read_Dfs_Drives(shrunk), Read_Dfs_Drives(whole, 204800));
  // The shrunk object holds 7 sectors of side 0, then 14 of side 1, read from byte 7 × 256 on.
  // That makes 21 sectors, the 5376 bytes of the shrink message.
  EXPECT_EQ(Dfs_Sectors(shrunk), 2u + 3 + 2);
  EXPECT_EQ(Dfs_Sectors(shrunk, 7 * 256), 2u + 12);
}

TEST_F(Add_New, HostFileYieldingFewerBytesThanMeasuredStopsTheRun) {
  // A sysfs attribute reports a size of 4096 but reads back shorter, like a
  // file that shrank after its line was read.
  const std::string shrinking = "/sys/power/state";
  // file_size throws on a missing path, hence the exists check. A size of 0 then skips the test.
  const auto size = std::filesystem::exists(shrinking) ? std::filesystem::file_size(shrinking) : 0;
  if (size != 4096)
    GTEST_SKIP() << shrinking << " does not report a size of 4096";
  // UE, TOOL and TAPE each read the host file, and each must stop on the short read.
  for (const std::string &line : {"ADD UE 1 " + shrinking, "ADD TOOL T " + shrinking, "ADD TAPE T " + shrinking}) {
    const Card_Image card = Sample_Card();
    const Run_Result result = Run_On(card, {}, {line});
    EXPECT_EQ(result.status, 1) << result;
    // The message carries no line number, unlike the refusals of the script lines.
    EXPECT_EQ(result.err, Error_Text("fatal error", "cannot read file '" + shrinking + "'")) << line;
    // The run stops before writing, so the sample card stays byte for byte as it was.
    EXPECT_EQ(Card_After().bytes(), card.bytes()) << line;
  }
}

TEST_F(Add_New, NewDiscsHoldEmptyStructuresAndFillBytes) {
  const Run_Result result =
      Run_On(Card_Image(2 * card_size), {}, {"NEW DFS DISC A 300K", "NEW DFS DISC B 1K", "NEW ADFS DISC C 640K"});
  ASSERT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("Creating DFS disc 'A'\nCreating DFS disc 'B'\nCreating ADFS disc 'C'\n"),
            std::string::npos)
      << result;
  const Card_Image after = Card_After();
  // DFS: one catalogue per side of at most 200K, 0xE5 everywhere else.
  Bytes a = Build_Dfs(800, {});
  const Bytes a1 = Build_Dfs(400, {});
  a.insert(a.end(), a1.begin(), a1.end());
  EXPECT_EQ(Object(after, 3, "A"), a);
  EXPECT_EQ(Object(after, 3, "B"), Build_Dfs(4, {}));
  // ADFS: the map and the root directory, then 0xE5. The disc identifier is
  // random, so it and the map's check byte are taken from the object.
  Bytes c = Build_Adfs(2560);
  // The map gets a single free run that starts at sector 7 and reaches the last sector, 2553
  // sectors in all.
  Adfs_Map(c, 2560, {{7, 2560 - 7}});
  const Bytes stored = Object(after, 3, "C");
  ASSERT_EQ(stored.size(), c.size());
  // Copying these three bytes from the stored object first lets the comparison below cover every
  // other byte.
  for (std::size_t at : {std::size_t{256 + 251}, std::size_t{256 + 252}, std::size_t{256 + 255}})
    c[at] = stored[at];
  EXPECT_EQ(stored, c);
}

} // namespace
