#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "card/card_device.h"
#include "card_test_support.h"
#include "support/fatal_pattern.h"
#include "support/file_size_limit.h"
#include "support/in_process_run.h"
#include "support/small_file_system.h"

namespace {

constexpr std::uint32_t MB = 1048576;

class CardDevice : public Card_File_Test {};

TEST_F(CardDevice, ReadsAnyRangeWithOneRequestPerRunOfSectors) {
  const Bytes card = Pattern(8192);
  Write_File(Path("card"), card);
  struct Case {
    std::uint32_t address, length, requests;
  };
  const Case cases[] = {
      {1000, 100, 2}, // sectors 512 and 1024: 24 bytes of one, 76 of the next
      {0, 512, 1},    {512, 4096, 1}, {700, 10, 1}, {511, 1, 1}, {100, 2000, 3}, // head, three whole sectors, tail
      {7680, 512, 1},                                                            // the last sector
      {8191, 1, 1},   {0, 8192, 1},
  };
  for (const Case &c : cases) {
    Card_Device device(Path("card"));
    Bytes got(c.length, 0xEE);
    device.Read(c.address, got.data(), c.length);
    EXPECT_EQ(got, Bytes(card.begin() + c.address, card.begin() + c.address + c.length))
        << c.address << " + " << c.length;
    EXPECT_EQ(device.requests().reads, c.requests) << c.address << " + " << c.length;
    EXPECT_EQ(device.requests().opens, 1u);
  }
}

TEST_F(CardDevice, WritesChangeExactlyTheirBytes) {
  struct Case {
    std::uint32_t address, length, requests;
  };
  const Case cases[] = {
      {612, 600, 2},   // sector 512 from offset 100, first 188 bytes of sector 1024
      {1024, 1536, 1}, // whole sectors only: one write
      {3, 5, 1},       {100, 2000, 3}, {0, 8192, 1}, {8000, 192, 1},
  };
  for (const Case &c : cases) {
    Bytes card = Pattern(8192);
    Write_File(Path("card"), card);
    const Bytes data = Pattern(c.length, 99);
    Card_Device device(Path("card"));
    device.Write(c.address, data.data(), c.length);
    std::copy(data.begin(), data.end(), card.begin() + c.address);
    EXPECT_EQ(Read_File(Path("card")), card) << c.address << " + " << c.length;
    EXPECT_EQ(device.requests().writes, c.requests) << c.address << " + " << c.length;
  }
}

TEST_F(CardDevice, LengthZeroNeverOpensTheDevice) {
  Card_Device device(Path("missing"));
  std::uint8_t byte = 0;
  device.Read(1000, &byte, 0);
  device.Write(1000, &byte, 0);
  device.Write_Object_Data(4096, 0, {});
  device.Read_Object(4096, 0, {Data_Piece::File(Path("out"), 100)});
  device.Flush_Window();
  EXPECT_EQ(device.requests().opens, 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
}

TEST_F(CardDevice, WritingNeverCreatesNorTruncatesTheDevice) {
  Write_File(Path("card"), Pattern(4096));
  Card_Device device(Path("card"));
  const Bytes data = Pattern(512, 5);
  device.Write(1024, data.data(), 512);
  EXPECT_EQ(std::filesystem::file_size(Path("card")), 4096u);
}

// An image file keeps its size, as a block device does: a sector that would
// reach beyond its end is not written.
TEST_F(CardDevice, PartSectorBeyondTheEndOfAnImageIsRefused) {
  const Bytes card = Pattern(600);
  Write_File(Path("card"), card);
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device device(Path("card"));
        const Bytes data(3, 0x5A);
        device.Write(700, data.data(), 3);
      },
      Fatal_Message("failed to write to flash card @      2bc +      200", "'" + Path("card") + "' ends at 00000258")));
  EXPECT_EQ(Read_File(Path("card")), card);
}

// A dry run reads the card and refuses every write and claim.
TEST_F(CardDevice, ReadOnlyDeviceReadsAndRefusesWrites) {
  const Bytes card = Pattern(4096);
  Write_File(Path("card"), card);
  const std::string refused = "cannot access flash card at '" + Path("card") + "'";
  const Bytes data(512, 0x5A);
  for (const bool claim : {false, true}) {
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path("card"));
          device.Set_Read_Only();
          Bytes read(512);
          device.Read(512, read.data(), 512);
          EXPECT_EQ(read, Bytes(card.begin() + 512, card.begin() + 1024));
          if (claim)
            device.Claim(0, 512);
          else
            device.Write(0, data.data(), 512);
        },
        Fatal_Message(refused)))
        << claim;
  }
  EXPECT_EQ(Read_File(Path("card")), card);
}

TEST_F(CardDevice, FailuresNameTheTransfer) {
  Write_File(Path("short"), Pattern(1000));
  Write_File(Path("even"), Pattern(1024));
  struct Case {
    const char *file;
    std::uint32_t address, length;
    const char *message;
    std::string note; // why: where the file ends, or the 4 GB limit
  };
  const std::string short_end = "'" + Path("short") + "' ends at 000003e8";
  const std::string even_end = "'" + Path("even") + "' ends at 00000400";
  const Case cases[] = {
      {"short", 950, 100, "failed to read from flash card @      3b6 +      200", short_end},
      {"short", 512, 512, "failed to read from flash card @      200 +      200", short_end},
      {"short", 0, 2048, "failed to read from flash card @      3e8 +      200", short_end},
      {"even", 0, 2048, "failed to read from flash card @      400 +      200", even_end},
      {"even", 1536, 2, "failed to read from flash card @      600 +      200", even_end},
      {"even", 0xfffffe00u, 1024, "failed to read from flash card @ fffffe00 +      400",
       Card_Device::address_limit_note},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path(c.file));
          Bytes buffer(c.length);
          device.Read(c.address, buffer.data(), c.length);
        },
        Fatal_Message(c.message, c.note)));
  }
  const std::string missing = Path("none");
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device device(missing);
        std::uint8_t byte = 0;
        device.Write(0, &byte, 1);
      },
      Fatal_Message("cannot access flash card at '" + missing + "'",
                    "No such file or directory; a new card image is made with 'teskuio -d" + missing +
                        " --create 64M'")));
}

// A write the card refuses must fail and say where (a whole run of sectors,
// or the one sector that a part of a sector is written back into) and why,
// in the system's words: here a failing device.
TEST_F(CardDevice, FailedWriteSaysWhereAndWhy) {
  Write_File(Path("card"), Bytes(2048));
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device::Plan_Fault({Device_Fault::Request::write, 1, Device_Fault::Effect::fail});
        Card_Device device(Path("card"));
        const Bytes data(1024);
        device.Write(512, data.data(), 1024);
      },
      Fatal_Message("failed to write to flash card @      200 +      400", std::strerror(EIO))));
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device::Plan_Fault({Device_Fault::Request::write, 1, Device_Fault::Effect::fail});
        Card_Device device(Path("card"));
        const Bytes data(10);
        device.Write(520, data.data(), 10);
      },
      Fatal_Message("failed to write to flash card @      208 +      200", std::strerror(EIO))));
}

// The same write on a card image whose file system is full fails with the
// same message and the other reason: a full disk is not a failing card. It
// mounts the small file system in a child process's own mount namespace.
using CardDeviceDeathTest = CardDevice;
TEST_F(CardDeviceDeathTest, FullFileSystemIsNotAFailingDevice) {
  if (const std::string why = Small_File_System_Missing(Path(".")); !why.empty())
    GTEST_SKIP() << why;
  const std::string folder = Path("small");
  std::filesystem::create_directory(folder);
  const std::string image = folder + "/card.img";
  EXPECT_EXIT(
      {
        if (!Mount_Small_File_System(folder, 64 * 1024).empty())
          std::exit(2);
        // A sparse image: none of its sectors has a block yet.
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, 1 * MB);
        Fill_File_System(folder);
        Card_Device device(image);
        const Bytes data(1024, 0x5A);
        device.Write(512, data.data(), 1024);
      },
      testing::ExitedWithCode(1),
      Fatal_Pattern("failed to write to flash card @      200 +      400", std::strerror(ENOSPC)));
}

// New objects are placed downward: each object's data, then its header
// sector just below it, then the next object just below that.
TEST_F(CardDevice, WindowJoinsObjectsAndHeaderSectorsIntoOneRun) {
  Bytes card = Pattern(256 * 1024);
  Write_File(Path("card"), card);
  Card_Device device(Path("card"));
  std::uint32_t top = 200 * 1024;
  for (std::uint32_t size : {16384u, 1000u, 5000u}) {
    const Bytes data = Pattern(size, size);
    const std::uint32_t allocated = (size + 511) / 512 * 512;
    const std::uint32_t address = top - allocated;
    device.Write_Object_Data(address, size, {Data_Piece::Memory(data.data(), size)});
    std::uint8_t *header = device.Reserve_Window(address - 512, 512);
    ASSERT_NE(header, nullptr);
    std::fill(header, header + 512, 0x48);
    std::copy(data.begin(), data.end(), card.begin() + address);
    std::fill(card.begin() + address + size, card.begin() + address + allocated, 0x7A);
    std::fill(card.begin() + address - 512, card.begin() + address, 0x48);
    top = address - 512;
    EXPECT_EQ(device.window_high() - device.window_low(), 200 * 1024 - top);
  }
  EXPECT_EQ(device.requests().opens, 0u);
  device.Flush_Window();
  EXPECT_EQ(device.requests().opens, 1u);
  EXPECT_EQ(device.requests().writes, 1u);
  EXPECT_EQ(device.window_low(), 0u);
  EXPECT_EQ(device.window_high(), 0u);
  EXPECT_EQ(Read_File(Path("card")), card);
}

TEST_F(CardDevice, ObjectOf16KAndItsHeaderSectorFlushWithOneWrite) {
  Write_File(Path("card"), Bytes(64 * 1024));
  Card_Device device(Path("card"));
  const std::uint32_t a = 32768;
  device.Write_Object_Data(a, 16384, {Data_Piece::Fill(1, 16384)});
  ASSERT_NE(device.Reserve_Window(a - 512, 512), nullptr);
  EXPECT_EQ(device.window_base() + device.window_low(), a - 512);
  EXPECT_EQ(device.window_high() - device.window_low(), 16896u);
  device.Flush_Window();
  EXPECT_EQ(device.requests().writes, 1u);
}

// A window of 2048 bytes: runs that reach its ends are moved within it, and
// the card address of each byte stays right even when the base wraps below 0.
TEST_F(CardDevice, SmallWindowMovesItsRunAndKeepsAddresses) {
  Bytes card = Pattern(8192);
  Write_File(Path("card"), card);
  Card_Device device(Path("card"), 2000);
  EXPECT_EQ(device.window_capacity(), 2048u);
  struct Step {
    std::uint32_t address, length;
    std::uint32_t pending_start, pending_length; // afterwards
    std::uint64_t writes;                        // so far
  };
  const Step steps[] = {
      {512, 512, 512, 512, 0},    // empty: placed at offset 0
      {0, 512, 0, 1024, 0},       // precedes: the run moves to the end, base wraps
      {1024, 512, 0, 1536, 0},    // follows: moved back to the start
      {1536, 512, 0, 2048, 0},    // fills the window
      {2048, 512, 2048, 512, 1},  // no room: flushed, starts again
      {4096, 256, 4096, 256, 2},  // does not adjoin: flushed
      {4352, 2048, 4096, 256, 2}, // as large as the window: none
  };
  std::uint8_t fill = 0x10;
  for (const Step &s : steps) {
    std::uint8_t *place = device.Reserve_Window(s.address, s.length);
    if (s.length >= device.window_capacity()) {
      EXPECT_EQ(place, nullptr);
    } else {
      ASSERT_NE(place, nullptr);
      std::fill(place, place + s.length, fill);
      std::fill(card.begin() + s.address, card.begin() + s.address + s.length, fill);
    }
    ++fill;
    EXPECT_EQ(device.window_base() + device.window_low(), s.pending_start) << s.address;
    EXPECT_EQ(device.window_high() - device.window_low(), s.pending_length) << s.address;
    EXPECT_EQ(device.requests().writes, s.writes) << s.address;
  }
  device.Flush_Window();
  EXPECT_EQ(Read_File(Path("card")), card);
}

TEST_F(CardDevice, ObjectDataIsPaddedWithZ) {
  Bytes card(16384, 0xEE);
  Write_File(Path("card"), card);
  const Bytes file = Pattern(1000, 3);
  Write_File(Path("file"), file);
  const Bytes memory = Pattern(300, 4);

  Card_Device device(Path("card"));
  // Pieces in order; a piece longer than what is missing is cut, one of
  // length 0 is skipped.
  device.Write_Object_Data(4096, 1900,
                           {Data_Piece::File(Path("file"), 1000), Data_Piece::Fill(0x55, 0),
                            Data_Piece::Memory(memory.data(), 300), Data_Piece::Fill(0xAB, 100)});
  device.Write_Object_Data(8192, 1000, {Data_Piece::File(Path("file"), 1000)});
  device.Write_Object_Data(10240, 600, {Data_Piece::Fill(0x11, 5000)});
  device.Flush_Window();

  std::copy(file.begin(), file.end(), card.begin() + 4096);
  std::copy(memory.begin(), memory.end(), card.begin() + 5096);
  std::fill(card.begin() + 5396, card.begin() + 5496, 0xAB);
  std::fill(card.begin() + 5496, card.begin() + 6144, 0x7A);
  std::copy(file.begin(), file.end(), card.begin() + 8192);
  std::fill(card.begin() + 9192, card.begin() + 9216, 0x7A);   // 24 bytes of 'z'
  std::fill(card.begin() + 10240, card.begin() + 11264, 0x11); // pieces fill the rounding too
  EXPECT_EQ(Read_File(Path("card")), card);
}

// An object at least as large as the window goes straight to the card in
// 1 MB chunks and leaves the pending run alone.
TEST_F(CardDevice, LargeObjectBypassesThePendingRun) {
  const std::uint32_t size = 2 * MB + 1000;
  Bytes card(4 * MB, 0);
  Write_File(Path("card"), card);
  const Bytes data = Pattern(size, 9);
  Write_File(Path("big"), data);

  Card_Device device(Path("card"), 64 * 1024);
  std::uint8_t *pending = device.Reserve_Window(3 * MB, 512);
  ASSERT_NE(pending, nullptr);
  std::fill(pending, pending + 512, 0x66);
  device.Write_Object_Data(512, size, {Data_Piece::File(Path("big"), size)});
  EXPECT_EQ(device.requests().writes, 3u);
  EXPECT_EQ(device.window_base() + device.window_low(), 3 * MB);
  EXPECT_EQ(device.window_high() - device.window_low(), 512u);
  device.Flush_Window();

  std::copy(data.begin(), data.end(), card.begin() + 512);
  std::fill(card.begin() + 512 + size, card.begin() + 512 + (size + 511) / 512 * 512, 0x7A);
  std::fill(card.begin() + 3 * MB, card.begin() + 3 * MB + 512, 0x66);
  EXPECT_EQ(Read_File(Path("card")), card);
}

TEST_F(CardDevice, FileSourceThatCannotDeliverIsFatal) {
  Write_File(Path("card"), Bytes(8192));
  Write_File(Path("shrunk"), Pattern(700));
  const std::string shrunk = Path("shrunk");
  const std::string missing = Path("gone");
  for (std::uint32_t window : {0u, 4096u * 1024}) {
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path("card"), window);
          device.Write_Object_Data(1024, 1000, {Data_Piece::File(shrunk, 1000)});
        },
        Fatal_Message("cannot read file '" + shrunk + "'")));
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path("card"), window);
          device.Write_Object_Data(1024, 10, {Data_Piece::File(missing, 10)});
        },
        Fatal_Message("cannot open file '" + missing + "'", "No such file or directory")));
  }
}

TEST_F(CardDevice, ReadObjectFillsItsDestinationsInOrder) {
  const Bytes card = Pattern(4 * MB);
  Write_File(Path("card"), card);
  Card_Device device(Path("card"));
  const std::uint32_t address = 1000;
  const std::uint32_t file_length = 2 * MB + 77;
  Bytes memory(600, 0xEE);
  Write_File(Path("old"), Pattern(3 * MB)); // a longer old file is truncated
  device.Read_Object(address, 100 + file_length + 100 + 300,
                     {Data_Piece::Memory(memory.data(), 100), Data_Piece::Fill(0, 0),
                      Data_Piece::File(Path("old"), file_length), Data_Piece::Fill(0, 100),
                      Data_Piece::Memory(memory.data() + 100, 600)});
  auto at = card.begin() + address;
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 100), Bytes(at, at + 100));
  EXPECT_EQ(Read_File(Path("old")), Bytes(at + 100, at + 100 + file_length));
  EXPECT_EQ(Bytes(memory.begin() + 100, memory.begin() + 400), Bytes(at + 200 + file_length, at + 500 + file_length));
  EXPECT_EQ(Bytes(memory.begin() + 400, memory.end()), Bytes(200, 0xEE)); // never reached
}

TEST_F(CardDevice, ReadObjectIntoAFileThatCannotBeWrittenIsFatal) {
  Write_File(Path("card"), Bytes(4096));
  const std::string bad = Path("no/such/dir/file");
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device device(Path("card"));
        device.Read_Object(512, 512, {Data_Piece::File(bad, 512)});
      },
      Fatal_Message("cannot open file '" + bad + "'",
                    "there is no folder '" + Path("no/such/dir") + "': make it first, or name a folder that exists")));
  // A copy that cannot be stored in full (files may not grow beyond 100
  // bytes, as on a full disk) is not reported as done.
  const std::string out = Path("out");
  EXPECT_TRUE(Stops_With(
      [&] {
        const File_Size_Limit limit(100);
        Card_Device device(Path("card"));
        device.Read_Object(512, 1000, {Data_Piece::File(out, 1000)});
      },
      Fatal_Message("cannot write file '" + out + "': File too large")));
  EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
