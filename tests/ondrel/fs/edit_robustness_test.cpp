#include <gtest/gtest.h>

#include <random>

#include "ondrel/fs/adfs_edit.h"
#include "ondrel/fs/dfs_edit.h"
#include "ondrel/fs/edit_support.h"
#include "support/disc_images.h"

using namespace ondrel;
using namespace disc_images;
using edit_support::Apply;

namespace {

// Every operation on the editor of image: none may crash or reach outside
// the image, whatever its bytes, and each reports what it changed.
template <class Editor>
void Every_Operation(Bytes &image) {
  const std::vector<std::function<Edit_Result(Editor &)>> operations = {
      [](Editor &e) { return e.write_file({"$.NEW", 0x1900, 0x8023, true, pattern(700, 1)}, false); },
      [](Editor &e) { return e.write_file({"$.A", 0, 0, false, pattern(300, 2)}, true); },
      [](Editor &e) { return e.remove("*", true); },
      [](Editor &e) { return e.rename("$.B", "$.Q", true); },
      [](Editor &e) { return e.set_locked("*", true); },
      [](Editor &e) { return e.set_title("T"); },
      [](Editor &e) { return e.set_boot_option(3); },
      [](Editor &e) { return e.make_directory("$.D"); },
      [](Editor &e) { return e.compact(); },
  };
  for (const auto &operation : operations) {
    Apply(image, [&] {
      Editor editor(image);
      for (const Disc_File &file : editor.files())
        editor.read(file.name);
      return operation(editor);
    });
  }
}

} // namespace

TEST(DriveEditors, DamagedImagesAreRefusedOrEditedNeverOverrun) {
  std::mt19937 random(34);
  Bytes dfs = Build_Dfs(60, {{"C", 20, 2000}, {"B", 10, 700}, {"A", 2, 300}});
  Bytes adfs = Build_Adfs(60);
  Adfs_Entry(adfs, 2, "A", 7, 300, false);
  Adfs_Entry(adfs, 2, "B", 9, 1280, true);
  Adfs_Directory(adfs, 9, "B", 2);
  Adfs_Entry(adfs, 9, "C", 14, 2000, false);
  Adfs_Map(adfs, 60, {{22, 38}});
  for (int round = 0; round < 300; ++round) {
    for (Bytes *image : {&dfs, &adfs}) {
      Bytes damaged = *image;
      // A few bytes of the structures at the front get any value.
      for (int k = 0; k < 3; ++k)
        damaged[random() % (image == &dfs ? 512 : 14 * 256)] = static_cast<std::uint8_t>(random());
      if (image == &dfs)
        Every_Operation<CDFS_Editor>(damaged);
      else
        Every_Operation<CADFS_Editor>(damaged);
    }
  }
  // The sound originals are edited.
  Every_Operation<CDFS_Editor>(dfs);
  Every_Operation<CADFS_Editor>(adfs);
}
