// What the card is to the rest of card/: a store of bytes addressed from 0,
// read and written in place, flushed to stable storage on request. The
// device file of a real card or an image is one (card/device_file.h); a card
// held in memory is another (card/memory_card.h), for tests of the
// sequences that write the card.
#ifndef TESKUIO_CARD_CARD_STORE_H
#define TESKUIO_CARD_CARD_STORE_H

#include <cstdint>
#include <optional>
#include <string>

class Card_Store {
public:
  Card_Store() = default;
  Card_Store(const Card_Store &) = delete;
  Card_Store &operator=(const Card_Store &) = delete;
  virtual ~Card_Store() = default;

  // Copy length bytes (at least 1) from / to the store at address; the
  // caller has checked that they lie below 4 GB. Any failure is a fatal
  // error, and so is a write past the end of a store of known size.
  virtual void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) = 0;
  virtual void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) = 0;
  // Puts everything written so far on stable storage; a failure is fatal.
  virtual void Sync() = 0;
  // Makes sure the length bytes at address can be written (the store is
  // writable and, for a file, its blocks are allocated); fatal otherwise.
  virtual void Claim(std::uint64_t address, std::uint64_t length) = 0;
  // The size in bytes, when the store knows it.
  virtual std::optional<std::uint64_t> Size() const = 0;
};

// The fatal error of a transfer that failed: "<what> flash card @ <address>
// + <length>", both numbers in lower case hexadecimal, right-aligned in 8
// columns.
[[noreturn]] void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length);
// The same, followed by a note (none when empty).
[[noreturn]] void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length,
                                 const std::string &note);

#endif
