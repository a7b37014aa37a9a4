// Editing the files of an ADFS drive (old map) in place, as ADFS itself
// does: directories of 47 entries kept in the order of their names, names
// of up to 10 characters, a new file or directory in the first region of
// the free space map large enough, the map's checksums and each
// directory's master sequence number (at both its ends) kept up to date.
#ifndef ONDREL_FS_ADFS_EDIT_H
#define ONDREL_FS_ADFS_EDIT_H

#include "ondrel/fs/adfs_drive.h"
#include "ondrel/fs/disc_edit.h"

#include <memory>

namespace ondrel {

class CADFS_Editor : public CDisc_Editor {
public:
  static constexpr std::size_t max_name = 10;
  static constexpr std::size_t max_title = 19;

  // An editor of the drive at the start of image. The drive is checked; an
  // image shorter than the drive's size counts as missing data.
  explicit CADFS_Editor(std::span<std::uint8_t> image);

  std::vector<Disc_File> files() override;
  std::string full_name(const std::string &name) const override;
  Edit_Result write_file(const New_Disc_File &file, bool force) override;
  Edit_Result remove(const std::string &pattern, bool force) override;
  Edit_Result rename(const std::string &from, const std::string &to, bool force) override;
  Edit_Result set_locked(const std::string &pattern, bool locked) override;
  // The title of the root directory.
  Edit_Result set_title(const std::string &title) override;
  Edit_Result set_boot_option(std::uint32_t option) override;
  Edit_Result make_directory(const std::string &path) override;
  Edit_Result compact() override;
  std::string name_from_host(const std::string &host_name) const override;
  Edit_Room room() override;

protected:
  // Component by component: "*" does not reach across a ".".
  bool name_matches(const std::string &pattern, const std::string &name) const override;

private:
  // Where a full path leads: its directory and the entry there (-1 when the
  // last name is not there).
  struct Place {
    CADFS_Directory *directory = nullptr;
    std::int32_t slot = -1;
    std::string leaf;
  };
  // not_found when a directory on the way is missing (or is a file); with
  // check_names, bad_name or name_too_long for a name that could not be
  // made (names already on the disc are found as they are).
  Edit_Error locate(const std::string &path, Place &place, bool check_names);
  void store_header();
  void store_directory(CADFS_Directory &directory);
  Edit_Room room_of(CADFS_Header &map, std::uint32_t sectors);

  std::unique_ptr<CADFS_Drive> drive_;
};

} // namespace ondrel

#endif
