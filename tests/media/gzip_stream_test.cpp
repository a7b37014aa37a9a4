/*
 * Tests Gunzip, which unpacks gzip data into a Gunzip_Result holding the output bytes and an error
 * code. The input streams are packed by the Gzip helper. Several joined members unpack into one
 * joined output, and zero bytes after the last member are ignored. Damaged, cut or unrecognised
 * streams give corrupt or truncated with no bytes at all. Output longer than a limit,
 * gzip_output_limit unless one is passed, gives too_large.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/gzip_stream.h"
#include "support/gzip_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Steps by 7 per byte and shifts by one more every 251 bytes, so the sequence does not simply
// repeat every 256 bytes.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes Joined(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Gunzip, UnpacksWholeStreamsOfOneOrMoreMembers) {
  const Bytes one = Pattern(300000), two = Pattern(1000);
  const struct {
    const char *what;
    Bytes packed;
    Bytes plain;
  } cases[] = {
      {"one member", Gzip(one), one},
      {"two members", Joined(Gzip(one), Gzip(two)), Joined(one, two)},
      {"an empty member", Gzip({}), {}},
      {"trailing bytes that start no member", Joined(Gzip(two), Bytes(100, 0)), two},
  };
  // Every case must report no error and exactly the plain bytes, joined in member order where
  // there are several.
  for (const auto &c : cases) {
    const Gunzip_Result r = Gunzip(c.packed);
    EXPECT_EQ(r.error, Gunzip_Error::none) << c.what;
    EXPECT_EQ(r.bytes, c.plain) << c.what;
  }
}

TEST(Gunzip, RefusesBrokenStreams) {
  const Bytes packed = Gzip(Pattern(50000));
  Bytes bad_crc = packed;
  // A gzip member ends with a four-byte CRC-32 and then a four-byte size, so size - 6 is the third
  // byte of the CRC.
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  Bytes bad_data = packed;
  // Byte 20 lies past the fixed ten-byte gzip header, in the packed data.
  bad_data[20] ^= 0xFF;
  Bytes bad_method = packed;
  // Byte 2 of a gzip header is the compression method, and 7 is not a method Gunzip accepts.
  bad_method[2] = 7;
  const struct {
    const char *what;
    Bytes bytes;
    Gunzip_Error error;
  } cases[] = {
      {"not gzip", Bytes{'U', 'E', 'F'}, Gunzip_Error::corrupt},
      {"nothing", Bytes{}, Gunzip_Error::corrupt},
      {"the magic alone", Bytes{0x1F, 0x8B}, Gunzip_Error::truncated},
      {"header only", Bytes(packed.begin(), packed.begin() + 10), Gunzip_Error::truncated},
      {"cut in the data", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)),
       Gunzip_Error::truncated},
      {"cut in the trailer", Bytes(packed.begin(), packed.end() - 3), Gunzip_Error::truncated},
      {"a second member cut short", Joined(packed, Bytes(packed.begin(), packed.begin() + 30)),
       Gunzip_Error::truncated},
      {"wrong check sum", bad_crc, Gunzip_Error::corrupt},
      {"damaged data", bad_data, Gunzip_Error::corrupt},
      {"unknown method", bad_method, Gunzip_Error::corrupt},
  };
  // Every refusal must also leave bytes empty, so no partly unpacked output is returned alongside
  // an error.
  for (const auto &c : cases) {
    const Gunzip_Result r = Gunzip(c.bytes);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_TRUE(r.bytes.empty()) << c.what;
  }
}

TEST(Gunzip, StopsAtTheLimit) {
  // The limit is inclusive: exactly 1000 bytes unpack, while 1001 give too_large.
  EXPECT_EQ(Gunzip(Gzip(Bytes(1000, 0)), 1000).error, Gunzip_Error::none);
  EXPECT_EQ(Gunzip(Gzip(Bytes(1001, 0)), 1000).error, Gunzip_Error::too_large);
  // A bomb: a few kilobytes that unpack to more than the documented limit.
  const Bytes bomb = Gzip(Bytes(gzip_output_limit + 1, 0));
  // Confirms the packed input really is small, so the case exercises the limit on output rather
  // than on input size.
  ASSERT_LT(bomb.size(), 40000u);
  EXPECT_EQ(Gunzip(bomb).error, Gunzip_Error::too_large);
  EXPECT_EQ(Gunzip(Gzip(Bytes(gzip_output_limit, 0))).bytes.size(), gzip_output_limit);
}

} // namespace
