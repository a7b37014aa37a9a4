// Ways to show the bytes of a file from a disc: a BASIC program as its
// listing, text with the machine's line ends, anything else as the rows of
// the machine's *DUMP.
#ifndef TESKUIO_MEDIA_FILE_VIEW_H
#define TESKUIO_MEDIA_FILE_VIEW_H

#include <cstdint>
#include <span>
#include <string>

// The text with each line end as "\n": a carriage return, a carriage
// return and a line feed, a line feed, or a line feed and a carriage return
// (as the machine's files and other computers' end lines). Other bytes stay
// as they are.
std::string Text_View(std::span<const std::uint8_t> bytes);

// Whether the bytes read as text: at least one byte, and every byte
// printable (20 to 7E hex), a line end (carriage return or line feed) or a
// tab.
bool Is_Text(std::span<const std::uint8_t> bytes);

// The rows of the machine's *DUMP, eight bytes each: the offset of the
// row's first byte in upper-case hexadecimal (four digits, six when the
// file is larger than 64 KB), the bytes as two digits each, then the same
// bytes as characters, a dot for each byte outside 20 to 7E hex. The last
// row's missing bytes show as "**" and blank characters. Each row ends
// with "\n"; an empty file gives no rows.
std::string Dump_View(std::span<const std::uint8_t> bytes);

enum class File_View_Kind { basic, text, dump };

// How a file is best shown: basic when it lists as a BASIC program, text
// when it reads as text, else dump.
File_View_Kind Choose_File_View(std::span<const std::uint8_t> bytes);

// The file shown as Choose_File_View says.
std::string File_View(std::span<const std::uint8_t> bytes);

#endif
