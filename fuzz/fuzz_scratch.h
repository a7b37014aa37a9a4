// The scratch directory of a fuzz target process: made with mkdtemp under
// the system's temporary folder on first use, removed with everything in it
// when the process ends normally.
#ifndef TESKUIO_FUZZ_FUZZ_SCRATCH_H
#define TESKUIO_FUZZ_FUZZ_SCRATCH_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/program_exercise.h"

class Fuzz_Scratch_Dir {
public:
  Fuzz_Scratch_Dir() {
    std::string name = (std::filesystem::temp_directory_path() / "teskuio-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = name;
  }
  ~Fuzz_Scratch_Dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Fuzz_Scratch_Dir(const Fuzz_Scratch_Dir &) = delete;
  Fuzz_Scratch_Dir &operator=(const Fuzz_Scratch_Dir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline const std::filesystem::path &Fuzz_Scratch() {
  static const Fuzz_Scratch_Dir scratch;
  return scratch.path();
}

// The scratch directory with the host files that script lines name.
inline const std::filesystem::path &Fuzz_Script_Scratch() {
  static const std::filesystem::path &path = []() -> const std::filesystem::path & {
    program_exercise::Make_Script_Files(Fuzz_Scratch());
    return Fuzz_Scratch();
  }();
  return path;
}

#endif
