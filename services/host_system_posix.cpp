#include "services/host_system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "services/signals_held.h"

Signals_Held::Signals_Held() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

Signals_Held::~Signals_Held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

// fsync, with a file that does not support it (EINVAL: a character device,
// a pipe) counting as synchronised: there is nothing to put on storage.
bool Sync_Descriptor(int descriptor) {
  while (::fsync(descriptor) != 0) {
    if (errno == EINVAL)
      return true;
    if (errno != EINTR)
      return false;
  }
  return true;
}

// The mode (and, where allowed, the owner) a new file under this name
// would have, or that the file it replaces has.
void Take_Mode(int descriptor, const struct stat *replaced) {
  if (replaced != nullptr) {
    if (::fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0) {
      // Not allowed: the new file keeps the caller as its owner.
    }
    ::fchmod(descriptor, replaced->st_mode & 07777);
    return;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
}

} // namespace

std::FILE *Open_Host_Stdio(const std::string &name, const char *mode) { return std::fopen(name.c_str(), mode); }

Host_Entry Host_Entry_Of(const std::string &name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0)
    return Host_Entry::absent;
  if (S_ISLNK(status.st_mode))
    return Host_Entry::link;
  if (S_ISREG(status.st_mode))
    return Host_Entry::regular;
  if (S_ISDIR(status.st_mode))
    return Host_Entry::folder;
  return Host_Entry::other;
}

bool Remove_Host_File(const std::string &name) { return ::unlink(name.c_str()) == 0; }

bool Replace_Host_File(const std::string &from, const std::string &to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Move_Host_File_To_New_Name(const std::string &from, const std::string &to) {
  // A hard link is made only where nothing is.
  if (::link(from.c_str(), to.c_str()) == 0) {
    // The temporary name, should it stay, names the same finished file.
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST)
    return false;
  // A file system without hard links (FAT): looked at, then renamed.
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Sync_Host_File(std::FILE *file) { return Sync_Descriptor(::fileno(file)); }

bool Sync_Host_Folder(const std::string &name) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0)
    return true;
  const bool synced = Sync_Descriptor(descriptor);
  ::close(descriptor);
  return synced;
}

std::optional<Host_Temporary> Create_Host_Temporary(const std::string &prefix, const std::string *replaced) {
  const std::string pattern = prefix + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0)
    return std::nullopt;
  struct stat status {};
  const bool known = replaced != nullptr && ::stat(replaced->c_str(), &status) == 0;
  Take_Mode(descriptor, known ? &status : nullptr);
  std::FILE *file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::close(descriptor);
    ::unlink(name.data());
    return std::nullopt;
  }
  return Host_Temporary{file, name.data()};
}

std::size_t Host_Open_File_Limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 2), 16, 1024);
}

bool Host_File_Opens(const std::string &name) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return false;
  ::close(descriptor);
  return true;
}

void Prepare_Standard_Streams() {}

bool Standard_Error_Is_Terminal() { return ::isatty(STDERR_FILENO) == 1; }

long Write_Standard_Output(const char *bytes, std::size_t count) { return ::write(STDOUT_FILENO, bytes, count); }

std::size_t Sync_Host_Files_Together(const std::vector<std::FILE *> &files) {
#if defined(__linux__)
  // One syncfs puts every file of a filesystem on storage with a single
  // journal commit and cache flush, where an fsync per file would pay for
  // one each. A write error that syncfs reports makes each file synchronise
  // on its own instead, which names the one that failed. Otherwise each
  // file is asked whether writing it out failed (sync_file_range waiting
  // for its data, which syncfs has already written, so nothing is flushed
  // again): the error is kept for its descriptor, which stayed open.
  std::vector<dev_t> synced;
  for (std::FILE *file : files) {
    const int descriptor = ::fileno(file);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
      return files.size();
    if (std::find(synced.begin(), synced.end(), status.st_dev) != synced.end())
      continue;
    if (::syncfs(descriptor) != 0)
      return files.size();
    synced.push_back(status.st_dev);
  }
  for (std::size_t k = 0; k < files.size(); ++k)
    if (::sync_file_range(::fileno(files[k]), 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) != 0 && errno != EINVAL &&
        errno != ESPIPE)
      return k;
  return Host_Files_Synced;
#else
  return files.size();
#endif
}
