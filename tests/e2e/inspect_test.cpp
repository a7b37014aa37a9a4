// --files and --find on card images: the contents of discs and tapes as the
// user sees them, objects that cannot be read, JSON lines, usage errors,
// and the real media added by the program itself, against the readers of
// tests/support.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"
#include "support/tape_images.h"
#include "support/text_match.h"

namespace {

using disc_images::Bytes;
using tape_images::Join;

class Inspect : public Card_Run_Test {
protected:
  // 2 << 20 is 2097152 bytes, enough for every object of Media_Card.
  static constexpr std::uint32_t big_card = 2 << 20;

  // A card with discs and tapes of every kind, the last added lowest:
  // GAMES (DFS, two sides stored one after the other), WORK (ADFS with a
  // subdirectory), SONGS (a tape), SCRATCHED (a tape with a stray byte in
  // front), Z (ZIRVA), BROKEN (DFS, two files at one sector), OLD (deleted)
  // and a tool ELITE.
  static Card_Image Media_Card() {
    Card_Image card(big_card);
    // Build_Dfs takes a sector count and files as {name, start sector, length, load, exec}, as the
    // listing below shows: ELITE starts at sector 3 with length 0x1234, which is 4660 bytes.
    Bytes side0 =
        disc_images::Build_Dfs(800, {{"!BOOT", 2, 0x20, 0x1900, 0x8023}, {"ELITE", 3, 0x1234, 0x1900, 0x8023}});
    side0[256 + 6] |= 0x30; // boot option 3
    const std::string title = "GAMES";
    // The title goes into the first bytes of the side; side 1 keeps an empty title.
    for (std::size_t k = 0; k < title.size(); ++k)
      side0[k] = static_cast<std::uint8_t>(title[k]);
    side0[15 + 8] |= 0x80; // ELITE locked
    const Bytes side1 = disc_images::Build_Dfs(400, {{"SECRET", 2, 100, 0x3000, 0x3000}});
    // The second number of Record picks the medium, as the listings show: 1 DFS, 2 ADFS, 3 tape, 4
    // ZIRVA, and (2, 0) a tool. The joined sides make 800 + 400 = 1200 sectors, the 307200 bytes
    // that --files reports.
    card.Add_Object(Record(3, 1, "GAMES"), Join({side0, side1}));

    Bytes work = disc_images::Build_Adfs(40);
    // The root, at sector 2, gets an entry LIBRARY pointing to sector 7 with size 1280 (0x500 in
    // the listing), and the directory itself is then written at sector 7.
    disc_images::Adfs_Entry(work, 2, "LIBRARY", 7, 1280, true);
    disc_images::Adfs_Directory(work, 7, "LIBRARY", 2);
    // Elite lies inside LIBRARY at sector 12 (0x0C) with 300 bytes (0x12C); README lies in the
    // root at sector 14 (0x0E).
    disc_images::Adfs_File(work, 7, "Elite", 12, 300, 1);
    disc_images::Adfs_File(work, 2, "README", 14, 10, 2);
    // 15 + 25 = 40, the disc's sector count, so the one range begins right after README's sector.
    disc_images::Adfs_Map(work, 40, {{15, 25}});
    card.Add_Object(Record(3, 2, "WORK"), work);

    // MUSIC is 600 (0x258) bytes and ELITE 10. The lone 0x7A after the last file brings no warning
    // in the tests below, unlike the 0x01 in front of SCRATCHED, which is reported as damage at
    // byte 0.
    const Bytes songs = Join({tape_images::File_Blocks("MUSIC", 0xFFFF0E00, 0xFFFF8023, 600),
                              tape_images::File_Blocks("ELITE", 0x1900, 0x8023, 10), Bytes{0x7A}});
    card.Add_Object(Record(3, 3, "SONGS"), songs);
    card.Add_Object(Record(3, 3, "SCRATCHED"), Join({Bytes{0x01}, tape_images::File_Blocks("LATE", 0, 0, 5)}));
    // 1024 bytes of 0x55: --files refuses it, and --find counts it as a ZIRVA disc not searched.
    card.Add_Object(Record(3, 4, "Z"), Filled(1024, 0x55));
    // A and B both start at sector 2, which the program reports as inconsistent drive contents.
    card.Add_Object(Record(3, 1, "BROKEN"), disc_images::Build_Dfs(800, {{"A", 2, 10}, {"B", 2, 10}}));
    // The last Record argument marks OLD deleted, so its ELITE is neither listed nor found.
    card.Add_Object(Record(3, 1, "OLD", 1), disc_images::Build_Dfs(800, {{"ELITE", 2, 10}}));
    // A tool named ELITE: --files says no medium of that name exists, and --find does not search
    // it.
    card.Add_Object(Record(2, 0, "ELITE"), Filled(100, 0x22));
    return card;
  }
};

TEST_F(Inspect, FilesOfADfsDiscSideBySide) {
  const Card_Image card = Media_Card();
  // Lower-case "games" still finds GAMES.
  const Run_Result result = Run_On(card, {"--files", "games"}, {});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  // A DFS file shows load, exec and length as six hex digits, then the start sector as three. L
  // marks the locked ELITE, and each side gets its own header line.
  EXPECT_EQ(result.out, Banner + "\nFiles of DFS disc 'GAMES' (307200 bytes)\n"
                                 "Side 0: title 'GAMES', boot option 3 (EXEC), 800 sectors, 2 files\n"
                                 "  $.!BOOT     001900 008023 000020 002\n"
                                 "  $.ELITE   L 001900 008023 001234 003\n"
                                 "Side 1: title '', boot option 0 (off), 400 sectors, 1 file\n"
                                 "  $.SECRET    003000 003000 000064 002\n\n");
  // Only read: the card is as it was.
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Inspect, FilesOfAnAdfsDiscAndOfATape) {
  const Card_Image card = Media_Card();
  Run_Result result = Run_On(card, {"--files", "WORK"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // ADFS numbers print as eight hex digits and the start sector as six, and the directory is
  // listed before its contents.
  EXPECT_EQ(result.out, Banner + "\nFiles of ADFS disc 'WORK' (10240 bytes)\n"
                                 "Disc: title '$', boot option 0 (off), 40 sectors, 3 entries\n"
                                 "  $.LIBRARY       DR   FFFF1900 FFFF8023 00000500 000007  directory\n"
                                 "  $.LIBRARY.Elite R    FFFF1900 FFFF8023 0000012C 00000C\n"
                                 "  $.README        R    FFFF1900 FFFF8023 0000000A 00000E\n\n");
  result = Run_On(card, {"--files", "SONGS"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // The header size is the record's stored size. Records()[2] is SONGS, the third object added,
  // and tape lines have no start column.
  EXPECT_EQ(result.out, Banner + "\nFiles of tape 'SONGS' (" + std::to_string(card.Records()[2].size) +
                            " bytes)\n"
                            "2 files\n"
                            "  MUSIC      FFFF0E00 FFFF8023 00000258\n"
                            "  ELITE      00001900 00008023 0000000A\n\n");
}

TEST_F(Inspect, ObjectsThatCannotBeListed) {
  const Card_Image card = Media_Card();
  struct Case {
    std::string name;
    std::string out; // after the banner
    std::vector<std::string> messages;
  };
  // Every case exits with status 1. All but SCRATCHED leave only the banner and a newline on
  // standard output; SCRATCHED still lists LATE, the file after its damaged first byte.
  const std::vector<Case> cases = {
      {"BROKEN",
       "\n",
       {"warning: DFS disc 'BROKEN' cannot be listed: drive error 'drive contents are inconsistent' note: side 0: a "
        "file at sector 2 starts where another structure starts"}},
      {"z", "\n", {"warning: ZIRVA disc 'Z' cannot be listed: no drive model of this program reads ZIRVA discs"}},
      {"SCRATCHED",
       "\nFiles of tape 'SCRATCHED' (" + std::to_string(card.Records()[3].size) +
           " bytes)\n1 file\n  LATE       00000000 00000000 00000005\n\n",
       {"warning: tape 'SCRATCHED': tape data damaged at byte 0 (no block starts there); only its sound files are "
        "listed"}},
      {"OLD", "\n", {"fatal error: a medium named 'OLD' does not exist"}},
      {"ELITE", "\n", {"fatal error: a medium named 'ELITE' does not exist"}},
  };
  for (const Case &c : cases) {
    const Run_Result result = Run_On(card, {"--files", c.name}, {});
    EXPECT_EQ(result.status, 1) << c.name << result;
    EXPECT_EQ(result.out, Banner + c.out) << c.name;
    EXPECT_EQ(Messages(result.err), c.messages) << c.name;
  }
}

// An ADFS tree deeper than any path of the machine reaches (an image that
// ADD accepts and --check passes) is listed down to that depth, each path
// whole, with a warning for what lies deeper.
TEST_F(Inspect, AnAdfsTreeIsListedNoDeeperThanTheMachineReaches) {
  Card_Image card(1 << 20);
  // 130 levels of nested directories, more than the 127 that are listed.
  card.Add_Object(Record(3, 2, "DEEP"), disc_images::Build_Adfs_Chain(130));
  const std::string deeper = "ADFS disc 'DEEP': its directory tree goes deeper than 127 levels, where no path of the "
                             "machine reaches, and what lies deeper is not listed";
  Run_Result result = Run_On(card, {"--files", "DEEP"}, {});
  // --files exits 1 on this warning, while --find below exits 0 for the same cause.
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(Messages(result.err), std::vector<std::string>{"warning: " + deeper + "; only its sound files are listed"});
  std::istringstream lines(result.out);
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  $", 0) == 0)
      listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  // 127 entries, one per level, from "$.D" down to "$" followed by 127 ".D"s.
  ASSERT_EQ(listed.size(), 127u) << result;
  EXPECT_EQ(listed.front(), "$.D");
  std::string deepest = "$";
  for (int level = 0; level < 127; ++level)
    deepest += ".D";
  EXPECT_EQ(listed.back(), deepest);
  // The header counts the 127 entries listed, not all 130.
  EXPECT_NE(result.out.find("Disc: title '$', boot option 0 (off), 657 sectors, 127 entries\n"), std::string::npos)
      << result;

  result = Run_On(card, {"--find", "D"}, {});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(Messages(result.err), std::vector<std::string>{"warning: " + deeper + "; its sound files are searched"});
  EXPECT_EQ(Card_After().bytes(), card.bytes());
}

TEST_F(Inspect, FindSearchesEveryLiveDiscAndTapeInCardOrder) {
  const Card_Image card = Media_Card();
  // Matching ignores case: "eLi" finds both ELITE and Elite.
  const Run_Result result = Run_On(card, {"--find", "eLi"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // The objects lowest on the card come first; the deleted disc and the
  // tool are not searched.
  EXPECT_EQ(result.out, Banner + "\nSearching 6 discs and tapes for 'eLi'\n"
                                 "tape 'SONGS': ELITE, 10 bytes\n"
                                 "ADFS disc 'WORK': $.LIBRARY.Elite, 300 bytes\n"
                                 "DFS disc 'GAMES' side 0: $.ELITE, 4660 bytes\n"
                                 "\nFound 3 files in 3 objects; 1 ZIRVA disc not searched\n\n");
  // BROKEN is skipped with its drive error, while SCRATCHED is searched despite its damage.
  EXPECT_EQ(Messages(result.err),
            (std::vector<std::string>{
                "warning: DFS disc 'BROKEN' is not searched: drive error 'drive contents are inconsistent' note: "
                "side 0: a file at sector 2 starts where another structure starts",
                "warning: tape 'SCRATCHED': tape data damaged at byte 0 (no block starts there); its sound files are "
                "searched"}));
  EXPECT_EQ(Card_After().bytes(), card.bytes());

  // A search with no hit still exits 0 and prints the summary with zero counts.
  const Run_Result none = Run_On(card, {"--find", "nowhere"}, {});
  EXPECT_EQ(none.status, 0) << none;
  EXPECT_NE(none.out.find("\nFound 0 files in 0 objects; 1 ZIRVA disc not searched\n"), std::string::npos) << none;
}

TEST_F(Inspect, JsonLinesAloneOnStandardOutput) {
  const Card_Image card = Media_Card();
  Run_Result result = Run_On(card, {"--json", "--files", "GAMES"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // No banner: with --json the drive and file records are the whole of standard output, one per
  // line. Numbers are decimal, so load 6400 is 0x1900 and exec 32803 is 0x8023.
  EXPECT_EQ(result.out,
            "{\"record\":\"drive\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":0,\"title\":\"GAMES\","
            "\"boot_option\":3,\"sectors\":800,\"files\":2}\n"
            "{\"record\":\"file\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":0,\"path\":\"$.!BOOT\","
            "\"name\":\"!BOOT\",\"attributes\":\"\",\"directory\":false,\"locked\":false,\"load\":6400,"
            "\"exec\":32803,\"length\":32,\"start\":2}\n"
            "{\"record\":\"file\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":0,\"path\":\"$.ELITE\","
            "\"name\":\"ELITE\",\"attributes\":\"L\",\"directory\":false,\"locked\":true,\"load\":6400,"
            "\"exec\":32803,\"length\":4660,\"start\":3}\n"
            "{\"record\":\"drive\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":1,\"title\":\"\","
            "\"boot_option\":0,\"sectors\":400,\"files\":1}\n"
            "{\"record\":\"file\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":1,\"path\":\"$.SECRET\","
            "\"name\":\"SECRET\",\"attributes\":\"\",\"directory\":false,\"locked\":false,\"load\":12288,"
            "\"exec\":12288,\"length\":100,\"start\":2}\n");
  result = Run_On(card, {"--find", "elite", "--json"}, {});
  EXPECT_EQ(result.status, 0) << result;
  // Tape records have no drive field. Their start is a byte offset, here the size of the MUSIC
  // blocks in front of ELITE, and they carry "complete". 4294908160 is 0xFFFF1900, the ADFS load.
  EXPECT_EQ(result.out,
            "{\"record\":\"file\",\"kind\":\"tape\",\"object\":\"SONGS\",\"path\":\"ELITE\",\"name\":\"ELITE\","
            "\"attributes\":\"\",\"directory\":false,\"locked\":false,\"load\":6400,\"exec\":32803,\"length\":10,"
            "\"start\":" +
                std::to_string(tape_images::File_Blocks("MUSIC", 0xFFFF0E00, 0xFFFF8023, 600).size()) +
                ",\"complete\":true}\n"
                "{\"record\":\"file\",\"kind\":\"ADFS disc\",\"object\":\"WORK\",\"drive\":0,\"path\":\"$.LIBRARY."
                "Elite\",\"name\":\"Elite\",\"attributes\":\"R\",\"directory\":false,\"locked\":false,"
                "\"load\":4294908160,\"exec\":4294934563,\"length\":300,\"start\":12}\n"
                "{\"record\":\"file\",\"kind\":\"DFS disc\",\"object\":\"GAMES\",\"drive\":0,\"path\":\"$.ELITE\","
                "\"name\":\"ELITE\",\"attributes\":\"L\",\"directory\":false,\"locked\":true,\"load\":6400,"
                "\"exec\":32803,\"length\":4660,\"start\":3}\n");
}

TEST_F(Inspect, UsageErrors) {
  const Card_Image card = Media_Card();
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> script;
    std::string message;
  } cases[] = {
      {{"--files"}, {}, "syntax: --files <name>, used: --files"},
      {{"--find"}, {}, "syntax: --find <text>, used: --find"},
      {{"--files", "GAMES", "--find", "X"}, {}, "--files and --find cannot be combined"},
      {{"--find", "X", "--check"}, {}, "--find cannot be combined with --check or --recover"},
      {{"--files", "GAMES"}, {"DELETE TOOL ELITE"}, "--files takes no script lines"},
  };
  // Each misuse ends with status 1 and only the usage text on the error stream.
  for (const auto &c : cases) {
    const Run_Result result = Run_On(card, c.options, c.script);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, Usage_Error_Text(c.message)) << result;
  }
  // The operand is taken as it is, even when it looks like an option.
  const Run_Result dash = Run_On(card, {"--find", "-l"}, {});
  EXPECT_EQ(dash.status, 0) << dash;
  // '-l' is searched for as text, not taken as the listing option.
  EXPECT_NE(dash.out.find("\nSearching 6 discs and tapes for '-l'\n"), std::string::npos) << dash;
}

} // namespace
