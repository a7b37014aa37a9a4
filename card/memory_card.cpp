/*
 * Copies bytes to and from the fixed vector after a bounds check, and logs each write with its own
 * copy of the bytes; Claim only checks the range and never grows the card.
 */
#include "card/memory_card.h"

#include <algorithm>

void Memory_Card::Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
  // Summed in 64 bits so that a large address plus a length cannot wrap around below the size and
  // pass.
  if (std::uint64_t{address} + length > bytes_.size())
    Transfer_Error("failed to read from", address, length);
  std::copy_n(bytes_.begin() + address, length, buffer);
}

void Memory_Card::Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
  if (std::uint64_t{address} + length > bytes_.size())
    Transfer_Error("failed to write to", address, length);
  std::copy_n(buffer, length, bytes_.begin() + address);
  requests_.push_back({false, address, std::vector<std::uint8_t>(buffer, buffer + length)});
}

void Memory_Card::Claim(std::uint64_t address, std::uint64_t length) {
  if (address + length > bytes_.size())
    Transfer_Error("failed to write to", static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length));
}
