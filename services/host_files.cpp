#include "services/host_files.h"

#include <filesystem>
#include <system_error>

#include "services/messages.h"

Host_File Open_Host_File(const std::string &name, const char *mode) {
  Host_File file(std::fopen(name.c_str(), mode));
  if (!file)
    Fatal_Error("cannot open file '" + name + "'");
  return file;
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
