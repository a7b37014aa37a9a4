// The write-behind window of a card: the data of new objects and their
// header sectors gather here into one run of card sectors, which goes to
// the card with one write when a piece does not join it, when it is full,
// or when its owner flushes it.
#ifndef TESKUIO_CARD_WRITE_WINDOW_H
#define TESKUIO_CARD_WRITE_WINDOW_H

#include <cstdint>
#include <functional>
#include <memory>

class Write_Window {
public:
  // Writes bytes to the card at address.
  using Writer = std::function<void(std::uint32_t address, const std::uint8_t *bytes, std::uint32_t length)>;

  // capacity is rounded up to a multiple of 512; 0 means no window.
  Write_Window(std::uint32_t capacity, Writer writer);

  // A place for length bytes that belong at address, or nullptr when the
  // caller must write them directly (length 0, or not less than the
  // window). The caller fills the place at once; the bytes count as pending
  // from now on. May write the pending bytes to the card first.
  std::uint8_t *Reserve(std::uint32_t address, std::uint32_t length);
  // Writes the pending bytes to the card with one write and empties the
  // window.
  void Flush();

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t low() const { return low_; }
  std::uint32_t high() const { return high_; }
  // Card address that window offset 0 stands for (modulo 2^32).
  std::uint32_t base() const { return base_; }

private:
  std::uint32_t capacity_;
  // Left uninitialised: only the bytes a run reserves are ever touched, so a
  // run that writes little never pays for faulting in all 4 MB.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0;
  std::uint32_t base_ = 0;
  Writer writer_;
};

#endif
