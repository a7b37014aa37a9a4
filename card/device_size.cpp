#include "card/device_size.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/messages.h"

namespace {

// A file descriptor that is closed when it goes out of scope.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

} // namespace

std::uint64_t Query_Device_Size(const std::string &path) {
  // O_NONBLOCK: a FIFO named as the card must not hang the run in open.
  const Descriptor device(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (device.get() < 0)
    Fatal_Error("cannot open flash card device '" + path + "'");
  struct stat status {};
  if (::fstat(device.get(), &status) != 0)
    Fatal_Error("cannot read flash card device '" + path + "'");
  if (S_ISREG(status.st_mode))
    return static_cast<std::uint64_t>(status.st_size);
  if (S_ISBLK(status.st_mode)) {
    std::uint64_t size = 0;
    if (::ioctl(device.get(), BLKGETSIZE64, &size) != 0)
      Fatal_Error("cannot find the size of flash card device '" + path + "'");
    return size;
  }
  Fatal_Error("flash card device '" + path + "' is neither a block device nor a card image file");
}
