// A host file that grows after its line was read is stored as its first
// bytes, the length measured then, and the run says so; one whose data no
// longer makes the object that was planned ends the run. The card device's
// fault seam raises a signal at the space claim, the first request of the
// run after the script was read; its handler appends to the file or empties
// it.
#include "card/card_device.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "e2e/card_run_fixture.h"
#include "script/command_list.h"
#include "support/gzip_bytes.h"
#include "support/in_process_run.h"
#include "support/text_match.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

// The file the signal handler appends to or empties; set before the run.
char growing_file[4096];

extern "C" void Empty_Growing_File(int) { [[maybe_unused]] const int emptied = ::truncate(growing_file, 0); }

extern "C" void Append_To_Growing_File(int) {
  static const char more[700] = {};
  const int descriptor = ::open(growing_file, O_WRONLY | O_APPEND);
  if (descriptor >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(descriptor, more, sizeof more);
    ::close(descriptor);
  }
}

class Host_File_Growth : public Card_Run_Test {};

// The run of line, whose handler changes file at the space claim.
Run_Result Run_Changing(const std::string &line, const std::string &path, void (*handler)(int)) {
  std::strncpy(growing_file, path.c_str(), sizeof growing_file - 1);
  const auto previous = std::signal(SIGUSR1, handler);
  const Run_Result result = Run_In_Process([&] {
    Card_Device::Plan_Fault({Device_Fault::Request::allocate, 1, Device_Fault::Effect::signal, UINT32_MAX, SIGUSR1});
    Command_Line command_line;
    command_line.Parse_Arguments({"-dcard.img", "-c", line});
    Process_Card(command_line.options, command_line.lines);
  });
  std::signal(SIGUSR1, previous);
  return result;
}

TEST_F(Host_File_Growth, AFileThatGrowsDuringTheRunIsStoredAtItsMeasuredLengthWithAWarning) {
  Enter_Work_Dir();
  const struct {
    std::string line;
    std::string file;
    std::uint8_t type;
    std::string name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"ADD TOOL GROW tool.bin", "tool.bin", 2, "GROW", Filled(3000, 0x42)},
      {"ADD FILE GROW 1900 8023 file.bin", "file.bin", 5, "GROW", Filled(1000, 0x43)},
      {"ADD TAPE GROW tape.raw", "tape.raw", 3, "GROW", {0x2A, 1, 2, 3, 0x7A}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Write_Bytes(c.file, c.bytes);
    Sample_Card().Write_File(Path("card.img").string());
    const std::string path = Path(c.file).string();
    const Run_Result result = Run_Changing(c.line, path, Append_To_Growing_File);
    ASSERT_EQ(result.status, 0) << result;
    const std::string err = Unwrapped(result.err);
    const std::string length = std::to_string(c.bytes.size());
    EXPECT_EQ(err, " warning: line 1.1: file '" + c.file + "' grew from " + length + " to " +
                       std::to_string(c.bytes.size() + 700) + " bytes while the run was in progress, its first " +
                       length + " bytes are stored\n");
    EXPECT_EQ(Read_Bytes(c.file).size(), c.bytes.size() + 700);
    const Card_Image after = Card_After();
    bool found = false;
    for (const Card_Record &r : after.Records())
      if (r.type == c.type && r.name == c.name) {
        found = true;
        EXPECT_EQ(after.Bytes(r.address, static_cast<std::uint32_t>(c.bytes.size())), c.bytes);
      }
    EXPECT_TRUE(found);
  }
}

// Tapes are unpacked or converted again when they are written, and a disc
// image stored as it is is copied from its file: data that no longer gives
// the size the line was planned with is a fatal error.
TEST_F(Host_File_Growth, AFileWhoseDataNoLongerFitsThePlanEndsTheRun) {
  Enter_Work_Dir();
  const std::vector<std::uint8_t> raw_tape = {0x2A, 1, 2, 3, 0x7A};
  const std::vector<std::uint8_t> uef = {'U', 'E',  'F',  ' ', 'F', 'i', 'l', 'e',  '!', 0, 10,
                                         0,   0x00, 0x01, 3,   0,   0,   0,   0x2A, 'A', 0};
  const struct {
    std::string line;
    std::string file;
    std::vector<std::uint8_t> bytes;
    void (*handler)(int);
  } cases[] = {
      {"ADD TAPE GZ tape.gz", "tape.gz", Gzip(raw_tape), Empty_Growing_File},
      {"ADD TAPE UEF tape.uef", "tape.uef", uef, Empty_Growing_File},
      {"ADD DFS DISC N PLAIN disc.ssd", "disc.ssd", Filled(1024, 0xE5), Append_To_Growing_File},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Write_Bytes(c.file, c.bytes);
    Sample_Card().Write_File(Path("card.img").string());
    const Run_Result result = Run_Changing(c.line, Path(c.file).string(), c.handler);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_TRUE(result.err.ends_with(Fatal_Text("file '" + c.file + "' changed while the run was in progress")))
        << result;
  }
}

} // namespace
