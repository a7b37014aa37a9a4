// The card as a byte-addressed store: every transfer is made in whole
// 512-byte sectors of the card's device file (a block device or an image
// file; card/device_file.h), or of a card held in memory, with a
// write-behind window (card/write_window.h) that gathers the data of new
// objects and their header sectors into one run of sectors before it goes
// to the card, and the transfers of objects (card/object_transfer.h).
#ifndef TESKUIO_CARD_CARD_DEVICE_H
#define TESKUIO_CARD_CARD_DEVICE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/card_store.h"
#include "card/device_file.h"
#include "card/object_transfer.h"
#include "card/write_window.h"
#include "services/byte_units.h"

class Card_Device {
public:
  static constexpr std::uint32_t default_window_size = 4194304;
  static constexpr std::uint32_t transfer_buffer_size = megabyte;
  static constexpr std::uint8_t object_filler = 0x7A;
  // Card addresses are 32 bits: no transfer may reach past 4 GB.
  static constexpr std::uint64_t address_limit = std::uint64_t{1} << 32;
  // The note of a transfer refused for reaching past it.
  static constexpr const char *address_limit_note = "card addresses end at 4 GB (100000000 hexadecimal)";

  // Stores the path and allocates the window (window_size rounded up to a
  // multiple of 512; 0 means no window). Does not touch the device.
  Card_Device(std::string device_path, std::uint32_t window_size = default_window_size);
  // A card whose bytes are the store's (a card held in memory); name stands
  // for the path in messages.
  Card_Device(std::unique_ptr<Card_Store> store, std::string name, std::uint32_t window_size = default_window_size);
  Card_Device(const Card_Device &) = delete;
  Card_Device &operator=(const Card_Device &) = delete;

  ~Card_Device();

  // From now on the device file is opened for reading only (a dry run):
  // every Write and Claim is then the fatal error "cannot access flash card
  // at '<path>'", as on a write-protected card. Call before the first
  // transfer.
  void Set_Read_Only() { read_only_ = true; }

  // Copy length bytes from / to the card at address, at once (the window is
  // not looked at). A length of 0 returns without touching the device. Any
  // failure is a fatal error; so is a write beyond the end of a card whose
  // size is known (a block device or a card image file, which never grows).
  //
  // The first transfer opens the device file, for reading and writing (for
  // reading only when that is all it allows), and takes an exclusive lock
  // on it (flock; on a block device also an exclusive open) that lasts
  // until the device object goes: another run on the same card stops at
  // once with a fatal error "flash card at '<path>' is in use by another
  // program" before it has read anything. The device is never opened again,
  // so every transfer of a run reaches the same card. A device file that is
  // neither a regular file (a card image) nor a block device is refused
  // without blocking, with the fatal error "flash card at '<path>' is not a
  // regular file or a block device".
  void Read(std::uint32_t address, void *buffer, std::uint32_t length);
  void Write(std::uint32_t address, const void *buffer, std::uint32_t length);

  // Puts everything written so far on the card's stable storage (fsync). A
  // device that cannot be flushed (a pipe, a character device) or a failing
  // flush is a fatal error "failed to flush flash card at '<path>'". Does
  // nothing when the device was never opened.
  void Sync();

  // The card's size in bytes: a block device's size, or an image file's
  // length; nothing for other files. Opens the device.
  std::optional<std::uint64_t> Card_Size();
  // A fatal error, before anything is written, when a run that writes up to
  // card address end (exclusive) would pass the end of the card.
  void Check_Extent(std::uint64_t end);
  // Makes sure that the length bytes at address can be written: they lie on
  // the card (Check_Extent); the device is open for writing, else "cannot
  // access flash card at '<path>'"; on an image file their blocks are
  // allocated on the host's file system (posix_fallocate), so that a file
  // system without room fails here, before any of them is written, and not
  // halfway through: "no room left on the file system of '<path>'". All are
  // fatal errors.
  void Claim(std::uint64_t address, std::uint64_t length);

  // The test seam: every device made afterwards in this process follows the
  // plan (one fault at most).
  static void Plan_Fault(const Device_Fault &fault);
  // The other test seam: every device made afterwards in this process
  // appends each write request that reached the device file (as much as it
  // wrote) and each flush to the file at log_path, in order, so that a test
  // can replay the run's writes onto the card as it was and stop or tear
  // them anywhere. Each entry: 'W', the address and the length (32 bits,
  // little-endian) and the bytes; or 'S' for a flush. An empty path stops
  // the recording.
  static void Record_Requests(const std::string &log_path);

  // A place in the window for length bytes that belong at address, or
  // nullptr when the caller must write them directly (length 0, or not less
  // than the window). The caller fills the place at once; the bytes count as
  // pending from now on. May flush the pending bytes to the card first.
  std::uint8_t *Reserve_Window(std::uint32_t address, std::uint32_t length);
  // Writes the pending bytes to the card with one Write and empties the window.
  void Flush_Window();

  // Writes an object's data from the sources, padded with 0x7A to a multiple
  // of 512: into the window when it takes it, else directly through a 1 MB
  // transfer buffer. A file source that yields fewer bytes than its length
  // is a fatal error.
  void Write_Object_Data(std::uint32_t address, std::uint32_t size, const std::vector<Data_Piece> &sources);
  // Copies length bytes from address to the destinations in list order; a
  // file destination is created (or truncated), written in 1 MB chunks and
  // synchronised with stable storage; a failure to write it is fatal.
  void Read_Object(std::uint32_t address, std::uint32_t length, const std::vector<Data_Piece> &destinations);

  const std::string &device_path() const { return device_path_; }
  std::uint32_t window_capacity() const { return window_.capacity(); }
  std::uint32_t window_low() const { return window_.low(); }
  std::uint32_t window_high() const { return window_.high(); }
  // Card address that window offset 0 stands for (modulo 2^32).
  std::uint32_t window_base() const { return window_.base(); }
  const Device_Requests &requests() const { return requests_; }
  // An action run once, right before the next write reaches the card (its
  // own writes go straight through): what must be on the card before the
  // first byte of a run's new data, written only when that data is.
  void Before_Next_Write(std::function<void()> action) { before_next_write_ = std::move(action); }

private:
  std::string device_path_;
  Write_Window window_;
  Device_Requests requests_;
  Device_Fault fault_;
  std::string request_log_;
  bool read_only_ = false;
  std::unique_ptr<Card_Store> store_; // the device file from the first transfer on
  std::function<void()> before_next_write_;

  Card_Store &Store();
};

#endif
