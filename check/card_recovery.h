// One recovery of a damaged card (check/card_recover.h): what the card still
// holds (its header, the records of its damaged catalogue, the object header
// sectors and journals after it), read by check/recovery_survey.cpp, and the
// catalogue decided from it and written, by check/card_recover.cpp.
#ifndef TESKUIO_CHECK_CARD_RECOVERY_H
#define TESKUIO_CHECK_CARD_RECOVERY_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/catalogue_journal.h"
#include "card/card_open.h"
#include "entries/catalogue_entry.h"

// A damaged catalogue is read no further than this many records when the
// header cannot say how many there are.
constexpr std::uint32_t max_guessed_records = 1u << 20;
// The largest free pointer a header can hold: the last sector below 4 GB.
constexpr std::uint64_t highest_free_pointer = Card_Device::address_limit - card_sector_size;

struct Old_Record {
  std::uint32_t number = 0; // position in the damaged catalogue, from 1
  std::unique_ptr<Catalogue_Entry> entry;
  bool counted = false; // within the entry count of a usable header
  bool matched = false;
};

// An object header sector that names the sector right above it as its
// object's address, with an object that ends inside the card.
struct Found_Object {
  std::uint64_t place = 0; // of the object header sector
  std::unique_ptr<Catalogue_Entry> copy;
  bool header_lost = false; // taken from a counted record: the header sector is written anew
  std::uint64_t End() const { return copy->address + std::uint64_t{copy->Allocated_Size()}; }
};

// How an object of the recovered catalogue came to be there.
enum class Recovered_From : std::uint8_t { kept, journal, restored };

struct Recovered_Object {
  std::unique_ptr<Catalogue_Entry> entry;
  Recovered_From source = Recovered_From::restored;
  bool header_lost = false;
};

// Reads the card, decides the catalogue that it recovers to, shows it and,
// when asked, writes it: Run, once.
class Card_Recovery {
public:
  // The card as opened (card/card_open.h): its header, its journals.
  Card_Recovery(Card_Device &device, const Card_State &card, std::uint64_t card_size)
      // A last sector that the card holds only in part holds nothing.
      : device_(device), card_(card), header_(card.header),
        card_top_(std::min(card_size, Card_Device::address_limit) / card_sector_size * card_sector_size) {}

  void Run(bool write);
  bool would_change() const { return would_change_; }

private:
  void Read_Header();
  void Read_Old_Records();
  std::uint64_t Catalogue_End() const;
  void Scan();
  void Keep_Lost_Headers();
  void Drop_Covered();
  void Choose_Journal();
  bool Journal_On_Card(const Catalogue_Journal &journal) const;
  void Recover_From_Journal();
  void Recover_From_Records();
  void Settle_Names();
  bool Changes_Nothing() const;
  void Show(bool write);
  void Read_All_Objects();
  void Write_Header_Sectors();
  void Clear_Cold_Journals();
  void Write();

  Card_Device &device_;
  const Card_State &card_;
  const Header_Fields &header_; // sector 0 as the card was opened
  std::uint64_t card_top_;
  bool header_usable_ = false;
  std::vector<Old_Record> old_;
  std::vector<Found_Object> found_;          // by place, ascending
  std::vector<Catalogue_Journal> journals_;  // journal sectors at their own place
  std::optional<Catalogue_Journal> journal_; // the one used
  Journal_Relation relation_ = Journal_Relation::unrelated;
  std::vector<Recovered_Object> result_;
  std::vector<std::string> notes_;   // lines about objects left out
  std::vector<std::string> renames_; // lines about objects renamed or marked deleted
  std::vector<Cold_Journal> cold_;   // journal sectors the card does not depend on
  std::uint32_t highest_sequence_ = 0;
  std::uint64_t new_free_pointer_ = 0;
  bool would_change_ = false;
};

#endif
