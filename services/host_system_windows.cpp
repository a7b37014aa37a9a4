#include "services/host_system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "services/signals_held.h"

std::wstring Wide_From_Utf8(const std::string &text) {
  if (text.empty())
    return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8_From_Wide(const std::wstring &text) {
  if (text.empty())
    return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

namespace {

// How deep the held scopes go; a console event that comes meanwhile waits
// in its handler (Windows runs it on a thread of its own) until they end,
// then ends the process as it would have.
std::atomic<int> held_depth{0};

BOOL WINAPI Hold_Console_Event(DWORD) {
  if (held_depth.load() == 0)
    return FALSE;
  while (held_depth.load() != 0)
    ::Sleep(10);
  return FALSE; // on to the next handler: the default one ends the process
}

// The C library's number for a system error, 0 when it has none.
int Errno_Of(DWORD error) {
  switch (error) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
    return EACCES;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
    return ENOENT;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  default:
    return 0;
  }
}

void Set_Errno_From(DWORD error) {
  const int number = Errno_Of(error);
  errno = number != 0 ? number : EIO;
}

} // namespace

std::string System_Error_Text(unsigned long error) {
  if (const int number = Errno_Of(error); number != 0)
    return std::strerror(number);
  wchar_t *text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring reason(text != nullptr ? text : L"", length);
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
    reason.pop_back();
  return Utf8_From_Wide(reason);
}

Signals_Held::Signals_Held() {
  // Registered last, so called first: before the handler of the C library
  // that turns Ctrl-C into SIGINT.
  if (held_depth.fetch_add(1) == 0)
    ::SetConsoleCtrlHandler(Hold_Console_Event, TRUE);
}

Signals_Held::~Signals_Held() {
  if (held_depth.fetch_sub(1) == 1)
    ::SetConsoleCtrlHandler(Hold_Console_Event, FALSE);
}

std::FILE *Open_Host_Stdio(const std::string &name, const char *mode) {
  // The C library's narrow names are in the ANSI code page, which is
  // UTF-8 only where the manifest is honoured (Windows 10 1903 and later).
  return ::_wfopen(Wide_From_Utf8(name).c_str(), Wide_From_Utf8(mode).c_str());
}

Host_Entry Host_Entry_Of(const std::string &name) {
  const std::wstring wide = Wide_From_Utf8(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Host_Entry::absent;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Host_Entry::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Host_Entry::folder;
  // A device (NUL, CON, COM1) or a pipe answers with attributes too: the
  // handle's type tells them from a file on a disk.
  const HANDLE handle = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return Host_Entry::regular;
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  return type == FILE_TYPE_DISK ? Host_Entry::regular : Host_Entry::other;
}

bool Remove_Host_File(const std::string &name) { return ::DeleteFileW(Wide_From_Utf8(name).c_str()) != 0; }

bool Replace_Host_File(const std::string &from, const std::string &to) {
  if (::MoveFileExW(Wide_From_Utf8(from).c_str(), Wide_From_Utf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return true;
  Set_Errno_From(::GetLastError());
  return false;
}

bool Move_Host_File_To_New_Name(const std::string &from, const std::string &to) {
  if (::MoveFileExW(Wide_From_Utf8(from).c_str(), Wide_From_Utf8(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0)
    return true;
  Set_Errno_From(::GetLastError());
  return false;
}

bool Sync_Host_File(std::FILE *file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE)
    return true;
  // A console or a pipe has nothing to put on storage.
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::FlushFileBuffers(handle) != 0)
    return true;
  Set_Errno_From(::GetLastError());
  return false;
}

// Windows has no way to flush a folder's entries on their own: a rename
// made with MOVEFILE_WRITE_THROUGH is on storage when it returns.
bool Sync_Host_Folder(const std::string &) { return true; }

std::optional<Host_Temporary> Create_Host_Temporary(const std::string &prefix, const std::string *) {
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + "." + std::to_string(random() % 1000000000u);
    // Shared for deleting: a run that ends before the file is finished
    // removes it while it is still open.
    const HANDLE handle =
        ::CreateFileW(Wide_From_Utf8(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS)
        continue;
      return std::nullopt;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (descriptor < 0) {
      ::CloseHandle(handle);
      Remove_Host_File(name);
      return std::nullopt;
    }
    std::FILE *file = ::_fdopen(descriptor, "wb");
    if (file == nullptr) {
      ::_close(descriptor);
      Remove_Host_File(name);
      return std::nullopt;
    }
    return Host_Temporary{file, name};
  }
  return std::nullopt;
}

std::size_t Sync_Host_Files_Together(const std::vector<std::FILE *> &files) { return files.size(); }

std::size_t Host_Open_File_Limit() { return 256; }

bool Host_File_Opens(const std::string &name) {
  const HANDLE handle =
      ::CreateFileW(Wide_From_Utf8(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Set_Errno_From(::GetLastError());
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

namespace {
UINT console_output_page = 0; // the console's own code page, given back at exit

void Restore_Console_Page() { ::SetConsoleOutputCP(console_output_page); }
} // namespace

void Prepare_Standard_Streams() {
  // The bytes of every line as they are, "\n" ending each, as on every
  // other system.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  // Names and messages are UTF-8: a console shows them as such while the
  // run lasts, and gets its own code page back when it ends.
  console_output_page = ::GetConsoleOutputCP();
  if (console_output_page != 0 && console_output_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
    std::atexit(Restore_Console_Page);
}

bool Standard_Error_Is_Terminal() { return ::_isatty(::_fileno(stderr)) != 0; }

long Write_Standard_Output(const char *bytes, std::size_t count) {
  const int written = ::_write(1, bytes, static_cast<unsigned>(count > 1u << 30 ? 1u << 30 : count));
  if (written < 0 && errno == EINVAL)
    errno = EPIPE; // a pipe whose reader has gone
  return written;
}
