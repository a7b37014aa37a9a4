// Opening, measuring and reading files of the host computer, with the
// program's messages for a file that is missing or cannot be opened.
#ifndef TESKUIO_SERVICES_HOST_FILES_H
#define TESKUIO_SERVICES_HOST_FILES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Host_File_Closer {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// An open C stream that is closed when it goes out of scope.
using Host_File = std::unique_ptr<std::FILE, Host_File_Closer>;

// Opens name with the C stream mode; a fatal error "cannot open file '<name>'"
// when that fails. Never returns an empty handle.
Host_File Open_Host_File(const std::string &name, const char *mode);

// Opens an output stream on name; a fatal error when that fails.
void Open_Host_Stream(std::ofstream &stream, const std::string &name,
                      std::ios_base::openmode mode);

// The full size of a regular file, or nothing when it does not exist, is a
// directory or cannot be reached.
std::optional<std::uintmax_t> Query_Full_File_Size(const std::string &name);

// As Query_Full_File_Size, but sizes beyond 32 bits keep their low 32 bits.
std::optional<std::uint32_t> Query_File_Size(const std::string &name);

// The size of the file; a fatal error "cannot find file '<name>'" when it
// cannot be found.
std::uint32_t Host_File_Size(const std::string &name);

// Reads the whole file. A file that yields fewer bytes than its measured size
// (it shrank, or a read failed) is a fatal error, so callers never see bytes
// that were not read from the file.
std::vector<std::uint8_t> Read_Host_File(const std::string &name);

#endif
