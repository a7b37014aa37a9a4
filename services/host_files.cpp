#include "services/host_files.h"

#include <fcntl.h>
#include <unistd.h>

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

Host_Output_File::Host_Output_File(std::string name)
    : name_(std::move(name)), file_(Open_Host_File(name_, "wb")) {}

void Host_Output_File::Write(const void *bytes, std::size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, file_.get()) != count)
    Write_Failed();
}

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

} // namespace

void Host_Output_File::Finish() {
  // A full disc shows at the latest when the last bytes go out, and a
  // failing device when they reach it.
  if (std::fflush(file_.get()) != 0 || !Sync_Descriptor(::fileno(file_.get())))
    Write_Failed();
  if (std::fclose(file_.release()) != 0)
    Write_Failed();
}

void Host_Output_File::Write_Failed() const { Fatal_Error("cannot write file '" + name_ + "'"); }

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

void Open_Host_Stream(std::ofstream &stream, const std::string &name,
                      std::ios_base::openmode mode) {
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
