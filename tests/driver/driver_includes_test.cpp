// What the house asks of includes beyond the layers (which the build
// enforces): the driver reaches card/ and check/ through their public
// headers, and no folder has an include loop between its file pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// The loops between file pairs that the house still has, each as its pairs
// in order of name: they are to be broken, and no other may come.
const std::set<std::string> Known_Loops{
    "card/card_catalogue card_header card_records object_space",
    "card/card_catalogue card_header card_traces catalogue_journal",
    "card/card_catalogue catalogue_commit",
    "card/card_device object_transfer",
    "card/card_header card_records",
    "card/card_header card_traces catalogue_journal",
    "card/card_records object_space",
    "card/device_file device_file_base",
    "entries/catalogue_entry object_kind",
    "media/disc_image_preparation stored_disc",
};

// The file pairs of one folder (x.h with x.cpp, and x_posix.cpp or
// x_windows.cpp with them) include each other without a loop: a loop means
// two pairs that are one piece of work, or a rule decided in both.
TEST(House_Includes, NoLoopBetweenTheFilePairsOfAFolder) {
  namespace fs = std::filesystem;
  const auto pair_of = [](const fs::path &file) {
    std::string stem = file.stem().string();
    for (const std::string suffix : {"_posix", "_windows"})
      if (stem.size() > suffix.size() && stem.ends_with(suffix))
        stem.resize(stem.size() - suffix.size());
    return stem;
  };
  std::size_t folders = 0;
  for (const std::string folder : {"driver", "check", "inspect", "script", "media", "card", "entries", "services"}) {
    const fs::path root = fs::path(TESKUIO_SOURCE_DIR) / folder;
    if (!fs::is_directory(root))
      continue;
    ++folders;
    std::map<std::string, std::set<std::string>> uses; // pair -> pairs of the folder it includes
    for (const auto &entry : fs::directory_iterator(root)) {
      const std::string from = pair_of(entry.path());
      uses[from];
      std::ifstream stream(entry.path());
      const std::string prefix = "#include \"" + folder + "/";
      for (std::string line; std::getline(stream, line);)
        if (line.rfind(prefix, 0) == 0) {
          const std::string to = pair_of(line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
          if (to != from)
            uses[from].insert(to);
        }
    }
    // Depth-first, with the path walked so far: a pair met again on it closes a loop.
    std::map<std::string, int> state; // 1: on the path, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string &)> visit = [&](const std::string &pair) {
      state[pair] = 1;
      path.push_back(pair);
      for (const std::string &next : uses[pair]) {
        if (state[next] == 1) {
          std::vector<std::string> members(std::find(path.begin(), path.end(), next), path.end());
          std::string loop;
          for (const std::string &member : members)
            loop += member + " -> ";
          std::sort(members.begin(), members.end());
          std::string known = folder + "/";
          for (const std::string &member : members)
            known += (known.back() == '/' ? "" : " ") + member;
          EXPECT_TRUE(Known_Loops.contains(known)) << folder << "/ has a new include loop: " << loop << next;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
      path.pop_back();
      state[pair] = 2;
    };
    for (const auto &[pair, _] : uses)
      if (state[pair] == 0)
        visit(pair);
  }
  EXPECT_EQ(folders, 8u) << "the layers' folders were not found under " << TESKUIO_SOURCE_DIR;
}

} // namespace
