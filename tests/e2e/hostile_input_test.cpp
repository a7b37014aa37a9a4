// Script input that would make the program use another file than the one
// named, block, or fill memory is refused on its line, before anything is
// written to the card.
#include "e2e/card_run_fixture.h"
#include "support/forked_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

class Hostile_Input : public Card_Run_Test {};

// The last message of the error stream, its continuation lines joined.
std::string Last_Message(const std::string &err) {
  const std::vector<std::string> messages = Messages(err);
  return messages.empty() ? "" : messages.back();
}

TEST_F(Hostile_Input, HostFilesThatAreNotPlainReadableFilesAreRefusedOnTheirLine) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a FIFO or /dev/zero as a host file");
  Write_Bytes("tool.bin", Filled(100, 0x42));
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  Write_Bytes("script.txt", {});
  struct Case {
    std::string script; // one script file line
    std::string error;
  };
  // A NUL byte makes the whole file no script (binary data).
  const std::string binary = "file 'script.txt' is not a script (binary data): name a card with -d";
  const std::vector<Case> table = {
      {std::string("ADD TOOL X tool.bin\0junk", 24), binary},
      {std::string("BACKUP saved\0x", 14), binary},
      {std::string("EXTRACT TOOL X out\0x", 20), binary},
      {"ADD TOOL X folder", "line 1.1: file 'folder' is a directory"},
      {"ADD TOOL X fifo", "line 1.1: file 'fifo' is not a regular file"},
      {"ADD TOOL X /dev/zero", "line 1.1: file '/dev/zero' is not a regular file"},
      {"ADD TOOL X /dev/null", "line 1.1: file '/dev/null' is not a regular file"},
      {"ADD TOOL X missing", "line 1.1: file 'missing' does not exist"},
      // a file that reports a size of 0 but is not empty
      {"ADD TOOL X /proc/self/status", "line 1.1: file '/proc/self/status' is not a regular file of known size"},
  };
  const Card_Image card = Sample_Card();
  for (const Case &entry : table) {
    std::vector<std::uint8_t> bytes(entry.script.begin(), entry.script.end());
    bytes.push_back('\n');
    Write_Bytes("script.txt", bytes);
    card.Write_File(Path("card.img").string());
    const Run_Result result = Run({"-dcard.img", "script.txt"});
    EXPECT_EQ(result.status, 1) << result;
    const std::vector<std::string> messages = Messages(result.err);
    ASSERT_EQ(messages.size(), 1u) << result;
    EXPECT_EQ(messages[0].substr(0, messages[0].find(" note: ")), "fatal error: " + entry.error) << result;
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

// Only a card image file or a block device is a card. A FIFO would block
// the open for ever: each run is the program's binary in a child that an
// alarm ends, so that a regression fails here instead of hanging the tests.
TEST_F(Hostile_Input, DevicesThatAreNoCardAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  for (const std::string &device : {Path("fifo").string(), std::string("/dev/null"), Path("folder").string()}) {
    const std::string option = "-d" + device;
    const Run_Result result = Run_Forked([&] {
      ::alarm(20); // kept across exec
      ::execl(TESKUIO_BINARY, TESKUIO_BINARY, option.c_str(), "-l", static_cast<char *>(nullptr));
      ::_exit(127);
    });
    EXPECT_NE(result.status, 128 + SIGALRM) << device << " blocked the run";
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Last_Message(result.err),
              "fatal error: flash card at '" + device + "' is not a regular file or a block device")
        << result;
  }
}

TEST_F(Hostile_Input, OverlongScriptLinesAreRefused) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a command line of more than 32767 characters, or /dev/zero as a script,");
  const std::string line(65537, 'a');
  Write_Text("long.txt", "# first\n" + line + "\n");
  Sample_Card().Write_File(Path("card.img").string());
  struct Case {
    std::vector<std::string> arguments;
    std::string where;
  };
  // (/dev/zero, read as a script, is binary data: no line of it is read.)
  for (const Case &entry : std::vector<Case>{{{"-dcard.img", "long.txt"}, "line 1.2"},
                                             {{"-dcard.img", "-c", "# one", "-c", line}, "line 2.1"}}) {
    const Run_Result result = Run(entry.arguments);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, Error_Text("fatal error", entry.where + ": script line is longer than 65536 characters"))
        << result;
  }
  const Run_Result zero = Run({"-dcard.img", "/dev/zero"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(Messages(zero.err).at(0).rfind("fatal error: file '/dev/zero' is not a script (binary data)", 0), 0u)
      << zero;
  // A line of exactly the limit is read.
  Write_Text("limit.txt", "#" + std::string(65535, 'a') + "\n");
  EXPECT_EQ(Run({"-dcard.img", "limit.txt"}).status, 0);
}

} // namespace

namespace {

// A name written by other software may hold escape sequences and line feeds:
// every text that shows it escapes them, and a printable name, backslash
// included, shows as it is.
TEST_F(Hostile_Input, CardNamesAreShownWithoutTheirControlBytes) {
  Card_Image card(Card_Run_Test::card_size);
  card.Add_Object(Record(2, 0, "EVIL\x1b[2J\nX"), Filled(100, 0x11));
  card.Add_Object(Record(2, 0, "A\\B"), Filled(100, 0x22));
  const Run_Result result = Run_On(card, {"-l"}, {"DELETE TOOL A\\B"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_NE(result.out.find("Deleting tool 'A\\B'\n"), std::string::npos) << result;
  EXPECT_NE(result.out.find(" EVIL\\x1b[2J\\x0aX\n"), std::string::npos) << result;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result;
}

} // namespace
