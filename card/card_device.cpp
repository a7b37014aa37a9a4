#include "card/card_device.h"
#include "card/transfer_progress.h"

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
#include <iomanip>

#include "services/host_aliases.h"
#include "services/host_files.h"
#include "services/messages.h"
#include "services/card_format.h"
#include "ondrel/make_string.h"

namespace {

constexpr std::uint32_t sector = card_sector_size;

std::uint32_t Sector_Start(std::uint32_t address) { return address / sector * sector; }

// "<what> flash card @ <address> + <length>", both numbers in lower case
// hexadecimal, right-aligned in 8 columns.
[[noreturn]] void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length) {
  auto &s = ondrel::Make_String.Begin_Message();
  s << what << " flash card @ " << std::hex << std::setw(8) << address << " + " << std::setw(8) << length;
  Fatal_Error(ondrel::Make_String.Take_Text());
}

} // namespace

Data_Piece Data_Piece::File(const std::string &name, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = file_piece;
  piece.piece_length = length;
  piece.file_name = name;
  return piece;
}

Data_Piece Data_Piece::Memory(std::uint8_t *memory, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = memory_piece;
  piece.piece_length = length;
  piece.memory = memory;
  return piece;
}

Data_Piece Data_Piece::Memory(const std::uint8_t *memory, std::uint32_t length) {
  // Writing an object only ever reads from a source's memory.
  return Memory(const_cast<std::uint8_t *>(memory), length);
}

Data_Piece Data_Piece::Fill(std::uint8_t byte, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = fill_piece;
  piece.piece_length = length;
  piece.fill_byte = byte;
  return piece;
}

namespace {

// The fault planned for devices made from now on, and where they record
// their requests (the test seams).
Device_Fault planned_fault;
std::string request_log;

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

} // namespace

// The device file, open from the first transfer to the end of the run and
// locked for all that time. Requests go straight to the descriptor, one per
// run of sectors, so that a failing write shows at the write that failed.
class Card_Device::Device_File {
public:
  explicit Device_File(Card_Device &device) : device_(device) {
    const std::string &path = device.device_path_;
    if (const Device_Fault *fault = Fault(Device_Fault::Request::open, ++device.requests_.opens);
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
    descriptor_ = device.read_only_ ? -1 : Open_Descriptor(path, O_RDWR | flags);
    if (device.read_only_ || (descriptor_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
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

  bool writable() const { return writable_; }
  const std::optional<std::uint64_t> &size() const { return size_; }

  // Reads length bytes at address (which lies in the card's 32-bit range).
  void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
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

  void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
    if (!writable_)
      Fatal_Error("cannot access flash card at '" + device_.device_path_ + "'");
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

  void Sync() {
    const Device_Fault *fault = Fault(Device_Fault::Request::flush, ++device_.requests_.flushes);
    int result = -1;
    if (fault == nullptr || fault->effect != Device_Fault::Effect::fail) {
      do
        result = ::fsync(descriptor_);
      while (result != 0 && errno == EINTR);
    }
    if (result != 0)
      Fatal_Error("failed to flush flash card at '" + device_.device_path_ + "'");
    Log_Request(device_.request_log_, 'S', 0, nullptr, 0);
    Fire(Device_Fault::Request::flush);
  }

  void Claim(std::uint64_t address, std::uint64_t length) {
    if (!writable_)
      Fatal_Error("cannot access flash card at '" + device_.device_path_ + "'");
    if (!image_file_ || length == 0)
      return;
    const Device_Fault *fault = Fault(Device_Fault::Request::allocate, ++device_.requests_.allocations);
    int error = ENOSPC;
    if (fault == nullptr || fault->effect != Device_Fault::Effect::fail) {
      do
        error = ::posix_fallocate(descriptor_, static_cast<off_t>(address), static_cast<off_t>(length));
      while (error == EINTR);
    }
    if (error != 0)
      Fatal_Error("no room left on the file system of '" + device_.device_path_ + "'");
    Fire(Device_Fault::Request::allocate);
  }

private:
  // The planned fault when this request (the ordinal-th of its kind) is the
  // planned one.
  const Device_Fault *Fault(Device_Fault::Request request, std::uint64_t ordinal) {
    const Device_Fault &fault = device_.fault_;
    firing_ = fault.ordinal != 0 && fault.request == request && fault.ordinal == ordinal;
    return firing_ ? &fault : nullptr;
  }

  // After the request: the effects of a planned fault that come once it is made.
  void Fire(Device_Fault::Request request) {
    if (!firing_ || device_.fault_.request != request)
      return;
    firing_ = false;
    if (device_.fault_.effect == Device_Fault::Effect::stop)
      ::_exit(Device_Fault::stop_status);
    if (device_.fault_.effect == Device_Fault::Effect::signal)
      std::raise(device_.fault_.signal_number);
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
    const Device_Fault *fault = Fault(Device_Fault::Request::read, ++device_.requests_.reads);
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
    const Device_Fault *fault = Fault(Device_Fault::Request::write, ++device_.requests_.writes);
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
    Log_Request(device_.request_log_, 'W', address, buffer, done);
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

  Card_Device &device_;
  int descriptor_ = -1;
  Closer closer_{descriptor_};
  std::vector<std::unique_ptr<Closer_Owned>> other_names_;
  bool writable_ = true;
  bool image_file_ = false;
  std::optional<std::uint64_t> size_;
  bool firing_ = false; // the request being made is the planned fault
};

Card_Device::Card_Device(std::string device_path, std::uint32_t window_size)
    : device_path_(std::move(device_path)),
      window_capacity_(static_cast<std::uint32_t>(Round_Up_To_Sector(window_size))),
      window_(std::make_unique_for_overwrite<std::uint8_t[]>(window_capacity_)), fault_(planned_fault),
      request_log_(request_log) {}

Card_Device::~Card_Device() = default;

void Card_Device::Plan_Fault(const Device_Fault &fault) { planned_fault = fault; }

void Card_Device::Record_Requests(const std::string &log_path) { request_log = log_path; }

Card_Device::Device_File &Card_Device::File() {
  if (!file_)
    file_ = std::make_unique<Device_File>(*this);
  return *file_;
}

void Card_Device::Read(std::uint32_t address, void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to read from", address, length);
  File().Read(address, static_cast<std::uint8_t *>(buffer), length);
}

void Card_Device::Write(std::uint32_t address, const void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to write to", address, length);
  File().Write(address, static_cast<const std::uint8_t *>(buffer), length);
}

void Card_Device::Sync() {
  if (file_)
    file_->Sync();
}

std::optional<std::uint64_t> Card_Device::Card_Size() { return File().size(); }

void Card_Device::Check_Extent(std::uint64_t end) {
  const std::optional<std::uint64_t> size = Card_Size();
  if (!size || end <= *size)
    return;
  auto &s = ondrel::Make_String.Begin_Message();
  s << "the flash card at '" << device_path_ << "' ends at " << std::hex << std::setw(8) << std::setfill('0') << *size
    << ": this run would write up to " << std::setw(8) << end;
  Fatal_Error(ondrel::Make_String.Take_Text());
}

void Card_Device::Claim(std::uint64_t address, std::uint64_t length) {
  Check_Extent(address + length);
  File().Claim(address, length);
}

std::uint8_t *Card_Device::Reserve_Window(std::uint32_t address, std::uint32_t length) {
  const std::uint32_t capacity = window_capacity();
  if (length == 0 || length >= capacity)
    return nullptr;
  const bool empty = window_low_ == window_high_;
  const bool follows = !empty && address == window_base_ + window_high_;
  const bool precedes = !empty && address + length == window_base_ + window_low_;
  if (!empty && capacity - (window_high_ - window_low_) >= length && follows) {
    if (capacity - window_high_ < length) {
      // Move the pending run to the start of the buffer.
      std::memmove(window_.get(), window_.get() + window_low_, window_high_ - window_low_);
      window_base_ += window_low_;
      window_high_ -= window_low_;
      window_low_ = 0;
    }
    std::uint8_t *place = window_.get() + window_high_;
    window_high_ += length;
    return place;
  }
  if (!empty && capacity - (window_high_ - window_low_) >= length && precedes) {
    if (window_low_ < length) {
      // Move the pending run to the end of the buffer; window_base may wrap
      // below 0, and window_base + offset still gives the card address.
      const std::uint32_t shift = capacity - window_high_;
      std::memmove(window_.get() + window_low_ + shift, window_.get() + window_low_, window_high_ - window_low_);
      window_base_ -= shift;
      window_low_ += shift;
      window_high_ = capacity;
    }
    window_low_ -= length;
    return window_.get() + window_low_;
  }
  // The piece does not join the pending run (or there is no room left).
  Flush_Window();
  window_base_ = address;
  window_low_ = 0;
  window_high_ = length;
  return window_.get();
}

void Card_Device::Flush_Window() {
  if (window_low_ != window_high_)
    Write(window_base_ + window_low_, window_.get() + window_low_, window_high_ - window_low_);
  window_low_ = 0;
  window_high_ = 0;
}

namespace {

// Assembles the bytes of an object in order, either straight into a place
// of the window or into a transfer buffer that is written to the card
// whenever it is full.
class Object_Assembler {
public:
  // Direct writes of the transfer buffer count as progress.
  Object_Assembler(Card_Device &device, std::uint32_t address, std::uint8_t *place, std::uint32_t length)
      : device_(device), card_address_(address), progress_("writing", place != nullptr ? 0 : length) {
    if (place != nullptr) {
      out_ = place;
      room_ = length;
    } else {
      buffer_.resize(std::min(length, Card_Device::transfer_buffer_size));
      out_ = buffer_.data();
      room_ = static_cast<std::uint32_t>(buffer_.size());
    }
  }

  // Produces n bytes with make(destination, count), in as many calls as the
  // buffer needs.
  template <class Maker>
  void Put(std::uint32_t n, Maker make) {
    while (n != 0) {
      const std::uint32_t k = std::min(n, room_ - used_);
      make(out_ + used_, k);
      used_ += k;
      n -= k;
      if (!buffer_.empty() && used_ == room_)
        Write_Chunk();
    }
  }

  // Writes what the transfer buffer still holds.
  void Finish() {
    if (!buffer_.empty() && used_ != 0)
      Write_Chunk();
  }

private:
  void Write_Chunk() {
    device_.Write(card_address_, buffer_.data(), used_);
    card_address_ += used_;
    progress_.Advance(used_);
    used_ = 0;
  }

  Card_Device &device_;
  std::uint32_t card_address_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t *out_ = nullptr;
  std::uint32_t room_ = 0;
  std::uint32_t used_ = 0;
  Transfer_Progress progress_;
};

} // namespace

void Card_Device::Write_Object_Data(std::uint32_t address, std::uint32_t size, const std::vector<Data_Piece> &sources) {
  const std::uint64_t rounded = Round_Up_To_Sector(size);
  if (address + rounded > address_limit)
    Transfer_Error("failed to write to", address, size);
  const auto length = static_cast<std::uint32_t>(rounded);
  Object_Assembler assembler(*this, address, Reserve_Window(address, length), length);
  std::uint32_t missing = length;
  for (const Data_Piece &piece : sources) {
    const std::uint32_t n = std::min(piece.piece_length, missing);
    if (n == 0)
      continue;
    switch (piece.piece_kind) {
    case Data_Piece::file_piece: {
      Host_File file = Open_Host_File(piece.file_name, "rb");
      // A file that shrank since it was measured must not leave bytes on the
      // card that were never read from it.
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) {
        if (std::fread(out, 1, k, file.get()) != k)
          Fatal_Error("cannot read file '" + piece.file_name + "'");
      });
      break;
    }
    case Data_Piece::memory_piece: {
      const std::uint8_t *from = piece.memory;
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) {
        std::memcpy(out, from, k);
        from += k;
      });
      break;
    }
    default:
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) { std::memset(out, piece.fill_byte, k); });
      break;
    }
    missing -= n;
  }
  assembler.Put(missing, [](std::uint8_t *out, std::uint32_t k) { std::memset(out, object_filler, k); });
  assembler.Finish();
}

void Card_Device::Read_Object(std::uint32_t address, std::uint32_t length,
                              const std::vector<Data_Piece> &destinations) {
  std::uint32_t at = address;
  std::uint32_t left = length;
  Transfer_Progress progress("reading", length);
  for (const Data_Piece &piece : destinations) {
    const std::uint32_t n = std::min(piece.piece_length, left);
    if (n == 0)
      continue;
    if (piece.piece_kind == Data_Piece::file_piece) {
      Host_Output_File file(piece.file_name);
      const std::uint32_t chunk = std::min(n, transfer_buffer_size);
      // Left uninitialised: each byte is read from the card before it is written.
      const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
      for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t k = std::min(n - done, chunk);
        Read(at + done, buffer.get(), k);
        file.Write(buffer.get(), k);
        done += k;
        progress.Advance(k);
      }
      // On stable storage before it counts as done: synchronised here, or
      // by the caller's Host_Sync_Batch.
      file.Finish();
    } else if (piece.piece_kind == Data_Piece::memory_piece) {
      Read(at, piece.memory, n);
      progress.Advance(n);
    }
    at += n;
    left -= n;
  }
}
