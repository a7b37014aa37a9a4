// Recognition of filing-system ROM images: the check value that identifies a
// ROM and the table of the twelve filing systems the card interface knows.
#ifndef TESKUIO_MEDIA_KNOWN_FS_TABLE_H
#define TESKUIO_MEDIA_KNOWN_FS_TABLE_H

#include <array>
#include <cstdint>
#include <span>
#include <string>

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, start
// value 0, no reflection and no final XOR. "123456789" gives 0x89A1897F.
constexpr std::uint32_t Rom_Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t r = 0;
  for (const std::uint8_t b : bytes) {
    r ^= static_cast<std::uint32_t>(b) << 24;
    for (int bit = 0; bit < 8; ++bit)
      r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

// Size of every filing-system ROM image that can go on the card.
inline constexpr std::uint32_t fs_rom_size = 16384;
// FS numbers n + fs_plain_offset name the plain (unpatched) form of row n.
inline constexpr std::uint32_t fs_plain_offset = 80;

struct Known_FS {
  std::uint32_t number;      // row number n, 1 to 12
  const char *name;          // name text
  std::uint32_t crc_a;       // check value of FS number n
  std::uint32_t crc_b;       // check value of FS number n + 80; 0 for none
  std::uint16_t check_start; // 0: the check covers the whole image
  std::uint16_t check_length;
};

inline constexpr std::size_t known_fs_count = 12;

// The known filing systems in table order; row n is at index n - 1.
extern const std::array<Known_FS, known_fs_count> Known_FS_Table;

// The FS number (1..12 or 81..92) whose check value the 16 KB image carries,
// or 0 when no row matches. An image of any other length matches nothing.
std::uint32_t Recognise_FS_Rom(std::span<const std::uint8_t> image);

// Reads the host file (fatal errors of the host file layer) and recognises it.
std::uint32_t Recognise_FS_Rom(const std::string &file_name);

// The catalogue name of FS number n: row n's name + " (Tesku)" for 1..12, the
// plain name of row n - 80 for 81..92, "<unknown FS>" for any other number.
std::string Known_FS_Name(std::uint32_t fs_number);

// True for the numbers the table can produce: 1..12 and 81..92.
bool Is_Known_FS_Number(std::uint32_t fs_number);

// Whether an FS ROM image does not match the FS number it is given: the
// number is a known one, or the image is recognised (detected, from
// Recognise_FS_Rom; 0 for none), and the two differ.
bool FS_Rom_Mismatch(std::uint32_t fs_number, std::uint32_t detected);

#endif
