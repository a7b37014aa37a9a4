// Whole runs on card images: the order of the output, the card information,
// -f, -x and -l, and that the card is written only at the end of a run.
#include "e2e/card_run_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

using Run_Sequence = Card_Run_Test;

TEST_F(Run_Sequence, CommentsOnlyPrintsTheCardAndLeavesItAlone) {
  const Card_Image card = Sample_Card();
  const Run_Result result = Run_On(card, {}, {"# nothing", "DO SHRINK"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, Banner + Reading + Sample_Info() + Finished);
  EXPECT_EQ(result.err, Error_Text("warning", "no commands to execute"));
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Run_Sequence, ListsTheCatalogueWithEveryField) {
  const Card_Image card = Sample_Card();
  const Run_Result result = Run_On(card, {"-l"}, {"#"});
  EXPECT_EQ(result.status, 0) << result;
  const std::uint32_t top = card_size;
  // Each object lies directly below the one added before it.
  const std::uint32_t fs = top - 16384, a = fs - 512 - 5120, c = a - 512 - 512, old = c - 512 - 512,
                      games = old - 512 - 1024, y = games - 512 - 1024, ue = y - 512 - 4096, notes = ue - 512 - 1024;
  const std::string listing = "\nCatalogue listing :\n\n"
                              "01 05 00 " +
                              Hex8(fs) +
                              " + 00004000 (00004000 used + 00000000 idle) \n"
                              "02 00 00 " +
                              Hex8(a) +
                              " + 00001400 (00001388 used + 00000078 idle) A\n"
                              "02 00 00 " +
                              Hex8(c) +
                              " + 00000200 (00000064 used + 0000019c idle) C\n"
                              "02 00 01 " +
                              Hex8(old) +
                              " + 00000200 (00000200 used + 00000000 idle) OLD\n"
                              "03 01 00 " +
                              Hex8(games) +
                              " + 00000400 (00000400 used + 00000000 idle) GAMES\n"
                              "03 03 00 " +
                              Hex8(y) +
                              " + 00000400 (00000258 used + 000001a8 idle) Y\n"
                              "04 07 00 " +
                              Hex8(ue) +
                              " + 00001000 (00001000 used + 00000000 idle) \n"
                              "05 00 00 " +
                              Hex8(notes) + " + 00000400 (000003e8 used + 00000018 idle) notes\n";
  EXPECT_EQ(result.out, Banner + Reading + Sample_Info() + listing + Finished);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Run_Sequence, FakeFormatWithDiscardMakesUpAnEmptyOneMegabyteCard) {
  const Card_Image blank(std::vector<std::uint8_t>(8 << 20, 0));
  const Run_Result result = Run_On(blank, {"-x", "-f", "-l"}, {"# format"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, Banner +
                            "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n"
                            "!! Don't forget to reformat with VOLPREP before any real use !!\n"
                            "\n!! Discarding old flash card contents, due to '-f' !!\n" +
                            Reading + Card_Info(0, 0, 1 << 20, 0) + Flush_Header +
                            "\nCatalogue listing :\n\n<no entries>\n" + Finished);
  EXPECT_EQ(result.err, Error_Text("warning", "Flash card global header has wrong signature") +
                            Error_Text("warning", "no commands to execute"));
  // The journal of the empty catalogue lies at 512, where its records will go.
  Card_Image expected(std::vector<std::uint8_t>(8 << 20, 0));
  expected.Set_Header(0, 1 << 20).Put_Journal(1, &blank);
  EXPECT_EQ(Card_After().Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
}

TEST_F(Run_Sequence, FakeFormatAloneStillRefusesAWrongSignature) {
  const Card_Image blank(std::vector<std::uint8_t>(1 << 20, 0));
  const Run_Result result = Run_On(blank, {"-x"}, {"# format"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.out, Banner + "\n");
  EXPECT_EQ(result.err, Fake_Without_Discard("-x") +
                            Error_Text("fatal error", "Flash card global header has wrong signature") +
                            Blank_Card_Note);
  EXPECT_EQ(Card_After().bytes(), blank.bytes());
}

// -X makes up a header for the whole image: a 64 MB image takes two discs
// of 20M, which the 1 MB header of -x refuses.
TEST_F(Run_Sequence, WholeCardFormatUsesTheWholeImage) {
  const std::uint32_t image_size = 64 << 20;
  const std::vector<std::string> discs = {"NEW ADFS DISC A 20M", "NEW ADFS DISC B 20M"};
  const std::string made_up = "\n!! Making up a header for a 64 MB MMC due to '-X' !!\n";
  const auto write_blank_image = [&] {
    std::filesystem::remove(Path("card.img"));
    std::ofstream(Path("card.img")).close();
    std::filesystem::resize_file(Path("card.img"), image_size); // sparse
  };
  std::vector<std::string> arguments{"-dcard.img", "-f", "-x"};
  for (const std::string &disc : discs)
    arguments.insert(arguments.end(), {"-c", disc});

  write_blank_image();
  const Run_Result small = Run(arguments);
  EXPECT_EQ(small.status, 1) << small;
  EXPECT_NE(small.err.find("the new objects do not fit"), std::string::npos) << small;
  EXPECT_EQ(Read_Bytes("card.img"), std::vector<std::uint8_t>(image_size, 0));

  write_blank_image();
  arguments[2] = "-X";
  const std::uint32_t disc_size = 20 << 20;
  const Run_Result whole = Run(arguments);
  EXPECT_EQ(whole.status, 0) << whole;
  EXPECT_EQ(whole.err, ""); // a blank image is what -X is for
  EXPECT_EQ(whole.out.rfind(Banner + made_up + "\n!! Discarding old flash card contents, due to '-f' !!\n" + Reading +
                                Updating() + Card_Info(0, 2, image_size, 0, 2 * (disc_size + 512)),
                            0),
            0u)
      << whole;
  const Card_Image after = Card_After();
  EXPECT_EQ(after.Entry_Count(), 2u);
  EXPECT_EQ(after.Free_Pointer(), image_size - 2 * (disc_size + 512));
  EXPECT_EQ(after.Record(0).name, "A");
  EXPECT_EQ(after.Record(0).address, image_size - disc_size);
  EXPECT_EQ(after.Record(1).address, image_size - 2 * disc_size - 512);

  // Without -f, -X changes nothing: the signature is still wrong.
  write_blank_image();
  const Run_Result alone = Run({"-dcard.img", "-X", "-c", "# x"});
  EXPECT_EQ(alone.status, 1) << alone;
  EXPECT_EQ(alone.err, Fake_Without_Discard("-X") +
                           Error_Text("fatal error", "Flash card global header has wrong signature") + Blank_Card_Note);
}

TEST_F(Run_Sequence, DiscardForgetsObjectsUpToTheirTopAndClearsTheCatalogue) {
  // Objects end 64K below the card's top: after -f the free pointer is the
  // end of the objects, not the card's size.
  Card_Image card(card_size);
  card.Set_Header(0, card_size - 65536);
  card.Add_Object(Record(2, 0, "T"), Filled(5000, 0x22));
  const std::uint32_t lowest = card.Free_Pointer();
  const Run_Result result = Run_On(card, {"-f"}, {""});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, Banner + "\n!! Discarding old flash card contents, due to '-f' !!\n" + Reading +
                            Card_Info(0, 0, card_size - 65536, 0) + Flush_Header + Finished);
  // The old records are cleared (they lie in free space now), with the
  // journal of the empty catalogue after them.
  Card_Image expected = card;
  expected.Set_Header(0, card_size - 65536).Put(512, Filled(512, 0)).Put_Journal(1, &card);
  EXPECT_EQ(Card_After().Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
  EXPECT_NE(lowest, card_size - 65536);
}

// A card whose catalogue is empty already is as -f would leave it: nothing
// is written, not even the header, whose unused bytes stay as they are.
TEST_F(Run_Sequence, DiscardOnAnEmptyCardWritesNothing) {
  Card_Image card(card_size);
  card.Put(8, Filled(8, 0x5A)).Put(24, Filled(488, 0xA5)).Put(512, Filled(512, 0x3C));
  const Run_Result result = Run_On(card, {"-f", "-l"}, {"# nothing"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, Banner + "\n!! Discarding old flash card contents, due to '-f' !!\n" + Reading +
                            Card_Info(0, 0, card_size, 0) + "\nCatalogue listing :\n\n<no entries>\n" + Finished);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Run_Sequence, DiscardStillRefusesAnInconsistentCatalogue) {
  Card_Image card = Sample_Card();
  card.Set_Header(card.Entry_Count(), card.Free_Pointer() - 512);
  const Run_Result result = Run_On(card, {"-f", "-x"}, {"# x"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err, Error_Text("fatal error", "Flash card catalogue is inconsistent with free pointer") +
                            Inconsistent_Catalogue_Note);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Run_Sequence, NewObjectsTooLargeForTheCardStopTheRunBeforeAnyWrite) {
  // Eight discs of 512M need just over 4 GB: the total must not wrap around
  // to a few kilobytes that would seem to fit.
  std::vector<std::string> eight_discs;
  for (int n = 1; n <= 8; ++n)
    eight_discs.push_back("NEW ADFS DISC D" + std::to_string(n) + " 512M");
  struct Case {
    std::vector<std::string> script;
    std::string error; // as wrapped on the error stream
  };
  const Card_Image card = Sample_Card();
  const std::string free_bytes = std::to_string(card.Free_Pointer() - 512 - 64 * card.Entry_Count());
  const std::string note = "Teskuio: note: nothing was written. DELETE objects, then '--reclaim' gives\n"
                           "Teskuio: their space back; or use a larger card; '-L' shows what the card holds\n";
  const std::vector<Case> cases = {
      {eight_discs, "\nTeskuio: fatal error: the new objects do not fit: the run needs 4G or more,\nTeskuio: " +
                        free_bytes + " bytes are free\n" + note},
      {{"NEW DFS DISC D 400K", "NEW DFS DISC E 400K", "NEW DFS DISC F 400K"},
       "\nTeskuio: fatal error: the new objects do not fit: the run needs " + std::to_string(3 * (409600 + 512 + 64)) +
           " bytes,\nTeskuio: " + free_bytes + " bytes are free\n" + note}};
  for (const Case &entry : cases) {
    const std::vector<std::string> &script = entry.script;
    SCOPED_TRACE(script.front());
    const Run_Result result = Run_On(card, {}, script);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, entry.error);
    EXPECT_NE(result.out.find("\nFlash card info + changes\n"), std::string::npos) << result;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

// The journal of the new catalogue goes right after the catalogue area, and
// only where the free space below the new objects holds it: a run that
// leaves less room goes on without one, says what that could cost, and
// writes nothing else there.
TEST_F(Run_Sequence, JournalWhereThereIsRoomAndNoneWhereThereIsNot) {
  const Card_Image card = Sample_Card();
  // Nine records take two sectors, so the journal goes to 1536; with the
  // nine records and the checksum of the one old catalogue sector it needs
  // 2048 bytes: it fits below 4096 but not below 3072.
  for (const std::uint32_t new_free_pointer : {4096u, 3072u}) {
    SCOPED_TRACE(new_free_pointer);
    const std::uint32_t size = card.Free_Pointer() - 512 - new_free_pointer;
    Write_Bytes("big.bin", Filled(size, 0x5A));
    const Run_Result result = Run_On(card, {}, {"ADD TOOL BIG big.bin"});
    ASSERT_EQ(result.status, 0) << result;
    Card_Image expected = card;
    expected.Add_Object(Record(2, 0, "BIG"), Filled(size, 0x5A));
    // The catalogue is written sorted: BIG after the other tools.
    const std::vector<Card_Record> records = Card_After().Records();
    for (std::uint32_t index = 0; index < records.size(); ++index)
      expected.Set_Record(index, records[index]);
    // Nor is there a free page below the new objects for the copy of the
    // lowest object's bytes in the page they share with it.
    const std::string no_page_save =
        "\nTeskuio: warning: no room to save the flash page the new objects share with the\n"
        "Teskuio: lowest object: a power cut while they are written could garble that\n"
        "Teskuio: object's first bytes\n";
    if (new_free_pointer == 4096u) {
      expected.Put_Journal(1, &card);
      EXPECT_EQ(result.err, no_page_save);
    } else {
      EXPECT_EQ(result.err, no_page_save +
                                "\nTeskuio: warning: no room for the catalogue journal (2048 bytes needed, 1536\n"
                                "Teskuio: free): a power cut while the catalogue is written could leave it torn,\n"
                                "Teskuio: with objects, names or deleted flags lost until --recover finds them\n"
                                "Teskuio: again\n");
    }
    EXPECT_EQ(Card_After().Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
  }
}

TEST_F(Run_Sequence, MissingDeviceIsReportedAtTheFirstAccess) {
  const Run_Result result = Run({"-dnothing.img", "-c", "# x"});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err,
            Error_Text("fatal error", "cannot access flash card at 'nothing.img'") + No_Such_Card_Note("nothing.img"));
  EXPECT_FALSE(Exists("nothing.img"));
}

// -l with no script line lists the card as it is and changes nothing.
TEST_F(Run_Sequence, ListAloneListsTheCardAndChangesNothing) {
  const Card_Image card = Sample_Card();
  card.Write_File(Path("card.img").string());
  const Run_Result result = Run({"-dcard.img", "-l"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind(Banner + "\nCatalogue listing :\n\n", 0), 0u) << result;
  EXPECT_NE(result.out.find(" (00001388 used + 00000078 idle) A\n"), std::string::npos) << result;
  EXPECT_EQ(result.out.substr(result.out.size() - Finished.size()), Finished);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

} // namespace

namespace {

// A header made up as 1 MB on a smaller image names a free pointer beyond
// the card: the search for journals after the catalogue reads no further
// than the card goes, so the card still lists.
TEST_F(Run_Sequence, AFreePointerBeyondTheCardStillLists) {
  Write_Bytes("card.img", Filled(65536, 0));
  ASSERT_EQ(Run({"-dcard.img", "-x", "-f", "-c", "# x"}).status, 0);
  const Run_Result listed = Run({"-dcard.img", "-l"});
  EXPECT_EQ(listed.status, 0) << listed;
  EXPECT_NE(listed.out.find("<no entries>"), std::string::npos) << listed;
}

} // namespace
