/*
 * Tests how host names are matched to one card: image files reached by symbolic links, relative
 * links, hard links or paths through '..', a block device and its partition, and loop devices
 * attached to an image. Names_Same_Card must give the same answer in both orders. Names that do
 * not exist or are folders match nothing. Loop_Devices_Backed_By and Loop_Backing_File map between
 * an image and the loop devices on it. The loop test is skipped when Loop_Device cannot attach.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "services/host_aliases.h"
#include "support/loop_device.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes size bytes of 'z', so card.img and other.img are the same size and size alone cannot tell
// them apart.
void Make_File(const fs::path &name, std::size_t size) {
  std::ofstream file(name, std::ios::binary);
  file << std::string(size, 'z');
}

// Image files, and every other name they can be reached by.
class HostAliasesTest : public ::testing::Test {
protected:
  void SetUp() override {
    Make_File(scratch / "card.img", 1 << 20);
    Make_File(scratch / "other.img", 1 << 20);
    fs::create_symlink(scratch / "card.img", scratch / "link");
    // A relative target is resolved from the link's own folder, so this chain reaches card.img
    // through link.
    fs::create_symlink("link", scratch / "link to link");
    // A hard link is a second name for the same file, with no link to follow.
    fs::create_hard_link(scratch / "card.img", scratch / "hard");
    fs::create_directory(scratch / "folder");
  }
  std::string Name(const std::string &name) const { return (scratch / name).string(); }

  const Scratch_Dir scratch;
};

// Each pair is checked in both orders; a missing name matches nothing, not even itself, and a
// folder matches no file.
TEST_F(HostAliasesTest, FilesAreTheSameCardByEveryLinkAndPath) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"card.img", "card.img", true}, {"card.img", "link", true},           {"link to link", "card.img", true},
      {"hard", "link", true},         {"folder/../card.img", "hard", true}, {"card.img", "other.img", false},
      {"card.img", "missing", false}, {"missing", "missing", false},        {"card.img", "folder", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Names_Same_Card(Name(c.a), Name(c.b)), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(Names_Same_Card(Name(c.b), Name(c.a)), c.same) << c.b << " / " << c.a;
  }
}

TEST_F(HostAliasesTest, FilesAndFoldersHaveNoLoopDevices) {
  EXPECT_TRUE(Loop_Devices_Backed_By(Name("folder")).empty());
  EXPECT_TRUE(Loop_Devices_Backed_By(Name("missing")).empty());
  EXPECT_FALSE(Loop_Backing_File(Name("card.img")));
  EXPECT_FALSE(Loop_Backing_File("/dev/null"));
}

TEST(HostAliases, BlockDeviceAndItsPartitionAreTheSameCard) {
  // Any partition of this machine will do: it and its disk are one card,
  // two partitions of one disk are not.
  std::error_code error;
  // With the error code, a missing /sys/class/block gives an empty loop and the skip below instead
  // of an exception.
  for (const fs::directory_entry &entry : fs::directory_iterator("/sys/class/block", error)) {
    if (!fs::exists(entry.path() / "partition"))
      continue;
    const std::string partition = "/dev/" + entry.path().filename().string();
    // A partition's canonical sysfs path lies inside its disk's folder, so the parent folder's
    // name is the disk's name in /dev.
    const std::string disk = "/dev/" + fs::canonical(entry.path()).parent_path().filename().string();
    if (!fs::is_block_file(partition) || !fs::is_block_file(disk))
      continue;
    EXPECT_TRUE(Names_Same_Card(partition, disk)) << partition << " / " << disk;
    EXPECT_TRUE(Names_Same_Card(disk, partition)) << disk << " / " << partition;
    EXPECT_TRUE(Names_Same_Card(disk, disk));
    EXPECT_FALSE(Names_Same_Card(partition, "/dev/null"));
    // One partition and its disk are enough.
    return;
  }
  GTEST_SKIP() << "this machine has no partition of a block device in /sys/class/block with a node in /dev";
}

using LoopDeviceHostAliases = HostAliasesTest;

TEST_F(LoopDeviceHostAliases, LoopDeviceIsTheSameCardAsItsImageByEveryName) {
  Loop_Device loop, second;
  // The first device is attached through two symbolic links and the second through the hard link,
  // so neither was given card.img's own name.
  if (!loop.Attach(Name("link to link")))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  ASSERT_TRUE(second.Attach(Name("hard")));

  // Found by the file's identity, whichever name each was attached with.
  for (const char *name : {"card.img", "link", "hard"}) {
    const std::vector<std::string> devices = Loop_Devices_Backed_By(Name(name));
    // Exactly the two devices attached here are found, whichever of the three names is asked.
    EXPECT_EQ(devices.size(), 2u) << name;
    EXPECT_NE(std::find(devices.begin(), devices.end(), loop.path()), devices.end()) << name;
    EXPECT_NE(std::find(devices.begin(), devices.end(), second.path()), devices.end()) << name;
  }
  EXPECT_TRUE(Loop_Devices_Backed_By(Name("other.img")).empty());
  const std::optional<std::string> backing = Loop_Backing_File(loop.path());
  ASSERT_TRUE(backing);
  EXPECT_TRUE(fs::equivalent(*backing, Name("card.img"))) << *backing;

  for (const char *name : {"card.img", "link", "hard"}) {
    EXPECT_TRUE(Names_Same_Card(loop.path(), Name(name))) << name;
    EXPECT_TRUE(Names_Same_Card(Name(name), loop.path())) << name;
  }
  EXPECT_TRUE(Names_Same_Card(loop.path(), second.path()));
  EXPECT_FALSE(Names_Same_Card(loop.path(), Name("other.img")));
  EXPECT_FALSE(Names_Same_Card(Name("other.img"), second.path()));

  // A loop device on a different image of the same size matches neither the first device nor
  // card.img.
  Loop_Device other;
  ASSERT_TRUE(other.Attach(Name("other.img")));
  EXPECT_FALSE(Names_Same_Card(loop.path(), other.path()));
  EXPECT_FALSE(Names_Same_Card(other.path(), Name("card.img")));
}

} // namespace
