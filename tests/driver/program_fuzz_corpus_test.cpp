// Replays the regression corpus of the program's fuzz targets
// (fuzz/corpus/<target>/) without libFuzzer: every input that once broke a
// parser of outside input, and the small seeds beside them, must keep the
// targets' promises (fuzz/program_exercise.h) and end without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/program_exercise.h"
#include "support/scratch_dir.h"

namespace {

using Exercise = bool (*)(const std::uint8_t *, std::size_t, const std::filesystem::path &);

// One parameter of the suite: a corpus folder, and the function that must return true for every
// input in it.
struct Corpus_Target {
  const char *name; // folder under fuzz/corpus
  Exercise exercise;
};

// These adapters are for targets that take no scratch folder. They drop the path so that every
// target fits the Exercise signature.
bool Uef(const std::uint8_t *data, std::size_t size, const std::filesystem::path &) {
  return program_exercise::Exercise_Uef(data, size);
}
bool Tape_Files(const std::uint8_t *data, std::size_t size, const std::filesystem::path &) {
  return program_exercise::Exercise_Tape_Files(data, size);
}
bool Rom(const std::uint8_t *data, std::size_t size, const std::filesystem::path &) {
  return program_exercise::Exercise_Rom(data, size);
}
bool Interlace(const std::uint8_t *data, std::size_t size, const std::filesystem::path &) {
  return program_exercise::Exercise_Interlace(data, size);
}

class ProgramFuzzCorpus : public ::testing::TestWithParam<Corpus_Target> {};

TEST_P(ProgramFuzzCorpus, EveryInputKeepsTheTargetsPromises) {
  const Corpus_Target &target = GetParam();
  // Corpus folders are found under TESKUIO_SOURCE_DIR, so the test does not depend on the working
  // directory it runs from.
  const std::filesystem::path folder = std::filesystem::path(TESKUIO_SOURCE_DIR) / "fuzz" / "corpus" / target.name;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  // directory_iterator gives no set order, so sorting fixes the replay order and a failing input
  // reproduces the same way on each run.
  std::sort(files.begin(), files.end());
  // Without this, a missing or empty corpus folder would pass with nothing checked.
  ASSERT_FALSE(files.empty()) << folder;
  // One scratch folder is made for each target, and its script files are created before the first
  // input runs. All the target's inputs then share that folder.
  const Scratch_Dir scratch;
  program_exercise::Make_Script_Files(scratch.path());
  for (const auto &path : files) {
    const std::vector<std::uint8_t> bytes = program_exercise::Read_File(path);
    // EXPECT rather than ASSERT keeps replaying the rest after a failure, and the path in the
    // message names the input that failed.
    EXPECT_TRUE(target.exercise(bytes.data(), bytes.size(), scratch.path())) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgramFuzzCorpus,
                         ::testing::Values(Corpus_Target{"card", program_exercise::Exercise_Card},
                                           Corpus_Target{"script", program_exercise::Exercise_Script},
                                           Corpus_Target{"uef_tape", Uef}, Corpus_Target{"tape_files", Tape_Files},
                                           Corpus_Target{"fs_rom", Rom}, Corpus_Target{"interlace", Interlace},
                                           Corpus_Target{"add_disc", program_exercise::Exercise_Add},
                                           Corpus_Target{"extract", program_exercise::Exercise_Extract}),
                         [](const ::testing::TestParamInfo<Corpus_Target> &param_info) {
                           // Each instance is named after its folder, for example
                           // Targets/ProgramFuzzCorpus.EveryInputKeepsTheTargetsPromises/uef_tape.
                           return std::string(param_info.param.name);
                         });

} // namespace
