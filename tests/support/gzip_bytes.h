// Bytes compressed as gzip itself writes them, for tests of the program's
// unpacking. Header only; the test program must link zlib.
#ifndef TESKUIO_TESTS_SUPPORT_GZIP_BYTES_H
#define TESKUIO_TESTS_SUPPORT_GZIP_BYTES_H

#define ZLIB_CONST
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

// One gzip member holding the bytes.
inline std::vector<std::uint8_t> Gzip(const std::vector<std::uint8_t> &plain) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::vector<std::uint8_t> packed(deflateBound(&z, static_cast<uLong>(plain.size())));
  z.next_in = plain.data();
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  const int status = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END)
    throw std::runtime_error("deflate");
  return packed;
}

#endif
