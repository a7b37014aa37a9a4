// The units that sizes are written in, for people and in scripts: 100K,
// 20M, "1.5 MB".
#ifndef TESKUIO_SERVICES_BYTE_UNITS_H
#define TESKUIO_SERVICES_BYTE_UNITS_H

#include <cstdint>

constexpr std::uint32_t kilobyte = 1024;
constexpr std::uint32_t megabyte = 1048576;

#endif
