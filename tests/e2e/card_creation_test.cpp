// Making a card: --create makes the image file with an empty card in one
// command, on every system; -f -X over a blank image says no more than it
// does. Run against the Windows program as well.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

#include <filesystem>

namespace {

using Card_Creation = Card_Run_Test;

const std::string Discarding = "\n!! Discarding old flash card contents, due to '-f' !!\n";

// The form the quick start gives, then a run on the new card.
TEST_F(Card_Creation, CreateMakesAnImageHoldingAnEmptyCard) {
  const std::uint32_t size = 64 << 20;
  const Run_Result made = Run({"-dcard.img", "--create", "64M"});
  ASSERT_EQ(made.status, 0) << made;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.out,
            Banner + "\nMade the card image 'card.img': an empty card of 67108864 bytes\n" + "\nFinished !\n\n");
  EXPECT_EQ(Card_After().bytes(), Card_Image(size).bytes());

  Write_Bytes("data", Filled(3000, 0x42));
  const Run_Result used = Run({"-dcard.img", "-c", "ADD TOOL B data"});
  EXPECT_EQ(used.status, 0) << used;
  EXPECT_EQ(used.err, "");
  EXPECT_EQ(Card_After().Record(0).address, size - 3072);
}

// Sizes are written as in scripts (K, M) or in G or bytes; script lines
// and listings go on with the new card.
TEST_F(Card_Creation, CreateTakesSizesAsScriptsWriteThemAndGoesOnWithTheRun) {
  const struct {
    const char *size;
    std::uint32_t bytes;
  } cases[] = {{"1M", 1 << 20}, {"1536K", 1536 << 10}, {"2097152", 2 << 20}, {"3m", 3 << 20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove(Path("card.img"));
    const Run_Result result = Run({"-dcard.img", "--create", c.size, "-l", "-c", "NEW DFS DISC D 100K"});
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    const Card_Image after = Card_After();
    EXPECT_EQ(after.bytes().size(), c.bytes);
    ASSERT_EQ(after.Entry_Count(), 1u);
    EXPECT_EQ(after.Record(0).address, c.bytes - 102400);
    EXPECT_NE(result.out.find("Catalogue listing :"), std::string::npos) << result;
  }
  std::filesystem::remove(Path("card.img"));
  const Run_Result listed = Run({"-dcard.img", "-L", "--create", "1M"});
  EXPECT_EQ(listed.status, 0) << listed;
  EXPECT_EQ(listed.err, "");
}

// Refused before any file is made, or without touching the one that is
// there.
TEST_F(Card_Creation, CreateRefusesBadSizesOtherModesAndExistingFiles) {
  const std::string size_error = "--create takes the size of the card image, from 1M to 4G, as 64M, 2G or 512K, or "
                                 "in bytes (a multiple of 512), used: --create ";
  for (const std::string size : {"64", "512K", "1000000", "5G", "64MB", "M", "", "-1M", "99999999999999999999M"}) {
    SCOPED_TRACE(size);
    const Run_Result result = Run({"-dnew.img", "--create", size});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err).at(0), "usage error: " + size_error + size) << result;
    EXPECT_FALSE(Exists("new.img"));
  }
  const std::string combined = "usage error: --create cannot be combined with -f, -x, -X, -n, --yes, --check, "
                               "--recover, --reclaim, --files or --find";
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{"-f"}, {"-f", "-X"}, {"-n"}, {"--check"}, {"--reclaim"}, {"--files", "X"}}) {
    std::vector<std::string> arguments{"-dnew.img", "--create", "1M"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Run_Result result = Run(arguments);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err).at(0), combined) << result;
    EXPECT_FALSE(Exists("new.img"));
  }
  EXPECT_EQ(Run({"--create", "1M"}).err, Usage_Error_Text("please specify the -d option"));
  EXPECT_EQ(Run({"-dnew.img", "--create"}).err, Usage_Error_Text("syntax: --create <size>, used: --create"));

  const Card_Image card = Sample_Card();
  card.Write_File(Path("card.img").string());
  std::filesystem::create_directory(Path("folder"));
  for (const std::string name : {"card.img", "folder"}) {
    const Run_Result result = Run({"-d" + name, "--create", "1M"});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err),
              std::vector<std::string>{"fatal error: file '" + name +
                                       "' exists already: --create makes a new card image, and never over a file "
                                       "note: name a new file; an existing image gets an empty card header with "
                                       "'-f -X' (which discards what it holds)"});
  }
  EXPECT_EQ(Card_After().bytes(), card.bytes());
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
}

// -X over a blank image is what it is for: no warning and no reminder of
// VOLPREP; -x still gives both, and -X over bytes that are no header
// still warns.
TEST_F(Card_Creation, WholeCardHeaderOverABlankImageSaysNoMoreThanItDoes) {
  const std::string wrong_signature = Error_Text("warning", "Flash card global header has wrong signature");
  const std::string volprep = "!! Don't forget to reformat with VOLPREP before any real use !!\n";
  Card_Image unknown(std::vector<std::uint8_t>(2 << 20, 0));
  unknown.Put(0, {'J', 'U', 'N', 'K'});
  const struct {
    const char *what;
    Card_Image image;
    std::string option;
    std::string made_up;
    std::string err;
  } cases[] = {
      {"-X, blank", Card_Image(std::vector<std::uint8_t>(2 << 20, 0)), "-X",
       "\n!! Making up a header for a 2 MB MMC due to '-X' !!\n", ""},
      {"-X, not blank", unknown, "-X", "\n!! Making up a header for a 2 MB MMC due to '-X' !!\n", wrong_signature},
      {"-x, blank", Card_Image(std::vector<std::uint8_t>(2 << 20, 0)), "-x",
       "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n" + volprep, wrong_signature},
  };
  Write_Bytes("data", Filled(3000, 0x42));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Run_Result result = Run_On(c.image, {"-f", c.option}, {"ADD TOOL B data"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.rfind(Banner + c.made_up + Discarding + Reading, 0), 0u) << result;
    EXPECT_EQ(Card_After().Entry_Count(), 1u);
  }
}

} // namespace
