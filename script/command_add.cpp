/*
 * Parses an ADD line into a new catalogue entry and later writes the object's bytes onto the card.
 * The constructor reads the operands for the object kind, checks sizes, and records where the data
 * comes from: source_kind_, host_file_, gzipped_, and, for processed disc images, the image
 * already built in prepared_. Update refuses a duplicate in the new catalogue and passes the entry
 * on through Place_Object. Execute gathers the data as pieces from the host file, a converted
 * buffer or a prepared image, and writes them. Because Execute reads the host file again, a size
 * that no longer matches the plan ends the run with a fatal error.
 */
#include "script/command_add.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/object_space.h"
#include "script/catalogue_operations.h"
#include "services/host_files.h"
#include "services/messages.h"
#include "ondrel/fs/fs_drive.h"
#include "services/make_string.h"
#include "media/disc_image_preparation.h"
#include "media/gzip_stream.h"
#include "media/known_fs_table.h"
#include "media/uef_tape.h"

namespace {

// File lengths are kept in 24 bits on the card.
constexpr std::uint32_t file_length_limit = 0x1000000;

// Only DFS and ADFS image sources reach this, so every source other than a DFS image maps to ADFS.
Disc_Format Format_Of(Add_Source source) {
  return source == Add_Source::dfs_image ? Disc_Format::dfs : Disc_Format::adfs;
}

// The object data of one run differs from what was planned when the line was
// read only when the host file changed in between.
[[noreturn]] void File_Changed(const std::string &name) {
  Fatal_Error("file '" + name + "' changed while the run was in progress");
}

} // namespace

Command_Add::Command_Add(Script_Line &line) : Command(line) {
  const Object_Kind kind = Expect_Object_Type();
  // MEDIUM only serves to name an existing disc or tape. ADD must say which medium, so it is
  // refused before any other operand is read.
  if (kind == Object_Kind::Medium)
    Line_Error("object type for ADD may not be MEDIUM",
               "MEDIUM stands for any disc or tape where an object on the card is named; ADD says what the new one "
               "is: DFS DISC, ADFS DISC, ZIRVA DISC or TAPE");
  std::unique_ptr<Catalogue_Entry> created = Make_Entry(kind);
  Host_File_Name file;
  // Each case reads the rest of its operands in order and sets created->size, the byte count that
  // New_Object_Size reports when the object is placed.
  switch (kind) {
  case Object_Kind::FS:
    file = Read_FS(*created);
    break;
  case Object_Kind::Tool:
  case Object_Kind::ZIRVA_Disc:
    created->name = Expect_Object_Name(name_field_size);
    file = Expect_File_Name(true);
    created->size = file.size;
    break;
  case Object_Kind::DFS_Disc:
  case Object_Kind::ADFS_Disc: {
    // Keyword positions count from 1, so 2 means I: the image is interlaced. The choice goes into
    // this command's own copy of the options, not the global one.
    options_.interlaced = Expect_Keyword("lacing indicator", {"N", "I"}, Lacing_Meaning) == 2;
    created->name = Expect_Object_Name(name_field_size);
    file = Expect_File_Name(true);
    source_kind_ = kind == Object_Kind::DFS_Disc ? Add_Source::dfs_image : Add_Source::adfs_image;
    // This runs after source_kind_ is set, because Prepare_Image takes the disc format from it.
    created->size = Prepare_Image(line, file.name);
    break;
  }
  case Object_Kind::Tape:
    created->name = Expect_Object_Name(name_field_size);
    file = Expect_File_Name(true);
    Read_Tape(*created, file);
    break;
  case Object_Kind::UE: {
    const std::uint8_t number = Expect_Number("UE number");
    file = Expect_File_Name(true);
    // The file must hold exactly one UE block; a larger or smaller file is refused, never padded
    // or cut.
    if (file.size != ue_block_size)
      Line_Error("UE file size should be exactly 4K", "'" + file.name + "' holds " + std::to_string(file.size) +
                                                          " bytes; a UE block holds " + std::to_string(ue_block_size));
    created->subtype = number;
    // The name is built from the number: number 7 gives 'UE #7'.
    created->name = "UE #" + std::to_string(number);
    created->size = ue_block_size;
    break;
  }
  case Object_Kind::File: {
    auto &file_entry = static_cast<Catalogue_Entry_File &>(*created);
    file_entry.name = Expect_Object_Name(file_name_limit);
    file_entry.load_address = Expect_File_Address("load address");
    file_entry.exec_address = Expect_File_Address("exec address");
    file = Expect_File_Name(true);
    // The limit is 0x1000000, one more than the largest 24-bit length, so a file of exactly 16M
    // bytes is refused.
    if (file.size >= file_length_limit)
      Line_Error("file size should be less than 16M");
    file_entry.file_length = file.size;
    // The exact length goes into file_length, while the space taken on the card is rounded up to
    // whole sectors.
    file_entry.size = static_cast<std::uint32_t>(Round_Up_To_Sector(file.size));
    break;
  }
  case Object_Kind::Medium:
  case Object_Kind::Unknown:
    break;
  }
  // new_entry_ keeps a plain pointer because Update moves the owning pointer away. New_Object_Size
  // and Execute reach the entry through it afterwards.
  host_file_ = file.name;
  new_entry_ = created.get();
  second_entry = std::move(created);
  // Expect_End runs last, so any operand left over after a complete set is refused.
  Expect_End();
}

std::uint16_t Command_Add::Expect_File_Address(const std::string &what) {
  const std::uint32_t address = Expect_Address(what);
  // Only the low 16 bits are kept. For example, 1F1900 is stored as 1900, and the warning shows
  // both values.
  const auto kept = static_cast<std::uint16_t>(address);
  if (address != kept) {
    char given[16], stored[16];
    std::snprintf(given, sizeof given, "%06X", static_cast<unsigned>(address));
    std::snprintf(stored, sizeof stored, "%04X", static_cast<unsigned>(kept));
    ::Line_Warning(line(), what + " " + given + " is stored as " + stored + ": its high bits are dropped",
                 "the card keeps 16 bits of a file's load and exec addresses; writing " + std::string(stored) +
                     " says the same without this warning");
  }
  return kept;
}

Host_File_Name Command_Add::Read_FS(Catalogue_Entry &created) {
  // FS number 0 asks for the number to be detected from the ROM.
  const std::uint32_t specified = Expect_Number("FS number");
  const Host_File_Name file = Expect_File_Name(true);
  // Another ROM, or a program, of any size goes on the card as a tool.
  const auto wrong_size = [&](std::size_t size) {
    Line_Error("FS file size should be exactly 16K",
               "'" + file.name + "' holds " + std::to_string(size) + " bytes; a filing-system ROM image holds " +
                   std::to_string(fs_rom_size) + ". Another ROM or a program goes on the card as a tool: ADD TOOL " +
                   "<name> " + file.name);
  };
  // The size is checked twice: once as reported when the name was read, then again on the bytes
  // actually read, which differ if the file changed in between.
  if (file.size != fs_rom_size)
    wrong_size(file.size);
  const std::vector<std::uint8_t> image = Read_Host_File(file.name);
  if (image.size() != fs_rom_size)
    wrong_size(image.size());
  const std::uint32_t detected = Recognise_FS_Rom(image);
  std::uint32_t number = specified;
  if (specified != 0) {
    // A given number is kept unless FS_Rom_Mismatch finds it at odds with the detected one.
    if (FS_Rom_Mismatch(specified, detected)) {
      auto &message = Make_String.Begin_Message();
      message << "FS number incorrect (specified " << specified << ", detected " << detected << ")";
      Line_Error(Make_String.Take_Text());
    }
  } else {
    if (detected == 0) {
      // The note suggests the lowest number, counting up from 1, that no known filing system uses.
      std::uint32_t free_number = 1;
      while (Is_Known_FS_Number(free_number))
        ++free_number;
      Line_Error("FS file not recognized as any known FS",
                 "FS 0 asks Teskuio to recognise the ROM among the filing systems it knows ('--help' lists them); "
                 "a ROM it does not know goes on the card under a number that none of them has, e.g. 'ADD FS " +
                     std::to_string(free_number) + " " + file.name + "'");
    }
    number = detected;
  }
  created.subtype = static_cast<std::uint8_t>(number);
  created.name = Known_FS_Name(number);
  created.size = fs_rom_size;
  return file;
}

std::uint32_t Command_Add::Prepare_Image(const Script_Line &line, const std::string &name) {
  // With shrinking, blowing up or compaction, the image is built now and kept until Execute.
  // Otherwise it is only planned now and built in Execute.
  const bool processing = options_.shrink || options_.blowup || options_.compact;
  Prepared_Disc_Image prepared = Prepare_Disc_Image(line, name, Format_Of(source_kind_), options_,
                                                    processing ? Prepare_Mode::plan_and_build : Prepare_Mode::plan);
  if (!processing)
    return prepared.size;
  // The image waits in memory until it is written, without the fill bytes
  // it ends with, which are written as such.
  if (prepared.image) {
    std::vector<std::uint8_t> &image = *prepared.image;
    // The search from the end finds the last byte that is not fill, and its base() points one past
    // it. The erase therefore keeps everything up to that byte, and an image made only of fill
    // becomes empty.
    const auto last =
        std::find_if(image.rbegin(), image.rend(), [](std::uint8_t b) { return b != ondrel::disc_fill_byte; });
    image.erase(last.base(), image.end());
    // This releases the memory of the cut tail while the image waits for Execute.
    image.shrink_to_fit();
  }
  prepared_ = std::move(prepared);
  return prepared_->size;
}

Tape_File_Conversion Command_Add::Tape_Data(const std::string &name, bool size_only) const {
  Tape_File_Conversion converted = Convert_Tape_File(name, size_only);
  // Each fault case ends in Line_Error, which does not return, so the cases need no break.
  switch (converted.fault) {
  case Tape_File_Fault::none:
    break;
  case Tape_File_Fault::unrecognised:
    Line_Error("tape file contents not recognized",
               "a tape is a UEF file (gzip-compressed or not) or raw tape data, which begins with '*'");
  case Tape_File_Fault::too_large:
    Line_Error("tape file '" + name + "' holds more than " + std::to_string(tape_data_limit >> 20) +
                   "M of tape data, more than a tape object may hold",
               "split the tape into smaller tapes, or add it as a FILE");
  case Tape_File_Fault::gzip_corrupt:
    Line_Error("gzip-compressed tape file '" + name + "' is corrupt");
  case Tape_File_Fault::gzip_truncated:
    Line_Error("gzip-compressed tape file '" + name + "' is truncated");
  case Tape_File_Fault::gzip_too_large:
    Line_Error("gzip-compressed tape file '" + name + "' unpacks to more than " +
               std::to_string(gzip_output_limit >> 20) + "M");
  }
  return converted;
}

void Command_Add::Warn_If_Grown(std::uint32_t length) const {
  // Only growth is reported. A size that cannot be queried, or one no larger than the planned
  // length, returns quietly. In either case only the planned length is copied.
  const std::optional<std::uintmax_t> now = Query_Full_File_Size(host_file_);
  if (!now || *now <= length)
    return;
  Line_Warning("file '" + host_file_ + "' grew from " + std::to_string(length) + " to " + std::to_string(*now) +
               " bytes while the run was in progress, its first " + std::to_string(length) + " bytes are stored");
}

void Command_Add::Read_Tape(Catalogue_Entry &created, const Host_File_Name &file) {
  // With size_only the conversion gives the size and format flags without keeping the data.
  // Execute converts gzipped and UEF tapes again.
  const Tape_File_Conversion converted = Tape_Data(file.name, true);
  gzipped_ = converted.gzipped;
  source_kind_ = converted.uef ? Add_Source::uef_tape : Add_Source::raw_tape;
  if (converted.truncated)
    Line_Warning("tape file ends inside a chunk, which is ignored");
  created.size = converted.size;
}

std::uint32_t Command_Add::New_Object_Size() const { return new_entry_->size; }

// The check runs against the new catalogue, so an object added earlier in the same run already
// counts as taken.
void Command_Add::Update(Card_Run &run) {
  Ensure_Absent(run.new_catalogue, *second_entry, line());
  // second_entry is moved out here, so this can run only once per command; new_entry_ still points
  // at the entry.
  run.new_space.Place_Object(run.new_catalogue, std::move(second_entry));
}

void Command_Add::Execute(Card_Run &run) {
  Catalogue_Entry &added = *new_entry_;
  std::cout << "Adding " << Kind_Text(added, false) << added.Describe(" '%nms'") << std::endl;

  std::vector<Data_Piece> pieces;
  // Buffers the pieces point into; they live until the object is written.
  std::vector<std::uint8_t> data;
  switch (source_kind_) {
  case Add_Source::plain_file:
    Warn_If_Grown(added.Data_Length());
    pieces.push_back(Data_Piece::File(host_file_, added.Data_Length()));
    break;
  case Add_Source::raw_tape:
    // An uncompressed raw tape is its own data and is copied straight from the file. A gzipped one
    // falls through and is unpacked like a UEF tape.
    if (!gzipped_) {
      Warn_If_Grown(added.Data_Length());
      pieces.push_back(Data_Piece::File(host_file_, added.Data_Length()));
      break;
    }
    [[fallthrough]];
  case Add_Source::uef_tape: {
    // Converted again, into the one buffer it is written from.
    Tape_File_Conversion converted = Convert_Tape_File(host_file_, false, added.size);
    // The planned size is passed in, and a fault or any other size means the file changed after
    // the line was read.
    if (converted.fault != Tape_File_Fault::none || converted.size != added.size)
      File_Changed(host_file_);
    data = std::move(converted.data);
    pieces.push_back(Data_Piece::Memory(data.data(), static_cast<std::uint32_t>(data.size())));
    break;
  }
  case Add_Source::dfs_image:
  case Add_Source::adfs_image: {
    // A processed image was made while the line was read; any other is
    // made now.
    Prepared_Disc_Image prepared =
        prepared_ ? std::move(*prepared_)
                  : Prepare_Disc_Image(line(), host_file_, Format_Of(source_kind_), options_, Prepare_Mode::build);
    // The optional is reset after the move, so the moved-from image is not kept.
    prepared_.reset();
    if (prepared.size != added.size)
      File_Changed(host_file_);
    const std::uint32_t before = prepared.size_before, after = prepared.size;
    if (after < before)
      std::cout << "<shrunk from " << before << " to " << after << " bytes, " << before - after << " less>"
                << std::endl;
    else if (after > before)
      std::cout << "<blown up from " << before << " to " << after << " bytes, " << after - before << " more>"
                << std::endl;
    if (prepared.image) {
      data = std::move(*prepared.image);
      const auto held = static_cast<std::uint32_t>(data.size());
      // An image made only of fill holds no bytes and gets just a fill piece.
      if (held != 0)
        pieces.push_back(Data_Piece::Memory(data.data(), held));
      // The trailing fill cut off in Prepare_Image comes back as a fill piece: 204800 bytes
      // planned with 153600 held adds 51200 bytes of fill.
      if (held < after)
        pieces.push_back(Data_Piece::Fill(ondrel::disc_fill_byte, after - held));
    } else {
      // An unprocessed image is copied from the host file at its current size and padded with fill
      // up to the planned size. A file now larger than planned counts as changed, which also keeps
      // after - exact from wrapping.
      const std::uint32_t exact = Host_File_Size(host_file_);
      if (exact > after)
        File_Changed(host_file_);
      pieces.push_back(Data_Piece::File(host_file_, exact));
      pieces.push_back(Data_Piece::Fill(ondrel::disc_fill_byte, after - exact));
    }
    break;
  }
  }
  // All pieces point into data, the host file or fill, and data stays alive until this write
  // returns.
  run.new_space.Write_Object(added, pieces);
}
