// Memory that does not grow with what a card holds: every read-only mode
// runs over cards with objects of gigabytes (a tape, DFS and ADFS discs) and
// a deep ADFS tree within a 64 MB address space, as it runs without one;
// and ADD refuses a tape of hundreds of megabytes within it, whatever its
// packing, while it converts one of the largest size allowed. The cards and
// files are sparse: only their first bytes are written.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"
#include "support/tape_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t gigabyte = 1u << 30;
constexpr std::size_t memory_limit = std::size_t{64} << 20;
constexpr std::uint32_t uef_header_size = 12;

// An object of the card: its record (the address is set as it is placed)
// and its first bytes; the rest of it reads as zeros.
struct Sparse_Object {
  Card_Record record;
  Bytes start;
};

Sparse_Object Object(std::uint8_t subtype, const std::string &name, std::uint32_t size, Bytes start) {
  Card_Record record = Record(3, subtype, name);
  record.size = size;
  return {record, std::move(start)};
}

class Bounded_Memory : public Card_Run_Test {
protected:
  void SetUp() override {
    Card_Run_Test::SetUp();
    if (Program_On_Windows())
      GTEST_SKIP() << On_Windows_Text("an address-space limit on the run");
    if (Sanitized_Build())
      GTEST_SKIP() << "a sanitizer build cannot run under a memory limit";
  }

  // Writes bytes at offset of the file, which grows to size (sparse).
  void Write_Sparse(const std::string &name, std::uint64_t size,
                    const std::vector<std::pair<std::uint64_t, Bytes>> &pieces) const {
    const int descriptor = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(size)), 0);
    for (const auto &[offset, bytes] : pieces)
      ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(bytes.size()));
    ::close(descriptor);
  }

  // A card of size bytes holding the objects, placed from the top down as
  // the program adds them.
  void Write_Sparse_Card(const std::string &name, std::uint32_t size, std::vector<Sparse_Object> objects) const {
    Card_Image head(64 * 1024);
    std::uint32_t free_pointer = size;
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
    for (std::uint32_t k = 0; k < objects.size(); ++k) {
      Card_Record &record = objects[k].record;
      if (record.size == 0)
        record.size = static_cast<std::uint32_t>(objects[k].start.size());
      record.address = free_pointer - Card_Image::Allocated(record.size);
      pieces.emplace_back(record.address - Card_Image::sector_size, Card_Image::Object_Header_Sector(record));
      pieces.emplace_back(record.address, objects[k].start);
      head.Set_Record(k, record);
      free_pointer = record.address - Card_Image::sector_size;
    }
    head.Set_Header(static_cast<std::uint32_t>(objects.size()), free_pointer);
    pieces.emplace_back(0, head.Bytes(0, 512 + 64 * static_cast<std::uint32_t>(objects.size())));
    Write_Sparse(name, size, pieces);
  }

  // Runs the arguments without a limit and within it: the same outcome.
  void Expect_Same_Within_The_Limit(const std::vector<std::string> &arguments) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Limit_Memory(0);
    const Run_Result free = Run(arguments);
    Limit_Memory(memory_limit);
    const Run_Result limited = Run(arguments);
    Limit_Memory(0);
    EXPECT_EQ(limited.status, free.status) << limited;
    EXPECT_EQ(limited.out, free.out);
    EXPECT_EQ(limited.err, free.err);
    EXPECT_EQ(limited.err.find("out of memory"), std::string::npos) << limited;
  }
};

TEST_F(Bounded_Memory, ReadOnlyModesReadObjectsOfAnySizeInPieces) {
  // A tape of 1 GB whose first file is sound (the rest is read, and found
  // damaged); a DFS disc of 1 GB with its one side; an ADFS disc of 2 GB
  // with a small drive; a tree of 10,000 nested directories.
  const Bytes tape = tape_images::File_Blocks("FIRST", 0x1900, 0x8023, 300);
  Write_Sparse_Card("tape.img", 2 * gigabyte + 4 * 1024 * 1024,
                    {Object(3, "HUGE", gigabyte, tape),
                     Object(1, "BIGDFS", gigabyte, disc_images::Build_Dfs(800, {{"ELITE", 2, 100}}))});
  Write_Sparse_Card("discs.img", 3 * gigabyte,
                    {Object(2, "BIGADFS", 2 * gigabyte, disc_images::Build_Adfs(7)),
                     Object(2, "DEEP", 0, disc_images::Build_Adfs_Chain(10000))});
  for (const std::string card : {"tape.img", "discs.img"})
    for (const std::string mode : {"--check", "--find"}) {
      std::vector<std::string> arguments{"-d" + card, mode};
      if (mode == "--find")
        arguments.push_back("ELITE");
      Expect_Same_Within_The_Limit(arguments);
    }
  Expect_Same_Within_The_Limit({"-ddiscs.img", "--json", "--find", "D"});
  for (const std::string object : {"HUGE", "BIGDFS"})
    Expect_Same_Within_The_Limit({"-dtape.img", "--files", object});
  for (const std::string object : {"BIGADFS", "DEEP"})
    Expect_Same_Within_The_Limit({"-ddiscs.img", "--files", object});
}

// The header of a UEF file, and one chunk of tape data of length bytes
// whose first byte is the synchronisation byte (the rest written apart).
Bytes Uef_Header() {
  Bytes header(uef_header_size, 0);
  const std::string magic = "UEF File!";
  std::copy(magic.begin(), magic.end(), header.begin());
  header[10] = 10; // version 0.10
  return header;
}

Bytes Data_Chunk_Header(std::uint32_t length) {
  Bytes chunk = {0x00, 0x01};
  tape_images::Put_Le(chunk, length, 4);
  chunk.push_back(0x2A);
  return chunk;
}

TEST_F(Bounded_Memory, TapesAreHeldToTheirLimitWhateverTheirPacking) {
  // 500 MB of tape data: a UEF file of one chunk, one of many, and a raw
  // tape; none is read further than the limit.
  const std::uint32_t huge = 500u << 20;
  Write_Sparse("one.uef", uef_header_size + 6 + huge, {{0, Uef_Header()}, {uef_header_size, Data_Chunk_Header(huge)}});
  std::vector<std::pair<std::uint64_t, Bytes>> chunks{{0, Uef_Header()}};
  const std::uint32_t chunk = 65536;
  for (std::uint64_t at = uef_header_size; at + 6 + chunk <= uef_header_size + huge; at += 6 + chunk)
    chunks.emplace_back(at, Data_Chunk_Header(chunk));
  Write_Sparse("many.uef", uef_header_size + huge, chunks);
  Write_Sparse("raw.tape", huge, {{0, Bytes{0x2A}}});
  // At the limit exactly: 16 MB of tape data with the end byte.
  const std::uint32_t most = (16u << 20) - 1;
  Write_Sparse("most.uef", uef_header_size + 6 + most, {{0, Uef_Header()}, {uef_header_size, Data_Chunk_Header(most)}});

  const Card_Image card(64 << 20);
  card.Write_File(Path("card.img").string());
  Limit_Memory(memory_limit);
  for (const std::string file : {"one.uef", "many.uef", "raw.tape"}) {
    SCOPED_TRACE(file);
    const Run_Result result = Run({"-dcard.img", "-c", "ADD TAPE T " + file});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: line 1.1: tape file '" + file +
                                                             "' holds more than 16M of tape data, more than a tape "
                                                             "object may hold note: split the tape into smaller "
                                                             "tapes, or add it as a FILE"});
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
  const Run_Result result = Run({"-dcard.img", "-c", "ADD TAPE T most.uef"});
  EXPECT_EQ(result.status, 0) << result;
  const Card_Image after = Card_After();
  ASSERT_EQ(after.Entry_Count(), 1u);
  EXPECT_EQ(after.Record(0).size, 16u << 20);
  EXPECT_EQ(after.Bytes(after.Record(0).address, 2), (Bytes{0x2A, 0x00}));
  EXPECT_EQ(after.Bytes(after.Record(0).address + most, 1), Bytes{0x7A});
}

}  // namespace
