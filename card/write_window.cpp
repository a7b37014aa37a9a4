#include "card/write_window.h"

#include <cstring>
#include <utility>

#include "services/card_format.h"

Write_Window::Write_Window(std::uint32_t capacity, Writer writer)
    : capacity_(static_cast<std::uint32_t>(Round_Up_To_Sector(capacity))),
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)), writer_(std::move(writer)) {}

std::uint8_t *Write_Window::Reserve(std::uint32_t address, std::uint32_t length) {
  if (length == 0 || length >= capacity_)
    return nullptr;
  const bool empty = low_ == high_;
  const bool follows = !empty && address == base_ + high_;
  const bool precedes = !empty && address + length == base_ + low_;
  if (!empty && capacity_ - (high_ - low_) >= length && follows) {
    if (capacity_ - high_ < length) {
      // Move the pending run to the start of the buffer.
      std::memmove(bytes_.get(), bytes_.get() + low_, high_ - low_);
      base_ += low_;
      high_ -= low_;
      low_ = 0;
    }
    std::uint8_t *place = bytes_.get() + high_;
    high_ += length;
    return place;
  }
  if (!empty && capacity_ - (high_ - low_) >= length && precedes) {
    if (low_ < length) {
      // Move the pending run to the end of the buffer; window_base may wrap
      // below 0, and window_base + offset still gives the card address.
      const std::uint32_t shift = capacity_ - high_;
      std::memmove(bytes_.get() + low_ + shift, bytes_.get() + low_, high_ - low_);
      base_ -= shift;
      low_ += shift;
      high_ = capacity_;
    }
    low_ -= length;
    return bytes_.get() + low_;
  }
  // The piece does not join the pending run (or there is no room left).
  Flush();
  base_ = address;
  low_ = 0;
  high_ = length;
  return bytes_.get();
}

void Write_Window::Flush() {
  if (low_ != high_)
    writer_(base_ + low_, bytes_.get() + low_, high_ - low_);
  low_ = 0;
  high_ = 0;
}
