// Numbers in hexadecimal as the program's messages and reports show them.
#ifndef TESKUIO_SERVICES_HEX_TEXT_H
#define TESKUIO_SERVICES_HEX_TEXT_H

#include <cstdint>
#include <string>

// value in lower-case hexadecimal digits, padded with zeros to at least
// digits of them: Hex_Digits(0xAB, 4) is "00ab".
std::string Hex_Digits(std::uint64_t value, int digits);

// A card address or size in a message: "0x" and at least eight digits,
// "0x0001fe00".
std::string Hex8(std::uint64_t value);

#endif
