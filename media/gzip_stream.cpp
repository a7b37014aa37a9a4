#include "media/gzip_stream.h"

// Input is never written through: zlib takes it as const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// zlib's window bits for the largest window, plus 16: gzip framing only.
constexpr int gzip_window_bits = 15 + 16;
constexpr std::size_t output_step = 64 * 1024;
constexpr std::size_t input_step = 64 * 1024;

} // namespace

bool Is_Gzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof gzip_magic && std::memcmp(bytes.data(), gzip_magic, sizeof gzip_magic) == 0;
}

// The inflate state of one stream, ended in every case.
struct Gunzip_Stream::Inflater {
  Inflater() { ok = inflateInit2(&stream, gzip_window_bits) == Z_OK; }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
  ~Inflater() {
    if (ok)
      inflateEnd(&stream);
  }
  z_stream stream{};
  bool ok = false;
};

Gunzip_Stream::Gunzip_Stream(Byte_Pull input, std::size_t limit)
    : input_(std::move(input)), limit_(limit), inflater_(std::make_unique<Inflater>()) {
  buffer_.reserve(input_step);
}

Gunzip_Stream::~Gunzip_Stream() = default;

std::size_t Gunzip_Stream::Fail(Gunzip_Error error) {
  error_ = error;
  return 0;
}

// Keeps the input zlib has not taken at the front of the buffer and reads
// more behind it, until wanted bytes wait or the input ends; whether they
// wait.
bool Gunzip_Stream::Fill(std::size_t wanted) {
  z_stream &z = inflater_->stream;
  const std::size_t waiting = z.avail_in;
  if (waiting != 0 && z.next_in != buffer_.data())
    std::memmove(buffer_.data(), z.next_in, waiting);
  buffer_.resize(waiting);
  while (buffer_.size() < wanted && !input_ended_) {
    const std::size_t have = buffer_.size();
    buffer_.resize(std::max(wanted, input_step));
    const std::size_t got = input_(buffer_.data() + have, buffer_.size() - have);
    buffer_.resize(have + got);
    input_ended_ = got == 0;
  }
  z.next_in = buffer_.data();
  z.avail_in = static_cast<uInt>(buffer_.size());
  return buffer_.size() >= wanted;
}

std::size_t Gunzip_Stream::Read(std::uint8_t *out, std::size_t count) {
  if (ended_ || error_ != Gunzip_Error::none || count == 0)
    return 0;
  z_stream &z = inflater_->stream;
  if (!started_) {
    started_ = true;
    if (!inflater_->ok || !Fill(sizeof gzip_magic) ||
        !Is_Gzip(std::span<const std::uint8_t>(buffer_.data(), buffer_.size())))
      return Fail(Gunzip_Error::corrupt);
  }
  std::size_t done = 0;
  while (done < count) {
    if (z.avail_in == 0)
      Fill(1);
    // One byte beyond the limit is room enough to tell that it was passed;
    // zlib counts in unsigned int.
    const std::size_t room =
        std::min({count - done, limit_ + 1 - produced_, std::size_t{std::numeric_limits<uInt>::max()}});
    z.next_out = out + done;
    z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    produced_ += made;
    done += made;
    if (produced_ > limit_)
      return Fail(Gunzip_Error::too_large);
    if (status == Z_STREAM_END) {
      // Another member may follow; anything else after the end is ignored.
      if (!Fill(sizeof gzip_magic) ||
          !Is_Gzip(std::span<const std::uint8_t>(z.next_in, static_cast<std::size_t>(z.avail_in)))) {
        ended_ = true;
        break;
      }
      if (inflateReset(&z) != Z_OK)
        return Fail(Gunzip_Error::corrupt);
      continue;
    }
    if (status == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (status != Z_OK && status != Z_BUF_ERROR)
      return Fail(Gunzip_Error::corrupt);
    // All input is used, there was room for more output, and the member is
    // not done: the stream was cut short.
    if (z.avail_in == 0 && input_ended_ && z.avail_out != 0)
      return Fail(Gunzip_Error::truncated);
  }
  return done;
}

Gunzip_Result Gunzip(std::span<const std::uint8_t> packed, std::size_t limit) {
  std::size_t consumed = 0;
  Gunzip_Stream stream([&](std::uint8_t *out, std::size_t count) {
    const std::size_t n = std::min(count, packed.size() - consumed);
    std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(consumed), n, out);
    consumed += n;
    return n;
  }, limit);
  Gunzip_Result result;
  for (std::size_t produced = 0;;) {
    result.bytes.resize(produced + output_step);
    const std::size_t got = stream.Read(result.bytes.data() + produced, output_step);
    produced += got;
    result.bytes.resize(produced);
    if (got < output_step)
      break;
  }
  if (stream.error() != Gunzip_Error::none) {
    result.error = stream.error();
    result.bytes.clear();
    result.bytes.shrink_to_fit();
  }
  return result;
}
