// Replays the fuzz targets' regression corpus: every input that once broke
// the drive code, and the seeds, must pass the targets' checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/drive_exercise.h"

namespace {

// Lists one corpus directory under the source tree's fuzz/corpus, sorted so that the inputs run in
// a fixed order; directory_iterator throws if the directory is absent.
std::vector<std::filesystem::path> Corpus(const char *which) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry :
       std::filesystem::directory_iterator(std::filesystem::path(TESKUIO_SOURCE_DIR) / "fuzz" / "corpus" / which))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> Read(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FuzzCorpus, DFSInputs) {
  const auto files = Corpus("dfs");
  // An empty corpus would pass without testing anything, so it fails first.
  ASSERT_FALSE(files.empty());
  for (const auto &path : files) {
    const auto bytes = Read(path);
    EXPECT_TRUE(drive_exercise::Exercise_DFS(bytes.data(), bytes.size())) << path;
  }
}

TEST(FuzzCorpus, ADFSInputs) {
  const auto files = Corpus("adfs");
  ASSERT_FALSE(files.empty());
  for (const auto &path : files) {
    const auto bytes = Read(path);
    EXPECT_TRUE(drive_exercise::Exercise_ADFS(bytes.data(), bytes.size())) << path;
  }
}
