// A scratch directory of the test's own: made fresh (mkdtemp) under the
// system's temporary folder, removed with everything in it when the object
// goes. Tests keep every file they make in one, so that any number of them
// can run at the same time:
//   const Scratch_Dir scratch;
//   Write(scratch / "card.img", ...);
// Header only, and free of the program's code, so that every test program
// can use it.
#ifndef TESKUIO_TESTS_SUPPORT_SCRATCH_DIR_H
#define TESKUIO_TESTS_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class Scratch_Dir {
public:
  // Throws std::system_error when the directory cannot be made; a test
  // fails on the exception.
  Scratch_Dir() {
#if defined(_WIN32)
    // No mkdtemp: a new name from a random number, made with
    // create_directory, which fails when the name is taken.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path name =
          std::filesystem::temp_directory_path() / ("teskuio-" + std::to_string(random()));
      if (std::filesystem::create_directory(name))
        path_ = name;
    }
    if (path_.empty())
      throw std::system_error(EEXIST, std::generic_category(), "cannot make a scratch directory");
#else
    std::string name = (std::filesystem::temp_directory_path() / "teskuio-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make a scratch directory " + name);
    path_ = name;
#endif
  }
  Scratch_Dir(const Scratch_Dir &) = delete;
  Scratch_Dir &operator=(const Scratch_Dir &) = delete;
  // Removes the directory and everything in it, quietly.
  ~Scratch_Dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path &path() const { return path_; }
  // A name in the directory (absolute names pass unchanged).
  std::filesystem::path operator/(const std::filesystem::path &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

#endif
