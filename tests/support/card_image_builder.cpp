/*
 * Builds and inspects card images in memory for tests: a byte vector whose sector 0 holds a
 * signature, an entry count and a free pointer, with a table of 64-byte records at
 * catalogue_start. Add_Object places objects downward from the free pointer, each below a header
 * sector that repeats its record, then adds its record and rewrites the header. Put_Journal writes
 * a checksummed journal of the record table and of the older catalogue's sectors where
 * Journal_Place finds room. Without_Run_Ids blanks the run id of each valid journal header. Bytes
 * and Put refuse any range past the image's end.
 */
#include "card_image_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "ondrel/data/data_block.h"

// Lays the record out in 64 zeroed bytes: type, subtype and flags in bytes 0 to 2, address at 4,
// size at 8, and up to 48 name bytes from 16.
std::array<std::uint8_t, 64> Card_Record::Encode() const {
  std::array<std::uint8_t, 64> bytes{};
  ondrel::CData_Block block(bytes);
  block.nval8(0).set(type);
  block.nval8(1).set(subtype);
  block.nval8(2).set(flags);
  block.nval32(4).set(address);
  block.nval32(8).set(size);
  block.string(16).set(name.substr(0, 48));
  // These fields lie inside the name's 48-byte field, so they are set after the name and overwrite
  // its bytes from 54 on.
  if (type == 5) {
    block.nval16(54).set(load);
    block.nval16(57).set(exec);
    block.nval24(60).set(length);
  }
  return bytes;
}

// The name ends at the first NUL, or takes all 48 bytes if there is none; load, exec and length
// are read only for type 5.
Card_Record Card_Record::Decode(const std::uint8_t *bytes) {
  ondrel::CData_Read_Block block({bytes, 64});
  Card_Record record;
  record.type = static_cast<std::uint8_t>(block.nval8(0).get());
  record.subtype = static_cast<std::uint8_t>(block.nval8(1).get());
  record.flags = static_cast<std::uint8_t>(block.nval8(2).get());
  record.address = block.nval32(4).get();
  record.size = block.nval32(8).get();
  const std::string field = block.string(16).get(48);
  record.name = field.substr(0, field.find('\0'));
  if (record.type == 5) {
    record.load = static_cast<std::uint16_t>(block.nval16(54).get());
    record.exec = static_cast<std::uint16_t>(block.nval16(57).get());
    record.length = block.nval24(60).get();
  }
  return record;
}

std::ostream &operator<<(std::ostream &stream, const Card_Record &r) {
  // The int casts print the 8-bit fields as numbers; std::dec at the end puts the stream back to
  // decimal after the hex fields.
  return stream << "{type " << int(r.type) << ", subtype " << int(r.subtype) << ", flags " << int(r.flags)
                << ", address 0x" << std::hex << r.address << ", size 0x" << r.size << ", name '" << r.name
                << "', load 0x" << r.load << ", exec 0x" << r.exec << ", length 0x" << r.length << std::dec << "}";
}

// A new image is all zeros with no entries and the free pointer at its end, so the first object
// goes just below the end.
Card_Image::Card_Image(std::uint32_t size) : bytes_(size) { Set_Header(0, size); }

Card_Image &Card_Image::Set_Header(std::uint32_t entry_count, std::uint32_t free_pointer,
                                   const std::string &signature) {
  // A whole fresh sector is written, so every other byte of sector 0 is cleared.
  std::vector<std::uint8_t> sector(sector_size);
  std::string eight = signature;
  // The signature is cut or padded with NULs to exactly 8 bytes.
  eight.resize(8, '\0');
  ondrel::CData_Block block(sector);
  block.string(0).set(eight);
  block.nval32(16).set(entry_count);
  block.nval32(20).set(free_pointer);
  return Put(0, sector);
}

std::string Card_Image::Signature() const {
  // All 8 bytes, NUL padding included, so Add_Object can pass it back to Set_Header unchanged.
  const std::vector<std::uint8_t> b = Bytes(0, 8);
  return std::string(b.begin(), b.end());
}

std::uint32_t Card_Image::Entry_Count() const { return ondrel::CData_NVal32::decode(&bytes_.at(16)); }

std::uint32_t Card_Image::Free_Pointer() const { return ondrel::CData_NVal32::decode(&bytes_.at(20)); }

Card_Image &Card_Image::Set_Record(std::uint32_t index, const Card_Record &record) {
  const std::array<std::uint8_t, 64> encoded = record.Encode();
  // Record n sits record_size * n bytes past catalogue_start.
  return Put(catalogue_start + record_size * index, {encoded.begin(), encoded.end()});
}

Card_Record Card_Image::Record(std::uint32_t index) const {
  const std::vector<std::uint8_t> b = Bytes(catalogue_start + record_size * index, record_size);
  return Card_Record::Decode(b.data());
}

std::vector<Card_Record> Card_Image::Records() const {
  std::vector<Card_Record> records;
  // Only the first Entry_Count records are read, whatever lies beyond them.
  for (std::uint32_t i = 0; i < Entry_Count(); ++i)
    records.push_back(Record(i));
  return records;
}

std::vector<std::uint8_t> Card_Image::Object_Header_Sector(const Card_Record &record) {
  std::vector<std::uint8_t> sector(sector_size);
  const std::string signature = "TeskuEnt";
  std::copy(signature.begin(), signature.end(), sector.begin());
  const std::array<std::uint8_t, 64> encoded = record.Encode();
  std::copy(encoded.begin(), encoded.end(), sector.begin() + 16);
  return sector;
}

Card_Image &Card_Image::Place_Object(const Card_Record &record, const std::vector<std::uint8_t> &data) {
  // The header sector goes in the sector just below the object, so address must be at least
  // sector_size.
  Put(record.address - sector_size, Object_Header_Sector(record));
  std::vector<std::uint8_t> padded = data;
  // The data is padded with filler to its allocated length, so no older bytes remain in the slack.
  padded.resize(Allocated(static_cast<std::uint32_t>(data.size())), filler);
  return Put(record.address, padded);
}

// Takes record by value: a zero type-5 length becomes the data length, a zero size becomes the
// allocated length for type 5 or the data length otherwise, and any given address is replaced.
Card_Record Card_Image::Add_Object(Card_Record record, const std::vector<std::uint8_t> &data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  if (record.type == 5 && record.length == 0)
    record.length = length;
  if (record.size == 0)
    record.size = record.type == 5 ? Allocated(length) : length;
  const std::uint32_t count = Entry_Count();
  // With free pointer F and allocated size A, the data starts at F - A and its header at F - A -
  // sector_size, which becomes the new free pointer.
  record.address = Free_Pointer() - Allocated(record.size);
  Place_Object(record, data);
  Set_Record(count, record);
  Set_Header(count + 1, record.address - sector_size, Signature());
  return record;
}

std::vector<std::uint8_t> Card_Image::Bytes(std::uint32_t address, std::uint32_t length) const {
  // The sum is taken in 64 bits, so a large address plus length cannot wrap past 2^32 and slip
  // through.
  if (std::uint64_t{address} + length > bytes_.size())
    throw std::out_of_range("card image read beyond its end");
  return {bytes_.begin() + address, bytes_.begin() + address + length};
}

Card_Image &Card_Image::Put(std::uint32_t address, const std::vector<std::uint8_t> &data) {
  if (std::uint64_t{address} + data.size() > bytes_.size())
    throw std::out_of_range("card image write beyond its end");
  std::copy(data.begin(), data.end(), bytes_.begin() + address);
  return *this;
}

namespace {

// 32-bit FNV-1a with its standard offset basis and prime; for no bytes it returns the basis.
std::uint32_t Fnv1a(const std::uint8_t *bytes, std::size_t length) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < length; ++i)
    hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

} // namespace

// Finds room for a journal of length bytes: a header sector, the new record table and a 4-byte sum
// per old catalogue sector, each allocated, starting 512 bytes past the larger of the old and new
// catalogues.
std::uint32_t Card_Image::Journal_Place(const Card_Image *before) const {
  const Card_Image &old = before != nullptr ? *before : *this;
  const std::uint32_t old_sectors = Allocated(old.Entry_Count() * record_size) / sector_size;
  const std::uint32_t start = 512 + std::max(old_sectors * sector_size, Allocated(Entry_Count() * record_size));
  const std::uint32_t length = sector_size + Allocated(Entry_Count() * record_size) + Allocated(old_sectors * 4);
  // The latest journal sector already on the card stays whole.
  std::uint32_t kept_start = 0, kept_end = 0, latest = 0;
  // Looks at each sector below the free pointer for a valid journal header: the TeskuJnl signature
  // and a sum at 60 matching its first 60 bytes.
  for (std::uint32_t at = 512 + old_sectors * sector_size; at + sector_size <= Free_Pointer(); at += sector_size) {
    const std::uint8_t *sector = bytes_.data() + at;
    if (std::string(sector, sector + 8) != "TeskuJnl" ||
        ondrel::CData_Read_Block(std::span<const std::uint8_t>(sector, sector_size)).nval32(60).get() !=
            Fnv1a(sector, 60))
      continue;
    ondrel::CData_Read_Block block(std::span<const std::uint8_t>(sector, sector_size));
    // The highest sequence wins, and a later sector wins a tie; its extent comes from its own
    // record count and old-sector count.
    if (block.nval32(16).get() < latest)
      continue;
    latest = block.nval32(16).get();
    kept_start = at;
    kept_end =
        at + sector_size + Allocated(block.nval32(20).get() * record_size) + Allocated(block.nval32(48).get() * 4);
  }
  const auto fits = [&](std::uint32_t place, std::uint32_t limit) {
    // A place fits if it ends by the limit and misses the kept journal; with none found both
    // bounds are 0, so only the limit counts.
    return place + length <= limit && (place + length <= kept_start || place >= kept_end);
  };
  // Prefers 16384-byte, then 4096-byte alignment, trying start and then past the kept journal,
  // below the free pointer rounded down to the page; for example start 1536 rounds up to 4096 at
  // the smaller page.
  for (const std::uint32_t page : {16384u, 4096u}) {
    const auto page_up = [page](std::uint32_t a) { return (a + page - 1) / page * page; };
    for (const std::uint32_t place : {page_up(start), page_up(std::max(start, kept_end))})
      if (fits(place, Free_Pointer() / page * page))
        return place;
  }
  for (const std::uint32_t place : {start, std::max(start, kept_end)})
    if (fits(place, Free_Pointer()))
      return place;
  // If nothing fits, even unaligned below the free pointer, start is returned anyway.
  return start;
}

// Journals this image's catalogue against before, or against itself when before is null.
Card_Image &Card_Image::Put_Journal(std::uint32_t sequence, const Card_Image *before) {
  const Card_Image &old = before != nullptr ? *before : *this;
  const std::uint32_t count = Entry_Count();
  const std::uint32_t free_pointer = Free_Pointer();
  const std::vector<std::uint8_t> records = Bytes(catalogue_start, count * record_size);
  const std::uint32_t old_sectors = Allocated(old.Entry_Count() * record_size) / sector_size;
  // The body is the record table padded to its allocation, then one FNV-1a sum per old catalogue
  // sector.
  std::vector<std::uint8_t> body(Allocated(count * record_size) + Allocated(old_sectors * 4));
  std::copy(records.begin(), records.end(), body.begin());
  ondrel::CData_Block sums(std::span<std::uint8_t>(body).subspan(Allocated(count * record_size)));
  for (std::uint32_t i = 0; i < old_sectors; ++i) {
    const std::vector<std::uint8_t> sector = old.Sector(catalogue_start + i * sector_size);
    sums.nval32(static_cast<std::int32_t>(i * 4)).set(Fnv1a(sector.data(), sector.size()));
  }
  // The sum at 28 covers the records and sums without the padding between them.
  std::vector<std::uint8_t> covered = records;
  covered.insert(covered.end(), body.begin() + Allocated(count * record_size),
                 body.begin() + Allocated(count * record_size) + old_sectors * 4);
  const std::vector<std::uint8_t> old_header = old.Sector(0);
  const bool known = std::string(old_header.begin(), old_header.begin() + 8) == "TeskuCat";
  // An old header lacking TeskuCat counts as no old catalogue: its count, free pointer and flag at
  // 52 are 0, and the sum at 44 is of no bytes.
  const std::uint32_t old_count = known ? old.Entry_Count() : 0;
  const std::vector<std::uint8_t> old_records = old.Bytes(catalogue_start, old_count * record_size);
  std::vector<std::uint8_t> sector(sector_size);
  ondrel::CData_Block block(sector);
  block.string(0).set("TeskuJnl");
  block.nval32(16).set(sequence);
  block.nval32(20).set(count);
  block.nval32(24).set(free_pointer);
  block.nval32(28).set(Fnv1a(covered.data(), covered.size()));
  // A run id taken from the sequence, which Without_Run_Ids sets to 0.
  block.nval32(32).set(0x5EED0000u + sequence);
  block.nval32(36).set(old_count);
  block.nval32(40).set(known ? old.Free_Pointer() : 0);
  block.nval32(44).set(Fnv1a(old_records.data(), old_records.size()));
  block.nval32(48).set(old_sectors);
  block.nval32(52).set(known ? 1 : 0);
  // The place must be known before the header sum at 60 is taken, since it is stored at 56 inside
  // the summed bytes.
  const std::uint32_t place = Journal_Place(before);
  block.nval32(56).set(place);
  block.nval32(60).set(Fnv1a(sector.data(), 60));
  Put(place, sector);
  return Put(place + sector_size, body);
}

Card_Image Card_Image::Without_Run_Ids() const {
  Card_Image copy = *this;
  // Every valid journal header on a sector boundary gets run id 0 and a fresh sum, so it stays
  // valid and images differing only in run ids become byte for byte equal.
  for (std::size_t at = 0; at + sector_size <= bytes_.size(); at += sector_size) {
    std::uint8_t *sector = copy.bytes_.data() + at;
    if (std::string(sector, sector + 8) != "TeskuJnl" ||
        ondrel::CData_Read_Block(std::span<const std::uint8_t>(sector, sector_size)).nval32(60).get() !=
            Fnv1a(sector, 60))
      continue;
    ondrel::CData_Block block(std::span<std::uint8_t>(sector, sector_size));
    block.nval32(32).set(0);
    block.nval32(60).set(Fnv1a(sector, 60));
  }
  return copy;
}

void Card_Image::Write_File(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  // A failed open also leaves the stream failed, so it throws as a short write does.
  if (!out)
    throw std::runtime_error("cannot write card image " + path);
}

Card_Image Card_Image::Read_File(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read card image " + path);
  // The whole file becomes the image, whatever its length.
  return Card_Image(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}
