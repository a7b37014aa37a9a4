// Real media files (read-only): in the folder that the environment variable
// TESKUIO_MEDIA names when it is set and not empty, else in TESKUIO_MEDIA_DIR,
// the folder the build was configured with (CMake option TESKUIO_MEDIA,
// ../shared/media beside the project by default). Tests that use them skip
// when the folder is absent, always with Media_Missing_Text(), which
// tests/run_all.sh counts in its summary of skipped tests:
//   if (!Media_Available()) GTEST_SKIP() << Media_Missing_Text();
// Header only, and free of the program's code, so that every test program
// can use it.
#ifndef TESKUIO_TESTS_SUPPORT_MEDIA_H
#define TESKUIO_TESTS_SUPPORT_MEDIA_H

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path Media_Dir() {
  const char *named = std::getenv("TESKUIO_MEDIA");
  if (named != nullptr && *named != '\0')
    return std::filesystem::absolute(named);
  return TESKUIO_MEDIA_DIR;
}

inline bool Media_Available() { return std::filesystem::is_directory(Media_Dir()); }

inline std::string Media_Missing_Text() { return "real media folder not found: " + Media_Dir().string(); }

// The path of one media file, e.g. Media_Path("discs/elite.ssd").
inline std::filesystem::path Media_Path(const std::string &relative) { return Media_Dir() / relative; }

#endif
