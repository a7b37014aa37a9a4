#include "media/gzip_stream.h"

// Input is never written through: zlib takes it as const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// zlib's window bits for the largest window, plus 16: gzip framing only.
constexpr int gzip_window_bits = 15 + 16;
constexpr std::size_t output_step = 64 * 1024;

// The inflate state of one call, ended in every case.
class Inflater {
public:
  Inflater() { ok_ = inflateInit2(&stream_, gzip_window_bits) == Z_OK; }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
  ~Inflater() {
    if (ok_)
      inflateEnd(&stream_);
  }
  bool ok() const { return ok_; }
  z_stream &stream() { return stream_; }

private:
  z_stream stream_{};
  bool ok_ = false;
};

} // namespace

bool Is_Gzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof gzip_magic && std::memcmp(bytes.data(), gzip_magic, sizeof gzip_magic) == 0;
}

Gunzip_Result Gunzip(std::span<const std::uint8_t> packed, std::size_t limit) {
  Gunzip_Result result;
  const auto fail = [&](Gunzip_Error error) {
    result.error = error;
    result.bytes.clear();
    result.bytes.shrink_to_fit();
    return result;
  };
  if (!Is_Gzip(packed))
    return fail(Gunzip_Error::corrupt);
  Inflater inflater;
  if (!inflater.ok())
    return fail(Gunzip_Error::corrupt);
  z_stream &z = inflater.stream();
  std::size_t consumed = 0;
  std::size_t produced = 0;
  while (true) {
    // zlib counts in unsigned int; the input is fed in pieces it can take.
    if (z.avail_in == 0 && consumed < packed.size()) {
      const std::size_t piece = std::min<std::size_t>(packed.size() - consumed, std::numeric_limits<uInt>::max());
      z.next_in = packed.data() + consumed;
      z.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    // One byte beyond the limit is room enough to tell that it was passed.
    const std::size_t room = std::min(output_step, limit + 1 - produced);
    result.bytes.resize(produced + room);
    z.next_out = result.bytes.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    result.bytes.resize(produced);
    if (produced > limit)
      return fail(Gunzip_Error::too_large);
    if (status == Z_STREAM_END) {
      // Another member may follow; anything else after the end is ignored.
      const std::size_t left = z.avail_in + (packed.size() - consumed);
      const std::size_t at = packed.size() - left;
      if (!Is_Gzip(packed.subspan(at)))
        break;
      if (inflateReset(&z) != Z_OK)
        return fail(Gunzip_Error::corrupt);
      continue;
    }
    if (status == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (status != Z_OK && status != Z_BUF_ERROR)
      return fail(Gunzip_Error::corrupt);
    // All input is used, there was room for more output, and the member is
    // not done: the stream was cut short.
    if (z.avail_in == 0 && consumed == packed.size() && z.avail_out != 0)
      return fail(Gunzip_Error::truncated);
  }
  return result;
}
