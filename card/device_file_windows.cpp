// The device file on Windows: a card image file, or a physical disk named
// "\\.\PhysicalDriveN" or by the letter of a volume on it ("E:"). An image
// file is locked with LockFileEx; a disk's volumes are locked and
// dismounted before it is written. Requests are ReadFile and WriteFile at
// an offset, FlushFileBuffers, and nothing to allocate (an image file keeps
// its size).
//
// The disk calls cannot be tried on the build machine: each one follows its
// documentation, and the README says so.
#include "card/device_file_base.h"

#include <windows.h>
#include <winioctl.h>

#include <memory>
#include <string>
#include <vector>

#include "services/host_system.h"
#include "services/messages.h"

namespace {

// Closes a handle when it goes, also when construction stops halfway.
struct Owned_Handle {
  explicit Owned_Handle(HANDLE owned = INVALID_HANDLE_VALUE) : handle(owned) {}
  Owned_Handle(const Owned_Handle &) = delete;
  Owned_Handle &operator=(const Owned_Handle &) = delete;
  ~Owned_Handle() {
    if (handle != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle);
  }
  HANDLE handle;
};

// "E:" (a drive letter and a colon): a volume whose disk is the card.
bool Is_Drive_Letter(const std::string &path) {
  return path.size() == 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool Is_Physical_Drive(const std::string &path) {
  constexpr char prefix[] = "\\\\.\\PhysicalDrive";
  return path.size() > sizeof prefix - 1 && _strnicmp(path.c_str(), prefix, sizeof prefix - 1) == 0;
}

// The number of the disk that holds the volume "\\.\E:", or nothing.
std::optional<DWORD> Disk_Number_Of_Volume(const std::wstring &volume) {
  Owned_Handle handle(
      ::CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (handle.handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!::DeviceIoControl(handle.handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr) ||
      number.DeviceType != FILE_DEVICE_DISK)
    return std::nullopt;
  return number.DeviceNumber;
}

class Windows_Device_File final : public Device_File_Base {
public:
  explicit Windows_Device_File(const Device_File_Settings &settings) : Device_File_Base(settings) {
    Count_Open();
    std::string path = settings.path;
    if (Is_Drive_Letter(path)) {
      const std::optional<DWORD> disk = Disk_Number_Of_Volume(L"\\\\.\\" + Wide_From_Utf8(path));
      if (!disk)
        Cannot_Access("it is not a volume of a disk");
      path = "\\\\.\\PhysicalDrive" + std::to_string(*disk);
    }
    const bool disk = Is_Physical_Drive(path);
    const std::wstring name = Wide_From_Utf8(path);
    // A folder cannot be opened as a file at all ("Access is denied"): it
    // is refused by what it is, as on other systems.
    if (const DWORD attributes = ::GetFileAttributesW(name.c_str());
        !disk && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      Not_A_Card();
    if (disk && !settings.read_only)
      Lock_Volumes_Of(path);
    // An image file is shared for reading and writing so that a second run
    // can open it and find it locked; a disk is shared as Windows requires.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (!settings.read_only)
      file_.handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (settings.read_only || (file_.handle == INVALID_HANDLE_VALUE &&
                               (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_WRITE_PROTECT))) {
      if (!settings.read_only)
        read_only_reason_ = System_Error_Text(::GetLastError());
      // A write-protected card, or any card in a dry run, can still be
      // read; a write is refused later.
      file_.handle =
          ::CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      writable_ = false;
    }
    if (file_.handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        In_Use();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        Missing(System_Error_Text(error));
      Cannot_Access(System_Error_Text(error));
    }
    if (::GetFileType(file_.handle) != FILE_TYPE_DISK)
      Not_A_Card();
    if (disk) {
      GET_LENGTH_INFORMATION length{};
      DWORD returned = 0;
      if (::DeviceIoControl(file_.handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                            nullptr))
        size_ = static_cast<std::uint64_t>(length.Length.QuadPart);
    } else {
      BY_HANDLE_FILE_INFORMATION information{};
      if (!::GetFileInformationByHandle(file_.handle, &information))
        Cannot_Access(System_Error_Text(::GetLastError()));
      if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Not_A_Card();
      LARGE_INTEGER size{};
      if (!::GetFileSizeEx(file_.handle, &size))
        Cannot_Access(System_Error_Text(::GetLastError()));
      image_file_ = true;
      size_ = static_cast<std::uint64_t>(size.QuadPart);
      // The whole file, and beyond, for as long as the run goes: another
      // run's lock fails at once.
      OVERLAPPED whole{};
      if (!::LockFileEx(file_.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                        &whole)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
          In_Use();
        Fatal_Error("cannot lock flash card at '" + settings.path + "'", System_Error_Text(error));
      }
    }
    Opened();
  }

private:
  std::uint32_t Raw_Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) override {
    return Transfer_All(length, [&](std::uint32_t done) {
      OVERLAPPED at = Offset(std::uint64_t{address} + done);
      DWORD n = 0;
      if (::ReadFile(file_.handle, buffer + done, length - done, &n, &at))
        return static_cast<long long>(n);
      // Reading from the end of an image file on is no failure: it gives
      // no more bytes, as elsewhere.
      if (const DWORD error = ::GetLastError(); error != ERROR_HANDLE_EOF)
        Failed(System_Error_Text(error));
      return -1LL;
    });
  }

  std::uint32_t Raw_Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) override {
    return Transfer_All(length, [&](std::uint32_t done) {
      OVERLAPPED at = Offset(std::uint64_t{address} + done);
      DWORD n = 0;
      if (::WriteFile(file_.handle, buffer + done, length - done, &n, &at))
        return static_cast<long long>(n);
      Failed(System_Error_Text(::GetLastError()));
      return -1LL;
    });
  }

  bool Raw_Flush() override {
    if (::FlushFileBuffers(file_.handle))
      return true;
    Failed(System_Error_Text(::GetLastError()));
    return false;
  }

  // NTFS and FAT allocate what a file's size covers: an image file, which
  // never grows, has its blocks already.
  bool Raw_Allocate(std::uint64_t, std::uint64_t) override { return true; }

  static OVERLAPPED Offset(std::uint64_t address) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(address);
    at.OffsetHigh = static_cast<DWORD>(address >> 32);
    return at;
  }

  // Every volume with an extent on the disk is locked and dismounted, so
  // that Windows neither caches nor writes it while the run writes the
  // disk; the handles stay open (and the locks held) until the run ends.
  void Lock_Volumes_Of(const std::string &disk_path) {
    const DWORD disk = static_cast<DWORD>(std::stoul(disk_path.substr(sizeof "\\\\.\\PhysicalDrive" - 1)));
    wchar_t volume[MAX_PATH];
    const HANDLE search = ::FindFirstVolumeW(volume, MAX_PATH);
    if (search == INVALID_HANDLE_VALUE)
      return;
    do {
      std::wstring name = volume;
      if (!name.empty() && name.back() == L'\\')
        name.pop_back(); // the volume itself, not its root folder
      auto handle = std::make_unique<Owned_Handle>(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                                 OPEN_EXISTING, 0, nullptr));
      if (handle->handle == INVALID_HANDLE_VALUE)
        continue;
      std::vector<std::uint8_t> extents(sizeof(VOLUME_DISK_EXTENTS) + 16 * sizeof(DISK_EXTENT));
      DWORD returned = 0;
      if (!::DeviceIoControl(handle->handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.data(),
                             static_cast<DWORD>(extents.size()), &returned, nullptr))
        continue;
      const auto *list = reinterpret_cast<const VOLUME_DISK_EXTENTS *>(extents.data());
      bool on_disk = false;
      for (DWORD k = 0; k < list->NumberOfDiskExtents && k < 17; ++k)
        on_disk = on_disk || list->Extents[k].DiskNumber == disk;
      if (!on_disk)
        continue;
      if (!::DeviceIoControl(handle->handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        ::FindVolumeClose(search);
        In_Use();
      }
      ::DeviceIoControl(handle->handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
      volumes_.push_back(std::move(handle));
    } while (::FindNextVolumeW(search, volume, MAX_PATH));
    ::FindVolumeClose(search);
  }

  std::vector<std::unique_ptr<Owned_Handle>> volumes_; // locked while the run goes
  // Closing it also drops the lock of an image file.
  Owned_Handle file_;
};

} // namespace

std::string Input_Output_Error_Text() { return System_Error_Text(ERROR_IO_DEVICE); }

std::unique_ptr<Card_Store> Open_Device_File(const Device_File_Settings &settings) {
  return std::make_unique<Windows_Device_File>(settings);
}
