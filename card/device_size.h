// The size of the card: a block device's size, or a card image file's length.
#ifndef TESKUIO_CARD_DEVICE_SIZE_H
#define TESKUIO_CARD_DEVICE_SIZE_H

#include <cstdint>
#include <string>

// The size in bytes of the block device or regular file at path. Opens it
// read-only and without blocking, for the moment of the query. A path that
// cannot be opened, or that names neither a block device nor a regular file,
// is a fatal error.
std::uint64_t Query_Device_Size(const std::string &path);

#endif
