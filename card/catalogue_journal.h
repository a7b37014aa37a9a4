// The catalogue journal: before a run overwrites the catalogue, it puts a
// copy of the new catalogue and header into the card's free space, right
// after the catalogue area, and flushes it. Free space has no meaning for
// anything that reads the card, so the card stays readable by everything;
// but a catalogue torn between its old and new form, or one whose header
// never followed it, can then be rebuilt as the run meant it.
//
// A journal names the state it replaces as well as the one it makes: the
// old entry count and free pointer, a checksum of the old records and one of
// each old catalogue sector. It is used only on a card whose catalogue is
// that old state, the new one, or a sector-by-sector mix of the two; a
// journal left behind by an earlier run matches neither and is ignored.
//
// Where a journal lies: at J, the first page boundary (card/flash_pages.h)
// after the larger of the old and the new catalogue areas (the area a
// catalogue write covers, in whole sectors), unless the latest journal on
// the card lies there: then at the first page boundary after that one. So
// the journal a run or a recovery may still need is never written over by
// the next one, and no journal shares a page with the header, the catalogue
// or an object. On a card without that room: at the first sector after the
// catalogue area (or after the latest journal). The journal sector holds
// its own place; one that holds 0 there (an older run's) lies at the first
// sector after the catalogue area.
//   J                      journal sector (journal_offset below)
//   J + 512                the new records, count x 64, rounded up to 512
//   after them             one 32-bit checksum of each old catalogue
//                          sector, rounded up to 512
#ifndef TESKUIO_CARD_CATALOGUE_JOURNAL_H
#define TESKUIO_CARD_CATALOGUE_JOURNAL_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "card/card_records.h"
#include "card/journal_sector.h"

class Card_Device;

namespace journal_offset {
constexpr std::int32_t signature = 0;        // "TeskuJnl", no terminator
constexpr std::int32_t sector_checksum = 60; // of bytes 0 to 59
} // namespace journal_offset

// No two of the card extents [first, second) share a byte: the objects a
// journal names, each with its header sector, as a run placed them.
bool Extents_Apart(std::vector<std::pair<std::uint64_t, std::uint64_t>> extents);

// The card's catalogue and header as they stand: what a run replaces, and
// what a journal is compared with.
struct Catalogue_State {
  bool header_known = false; // the header holds the signature; count and free pointer mean something
  std::uint32_t entry_count = 0;
  std::uint32_t free_pointer = 0;
  // The catalogue area as on the card, in whole sectors from address 512.
  std::vector<std::uint8_t> area;

  // Reads the header and area_sectors sectors of catalogue.
  static Catalogue_State Read(Card_Device &device, std::uint32_t area_sectors);
  // The same under a header read already.
  static Catalogue_State Read(Card_Device &device, const Header_Fields &header, std::uint32_t area_sectors);
  // The header's fields alone, without a catalogue area.
  static Catalogue_State Of(const Header_Fields &header);
  std::uint32_t Sectors() const { return static_cast<std::uint32_t>(area.size() / 512); }
};

struct Catalogue_Journal {
  static constexpr const char *journal_signature = "TeskuJnl";
  static constexpr std::uint32_t old_header_known = 1; // flags bit 0

  std::uint32_t place = 0; // card address of the journal sector (0 in one of an older run: see above)
  std::uint32_t sequence = 0;
  std::uint32_t run_id = 0;
  // The state the run makes: its records' count and checksum (the checksum
  // covers the old sector checksums as well) and its free pointer.
  std::uint32_t new_entry_count = 0;
  std::uint32_t new_free_pointer = 0;
  std::uint32_t new_records_checksum = 0;
  std::uint32_t flags = 0;
  // The state it replaces.
  std::uint32_t old_entry_count = 0;
  std::uint32_t old_free_pointer = 0;
  std::uint32_t old_records_checksum = 0;
  std::uint32_t old_sectors = 0;                   // catalogue sectors the write replaces
  std::vector<std::uint8_t> records;               // new_entry_count x 64 bytes
  std::vector<std::uint32_t> old_sector_checksums; // old_sectors of them

  std::uint64_t End() const { return place + Length(old_sectors, new_entry_count); }

  // Sectors a catalogue write covers: the larger of the old and new areas.
  std::uint32_t Written_Sectors() const;
  // Where the catalogue write of a journal with these counts ends: its
  // journal lies there or after it. And the bytes a journal takes.
  static std::uint64_t Place(std::uint32_t old_sectors, std::uint32_t entry_count);
  static std::uint64_t Length(std::uint32_t old_sectors, std::uint32_t entry_count);
  // Sector i of the catalogue area as the journal's run writes it: its
  // records, then zeros.
  std::span<const std::uint8_t> New_Sector(std::uint32_t i, std::vector<std::uint8_t> &scratch) const;
};

// The journal sector's numeric fields, each at its offset (32-bit
// little-endian).
inline constexpr Journal_Field<Catalogue_Journal> catalogue_journal_fields[] = {
    {16, &Catalogue_Journal::sequence},
    {20, &Catalogue_Journal::new_entry_count},
    {24, &Catalogue_Journal::new_free_pointer},
    {28, &Catalogue_Journal::new_records_checksum},
    {32, &Catalogue_Journal::run_id},
    {36, &Catalogue_Journal::old_entry_count},
    {40, &Catalogue_Journal::old_free_pointer},
    {44, &Catalogue_Journal::old_records_checksum},
    {48, &Catalogue_Journal::old_sectors},
    {52, &Catalogue_Journal::flags},
    {56, &Catalogue_Journal::place},
};

// How the card's catalogue and header stand to a journal.
enum class Journal_Relation : std::uint8_t {
  unrelated,         // neither its old nor its new state: an earlier run's
  not_started,       // the old state: the run stopped before its catalogue
  torn,              // some catalogue sectors old, some new, header old or lost
  catalogue_written, // the new catalogue under the old (or a lost) header
  complete,          // the new state
};

// Compares the card (its header, when header_usable, and its catalogue
// area, which must cover the journal's Written_Sectors) with the journal.
Journal_Relation Relate_Journal(const Catalogue_Journal &journal, const Catalogue_State &card, bool header_usable);

// The journal that tells how the card came to be as it stands: of the
// journals that relate to the card (and that `usable` accepts, when given),
// the latest that a run cut short left, unless a later one is complete;
// else the latest complete one; else none (unrelated).
std::pair<Journal_Relation, const Catalogue_Journal *>
Choose_Journal(std::span<const Catalogue_Journal> journals, const Catalogue_State &card, bool header_usable,
               const std::function<bool(const Catalogue_Journal &)> &usable = {});

// The journal sector at place when it is one: signature, its own checksum,
// and the place it names (or, naming none, the place its counts give); else
// the first of these checks it failed. Its records are not read.
Decoded_Journal<Catalogue_Journal> Decode_Journal_Sector(std::span<const std::uint8_t> sector, std::uint64_t place);

// Why a journal sector's records could not be read.
enum class Journal_Fault : std::uint8_t { none, too_large, records_checksum };

// The records and old sector checksums of a journal whose sector was
// decoded, read from the card; a journal whose count exceeds max_entries
// (which bounds what a forged journal can make the reader hold) or does not
// fit below limit is too_large.
Journal_Fault Read_Journal_Body(Card_Device &device, Catalogue_Journal &journal, std::uint64_t max_entries,
                                std::uint64_t limit);

// The journals in the first window bytes of free space after a catalogue of
// entry_count records, below limit, and those right after each journal
// found (where the next journal goes): where the last run left its journal,
// and where a run cut short after its journal left its own. Reads the window
// once.
struct Journal_Survey {
  std::vector<Catalogue_Journal> complete; // in ascending place, bodies read
  std::vector<Catalogue_Journal> faulty;   // sector sound, records not
  std::vector<std::uint32_t> torn;         // places of sectors with the signature but a bad checksum
  std::uint32_t highest_sequence = 0;      // of every journal sector seen
};
constexpr std::uint32_t journal_window = 65536;
Journal_Survey Survey_Journals(Card_Device &device, std::uint32_t entry_count, std::uint64_t limit);

// Where a journal of length bytes goes whose catalogue write ends at start,
// on the card as it stands (its journals looked for from `from`, the end of
// the catalogue area on the card), below limit (see the layout above);
// nothing when it fits nowhere.
std::optional<std::uint64_t> Journal_Place(Card_Device &device, std::uint64_t from, std::uint64_t start,
                                           std::uint64_t length, std::uint64_t limit);

// What a journal found by a survey says about the card as it stands.
struct Journal_Finding {
  Journal_Relation relation = Journal_Relation::unrelated;
  const Catalogue_Journal *journal = nullptr;
  bool new_objects = false; // it names objects below the header's free pointer
  std::string text;         // for the user; empty when nothing is wrong
};
// The state a run cut short left, or nothing to say: compares each complete
// journal of the survey with the card (its header and a catalogue area that
// covers every journal's Written_Sectors) and reports the most telling one.
Journal_Finding Assess_Journals(Card_Device &device, const Journal_Survey &survey, const Catalogue_State &card);
// The catalogue area a comparison with the survey's journals needs, in
// sectors: the header's catalogue and every journal's Written_Sectors.
std::uint32_t Compared_Sectors(const Journal_Survey &survey, std::uint32_t entry_count);

// Builds the journal of a catalogue write and writes it with one write at
// its place (Journal_Place), then flushes it, when it fits below limit; returns false,
// having written nothing, when it does not. Claims its space on the card
// first, so a host file system without room fails before anything is
// written.
struct Journal_Plan {
  std::uint32_t sequence = 1;
  const Catalogue_State *old_state = nullptr;
  std::span<const std::uint8_t> records;
  std::uint32_t free_pointer = 0;
};
bool Write_Journal(Card_Device &device, const Journal_Plan &plan, std::uint64_t limit);
// The bytes the journal of a plan needs.
std::uint64_t Journal_Length(const Journal_Plan &plan);

#endif
