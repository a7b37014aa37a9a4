#include "card/device_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "services/card_format.h"
#include "services/host_aliases.h"
#include "services/messages.h"

namespace {

constexpr std::uint32_t sector = card_sector_size;

void Log_Request(const std::string &path, char kind, std::uint32_t address, const std::uint8_t *bytes,
                 std::uint32_t length) {
  if (path.empty())
    return;
  std::FILE *log = std::fopen(path.c_str(), "ab");
  if (log == nullptr)
    Fatal_Error("cannot write the request log '" + path + "'");
  const std::uint8_t head[9] = {static_cast<std::uint8_t>(kind),          static_cast<std::uint8_t>(address),
                                static_cast<std::uint8_t>(address >> 8),  static_cast<std::uint8_t>(address >> 16),
                                static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(length),
                                static_cast<std::uint8_t>(length >> 8),   static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 24)};
  const bool written = std::fwrite(head, 1, kind == 'W' ? 9 : 1, log) == (kind == 'W' ? 9u : 1u) &&
                       (kind != 'W' || std::fwrite(bytes, 1, length, log) == length);
  if (std::fclose(log) != 0 || !written)
    Fatal_Error("cannot write the request log '" + path + "'");
}

int Open_Descriptor(const std::string &path, int flags) {
  int descriptor;
  do
    descriptor = ::open(path.c_str(), flags);
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

[[noreturn]] void In_Use(const std::string &path) {
  Fatal_Error("flash card at '" + path + "' is in use by another program");
}

[[noreturn]] void Not_A_Card(const std::string &path) {
  Fatal_Error("flash card at '" + path + "' is not a regular file or a block device");
}

std::uint32_t Sector_Start(std::uint32_t address) { return address / sector * sector; }

// The device file, open from the first transfer to the end of the run and
// locked for all that time. Requests go straight to the descriptor, one per
// run of sectors, so that a failing write shows at the write that failed.
class Device_File final : public Card_Store {
public:
  explicit Device_File(const Device_File_Settings &settings) : settings_(settings) {
    const std::string &path = settings_.path;
    if (const Device_Fault *fault = Fault(Device_Fault::Request::open, ++Counts().opens);
        fault != nullptr && fault->effect == Device_Fault::Effect::fail)
      Fatal_Error("cannot access flash card at '" + path + "'");
    // Only a card image file or a block device is a card. Anything else is
    // refused before it is opened, and opened without blocking, so that a
    // FIFO named as the card (or put in its place meanwhile) cannot hang
    // the run in open.
    struct stat named {};
    const bool named_exists = ::stat(path.c_str(), &named) == 0;
    if (named_exists && !S_ISREG(named.st_mode) && !S_ISBLK(named.st_mode))
      Not_A_Card(path);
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
    descriptor_ = settings_.read_only ? -1 : Open_Descriptor(path, O_RDWR | flags);
    if (settings_.read_only || (descriptor_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
      // A write-protected card, or any card in a dry run, can still be
      // read; a write is refused later.
      descriptor_ = Open_Descriptor(path, O_RDONLY | flags);
      writable_ = false;
    }
    if (descriptor_ < 0) {
      if (errno == EBUSY)
        In_Use(path);
      const std::string reason = std::strerror(errno);
      Fatal_Error("cannot access flash card at '" + path + "'", reason);
    }
    struct stat opened {};
    if (::fstat(descriptor_, &opened) != 0)
      Fatal_Error("cannot access flash card at '" + path + "'");
    if (!S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode))
      Not_A_Card(path);
    // Transfers wait for the card as usual.
    if (const int status = ::fcntl(descriptor_, F_GETFL);
        status < 0 || ::fcntl(descriptor_, F_SETFL, status & ~O_NONBLOCK) != 0)
      Fatal_Error("cannot access flash card at '" + path + "'");
    if (S_ISREG(opened.st_mode)) {
      image_file_ = true;
      size_ = static_cast<std::uint64_t>(opened.st_size);
    } else if (std::uint64_t bytes = 0; S_ISBLK(opened.st_mode) && ::ioctl(descriptor_, BLKGETSIZE64, &bytes) == 0) {
      size_ = bytes;
    }
    while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        In_Use(path);
      if (errno != EINTR)
        Fatal_Error("cannot lock flash card at '" + path + "'");
    }
    if (image_file_)
      Lock_Loop_Devices(path);
    Fire(Device_Fault::Request::open);
  }

  // Closing (closer_) also drops the lock.
  ~Device_File() = default;
  Device_File(const Device_File &) = delete;
  Device_File &operator=(const Device_File &) = delete;

  std::optional<std::uint64_t> Size() const override { return size_; }

  // Reads length bytes at address (which lies in the card's 32-bit range).
  void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) override {
    std::uint32_t at = address;
    std::uint32_t left = length;
    if (at % sector != 0) {
      const std::uint32_t head = std::min(sector - at % sector, left);
      Read_Part_Sector(at, buffer, head);
      at += head, buffer += head, left -= head;
    }
    const std::uint32_t whole = left / sector * sector;
    if (whole != 0) {
      std::uint32_t got = Read_Request(at, buffer, whole);
      if (got < whole && whole == sector)
        Transfer_Error("failed to read from", at, sector);
      // A long read that came back short goes on from where it stopped, one
      // sector (or the rest of one) at a time; each of those must be complete.
      while (got < whole) {
        const std::uint32_t piece_at = at + got;
        const std::uint32_t piece = std::min(sector - piece_at % sector, whole - got);
        if (piece < sector) {
          Read_Part_Sector(piece_at, buffer + got, piece);
        } else if (Read_Request(piece_at, buffer + got, sector) != sector) {
          Transfer_Error("failed to read from", piece_at, sector);
        }
        got += piece;
      }
      at += whole, buffer += whole, left -= whole;
    }
    if (left != 0)
      Read_Part_Sector(at, buffer, left);
  }

  void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) override {
    if (!writable_)
      Fatal_Error("cannot access flash card at '" + settings_.path + "'");
    std::uint32_t at = address;
    std::uint32_t left = length;
    if (at % sector != 0) {
      const std::uint32_t head = std::min(sector - at % sector, left);
      Write_Part_Sector(at, buffer, head);
      at += head, buffer += head, left -= head;
    }
    const std::uint32_t whole = left / sector * sector;
    if (whole != 0) {
      if (!Within_Card(at, whole) || Write_Request(at, buffer, whole) != whole)
        Transfer_Error("failed to write to", at, whole);
      at += whole, buffer += whole, left -= whole;
    }
    if (left != 0)
      Write_Part_Sector(at, buffer, left);
  }

  void Sync() override {
    const Device_Fault *fault = Fault(Device_Fault::Request::flush, ++Counts().flushes);
    int result = -1;
    if (fault == nullptr || fault->effect != Device_Fault::Effect::fail) {
      do
        result = ::fsync(descriptor_);
      while (result != 0 && errno == EINTR);
    }
    if (result != 0)
      Fatal_Error("failed to flush flash card at '" + settings_.path + "'");
    Log_Request(settings_.request_log, 'S', 0, nullptr, 0);
    Fire(Device_Fault::Request::flush);
  }

  void Claim(std::uint64_t address, std::uint64_t length) override {
    if (!writable_)
      Fatal_Error("cannot access flash card at '" + settings_.path + "'");
    if (!image_file_ || length == 0)
      return;
    const Device_Fault *fault = Fault(Device_Fault::Request::allocate, ++Counts().allocations);
    int error = ENOSPC;
    if (fault == nullptr || fault->effect != Device_Fault::Effect::fail) {
      do
        error = ::posix_fallocate(descriptor_, static_cast<off_t>(address), static_cast<off_t>(length));
      while (error == EINTR);
    }
    if (error != 0)
      Fatal_Error("no room left on the file system of '" + settings_.path + "'");
    Fire(Device_Fault::Request::allocate);
  }

private:
  // The planned fault when this request (the ordinal-th of its kind) is the
  // planned one.
  const Device_Fault *Fault(Device_Fault::Request request, std::uint64_t ordinal) {
    const Device_Fault &fault = settings_.fault;
    firing_ = fault.ordinal != 0 && fault.request == request && fault.ordinal == ordinal;
    return firing_ ? &fault : nullptr;
  }

  // After the request: the effects of a planned fault that come once it is made.
  void Fire(Device_Fault::Request request) {
    if (!firing_ || settings_.fault.request != request)
      return;
    firing_ = false;
    if (settings_.fault.effect == Device_Fault::Effect::stop)
      ::_exit(Device_Fault::stop_status);
    if (settings_.fault.effect == Device_Fault::Effect::signal)
      std::raise(settings_.fault.signal_number);
  }

  // How many of the length bytes a planned fault lets through; 0 with an
  // error for a failing request.
  std::uint32_t Allowed(const Device_Fault *fault, std::uint32_t length) const {
    if (fault == nullptr || fault->effect == Device_Fault::Effect::signal)
      return length;
    if (fault->effect == Device_Fault::Effect::fail)
      return 0;
    return std::min(length, fault->keep);
  }

  bool Within_Card(std::uint64_t address, std::uint64_t length) const { return !size_ || address + length <= *size_; }

  // One read request: as many bytes as the device gives, up to length.
  std::uint32_t Read_Request(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
    const Device_Fault *fault = Fault(Device_Fault::Request::read, ++Counts().reads);
    const std::uint32_t allowed = Allowed(fault, length);
    std::uint32_t done = 0;
    while (done < allowed) {
      const ssize_t n = ::pread(descriptor_, buffer + done, allowed - done, static_cast<off_t>(address) + done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<std::uint32_t>(n);
    }
    Fire(Device_Fault::Request::read);
    return done;
  }

  // One write request: the bytes written, fewer than length only when the
  // device failed.
  std::uint32_t Write_Request(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
    const Device_Fault *fault = Fault(Device_Fault::Request::write, ++Counts().writes);
    const std::uint32_t allowed = Allowed(fault, length);
    std::uint32_t done = 0;
    while (done < allowed) {
      const ssize_t n = ::pwrite(descriptor_, buffer + done, allowed - done, static_cast<off_t>(address) + done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<std::uint32_t>(n);
    }
    Log_Request(settings_.request_log, 'W', address, buffer, done);
    Fire(Device_Fault::Request::write);
    return done;
  }

  // Reads the whole sector that holds the n bytes at address (n < 512, not
  // crossing a sector boundary) and copies them out.
  void Read_Part_Sector(std::uint32_t address, std::uint8_t *buffer, std::uint32_t n) {
    std::uint8_t data[sector];
    if (Read_Request(Sector_Start(address), data, sector) != sector)
      Transfer_Error("failed to read from", address, sector);
    std::memcpy(buffer, data + address % sector, n);
  }

  // Read-modify-write of the sector that holds the n bytes at address; the
  // whole sector must lie on the card. A sector that reads short (a device
  // of unknown size) counts as zero beyond what it gave.
  void Write_Part_Sector(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t n) {
    std::uint8_t data[sector] = {};
    const std::uint32_t start = Sector_Start(address);
    if (!Within_Card(start, sector))
      Transfer_Error("failed to write to", address, sector);
    Read_Request(start, data, sector);
    std::memcpy(data + address % sector, buffer, n);
    if (Write_Request(start, data, sector) != sector)
      Transfer_Error("failed to write to", address, sector);
  }

  // Closes the descriptor when the device file goes, also when its
  // construction stops halfway (a fatal error may unwind instead of ending
  // the process, as in the fuzz targets).
  struct Closer {
    explicit Closer(int &owned) : descriptor(owned) {}
    Closer(const Closer &) = delete;
    Closer &operator=(const Closer &) = delete;
    ~Closer() {
      if (descriptor >= 0)
        ::close(descriptor);
    }
    int &descriptor;
  };

  // One card can have two names: an image file and the loop device that it
  // is attached to. A run holds the other name too, exactly as another run
  // on that name would (an exclusive open of the loop device, a lock on the
  // image file), so that two runs never reach one card by different names.
  // A name this user may not open cannot be written by this user either.
  void Lock_Loop_Devices(const std::string &path) {
    for (const std::string &loop : Loop_Devices_Backed_By(path)) {
      const int other = Open_Descriptor(loop, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_EXCL);
      if (other < 0 && errno == EBUSY)
        In_Use(path);
      if (other >= 0)
        other_names_.push_back(std::make_unique<Closer_Owned>(other));
    }
  }

  void Lock_Backing_File(const std::string &path) {
    const std::optional<std::string> backing = Loop_Backing_File(path);
    if (!backing)
      return;
    const int other = Open_Descriptor(*backing, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (other < 0)
      return;
    other_names_.push_back(std::make_unique<Closer_Owned>(other));
    while (::flock(other, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        In_Use(path);
      if (errno != EINTR)
        return;
    }
  }

  struct Closer_Owned {
    explicit Closer_Owned(int owned) : descriptor(owned) {}
    Closer_Owned(const Closer_Owned &) = delete;
    Closer_Owned &operator=(const Closer_Owned &) = delete;
    ~Closer_Owned() { ::close(descriptor); }
    int descriptor;
  };

  Device_Requests &Counts() { return *settings_.requests; }

  Device_File_Settings settings_;
  int descriptor_ = -1;
  Closer closer_{descriptor_};
  std::vector<std::unique_ptr<Closer_Owned>> other_names_;
  bool writable_ = true;
  bool image_file_ = false;
  std::optional<std::uint64_t> size_;
  bool firing_ = false; // the request being made is the planned fault
};

} // namespace

std::unique_ptr<Card_Store> Open_Device_File(const Device_File_Settings &settings) {
  return std::make_unique<Device_File>(settings);
}
