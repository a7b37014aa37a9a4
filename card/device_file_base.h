// What the device files of every system share: the whole-sector transfers
// (a part of a sector is read, changed and written whole), the test seams
// (request counts, one planned fault, the request log) and the messages. A
// system's device file gives the raw requests: one read, one write, one
// flush and one allocation of the open file.
#ifndef TESKUIO_CARD_DEVICE_FILE_BASE_H
#define TESKUIO_CARD_DEVICE_FILE_BASE_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "card/device_file.h"

class Device_File_Base : public Card_Store {
public:
  explicit Device_File_Base(const Device_File_Settings &settings) : settings_(settings) {}

  void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) override;
  void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) override;
  void Sync() override;
  void Claim(std::uint64_t address, std::uint64_t length) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

protected:
  // The raw requests of the open file. Read and write transfer as many
  // bytes as they can (fewer only at the end of the file or on a failure)
  // and return how many; flush and allocate return whether they succeeded.
  // A request that fails says why through Failed, in the system's words,
  // before it returns; the reason goes into the note of the error.
  virtual std::uint32_t Raw_Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) = 0;
  virtual std::uint32_t Raw_Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) = 0;
  virtual bool Raw_Flush() = 0;
  // Only called for an image file.
  virtual bool Raw_Allocate(std::uint64_t address, std::uint64_t length) = 0;

  // For the system's open: the open request counted and, when it is the
  // planned fault, failed ("cannot access flash card at '<path>'"); after
  // it, the effects a planned fault has once it is made.
  void Count_Open();
  void Opened();

  // Repeats request(done), which transfers from done on and returns how
  // many bytes it moved (0 or less: no more), until length bytes are done
  // or it stops; returns the bytes done.
  template <class Request>
  static std::uint32_t Transfer_All(std::uint32_t length, Request request) {
    std::uint32_t done = 0;
    while (done < length) {
      const long long n = request(done);
      if (n <= 0)
        break;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }

  // Why the request being made failed: the text of the system's error
  // (errno, or the Windows error), as the system's file finds it.
  void Failed(std::string reason) { reason_ = std::move(reason); }

  [[noreturn]] void In_Use() const;
  [[noreturn]] void Not_A_Card() const;
  [[noreturn]] void Cannot_Access(const std::string &reason = {}) const;
  // The card is not there: reason is the system's, and the note says how a
  // card image is made (or, for a device, where to look).
  [[noreturn]] void Missing(const std::string &reason) const;
  // A read that came back short at address; for an image file too short to
  // be a card, the note says so and how a card image is made.
  [[noreturn]] void Read_Failed(std::uint32_t address, std::uint32_t length) const;
  [[noreturn]] void Write_Failed(std::uint32_t address, std::uint32_t length) const;
  // Why a write is refused on a card opened for reading only: empty for a
  // dry run, else the system's reason why it could not be opened for
  // writing.
  std::string read_only_reason_;

  const Device_File_Settings &settings() const { return settings_; }

  bool writable_ = true;
  bool image_file_ = false;
  std::optional<std::uint64_t> size_;

private:
  const Device_Fault *Fault(Device_Fault::Request request, std::uint64_t ordinal);
  void Fire(Device_Fault::Request request);
  std::uint32_t Allowed(const Device_Fault *fault, std::uint32_t length) const;
  bool Within_Card(std::uint64_t address, std::uint64_t length) const { return !size_ || address + length <= *size_; }
  std::uint32_t Read_Request(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length);
  std::uint32_t Write_Request(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length);
  void Read_Part_Sector(std::uint32_t address, std::uint8_t *buffer, std::uint32_t n);
  void Write_Part_Sector(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t n);
  Device_Requests &Counts() { return *settings_.requests; }

  // Why the last read or write request came back short, flush or
  // allocation failed: the system's reason, empty when the request simply
  // reached the end of the device file.
  std::string Reason_Note() const;

  Device_File_Settings settings_;
  bool firing_ = false; // the request being made is the planned fault
  std::string reason_;
};

// The system's words for an input/output error: the reason of a request
// that a planned fault fails, as a failing device gives it.
std::string Input_Output_Error_Text();

#endif
