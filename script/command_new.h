// NEW: creates an empty, freshly formatted DFS or ADFS disc image of a chosen
// size directly on the card.
#ifndef TESKUIO_SCRIPT_COMMAND_NEW_H
#define TESKUIO_SCRIPT_COMMAND_NEW_H

#include <cstdint>

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/dfs_drive.h"
#include "script/command.h"
#include "media/disc_image_preparation.h"

class Command_New : public Command {
public:
  // A new DFS disc has one or two sides, each a drive of its own; a new ADFS
  // disc is one drive.
  static constexpr std::uint32_t dfs_smallest = 1024;
  static constexpr std::uint32_t dfs_largest = 2 * ondrel::CDFS_Drive::maximum_bytes;
  static constexpr std::uint32_t adfs_smallest = 2048;
  static constexpr std::uint32_t adfs_largest = static_cast<std::uint32_t>(ondrel::CADFS_Drive::maximum_bytes);

  // Parses the object type, name and size after the word NEW.
  explicit Command_New(Script_Line &line);

  void Update(Card_Run &run) override;
  // Writes the new disc image: the structures of a new empty drive (one per
  // DFS side), the rest filled with the disc fill byte, streamed to the card without
  // building the whole image in memory.
  void Execute(Card_Run &run) override;
  std::uint32_t New_Object_Size() const override { return disc_size_; }

  const Catalogue_Entry &new_entry() const { return *new_entry_; }

private:
  Catalogue_Entry *new_entry_ = nullptr; // owned by second_entry, then by the new catalogue
  std::uint32_t disc_size_ = 0;
  Disc_Format disc_format_ = Disc_Format::dfs;
};

#endif
