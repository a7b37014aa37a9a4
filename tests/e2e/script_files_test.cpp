// Script files as editors write them, and files named as scripts that are
// none: a byte order mark, UTF-16, a card image or a ROM where a card was
// meant. Run against the Windows program as well.
#include "e2e/card_run_fixture.h"
#include "support/text_match.h"

#include <algorithm>

namespace {

using Script_Files = Card_Run_Test;

using Bytes = std::vector<std::uint8_t>;

Bytes Bytes_Of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// text (ASCII and UTF-8) as UTF-16 code units, little- or big-endian,
// after the mark when asked for.
Bytes Utf16(const std::u16string &text, bool big_endian, bool mark) {
  Bytes bytes;
  const auto put = [&](char16_t unit) {
    const auto high = static_cast<std::uint8_t>(unit >> 8), low = static_cast<std::uint8_t>(unit & 0xFF);
    bytes.insert(bytes.end(), big_endian ? std::initializer_list<std::uint8_t>{high, low}
                                         : std::initializer_list<std::uint8_t>{low, high});
  };
  if (mark)
    put(0xFEFF);
  for (const char16_t unit : text)
    put(unit);
  return bytes;
}

// Scripts with a mark in front, UTF-8 or UTF-16 either way round, are read
// as the text they hold: the line after the mark is the first command, and
// a name outside ASCII reaches the host file as UTF-8.
TEST_F(Script_Files, ScriptsWithAByteOrderMarkAreRead) {
  Write_Bytes("data", Filled(3000, 0x42));
  Write_Bytes("d\xC3\xA4t\xC3\xA4", Filled(700, 0x43)); // "dätä"
  const std::u16string script = u"# from an editor\r\nADD TOOL B data\r\nADD TOOL E d\u00E4t\u00E4\r\n";
  const struct {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"UTF-8 with its mark",
       Bytes_Of("\xEF\xBB\xBF# from an editor\r\nADD TOOL B data\r\nADD TOOL E d\xC3\xA4t\xC3\xA4\r\n")},
      {"UTF-16, little-endian", Utf16(script, false, true)},
      {"UTF-16, big-endian", Utf16(script, true, true)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Write_Bytes("script.txt", c.bytes);
    const Run_Result result = Run_On(Card_Image(card_size), {"script.txt"}, {});
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    const Card_Image after = Card_After();
    ASSERT_EQ(after.Entry_Count(), 2u);
    EXPECT_EQ(after.Record(0).name, "B");
    EXPECT_EQ(after.Record(1).name, "E");
    EXPECT_EQ(after.Bytes(after.Record(1).address, 700), Filled(700, 0x43));
  }
}

// Files that are no UTF-8 script are refused before the card is opened,
// saying what they are and what to do; no byte of them reaches the
// terminal.
TEST_F(Script_Files, FilesThatAreNoScriptAreRefusedForWhatTheyAre) {
  const Card_Image card = Sample_Card();
  Bytes rom = Filled(16384, 0xEA);
  const char rom_start[] = "\0\0\0L\xC8\xBE\x82\x11{DFS\0" "2.26\0(C)\x1b[2J\r\nADD"; // NULs, an escape, a line end
  std::copy(rom_start, rom_start + sizeof rom_start - 1, rom.begin());
  const std::string utf16 = "the script is UTF-16: save it as UTF-8";
  const std::string binary = "is not a script (binary data): name a card with -d";
  const struct {
    const char *what;
    Bytes bytes;
    std::vector<std::string> arguments; // the file is "named"
    std::string message;
  } cases[] = {
      {"a card image, -d forgotten", card.bytes(), {"named"}, "fatal error: file 'named' " + binary},
      {"a card image after -d", card.bytes(), {"-dcard.img", "named"}, "fatal error: file 'named' " + binary},
      {"a blank image", Filled(1 << 20, 0), {"-dcard.img", "named"}, "fatal error: file 'named' " + binary},
      {"a ROM", rom, {"-dcard.img", "named"}, "fatal error: file 'named' " + binary},
      {"UTF-16 without its mark", Utf16(u"ADD TOOL B data\r\n", false, false), {"-dcard.img", "named"},
       "fatal error: file 'named' cannot be read: " + utf16},
      {"UTF-16 big-endian without its mark", Utf16(u"# x\n", true, false), {"-dcard.img", "named"},
       "fatal error: file 'named' cannot be read: " + utf16},
      {"UTF-16 cut in a character", Bytes{0xFF, 0xFE, '#', 0, 'x'}, {"-dcard.img", "named"},
       "fatal error: file 'named' cannot be read: " + utf16},
      {"UTF-16 with half a surrogate pair", Utf16(u"# \xD800x\n", false, true), {"-dcard.img", "named"},
       "fatal error: file 'named' cannot be read: " + utf16},
      {"UTF-16 holding a NUL", Utf16(std::u16string(u"# x\n") + u'\0', false, true), {"-dcard.img", "named"},
       "fatal error: file 'named' " + binary},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    card.Write_File(Path("card.img").string());
    Write_Bytes("named", c.bytes);
    const Run_Result result = Run(c.arguments);
    EXPECT_EQ(result.status, 1) << result;
    const std::vector<std::string> messages = Messages(result.err);
    ASSERT_EQ(messages.size(), 1u) << result;
    EXPECT_EQ(messages[0].substr(0, messages[0].find(" note: ")), c.message);
    EXPECT_NE(messages[0].find(" note: "), std::string::npos) << messages[0]; // what to do
    EXPECT_EQ(result.out, Banner + "\n");
    const auto unprintable = [](char k) {
      const auto byte = static_cast<unsigned char>(k);
      return (byte < 0x20 && byte != '\n') || byte >= 0x7F;
    };
    EXPECT_EQ(std::count_if(result.err.begin(), result.err.end(), unprintable), 0) << result;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
    EXPECT_EQ(Read_Bytes("named"), c.bytes);
  }
}

// The real ROM of the report: named where a card was meant, or as a script
// after -d.
TEST_F(Script_Files, ARomNamedAsAScriptIsRefused) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("roms/dfs226.rom", "dfs226.rom");
  Sample_Card().Write_File(Path("card.img").string());
  for (const std::vector<std::string> &arguments : {std::vector<std::string>{"dfs226.rom", "-dcard.img"},
                                                    std::vector<std::string>{"-dcard.img", "dfs226.rom"}}) {
    const Run_Result result = Run(arguments);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err).at(0).rfind(
                  "fatal error: file 'dfs226.rom' is not a script (binary data): name a card with -d note: ", 0),
              0u)
        << result;
  }
}

// -n reads every line and reports each error, then stops as the real run
// does at the first one; a real run reports only that one.
TEST_F(Script_Files, DryRunReportsEveryLineError) {
  Write_Bytes("data", Filled(3000, 0x42));
  const Card_Image card = Sample_Card();
  const struct {
    const char *what;
    std::vector<std::string> script;
    std::vector<std::string> errors;
  } cases[] = {
      {"reading",
       {"ADD TOOL B data", "ADD TOLL C data", "# fine", "ADD TOOL D missing", "NEW DFS DISC E 5Q", "DELETE TOOL C",
        "NEW DFS DISC F 100K 2"},
       {"fatal error: line 2.1: expected object type FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, UE or "
        "FILE, got 'TOLL'",
        "fatal error: line 4.1: file 'missing' does not exist",
        "fatal error: line 5.1: disc size is invalid, use e.g. '100K' or '20M'",
        "fatal error: line 7.1: expected nothing, got '2'"}},
      {"planning",
       {"DELETE TOOL NOTHING", "DELETE TOOL A", "DELETE TOOL NONE"},
       {"fatal error: line 1.1: a tool named 'NOTHING' does not exist",
        "fatal error: line 3.1: a tool named 'NONE' does not exist"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Run_Result dry = Run_On(card, {"-n"}, c.script);
    EXPECT_EQ(dry.status, 1) << dry;
    // Each message as the real run would give it, its note (if any) after.
    std::vector<std::string> errors;
    for (const std::string &message : Messages(dry.err))
      errors.push_back(message.substr(0, message.find(" note: ")));
    EXPECT_EQ(errors, c.errors) << dry;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
    const Run_Result real = Run_On(card, {}, c.script);
    EXPECT_EQ(real.status, 1) << real;
    EXPECT_EQ(Messages(real.err).size(), 1u) << real;
    EXPECT_EQ(Messages(real.err).at(0).rfind(c.errors.front(), 0), 0u) << real;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

} // namespace
