// Reclaiming the space of deleted objects in place: the live objects move
// upward, each with its object header sector, until they lie one directly
// below the other from the top of the object area; the records of deleted
// objects go, and the free pointer rises by the space they held. Every step
// is safe against a power cut: see card/move_journal.h.
#ifndef TESKUIO_CHECK_CARD_RECLAIM_H
#define TESKUIO_CHECK_CARD_RECLAIM_H

#include <cstdint>
#include <optional>
#include <string>

#include "card/card_open.h"

class Card_Device;

// Finishes a reclaim cut short, then checks the card as --check does (any
// finding is a fatal error), plans the moves, prints them and the space
// gained, and, unless dry_run, makes them.
void Reclaim_Card(const std::string &device_path, bool dry_run);

// Opens the card (card/card_open.h) for a mode that repairs it: on a card
// whose header has no signature, the move journal of a reclaim cut short
// is looked for anywhere on the card (each sector read once) where its own
// free pointer puts it.
Card_State Open_Card_For_Repair(Card_Device &device);

#endif
