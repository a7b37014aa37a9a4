// The .inf sidecar that tools for the machine keep beside a file taken off
// a disc: one line "<name> <load> <exec> <length> [L] CRC=<crc>", the name
// as on the disc and the numbers in hexadecimal, the CRC that of the
// file's bytes.
#ifndef TESKUIO_MEDIA_INF_SIDECAR_H
#define TESKUIO_MEDIA_INF_SIDECAR_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The CRC of a .inf line and of the machine's tape blocks: 16 bits,
// polynomial 1021 hex, most significant bit first, starting at 0.
std::uint16_t Inf_Crc(std::span<const std::uint8_t> bytes);

struct Inf_Sidecar {
  std::string name; // as on the disc: "$.ELITE", "D.MOA", "$.GAMES.ELITE"
  std::uint32_t load = 0;
  std::uint32_t exec = 0;
  std::optional<std::uint32_t> length; // absent in some sidecars
  bool locked = false;
  std::optional<std::uint16_t> crc;
};

// The line for a file: name, load and execution address and length in
// eight digits each (upper case), "L" when locked, the CRC in four digits,
// and a line feed.
std::string Inf_Text(const Inf_Sidecar &inf);

// Reads the first line of a sidecar (ending at a carriage return or a line
// feed), as the tools write it and the variants they accept: fields apart
// by spaces or tabs; the name in double quotes when it holds spaces; the
// execution address and the length may be missing (the execution address
// is then the load address); the lock as "L" or "Locked" (any case) or as
// an access byte in hexadecimal after the length, whose bit 3 is the lock;
// "CRC=" with the CRC, and other "KEY=value" fields, which are passed
// over. None when there is no name, the load address is missing or a
// number is no hexadecimal number of at most eight digits.
std::optional<Inf_Sidecar> Parse_Inf(std::string_view text);

#endif
