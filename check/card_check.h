// Checking a card: the header, every catalogue record, every object header
// sector and every object's data are read and compared with what the card
// format allows, and each thing found wrong is reported. Nothing is written.
#ifndef TESKUIO_CHECK_CARD_CHECK_H
#define TESKUIO_CHECK_CARD_CHECK_H

#include <cstdint>
#include <string>

class Card_Device;
struct Card_State;

struct Check_Result {
  std::uint32_t objects = 0;  // catalogue records looked at (unused ones not counted)
  std::uint32_t findings = 0; // things found wrong
};

// Reads the whole card at device_path. Side effects: one warning on the
// error stream per finding; the free space, the space held by deleted
// objects and a summary line on standard output. The card is only read; a
// card that cannot be opened or read is a fatal error.
Check_Result Check_Card(const std::string &device_path);
// The same on a device that the caller opened (and keeps locked), as a
// reclaim does before it writes; and on a card the caller opened as well
// (card/card_open.h).
Check_Result Check_Card(Card_Device &device, const std::string &device_path);
Check_Result Check_Card(Card_Device &device, const std::string &device_path, const Card_State &card);

#endif
