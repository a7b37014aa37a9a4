#include "script/command_new.h"

#include <ctime>
#include <iostream>
#include <random>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/object_space.h"
#include "script/catalogue_operations.h"
#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"

namespace {

// A DFS disc is stored side after side; each side is a drive of its own.
constexpr std::uint32_t dfs_side_size = ondrel::CDFS_Drive::maximum_bytes;

// Appends one memory piece per part of the new empty drive, in ascending
// start order, and then the fill up to side_size. The parts lie back to back
// from sector 0, so the pieces make the whole image. The part copies go to
// blocks, which must outlive the pieces.
void Add_Drive_Pieces(const ondrel::CFS_Drive &drive, std::uint32_t side_size,
                      std::vector<std::vector<std::uint8_t>> &blocks, std::vector<Data_Piece> &pieces) {
  std::uint32_t sum = 0;
  for (std::int32_t ordinal = 1;; ++ordinal) {
    std::optional<std::vector<std::uint8_t>> part = drive.copy_part(ordinal);
    if (!part)
      break;
    blocks.push_back(std::move(*part));
    const std::vector<std::uint8_t> &block = blocks.back();
    pieces.push_back(Data_Piece::Memory(block.data(), static_cast<std::uint32_t>(block.size())));
    sum += static_cast<std::uint32_t>(block.size());
  }
  pieces.push_back(Data_Piece::Fill(ondrel::disc_fill_byte, side_size - sum));
}

// The disc identifier of a new ADFS disc: the generator is seeded anew with
// the time in seconds for every disc, so discs made in the same second share
// their identifier.
std::uint32_t New_Disc_Identifier() {
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
  return generator() & 0xFFFF;
}

} // namespace

Command_New::Command_New(Script_Line &line) : Command(line) {
  const Object_Kind kind = Expect_Object_Type();
  if (kind != Object_Kind::DFS_Disc && kind != Object_Kind::ADFS_Disc)
    Line_Error("object type for NEW may only be DFS DISC or ADFS DISC");
  std::unique_ptr<Catalogue_Entry> created = Make_Entry(kind);
  created->name = Expect_Object_Name(name_field_size);
  const std::uint32_t size = Expect_Size("disc size");
  if (kind == Object_Kind::ADFS_Disc) {
    if (size < adfs_smallest || size > adfs_largest)
      Line_Error("new ADFS disc size is limited to 2K - 512M");
    disc_format_ = Disc_Format::adfs;
  } else {
    if (size < dfs_smallest || size > dfs_largest)
      Line_Error("new DFS disc size is limited to 1K - 400K");
    disc_format_ = Disc_Format::dfs;
  }
  disc_size_ = size;
  created->size = size;
  new_entry_ = created.get();
  second_entry = std::move(created);
  Expect_End();
}

void Command_New::Update(Card_Run &run) {
  Ensure_Absent(run.new_catalogue, *second_entry, line());
  run.new_space.Place_Object(run.new_catalogue, std::move(second_entry));
}

void Command_New::Execute(Card_Run &run) {
  std::cout << "Creating " << Kind_Text(*new_entry_, false) << new_entry_->Describe(" '%nms'") << std::endl;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<Data_Piece> pieces;
  if (disc_format_ == Disc_Format::dfs) {
    for (std::uint32_t remaining = disc_size_; remaining != 0;) {
      const std::uint32_t side = std::min(remaining, dfs_side_size);
      const ondrel::CDFS_Drive drive(side / ondrel::fs_sector_size, "", 0);
      Add_Drive_Pieces(drive, side, blocks, pieces);
      remaining -= side;
    }
  } else {
    const ondrel::CADFS_Drive drive(disc_size_ / ondrel::fs_sector_size, New_Disc_Identifier(), 0);
    Add_Drive_Pieces(drive, disc_size_, blocks, pieces);
  }
  run.new_space.Write_Object(*new_entry_, pieces);
}
