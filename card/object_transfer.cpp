#include "card/object_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "card/card_device.h"
#include "card/transfer_progress.h"
#include "services/card_format.h"
#include "services/host_files.h"
#include "services/messages.h"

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

namespace {

// Assembles the bytes of an object in order, either straight into a place
// of the window or into a transfer buffer that is written to the card
// whenever it is full.
class Object_Assembler {
public:
  // Direct writes of the transfer buffer count as progress.
  Object_Assembler(Card_Device &device, std::uint32_t address, std::uint8_t *place, std::uint32_t length)
      : device_(device), card_address_(address), progress_("writing", place != nullptr ? 0 : length) {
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
  template <class Maker>
  void Put(std::uint32_t n, Maker make) {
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
    progress_.Advance(used_);
    used_ = 0;
  }

  Card_Device &device_;
  std::uint32_t card_address_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t *out_ = nullptr;
  std::uint32_t room_ = 0;
  std::uint32_t used_ = 0;
  Transfer_Progress progress_;
};

} // namespace

void Card_Device::Write_Object_Data(std::uint32_t address, std::uint32_t size, const std::vector<Data_Piece> &sources) {
  const std::uint64_t rounded = Round_Up_To_Sector(size);
  if (address + rounded > address_limit)
    Transfer_Error("failed to write to", address, size, address_limit_note);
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
  Transfer_Progress progress("reading", length);
  for (const Data_Piece &piece : destinations) {
    const std::uint32_t n = std::min(piece.piece_length, left);
    if (n == 0)
      continue;
    if (piece.piece_kind == Data_Piece::file_piece) {
      Host_Output_File file(piece.file_name);
      const std::uint32_t chunk = std::min(n, transfer_buffer_size);
      // Left uninitialised: each byte is read from the card before it is written.
      const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
      for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t k = std::min(n - done, chunk);
        Read(at + done, buffer.get(), k);
        file.Write(buffer.get(), k);
        done += k;
        progress.Advance(k);
      }
      // On stable storage before it counts as done: synchronised here, or
      // by the caller's Host_Sync_Batch.
      file.Finish();
    } else if (piece.piece_kind == Data_Piece::memory_piece) {
      Read(at, piece.memory, n);
      progress.Advance(n);
    }
    at += n;
    left -= n;
  }
}
