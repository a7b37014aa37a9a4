// The two journal sectors: their fields at the offsets cards written before
// hold them at, and a decoder that says which check a sector failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "card/catalogue_journal.h"
#include "card/move_journal.h"
#include "support/card_image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes at `at` lowest byte first: bytes 00 00 04 00 at offset 20 give 0x40000, the
// sample's old free pointer.
std::uint32_t Le32(const Bytes &bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// Stores the value lowest byte first, the inverse of Le32, so a checksum stored here reads back
// equal through Le32.
void Put_Le32(Bytes &bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k)
    bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// A journal sector's own checksum (FNV-1a over the bytes before it), made
// right again after a field was changed.
void Reseal(Bytes &sector, std::size_t checksum_at) {
  // 2166136261 and 16777619 are the 32-bit FNV offset basis and prime; XOR before multiply is what
  // makes it FNV-1a, and the product wraps modulo 2^32 as unsigned arithmetic does.
  std::uint32_t hash = 2166136261u;
  for (std::size_t k = 0; k < checksum_at; ++k) {
    hash ^= sector[k];
    hash *= 16777619u;
  }
  // The checksum goes right after the bytes it covers, so it covers bytes 0 to checksum_at - 1.
  Put_Le32(sector, checksum_at, hash);
}

// One change to a sound journal sector, and the check it then fails.
struct Sector_Case {
  const char *what;
  // Byte offset within the sector that the case overwrites with value.
  std::size_t at;
  std::uint8_t value;
  bool reseal; // the sector's own checksum made right again after the change
  // The result the decoder must report for the changed sector.
  Sector_Check check;
};

template <typename Decode>
void Expect_Checks(const Bytes &sound, std::size_t checksum_at, std::span<const Sector_Case> cases, Decode decode) {
  for (const Sector_Case &c : cases) {
    // Each case starts from a fresh copy of the sound sector, so changes never add up across
    // cases.
    Bytes sector = sound;
    sector[c.at] = c.value;
    // Resealing after the change lets the sector pass its checksum, so a field check has to find
    // the change; without it, any changed byte below the checksum gives bad_checksum.
    if (c.reseal)
      Reseal(sector, checksum_at);
    EXPECT_EQ(decode(sector), c.check) << c.what;
  }
}

// A move journal of a single object moved in pieces, every field a value of
// its own.
Move_Journal Sample_Move() {
  // Each field gets a value of its own, so a field read from another field's offset fails the
  // offset table below.
  Move_Journal journal;
  journal.old_entry_count = 3;
  journal.old_free_pointer = 0x40000;
  journal.old_records_checksum = 0x11111111;
  journal.new_entry_count = 2;
  journal.new_records_checksum = 0x22222222;
  journal.new_free_pointer = 0x41000;
  journal.flags = Move_Journal::object_moves;
  journal.old_address = 0x40200;
  journal.new_address = 0x50200;
  journal.length = 0x3000;
  journal.piece_size = 0x1000;
  journal.pieces_done = 2;
  // Record bytes run 1, 2, 3 and so on, so a copy at a shifted offset does not match.
  for (std::size_t k = 0; k < journal.record.size(); ++k)
    journal.record[k] = static_cast<std::uint8_t>(k + 1);
  // The batch fields and staging address are zero here; the offset table expects them at 128, 132
  // and 136.
  journal.batch_count = 0;
  journal.batch_low = 0;
  journal.staging_address = 0;
  journal.staged_checksum = 0x33333333;
  return journal;
}

TEST(Move_Journal_Sector, FieldsLieWhereCardsWrittenBeforeHoldThem) {
  const Move_Journal journal = Sample_Move();
  const Bytes sector = journal.Sector();
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "TeskuMov");
  // Every numeric field is a little-endian 32-bit word: counts, pointers and checksums at 16 to
  // 60, the batch fields and staged checksum at 128 to 140; object_moves shows as 1 at offset 40.
  const struct {
    std::size_t offset;
    std::uint32_t value;
  } fields[] = {
      {16, 3},          {20, 0x40000}, {24, 0x11111111}, {28, 2},      {32, 0x22222222}, {36, 0x41000},
      {40, 1},          {44, 0x40200}, {48, 0x50200},    {52, 0x3000}, {56, 0x1000},     {60, 2},
      {128, 0},         {132, 0},      {136, 0},         {140, 0x33333333},
  };
  for (const auto &field : fields)
    EXPECT_EQ(Le32(sector, field.offset), field.value) << "offset " << field.offset;
  // The record copy fills bytes 64 to 127, between the main fields and the batch fields.
  EXPECT_EQ(Bytes(sector.begin() + 64, sector.begin() + 128), Bytes(journal.record.begin(), journal.record.end()));
  Bytes sealed = sector;
  Reseal(sealed, 508);
  EXPECT_EQ(sealed, sector) << "the checksum at 508 covers bytes 0 to 507";

  // Decoding and encoding again must give the same 512 bytes, so the decoder reads back every
  // field the encoder writes.
  const Decoded_Journal<Move_Journal> decoded = Move_Journal::Decode(sector.data());
  ASSERT_TRUE(decoded.Sound());
  EXPECT_EQ(decoded.journal.Sector(), sector);
}

TEST(Move_Journal_Sector, DecoderSaysWhichCheckFailed) {
  // 'T' at 0 is the byte already there, so the first case stays sound; 'X' gives no_signature
  // though the checksum then fails too, so the signature is checked first; offsets 70 and 100 lie
  // in the record copy.
  const Sector_Case cases[] = {
      {"as written", 0, 'T', false, Sector_Check::sound},
      {"no signature", 0, 'X', false, Sector_Check::no_signature},
      {"torn: a byte changed after its checksum was made", 100, 0xEE, false, Sector_Check::bad_checksum},
      {"torn in the record copy", 70, 0xEE, false, Sector_Check::bad_checksum},
      {"whole, but its free pointer is no sector boundary", 20, 0x01, true, Sector_Check::bad_field},
      {"whole, but it moves an object downward", 50, 0x00, true, Sector_Check::bad_field},
  };
  // Byte 20 set to 0x01 makes the old free pointer 0x40001, not a multiple of 512; byte 50 set to
  // 0 turns the new address 0x50200 into 0x00200, below the old address 0x40200.
  Expect_Checks(Sample_Move().Sector(), 508, cases,
                [](const Bytes &sector) { return Move_Journal::Decode(sector.data()).check; });
}

// A card with two tools, and the journal of the run that added the second.
struct Journaled_Card {
  // Both images are 1 MiB; before keeps the card as it was before B was added.
  Card_Image before{1 << 20};
  Card_Image card{1 << 20};
  // Address that Journal_Place gives for the journal; the decode tests read the sector there.
  std::uint32_t place = 0;
};

Journaled_Card Journaled() {
  Journaled_Card made;
  made.before.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "A"},
                         Bytes(700, 0x11));
  // The card starts as a copy of before, so the two differ only by B and the journal.
  made.card = made.before;
  made.card.Add_Object({.type = 2, .subtype = 0, .flags = 0, .address = 0, .size = 0, .name = "B"},
                       Bytes(1500, 0x22));
  made.place = made.card.Journal_Place(&made.before);
  // Sequence 9 is written against before, so the journal's old fields describe the card holding A
  // alone and its new fields the card holding both.
  made.card.Put_Journal(9, &made.before);
  return made;
}

TEST(Catalogue_Journal_Sector, FieldsAreReadWithTheirOldAndNewNames) {
  const Journaled_Card made = Journaled();
  // The decoder gets the place the sector was read from and checks it against the place the sector
  // names.
  const Decoded_Journal<Catalogue_Journal> decoded = Decode_Journal_Sector(made.card.Sector(made.place), made.place);
  ASSERT_TRUE(decoded.Sound());
  const Catalogue_Journal &journal = decoded.journal;
  EXPECT_EQ(journal.place, made.place);
  EXPECT_EQ(journal.sequence, 9u);
  EXPECT_EQ(journal.new_entry_count, made.card.Entry_Count());
  EXPECT_EQ(journal.new_free_pointer, made.card.Free_Pointer());
  EXPECT_EQ(journal.old_entry_count, made.before.Entry_Count());
  EXPECT_EQ(journal.old_free_pointer, made.before.Free_Pointer());
  EXPECT_EQ(journal.old_sectors, 1u);
  EXPECT_EQ(journal.flags, Catalogue_Journal::old_header_known);
}

TEST(Catalogue_Journal_Sector, DecoderSaysWhichCheckFailed) {
  const Journaled_Card made = Journaled();
  const Bytes sound = made.card.Sector(made.place);
  // The catalogue journal's checksum sits at 60 and covers bytes 0 to 59; byte 3 lies in the
  // signature, byte 20 in a count, byte 57 in the field naming the sector's own place.
  const Sector_Case cases[] = {
      {"as written", 0, 'T', false, Sector_Check::sound},
      {"no signature", 3, 'x', false, Sector_Check::no_signature},
      {"torn: a count changed after its checksum was made", 20, 0x7F, false, Sector_Check::bad_checksum},
      {"whole, but it names another place", 57, 0x7F, true, Sector_Check::bad_field},
  };
  Expect_Checks(sound, 60, cases,
                [&](const Bytes &sector) { return Decode_Journal_Sector(sector, made.place).check; });
  // The same sound sector, decoded as if read one sector further on, fails as bad_field: a copy
  // found elsewhere is not taken for the journal.
  EXPECT_EQ(Decode_Journal_Sector(sound, made.place + 512).check, Sector_Check::bad_field)
      << "a copy of the sector found elsewhere";
}

} // namespace
