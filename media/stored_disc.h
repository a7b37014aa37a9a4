// The drives of a DFS or ADFS disc object as the card stores it: one after
// the other as processing leaves them, or, for an image stored as it was
// given, the second side at the fixed side size.
#ifndef TESKUIO_MEDIA_STORED_DISC_H
#define TESKUIO_MEDIA_STORED_DISC_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "ondrel/fs/fs_drive.h"
#include "media/disc_image_preparation.h"

// The drive that stopped a walk.
struct Stored_Drive_Failure {
  std::uint32_t number = 0; // from 0
  std::uint64_t offset = 0; // where in the data it was loaded (the last try)
  ondrel::Drive_Error error = ondrel::Drive_Error::none;
};

// Loads the drives of a disc object's data without their file contents, at
// most max_disc_drives of them: each starts where the one before ends by its
// size; the second drive of an object of exactly the two-sided size is
// tried again at the fixed side size when it fails there. Calls visit with
// each sound drive and its number, in order. Ends at a drive of size 0, at
// the end of the data, or at the first drive that fails, which it returns.
std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, std::span<const std::uint8_t> data,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit);

#endif
