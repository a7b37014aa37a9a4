// The listings beside -l: -L for people and --json for programs, alone and
// after a run.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

namespace {

using Listing = Card_Run_Test;

// Objects are grouped by type in this order, and the deleted one is marked but still counted.
// Sizes below 1K print in bytes and larger ones in K, so 5000 bytes shows as 4.9K and 16384 as
// 16K.
const std::string People_Listing = "\nFlash card catalogue\n====================\n"
                                   "Type           Size  Name\n"
                                   "FS              16K  5\n"
                                   "tool           4.9K  A\n"
                                   "tool            100  C\n"
                                   "tool            512  OLD  (deleted)\n"
                                   "DFS disc         1K  GAMES\n"
                                   "tape            600  Y\n"
                                   "UE               4K  7\n"
                                   "file           1000  notes  load 1900 exec 8023\n"
                                   // 1 MB less 33K of objects, the header
                                   // and 8 records
                                   "\n8 objects, 1 deleted; 990K free, 1K held by deleted objects\n";

TEST_F(Listing, ForPeopleAloneAndBesideTheExactForm) {
  const Card_Image card = Sample_Card();
  // -L alone prints the banner, this listing and the finishing text.
  const Run_Result alone = Run_On(card, {"-L"}, {});
  EXPECT_EQ(alone.status, 0) << alone;
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.out, Banner + People_Listing + Finished);

  // -l keeps its form, and -L follows it.
  const Run_Result both = Run_On(card, {"-L", "-l"}, {});
  EXPECT_EQ(both.status, 0) << both;
  const Run_Result exact = Run_On(card, {"-l"}, {});
  // Checks that the -l output ends with Finished before cutting it off.
  ASSERT_EQ(exact.out.substr(exact.out.size() - Finished.size()), Finished);
  // -L's listing comes after everything -l prints and before the finishing text.
  EXPECT_EQ(both.out, exact.out.substr(0, exact.out.size() - Finished.size()) + People_Listing + Finished);
  EXPECT_EQ(Card_After().bytes(), card.bytes());

  Card_Image blank(card_size);
  const Run_Result empty = Run_On(blank, {"-L"}, {});
  // A blank card shows <no entries>, with no deleted objects and nothing held by them.
  EXPECT_EQ(empty.out, Banner +
                           "\nFlash card catalogue\n====================\nType           Size  Name\n<no entries>\n"
                           "\n0 objects, 0 deleted; 1023.5K free, 0 held by deleted objects\n" +
                           Finished);
}

TEST_F(Listing, JsonIsAloneOnStandardOutput) {
  Card_Image card = Sample_Card();
  // A name written by other software may hold any byte.
  card.Add_Object(Record(2, 0, std::string("Q\"\\\x1b\x7f\xe9/")), Filled(10, 0x88));
  const std::uint32_t fp = card.Free_Pointer();
  const Run_Result result = Run_On(card, {"--json"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // Builds one expected JSON line. number, load and exec are passed as text so that "null" can
  // stand for an absent value.
  const auto line = [](const std::string &type, const std::string &name, const std::string &number,
                       std::uint32_t address, std::uint32_t size, std::uint32_t length, const std::string &load,
                       const std::string &exec, bool deleted) {
    return R"({"type":")" + type + R"(","name":")" + name + R"(","number":)" + number + R"(,"address":)" +
           std::to_string(address) + R"(,"size":)" + std::to_string(size) + R"(,"length":)" + std::to_string(length) +
           R"(,"load":)" + load + R"(,"exec":)" + exec + R"(,"deleted":)" + (deleted ? "true" : "false") + "}\n";
  };
  const std::uint32_t top = card_size;
  // Each object lies below the one before by 512 plus its size rounded up to 512. Tool A's 5000
  // bytes take 5120, so a = fs − 512 − 5120; the FS at the top has no 512 above it.
  const std::uint32_t fs = top - 16384, a = fs - 512 - 5120, c = a - 512 - 512, old = c - 512 - 512,
                      games = old - 512 - 1024, y = games - 512 - 1024, ue = y - 512 - 4096, notes = ue - 512 - 1024,
                      q = notes - 512 - 512;
  // The free pointer is 512 below the lowest object, Q.
  EXPECT_EQ(q - 512, fp);
  // Lines come grouped by type like the people listing, so Q, the lowest on the card, follows OLD
  // among the tools.
  EXPECT_EQ(result.out, line("FS", "", "5", fs, 16384, 16384, "null", "null", false) +
                            line("TOOL", "A", "null", a, 5120, 5000, "null", "null", false) +
                            line("TOOL", "C", "null", c, 512, 100, "null", "null", false) +
                            line("TOOL", "OLD", "null", old, 512, 512, "null", "null", true) +
                            line("TOOL", R"(Q\"\\\u001b\u007f\u00e9/)", "null", q, 512, 10, "null", "null", false) +
                            line("DFS DISC", "GAMES", "null", games, 1024, 1024, "null", "null", false) +
                            line("TAPE", "Y", "null", y, 1024, 600, "null", "null", false) +
                            line("UE", "", "7", ue, 4096, 4096, "null", "null", false) +
                            line("FILE", "notes", "null", notes, 1024, 1000, "6400", "32803", false));
  // What would have gone to standard output went to the error stream.
  EXPECT_EQ(result.err, Banner + Finished);
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Listing, JsonAfterARunListsTheNewCatalogue) {
  Write_Bytes("data", Filled(700, 0x42));
  const Run_Result result = Run_On(Card_Image(card_size), {"--json", "-L"}, {"ADD TOOL NEW data"});
  EXPECT_EQ(result.status, 0) << result;
  // 700 bytes take a 1024-byte slot at the top of the blank card.
  const std::uint32_t address = card_size - 1024;
  EXPECT_EQ(result.out, R"({"type":"TOOL","name":"NEW","number":null,"address":)" + std::to_string(address) +
                            R"(,"size":1024,"length":700,"load":null,"exec":null,"deleted":false})" + "\n");
  // With --json, the banner, the reading text and the -L listing all go to the error stream.
  EXPECT_EQ(result.err.rfind(Banner + Reading, 0), 0u) << result;
  EXPECT_NE(result.err.find("\nAdding tool 'NEW'\n"), std::string::npos) << result;
  EXPECT_NE(result.err.find("tool            700  NEW\n\n1 object, 0 deleted;"), std::string::npos) << result;
  EXPECT_EQ(Card_After().Entry_Count(), 1u);
}

// A run that stops early leaves standard output empty with --json.
TEST_F(Listing, JsonRunsThatStopLeaveStandardOutputEmpty) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--json"}, Usage_Error_Text("please specify the -d option")},
      {{"-dcard.img", "--json", "-f"}, Usage_Error_Text("no script lines to execute")},
      {{"-dcard.img", "-L", "-f"}, Usage_Error_Text("no script lines to execute")},
      {{"-dmissing.img", "--json"},
       Error_Text("fatal error", "cannot access flash card at 'missing.img'") + No_Such_Card_Note("missing.img")},
  };
  Sample_Card().Write_File(Path("card.img").string());
  for (const auto &c : cases) {
    const Run_Result result = Run(c.arguments);
    const std::string what = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, 1) << what;
    // The || order matters: in the one-argument case back() matches first, so arguments[1] is
    // never read.
    const bool json = c.arguments.back() == "--json" || c.arguments[1] == "--json" || c.arguments[0] == "--json";
    // With --json, standard output stays empty and the banner moves to the error stream ahead of
    // the message.
    EXPECT_EQ(result.out, json ? "" : Banner + "\n") << what;
    EXPECT_EQ(result.err, (json ? Banner : "") + c.err + (json ? "\n" : "")) << what;
  }
}

} // namespace
