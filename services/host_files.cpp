#include "services/host_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "services/messages.h"
#include "services/signals_held.h"

Host_File Open_Host_File(const std::string &name, const char *mode) {
  Host_File file(std::fopen(name.c_str(), mode));
  if (!file)
    Fatal_Error("cannot open file '" + name + "'");
  return file;
}

namespace {

namespace fs = std::filesystem;

// The batch that finished output files go to, if any.
Host_Sync_Batch *current_batch = nullptr;

// The temporary files of outputs that are not finished yet, removed when the
// process exits before they are, or is ended by a signal.
std::vector<std::string> *unfinished = nullptr;

// The signals that end a run by default: interrupt, termination, hang-up.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary files, then lets the signal end the process as it
// would have. The list is only changed while these signals are held, so the
// handler never sees it half-changed; unlink is safe in a handler.
void Remove_On_Signal(int signal_number) {
  for (const std::string &temporary : *unfinished)
    ::unlink(temporary.c_str());
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::vector<std::string> &Unfinished_Names() {
  static std::vector<std::string> names;
  static const bool removal_planned = [] {
    unfinished = &names;
    for (const int signal_number : ending_signals) {
      struct sigaction current {};
      // A signal that the caller ignores stays ignored.
      if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(signal_number, Remove_On_Signal);
    }
    return std::atexit(Remove_Unfinished_Host_Files) == 0;
  }();
  (void)removal_planned;
  return names;
}

void Remember_Unfinished(const std::string &temporary) {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  names.push_back(temporary);
}

void Forget_Unfinished(const std::string &temporary) {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  names.erase(std::remove(names.begin(), names.end(), temporary), names.end());
}

std::string Reason_Text(int error) { return error == 0 ? std::string() : std::string(": ") + std::strerror(error); }

[[noreturn]] void Write_Failed(const std::string &name, int error) {
  Fatal_Error("cannot write file '" + name + "'" + Reason_Text(error));
}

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

// Synchronises and closes the file, and renames its temporary file (if
// any) into place.
void Complete(const std::string &name, const std::string &target, const std::string &temporary, Host_File file) {
  if (!Sync_Descriptor(::fileno(file.get())))
    Write_Failed(name, errno);
  if (std::fclose(file.release()) != 0)
    Write_Failed(name, errno);
  if (temporary.empty())
    return;
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    Write_Failed(name, errno);
  Forget_Unfinished(temporary);
}

// Where the finished file goes: the file a symbolic link leads to, else
// the name itself.
std::string Target_Of(const std::string &name) {
  std::error_code error;
  if (!fs::is_symlink(name, error))
    return name;
  const fs::path resolved = fs::canonical(name, error);
  return error ? name : resolved.string();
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

void Remove_Unfinished_Host_Files() {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  for (const std::string &temporary : names)
    ::unlink(temporary.c_str());
  names.clear();
}

Host_Output_File::Host_Output_File(std::string name) : name_(std::move(name)), target_(Target_Of(name_)) {
  struct stat status {};
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  struct stat link_status {};
  const bool dangling = !exists && ::lstat(target_.c_str(), &link_status) == 0;
  const fs::path target(target_);
  if ((exists && S_ISDIR(status.st_mode)) || target.filename().empty())
    Fatal_Error("cannot open file '" + name_ + "'");
  if ((exists && !S_ISREG(status.st_mode)) || dangling) {
    // A device or a pipe takes the bytes as they come; a link that leads
    // nowhere yet makes its file as it always did.
    file_ = Open_Host_File(name_, "wb");
    return;
  }
  const std::string base = target.filename().string();
  const std::string pattern =
      (target.parent_path() / ("." + (base.size() <= 200 ? base : std::string("teskuio")) + ".XXXXXX")).string();
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0)
    Fatal_Error("cannot open file '" + name_ + "'");
  temporary_ = temporary.data();
  Remember_Unfinished(temporary_);
  Take_Mode(descriptor, exists ? &status : nullptr);
  file_.reset(::fdopen(descriptor, "wb"));
  if (!file_) {
    ::close(descriptor);
    Fatal_Error("cannot open file '" + name_ + "'");
  }
}

Host_Output_File::~Host_Output_File() {
  file_.reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    Forget_Unfinished(temporary_);
  }
}

void Host_Output_File::Write(const void *bytes, std::size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, file_.get()) != count)
    Write_Failed(name_, errno);
}

void Host_Output_File::Finish() {
  // A full disc shows at the latest when the last bytes go out, and a
  // failing device when they reach it (at the fsync).
  if (std::fflush(file_.get()) != 0)
    Write_Failed(name_, errno);
  std::string temporary = std::move(temporary_);
  temporary_.clear();
  if (current_batch != nullptr)
    current_batch->Hold({name_, target_, std::move(temporary), std::move(file_)});
  else
    Complete(name_, target_, temporary, std::move(file_));
}

std::size_t Host_Sync_Batch::open_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 2), 16, 1024);
}

Host_Sync_Batch::Host_Sync_Batch() : limit_(open_limit()), outer_(current_batch) { current_batch = this; }

Host_Sync_Batch::~Host_Sync_Batch() {
  current_batch = outer_;
  for (Held_File &held : held_) {
    held.file.reset();
    if (!held.temporary.empty()) {
      ::unlink(held.temporary.c_str());
      Forget_Unfinished(held.temporary);
    }
  }
}

void Host_Sync_Batch::Hold(Held_File held) {
  held_.push_back(std::move(held));
  if (held_.size() >= limit_)
    Sync_All();
}

void Host_Sync_Batch::Sync_All() {
#if defined(__linux__)
  // One syncfs puts every file of a filesystem on storage with a single
  // journal commit and cache flush, where an fsync per file would pay for
  // one each. A write error that syncfs reports makes each file synchronise
  // on its own instead, which names the one that failed. Otherwise each
  // file is asked whether writing it out failed (sync_file_range waiting
  // for its data, which syncfs has already written, so nothing is flushed
  // again): the error is kept for its descriptor, which stayed open.
  std::vector<dev_t> synced;
  bool failed = false;
  for (const Held_File &held : held_) {
    const int descriptor = ::fileno(held.file.get());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
      failed = true;
      break;
    }
    if (std::find(synced.begin(), synced.end(), status.st_dev) != synced.end())
      continue;
    if (::syncfs(descriptor) != 0) {
      failed = true;
      break;
    }
    synced.push_back(status.st_dev);
  }
  if (!failed) {
    for (Held_File &held : held_) {
      if (::sync_file_range(::fileno(held.file.get()), 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) != 0 && errno != EINVAL &&
          errno != ESPIPE)
        Write_Failed(held.name, errno);
      if (std::fclose(held.file.release()) != 0)
        Write_Failed(held.name, errno);
      if (!held.temporary.empty()) {
        if (std::rename(held.temporary.c_str(), held.target.c_str()) != 0)
          Write_Failed(held.name, errno);
        Forget_Unfinished(held.temporary);
        held.temporary.clear();
      }
    }
    held_.clear();
    return;
  }
#endif
  for (Held_File &held : held_) {
    Complete(held.name, held.target, held.temporary, std::move(held.file));
    held.temporary.clear();
  }
  held_.clear();
}

void Sync_Directory(const std::string &name) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0)
    return;
  const bool synced = Sync_Descriptor(descriptor);
  ::close(descriptor);
  if (!synced)
    Fatal_Error("cannot write directory '" + name + "'");
}

void Sync_Directory_Of(const std::string &file_name) {
  const std::filesystem::path parent = std::filesystem::path(file_name).parent_path();
  Sync_Directory(parent.empty() ? std::string(".") : parent.string());
}

void Open_Host_Stream(std::ofstream &stream, const std::string &name, std::ios_base::openmode mode) {
  stream.open(name, mode);
  if (stream.fail() || stream.bad())
    Fatal_Error("cannot open file '" + name + "'");
}

std::optional<std::uintmax_t> Query_Full_File_Size(const std::string &name) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  if (error)
    return std::nullopt;
  return size;
}

std::optional<std::uint32_t> Query_File_Size(const std::string &name) {
  const std::optional<std::uintmax_t> size = Query_Full_File_Size(name);
  if (!size)
    return std::nullopt;
  return static_cast<std::uint32_t>(*size);
}

Expected<void> Host_File_Readable(const std::string &name) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return Failure{std::strerror(errno)};
  ::close(descriptor);
  return {};
}

std::uint32_t Host_File_Size(const std::string &name) {
  const std::optional<std::uint32_t> size = Query_File_Size(name);
  if (!size)
    Fatal_Error("cannot find file '" + name + "'");
  return *size;
}

std::vector<std::uint8_t> Read_Host_File(const std::string &name) {
  const std::uint32_t length = Host_File_Size(name);
  std::vector<std::uint8_t> buffer(length);
  Host_File file = Open_Host_File(name, "rb");
  if (length != 0 && std::fread(buffer.data(), 1, length, file.get()) != length)
    Fatal_Error("cannot read file '" + name + "'");
  return buffer;
}
