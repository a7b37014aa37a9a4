/*
 * A drive model made of parts (header, catalogue, directories and files), each kept under its
 * start sector in an ordered map; files of length zero own no sectors and are kept in a separate
 * list, so they may share a start. CFS_Source supplies bytes from memory, from a file or through a
 * reader callback, counted from a start offset, and load checks it before read_structures builds
 * the parts. check records the first layout error and keeps returning it. compact gives every part
 * a new start in start order, calling parts_moved before the map changes and compacted afterwards;
 * render and copy_part write the parts' bytes back out, with absent_contents for parts loaded
 * without data.
 */
#include "ondrel/fs/fs_drive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace ondrel {

namespace {
// Contents of a part that was loaded without them.
constexpr std::uint8_t absent_contents = 0x7A;
} // namespace

// A null bytes pointer leaves data_ empty: the part keeps its length, and render and copy_part
// write absent_contents in its place.
CFS_Part::CFS_Part(std::int32_t kind, const std::uint8_t *bytes, std::uint32_t length) : kind_(kind), length_(length) {
  if (bytes != nullptr) {
    data_ = std::make_unique<std::uint8_t[]>(length);
    if (length != 0)
      std::memcpy(data_.get(), bytes, length);
  }
}

CFS_Part::~CFS_Part() = default;

CFS_Source::CFS_Source(const std::uint8_t *memory, std::uint32_t total_size, std::uint32_t start_offset, bool load_data)
    : memory_(memory), total_size_(total_size), start_offset_(start_offset), load_data_(load_data) {}

CFS_Source::CFS_Source(const std::string &path, std::uint32_t start_offset, bool load_data)
    : file_(std::fopen(path.c_str(), "rb")), start_offset_(start_offset), load_data_(load_data), from_file_(true) {
  if (!file_)
    return;
  // The size is clamped to the largest 32-bit value; when seeking or telling fails, or the file is
  // empty, total_size_ is not set here.
  if (fseeko(file_.get(), 0, SEEK_END) == 0) {
    const off_t end = ftello(file_.get());
    if (end > 0)
      total_size_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(end), std::numeric_limits<std::uint32_t>::max()));
  }
}

// from_file_ is set so that read copies through buffer_ as it does for a file.
CFS_Source::CFS_Source(CFS_Reader reader, std::uint32_t total_size, std::uint32_t start_offset, bool load_data)
    : reader_(std::move(reader)), total_size_(total_size), start_offset_(start_offset), load_data_(load_data),
      from_file_(true) {}

// The bytes after the start offset; zero when the offset lies at or past the end.
std::uint32_t CFS_Source::available() const { return start_offset_ < total_size_ ? total_size_ - start_offset_ : 0; }

bool CFS_Source::covers(std::uint64_t offset, std::uint64_t length) const {
  // Each operand is checked first, so the sum of the three cannot wrap.
  return offset <= total_size_ && length <= total_size_ &&
         std::uint64_t{start_offset_} + offset + length <= total_size_;
}

// Returns false when the range is not covered or a read fails; returns true with a null address
// when data is not loaded and force is not set. A memory source gives a pointer into that memory;
// file and reader sources give buffer_, which the next read overwrites.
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
  if (reader_) {
    if (!reader_(at, buffer_.data(), buffer_.size()))
      return false;
  } else if (fseeko(file_.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
             std::fread(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
    return false;
  }
  address = buffer_.data();
  return true;
}

CFS_Drive::~CFS_Drive() = default;

// The order matters: an unopened source is reported as missing before its size is looked at, and
// read_structures runs only on a source holding minimum_bytes.
void CFS_Drive::load(CFS_Source &source, std::uint32_t minimum_bytes) {
  if (!source.opened()) {
    fail(Drive_Error::missing, Drive_Fault::unopened, Drive_Structure::image, 0);
    return;
  }
  if (source.available() < minimum_bytes) {
    fail(Drive_Error::too_small, Drive_Fault::too_small, Drive_Structure::image, 0);
    return;
  }
  read_structures(source);
}

Drive_Error CFS_Drive::check() {
  // A recorded error is returned without running check_layout again.
  if (error_ != Drive_Error::none)
    return error_;
  if (!parts_.empty() && !check_layout())
    error_ = Drive_Error::inconsistent;
  return error_;
}

bool CFS_Drive::enter_part(std::uint32_t start, std::unique_ptr<CFS_Part> part) {
  // A null placeholder is inserted first, so a taken start is found without moving the part; on
  // refusal the part is still whole, so its kind can name the structure of the fault.
  const auto [where, inserted] = parts_.try_emplace(start, nullptr);
  if (!inserted) {
    fail(Drive_Error::inconsistent, Drive_Fault::shared_start, structure_of(*part), start);
    return false;
  }
  where->second = std::move(part);
  return true;
}

bool CFS_Drive::enter_file(std::uint32_t start, std::unique_ptr<CFS_Part> file) {
  // A file of length zero owns no sector and may start where another part does, so it never enters
  // the map.
  if (file->length() != 0)
    return enter_part(start, std::move(file));
  empty_files_.push_back({start, std::move(file)});
  return true;
}

// Any kind not listed, every file included, is reported as a file.
Drive_Structure CFS_Drive::structure_of(const CFS_Part &part) {
  switch (part.kind()) {
  case CFS_Part::kind_header:
    return Drive_Structure::free_space_map;
  case CFS_Part::kind_catalogue:
    return Drive_Structure::catalogue;
  case CFS_Part::kind_directory:
    return Drive_Structure::directory;
  default:
    return Drive_Structure::file;
  }
}

std::optional<std::uint32_t> CFS_Drive::empty_file_outside() const {
  for (const Empty_File &file : empty_files_)
    if (file.start > sectors_)
      return file.start;
  return std::nullopt;
}

bool CFS_Drive::empty_files_inside() const { return !empty_file_outside(); }

std::uint32_t CFS_Drive::parts_end() const {
  std::uint64_t end = 0;
  for (const auto &[start, part] : parts_)
    end = std::max<std::uint64_t>(end, std::uint64_t{start} + part->sector_count());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

// Worked case: parts at 0 (2 sectors), 5 (3) and 10 (1) move to 0, 2 and 5, and end is 6; an empty
// file at 7 follows the part from 10 and takes a start derived by empty_file_start from 5, one at
// 12 follows none and takes one derived from 6.
void CFS_Drive::compact() {
  if (check() != Drive_Error::none)
    return;
  std::vector<Part_Move> moves;
  moves.reserve(parts_.size() + empty_files_.size());
  // Counting from 0 sends the first part to sector 0 whatever its old start.
  std::uint32_t next = 0;
  for (const auto &[start, part] : parts_) {
    moves.push_back({part.get(), start, next});
    next += part->sector_count();
  }
  const std::uint32_t end = next;
  // An empty file goes with the part that followed it: the first one that
  // started at or after it. The moves of the parts are in start order.
  const std::size_t part_count = moves.size();
  for (Empty_File &file : empty_files_) {
    // The search is valid because the first part_count moves were made from the map in ascending
    // start order.
    const auto following =
        std::lower_bound(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(part_count), file.start,
                         [](const Part_Move &m, std::uint32_t s) { return m.old_start < s; });
    const bool last = following == moves.begin() + static_cast<std::ptrdiff_t>(part_count);
    // moves holds the parts first and then the empty files in empty_files_ order; the loops below
    // rely on both.
    moves.push_back({file.part.get(), file.start, empty_file_start(last ? end : following->new_start)});
  }

  // Entries are rewritten while the map still holds every part where it was.
  parts_moved(moves);
  Part_Map moved;
  for (std::size_t i = 0; i < part_count; ++i)
    moved.emplace(moves[i].new_start, std::move(parts_.at(moves[i].old_start)));
  for (std::size_t i = 0; i < empty_files_.size(); ++i)
    empty_files_[i].start = moves[part_count + i].new_start;
  parts_ = std::move(moved);
  compacted(end);
}

// destination must hold image_size() bytes. It is filled with fill first, then each part is laid
// over it; a part starting at or past the end is skipped and one crossing the end is cut.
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

bool CFS_Drive::copy_part(std::int32_t ordinal, std::uint8_t *destination, std::int32_t *kind, std::uint32_t *length,
                          std::uint32_t *start) const {
  // ordinal counts from 1 in start order; out of range returns false with nothing written.
  // destination must hold the part's length.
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

// The vector is sized to the part's length and filled by the pointer version, with the same
// outputs.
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
