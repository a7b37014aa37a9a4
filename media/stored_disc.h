// The drives of a DFS or ADFS disc object as the card stores it: one after
// the other as processing leaves them, or, for an image stored as it was
// given, the second side at the fixed side size.
#ifndef TESKUIO_MEDIA_STORED_DISC_H
#define TESKUIO_MEDIA_STORED_DISC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ondrel/fs/fs_drive.h"
#include "card/card_device.h"
#include "media/disc_image_preparation.h"

// The drive that stopped a walk.
struct Stored_Drive_Failure {
  std::uint32_t number = 0; // from 0
  std::uint64_t offset = 0; // where in the data it was loaded (the last try)
  ondrel::Drive_Problem problem;
};

// What is wrong with the drive, and where, for a message's note: "side 1:
// the catalogue at sector 0 lies beyond the end of the image". Sides of a
// DFS disc, drives of an ADFS one; sectors from the drive's start. Empty
// when the problem names nothing more than its error (an image that cannot
// be opened or is too small for a drive).
std::string Drive_Problem_Text(Disc_Format format, std::uint32_t number, const ondrel::Drive_Problem &problem);
std::string Drive_Problem_Text(Disc_Format format, const Stored_Drive_Failure &failure);

// Where a walk over the drives of an image looks for each drive after the
// first.
enum class Drive_Placement {
  // Where the one before ends by its size.
  packed,
  // A de-interlaced image: as packed, but after a drive that starts a side
  // and fits on it, at the start of the next side.
  sides_fixed,
  // A disc object as the card stores it: as packed, ending after a drive of
  // size 0; the second drive of an object of exactly the two-sided size is
  // tried again at the fixed side size when it fails where the first ends.
  stored,
};

// The image a walk reads: bytes, the host file when file is set, or what
// reader reads when it is set.
struct Drive_Source {
  std::span<const std::uint8_t> bytes;
  const std::string *file = nullptr;
  const ondrel::CFS_Reader *reader = nullptr;
};

struct Drive_Walk {
  std::optional<Stored_Drive_Failure> failure; // the drive that stopped the walk
  std::uint64_t end = 0;                       // where the drive after the last would start
};

// Loads at most max_disc_drives drives of the first total bytes of the
// image, the first at its start and each next one as placement says, with
// their files' contents when load_data is set. Calls visit with each drive
// that checks sound and its number, in order; visit may take the drive.
// Stops at the end, or at the first drive that fails its check.
Drive_Walk Walk_Drives(Disc_Format format, const Drive_Source &source, std::uint32_t total, Drive_Placement placement,
                       bool load_data,
                       const std::function<void(std::unique_ptr<ondrel::CFS_Drive> &, std::uint32_t)> &visit);

// Loads the drives of a disc object's data without their file contents, at
// most max_disc_drives of them: each starts where the one before ends by its
// size; the second drive of an object of exactly the two-sided size is
// tried again at the fixed side size when it fails there. Calls visit with
// each sound drive and its number, in order. Ends at a drive of size 0, at
// the end of the data, or at the first drive that fails, which it returns.
std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, std::span<const std::uint8_t> data,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit);
// The same over an object of size bytes that reader reads: only what the
// drives hold is read, however large the object.
std::optional<Stored_Drive_Failure>
Walk_Stored_Drives(Disc_Format format, const ondrel::CFS_Reader &reader, std::uint32_t size,
                   const std::function<void(ondrel::CFS_Drive &, std::uint32_t)> &visit);

// A reader of the length bytes of an object on the card at address, for a
// walk that reads only what the drives hold; a read beyond them fails.
// Fatal errors of the card device when the card cannot be read.
ondrel::CFS_Reader Card_Object_Reader(Card_Device &device, std::uint32_t address, std::uint32_t length);

// The two sides of a DFS disc object stored from a double-sided disc whose
// sides were shrunk or otherwise resized: side 0 at the start of the object,
// side 1 right where side 0 ends by its size.
struct Stored_Sides {
  std::uint32_t side0_size = 0;
  std::uint32_t side1_size = 0;
};

// The sides of the object's data when that is certain: a DFS object smaller
// than the two-sided size holding exactly two drives, each checking sound,
// declaring its size and fitting on one side, with nothing after the second
// but filler (0xE5 or zero bytes). None for anything else: one drive, more
// than two, a full-size object, bytes that are no disc.
std::optional<Stored_Sides> Stored_Two_Sides(Disc_Format format, std::span<const std::uint8_t> data);

// The interlaced image of such an object: each side at its own place in the
// interlaced tracks (side 0 in the even tracks, side 1 in the odd ones), the
// rest of every track filled with 0xE5, up to the end of the last track
// that holds either side.
std::vector<std::uint8_t> Interlaced_Sides(Disc_Format format, std::span<const std::uint8_t> data,
                                           const Stored_Sides &sides);

#endif
