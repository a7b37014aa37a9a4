// Typed little-endian field access in byte buffers owned by somebody else.
//
// A CData_Block is laid over a buffer. A caller selects a field, either at an
// offset from the block's base (positioned) or at the running position, which
// then moves past the field (sequential), and uses the returned accessor once
// to read or write it. The block never owns the buffer; it knows the buffer's
// size, and an access that would reach outside it throws out_of_range before
// any byte is touched. A CData_Read_Block is laid over bytes that may only be
// read: its accessors are const, so writing through it does not compile.
#ifndef ONDREL_DATA_DATA_BLOCK_H
#define ONDREL_DATA_DATA_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrel {

// Base of every accessor: the block hands out the address of the selected
// field through these two operations, which also use up the selection.
class CData_Access {
public:
  CData_Access() = default;
  CData_Access(const CData_Access &) = default;
  CData_Access &operator=(const CData_Access &) = default;

protected:
  ~CData_Access() = default;

  // The address of the n bytes of the selected field, for reading / writing;
  // both use up the selection. Reading is const, so that a read-only block
  // can hand out its accessors as const references.
  virtual const std::uint8_t *read_pointer(std::size_t n) const = 0;
  virtual std::uint8_t *write_pointer(std::size_t n) = 0;
};

class CData_NVal8 : public CData_Access {
public:
  std::uint32_t get() const { return decode(read_pointer(1)); }
  CData_NVal8 &set(std::uint32_t v) {
    encode(write_pointer(1), v);
    return *this;
  }
  static std::uint32_t decode(const std::uint8_t *p) { return p[0]; }
  static void encode(std::uint8_t *p, std::uint32_t v) { p[0] = static_cast<std::uint8_t>(v); }

protected:
  ~CData_NVal8() = default;
};

class CData_NVal16 : public CData_Access {
public:
  std::uint32_t get() const { return decode(read_pointer(2)); }
  CData_NVal16 &set(std::uint32_t v) {
    encode(write_pointer(2), v);
    return *this;
  }
  static std::uint32_t decode(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
  }
  static void encode(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }

protected:
  ~CData_NVal16() = default;
};

class CData_NVal24 : public CData_Access {
public:
  std::uint32_t get() const { return decode(read_pointer(3)); }
  CData_NVal24 &set(std::uint32_t v) {
    encode(write_pointer(3), v);
    return *this;
  }
  static std::uint32_t decode(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
  }
  static void encode(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
  }

protected:
  ~CData_NVal24() = default;
};

class CData_NVal32 : public CData_Access {
public:
  std::uint32_t get() const { return decode(read_pointer(4)); }
  CData_NVal32 &set(std::uint32_t v) {
    encode(write_pointer(4), v);
    return *this;
  }
  static std::uint32_t decode(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  static void encode(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }

protected:
  ~CData_NVal32() = default;
};

// Raw characters, NUL and control bytes included.
class CData_String : public CData_Access {
public:
  // Exactly n characters copied from the field.
  std::string get(std::size_t n) const {
    const std::uint8_t *p = read_pointer(n);
    return std::string(reinterpret_cast<const char *>(p), n);
  }
  // Writes exactly the text's characters: no terminator, no filler.
  CData_String &set(const std::string &text);

protected:
  ~CData_String() = default;
};

// A raw byte range whose count was given when it was selected.
class CData_Bytes : public CData_Access {
public:
  const std::uint8_t *data() const { return read_pointer(count_); }
  // Every byte of the range becomes b.
  CData_Bytes &fill(std::uint8_t b);
  // Copies the range's count of bytes from source.
  CData_Bytes &copy_from(const void *source);

protected:
  ~CData_Bytes() = default;
  std::size_t count_ = 0;
};

class CData_Read_Block;

class CData_Block : public CData_NVal8,
                    public CData_NVal16,
                    public CData_NVal24,
                    public CData_NVal32,
                    public CData_String,
                    public CData_Bytes {
public:
  // Thrown when a field is selected while the previous selection is unused.
  class reference_busy : public std::logic_error {
  public:
    reference_busy() : std::logic_error("a data block field was selected while the one before was unused") {}
  };
  // Thrown by an access whose bytes would not all lie inside the buffer: a
  // field of length bytes at offset (from the buffer's start; it may be
  // negative) of a buffer of size bytes, all three in its text too.
  class out_of_range : public std::out_of_range {
  public:
    out_of_range(std::int64_t offset, std::size_t length, std::size_t size)
        : std::out_of_range("a data block field of " + std::to_string(length) + " bytes at offset " +
                            std::to_string(offset) + " reaches outside its buffer of " + std::to_string(size) +
                            " bytes"),
          offset_(offset), length_(length), size_(size) {}
    std::int64_t offset() const { return offset_; }
    std::size_t length() const { return length_; }
    std::size_t size() const { return size_; }

  private:
    std::int64_t offset_;
    std::size_t length_;
    std::size_t size_;
  };

  // A block over no bytes: every access that covers a byte is out of range.
  CData_Block() = default;
  // A block over a writable buffer. Offsets are signed 32-bit, so a block
  // reaches at most the first 2^31 - 1 bytes of a larger buffer.
  explicit CData_Block(std::span<std::uint8_t> buffer, std::int32_t base = 0, std::int32_t position = 0)
      : base_(base), position_(position), read_address_(buffer.data()), write_address_(buffer.data()),
        size_(reachable(buffer.size())) {}
  CData_Block(const CData_Block &) = default;
  CData_Block &operator=(const CData_Block &) = default;
  virtual ~CData_Block() = default;

  // Re-points the block at a writable buffer and clears a pending selection.
  void attach(std::span<std::uint8_t> buffer, std::int32_t base = 0, std::int32_t position = 0) {
    read_address_ = buffer.data();
    write_address_ = buffer.data();
    size_ = reachable(buffer.size());
    base_ = base;
    position_ = position;
    busy_ = false;
  }

  std::int32_t &base() { return base_; }
  std::int32_t &position() { return position_; }
  std::int32_t base() const { return base_; }
  std::int32_t position() const { return position_; }
  // The number of bytes the block reaches.
  std::size_t size() const { return size_; }

  // Positioned selections, at base + offset.
  CData_NVal8 &nval8(std::int32_t offset) { return select<CData_NVal8>(offset); }
  CData_NVal16 &nval16(std::int32_t offset) { return select<CData_NVal16>(offset); }
  CData_NVal24 &nval24(std::int32_t offset) { return select<CData_NVal24>(offset); }
  CData_NVal32 &nval32(std::int32_t offset) { return select<CData_NVal32>(offset); }
  CData_String &string(std::int32_t offset) { return select<CData_String>(offset); }
  CData_Bytes &bytes(std::size_t count, std::int32_t offset) {
    CData_Bytes &selected = select<CData_Bytes>(offset);
    count_ = count;
    return selected;
  }

  // Sequential selections, at the running position, which moves past the field.
  CData_NVal8 &next_nval8() { return select_next<CData_NVal8>(); }
  CData_NVal16 &next_nval16() { return select_next<CData_NVal16>(); }
  CData_NVal24 &next_nval24() { return select_next<CData_NVal24>(); }
  CData_NVal32 &next_nval32() { return select_next<CData_NVal32>(); }
  CData_String &next_string() { return select_next<CData_String>(); }
  CData_Bytes &next_bytes(std::size_t count) {
    CData_Bytes &selected = select_next<CData_Bytes>();
    count_ = count;
    return selected;
  }

protected:
  const std::uint8_t *read_pointer(std::size_t n) const override { return read_address_ + field_offset(n); }
  // Only the block inside a CData_Read_Block has no write address, and that
  // block hands out const accessors only, which cannot call this.
  std::uint8_t *write_pointer(std::size_t n) override { return write_address_ + field_offset(n); }

private:
  friend class CData_Read_Block;
  // A read-only block: the write address stays null.
  CData_Block(std::span<const std::uint8_t> buffer, std::int32_t base, std::int32_t position)
      : base_(base), position_(position), read_address_(buffer.data()), size_(reachable(buffer.size())) {}

  static constexpr std::size_t largest_reach = 0x7FFFFFFF;
  static constexpr std::size_t reachable(std::size_t size) { return size < largest_reach ? size : largest_reach; }

  void claim() {
    if (busy_)
      throw reference_busy();
    busy_ = true;
  }
  template <class Accessor>
  Accessor &select(std::int32_t offset) {
    sequential_ = false;
    selected_offset_ = offset;
    claim();
    return *this;
  }
  template <class Accessor>
  Accessor &select_next() {
    sequential_ = true;
    claim();
    return *this;
  }
  // Buffer offset of the n bytes of the selected field, which must lie inside
  // the buffer (else out_of_range, with position unchanged); in sequential
  // mode the running position then moves on by n. Uses up the selection.
  std::size_t field_offset(std::size_t n) const {
    busy_ = false;
    const std::int64_t at = sequential_ ? std::int64_t{position_} : std::int64_t{base_} + selected_offset_;
    // Each side is checked on its own, so nothing can wrap.
    if (at < 0 || n > size_ || static_cast<std::uint64_t>(at) > size_ - n)
      throw out_of_range(at, n, size_);
    // at + n is at most size_, which fits in 32 bits.
    if (sequential_)
      position_ = static_cast<std::int32_t>(static_cast<std::uint64_t>(at) + n);
    return static_cast<std::size_t>(at);
  }

  // The selection state changes on reads too, through const accessors.
  mutable bool busy_ = false;
  std::int32_t selected_offset_ = 0;
  std::int32_t base_ = 0;
  mutable std::int32_t position_ = 0;
  const std::uint8_t *read_address_ = nullptr;
  std::uint8_t *write_address_ = nullptr; // null in a read-only block
  bool sequential_ = false;
  std::size_t size_ = 0;
};

// A block over bytes that may only be read. Its selections return const
// accessors: get() and data() work, set(), fill() and copy_from() do not
// compile. Selection rules, ranges and exceptions are the CData_Block's.
class CData_Read_Block {
public:
  CData_Read_Block() : block_(std::span<const std::uint8_t>(), 0, 0) {}
  explicit CData_Read_Block(std::span<const std::uint8_t> buffer, std::int32_t base = 0, std::int32_t position = 0)
      : block_(buffer, base, position) {}

  std::int32_t &base() { return block_.base(); }
  std::int32_t &position() { return block_.position(); }
  std::int32_t base() const { return std::as_const(block_).base(); }
  std::int32_t position() const { return std::as_const(block_).position(); }
  std::size_t size() const { return block_.size(); }

  const CData_NVal8 &nval8(std::int32_t offset) { return block_.nval8(offset); }
  const CData_NVal16 &nval16(std::int32_t offset) { return block_.nval16(offset); }
  const CData_NVal24 &nval24(std::int32_t offset) { return block_.nval24(offset); }
  const CData_NVal32 &nval32(std::int32_t offset) { return block_.nval32(offset); }
  const CData_String &string(std::int32_t offset) { return block_.string(offset); }
  const CData_Bytes &bytes(std::size_t count, std::int32_t offset) { return block_.bytes(count, offset); }

  const CData_NVal8 &next_nval8() { return block_.next_nval8(); }
  const CData_NVal16 &next_nval16() { return block_.next_nval16(); }
  const CData_NVal24 &next_nval24() { return block_.next_nval24(); }
  const CData_NVal32 &next_nval32() { return block_.next_nval32(); }
  const CData_String &next_string() { return block_.next_string(); }
  const CData_Bytes &next_bytes(std::size_t count) { return block_.next_bytes(count); }

private:
  CData_Block block_;
};

} // namespace ondrel

#endif
