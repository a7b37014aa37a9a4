// The real disc images added with both lacing indicators, without and with
// DO SHRINK: an image whose structures support only the other layout, or
// whose structures do not settle it while its name points the other way,
// gets the hint of the other indicator, and is stored unprocessed (as the
// file, or de-interlaced) rather than processed in a layout that scrambles
// its files. Images added the right way are processed without a word.
#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"

#include <string>
#include <vector>

namespace {

using disc_images::Bytes;
using disc_images::Deinterlace;

// What ends up on the card.
enum class Stored {
  file,         // the file's bytes as they are, padded with 0xE5 to whole sectors
  deinterlaced, // the de-interlaced file, both sides in full
  processed,    // a shrunk image, smaller than the de-interlaced or given one
};

class Disc_Layout : public Card_Run_Test {
protected:
  // The stored disc object named X.
  Bytes Disc_Object() const {
    for (const Card_Record &r : Card_After().Records())
      if (r.type == 3 && r.name == "X")
        return Card_After().Bytes(r.address, r.size);
    ADD_FAILURE() << "no disc named X";
    return {};
  }
};

// The error stream with its message prefixes and line breaks taken out: each
// message on one line, starting with its kind.
const std::string Hint_I = "use lacing indicator I";
const std::string Single_Sided = "; the file is no larger than one side and looks single-sided (use lacing "
                                 "indicator N): its de-interlaced image, padded to 409600 bytes, is stored";
// The note of a drive error on the empty side 1 of a single-sided image.
const std::string Side_1_Empty = " note: side 1: the catalogue at sector 0 reaches past the end of the drive";

TEST_F(Disc_Layout, RealImagesInBothLayoutsWithAndWithoutShrink) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  const struct {
    const char *file;
    const char *format; // DFS or ADFS
    std::size_t track;
    const char *indicator;
    bool shrink;
    std::string warning; // after " warning: line 2.1: ", empty for none
    Stored stored;
  } cases[] = {
      // armeval1 keeps all it has in the root directory on track 0: both
      // layouts read sound, and its name tells.
      {"armeval1.adl", "ADFS", 4096, "N", false,
       "the disc image's layout is in doubt, disc image stored as it is; it checks sound either way, but a file "
       "named 'armeval1.adl' is most likely interlaced, " +
           Hint_I + " if it is",
       Stored::file},
      {"armeval1.adl", "ADFS", 4096, "N", true,
       "drive processing ignored, the disc image's layout is in doubt; it checks sound either way, but a file "
       "named 'armeval1.adl' is most likely interlaced, " +
           Hint_I + " if it is",
       Stored::file},
      {"armeval1.adl", "ADFS", 4096, "I", false, "", Stored::deinterlaced},
      {"armeval1.adl", "ADFS", 4096, "I", true, "", Stored::processed},
      // masterwelcome's subdirectories lie beyond track 0: only I reads them.
      {"masterwelcome.adl", "ADFS", 4096, "N", false,
       "drive check failed with drive error 'some drive data is missing', disc image stored as it is; as an "
       "interlaced image it checks sound, " +
           Hint_I + " note: drive 0: a file at sector 1026416 lies beyond the end of the image",
       Stored::file},
      {"masterwelcome.adl", "ADFS", 4096, "N", true,
       "drive processing ignored due to drive error 'some drive data is missing'; as an interlaced image it checks "
       "sound, " +
           Hint_I + " note: drive 0: a file at sector 1026416 lies beyond the end of the image",
       Stored::file},
      {"masterwelcome.adl", "ADFS", 4096, "I", false, "", Stored::deinterlaced},
      {"masterwelcome.adl", "ADFS", 4096, "I", true, "", Stored::processed},
      {"pan141.dsd", "DFS", 2560, "N", false,
       "drive check failed with drive error 'some drive data is missing', disc image stored as it is; as an "
       "interlaced image it checks sound, " +
           Hint_I + " note: side 1: a file at sector 728 lies beyond the end of the image",
       Stored::file},
      {"pan141.dsd", "DFS", 2560, "N", true,
       "drive processing ignored due to drive error 'some drive data is missing'; as an interlaced image it checks "
       "sound, " +
           Hint_I + " note: side 1: a file at sector 728 lies beyond the end of the image",
       Stored::file},
      {"pan141.dsd", "DFS", 2560, "I", false, "", Stored::deinterlaced},
      {"pan141.dsd", "DFS", 2560, "I", true, "", Stored::processed},
      // Single-sided images added with I: side 1 of the de-interlaced image
      // is not a catalogue, or side 0's files are not where it says.
      {"elite.ssd", "DFS", 2560, "I", false,
       "drive check failed with drive error 'drive contents are inconsistent'" + Single_Sided + Side_1_Empty,
       Stored::deinterlaced},
      {"elite.ssd", "DFS", 2560, "I", true,
       "drive processing ignored due to drive error 'drive contents are inconsistent'" + Single_Sided + Side_1_Empty,
       Stored::deinterlaced},
      {"welcome.ssd", "DFS", 2560, "I", false, "the disc image's layout is in doubt" + Single_Sided,
       Stored::deinterlaced},
      {"welcome.ssd", "DFS", 2560, "I", true,
       "drive processing ignored, the disc image's layout is in doubt" + Single_Sided, Stored::deinterlaced},
      {"pi.ssd", "DFS", 2560, "I", true,
       "drive processing ignored due to drive error 'some drive data is missing'" + Single_Sided +
           " note: side 1: a file at sector 787 lies beyond the end of the image",
       Stored::deinterlaced},
      {"elite.ssd", "DFS", 2560, "N", false, "", Stored::file},
      {"pi.ssd", "DFS", 2560, "N", true, "", Stored::processed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.indicator + (c.shrink ? " with SHRINK" : ""));
    Copy_Media(std::string("discs/") + c.file, c.file);
    const Run_Result result = Run_On(
        Card_Image(4 * card_size), {},
        {c.shrink ? "DO SHRINK" : "DO NONE", std::string("ADD ") + c.format + " DISC " + c.indicator + " X " + c.file});
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(Unwrapped(result.err), c.warning.empty() ? "" : " warning: line 2.1: " + c.warning + "\n");
    Bytes file = Read_Bytes(c.file);
    file.resize((file.size() + 255) / 256 * 256, 0xE5);
    const Bytes deinterlaced = Deinterlace(file, c.track);
    const Bytes stored = Disc_Object();
    switch (c.stored) {
    case Stored::file:
      EXPECT_EQ(stored, file);
      break;
    case Stored::deinterlaced:
      EXPECT_EQ(stored, deinterlaced);
      break;
    case Stored::processed:
      EXPECT_LT(stored.size(), std::string(c.indicator) == "I" ? deinterlaced.size() : file.size());
      EXPECT_NE(result.out.find("<shrunk from "), std::string::npos) << result;
      break;
    }
  }
}

} // namespace
