/*
 * Card_Header reads and decodes the global header sector at construction, and a signed header is
 * accepted as it is. An unsigned one is a fatal error unless a made-up header was asked for ('-x'
 * or '-X'), and even then only blank or plain contents are replaced without '--yes'
 * (over_foreign). A made-up header gets the signature, no entries and a free pointer, and is
 * marked dirty so that a commit writes it. The setters mark the header dirty only when a value
 * changes, and Write_Sector writes a sector encoded from given values and flushes it.
 * Create_Card_Image builds a new image file: a header sector followed by zeros up to the requested
 * size.
 */
#include "card/card_header.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "card/card_device.h"
#include "card/card_records.h"
#include "card/card_traces.h"
#include "services/card_format.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"
#include "ondrel/data/data_block.h"
#include "services/byte_units.h"

namespace {
// A smaller header size would not hold the fields.
constexpr std::uint32_t minimum_header_size = header_offset::end;

// The size of a made-up card for its note: in MB from 1 MB up, else in KB,
// "(roughly)" when it is not a whole number of them.
std::string Card_Size_Text(std::uint32_t bytes) {
  // Rounds to the nearest unit, halves up: 1.5 MB gives 2 and, not being a whole number of MB,
  // "(roughly) 2 MB".
  const std::uint32_t unit = bytes >= megabyte ? megabyte : kilobyte;
  const std::uint64_t units = (std::uint64_t{bytes} + unit / 2) / unit;
  return std::string(bytes % unit == 0 ? "" : "(roughly) ") + std::to_string(units) + (unit == 1024 ? " KB" : " MB");
}

// Where the objects of a card made up for the whole device end.
std::uint32_t Whole_Card_Free_Pointer(Card_Device &device) {
  // Opens the device. Only a block device or an image file has a size, so any other device is
  // refused here.
  const std::optional<std::uint64_t> size = device.Card_Size();
  if (!size)
    Fatal_Error("the size of the flash card at '" + device.device_path() +
                "' is not known, so '-X' cannot make up a header for it");
  if (*size < megabyte)
    Fatal_Error("the device at '" + device.device_path() + "' holds " + std::to_string(*size) +
                    " bytes, less than 1 MB, so '-X' makes up no header for it",
                "is '" + device.device_path() +
                    "' the card? Nothing was written; a card image is made as large as the card it stands for");
  if (*size > Card_Header::highest_free_pointer)
    Warning("the flash card at '" + device.device_path() + "' holds " + std::to_string(*size) +
            " bytes, but card addresses end at 4 GB: the made-up header covers the first " +
            std::to_string(Card_Header::highest_free_pointer) + " bytes only");
  // Clamped to the highest free pointer, then rounded down to whole sectors: 1,000,000,100 bytes
  // gives 1,000,000,000.
  const std::uint64_t usable = std::min<std::uint64_t>(*size, Card_Header::highest_free_pointer);
  return static_cast<std::uint32_t>(usable / card_sector_size * card_sector_size);
}
} // namespace

Card_Header::Card_Header(Card_Device &device, std::uint32_t address, std::uint32_t size, Made_Up_Header fake,
                         bool over_foreign)
    : device_(device), address_(address), size_(std::max(size, minimum_header_size)) {
  std::vector<std::uint8_t> sector(size_);
  device_.Read(address_, sector.data(), size_);
  fields_ = Decode_Header_Sector(sector);
  // A signed header is kept as read and stays clean, so nothing below applies to it.
  if (fields_.Signed())
    return;
  // Foreign contents are looked for only when the header is at address 0, and object traces only
  // when no foreign contents were found, so the notes below name at most one of them.
  const std::string foreign = address_ == 0 ? Foreign_Contents(device_) : "";
  // A card whose header sector alone was lost still holds its objects:
  // --recover brings the header back, a made-up one discards them.
  const std::string traces = address_ == 0 && foreign.empty() ? Card_Traces(device_) : "";
  const std::string option = fake == Made_Up_Header::one_megabyte ? "'-x'" : "'-X'";
  // The note names the first case that applies: foreign contents, then traces of a lost header,
  // then advice for a blank card.
  if (fake == Made_Up_Header::none)
    Fatal_Error("Flash card global header has wrong signature",
                !foreign.empty() ? "sector 0 holds " + foreign + ": is '" + device_.device_path() +
                                       "' the card? '-f -X --yes' would make a card of it and destroy what it holds"
                : !traces.empty()
                    ? "the device holds " + traces +
                          " whose header sector was lost: '--recover' rebuilds its header and catalogue (it writes "
                          "only with '--yes'); '-f -X' would discard the objects"
                    : "a blank or new card gets a header with '-f -X' (as large as the device) or '-f -x' "
                      "(1 MB); either discards whatever the device holds");
  // A blank sector 0 (a new image, a wiped card) is what '-X' is for: it
  // needs no warning. Anything else there is worth a word.
  const bool blank = std::all_of(sector.begin(), sector.end(), [](std::uint8_t byte) { return byte == 0; });
  // Only a blank sector under '-X' goes without this warning, and '-x' always warns.
  if (!(blank && fake == Made_Up_Header::whole_card))
    Warning("Flash card global header has wrong signature");
  // Without '--yes' the run stops here, before anything is changed or written.
  if (!foreign.empty() && !over_foreign)
    Fatal_Error("sector 0 holds " + foreign + ", so " + option + " makes up no header over it",
                "is '" + device_.device_path() + "' the card? Nothing was written; with '--yes' as well, " + option +
                    " makes up the header all the same and destroys what sector 0 holds");
  if (!traces.empty() && !over_foreign)
    Fatal_Error("the device holds " + traces + ", so " + option + " makes up no header over it",
                "its header sector was lost: '--recover' rebuilds its header and catalogue (it writes only with "
                "'--yes'). Nothing was written; with '--yes' as well, " +
                    option + " makes up the header all the same and discards the objects");
  // '-X' covers the whole device, so nothing needs formatting again.
  if (fake == Made_Up_Header::whole_card) {
    fields_.free_pointer = Whole_Card_Free_Pointer(device_);
    std::cout << "\n!! Making up a header for a " << Card_Size_Text(fields_.free_pointer) << " MMC due to '-X' !!"
              << std::endl;
  } else {
    fields_.free_pointer = fake_free_pointer;
    std::cout << "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n"
              << "!! Don't forget to reformat with VOLPREP before any real use !!" << std::endl;
  }
  // Dirty and with no entries, so that the commit writes the made-up header in place of what the
  // sector held.
  fields_.signature = card_signature;
  dirty_ = true;
  fields_.entry_count = 0;
}

void Card_Header::Set_Entry_Count(std::uint32_t count) {
  // Marks the header dirty only on a real change, so setting the value it already holds adds no
  // header write to the commit.
  if (count != fields_.entry_count)
    dirty_ = true;
  fields_.entry_count = count;
}

void Card_Header::Set_Free_Pointer(std::uint32_t pointer) {
  if (pointer != fields_.free_pointer)
    dirty_ = true;
  fields_.free_pointer = pointer;
}

void Card_Header::Write_Sector(Card_Device &device, std::uint32_t entry_count, std::uint32_t free_pointer) {
  std::cout << "\n- Flushing flash card global header" << std::endl;
  const std::vector<std::uint8_t> sector = Encode_Header_Sector(entry_count, free_pointer);
  // Writes only the header bytes at the header address, then syncs so the header is on stable
  // storage before the progress line reports it.
  device.Write(header_address, sector.data(), header_size);
  device.Sync();
  std::cout << "- Flushing done" << std::endl;
}

void Create_Card_Image(const std::string &path, std::uint64_t size) {
  // symlink_status treats a symbolic link itself as existing, even when it dangles, so no link is
  // followed and written through.
  if (std::error_code error; std::filesystem::exists(std::filesystem::symlink_status(Host_Path(path), error)))
    Fatal_Error("file '" + path + "' exists already: --create makes a new card image, and never over a file",
                "name a new file; an existing image gets an empty card header with '-f -X' (which discards what "
                "it holds)");
  // The header never claims more than the 32-bit range, even when the image file is made larger.
  const auto free_pointer = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Card_Header::highest_free_pointer));
  Host_Output_File image(path, Host_Output_File::New_File{});
  image.Write(Encode_Header_Sector(0, free_pointer).data(), Card_Header::header_size);
  const std::vector<std::uint8_t> zeros(megabyte, 0);
  // Fills the rest with zeros in 1 MB pieces, the last one shortened to end at size. A size not
  // above the header size writes the header alone.
  for (std::uint64_t written = Card_Header::header_size; written < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - written));
    image.Write(zeros.data(), count);
    written += count;
  }
  image.Finish();
}
