// What a run that writes a card header over sector 0 looks at first: what
// is left there of a card whose header sector was lost (which --recover
// brings back, and a made-up header would discard), a disc image of the
// home computer's own, a partition table or a PC file system. Each needs an
// explicit word before it is written over, and the messages say what to do.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"

namespace {

class Sector_Zero_Guard : public Card_Run_Test {
protected:
  static Card_Image Tools_Card() {
    Card_Image card(card_size);
    card.Add_Object(Record(2, 0, "A"), Filled(5000, 0x22));
    card.Add_Object(Record(2, 0, "C"), Filled(100, 0x33));
    return card;
  }
  // The message texts of an error stream, each joined into one line.
  static std::string Joined(const std::string &err) {
    std::string text;
    for (const std::string &message : Messages(err))
      text += message + "\n";
    return text;
  }
};

TEST_F(Sector_Zero_Guard, ALostHeaderSectorPointsToRecover) {
  const Card_Image card = Tools_Card();
  // Without its header sector; and without its catalogue too, with the
  // objects alone left.
  for (const std::uint32_t lost : {512u, 1024u}) {
    SCOPED_TRACE(lost);
    Card_Image damaged = card;
    damaged.Put(0, Filled(lost, 0));

    const Run_Result listed = Run_On(damaged, {"-l"}, {});
    EXPECT_EQ(listed.status, 1) << listed;
    EXPECT_NE(Joined(listed.err).find("fatal error: Flash card global header has wrong signature note: the device "
                                      "holds object header sectors of a card whose header sector was lost: "
                                      "'--recover' rebuilds its header and catalogue (it writes only with "
                                      "'--yes'); '-f -X' would discard the objects\n"),
              std::string::npos)
        << listed;

    const Run_Result checked = Run({"-dcard.img", "--check"});
    EXPECT_EQ(checked.status, 1) << checked;
    EXPECT_NE(Joined(checked.err).find("'--recover' rebuilds its header and catalogue"), std::string::npos)
        << checked;

    for (const char *option : {"-X", "-x"}) {
      const Run_Result made_up = Run({"-dcard.img", "-f", option, "-c", "# new card"});
      EXPECT_EQ(made_up.status, 1) << made_up;
      EXPECT_NE(Joined(made_up.err).find("fatal error: the device holds object header sectors of a card, so '" +
                                         std::string(option) + "' makes up no header over it"),
                std::string::npos)
          << made_up;
      EXPECT_EQ(Card_After().bytes(), damaged.bytes()) << option;
    }
    ASSERT_EQ(Run({"-dcard.img", "--recover", "--yes"}).status, 0);
    EXPECT_EQ(Card_After().Records(), card.Records());
  }
  // Said with --yes, -f -X makes the new card all the same.
  Card_Image damaged = card;
  damaged.Put(0, Filled(512, 0));
  const Run_Result forced = Run_On(damaged, {"-f", "-X", "--yes"}, {"# new card"});
  EXPECT_EQ(forced.status, 0) << forced;
  EXPECT_EQ(Card_After().Entry_Count(), 0u);
}

TEST_F(Sector_Zero_Guard, ADiscImageIsNoCardToMakeUp) {
  using namespace disc_images;
  const Bytes dfs = Build_Dfs(800, {{"GAME", 2, 3000}, {"TEXT", 14, 200}});
  Bytes adfs = Build_Adfs(2560);
  Adfs_File(adfs, 2, "HELLO", 7, 300, 1);
  Adfs_Map(adfs, 2560, {{9, 2551}});
  struct Image {
    const char *what;
    Bytes bytes;
  };
  // As they are, and as the start of a device of 2 MB.
  for (const Image &image : {Image{"a DFS disc image", dfs}, Image{"an ADFS disc image", adfs}}) {
    for (const std::size_t size : {image.bytes.size(), std::size_t{2} << 20}) {
      Bytes device = image.bytes;
      device.resize(size, 0);
      const char *option = size < card_size ? "-x" : "-X";
      Write_Bytes("card.img", device);
      const Run_Result made_up = Run({"-dcard.img", "-f", option, "-c", "# new card"});
      EXPECT_EQ(made_up.status, 1) << made_up;
      EXPECT_NE(Joined(made_up.err).find("fatal error: sector 0 holds " + std::string(image.what) + ", so '" +
                                         option + "' makes up no header over it"),
                std::string::npos)
          << made_up;
      EXPECT_EQ(Card_After().bytes(), device) << image.what;
      const Run_Result listed = Run({"-dcard.img", "-l"});
      EXPECT_NE(Joined(listed.err).find("note: sector 0 holds " + std::string(image.what)), std::string::npos)
          << listed;
    }
  }
  // A blank image is no disc: a card is made of it without a word.
  Write_Bytes("card.img", Bytes(std::size_t{2} << 20, 0));
  const Run_Result blank = Run({"-dcard.img", "-f", "-X", "-c", "# new card"});
  EXPECT_EQ(blank.status, 0) << blank;
  EXPECT_EQ(blank.err.find("holds"), std::string::npos) << blank;
}

TEST_F(Sector_Zero_Guard, MinusXBigNeedsAtLeastOneMegabyte) {
  Write_Bytes("card.img", Filled(512 * 1024, 0));
  const Run_Result small = Run({"-dcard.img", "-f", "-X", "-c", "# new card"});
  EXPECT_EQ(small.status, 1) << small;
  EXPECT_NE(Joined(small.err).find("fatal error: the device at 'card.img' holds 524288 bytes, less than 1 MB, so "
                                   "'-X' makes up no header for it"),
            std::string::npos)
      << small;
  EXPECT_EQ(Card_After().bytes(), Filled(512 * 1024, 0));
}

// A card quick-formatted elsewhere keeps a stray object header sector:
// --recover names what sector 0 holds and writes over it only when told so
// with an option of its own.
TEST_F(Sector_Zero_Guard, RecoveryRespectsAPCFileSystem) {
  Card_Image card = Tools_Card();
  std::vector<std::uint8_t> boot(512, 0);
  const std::string fat = "FAT16   ";
  std::copy(fat.begin(), fat.end(), boot.begin() + 54);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  card.Put(0, boot).Put(512, Filled(512, 0));

  const Run_Result preview = Run_On(card, {"--recover"}, {});
  EXPECT_EQ(preview.status, 0) << preview;
  EXPECT_NE(preview.out.find("Sector 0          : holds a FAT file system, which a card header written by "
                             "'--recover --yes --overwrite-sector-0' would replace"),
            std::string::npos)
      << preview;

  const Run_Result refused = Run({"-dcard.img", "--recover", "--yes"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_NE(Joined(refused.err).find("fatal error: sector 0 holds a FAT file system, so '--recover' writes no header "
                                     "over it note: is 'card.img' the card? Nothing was written; with "
                                     "'--overwrite-sector-0' as well"),
            std::string::npos)
      << refused;
  EXPECT_EQ(Card_After().bytes(), card.bytes());

  const Run_Result usage = Run({"-dcard.img", "--recover", "--overwrite-sector-0"});
  EXPECT_EQ(usage.status, 1) << usage;
  EXPECT_NE(usage.err.find("--overwrite-sector-0 only goes with --recover --yes"), std::string::npos) << usage;

  const Run_Result forced = Run({"-dcard.img", "--recover", "--yes", "--overwrite-sector-0"});
  EXPECT_EQ(forced.status, 0) << forced;
  EXPECT_EQ(Card_After().Records(), Tools_Card().Records()) << forced;
}

} // namespace
