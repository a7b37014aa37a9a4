// The object area of one run: where it begins and how big it is as read,
// how much room the run's new objects need, where each new object goes (the
// one owner of placement: the catalogue takes the address it is handed) and
// the writing of a new object with its object header sector.
#ifndef TESKUIO_CARD_OBJECT_SPACE_H
#define TESKUIO_CARD_OBJECT_SPACE_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "card/card_device.h"
#include "entries/catalogue_entry.h"

class Card_Catalogue;
class Catalogue_Entry;

class Object_Space {
public:
  static constexpr const char *object_signature = "TeskuEnt";

  // lowest and span come from the catalogue as read (the current one).
  Object_Space(const Card_Catalogue &current, Card_Device &device, std::uint32_t reserved_bytes);

  // The bytes a new object of size bytes takes: its data in whole sectors,
  // and its object header sector right below it. A run reserves the sum of
  // its new objects' footprints.
  static std::uint64_t Footprint(std::uint32_t size) { return Round_Up_To_Sector(size) + card_sector_size; }
  // Places a new object right below the one placed before (the first right
  // below the object area), with its object header sector below it, and
  // hands it to the catalogue (Card_Catalogue::Append_Entry), which owns it
  // from then on.
  Catalogue_Entry &Place_Object(Card_Catalogue &catalogue, std::unique_ptr<Catalogue_Entry> entry);

  // Where the object area begins as a card address of 33 bits: lowest, or
  // 4 GB for a lowest of 0. The 32-bit free pointer of a card whose object
  // area ends at 4 GB and holds no objects wraps to 0; no other card has a
  // free pointer of 0, since the catalogue lies below it.
  std::uint64_t Area_Start() const;
  // Area_Start - reserved bytes, or 0 when that would be below 0: where the
  // free pointer stands after the run.
  std::uint64_t New_Free_Address() const;
  // New_Free_Address as the header stores it (4 GB wraps to 0).
  std::uint32_t New_Free_Pointer() const { return static_cast<std::uint32_t>(New_Free_Address()); }
  std::uint32_t New_Span() const { return span_ + reserved_bytes_; }

  // Writes the entry's data from the sources (padded with 0x7A to a multiple
  // of 512), through the device's window when it fits, with a zero sector in
  // the place of its object header sector, so that the objects of a run stay
  // one run of sectors; the object header sector itself waits for Flush.
  // Sets dirty. An entry whose data length exceeds its allocated size is a
  // fatal error (nothing is written).
  void Write_Object(const Catalogue_Entry &entry, const std::vector<Data_Piece> &sources);
  // When dirty: flushes the device's window and puts all object data on the
  // card's stable storage, then writes the object header sectors (those that
  // lie close together in one write with the data between them, read back)
  // and flushes them too: an object header sector on the card means that its
  // object's data is there. Clears dirty.
  void Flush();

  bool dirty() const { return dirty_; }
  std::uint32_t lowest() const { return lowest_; }
  std::uint32_t span() const { return span_; }
  std::uint32_t reserved_bytes() const { return reserved_bytes_; }

private:
  Card_Device &device_;
  bool dirty_ = false;
  std::uint32_t lowest_;
  std::uint32_t span_;
  std::uint32_t reserved_bytes_;
  std::uint64_t next_; // where the next object placed ends (its allocation)
  // The object header sectors still to be written: where, and the record
  // they copy.
  struct Pending_Header {
    std::uint32_t address;
    std::array<std::uint8_t, catalogue_record_size> record;
  };
  std::vector<Pending_Header> header_sectors_;
};

#endif
