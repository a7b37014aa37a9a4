// The device file on POSIX systems: a descriptor, locked with flock (and,
// on a block device, opened with O_EXCL), with pread, pwrite, fsync and
// posix_fallocate as its requests.
#include "card/device_file_base.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "services/host_aliases.h"
#include "services/messages.h"

namespace {

int Open_Descriptor(const std::string &path, int flags) {
  int descriptor;
  do
    descriptor = ::open(path.c_str(), flags);
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// A transfer made again while a signal interrupts it.
template <class Call>
ssize_t Retried(Call call) {
  ssize_t result = call();
  while (result < 0 && errno == EINTR)
    result = call();
  return result;
}

// Closes a descriptor when it goes, also when the construction of its
// owner stops halfway (a fatal error may unwind instead of ending the
// process, as in the fuzz targets).
struct Owned_Descriptor {
  explicit Owned_Descriptor(int owned = -1) : descriptor(owned) {}
  Owned_Descriptor(const Owned_Descriptor &) = delete;
  Owned_Descriptor &operator=(const Owned_Descriptor &) = delete;
  ~Owned_Descriptor() {
    if (descriptor >= 0)
      ::close(descriptor);
  }
  int descriptor;
};

// The device file, open from the first transfer to the end of the run and
// locked for all that time. Requests go straight to the descriptor, one per
// run of sectors, so that a failing write shows at the write that failed.
class Posix_Device_File final : public Device_File_Base {
public:
  explicit Posix_Device_File(const Device_File_Settings &settings) : Device_File_Base(settings) {
    const std::string &path = settings.path;
    Count_Open();
    // Only a card image file or a block device is a card. Anything else is
    // refused before it is opened, and opened without blocking, so that a
    // FIFO named as the card (or put in its place meanwhile) cannot hang
    // the run in open.
    struct stat named {};
    const bool named_exists = ::stat(path.c_str(), &named) == 0;
    if (named_exists && !S_ISREG(named.st_mode) && !S_ISBLK(named.st_mode))
      Not_A_Card();
    // On a block device O_EXCL claims the device itself: another exclusive
    // open of it (another run, a mount) fails with EBUSY, whatever name it
    // goes by.
    const bool block = named_exists && S_ISBLK(named.st_mode);
    // The image file behind a loop device is locked first, as a run on the
    // image itself locks it first: of two runs on the two names, one gets
    // both and the other stops.
    if (block)
      Lock_Backing_File(path);
    const int flags = O_CLOEXEC | O_NONBLOCK | (block ? O_EXCL : 0);
    file_.descriptor = settings.read_only ? -1 : Open_Descriptor(path, O_RDWR | flags);
    if (settings.read_only || (file_.descriptor < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
      if (!settings.read_only)
        read_only_reason_ = std::strerror(errno);
      // A write-protected card, or any card in a dry run, can still be
      // read; a write is refused later.
      file_.descriptor = Open_Descriptor(path, O_RDONLY | flags);
      writable_ = false;
    }
    if (file_.descriptor < 0) {
      if (errno == EBUSY)
        In_Use();
      if (errno == ENOENT)
        Missing(std::strerror(errno));
      Cannot_Access(std::strerror(errno));
    }
    struct stat opened {};
    if (::fstat(file_.descriptor, &opened) != 0)
      Cannot_Access();
    if (!S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode))
      Not_A_Card();
    // Transfers wait for the card as usual.
    if (const int status = ::fcntl(file_.descriptor, F_GETFL);
        status < 0 || ::fcntl(file_.descriptor, F_SETFL, status & ~O_NONBLOCK) != 0)
      Cannot_Access();
    if (S_ISREG(opened.st_mode)) {
      image_file_ = true;
      size_ = static_cast<std::uint64_t>(opened.st_size);
    } else {
#if defined(BLKGETSIZE64)
      if (std::uint64_t bytes = 0; ::ioctl(file_.descriptor, BLKGETSIZE64, &bytes) == 0)
        size_ = bytes;
#endif
    }
    while (::flock(file_.descriptor, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        In_Use();
      if (errno != EINTR)
        Fatal_Error("cannot lock flash card at '" + path + "'", std::strerror(errno));
    }
    if (image_file_)
      Lock_Loop_Devices(path);
    Opened();
  }

private:
  std::uint32_t Raw_Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) override {
    return Transfer_All(length, [&](std::uint32_t done) {
      return Reported(Retried(
          [&] { return ::pread(file_.descriptor, buffer + done, length - done, static_cast<off_t>(address) + done); }));
    });
  }

  std::uint32_t Raw_Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) override {
    return Transfer_All(length, [&](std::uint32_t done) {
      return Reported(Retried(
          [&] { return ::pwrite(file_.descriptor, buffer + done, length - done, static_cast<off_t>(address) + done); }));
    });
  }

  bool Raw_Flush() override {
    int result;
    do
      result = ::fsync(file_.descriptor);
    while (result != 0 && errno == EINTR);
    return Reported(result) == 0;
  }

  bool Raw_Allocate(std::uint64_t address, std::uint64_t length) override {
    int error;
    do
      error = ::posix_fallocate(file_.descriptor, static_cast<off_t>(address), static_cast<off_t>(length));
    while (error == EINTR);
    if (error != 0)
      Failed(std::strerror(error));
    return error == 0;
  }

  // A request's result, its failure (below 0) first given errno's reason.
  template <class Result>
  Result Reported(Result result) {
    if (result < 0)
      Failed(std::strerror(errno));
    return result;
  }

  // One card can have two names: an image file and the loop device that it
  // is attached to. A run holds the other name too, exactly as another run
  // on that name would (an exclusive open of the loop device, a lock on the
  // image file), so that two runs never reach one card by different names.
  // A name this user may not open cannot be written by this user either.
  void Lock_Loop_Devices(const std::string &path) {
    for (const std::string &loop : Loop_Devices_Backed_By(path)) {
      const int other = Open_Descriptor(loop, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_EXCL);
      if (other < 0 && errno == EBUSY)
        In_Use();
      if (other >= 0)
        other_names_.push_back(std::make_unique<Owned_Descriptor>(other));
    }
  }

  void Lock_Backing_File(const std::string &path) {
    const std::optional<std::string> backing = Loop_Backing_File(path);
    if (!backing)
      return;
    const int other = Open_Descriptor(*backing, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (other < 0)
      return;
    other_names_.push_back(std::make_unique<Owned_Descriptor>(other));
    while (::flock(other, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        In_Use();
      if (errno != EINTR)
        return;
    }
  }

  // Closing it also drops the lock.
  Owned_Descriptor file_;
  std::vector<std::unique_ptr<Owned_Descriptor>> other_names_;
};

} // namespace

std::string Input_Output_Error_Text() { return std::strerror(EIO); }

std::unique_ptr<Card_Store> Open_Device_File(const Device_File_Settings &settings) {
  return std::make_unique<Posix_Device_File>(settings);
}
