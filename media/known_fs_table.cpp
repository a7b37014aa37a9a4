/*
 * Holds the table of known filing-system ROMs and matches a 16 KB image against it. Each row's
 * check value is Rom_Crc32, over the whole image or, when check_start is not 0, over only that
 * slice. A match on crc_a gives the row number and a match on crc_b gives the row number plus
 * fs_plain_offset. Known_FS_Name and FS_Rom_Mismatch read the same numbering.
 */
#include "media/known_fs_table.h"

#include <vector>

#include "services/host_files.h"

namespace {

// A ZIRVA ROM carries its title "ZIRVA" and the terminating zero byte at
// offset 9; only those bytes identify it, whatever version it is.
constexpr std::array<std::uint8_t, 6> zirva_title = {'Z', 'I', 'R', 'V', 'A', 0};
constexpr std::uint16_t zirva_title_offset = 9;

} // namespace

// Constinit makes the whole table, including the Rom_Crc32 call for the last row, a compile-time
// constant.
constinit const std::array<Known_FS, known_fs_count> Known_FS_Table = {{
    {1, "DNFS 1.20", 0xACCC86B2, 0x7CCC9F1A, 0, 0},
    {2, "DFS 2.26", 0xC82A53DF, 0x2DCAF65B, 0, 0},
    {3, "ADFS 1.30", 0x946F788C, 0xD16A5ABF, 0, 0},
    {4, "DFS 2.24", 0x956C2D33, 0xEC932606, 0, 0},
    {5, "ADFS 1.50", 0x3367E5F7, 0xEA032EC9, 0, 0},
    {6, "DFS 2.45", 0x137CF3BB, 0x9A64C2A3, 0, 0},
    {7, "ADFS 2.03", 0x7ABDCA61, 0x6BB8C053, 0, 0},
    {8, "WE DFS 1.44", 0x2816553E, 0xD31610C8, 0, 0},
    {9, "ACP DFS 1.00", 0x5390CD46, 0x2502A5BC, 0, 0},
    {10, "ACP DFS 2.20", 0x459DDFD3, 0x454F5602, 0, 0},
    {11, "ADFS 1.00", 0xBE045D4D, 0xB3C09D1E, 0, 0},
    {12, "ZIRVA X.YZ", Rom_Crc32(zirva_title), 0, zirva_title_offset, static_cast<std::uint16_t>(zirva_title.size())},
}};

std::uint32_t Recognise_FS_Rom(std::span<const std::uint8_t> image) {
  if (image.size() != fs_rom_size)
    return 0;
  // The whole-image check value is computed once and shared by every row whose check_start is 0.
  const std::uint32_t whole = Rom_Crc32(image);
  for (const Known_FS &row : Known_FS_Table) {
    const std::uint32_t value =
        row.check_start == 0 ? whole : Rom_Crc32(image.subspan(row.check_start, row.check_length));
    // Rows are tried in order and the first match wins, crc_a before crc_b. A 0 in the table means
    // no value, so an image whose check comes out as 0 is not matched through it.
    if (row.crc_a != 0 && row.crc_a == value)
      return row.number;
    if (row.crc_b != 0 && row.crc_b == value)
      return row.number + fs_plain_offset;
  }
  return 0;
}

std::uint32_t Recognise_FS_Rom(const std::string &file_name) {
  const std::vector<std::uint8_t> image = Read_Host_File(file_name);
  return Recognise_FS_Rom(image);
}

bool Is_Known_FS_Number(std::uint32_t fs_number) {
  return (fs_number >= 1 && fs_number <= known_fs_count) ||
         (fs_number >= 1 + fs_plain_offset && fs_number <= known_fs_count + fs_plain_offset);
}

std::string Known_FS_Name(std::uint32_t fs_number) {
  if (fs_number >= 1 && fs_number <= known_fs_count)
    return std::string(Known_FS_Table[fs_number - 1].name) + " (Tesku)";
  if (Is_Known_FS_Number(fs_number))
    return Known_FS_Table[fs_number - fs_plain_offset - 1].name;
  return "<unknown FS>";
}

bool FS_Rom_Mismatch(std::uint32_t fs_number, std::uint32_t detected) {
  // For example, number 5 with 5 detected is no mismatch, and 5 with 0 detected is one. An unknown
  // 200 with 0 detected is no mismatch, and 200 with 3 detected is one.
  return (Is_Known_FS_Number(fs_number) || detected != 0) && detected != fs_number;
}
