#include "ondrel/fs/dfs_listing.h"

namespace ondrel {

namespace {

// The mixed byte of an entry holds the high bits of four fields; the
// catalogue's iterator reads those of the start sector and the length.
constexpr std::uint32_t load_high_shift = 2;   // bits 2-3: load address bits 16-17
constexpr std::uint32_t exec_high_shift = 6;   // bits 6-7: execution address bits 16-17
constexpr std::uint32_t boot_option_shift = 4; // sector 1 byte 6, bits 4-5
constexpr std::uint32_t locked_bit = 0x80;
constexpr std::int32_t entry_stride = 8;
constexpr std::size_t name_length = 7;
constexpr std::size_t title_head = 8; // title characters in sector 0
constexpr std::size_t title_tail = 4; // and in sector 1

// The text with bit 7 of every character cleared, cut at the first NUL,
// and without trailing spaces.
std::string Seven_Bit_Text(const std::string &raw) {
  std::string text;
  for (const char c : raw) {
    const auto seven = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    if (seven == '\0')
      break;
    text.push_back(seven);
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

} // namespace

std::optional<CDFS_Listing> dfs_listing(CDFS_Drive &drive) {
  CDFS_Catalogue *catalogue = drive.catalogue();
  if (catalogue == nullptr)
    return std::nullopt;
  CData_Read_Block names(catalogue->bytes());
  CDFS_Listing listing;
  const std::string head = names.string(CDFS_Catalogue::title_start).get(title_head);
  const std::string tail = names.string(CDFS_Catalogue::sector1 + CDFS_Catalogue::title_end).get(title_tail);
  listing.title = Seven_Bit_Text(head + tail);
  listing.boot_option =
      names.nval8(CDFS_Catalogue::sector1 + CDFS_Catalogue::option_and_size_high).get() >> boot_option_shift & 3;
  listing.sectors = catalogue->sector_count_field();
  for (auto it = catalogue->begin(), end = catalogue->end(); it != end; ++it) {
    const std::int32_t i = it.index();
    CDFS_File_Entry file;
    const std::uint32_t directory = names.nval8(CDFS_Catalogue::directory_offset + entry_stride * i).get();
    file.directory = static_cast<char>(directory & 0x7F);
    file.locked = (directory & locked_bit) != 0;
    file.name = Seven_Bit_Text(names.string(CDFS_Catalogue::name_offset + entry_stride * i).get(name_length));
    const std::uint32_t mixed = it.nval8(CDFS_Catalogue::entry_mixed).get();
    file.load = it.nval16(CDFS_Catalogue::entry_load).get() | (mixed >> load_high_shift & 3) << 16;
    file.exec = it.nval16(CDFS_Catalogue::entry_exec).get() | (mixed >> exec_high_shift & 3) << 16;
    file.length = it.file_length();
    file.start = it.start();
    listing.files.push_back(std::move(file));
  }
  return listing;
}

} // namespace ondrel
