// Decompression of gzip streams, the form in which tape images are usually
// distributed. A stream may hold several members one after the other, as
// gzip itself allows; bytes after the last member that do not start another
// one are ignored. The output is bounded, so that a small file that unpacks
// to gigabytes cannot fill memory.
#ifndef TESKUIO_MEDIA_GZIP_STREAM_H
#define TESKUIO_MEDIA_GZIP_STREAM_H

#include <cstdint>
#include <functional>
#include <memory>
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

// Bytes delivered in order a piece at a time: up to count of them into out,
// and how many; 0 at their end.
using Byte_Pull = std::function<std::size_t(std::uint8_t *out, std::size_t count)>;

// Unpacks a gzip stream that input delivers, a piece at a time: memory does
// not grow with the stream's size. Read stops with too_large as soon as the
// output would pass limit bytes.
class Gunzip_Stream {
public:
  explicit Gunzip_Stream(Byte_Pull input, std::size_t limit = gzip_output_limit);
  Gunzip_Stream(const Gunzip_Stream &) = delete;
  Gunzip_Stream &operator=(const Gunzip_Stream &) = delete;
  ~Gunzip_Stream();

  // Up to count unpacked bytes into out, and how many; fewer than count
  // only at the end of the stream or at an error, after which it gives 0.
  std::size_t Read(std::uint8_t *out, std::size_t count);
  // Why the stream stopped early; none while it goes well and at its end.
  Gunzip_Error error() const { return error_; }

private:
  struct Inflater;
  bool Fill(std::size_t wanted);
  std::size_t Fail(Gunzip_Error error);

  Byte_Pull input_;
  std::size_t limit_;
  std::size_t produced_ = 0;
  Gunzip_Error error_ = Gunzip_Error::none;
  bool ended_ = false;
  bool input_ended_ = false;
  bool started_ = false;
  std::vector<std::uint8_t> buffer_; // input not yet taken by zlib
  std::unique_ptr<Inflater> inflater_;
};

// Unpacks a gzip stream held in memory, stopping with too_large as soon as
// the output would pass limit bytes.
Gunzip_Result Gunzip(std::span<const std::uint8_t> packed, std::size_t limit = gzip_output_limit);

#endif
