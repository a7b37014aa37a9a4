/*
 * Card_Device passes every transfer to a Card_Store that it opens on first use, unless one was
 * given at construction. Reads and writes of length 0 return at once. Any other transfer reaching
 * past 4 GB is a fatal error before the store is touched. The window hands its pending bytes back
 * through Write, so they pass the same range check and the one-shot before-next-write action. The
 * fault plan and request log are process-wide, and the path constructor copies them into each
 * device it makes.
 */
#include "card/card_device.h"

#include <iomanip>
#include <utility>

#include "services/make_string.h"
#include "services/messages.h"

namespace {

// The fault planned for devices made from now on, and where they record
// their requests (the test seams).
Device_Fault planned_fault;
// Read only when a device is constructed from a path, so a later Plan_Fault or Record_Requests
// affects only devices made afterwards.
std::string request_log;

Write_Window::Writer Window_Writer(Card_Device &device) {
  return [&device](std::uint32_t address, const std::uint8_t *bytes, std::uint32_t length) {
    device.Write(address, bytes, length);
  };
}

} // namespace

Card_Device::Card_Device(std::string device_path, std::uint32_t window_size)
    : device_path_(std::move(device_path)), window_(window_size, Window_Writer(*this)), fault_(planned_fault),
      request_log_(request_log) {}

// Leaves fault_ and request_log_ at their defaults, and Store() never opens a file because store_
// is already set.
Card_Device::Card_Device(std::unique_ptr<Card_Store> store, std::string name, std::uint32_t window_size)
    : device_path_(std::move(name)), window_(window_size, Window_Writer(*this)), store_(std::move(store)) {}

Card_Device::~Card_Device() = default;

void Card_Device::Plan_Fault(const Device_Fault &fault) { planned_fault = fault; }

void Card_Device::Record_Requests(const std::string &log_path) { request_log = log_path; }

Card_Store &Card_Device::Store() {
  // The first transfer opens the file with read_only_ as it stands then, so Set_Read_Only has no
  // effect after this point.
  if (!store_)
    store_ = Open_Device_File({device_path_, read_only_, fault_, request_log_, &requests_});
  return *store_;
}

void Card_Device::Read(std::uint32_t address, void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  // Summed in 64 bits: address 0xFFFFFE00 with length 0x400 ends at 0x100000200 and is refused,
  // where 32 bits would wrap to 0x200.
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to read from", address, length, address_limit_note);
  Store().Read(address, static_cast<std::uint8_t *>(buffer), length);
}

void Card_Device::Write(std::uint32_t address, const void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  // std::exchange clears the action before calling it, so it runs once and its own writes pass
  // straight through.
  if (before_next_write_)
    std::exchange(before_next_write_, nullptr)();
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to write to", address, length, address_limit_note);
  Store().Write(address, static_cast<const std::uint8_t *>(buffer), length);
}

void Card_Device::Sync() {
  if (store_)
    store_->Sync();
}

std::optional<std::uint64_t> Card_Device::Card_Size() { return Store().Size(); }

void Card_Device::Check_Extent(std::uint64_t end) {
  const std::optional<std::uint64_t> size = Card_Size();
  // An unknown size skips the check, and an end equal to the size still fits.
  if (!size || end <= *size)
    return;
  auto &s = Make_String.Begin_Message();
  s << "the flash card at '" << device_path_ << "' ends at " << std::hex << std::setw(8) << std::setfill('0') << *size
    << ": this run would write up to " << std::setw(8) << end;
  Fatal_Error(Make_String.Take_Text());
}

void Card_Device::Claim(std::uint64_t address, std::uint64_t length) {
  Check_Extent(address + length);
  Store().Claim(address, length);
}

std::uint8_t *Card_Device::Reserve_Window(std::uint32_t address, std::uint32_t length) {
  return window_.Reserve(address, length);
}

void Card_Device::Flush_Window() { window_.Flush(); }
