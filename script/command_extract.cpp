#include "script/command_extract.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "ondrel/fs/fs_drive.h"
#include "script/card_output.h"
#include "script/catalogue_operations.h"
#include "media/disc_image_preparation.h"
#include "media/known_fs_table.h"
#include "media/stored_disc.h"
#include "services/host_files.h"

Command_Extract::Command_Extract(Script_Line &line) : Command(line) {
  const Object_Kind kind = Expect_Object_Type();
  if (kind == Object_Kind::DFS_Disc || kind == Object_Kind::ADFS_Disc) {
    options_.interlaced = Expect_Keyword("lacing indicator", {"N", "I"}, Lacing_Meaning) == 2;
    disc_format_ = static_cast<std::int32_t>(kind == Object_Kind::DFS_Disc ? Disc_Format::dfs : Disc_Format::adfs);
  }
  entry = Read_Object_Pattern(line, kind);
  // The names of numbered objects take no part in the search; they are set
  // as ADD sets them.
  if (kind == Object_Kind::FS)
    entry->name = Known_FS_Name(entry->subtype);
  else if (kind == Object_Kind::UE)
    entry->name = "UE #" + std::to_string(entry->subtype);
  host_file_ = Expect_File_Name(false).name;
  Expect_End();
}

namespace {

// How many bytes of an object of this length its interlaced copy lacks:
// each track is copied as far as it lies inside both the object (side
// after side) and the copy (interlaced), and nothing beyond the full
// interlaced size is copied at all.
std::uint64_t Bytes_Lost_By_Interlacing(Disc_Format format, std::uint32_t length) {
  const Disc_Geometry &geometry = Geometry_Of(format);
  const auto inside = [&](std::uint64_t position, std::uint64_t end) {
    return position >= end ? std::uint64_t{0} : std::min<std::uint64_t>(end - position, geometry.track_size);
  };
  const std::uint64_t source_end = std::min(length, geometry.interlaced_size);
  std::uint64_t copied = 0;
  for (std::uint64_t k = 0; k < 2u * geometry.tracks_per_side; ++k) {
    const std::uint64_t side_after_side = (k % 2) * geometry.side_size + (k / 2) * geometry.track_size;
    copied += std::min(inside(side_after_side, source_end), inside(k * geometry.track_size, length));
  }
  return length - copied;
}

} // namespace

void Command_Extract::Update(Card_Run &run) {
  found_ = &Find_Entry(run.current_catalogue, *entry, line());
  Refuse_Card_As_Output(line(), host_file_, run.device);
}

void Command_Extract::Execute(Card_Run &run) {
  std::cout << "Extracting " << Kind_Text(*found_, false) << found_->Describe(" '%nms'") << std::endl;
  const std::uint32_t length = found_->Data_Length();
  if (disc_format_ == 0 || !options_.interlaced) {
    if (length == 0)
      Host_Output_File(host_file_).Finish(); // Read_Object makes no file for no bytes
    else
      run.device.Read_Object(found_->address, length, {Data_Piece::File(host_file_, length)});
  } else {
    const auto format = static_cast<Disc_Format>(disc_format_);
    const std::uint32_t full_size = Geometry_Of(format).interlaced_size;
    // No track lies beyond the full size on either side, so only that much
    // is read and converted; the rest of a larger object's copy is filler.
    const std::uint32_t converted = std::min(length, full_size);
    std::vector<std::uint8_t> stored(converted);
    run.device.Read_Object(found_->address, converted, {Data_Piece::Memory(stored.data(), converted)});
    // A double-sided disc stored with its sides shrunk has side 1 right
    // after side 0: its copy puts each side at its own place.
    if (const std::optional<Stored_Sides> sides = Stored_Two_Sides(format, stored)) {
      const std::vector<std::uint8_t> interlaced = Interlaced_Sides(format, stored, *sides);
      Host_Output_File file(host_file_);
      file.Write(interlaced.data(), interlaced.size());
      file.Finish();
      Sync_Directory_Of(host_file_);
      return;
    }
    // The fixed geometry puts each track where a full-size image has it: of
    // another size, tracks may be lost.
    if (const std::uint64_t lost = Bytes_Lost_By_Interlacing(format, length); lost != 0)
      Line_Warning(Kind_Text(*found_, false) + " '" + Printable_Name(found_->name) + "' is not a full-size image (" +
                   std::to_string(length) + " bytes, not " + std::to_string(full_size) +
                   "): its interlaced copy is incomplete, " + std::to_string(lost) + " of its bytes are not in it");
    std::vector<std::uint8_t> interlaced(converted);
    Convert_Interlace(Interlace_Direction::interlace, format, stored, interlaced);
    Host_Output_File file(host_file_);
    file.Write(interlaced.data(), interlaced.size());
    const std::vector<std::uint8_t> filler(std::min(length - converted, Card_Device::transfer_buffer_size),
                                           ondrel::disc_fill_byte);
    for (std::uint32_t left = length - converted; left != 0;) {
      const std::uint32_t k = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(filler.size()));
      file.Write(filler.data(), k);
      left -= k;
    }
    file.Finish();
  }
  Sync_Directory_Of(host_file_);
}
