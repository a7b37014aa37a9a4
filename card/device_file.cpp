/*
 * Shared whole-sector transfer logic that a system's device file builds on. Read and Write split a
 * request into a leading part-sector, a run of whole sectors and a trailing part-sector.
 * Part-sectors go through a read-modify-write of their sector. Each raw request passes through
 * Read_Request or Write_Request, which count it, apply any planned fault (Fault sets firing_,
 * Allowed trims the length), call the raw request, log writes, and then let Fire carry out the
 * fault's after-effects. reason_ is cleared before each request and filled by Failed, so error
 * notes describe only the request that failed.
 */
#include "card/device_file_base.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/messages.h"

namespace {

constexpr std::uint32_t sector = card_sector_size;

// Rounds down to the sector holding address; for example, 1000 gives 512.
std::uint32_t Sector_Start(std::uint32_t address) { return address / sector * sector; }

// The log is opened and closed for every entry. Each entry therefore reaches the file before a
// planned stop ends the process with _Exit, which flushes no stdio buffers.
void Log_Request(const std::string &path, char kind, std::uint32_t address, const std::uint8_t *bytes,
                 std::uint32_t length) {
  if (path.empty())
    return;
  std::FILE *log = std::fopen(path.c_str(), "ab");
  if (log == nullptr)
    Fatal_Error("cannot write the request log '" + path + "'");
  // The address and length are stored little-endian after the kind byte; a flush entry uses only
  // the kind byte.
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

} // namespace

void Device_File_Base::In_Use() const {
  Fatal_Error("flash card at '" + settings_.path + "' is in use by another program");
}

void Device_File_Base::Not_A_Card() const {
  Fatal_Error("flash card at '" + settings_.path + "' is not a regular file or a block device");
}

void Device_File_Base::Cannot_Access(const std::string &reason) const {
  Fatal_Error("cannot access flash card at '" + settings_.path + "'", reason);
}

namespace {

// How a new card image is made, for the notes about a card image that is
// missing or too short.
std::string Making_An_Image(const std::string &path) { return "'teskuio -d" + path + " --create 64M'"; }

} // namespace

void Device_File_Base::Missing(const std::string &reason) const {
  const std::string &path = settings_.path;
  // Device names: Unix /dev paths, the Windows device namespace in either slash form, or a bare
  // drive letter such as "E:".
  const bool device = path.starts_with("/dev/") || path.starts_with("\\\\.\\") || path.starts_with("//./") ||
                      (path.size() == 2 && path[1] == ':');
  Fatal_Error("cannot access flash card at '" + path + "'",
              reason + (device ? "; is the card in its reader, and is '" + path + "' the reader's device?"
                               : "; a new card image is made with " + Making_An_Image(path)));
}

void Device_File_Base::Read_Failed(std::uint32_t address, std::uint32_t length) const {
  std::string note;
  // This note is used only for an image file whose known size is below one sector.
  if (image_file_ && size_ && *size_ < sector)
    note = "'" + settings_.path + "' holds " + std::to_string(*size_) +
           " bytes, too few for a card: is it the card? A new card image is made with " +
           Making_An_Image(settings_.path) + ", in place of this file";
  Transfer_Error("failed to read from", address, length, note.empty() ? Reason_Note() : note);
}

void Device_File_Base::Write_Failed(std::uint32_t address, std::uint32_t length) const {
  Transfer_Error("failed to write to", address, length, Reason_Note());
}

std::string Device_File_Base::Reason_Note() const {
  if (!reason_.empty())
    return reason_;
  if (size_)
    return "'" + settings_.path + "' ends at " + Hex_Digits(*size_, 8);
  return "the device gave no more bytes";
}

// The count is raised before the check, so an ordinal of 1 names the first open.
void Device_File_Base::Count_Open() {
  if (const Device_Fault *fault = Fault(Device_Fault::Request::open, ++Counts().opens);
      fault != nullptr && fault->effect == Device_Fault::Effect::fail)
    Cannot_Access();
}

void Device_File_Base::Opened() { Fire(Device_Fault::Request::open); }

// For example, address 1000 with length 2000 becomes 24 bytes from sector 512 by part-sector, then
// 1536 bytes (three sectors) at 1024 in one request, then 440 bytes from sector 2560.
void Device_File_Base::Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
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
    // A single-sector request that comes back short fails at once, since retrying it would repeat
    // the same request.
    if (got < whole && whole == sector)
      Read_Failed(at, sector);
    // A long read that came back short goes on from where it stopped, one
    // sector (or the rest of one) at a time; each of those must be complete.
    while (got < whole) {
      const std::uint32_t piece_at = at + got;
      // got need not be sector-aligned. For example, with got 700 from an aligned start, the first
      // piece is 324 bytes finishing that sector by part-sector, and every later piece is a whole
      // sector.
      const std::uint32_t piece = std::min(sector - piece_at % sector, whole - got);
      if (piece < sector) {
        Read_Part_Sector(piece_at, buffer + got, piece);
      } else if (Read_Request(piece_at, buffer + got, sector) != sector) {
        Read_Failed(piece_at, sector);
      }
      got += piece;
    }
    at += whole, buffer += whole, left -= whole;
  }
  if (left != 0)
    Read_Part_Sector(at, buffer, left);
}

// Whole sectors go out in one request with no resuming: any short write is fatal.
void Device_File_Base::Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
  if (!writable_)
    Cannot_Access(read_only_reason_);
  std::uint32_t at = address;
  std::uint32_t left = length;
  if (at % sector != 0) {
    const std::uint32_t head = std::min(sector - at % sector, left);
    Write_Part_Sector(at, buffer, head);
    at += head, buffer += head, left -= head;
  }
  const std::uint32_t whole = left / sector * sector;
  if (whole != 0) {
    // This is cleared here because a Within_Card failure never reaches Write_Request, and
    // Reason_Note must then report the card's end.
    reason_.clear();
    if (!Within_Card(at, whole) || Write_Request(at, buffer, whole) != whole)
      Write_Failed(at, whole);
    at += whole, buffer += whole, left -= whole;
  }
  if (left != 0)
    Write_Part_Sector(at, buffer, left);
}

void Device_File_Base::Sync() {
  reason_.clear();
  // A planned failure sets the I/O error text and skips Raw_Flush. The 'S' entry is logged only
  // after a successful flush, and Fire comes last, so a stop happens after the flush is recorded.
  const Device_Fault *fault = Fault(Device_Fault::Request::flush, ++Counts().flushes);
  const bool planned_failure = fault != nullptr && fault->effect == Device_Fault::Effect::fail;
  if (planned_failure)
    Failed(Input_Output_Error_Text());
  if (planned_failure || !Raw_Flush())
    Fatal_Error("failed to flush flash card at '" + settings_.path + "'", reason_);
  Log_Request(settings_.request_log, 'S', 0, nullptr, 0);
  Fire(Device_Fault::Request::flush);
}

void Device_File_Base::Claim(std::uint64_t address, std::uint64_t length) {
  if (!writable_)
    Cannot_Access(read_only_reason_);
  // Block devices and empty spans are not allocated and are not counted; a read-only card is
  // refused before that test.
  if (!image_file_ || length == 0)
    return;
  reason_.clear();
  const Device_Fault *fault = Fault(Device_Fault::Request::allocate, ++Counts().allocations);
  const bool planned_failure = fault != nullptr && fault->effect == Device_Fault::Effect::fail;
  if (planned_failure)
    Failed(std::strerror(ENOSPC));
  if (planned_failure || !Raw_Allocate(address, length))
    Fatal_Error("no room left on the file system of '" + settings_.path + "'", reason_);
  Fire(Device_Fault::Request::allocate);
}

// The planned fault when this request (the ordinal-th of its kind) is the
// planned one.
const Device_Fault *Device_File_Base::Fault(Device_Fault::Request request, std::uint64_t ordinal) {
  // Every request overwrites firing_, so it only ever refers to the request now being made.
  const Device_Fault &fault = settings_.fault;
  firing_ = fault.ordinal != 0 && fault.request == request && fault.ordinal == ordinal;
  return firing_ ? &fault : nullptr;
}

// After the request: the effects of a planned fault that come once it is made.
void Device_File_Base::Fire(Device_Fault::Request request) {
  // Checking the kind as well keeps a fault fired at one request from acting on a request of
  // another kind. firing_ is cleared first, so the effect happens once. _Exit ends the process
  // without destructors or stream flushes, as a power loss would.
  if (!firing_ || settings_.fault.request != request)
    return;
  firing_ = false;
  if (settings_.fault.effect == Device_Fault::Effect::stop)
    std::_Exit(Device_Fault::stop_status);
  if (settings_.fault.effect == Device_Fault::Effect::signal)
    std::raise(settings_.fault.signal_number);
}

// How many of the length bytes a planned fault lets through; 0 with an
// error for a failing request.
std::uint32_t Device_File_Base::Allowed(const Device_Fault *fault, std::uint32_t length) const {
  // A signal lets the whole request through and a fail lets none; shorten and stop keep at most
  // keep bytes, which by default is all of them.
  if (fault == nullptr || fault->effect == Device_Fault::Effect::signal)
    return length;
  if (fault->effect == Device_Fault::Effect::fail)
    return 0;
  return std::min(length, fault->keep);
}

// One read request: as many bytes as the device gives, up to length.
std::uint32_t Device_File_Base::Read_Request(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
  reason_.clear();
  const Device_Fault *fault = Fault(Device_Fault::Request::read, ++Counts().reads);
  const std::uint32_t allowed = Allowed(fault, length);
  // The reason is recorded before the raw call, so a trimmed request reads as an ordinary
  // input/output error.
  if (allowed < length)
    Failed(Input_Output_Error_Text());
  const std::uint32_t done = allowed == 0 ? 0 : Raw_Read(address, buffer, allowed);
  Fire(Device_Fault::Request::read);
  return done;
}

// One write request: the bytes written, fewer than length only when the
// device failed.
std::uint32_t Device_File_Base::Write_Request(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
  reason_.clear();
  const Device_Fault *fault = Fault(Device_Fault::Request::write, ++Counts().writes);
  const std::uint32_t allowed = Allowed(fault, length);
  if (allowed < length)
    Failed(Input_Output_Error_Text());
  const std::uint32_t done = allowed == 0 ? 0 : Raw_Write(address, buffer, allowed);
  // Only the bytes actually written are logged, so the log matches what reached the device.
  Log_Request(settings_.request_log, 'W', address, buffer, done);
  Fire(Device_Fault::Request::write);
  return done;
}

// Reads the whole sector that holds the n bytes at address (n < 512, not
// crossing a sector boundary) and copies them out.
void Device_File_Base::Read_Part_Sector(std::uint32_t address, std::uint8_t *buffer, std::uint32_t n) {
  std::uint8_t data[sector];
  // Any short read of the enclosing sector is fatal here, reported against the requested address.
  if (Read_Request(Sector_Start(address), data, sector) != sector)
    Read_Failed(address, sector);
  std::memcpy(buffer, data + address % sector, n);
}

// Read-modify-write of the sector that holds the n bytes at address; the
// whole sector must lie on the card. A sector that reads short (a device
// of unknown size) counts as zero beyond what it gave.
void Device_File_Base::Write_Part_Sector(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t n) {
  // Zero-filled, so that bytes a short read of the sector (a device of unknown size) does not give
  // are written back as zero.
  std::uint8_t data[sector] = {};
  const std::uint32_t start = Sector_Start(address);
  reason_.clear();
  // The bounds check comes before the read, so nothing is written past a known card size; the
  // read's count is deliberately ignored.
  if (!Within_Card(start, sector))
    Write_Failed(address, sector);
  Read_Request(start, data, sector);
  std::memcpy(data + address % sector, buffer, n);
  if (Write_Request(start, data, sector) != sector)
    Write_Failed(address, sector);
}
