#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/card_test_support.h"
#include "check/sector_scan.h"
#include "ondrel/data/data_block.h"
#include "support/card_image_builder.h"

namespace {

class SectorScan : public Card_File_Test {
protected:
  // A card of `sectors` sectors, each holding its own address in its first
  // four bytes; beyond one scan chunk, so that chunks join.
  std::string Numbered_Card(std::uint32_t sectors) {
    Card_Image card(Bytes(std::size_t{sectors} * 512, 0));
    for (std::uint32_t k = 0; k < sectors; ++k)
      card.Put(k * 512, {0, static_cast<std::uint8_t>(k << 1), static_cast<std::uint8_t>(k >> 7),
                         static_cast<std::uint8_t>(k >> 15)});
    card.Write_File(Path("card"));
    return Path("card");
  }
};

// The places visited, each checked against what its sector holds.
std::vector<std::uint64_t> Visit(Card_Device &device, std::uint64_t from, std::uint64_t to,
                                 std::optional<std::uint64_t> skip_at = {}, std::uint64_t skip_to = 0) {
  std::vector<std::uint64_t> places;
  Scan_Sectors(device, from, to, [&](std::uint64_t place, std::span<const std::uint8_t> sector) {
    EXPECT_EQ(sector.size(), 512u);
    EXPECT_EQ(ondrel::CData_Read_Block(sector).nval32(0).get(), place);
    places.push_back(place);
    return place == skip_at ? std::optional<std::uint64_t>(skip_to) : std::nullopt;
  });
  return places;
}

std::vector<std::uint64_t> Places(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> places;
  for (std::uint64_t at = from; at < to; at += 512)
    places.push_back(at);
  return places;
}

TEST_F(SectorScan, VisitsEveryWholeSectorOnceAcrossChunks) {
  const std::uint32_t sectors = sector_scan_chunk / 512 * 2 + 5;
  Card_Device device(Numbered_Card(sectors));
  const std::uint64_t end = std::uint64_t{sectors} * 512;
  struct Case {
    std::uint64_t from, to, first, stop;
  };
  const Case cases[] = {
      {0, end, 0, end},
      {1024, end - 1, 1024, end - 512}, // a last sector in part is not visited
      {1025, end, 1536, end},           // from rounds up to a sector
      {4096, 4096 + 511, 4096, 4096},   // less than a sector: nothing
      {end, end, end, end},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Visit(device, c.from, c.to), Places(c.first, c.stop)) << c.from << ".." << c.to;
  EXPECT_EQ(device.requests().reads, 3u + 3 + 3 + 0 + 0); // one read a chunk
}

TEST_F(SectorScan, AVisitThatNamesAnAddressGoesOnFromThere) {
  Card_Device device(Numbered_Card(64));
  std::vector<std::uint64_t> expected = Places(0, 2048);
  const std::vector<std::uint64_t> after = Places(10 * 512, 64 * 512);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(Visit(device, 0, 64 * 512, 1536, 10 * 512), expected);
  EXPECT_EQ(device.requests().reads, 2u); // the rest of the card read again from the new place
}

} // namespace
