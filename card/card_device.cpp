#include "card/card_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sys/types.h>

#include "services/host_files.h"
#include "services/messages.h"
#include "services/card_format.h"
#include "ondrel/make_string.h"

namespace {

constexpr std::uint32_t sector = card_sector_size;

std::uint32_t Sector_Start(std::uint32_t address) { return address / sector * sector; }

// "<what> flash card @ <address> + <length>", both numbers in lower case
// hexadecimal, right-aligned in 8 columns.
[[noreturn]] void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length) {
  auto &s = ondrel::Make_String.Begin_Message();
  s << what << " flash card @ " << std::hex << std::setw(8) << address << " + " << std::setw(8)
    << length;
  Fatal_Error(ondrel::Make_String.Take_Text());
}

} // namespace

Data_Piece Data_Piece::File(const std::string &name, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = file_piece;
  piece.piece_length = length;
  piece.file_name = name;
  return piece;
}

Data_Piece Data_Piece::Memory(std::uint8_t *memory, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = memory_piece;
  piece.piece_length = length;
  piece.memory = memory;
  return piece;
}

Data_Piece Data_Piece::Memory(const std::uint8_t *memory, std::uint32_t length) {
  // Writing an object only ever reads from a source's memory.
  return Memory(const_cast<std::uint8_t *>(memory), length);
}

Data_Piece Data_Piece::Fill(std::uint8_t byte, std::uint32_t length) {
  Data_Piece piece;
  piece.piece_kind = fill_piece;
  piece.piece_length = length;
  piece.fill_byte = byte;
  return piece;
}

// The device file, open for one transfer. Unbuffered, so that every request
// goes to the device as it is made (one request per run of sectors) and a
// failing write shows at the write that failed, not later at closing.
class Card_Device::Device_File {
public:
  Device_File(Card_Device &device, const char *mode) : requests_(device.requests_) {
    file_.reset(std::fopen(device.device_path_.c_str(), mode));
    if (!file_)
      Fatal_Error("cannot access flash card at '" + device.device_path_ + "'");
    ++requests_.opens;
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  }

  // Reads length bytes at address (which lies in the card's 32-bit range).
  void Read(std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
    std::uint32_t at = address;
    std::uint32_t left = length;
    if (at % sector != 0) {
      const std::uint32_t head = std::min(sector - at % sector, left);
      Read_Part_Sector(at, buffer, head);
      at += head, buffer += head, left -= head;
    }
    const std::uint32_t whole = left / sector * sector;
    if (whole != 0) {
      Seek(at, "failed to read from", whole);
      std::uint32_t got = Read_Request(buffer, whole);
      if (got < whole && whole == sector)
        Transfer_Error("failed to read from", at, sector);
      // A long read that came back short goes on from where it stopped, one
      // sector (or the rest of one) at a time; each of those must be complete.
      while (got < whole) {
        const std::uint32_t piece_at = at + got;
        const std::uint32_t piece = std::min(sector - piece_at % sector, whole - got);
        if (piece < sector) {
          Read_Part_Sector(piece_at, buffer + got, piece);
        } else {
          Seek(piece_at, "failed to read from", sector);
          if (Read_Request(buffer + got, sector) != sector)
            Transfer_Error("failed to read from", piece_at, sector);
        }
        got += piece;
      }
      at += whole, buffer += whole, left -= whole;
    }
    if (left != 0)
      Read_Part_Sector(at, buffer, left);
  }

  void Write(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t length) {
    std::uint32_t at = address;
    std::uint32_t left = length;
    if (at % sector != 0) {
      const std::uint32_t head = std::min(sector - at % sector, left);
      Write_Part_Sector(at, buffer, head);
      at += head, buffer += head, left -= head;
    }
    const std::uint32_t whole = left / sector * sector;
    if (whole != 0) {
      Seek(at, "failed to write to", whole);
      ++requests_.writes;
      if (std::fwrite(buffer, 1, whole, file_.get()) != whole)
        Transfer_Error("failed to write to", at, whole);
      at += whole, buffer += whole, left -= whole;
    }
    if (left != 0)
      Write_Part_Sector(at, buffer, left);
  }

private:
  void Seek(std::uint32_t address, const char *what, std::uint32_t length) {
    if (fseeko(file_.get(), static_cast<off_t>(address), SEEK_SET) != 0)
      Transfer_Error(what, address, length);
  }

  std::uint32_t Read_Request(std::uint8_t *buffer, std::uint32_t length) {
    ++requests_.reads;
    return static_cast<std::uint32_t>(std::fread(buffer, 1, length, file_.get()));
  }

  // Reads the whole sector that holds the n bytes at address (n < 512, not
  // crossing a sector boundary) and copies them out.
  void Read_Part_Sector(std::uint32_t address, std::uint8_t *buffer, std::uint32_t n) {
    std::uint8_t data[sector];
    Seek(Sector_Start(address), "failed to read from", sector);
    if (Read_Request(data, sector) != sector)
      Transfer_Error("failed to read from", address, sector);
    std::memcpy(buffer, data + address % sector, n);
  }

  // Read-modify-write of the sector that holds the n bytes at address. The
  // part of a sector that lies beyond the end of the device file reads as
  // zero; the whole sector is written.
  void Write_Part_Sector(std::uint32_t address, const std::uint8_t *buffer, std::uint32_t n) {
    std::uint8_t data[sector] = {};
    const std::uint32_t start = Sector_Start(address);
    Seek(start, "failed to write to", sector);
    Read_Request(data, sector);
    std::memcpy(data + address % sector, buffer, n);
    Seek(start, "failed to write to", sector);
    ++requests_.writes;
    if (std::fwrite(data, 1, sector, file_.get()) != sector)
      Transfer_Error("failed to write to", address, sector);
  }

  Host_File file_;
  Device_Requests &requests_;
};

Card_Device::Card_Device(std::string device_path, std::uint32_t window_size)
    : device_path_(std::move(device_path)),
      window_capacity_(static_cast<std::uint32_t>(Round_Up_To_Sector(window_size))),
      window_(std::make_unique_for_overwrite<std::uint8_t[]>(window_capacity_)) {}

void Card_Device::Read(std::uint32_t address, void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to read from", address, length);
  Device_File(*this, "rb").Read(address, static_cast<std::uint8_t *>(buffer), length);
}

void Card_Device::Write(std::uint32_t address, const void *buffer, std::uint32_t length) {
  if (length == 0)
    return;
  if (address + std::uint64_t{length} > address_limit)
    Transfer_Error("failed to write to", address, length);
  Device_File(*this, "rb+").Write(address, static_cast<const std::uint8_t *>(buffer), length);
}

std::uint8_t *Card_Device::Reserve_Window(std::uint32_t address, std::uint32_t length) {
  const std::uint32_t capacity = window_capacity();
  if (length == 0 || length >= capacity)
    return nullptr;
  const bool empty = window_low_ == window_high_;
  const bool follows = !empty && address == window_base_ + window_high_;
  const bool precedes = !empty && address + length == window_base_ + window_low_;
  if (!empty && capacity - (window_high_ - window_low_) >= length && follows) {
    if (capacity - window_high_ < length) {
      // Move the pending run to the start of the buffer.
      std::memmove(window_.get(), window_.get() + window_low_, window_high_ - window_low_);
      window_base_ += window_low_;
      window_high_ -= window_low_;
      window_low_ = 0;
    }
    std::uint8_t *place = window_.get() + window_high_;
    window_high_ += length;
    return place;
  }
  if (!empty && capacity - (window_high_ - window_low_) >= length && precedes) {
    if (window_low_ < length) {
      // Move the pending run to the end of the buffer; window_base may wrap
      // below 0, and window_base + offset still gives the card address.
      const std::uint32_t shift = capacity - window_high_;
      std::memmove(window_.get() + window_low_ + shift, window_.get() + window_low_,
                   window_high_ - window_low_);
      window_base_ -= shift;
      window_low_ += shift;
      window_high_ = capacity;
    }
    window_low_ -= length;
    return window_.get() + window_low_;
  }
  // The piece does not join the pending run (or there is no room left).
  Flush_Window();
  window_base_ = address;
  window_low_ = 0;
  window_high_ = length;
  return window_.get();
}

void Card_Device::Flush_Window() {
  if (window_low_ != window_high_)
    Write(window_base_ + window_low_, window_.get() + window_low_, window_high_ - window_low_);
  window_low_ = 0;
  window_high_ = 0;
}

namespace {

// Assembles the bytes of an object in order, either straight into a place
// of the window or into a transfer buffer that is written to the card
// whenever it is full.
class Object_Assembler {
public:
  Object_Assembler(Card_Device &device, std::uint32_t address, std::uint8_t *place,
                   std::uint32_t length)
      : device_(device), card_address_(address) {
    if (place != nullptr) {
      out_ = place;
      room_ = length;
    } else {
      buffer_.resize(std::min(length, Card_Device::transfer_buffer_size));
      out_ = buffer_.data();
      room_ = static_cast<std::uint32_t>(buffer_.size());
    }
  }

  // Produces n bytes with make(destination, count), in as many calls as the
  // buffer needs.
  template <class Maker> void Put(std::uint32_t n, Maker make) {
    while (n != 0) {
      const std::uint32_t k = std::min(n, room_ - used_);
      make(out_ + used_, k);
      used_ += k;
      n -= k;
      if (!buffer_.empty() && used_ == room_)
        Write_Chunk();
    }
  }

  // Writes what the transfer buffer still holds.
  void Finish() {
    if (!buffer_.empty() && used_ != 0)
      Write_Chunk();
  }

private:
  void Write_Chunk() {
    device_.Write(card_address_, buffer_.data(), used_);
    card_address_ += used_;
    used_ = 0;
  }

  Card_Device &device_;
  std::uint32_t card_address_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t *out_ = nullptr;
  std::uint32_t room_ = 0;
  std::uint32_t used_ = 0;
};

} // namespace

void Card_Device::Write_Object_Data(std::uint32_t address, std::uint32_t size,
                                    const std::vector<Data_Piece> &sources) {
  const std::uint64_t rounded = Round_Up_To_Sector(size);
  if (address + rounded > address_limit)
    Transfer_Error("failed to write to", address, size);
  const auto length = static_cast<std::uint32_t>(rounded);
  Object_Assembler assembler(*this, address, Reserve_Window(address, length), length);
  std::uint32_t missing = length;
  for (const Data_Piece &piece : sources) {
    const std::uint32_t n = std::min(piece.piece_length, missing);
    if (n == 0)
      continue;
    switch (piece.piece_kind) {
    case Data_Piece::file_piece: {
      Host_File file = Open_Host_File(piece.file_name, "rb");
      // A file that shrank since it was measured must not leave bytes on the
      // card that were never read from it.
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) {
        if (std::fread(out, 1, k, file.get()) != k)
          Fatal_Error("cannot read file '" + piece.file_name + "'");
      });
      break;
    }
    case Data_Piece::memory_piece: {
      const std::uint8_t *from = piece.memory;
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) {
        std::memcpy(out, from, k);
        from += k;
      });
      break;
    }
    default:
      assembler.Put(n, [&](std::uint8_t *out, std::uint32_t k) { std::memset(out, piece.fill_byte, k); });
      break;
    }
    missing -= n;
  }
  assembler.Put(missing, [](std::uint8_t *out, std::uint32_t k) { std::memset(out, object_filler, k); });
  assembler.Finish();
}

void Card_Device::Read_Object(std::uint32_t address, std::uint32_t length,
                              const std::vector<Data_Piece> &destinations) {
  std::uint32_t at = address;
  std::uint32_t left = length;
  for (const Data_Piece &piece : destinations) {
    const std::uint32_t n = std::min(piece.piece_length, left);
    if (n == 0)
      continue;
    if (piece.piece_kind == Data_Piece::file_piece) {
      Host_Output_File file(piece.file_name);
      std::vector<std::uint8_t> buffer(std::min(n, transfer_buffer_size));
      for (std::uint32_t done = 0; done < n;) {
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, buffer.size()));
        Read(at + done, buffer.data(), k);
        file.Write(buffer.data(), k);
        done += k;
      }
      // The copy is on stable storage (fsync) before it counts as done.
      file.Finish();
    } else if (piece.piece_kind == Data_Piece::memory_piece) {
      Read(at, piece.memory, n);
    }
    at += n;
    left -= n;
  }
}
