#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

// The headers of card/ and check/ that the driver may include: those of
// the card as a whole (the device, its header and catalogue, the commit, the
// placement of objects, what a run cut short left, the page save before new
// objects) and the entries of the checking modes. The record formats, the
// journals' codecs and the device files stay inside their layer.
const std::set<std::string> Public_Headers{
    "card/card_catalogue.h", "card/card_device.h",  "card/card_header.h",     "card/catalogue_commit.h",
    "card/card_open.h",      "card/object_space.h", "check/card_check.h",     "check/card_recover.h",
    "check/card_reclaim.h",  "card/page_save.h",
};

TEST(Driver_Includes, CardAndCheckOnlyThroughTheirPublicHeaders) {
  namespace fs = std::filesystem;
  std::size_t files = 0;
  for (const auto &entry : fs::directory_iterator(fs::path(TESKUIO_SOURCE_DIR) / "driver")) {
    ++files;
    std::ifstream stream(entry.path());
    for (std::string line; std::getline(stream, line);) {
      if (line.rfind("#include \"", 0) != 0)
        continue;
      const std::string header = line.substr(10, line.find('"', 10) - 10);
      if (header.rfind("card/", 0) == 0 || header.rfind("check/", 0) == 0) {
        EXPECT_TRUE(Public_Headers.contains(header))
            << entry.path().filename().string() << " includes " << header
            << ", which its layer keeps to itself: reach it through one of the layer's public headers";
      }
    }
  }
  EXPECT_GT(files, 5u) << "the driver's files were not found under " << TESKUIO_SOURCE_DIR;
}

} // namespace
