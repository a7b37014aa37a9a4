// For its lifetime, files this process writes may not grow beyond a number
// of bytes, as on a full disk: a write beyond it fails with EFBIG ("File too
// large") instead of raising SIGXFSZ. The limit and the signal's handling
// come back when it goes, so tests use it in the test process itself:
//   { const File_Size_Limit limit(100); ...writes that must fail... }
// POSIX only (setrlimit).
#ifndef TESKUIO_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define TESKUIO_TESTS_SUPPORT_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

class File_Size_Limit {
public:
  explicit File_Size_Limit(std::size_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~File_Size_Limit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  File_Size_Limit(const File_Size_Limit &) = delete;
  File_Size_Limit &operator=(const File_Size_Limit &) = delete;

private:
  void (*handler_)(int);
  rlimit saved_{};
};

#endif
