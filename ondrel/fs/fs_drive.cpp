#include "ondrel/fs/fs_drive.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ondrel {

namespace {
// Contents of a part that was loaded without them.
constexpr std::uint8_t absent_contents = 0x7A;
} // namespace

CFS_Part::CFS_Part(std::int32_t kind, const std::uint8_t *bytes, std::uint32_t length)
    : kind_(kind), length_(length) {
  if (bytes != nullptr) {
    data_ = std::make_unique<std::uint8_t[]>(length);
    if (length != 0)
      std::memcpy(data_.get(), bytes, length);
  }
}

CFS_Part::~CFS_Part() = default;

CFS_Source::CFS_Source(const std::uint8_t *memory, std::uint32_t total_size, std::uint32_t start_offset,
                       bool load_data)
    : memory_(memory), total_size_(total_size), start_offset_(start_offset), load_data_(load_data) {}

CFS_Source::CFS_Source(const std::string &path, std::uint32_t start_offset, bool load_data)
    : file_(std::fopen(path.c_str(), "rb")), start_offset_(start_offset), load_data_(load_data), from_file_(true) {
  if (!file_)
    return;
  if (fseeko(file_.get(), 0, SEEK_END) == 0) {
    const off_t end = ftello(file_.get());
    if (end > 0)
      total_size_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(end), std::numeric_limits<std::uint32_t>::max()));
  }
}

std::uint32_t CFS_Source::available() const {
  return start_offset_ < total_size_ ? total_size_ - start_offset_ : 0;
}

bool CFS_Source::covers(std::uint64_t offset, std::uint64_t length) const {
  // Each operand is checked first, so the sum of the three cannot wrap.
  return offset <= total_size_ && length <= total_size_ &&
         std::uint64_t{start_offset_} + offset + length <= total_size_;
}

bool CFS_Source::read(std::uint64_t offset, std::uint64_t length, bool force, const std::uint8_t *&address) {
  address = nullptr;
  if (!covers(offset, length))
    return false;
  if (!load_data_ && !force)
    return true;
  const std::uint64_t at = start_offset_ + offset;
  if (!from_file_) {
    address = memory_ + at;
    return true;
  }
  buffer_.assign(static_cast<std::size_t>(length), 0);
  if (length == 0) {
    address = buffer_.data();
    return true;
  }
  if (fseeko(file_.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
      std::fread(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size())
    return false;
  address = buffer_.data();
  return true;
}

CFS_Drive::~CFS_Drive() = default;

void CFS_Drive::load(CFS_Source &source, std::uint32_t minimum_bytes) {
  if (!source.opened()) {
    error_ = Drive_Error::missing;
    return;
  }
  if (source.available() < minimum_bytes) {
    error_ = Drive_Error::too_small;
    return;
  }
  read_structures(source);
}

Drive_Error CFS_Drive::check() {
  if (error_ != Drive_Error::none)
    return error_;
  if (!parts_.empty() && !check_layout())
    error_ = Drive_Error::inconsistent;
  return error_;
}

bool CFS_Drive::enter_part(std::uint32_t start, std::unique_ptr<CFS_Part> part) {
  const auto [where, inserted] = parts_.try_emplace(start, nullptr);
  if (!inserted) {
    error_ = Drive_Error::inconsistent;
    return false;
  }
  where->second = std::move(part);
  return true;
}

std::uint32_t CFS_Drive::parts_end() const {
  std::uint64_t end = 0;
  for (const auto &[start, part] : parts_)
    end = std::max<std::uint64_t>(end, std::uint64_t{start} + part->sector_count());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

void CFS_Drive::compact() {
  if (check() != Drive_Error::none)
    return;
  // Parts of 0 bytes occupy no sectors; moved in line with the others they
  // would land on the start sector of the part after them, and the map,
  // keyed by start sector, would lose one of the two. They go after the last
  // part instead, one sector apart, which a sound drive always has room for:
  // each of them lies in a free sector or at the very end.
  std::vector<Part_Move> moves;
  moves.reserve(parts_.size());
  std::uint32_t next = 0;
  for (const auto &[start, part] : parts_)
    if (part->sector_count() != 0) {
      moves.push_back({part.get(), start, next});
      next += part->sector_count();
    }
  const std::uint32_t end = next;
  for (const auto &[start, part] : parts_)
    if (part->sector_count() == 0)
      moves.push_back({part.get(), start, next++});

  // Entries are rewritten while the map still holds every part where it was.
  parts_moved(moves);
  Part_Map moved;
  for (const Part_Move &m : moves)
    moved.emplace(m.new_start, std::move(parts_.at(m.old_start)));
  parts_ = std::move(moved);
  compacted(end);
}

void CFS_Drive::render(std::uint8_t *destination, std::uint8_t fill, std::uint32_t *size) const {
  const std::uint64_t total = image_size();
  if (size != nullptr)
    *size = static_cast<std::uint32_t>(total);
  std::memset(destination, fill, total);
  for (const auto &[start, part] : parts_) {
    const std::uint64_t at = std::uint64_t{start} * fs_sector_size;
    if (at >= total)
      continue;
    const std::uint64_t count = std::min<std::uint64_t>(part->length(), total - at);
    if (part->data() != nullptr)
      std::memcpy(destination + at, part->data(), count);
    else
      std::memset(destination + at, absent_contents, count);
  }
}

std::vector<std::uint8_t> CFS_Drive::render(std::uint8_t fill) const {
  std::vector<std::uint8_t> image(image_size());
  render(image.data(), fill);
  return image;
}

bool CFS_Drive::copy_part(std::int32_t ordinal, std::uint8_t *destination, std::int32_t *kind,
                          std::uint32_t *length, std::uint32_t *start) const {
  if (ordinal < 1 || static_cast<std::size_t>(ordinal) > parts_.size())
    return false;
  const auto where = std::next(parts_.begin(), ordinal - 1);
  const CFS_Part &part = *where->second;
  if (part.length() != 0) {
    if (part.data() != nullptr)
      std::memcpy(destination, part.data(), part.length());
    else
      std::memset(destination, absent_contents, part.length());
  }
  if (kind != nullptr)
    *kind = part.kind();
  if (length != nullptr)
    *length = part.length();
  if (start != nullptr)
    *start = where->first;
  return true;
}

std::optional<std::vector<std::uint8_t>> CFS_Drive::copy_part(std::int32_t ordinal, std::int32_t *kind,
                                                              std::uint32_t *length, std::uint32_t *start) const {
  if (ordinal < 1 || static_cast<std::size_t>(ordinal) > parts_.size())
    return std::nullopt;
  const CFS_Part &part = *std::next(parts_.begin(), ordinal - 1)->second;
  std::vector<std::uint8_t> bytes(part.length());
  copy_part(ordinal, bytes.data(), kind, length, start);
  return bytes;
}

} // namespace ondrel
