/*
 * Formats numbers as zero-padded lower-case hexadecimal through snprintf; Hex8 adds "0x" and an
 * eight-digit minimum.
 */
#include "services/hex_text.h"

#include <cstdio>

std::string Hex_Digits(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string Hex8(std::uint64_t value) { return "0x" + Hex_Digits(value, 8); }
