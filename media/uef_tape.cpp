#include "media/uef_tape.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "services/host_files.h"
#include "services/messages.h"
#include "ondrel/data/data_block.h"

namespace {

// File layout: the magic and a 16-bit version, then chunks back to back.
constexpr std::uint64_t uef_header_size = 12;
// Chunk header: 16-bit chunk type, 32-bit data length, then the data.
constexpr std::int32_t chunk_type_offset = 0;
constexpr std::int32_t chunk_length_offset = 2;
constexpr std::uint64_t chunk_header_size = 6;

// Chunk 0x0100 holds the bytes of one tape data block; a block that starts
// with the synchronisation byte is file data worth keeping.
constexpr std::uint32_t chunk_tape_data = 0x0100;
constexpr std::uint8_t tape_end_byte = 0x7A;

// Bytes skipped a piece at a time, through one small buffer.
constexpr std::size_t skip_step = 64 * 1024;

// Pulls until count bytes are in out or the bytes end; how many came.
std::size_t Pull_Exactly(const Byte_Pull &pull, std::uint8_t *out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got = pull(out + done, count - done);
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

// The end byte after the data, in size and, unless only the size is
// wanted, in data.
Uef_Conversion &End_Conversion(Uef_Conversion &result, bool size_only) {
  if (!size_only)
    result.data.push_back(tape_end_byte);
  result.size += 1;
  return result;
}

} // namespace

Uef_Conversion Convert_UEF_Tape(const Byte_Pull &pull, bool size_only, std::uint32_t limit, std::size_t reserve) {
  Uef_Conversion result;
  if (!size_only)
    result.data.reserve(reserve);
  std::vector<std::uint8_t> scratch(skip_step);
  // Skips count bytes; whether they were there.
  const auto skip = [&](std::uint64_t count) {
    while (count != 0) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
      if (Pull_Exactly(pull, scratch.data(), k) != k)
        return false;
      count -= k;
    }
    return true;
  };
  if (!skip(uef_header_size))
    return End_Conversion(result, size_only);
  std::uint64_t count = 0;
  std::uint8_t header[chunk_header_size];
  while (true) {
    const std::size_t got = Pull_Exactly(pull, header, chunk_header_size);
    if (got != chunk_header_size) {
      result.truncated = got != 0;
      break;
    }
    ondrel::CData_Read_Block chunk(std::span<const std::uint8_t>(header, chunk_header_size));
    const std::uint32_t type = chunk.nval16(chunk_type_offset).get();
    const std::uint64_t length = chunk.nval32(chunk_length_offset).get();
    if (type != chunk_tape_data || length == 0) {
      if (!skip(length)) {
        result.truncated = true;
        break;
      }
      continue;
    }
    std::uint8_t first = 0;
    if (Pull_Exactly(pull, &first, 1) != 1) {
      result.truncated = true;
      break;
    }
    if (first != tape_sync_byte) {
      if (!skip(length - 1)) {
        result.truncated = true;
        break;
      }
      continue;
    }
    // The end byte must fit as well. A chunk that passes the limit is read
    // through all the same: one that the file cuts short is ignored.
    if (count + length + 1 > limit) {
      if (!skip(length - 1)) {
        result.truncated = true;
        break;
      }
      result.too_large = true;
      return result;
    }
    if (size_only) {
      if (!skip(length - 1)) {
        result.truncated = true;
        break;
      }
    } else {
      const std::size_t at = result.data.size();
      result.data.resize(at + static_cast<std::size_t>(length));
      result.data[at] = first;
      const auto rest = static_cast<std::size_t>(length - 1);
      if (Pull_Exactly(pull, result.data.data() + at + 1, rest) != rest) {
        result.data.resize(at);
        result.truncated = true;
        break;
      }
    }
    count += length;
  }
  result.size = static_cast<std::uint32_t>(count);
  return End_Conversion(result, size_only);
}

Uef_Conversion Convert_UEF_Tape(std::span<const std::uint8_t> file, bool size_only, std::uint32_t limit) {
  std::size_t consumed = 0;
  return Convert_UEF_Tape(
      [&](std::uint8_t *out, std::size_t count) {
        const std::size_t n = std::min(count, file.size() - consumed);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(consumed), n, out);
        consumed += n;
        return n;
      },
      size_only, limit);
}

Tape_File_Conversion Convert_Tape_File(const std::string &name, bool size_only, std::uint32_t expected_size) {
  Tape_File_Conversion result;
  Host_File file = Open_Host_File(name, "rb");
  std::uint8_t magic[sizeof gzip_magic] = {};
  result.gzipped = std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic && Is_Gzip(magic);
  std::rewind(file.get());
  // A file that ends before its measured size (it shrank, or a read
  // failed) stops the run: no tape is made of bytes that were not read.
  const std::uint64_t measured = Query_Full_File_Size(name).value_or(0);
  std::uint64_t read = 0;
  const Byte_Pull from_file = [&](std::uint8_t *out, std::size_t count) {
    const std::size_t got = std::fread(out, 1, count, file.get());
    read += got;
    if (got < count && read < measured)
      Fatal_Error("cannot read file '" + name + "'");
    return got;
  };
  std::unique_ptr<Gunzip_Stream> gunzip;
  if (result.gzipped)
    gunzip = std::make_unique<Gunzip_Stream>(from_file);
  // One buffer, never grown: the tape data of a file as it is never passes
  // the file's size.
  const std::size_t reserve =
      size_only ? 0
      : expected_size != 0
          ? expected_size
          : static_cast<std::size_t>(std::min<std::uint64_t>(result.gzipped ? 0 : measured, tape_data_limit + 1ull));
  // The bytes the tape is read from, and the first of them, which tell
  // what it is; they are delivered again before the rest.
  std::uint8_t start[uef_magic_size] = {};
  const Byte_Pull source = gunzip ? Byte_Pull([&gunzip](std::uint8_t *out, std::size_t count) {
    return gunzip->Read(out, count);
  })
                                  : from_file;
  const std::size_t started = Pull_Exactly(source, start, sizeof start);
  std::size_t replayed = 0;
  const Byte_Pull pull = [&](std::uint8_t *out, std::size_t count) {
    if (replayed < started) {
      const std::size_t n = std::min(count, started - replayed);
      std::copy_n(start + replayed, n, out);
      replayed += n;
      return n;
    }
    return source(out, count);
  };
  const auto gzip_fault = [&]() {
    switch (gunzip ? gunzip->error() : Gunzip_Error::none) {
    case Gunzip_Error::none:
      return Tape_File_Fault::none;
    case Gunzip_Error::corrupt:
      return Tape_File_Fault::gzip_corrupt;
    case Gunzip_Error::truncated:
      return Tape_File_Fault::gzip_truncated;
    case Gunzip_Error::too_large:
      break;
    }
    return Tape_File_Fault::gzip_too_large;
  };
  if (started == sizeof start && std::memcmp(start, uef_magic, uef_magic_size) == 0) {
    result.uef = true;
    Uef_Conversion converted = Convert_UEF_Tape(pull, size_only, tape_data_limit, reserve);
    result.fault = gzip_fault();
    if (result.fault == Tape_File_Fault::none && converted.too_large)
      result.fault = Tape_File_Fault::too_large;
    result.truncated = converted.truncated;
    result.size = converted.size;
    result.data = std::move(converted.data);
    return result;
  }
  if (started == 0 || start[0] != tape_sync_byte) {
    result.fault = gzip_fault();
    if (result.fault == Tape_File_Fault::none)
      result.fault = Tape_File_Fault::unrecognised;
    return result;
  }
  // Raw tape data, taken as it is, up to the limit and one byte beyond to
  // tell that it was passed.
  std::vector<std::uint8_t> piece(skip_step);
  std::vector<std::uint8_t> &data = result.data;
  data.reserve(reserve);
  std::uint64_t total = 0;
  while (total <= tape_data_limit) {
    const std::size_t got = pull(piece.data(), piece.size());
    if (got == 0)
      break;
    total += got;
    if (!size_only && total <= tape_data_limit)
      data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  result.fault = gzip_fault();
  if (result.fault == Tape_File_Fault::none && total > tape_data_limit)
    result.fault = Tape_File_Fault::too_large;
  result.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, tape_data_limit));
  if (result.fault != Tape_File_Fault::none) {
    result.data.clear();
    result.data.shrink_to_fit();
  }
  return result;
}
