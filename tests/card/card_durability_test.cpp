// The card device as the one holder of the card for a whole run: one open,
// an exclusive lock, writes that never pass the card's end, flushes to stable
// storage, and the fault seam that the run-level durability tests drive. The
// catalogue's own defences against a half-written catalogue are here too.
#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "card/object_space.h"
#include "services/messages.h"
#include "support/card_image_builder.h"
#include "support/fatal_pattern.h"
#include "support/forked_run.h"
#include "support/in_process_run.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char *damaged_catalogue_note =
    "'--check' tells what is wrong, changing nothing; '--recover' rebuilds the catalogue from the objects (it "
    "writes only with '--yes')";

using Bytes = std::vector<std::uint8_t>;


Bytes Pattern(std::uint32_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint32_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 509 + seed);
  return bytes;
}

class Card_Durability : public Program_Test {
protected:
  void TearDown() override {
    Card_Device::Plan_Fault({});
    Program_Test::TearDown();
  }

  std::string Card_Path() const { return Path("card.img").string(); }
};
// What only another process shows: a second holder of the card, a planned
// stop or signal, a reader without root's rights.
using Card_DurabilityDeathTest = Card_Durability;

TEST_F(Card_DurabilityDeathTest, OneOpenHoldsTheCardAndLocksEveryOtherRunOut) {
  Write_Bytes("card.img", Pattern(8192, 1));
  Write_Bytes("other.img", Pattern(8192, 2));
  std::filesystem::create_symlink(Path("card.img"), Path("link"));
  const std::string link = Path("link").string();
  {
    Card_Device device(link);
    Bytes sector(512);
    device.Read(0, sector.data(), 512);
    // The name now leads to another card; the run keeps the one it opened.
    std::filesystem::remove(Path("link"));
    std::filesystem::create_symlink(Path("other.img"), Path("link"));
    const Bytes data = Pattern(1024, 3);
    device.Write(1024, data.data(), 1024);
    device.Read(4096, sector.data(), 512);
    device.Sync();
    const Bytes first = Pattern(8192, 1);
    EXPECT_EQ(sector, Bytes(first.begin() + 4096, first.begin() + 4608));
    EXPECT_EQ(device.requests().opens, 1u);
    EXPECT_EQ(device.requests().flushes, 1u);

    // A second holder of the same card, whatever name it uses, stops at its
    // first transfer, before it has read anything.
    for (const std::string &name : {Card_Path(), link}) {
      std::filesystem::remove(Path("link"));
      std::filesystem::create_symlink(Path("card.img"), Path("link"));
      const Run_Result second = Run_Forked([&] {
        Card_Device other(name);
        std::uint8_t byte = 0;
        other.Read(0, &byte, 1);
      });
      EXPECT_EQ(second.status, 1) << second;
      EXPECT_EQ(second.err, Fatal_Message("flash card at '" + name + "' is in use by another program"));
    }
  }
  Bytes expected = Pattern(8192, 1);
  const Bytes data = Pattern(1024, 3);
  std::copy(data.begin(), data.end(), expected.begin() + 1024);
  EXPECT_EQ(Read_Bytes("card.img"), expected);
  EXPECT_EQ(Read_Bytes("other.img"), Pattern(8192, 2));
  // Once the holder is gone, the card is free again.
  EXPECT_EQ(Run_Forked([&] {
              Card_Device next(Card_Path());
              std::uint8_t byte = 0;
              next.Read(0, &byte, 1);
            }).status,
            0);
}

// Every planned fault, on one short sequence of requests: open, read 512
// bytes at 0 (read 1), claim and write 2048 bytes at 1024 (allocate 1,
// write 1), flush (flush 1).
TEST_F(Card_DurabilityDeathTest, FaultSeamFailsShortensOrStopsTheNthRequest) {
  using Request = Device_Fault::Request;
  using Effect = Device_Fault::Effect;
  const Bytes card = Pattern(8192, 4);
  const Bytes data = Pattern(2048, 5);
  struct Case {
    Device_Fault fault;
    int status;
    std::string message;   // the fatal error, if any
    std::uint32_t written; // bytes of data that reach the card
    std::string note = {}; // the system's reason
  };
  const std::string path = Card_Path();
  const std::string failed = std::strerror(EIO);
  const Case cases[] = {
      {{Request::open, 1, Effect::fail}, 1, "cannot access flash card at '" + path + "'", 0},
      {{Request::read, 1, Effect::fail}, 1, "failed to read from flash card @        0 +      200", 0, failed},
      {{Request::allocate, 1, Effect::fail},
       1,
       "no room left on the file system of '" + path + "'",
       0,
       std::strerror(ENOSPC)},
      {{Request::write, 1, Effect::fail}, 1, "failed to write to flash card @      400 +      800", 0, failed},
      {{Request::write, 1, Effect::shorten, 512}, 1, "failed to write to flash card @      400 +      800", 512, failed},
      {{Request::flush, 1, Effect::fail}, 1, "failed to flush flash card at '" + path + "'", 2048, failed},
      {{Request::write, 1, Effect::stop}, Device_Fault::stop_status, "", 2048},
      {{Request::write, 1, Effect::stop, 1536}, Device_Fault::stop_status, "", 1536},
      {{Request::open, 1, Effect::stop}, Device_Fault::stop_status, "", 0},
      {{Request::write, 1, Effect::signal, UINT32_MAX, SIGTERM}, 128 + SIGTERM, "", 2048},
      {{Request::write, 2, Effect::fail}, 0, "", 2048}, // there is no second write
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault.request) * 100 + static_cast<int>(c.fault.effect));
    Write_Bytes("card.img", card);
    const Run_Result result = Run_Forked([&] {
      Card_Device::Plan_Fault(c.fault);
      Card_Device device(path);
      Bytes sector(512);
      device.Read(0, sector.data(), 512);
      device.Claim(1024, 2048);
      device.Write(1024, data.data(), 2048);
      device.Sync();
    });
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.err, c.message.empty() ? "" : Fatal_Message(c.message, c.note));
    Bytes expected = card;
    std::copy(data.begin(), data.begin() + c.written, expected.begin() + 1024);
    EXPECT_EQ(Read_Bytes("card.img"), expected);
  }

  // A long read that comes back short goes on from where it stopped.
  Write_Bytes("card.img", card);
  Card_Device::Plan_Fault({Request::read, 1, Effect::shorten, 1000});
  Card_Device device(path);
  Bytes got(4096);
  device.Read(512, got.data(), 4096);
  EXPECT_EQ(got, Bytes(card.begin() + 512, card.begin() + 4608));
  EXPECT_GT(device.requests().reads, 1u);
}

// An image file keeps its size, as a block device does; the whole run's
// extent is checked before anything is written.
TEST_F(Card_Durability, WritesNeverPassTheEndOfTheCard) {
  const Bytes card = Pattern(8192, 6);
  Write_Bytes("card.img", card);
  const std::string path = Card_Path();
  const Bytes sector(512, 0x5A);
  struct Case {
    std::function<void(Card_Device &)> act;
    std::string message;
    std::string note = {};
  };
  const Case cases[] = {
      {[&](Card_Device &d) { d.Write(8192, sector.data(), 512); },
       "failed to write to flash card @     2000 +      200", "'" + path + "' ends at 00002000"},
      {[&](Card_Device &d) { d.Write(7680, sector.data(), 512); }, ""}, // the last sector
      {[&](Card_Device &d) { d.Check_Extent(8192); }, ""},
      {[&](Card_Device &d) { d.Check_Extent(8193); },
       "the flash card at '" + path + "' ends at 00002000: this run would write up to 00002001"},
      {[&](Card_Device &d) { d.Claim(0xFFFFFE00, 512); },
       "the flash card at '" + path + "' ends at 00002000: this run would write up to 100000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Write_Bytes("card.img", card);
    const Run_Result result = Run_In_Process([&] {
      Card_Device device(path);
      c.act(device);
    });
    EXPECT_EQ(result.status, c.message.empty() ? 0 : 1) << result;
    EXPECT_EQ(result.err, c.message.empty() ? "" : Fatal_Message(c.message, c.note));
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
  }
}

// A card that can only be read serves a run that only reads; writing to it
// fails before anything is written.
TEST_F(Card_DurabilityDeathTest, WriteProtectedCardIsReadButNotWritten) {
  const Bytes card = Pattern(4096, 7);
  Write_Bytes("card.img", card);
  const std::string path = Card_Path();
  ::chmod(path.c_str(), 0444);
  ::chmod(Work_Dir().c_str(), 0755);
  ::chmod(Work_Dir().parent_path().c_str(), 0755);
  const auto as_reader = [&](const std::function<void(Card_Device &)> &act) {
    return Run_Forked([&] {
      // Root may write any file: the child gives up root first.
      if (::geteuid() == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(125);
      Card_Device device(path);
      act(device);
    });
  };
  const Run_Result read = as_reader([&](Card_Device &device) {
    Bytes got(4096);
    device.Read(0, got.data(), 4096);
    if (got != card)
      ::_exit(3);
  });
  EXPECT_EQ(read.status, 0) << read;
  for (const auto &write :
       std::vector<std::function<void(Card_Device &)>>{[](Card_Device &device) { device.Claim(512, 512); },
                                                       [](Card_Device &device) {
                                                         const Bytes data(600, 1);
                                                         device.Write(100, data.data(), 600);
                                                       }}) {
    const Run_Result result = as_reader(write);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, Fatal_Message("cannot access flash card at '" + path + "'", std::strerror(EACCES)));
  }
  EXPECT_EQ(Read_Bytes("card.img"), card);
}

// A character device cannot hold a card (nor be flushed): it is refused at
// the first transfer, before anything is written.
TEST_F(Card_Durability, ACharacterDeviceIsNoCard) {
  const Run_Result result = Run_In_Process([] {
    Card_Device device("/dev/null");
    const Bytes data(512);
    device.Write(0, data.data(), 512);
    device.Sync();
  });
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.err, Fatal_Message("flash card at '/dev/null' is not a regular file or a block device"));
}

// The catalogue goes to the card in one write of whole sectors, after its
// journal; nothing of an earlier, longer catalogue is left after its last
// record.
TEST_F(Card_Durability, CatalogueIsWrittenInOnePieceAndFlushed) {
  for (std::uint32_t count : {3u, 8u, 11u}) {
    SCOPED_TRACE(count);
    Card_Image card(256 * 1024);
    for (std::uint32_t k = 0; k < count; ++k)
      card.Add_Object({.type = 2, .name = std::string(1, static_cast<char>('Z' - k))}, Bytes(100 + k, 1));
    const std::uint32_t records_end = 512 + 64 * count;
    const std::uint32_t area_end = (records_end + 511) / 512 * 512;
    card.Put(records_end, Bytes(area_end - records_end, 0xC3)); // left by an earlier, longer catalogue
    card.Write_File(Card_Path());

    Card_Device device(Card_Path());
    Card_Header header(device);
    Card_Catalogue catalogue(device, header, 512, header.entry_count());
    catalogue.Rename_Entry(*catalogue.entries()[0], catalogue.entries()[0]->name); // dirty, the same records
    const std::uint64_t writes = device.requests().writes;
    testing::internal::CaptureStdout();
    catalogue.Commit(header, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.requests().writes - writes, 2u); // the journal, then the catalogue
    EXPECT_EQ(device.requests().flushes, 2u);

    Card_Image expected = card;
    std::vector<Card_Record> records = card.Records();
    for (std::uint32_t k = 0; k < count; ++k) // sorted by name: the reverse order
      expected.Set_Record(k, records[count - 1 - k]);
    expected.Put(records_end, Bytes(area_end - records_end, 0));
    expected.Put_Journal(1, &card);
    EXPECT_EQ(Card_Image::Read_File(Card_Path()).Without_Run_Ids().bytes(), expected.Without_Run_Ids().bytes());
  }
}

// Records that share card space come from a damaged or half-rewritten
// catalogue, and unaligned addresses would put objects across sectors; none
// of them passes for a good card.
TEST_F(Card_Durability, OverlappingOrUnalignedObjectsAreRefused) {
  Card_Image good(256 * 1024);
  for (const char *name : {"A", "B", "C", "D"})
    good.Add_Object({.type = 2, .name = name}, Bytes(1000, 1));
  const std::vector<Card_Record> records = good.Records();
  struct Case {
    std::function<void(Card_Image &)> damage;
    std::string message;
  };
  const Case cases[] = {
      // One object listed twice, another lost: a torn rewrite of a renaming.
      {[&](Card_Image &c) { c.Set_Record(2, records[1]); }, "Flash card catalogue entries 1 and 2 overlap"},
      {[&](Card_Image &c) { c.Set_Record(0, records[2]); }, "Flash card catalogue entries 0 and 2 overlap"},
      // An object that reaches into the header sector of the one above it.
      {[&](Card_Image &c) {
         Card_Record longer = records[2];
         longer.size = 1025;
         c.Set_Record(2, longer);
       },
       "Flash card catalogue entries 1 and 2 overlap"},
      {[&](Card_Image &c) {
         Card_Record moved = records[1];
         moved.address += 16;
         c.Set_Record(1, moved);
       },
       "Flash card catalogue entry 1 lies at a card address that is not a multiple of 512"},
      {[&](Card_Image &c) { c.Set_Header(0, 0x30010); },
       "Flash card global header has a free pointer (00030010) that is not a multiple of 512"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Card_Image card = good;
    c.damage(card);
    card.Write_File(Card_Path());
    const Run_Result result = Run_In_Process([&] {
      Card_Device device(Card_Path());
      Card_Header header(device);
      Card_Catalogue catalogue(device, header, 512, header.entry_count());
    });
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, Fatal_Message(c.message, damaged_catalogue_note));
  }
  // Objects that touch, each with its header sector, are fine.
  good.Write_File(Card_Path());
  Card_Device device(Card_Path());
  Card_Header header(device);
  EXPECT_EQ(Card_Catalogue(device, header, 512, header.entry_count()).entry_count(), 4u);
}

// A card of 4 GB whose object area holds nothing has the free pointer 4 GB,
// which 32 bits wrap to 0: new objects go right below 4 GB.
TEST_F(Card_Durability, FreePointerZeroStandsForFourGigabytes) {
  Card_Image card(4096);
  card.Set_Header(0, 0);
  card.Write_File(Card_Path());
  Card_Device device(Card_Path());
  Card_Header header(device);
  const Card_Catalogue catalogue(device, header, 512, 0);
  const Object_Space nothing(catalogue, device, 0);
  EXPECT_EQ(nothing.Area_Start(), Card_Device::address_limit);
  EXPECT_EQ(nothing.New_Free_Address(), Card_Device::address_limit);
  EXPECT_EQ(nothing.New_Free_Pointer(), 0u);
  const Object_Space one(catalogue, device, 16384 + 512);
  EXPECT_EQ(one.New_Free_Address(), Card_Device::address_limit - 16896);
  EXPECT_EQ(one.New_Free_Pointer(), 0xFFFFBE00u);
  const Object_Space too_much(catalogue, device, 0xFFFFFE00);
  EXPECT_EQ(too_much.New_Free_Address(), 512u);
}

} // namespace
