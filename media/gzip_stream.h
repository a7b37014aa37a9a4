// Decompression of gzip streams, the form in which tape images are usually
// distributed. A stream may hold several members one after the other, as
// gzip itself allows; bytes after the last member that do not start another
// one are ignored. The output is bounded, so that a small file that unpacks
// to gigabytes cannot fill memory.
#ifndef TESKUIO_MEDIA_GZIP_STREAM_H
#define TESKUIO_MEDIA_GZIP_STREAM_H

#include <cstdint>
#include <span>
#include <vector>

// The two bytes every gzip stream starts with.
inline constexpr std::uint8_t gzip_magic[] = {0x1F, 0x8B};

// The most bytes a gzip stream may unpack to. No tape comes near it.
inline constexpr std::size_t gzip_output_limit = 16u << 20;

enum class Gunzip_Error {
  none,
  corrupt,   // not a gzip stream, bad compressed data or a wrong check sum
  truncated, // the stream ends before its last member does
  too_large, // it unpacks to more than the limit
};

struct Gunzip_Result {
  Gunzip_Error error = Gunzip_Error::none;
  std::vector<std::uint8_t> bytes; // the unpacked bytes; empty after an error
};

bool Is_Gzip(std::span<const std::uint8_t> bytes);

// Unpacks a gzip stream, stopping with too_large as soon as the output
// would pass limit bytes.
Gunzip_Result Gunzip(std::span<const std::uint8_t> packed, std::size_t limit = gzip_output_limit);

#endif
