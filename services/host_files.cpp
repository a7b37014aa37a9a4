#include "services/host_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "services/messages.h"

Host_File Open_Host_File(const std::string &name, const char *mode) {
  Host_File file(std::fopen(name.c_str(), mode));
  if (!file)
    Fatal_Error("cannot open file '" + name + "'");
  return file;
}

Host_Output_File::Host_Output_File(std::string name) : name_(std::move(name)), file_(Open_Host_File(name_, "wb")) {}

namespace {

// The batch that finished output files go to, if any.
Host_Sync_Batch *current_batch = nullptr;

[[noreturn]] void Write_Failed(const std::string &name) { Fatal_Error("cannot write file '" + name + "'"); }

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

// Synchronises and closes the file.
void Sync_And_Close(const std::string &name, Host_File file) {
  if (!Sync_Descriptor(::fileno(file.get())))
    Write_Failed(name);
  if (std::fclose(file.release()) != 0)
    Write_Failed(name);
}

} // namespace

void Host_Output_File::Write(const void *bytes, std::size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, file_.get()) != count)
    Write_Failed(name_);
}

void Host_Output_File::Finish() {
  // A full disc shows at the latest when the last bytes go out, and a
  // failing device when they reach it (at the fsync).
  if (std::fflush(file_.get()) != 0)
    Write_Failed(name_);
  if (current_batch != nullptr) {
    current_batch->Hold(name_, std::move(file_));
  } else {
    Sync_And_Close(name_, std::move(file_));
  }
}

std::size_t Host_Sync_Batch::open_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return 1024;
  return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 2), 16, 1024);
}

Host_Sync_Batch::Host_Sync_Batch() : limit_(open_limit()), outer_(current_batch) { current_batch = this; }

Host_Sync_Batch::~Host_Sync_Batch() { current_batch = outer_; }

void Host_Sync_Batch::Hold(std::string name, Host_File file) {
  held_.emplace_back(std::move(name), std::move(file));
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
  for (const auto &held : held_) {
    const int descriptor = ::fileno(held.second.get());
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
    for (auto &[name, file] : held_) {
      if (::sync_file_range(::fileno(file.get()), 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) != 0 && errno != EINVAL &&
          errno != ESPIPE)
        Write_Failed(name);
      if (std::fclose(file.release()) != 0)
        Write_Failed(name);
    }
    held_.clear();
    return;
  }
#endif
  for (auto &[name, file] : held_)
    Sync_And_Close(name, std::move(file));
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

bool Host_File_Readable(const std::string &name) {
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return false;
  ::close(descriptor);
  return true;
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
