// The steps of a reclaim on the card: each written down in a move journal
// first (card/move_journal.h), then carried out from wherever a cut left
// it, so that running a step again is harmless.
//
// A step moves one object in pieces, from its top end, each piece no longer
// than the distance it moves and its count written to the journal once it
// is flushed; or a batch of objects whole, either straight from where they
// lie (when every new place is above every old one) or from a copy of their
// bytes staged in free space and flushed together with the journal. The new
// object header sectors go out after the data, the catalogue is committed,
// and the journal is cleared.
#ifndef TESKUIO_CARD_OBJECT_MOVES_H
#define TESKUIO_CARD_OBJECT_MOVES_H

#include <cstdint>
#include <span>
#include <vector>

class Card_Device;
struct Move_Journal;

// An object's move, by the address of its data.
struct Address_Move {
  std::uint32_t old_address = 0;
  std::uint32_t new_address = 0;
};

// The count records of the catalogue as they lie on the card.
std::vector<std::uint8_t> Read_Catalogue_Records(Card_Device &device, std::uint32_t count);

// The catalogue a step commits: the records without the deleted ones, the
// moved objects at their new addresses, in the same order (the address
// takes no part in it).
std::vector<std::uint8_t> Target_Records(std::span<const std::uint8_t> records, std::span<const Address_Move> moves);

// Copies the data of a batch's objects (highest first, each its allocated
// size) one after the other to staging_address, unflushed; returns the
// checksum of the bytes staged, for the journal.
std::uint32_t Stage_Batch(Card_Device &device, std::span<const std::uint8_t> records, const Move_Journal &journal);

// Carries out the step of the journal from wherever a cut left it: the
// deleted objects' header sectors zeroed (first step only), the bytes
// copied, the new object header sectors written and the old ones zeroed,
// the catalogue committed and the journal cleared (unflushed). With
// staging_checked, the staged copy of a batch is known whole (this run
// staged it) and is not read back first.
void Finish_Move_Step(Card_Device &device, Move_Journal journal, bool staging_checked);

#endif
