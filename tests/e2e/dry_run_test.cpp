// -n: a run up to the point where it would write, and not a byte further.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

#include <chrono>
#include <filesystem>

namespace {

using Dry_Run = Card_Run_Test;

const std::string Dry_Note = "\n!! Dry run, due to '-n': nothing was written !!\n";

class Dry_Run_Test : public Card_Run_Test {
protected:
  // Puts the card into "card.img", dated a day back, runs the program with
  // -n, and checks that the image kept its bytes and its time.
  Run_Result Run_Dry(const Card_Image &card, std::vector<std::string> options, const std::vector<std::string> &script) {
    card.Write_File(Path("card.img").string());
    const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(Path("card.img"), earlier);
    std::vector<std::string> arguments{"-dcard.img", "-n"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const std::string &line : script)
      arguments.insert(arguments.end(), {"-c", line});
    const Run_Result result = Run(arguments);
    EXPECT_EQ(Card_After().bytes(), card.bytes());
    EXPECT_EQ(std::filesystem::last_write_time(Path("card.img")), earlier);
    return result;
  }
};

// The dry run prints what the real run prints up to its execute phase, then
// the listing of the catalogue the real run writes.
TEST_F(Dry_Run_Test, PrintsTheRealRunUpToItsFirstWrite) {
  Write_Bytes("data", Filled(3000, 0x42));
  const Card_Image card = Sample_Card();
  const std::vector<std::string> script = {"ADD TOOL B data", "NEW DFS DISC D 100K"};
  const Run_Result dry = Run_Dry(card, {"-l", "-L"}, script);
  EXPECT_EQ(dry.status, 0) << dry;
  EXPECT_EQ(dry.err, "");

  const Run_Result real = Run_On(card, {"-l", "-L"}, script);
  ASSERT_EQ(real.status, 0) << real;
  const std::size_t execute = real.out.find("\n- Executing commands");
  const std::size_t listing = real.out.find("\nCatalogue listing :");
  ASSERT_NE(execute, std::string::npos);
  ASSERT_NE(listing, std::string::npos);
  EXPECT_EQ(dry.out, real.out.substr(0, execute) + Dry_Note + real.out.substr(listing)) << dry;
  EXPECT_NE(Card_After().bytes(), card.bytes());
}

// A run that would stop stops in the dry run as well, with the same message
// and status.
TEST_F(Dry_Run_Test, FailsWhereTheRealRunFails) {
  Write_Bytes("data", Filled(3000, 0x42));
  const std::vector<std::vector<std::string>> scripts = {
      {"NEW DFS DISC D 400K", "NEW DFS DISC E 400K", "NEW DFS DISC F 400K"}, // does not fit
      {"ADD TOOL a data"},                                                   // already there
      {"DELETE TOOL NOTHING"},                                               // not there
      {"ADD TOOL B data", "DELETE TOOL A"},                                  // mixed
  };
  const Card_Image card = Sample_Card();
  for (const auto &script : scripts) {
    SCOPED_TRACE(script.front());
    const Run_Result dry = Run_Dry(card, {}, script);
    const Run_Result real = Run_On(card, {}, script);
    EXPECT_EQ(dry.status, 1) << dry;
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

TEST_F(Dry_Run_Test, MakesUpAHeaderWithoutWritingIt) {
  const Card_Image blank(std::vector<std::uint8_t>(2 << 20, 0));
  const Run_Result result = Run_Dry(blank, {"-f", "-X", "--json"}, {"NEW ADFS DISC A 1M"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, R"({"type":"ADFS DISC","name":"A","number":null,"address":1048576,"size":1048576,)"
                        R"("length":1048576,"load":null,"exec":null,"deleted":false})"
                        "\n");
  EXPECT_NE(result.err.find("\n!! Making up a header for a 2 MB MMC due to '-X' !!\n"), std::string::npos) << result;
  EXPECT_NE(result.err.find(Dry_Note + "\nFinished !\n"), std::string::npos) << result;
}

TEST_F(Dry_Run, GoesWithEveryRunButRecover) {
  Sample_Card().Write_File(Path("card.img").string());
  const Run_Result recover = Run({"-dcard.img", "-n", "--recover", "--yes"});
  EXPECT_EQ(recover.status, 1);
  EXPECT_EQ(recover.err, Usage_Error_Text("-n and --recover cannot be combined"));
  const Run_Result syntax = Run({"-dcard.img", "-nl"});
  EXPECT_EQ(syntax.err, Usage_Error_Text("syntax: -n, used: -nl"));
}

} // namespace
