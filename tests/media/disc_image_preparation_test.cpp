#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "media/disc_image_preparation.h"
#include "support/disc_images.h"
#include "support/error_stream.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"

namespace {

using namespace disc_images;

class Prepare_Disc_Image_Test : public ::testing::Test {
protected:
  void SetUp() override {
    line_.source_number = 1;
    line_.line_number = 3;
  }

  std::string Write(const Bytes &bytes) {
    const std::string name = (scratch_ / "disc.img").string();
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return name;
  }

  // Plans and builds the image from the same options, as ADD does, and
  // checks that both passes agree, and that one pass that does both gives
  // the same image, warnings and options. Returns the build result;
  // warnings go to warnings_.
  Prepared_Disc_Image Prepare(const Bytes &file, Disc_Format format, Process_Options options) {
    const std::string name = Write(file);
    Process_Options once_options = options;
    ::testing::internal::CaptureStderr();
    const Prepared_Disc_Image plan = Prepare_Disc_Image(line_, name, format, options, Prepare_Mode::plan);
    Prepared_Disc_Image built = Prepare_Disc_Image(line_, name, format, options, Prepare_Mode::build);
    warnings_ = ::testing::internal::GetCapturedStderr();
    options_after_ = options;
    EXPECT_FALSE(plan.image.has_value());
    EXPECT_EQ(plan.size, built.size);
    EXPECT_EQ(plan.size_before, built.size_before);
    if (built.image) {
      EXPECT_EQ(built.image->size(), built.size);
    }
    ::testing::internal::CaptureStderr();
    const Prepared_Disc_Image once =
        Prepare_Disc_Image(line_, name, format, once_options, Prepare_Mode::plan_and_build);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warnings_);
    EXPECT_EQ(once.size, built.size);
    EXPECT_EQ(once.size_before, built.size_before);
    EXPECT_EQ(once.image, built.image);
    EXPECT_EQ(once_options.shrink, options.shrink);
    EXPECT_EQ(once_options.blowup, options.blowup);
    EXPECT_EQ(once_options.compact, options.compact);
    return built;
  }

  const Scratch_Dir scratch_;
  Script_Line line_;
  std::string warnings_;
  Process_Options options_after_;
};

// The warnings as one line each: continuation lines joined back.
Process_Options Options(bool shrink, bool blowup, bool compact, std::uint32_t target = 0) {
  Process_Options o;
  o.shrink = shrink;
  o.blowup = blowup;
  o.compact = compact;
  o.target_size = target;
  return o;
}

TEST_F(Prepare_Disc_Image_Test, WithoutOptionsTheFileIsStoredAsItIs) {
  Bytes sound = Build_Dfs(3, {{"A", 2, 100}});
  sound.resize(700);
  const Prepared_Disc_Image r = Prepare(sound, Disc_Format::dfs, Process_Options());
  EXPECT_EQ(r.size_before, 768u);
  EXPECT_EQ(r.size, 768u);
  EXPECT_FALSE(r.image.has_value());
  EXPECT_EQ(warnings_, "");
}

TEST_F(Prepare_Disc_Image_Test, InterlacedFileIsDeinterlacedToTheFullTwoSidedSize) {
  Process_Options o;
  o.interlaced = true;
  const Bytes file = pattern(204800, 3);
  const Prepared_Disc_Image r = Prepare(file, Disc_Format::dfs, o);
  EXPECT_EQ(r.size_before, 204800u);
  EXPECT_EQ(r.size, 409600u);
  ASSERT_TRUE(r.image.has_value());
  EXPECT_EQ(*r.image, Deinterlace(file, 2560));
}

TEST_F(Prepare_Disc_Image_Test, InterlacedFileLargerThanTwoSidesIsRefused) {
  const struct {
    Disc_Format format;
    std::size_t size;
    const char *message;
  } cases[] = {
      {Disc_Format::dfs, 409601, "line 1.3: disc file size should not exceed 400K"},
      {Disc_Format::adfs, 655361, "line 1.3: disc file size should not exceed 640K"},
  };
  for (const auto &c : cases) {
    const std::string name = Write(Bytes(c.size, 0));
    Process_Options o;
    o.interlaced = true;
    EXPECT_TRUE(Stops_Containing([&] { Prepare_Disc_Image(line_, name, c.format, o, Prepare_Mode::plan); }, c.message));
  }
  // Exactly two sides is fine.
  Process_Options o;
  o.interlaced = true;
  EXPECT_EQ(Prepare(Bytes(409600, 0), Disc_Format::dfs, o).size, 409600u);
}

// A 100K DFS drive whose two files leave gaps: a 700-byte file at sector 10
// and a 300-byte file at sector 40; unused bytes hold 0x00.
Bytes Gapped_Dfs(std::uint32_t declared = 400) {
  return Build_Dfs(declared, {{"LATE", 40, 300}, {"EARLY", 10, 700}}, 400, 0x00);
}

TEST_F(Prepare_Disc_Image_Test, ProcessingTableForOneDfsDrive) {
  const struct {
    const char *what;
    Process_Options options;
    std::uint32_t declared;
    std::uint32_t size;
    bool compacted;
  } cases[] = {
      {"shrink compacts and cuts after the last file", Options(true, false, false), 400, 7 * 256, true},
      {"compact alone keeps the size", Options(false, false, true), 400, 102400, true},
      {"blow-up alone does not compact", Options(false, true, false, 150 * 1024), 400, 153600, false},
      {"blow-up with compact", Options(false, true, true, 150 * 1024), 400, 153600, true},
      {"blow-up with shrink", Options(true, true, false, 150 * 1024), 400, 153600, true},
      {"target above the DFS maximum: no blow-up", Options(false, true, false, 300 * 1024), 400, 102400, false},
      {"drive already at the target", Options(false, true, false, 150 * 1024), 800, 204800, false},
  };
  for (const auto &c : cases) {
    const Bytes original = Gapped_Dfs(c.declared);
    const Prepared_Disc_Image r = Prepare(original, Disc_Format::dfs, c.options);
    EXPECT_EQ(r.size, c.size) << c.what;
    EXPECT_EQ(r.size_before, 102400u) << c.what;
    ASSERT_TRUE(r.image.has_value()) << c.what;
    EXPECT_EQ(Read_Dfs(*r.image), Read_Dfs(original)) << c.what;
    EXPECT_EQ(Dfs_Sectors(*r.image) * 256, c.size) << c.what;
    // EARLY is entry 1; compaction puts it right after the catalogue.
    EXPECT_EQ((*r.image)[256 + 16 + 7], c.compacted ? 2 : 10) << c.what;
    // Every drive is rendered afresh: bytes of no part become 0xE5.
    EXPECT_EQ(r.image->back(), 0xE5) << c.what;
    const bool beyond = c.options.blowup && c.options.target_size > 204800;
    EXPECT_EQ(Unwrapped(warnings_), beyond ? " warning: line 1.3: blow-up size is larger than the largest drive "
                                             "(200K), the drives are not blown up\n"
                                           : "")
        << c.what;
  }
}

TEST_F(Prepare_Disc_Image_Test, TwoDrivesAreShrunkOneByOne) {
  Bytes file = Build_Dfs(800, {{"A", 100, 1000}});
  const Bytes second = Build_Dfs(800, {{"B", 2, 600}, {"C", 300, 256}});
  file.insert(file.end(), second.begin(), second.end());
  const Prepared_Disc_Image r = Prepare(file, Disc_Format::dfs, Options(true, false, false));
  EXPECT_EQ(r.size, (6 + 6) * 256u);
  ASSERT_TRUE(r.image.has_value());
  EXPECT_EQ(Read_Dfs_Drives(*r.image), Read_Dfs_Drives(file));
}

TEST_F(Prepare_Disc_Image_Test, DriveErrorWarnsAndStoresTheFileUnprocessed) {
  // A 40-track image padded with zeros to 200K: the second drive, at 100K,
  // has a catalogue of 0 sectors.
  Bytes file = Gapped_Dfs();
  file.resize(204800, 0);
  const Prepared_Disc_Image r = Prepare(file, Disc_Format::dfs, Options(true, true, true, 200 * 1024));
  EXPECT_EQ(r.size, 204800u);
  EXPECT_FALSE(r.image.has_value());
  EXPECT_FALSE(options_after_.shrink || options_after_.blowup || options_after_.compact);
  // Printed once: the build pass no longer tries the drives. The note says
  // which structure of which drive is wrong.
  EXPECT_EQ(Unwrapped(warnings_),
            " warning: line 1.3: drive processing ignored due to drive error 'drive contents are inconsistent' note: "
            "side 1: the catalogue at sector 0 reaches past the end of the drive\n");
}

// Files of 0 bytes as other DFS and ADFS tools write them: DFS gives one
// the start sector of the file saved after it (or of the free space when it
// was saved last), ADFS sector 0. Such images are processed like any other.
TEST_F(Prepare_Disc_Image_Test, ImagesWithEmptyFilesFromOtherToolsAreProcessed) {
  const Bytes dfs = Build_Dfs(800, {{"NOTE", 30, 0}, {"C", 20, 700}, {"B", 9, 256}, {"EMPTY", 9, 0}, {"A", 2, 300}});
  Bytes adfs = Build_Adfs(100);
  Adfs_File(adfs, 2, "A", 7, 300, 1);
  Adfs_File(adfs, 2, "EMPTY", 0, 0, 0);
  Adfs_File(adfs, 2, "B", 30, 256, 2);
  Adfs_Map(adfs, 100, {{9, 21}, {31, 69}});
  const struct {
    Disc_Format format;
    const Bytes &image;
    std::uint32_t shrunk_sectors;
  } cases[] = {{Disc_Format::dfs, dfs, 2 + 2 + 1 + 3}, {Disc_Format::adfs, adfs, 7 + 2 + 1}};
  for (const auto &c : cases) {
    for (const Process_Options &options : {Options(true, false, false), Options(false, false, true)}) {
      const Prepared_Disc_Image r = Prepare(c.image, c.format, options);
      EXPECT_EQ(warnings_, "");
      ASSERT_TRUE(r.image.has_value());
      if (c.format == Disc_Format::dfs) {
        EXPECT_EQ(Read_Dfs(*r.image), Read_Dfs(c.image));
        // NOTE follows C's end, EMPTY shares B's start.
        EXPECT_EQ(Read_Dfs(*r.image)[0].start, 8u);
        EXPECT_EQ(Read_Dfs(*r.image)[3].start, Read_Dfs(*r.image)[2].start);
      } else {
        EXPECT_EQ(Read_Adfs(*r.image), Read_Adfs(c.image));
        EXPECT_EQ(Read_Adfs(*r.image)[1].start, 0u);
      }
      if (options.shrink) {
        EXPECT_EQ(r.size, c.shrunk_sectors * 256);
      }
    }
  }
}

// A double-sided 40-track image as other tools write it: each side is a
// drive of 400 sectors, the tracks of the sides alternate in the file.
Bytes Interlaced_40_Track_Dsd() {
  return Interlace_Sides(Build_Dfs(400, {{"ZERO", 10, 700}, {"EMPTY", 13, 0}}), Build_Dfs(400, {{"ONE", 2, 3000}}),
                         2560);
}

TEST_F(Prepare_Disc_Image_Test, SideOneOfAnInterlacedFortyTrackImageIsTheSecondDrive) {
  const Bytes file = Interlaced_40_Track_Dsd();
  Process_Options interlaced = Options(true, false, false);
  interlaced.interlaced = true;
  const Prepared_Disc_Image shrunk = Prepare(file, Disc_Format::dfs, interlaced);
  EXPECT_EQ(warnings_, "");
  ASSERT_TRUE(shrunk.image.has_value());
  // The drives one after the other: side 0 shrunk to 5 sectors, side 1 to 14.
  EXPECT_EQ(shrunk.size, (5 + 14) * 256u);
  EXPECT_EQ(Read_Dfs_Drives(*shrunk.image), Read_Dfs_Drives(Deinterlace(file, 2560), 204800));

  interlaced.shrink = false;
  interlaced.compact = true;
  const Prepared_Disc_Image compacted = Prepare(file, Disc_Format::dfs, interlaced);
  EXPECT_EQ(compacted.size, 2 * 102400u);
  ASSERT_TRUE(compacted.image.has_value());
  EXPECT_EQ(Read_Dfs_Drives(*compacted.image), Read_Dfs_Drives(Deinterlace(file, 2560), 204800));

  // Unprocessed, the object is the de-interlaced image, side 1 at 200K.
  Process_Options as_it_is;
  as_it_is.interlaced = true;
  const Prepared_Disc_Image whole = Prepare(file, Disc_Format::dfs, as_it_is);
  EXPECT_EQ(warnings_, "");
  ASSERT_TRUE(whole.image.has_value());
  EXPECT_EQ(*whole.image, Deinterlace(file, 2560));
}

// Without processing the image is stored as it is; one that fails the drive
// check says so, and one that checks sound only as an interlaced image
// suggests I.
TEST_F(Prepare_Disc_Image_Test, ImagesThatFailTheDriveCheckAreStoredAsTheyAreWithAWarning) {
  const Bytes dsd = Interlaced_40_Track_Dsd();
  Bytes cpm(409600, 0xE5); // a CP/M directory: 32-byte entries, user 0
  for (std::size_t e = 0; e < 64; ++e)
    cpm[e * 32] = e < 10 ? 0 : 0xE5;
  const Bytes dfs = Build_Dfs(400, {{"A", 2, 300}});
  const std::string hint = "; as an interlaced image it checks sound, use lacing indicator I";
  const struct {
    const char *what;
    const Bytes &file;
    Disc_Format format;
    bool interlaced;
    std::string warning; // after "drive check failed with drive error "
    std::string note = {}; // which structure of which drive
  } cases[] = {
      {"interlaced image added with N", dsd, Disc_Format::dfs, false,
       "'some drive data is missing', disc image stored as it is" + hint,
       "side 1: a file at sector 485 lies beyond the end of the image"},
      {"CP/M image as a DFS disc", cpm, Disc_Format::dfs, false,
       "'drive contents are inconsistent', disc image stored as it is",
       "side 0: a file at sector 485 starts where another structure starts"},
      {"CP/M image as an interlaced DFS disc", cpm, Disc_Format::dfs, true,
       "'drive contents are inconsistent', disc image stored de-interlaced",
       "side 0: a file at sector 485 starts where another structure starts"},
      {"DFS image as an ADFS disc", dfs, Disc_Format::adfs, false,
       "'some drive data is missing', disc image stored as it is",
       "drive 0: the directory at sector 15066597 lies beyond the end of the image"},
      {"sound DFS image", dfs, Disc_Format::dfs, false, ""},
  };
  for (const auto &c : cases) {
    Process_Options o;
    o.interlaced = c.interlaced;
    const Prepared_Disc_Image r = Prepare(c.file, c.format, o);
    EXPECT_EQ(r.size, c.interlaced ? 409600u : c.file.size()) << c.what;
    EXPECT_EQ(r.image.has_value(), c.interlaced) << c.what;
    EXPECT_EQ(Unwrapped(warnings_),
              c.warning.empty()
                  ? ""
                  : " warning: line 1.3: drive check failed with drive error " + c.warning + " note: " + c.note + "\n")
        << c.what;
  }
  // With processing, the drive error's warning suggests I as well.
  const Prepared_Disc_Image r = Prepare(dsd, Disc_Format::dfs, Options(true, false, false));
  EXPECT_FALSE(r.image.has_value());
  EXPECT_EQ(Unwrapped(warnings_), " warning: line 1.3: drive processing ignored due to drive error 'some drive "
                                  "data is missing'" +
                                      hint + " note: side 1: a file at sector 485 lies beyond the end of the image\n");
}

TEST_F(Prepare_Disc_Image_Test, EmptyFileWithProcessingGivesAnEmptyImage) {
  const Prepared_Disc_Image r = Prepare(Bytes(), Disc_Format::adfs, Options(true, false, false));
  EXPECT_EQ(r.size, 0u);
  ASSERT_TRUE(r.image.has_value());
  EXPECT_TRUE(r.image->empty());
}

TEST_F(Prepare_Disc_Image_Test, BytesAfterTheFourthDriveAreDroppedWithAWarning) {
  Bytes file;
  for (std::uint32_t d = 0; d < 5; ++d) {
    const Bytes drive = Build_Dfs(3, {{"F" + std::to_string(d), 2, 256}});
    file.insert(file.end(), drive.begin(), drive.end());
  }
  const Prepared_Disc_Image r = Prepare(file, Disc_Format::dfs, Options(false, false, true));
  EXPECT_EQ(r.size, 4 * 768u);
  ASSERT_TRUE(r.image.has_value());
  EXPECT_TRUE(std::equal(r.image->begin(), r.image->end(), file.begin()));
  EXPECT_NE(Unwrapped(warnings_).find(
                "line 1.3: only 4 drives of the disc image are processed, the last 768 bytes are dropped"),
            std::string::npos)
      << warnings_;
}

// The count is of the bytes the file holds, not rounded up to a sector; a
// blow-up beyond the largest drive is skipped, and says so.
TEST_F(Prepare_Disc_Image_Test, DroppedBytesAreCountedExactlyAndAnOversizedBlowUpIsReported) {
  Bytes file;
  for (std::uint32_t d = 0; d < 4; ++d) {
    const Bytes drive = Build_Dfs(3, {{"F" + std::to_string(d), 2, 256}});
    file.insert(file.end(), drive.begin(), drive.end());
  }
  file.resize(file.size() + 100, 0x41);
  EXPECT_EQ(Prepare(file, Disc_Format::dfs, Options(false, false, true)).size, 4 * 768u);
  EXPECT_EQ(Unwrapped(warnings_),
            " warning: line 1.3: only 4 drives of the disc image are processed, the last 100 bytes are dropped\n");

  const Bytes single = Build_Dfs(3, {{"F", 2, 256}});
  EXPECT_EQ(Prepare(single, Disc_Format::dfs, Options(false, true, false, 0xFFFFFFFF)).size, 768u);
  EXPECT_EQ(Unwrapped(warnings_), " warning: line 1.3: blow-up size is larger than the largest drive (200K), the "
                                  "drives are not blown up\n");
}

TEST_F(Prepare_Disc_Image_Test, AdfsDriveIsCompactedAndShrunk) {
  // FIRST in sectors 7-10, SECOND in sectors 60-71, everything else free.
  Bytes original = Build_Adfs(200);
  Adfs_File(original, 2, "FIRST", 7, 1000, 1);
  Adfs_File(original, 2, "SECOND", 60, 3000, 2);
  Adfs_Map(original, 200, {{11, 49}, {72, 128}});
  const Prepared_Disc_Image shrunk = Prepare(original, Disc_Format::adfs, Options(true, false, false));
  EXPECT_EQ(shrunk.size, (7 + 4 + 12) * 256u);
  ASSERT_TRUE(shrunk.image.has_value());
  EXPECT_EQ(Read_Adfs(*shrunk.image), Read_Adfs(original));
  EXPECT_EQ(Adfs_Sectors(*shrunk.image) * 256, shrunk.size);
  const Prepared_Disc_Image blown = Prepare(original, Disc_Format::adfs, Options(false, true, false, 640 * 1024));
  EXPECT_EQ(blown.size, 655360u);
  ASSERT_TRUE(blown.image.has_value());
  EXPECT_EQ(Read_Adfs(*blown.image), Read_Adfs(original));
}

TEST_F(Prepare_Disc_Image_Test, DriveDeclaringAlmostFourGigabytesIsNotProcessed) {
  // A sound map whose one free region runs to 2^24 - 1 sectors: the image
  // would not fit a 32-bit card address space.
  Bytes file = Build_Adfs(8);
  Adfs_Map(file, 0xFFFFFF, {{7, 0xFFFFFF - 7}});
  const Prepared_Disc_Image r = Prepare(file, Disc_Format::adfs, Options(false, false, true));
  EXPECT_EQ(r.size, 2048u);
  EXPECT_FALSE(r.image.has_value());
  EXPECT_NE(Unwrapped(warnings_).find("drive processing ignored due to drive error 'drive is bigger than maximum'"),
            std::string::npos)
      << warnings_;
}

// An interlaced 640K ADFS image whose root holds a file and a directory that
// lies beyond the first track. Read side after side (N), the drive still
// checks sound, for the directory's sectors are found elsewhere but the
// extents are the same; what lies there is zeros, or a stray directory whose
// parent link is wrong. Only the signatures and the parent link tell the
// layouts apart.
Bytes Interlaced_Adfs_With_Directory(bool stray_directory) {
  Bytes sides(655360, 0);
  Adfs_Directory(sides, 2, "$", 2);
  Adfs_Entry(sides, 2, "D", 40, 1280, true);
  Adfs_Directory(sides, 40, "D", 2);
  Adfs_File(sides, 2, "F", 45, 512, 3);
  Adfs_Map(sides, 2560, {{7, 33}, {47, 2560 - 47}});
  // Read side after side, the directory's sector 40 is the file's sector 40,
  // which lies in the second track of side 0: sectors 16 to 31.
  if (stray_directory)
    Adfs_Directory(sides, 16, "Z", 99);
  return Interlace_Sides(Bytes(sides.begin(), sides.begin() + 327680), Bytes(sides.begin() + 327680, sides.end()),
                         4096);
}

TEST_F(Prepare_Disc_Image_Test, DirectorySignaturesAndParentLinksDecideTheLayout) {
  const std::string hint = "; as an interlaced image it checks sound, use lacing indicator I";
  for (const bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "a stray directory" : "zeros");
    const Bytes file = Interlaced_Adfs_With_Directory(stray);
    const Prepared_Disc_Image as_it_is = Prepare(file, Disc_Format::adfs, Process_Options{});
    EXPECT_FALSE(as_it_is.image.has_value());
    EXPECT_EQ(Unwrapped(warnings_),
              " warning: line 1.3: the disc image's layout is in doubt, disc image stored as it is" + hint + "\n");
    // Shrinking it in the wrong layout would scramble it: it is stored as it is.
    const Prepared_Disc_Image shrunk = Prepare(file, Disc_Format::adfs, Options(true, false, false));
    EXPECT_FALSE(shrunk.image.has_value());
    EXPECT_EQ(shrunk.size, 655360u);
    EXPECT_FALSE(options_after_.shrink);
    EXPECT_EQ(Unwrapped(warnings_),
              " warning: line 1.3: drive processing ignored, the disc image's layout is in doubt" + hint + "\n");
    // Added with I, it is quietly compacted and shrunk: the directory moves
    // down to sector 7 and the file to sector 12, contents intact.
    Process_Options interlaced = Options(true, false, false);
    interlaced.interlaced = true;
    const Prepared_Disc_Image right = Prepare(file, Disc_Format::adfs, interlaced);
    EXPECT_EQ(warnings_, "");
    ASSERT_TRUE(right.image.has_value());
    EXPECT_EQ(right.size, 14u * 256);
    EXPECT_EQ(File_Bytes(*right.image, 12 * 256, 512), pattern(512, 3));
  }
}

} // namespace
