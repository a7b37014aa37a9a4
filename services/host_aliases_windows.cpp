// The other names of a card on Windows: no loop devices; two paths reach the
// same card when they open the same file (the same volume serial number
// and file index, whatever links or paths lead there), or name the same
// disk.
#include "services/host_aliases.h"

#include <windows.h>

#include <cstring>

#include "services/host_system.h"

namespace {

struct File_Identity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const File_Identity &) const = default;
};

std::optional<File_Identity> Identity_Of(const std::string &name) {
  const HANDLE handle =
      ::CreateFileW(Wide_From_Utf8(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
  ::CloseHandle(handle);
  if (!known)
    return std::nullopt;
  return File_Identity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

bool Is_Device_Name(const std::string &name) { return name.rfind("\\\\.\\", 0) == 0 || name.size() == 2; }

} // namespace

std::vector<std::string> Loop_Devices_Backed_By(const std::string &) { return {}; }

std::optional<std::string> Loop_Backing_File(const std::string &) { return std::nullopt; }

bool Names_Same_Card(const std::string &a, const std::string &b) {
  if (Is_Device_Name(a) || Is_Device_Name(b))
    return _stricmp(a.c_str(), b.c_str()) == 0;
  const std::optional<File_Identity> first = Identity_Of(a);
  const std::optional<File_Identity> second = Identity_Of(b);
  return first && second && *first == *second;
}
