#include "script/command_extract.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "ondrel/fs/fs_drive.h"
#include "script/catalogue_operations.h"
#include "script/disc_image_preparation.h"
#include "script/known_fs_table.h"
#include "services/host_files.h"

Command_Extract::Command_Extract(Script_Line &line) : Command(line) {
  const Object_Kind kind = Expect_Object_Type();
  if (kind == Object_Kind::DFS_Disc || kind == Object_Kind::ADFS_Disc) {
    options_.interlaced = Expect_Keyword("lacing indicator", {"N", "I"}) == 2;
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

void Command_Extract::Update(Card_Run &run) { found_ = &Find_Entry(run.current_catalogue, *entry, line()); }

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
    // The fixed geometry puts each track where a full-size image has it: of
    // any other size, tracks are lost or left as filler.
    if (length != full_size)
      Line_Warning(Kind_Text(*found_, false) + " '" + Printable_Name(found_->name) + "' is not a full-size image (" +
                   std::to_string(length) + " bytes, not " + std::to_string(full_size) +
                   "): its interlaced copy is incomplete");
    // No track lies beyond the full size on either side, so only that much
    // is read and converted; the rest of a larger object's copy is filler.
    const std::uint32_t converted = std::min(length, full_size);
    std::vector<std::uint8_t> stored(converted);
    run.device.Read_Object(found_->address, converted, {Data_Piece::Memory(stored.data(), converted)});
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
