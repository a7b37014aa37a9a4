// Editing the files of a DFS drive in place, as the DFS itself does: the
// catalogue's 31 entries kept in order of start sector from the highest
// down, names of up to 7 characters in a one-character directory, a new
// file in the first run of free sectors large enough from the start of the
// drive, and the catalogue's cycle number counting each write.
#ifndef ONDREL_FS_DFS_EDIT_H
#define ONDREL_FS_DFS_EDIT_H

#include "ondrel/fs/dfs_drive.h"
#include "ondrel/fs/disc_edit.h"

#include <memory>

namespace ondrel {

class CDFS_Editor : public CDisc_Editor {
public:
  static constexpr std::size_t max_name = 7;
  static constexpr std::size_t max_title = 12;
  static constexpr std::uint32_t max_length = 0x3FFFF; // 18 bits

  // An editor of the drive at the start of image (one side of a disc). The
  // drive is checked; an image shorter than the drive's declared size is
  // edited in the sectors it holds.
  explicit CDFS_Editor(std::span<std::uint8_t> image);

  std::vector<Disc_File> files() override;
  std::string full_name(const std::string &name) const override;
  Edit_Result write_file(const New_Disc_File &file, bool force) override;
  Edit_Result remove(const std::string &pattern, bool force) override;
  Edit_Result rename(const std::string &from, const std::string &to, bool force) override;
  Edit_Result set_locked(const std::string &pattern, bool locked) override;
  Edit_Result set_title(const std::string &title) override;
  Edit_Result set_boot_option(std::uint32_t option) override;
  Edit_Result make_directory(const std::string &path) override;
  Edit_Result compact() override;
  std::string name_from_host(const std::string &host_name) const override;
  Edit_Room room() override;

private:
  struct Name {
    char directory = '$';
    std::string name;
  };
  // The directory and name of a name; bad_name or name_too_long. Wildcards
  // only where allowed.
  Edit_Error parse(const std::string &text, bool wildcards, Name &name) const;
  // The catalogue entry of the file of that name; -1 when none.
  std::int32_t find(const Name &name);
  // The runs of free sectors between sector 2 and the end of the drive (or
  // of the image), the file of entry except (if any) counted as free.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> free_runs(std::int32_t except);
  Edit_Room room_for(std::uint32_t sectors, std::int32_t except);
  void store_catalogue();

  std::unique_ptr<CDFS_Drive> drive_;
};

} // namespace ondrel

#endif
