// The device file of a card: a block device or a card image file, opened
// once at the first transfer and locked for the rest of the run, with the
// test seams that count its requests, make one of them fail and record its
// writes.
#ifndef TESKUIO_CARD_DEVICE_FILE_H
#define TESKUIO_CARD_DEVICE_FILE_H

#include <cstdint>
#include <memory>
#include <string>

#include "card/card_store.h"

// How many requests of each kind went to the device file. Tests count these
// where a behaviour promises few transfers; nothing else depends on them.
struct Device_Requests {
  std::uint64_t opens = 0;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t flushes = 0;     // fsync
  std::uint64_t allocations = 0; // posix_fallocate on an image file
};

// A test seam: one request of the device file that goes wrong on purpose.
// The ordinal counts the requests of its kind from 1, as Device_Requests
// does; a plan whose ordinal is 0 never fires. The program itself never
// plans a fault.
struct Device_Fault {
  enum class Request : std::uint8_t { open, read, write, flush, allocate };
  enum class Effect : std::uint8_t {
    fail,    // the request fails and transfers nothing
    shorten, // only the first `keep` bytes are transferred, then it fails
    stop,    // the first `keep` bytes (all, by default) are transferred and
             // the process ends at once with stop_status, as if the power
             // had failed right after the request
    signal,  // the request is made in full, then signal_number is raised
  };
  static constexpr int stop_status = 86;

  Request request = Request::write;
  std::uint64_t ordinal = 0;
  Effect effect = Effect::fail;
  std::uint32_t keep = UINT32_MAX;
  int signal_number = 0;
};

struct Device_File_Settings {
  std::string path;
  // Opened for reading only (a dry run): every Write and Claim is then the
  // fatal error "cannot access flash card at '<path>'".
  bool read_only = false;
  Device_Fault fault;
  // Where each write request (as much as it wrote) and each flush is
  // appended, in order; empty: nowhere. Each entry: 'W', the address and
  // the length (32 bits, little-endian) and the bytes; or 'S' for a flush.
  std::string request_log;
  Device_Requests *requests = nullptr; // counted here; must outlive the file
};

// Opens the device file for reading and writing (for reading only when that
// is all it allows) and takes an exclusive lock on it that lasts until the
// store goes: another run on the same card stops at once with the fatal
// error "flash card at '<path>' is in use by another program" before it has
// read anything. A device file that is neither a regular file nor a block
// device is refused without blocking: "flash card at '<path>' is not a
// regular file or a block device". One card can have two names, an image
// file and a loop device over it: the other name is held too.
std::unique_ptr<Card_Store> Open_Device_File(const Device_File_Settings &settings);

#endif
