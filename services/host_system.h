// The few calls of the host system that differ between POSIX systems and
// Windows, for host files, standard streams and signals; everything above
// uses these and never asks which system it runs on. File names are UTF-8
// everywhere (on Windows the program runs with UTF-8 as its code page, and
// converts where a call takes wide characters).
#ifndef TESKUIO_SERVICES_HOST_SYSTEM_H
#define TESKUIO_SERVICES_HOST_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A UTF-8 name as a path, and a path as UTF-8, on every system.
inline std::filesystem::path Host_Path(const std::string &name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string Host_Name(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// std::fopen of a UTF-8 name on every system; null (errno set) on failure.
std::FILE *Open_Host_Stdio(const std::string &name, const char *mode);

// What a name is, without following a link that it is: nothing (or
// nothing that can be reached), a regular file, a folder, a symbolic link
// (on Windows any reparse point), or anything else (a device, a pipe).
enum class Host_Entry { absent, regular, folder, link, other };
Host_Entry Host_Entry_Of(const std::string &name);

// Removes a file; false when it could not be removed.
bool Remove_Host_File(const std::string &name);
// Renames from to to, replacing a file there; false (errno set) on failure.
bool Replace_Host_File(const std::string &from, const std::string &to);
// Renames from to to, which must not exist: false (errno EEXIST) when
// anything is there, and never replaces it.
bool Move_Host_File_To_New_Name(const std::string &from, const std::string &to);
// Puts the file's bytes on stable storage. A file that cannot be (a pipe, a
// character device) counts as done: nothing is there to store. False
// (errno set) on a failure.
bool Sync_Host_File(std::FILE *file);
// Puts a folder's entries on stable storage: true when done or when the
// system has no such thing; false on a failure.
bool Sync_Host_Folder(const std::string &name);
// A new, empty file whose name begins with prefix, opened for writing
// ("wb"); it is made new (never an existing name, never through a link), with the permissions of the file named replaced (when given) or
// of a new file; nothing when none could be made.
struct Host_Temporary {
  std::FILE *file = nullptr;
  std::string name;
};
std::optional<Host_Temporary> Create_Host_Temporary(const std::string &prefix, const std::string *replaced);
// Puts many files on stable storage at once, where the system has a cheap
// way (Linux: one syncfs per file system, then each file asked whether
// writing it out failed). Returns Host_Files_Synced when all are on
// storage; the index of a file whose writing out failed (errno set); or
// files.size() when each must be synchronised on its own (no such way, or
// a failure that does not name the file).
constexpr std::size_t Host_Files_Synced = static_cast<std::size_t>(-1);
std::size_t Sync_Host_Files_Together(const std::vector<std::FILE *> &files);
// How many files a run may keep open at once.
std::size_t Host_Open_File_Limit();
// Whether the file can be opened for reading, without blocking on a pipe;
// errno says why not.
bool Host_File_Opens(const std::string &name);

// Standard streams: made to pass bytes unchanged (no line-end conversion)
// and, on a Windows console, shown as the UTF-8 they are; whether standard error is a terminal, and a write of standard output that
// returns the bytes written or -1 (errno set).
void Prepare_Standard_Streams();
bool Standard_Error_Is_Terminal();
long Write_Standard_Output(const char *bytes, std::size_t count);

#if defined(_WIN32)
std::wstring Wide_From_Utf8(const std::string &text);
std::string Utf8_From_Wide(const std::wstring &text);
// The reason of a system error (GetLastError), in the C library's words
// where it has them ("No such file or directory"), as on other systems.
std::string System_Error_Text(unsigned long error);
#endif

#endif
