// The card's catalogue: one 64-byte record per object, from card address
// 512 upward, as many as the global header counts. Read into memory once per
// catalogue, checked against the header's free pointer, changed by the
// commands, and written back sorted.
#ifndef TESKUIO_CARD_CARD_CATALOGUE_H
#define TESKUIO_CARD_CARD_CATALOGUE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "entries/catalogue_entry.h"

class Card_Device;
class Card_Header;

// True when a comes before b in a written catalogue: by type; then FS and UE
// by number and all others by name, ignoring the case of ASCII letters (all
// media sort together); then a deleted entry before a live one.
bool Compare_Entries(const Catalogue_Entry &a, const Catalogue_Entry &b);

// What reading a catalogue does with the faults that a run which stopped
// halfway can leave behind: a catalogue reaching past the free pointer, an
// unaligned free pointer or object address, objects that overlap. A run that
// only reads the card (copying objects off a damaged one) warns of them and
// goes on; every other run refuses such a card.
enum class Catalogue_Faults { refuse, warn };

class Card_Catalogue {
public:
  using Entry_List = std::vector<std::unique_ptr<Catalogue_Entry>>;

  static constexpr std::uint32_t catalogue_address = 512;
  static constexpr const char *listing_template = "%tyh %sth %prh %cah + %abh (%pbh used + %vbh idle) %nms";

  // Reads count records at start and derives where the object area lies.
  // Fatal errors: a catalogue that would reach past the header's free
  // pointer, a free pointer that is not a multiple of 512, a record whose
  // object lies outside the 32-bit card range, below
  // the free pointer or at an address that is not a multiple of 512, a
  // lowest object header sector that does not start at the free pointer,
  // and two objects that overlap (a catalogue partly rewritten by a run
  // that stopped shows as one). With Catalogue_Faults::warn, the faults a
  // stopped run can leave (see there) are warnings.
  Card_Catalogue(Card_Device &device, const Card_Header &header, std::uint32_t start, std::uint32_t count,
                 Catalogue_Faults faults = Catalogue_Faults::refuse);
  Card_Catalogue(const Card_Catalogue &) = delete;
  Card_Catalogue &operator=(const Card_Catalogue &) = delete;

  // start + 64 * entry count.
  std::uint32_t Catalogue_End() const;
  // lowest + span: where the objects end, as read.
  std::uint32_t Area_Top() const { return lowest_ + span_; }

  bool dirty() const { return dirty_; }
  std::uint32_t catalogue_start() const { return catalogue_start_; }
  std::uint32_t lowest() const { return lowest_; }
  std::uint32_t span() const { return span_; }
  std::uint32_t free_pointer() const { return free_pointer_; }
  std::uint32_t entry_count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // In card order as read, then in the order of appending; sorted by Sort.
  const Entry_List &entries() const { return entries_; }

  // Takes over the entry of a new object, placed already
  // (Object_Space::Place_Object, right below the free pointer): the free
  // pointer moves below its object header sector. Marks the catalogue dirty.
  // Returns the entry, which the catalogue now owns.
  Catalogue_Entry &Append_Entry(std::unique_ptr<Catalogue_Entry> entry);
  // Both mark the catalogue dirty.
  void Mark_Deleted(Catalogue_Entry &entry);
  void Rename_Entry(Catalogue_Entry &entry, const std::string &new_name);

  void For_Each_Entry(const std::function<void(const Catalogue_Entry &)> &visit) const;

  // The entries that share the pattern's lookup key, in the catalogue's
  // current order: the same type and, for FS and UE, the same number; for
  // the other types the same name without regard to the case of ASCII
  // letters. Deleted entries are included. Takes time in proportion to the
  // number of matches, not of entries: a run with thousands of commands on
  // a card of thousands of objects looks each one up in constant time. The
  // first lookup after a change of order (Sort) builds an index of all
  // entries.
  std::vector<Catalogue_Entry *> Entries_Keyed_Like(const Catalogue_Entry &pattern) const;

  // Puts the entries in the order of a written catalogue (Compare_Entries;
  // entries that compare equal keep their order, so sorting twice changes
  // nothing).
  void Sort();
  // The 64-byte records of the entries in their current order.
  std::vector<std::uint8_t> Records() const;

  // Writes what changed through the one commit sequence
  // (card/catalogue_commit.h), with a journal of this sequence number: the
  // catalogue, when it is dirty, sorted, over the sectors it took on the
  // card when it was read as well; the header (its count and free pointer),
  // when it is dirty. Both are then as on the card: dirty is cleared.
  void Commit(Card_Header &header, std::uint32_t journal_sequence);
  // Writes the records from the catalogue's address, then zeros to the end
  // of `sectors` sectors (at least those the records take), with one write,
  // and flushes it to the card's stable storage; progress lines on standard
  // output. A catalogue write never leaves records of an older catalogue
  // after its last one.
  static void Write_Area(Card_Device &device, const std::vector<std::uint8_t> &records, std::uint32_t sectors);
  // The listing on standard output, one line per entry in the current order.
  void List() const;

private:
  void Read_Records(std::uint32_t count, std::uint32_t header_free_pointer, Catalogue_Faults faults);

  // Where an entry stands in the catalogue's current order, for the index.
  struct Keyed_Entry {
    std::size_t position;
    Catalogue_Entry *entry;
  };
  using Entry_Index = std::unordered_map<std::string, std::vector<Keyed_Entry>>;
  void Index_Entry(std::size_t position, Catalogue_Entry *entry) const;

  Card_Device &device_;
  bool dirty_ = false;
  Entry_List entries_;
  // Built by the first lookup; kept up to date by Append_Entry and
  // Rename_Entry, dropped when Sort sorts the entries.
  mutable std::optional<Entry_Index> index_;
  std::uint32_t catalogue_start_;
  std::uint32_t lowest_ = 0;
  std::uint32_t span_ = 0;
  std::uint32_t free_pointer_ = 0;
  std::uint32_t sectors_read_ = 0; // catalogue sectors on the card when it was read
};

#endif
