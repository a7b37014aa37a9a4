// Object transfers: the bytes of an object written to the card from its
// sources (host files, memory, fill bytes), through the write window when
// it takes them, and copied out to its destinations. The transfers
// themselves are Card_Device::Write_Object_Data and Read_Object.
#ifndef TESKUIO_CARD_OBJECT_TRANSFER_H
#define TESKUIO_CARD_OBJECT_TRANSFER_H

#include <cstdint>
#include <string>

// One piece of the bytes of an object: a source when an object is written,
// a destination when it is copied out. A list of pieces gives the bytes in
// order.
struct Data_Piece {
  enum Kind : std::uint32_t {
    file_piece = 0,   // bytes of the host file file_name, from its start
    memory_piece = 1, // bytes at memory, which the piece does not own
    fill_piece = 2,   // fill_byte repeated
  };
  std::uint32_t piece_kind = fill_piece;
  std::uint32_t piece_length = 0;
  std::string file_name;
  std::uint8_t *memory = nullptr;
  std::uint8_t fill_byte = 0;

  static Data_Piece File(const std::string &name, std::uint32_t length);
  static Data_Piece Memory(std::uint8_t *memory, std::uint32_t length);
  static Data_Piece Memory(const std::uint8_t *memory, std::uint32_t length); // source only
  static Data_Piece Fill(std::uint8_t byte, std::uint32_t length);
};

#endif
