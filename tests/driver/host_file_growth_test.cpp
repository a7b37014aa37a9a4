// A host file that grows after its line was read is stored as its first
// bytes, the length measured then, and the run says so. The card device's
// fault seam raises a signal at the space claim, the first request of the
// run after the script was read; its handler appends to the file.
#include "card/card_device.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "e2e/card_run_fixture.h"
#include "script/command_list.h"
#include "support/forked_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

// The file the signal handler appends to; set in the child before the run.
char growing_file[4096];

extern "C" void Append_To_Growing_File(int) {
  static const char more[700] = {};
  const int descriptor = ::open(growing_file, O_WRONLY | O_APPEND);
  if (descriptor >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(descriptor, more, sizeof more);
    ::close(descriptor);
  }
}

class Host_File_Growth : public Card_Run_Test {};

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
    const Run_Result result = Run_Forked([&] {
      std::strncpy(growing_file, path.c_str(), sizeof growing_file - 1);
      std::signal(SIGUSR1, Append_To_Growing_File);
      Script_Commands.Clear();
      Card_Device::Plan_Fault({Device_Fault::Request::allocate, 1, Device_Fault::Effect::signal, UINT32_MAX, SIGUSR1});
      Command_Line command_line;
      command_line.Parse_Arguments({"-dcard.img", "-c", c.line});
      Process_Card(command_line.options, command_line.lines);
    });
    ASSERT_EQ(result.status, 0) << result;
    std::string err = result.err;
    for (std::size_t at; (at = err.find("\nTeskuio: ")) != std::string::npos;)
      err.replace(at, 10, " ");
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

} // namespace
