// A card held in memory: a Card_Store over a vector of bytes of fixed size,
// which keeps a list of the writes and flushes made to it. Tests run the
// sequences that write a card (the catalogue commit, recovery) on it and
// compare whole sectors, or replay its writes to see what a cut leaves.
#ifndef TESKUIO_CARD_MEMORY_CARD_H
#define TESKUIO_CARD_MEMORY_CARD_H

#include <cstdint>
#include <optional>
#include <vector>

#include "card/card_store.h"

class Memory_Card final : public Card_Store {
public:
  // One request as it reached the card: a write (address and bytes) or a
  // flush.
  struct Request {
    bool flush = false;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };

  explicit Memory_Card(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) override;
  void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) override;
  void Sync() override { requests_.push_back({true, 0, {}}); }
  void Claim(std::uint64_t address, std::uint64_t length) override;
  std::optional<std::uint64_t> Size() const override { return bytes_.size(); }

  const std::vector<std::uint8_t> &bytes() const { return bytes_; }
  const std::vector<Request> &requests() const { return requests_; }

private:
  std::vector<std::uint8_t> bytes_;
  std::vector<Request> requests_;
};

#endif
