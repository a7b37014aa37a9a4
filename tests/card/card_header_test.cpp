/*
 * Tests reading and rewriting the card's global header sector, which holds a signature, an entry
 * count and a free pointer. Each test builds a card image, writes it to a scratch file, opens it
 * through Card_Device and Card_Header, then checks what the header reports, what it prints and the
 * bytes read back. When the signature is wrong, the header either stops with a fatal message or,
 * under a made-up-header mode, invents an empty header sized to one megabyte or to the device.
 * Commit_Header sends any change through Commit_Catalogue and then clears the dirty mark.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "card/card_device.h"
#include "card/card_header.h"
#include "card/catalogue_commit.h"
#include "card_test_support.h"
#include "support/fatal_pattern.h"
#include "support/in_process_run.h"
#include "support/card_image_builder.h"

namespace {

class CardHeader : public Card_File_Test {
protected:
  // Writes the header, when it changed, through the one commit sequence, as
  // a run that changes no record does.
  static void Commit_Header(Card_Device &device, Card_Header &header) {
    // A clean header returns before any commit is made, so the test can check that setting
    // unchanged values causes zero device writes.
    if (!header.dirty())
      return;
    Catalogue_Commit commit;
    // Only the header numbers change here, so the commit is told to leave the catalogue records
    // alone.
    commit.write_catalogue = false;
    commit.entry_count = header.entry_count();
    commit.free_pointer = header.free_pointer();
    Commit_Catalogue(device, commit);
    // After the commit, dirty() reports false, so a second call with no new change writes nothing.
    header.Mark_Written();
  }
};

TEST_F(CardHeader, ReadsTheNumbersAndRewritesOnlyWhatItKnows) {
  Card_Image card(64 * 1024);
  card.Set_Header(3, 0x8000);
  // These bytes land inside the 512-byte header sector but outside the fields the header reads,
  // since entry_count still comes out as 3.
  card.Put(8, {1, 2, 3, 4, 5, 6, 7, 8}).Put(24, {9, 9, 9}).Put(511, {0x77});
  card.Write_File(Path("card"));

  Card_Device device(Path("card"));
  Card_Header header(device);
  EXPECT_EQ(header.signature(), "TeskuCat");
  EXPECT_EQ(header.entry_count(), 3u);
  EXPECT_EQ(header.free_pointer(), 0x8000u);
  EXPECT_FALSE(header.dirty());

  // Setting the values already held leaves the header clean, which the zero-write check below
  // depends on.
  header.Set_Entry_Count(3);
  header.Set_Free_Pointer(0x8000);
  EXPECT_FALSE(header.dirty());
  Commit_Header(device, header);
  EXPECT_EQ(device.requests().writes, 0u);

  // One changed number is enough to make the header dirty; the free pointer change rides along in
  // the same commit.
  header.Set_Entry_Count(4);
  EXPECT_TRUE(header.dirty());
  header.Set_Free_Pointer(0x7000);
  testing::internal::CaptureStdout();
  Commit_Header(device, header);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n- Flushing flash card global header\n- Flushing done\n");
  EXPECT_FALSE(header.dirty());

  // Bytes beyond the header sector must come back exactly as they were written.
  Card_Image expected = card;
  expected.Set_Header(4, 0x7000); // the unknown bytes of the sector become zero
  EXPECT_EQ(Card_Image::Read_File(Path("card")).bytes(), expected.bytes());
}

// Each signature differs from the right one in a single way: all zeros, letter case, one character
// too few, one letter's case, or an embedded NUL. With Made_Up_Header::none, every one of them is
// fatal.
TEST_F(CardHeader, WrongSignatureIsFatalWithoutFake) {
  const std::string signatures[] = {std::string(8, '\0'),       "teskucat", "TESKUCAT", "TeskuCa", "TeskuCaT",
                                    std::string("Tesku\0at", 8)};
  for (const std::string &signature : signatures) {
    Card_Image card(4096);
    card.Set_Header(0, 4096, signature);
    card.Write_File(Path("card"));
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path("card"));
          Card_Header header(device, 0, 512, Made_Up_Header::none);
        },
        Fatal_Message("Flash card global header has wrong signature",
                      "a blank or new card gets a header with '-f -X' (as large as the device) or '-f -x' (1 MB); "
                      "either discards whatever the device holds")))
        << signature;
  }
}

// The zero-filled 4 KB image has no signature, so the one_megabyte mode warns on stderr, prints
// its notice and makes up a dirty header with 0 entries and a free pointer of 1048576. Committing
// writes only that header into the small image.
TEST_F(CardHeader, FakeFlagMakesUpAnEmptyOneMegabyteCard) {
  Card_Image card(4096);
  card.bytes().assign(4096, 0);
  card.Write_File(Path("card"));
  Card_Device device(Path("card"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Card_Header header(device, 0, 512, Made_Up_Header::one_megabyte);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nTeskuio: warning: Flash card global header has wrong signature\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n!! Making up a header for a (roughly) 1 MB MMC due to '-x' !!\n"
            "!! Don't forget to reformat with VOLPREP before any real use !!\n");
  EXPECT_TRUE(header.dirty());
  EXPECT_EQ(header.entry_count(), 0u);
  EXPECT_EQ(header.free_pointer(), 1048576u);

  testing::internal::CaptureStdout();
  Commit_Header(device, header);
  testing::internal::GetCapturedStdout();
  Card_Image expected(4096);
  expected.Set_Header(0, 1048576);
  EXPECT_EQ(Card_Image::Read_File(Path("card")).bytes(), expected.bytes());
}

// -X: the made-up card ends where the device does, at a multiple of 512
// and no further than 32-bit card addresses reach.
TEST_F(CardHeader, WholeCardHeaderEndsWithTheDevice) {
  // Worked cases: 64 MB + 700 bytes rounds down to 64 MB + 512 bytes and is called roughly 64 MB.
  // 3 MB - 1024 is already a multiple of 512 but not a whole megabyte, so it is also called
  // roughly. 5 GB stops at 0xfffffe00 = 4294966784, the highest multiple of 512 below 2^32, and
  // adds a second warning.
  const struct {
    std::uint64_t device_size;
    std::uint32_t free_pointer;
    std::string size_text;
    std::string warning; // after the signature warning
  } cases[] = {
      {64 << 20, 64 << 20, "64 MB", ""},
      {(64 << 20) + 700, (64 << 20) + 512, "(roughly) 64 MB", ""},
      {(3 << 20) - 1024, (3 << 20) - 1024, "(roughly) 3 MB", ""},
      {std::uint64_t{5} << 30, 0xfffffe00u, "(roughly) 4096 MB",
       "\n" + Wrap_Message("Teskuio: ",
                           "warning: the flash card at '" + Path("card") +
                               "' holds 5368709120 bytes, but card addresses end at 4 GB: the made-up header "
                               "covers the first 4294966784 bytes only",
                           80)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size_text);
    std::filesystem::remove(Path("card"));
    // A 512-byte header sector of a byte that is not the signature forces the made-up path.
    Write_File(Path("card"), Bytes(512, 0xE5));
    // The file then takes exactly the device size the case names.
    std::filesystem::resize_file(Path("card"), c.device_size); // sparse beyond the header
    Card_Device device(Path("card"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Card_Header header(device, 0, 512, Made_Up_Header::whole_card);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nTeskuio: warning: Flash card global header has wrong signature\n" + c.warning);
    // The whole device needs no formatting again: no reminder of VOLPREP.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n!! Making up a header for a " + c.size_text + " MMC due to '-X' !!\n");
    EXPECT_TRUE(header.dirty());
    EXPECT_EQ(header.entry_count(), 0u);
    EXPECT_EQ(header.free_pointer(), c.free_pointer);
  }
}

// A device under 1 MB is no card that -X would make up a header for (a
// disc image named as the card is the usual one).
TEST_F(CardHeader, WholeCardHeaderNeedsAMegabyte) {
  // Both sizes, 102400 and 1636, exceed the 512-byte header sector, so the read succeeds and the
  // signature warning prints before the size check refuses the card.
  for (const std::uint64_t size : {std::uint64_t{100 * 1024}, std::uint64_t{1536 + 100}}) {
    std::filesystem::remove(Path("card"));
    Write_File(Path("card"), Bytes(512, 0xE5));
    std::filesystem::resize_file(Path("card"), size);
    EXPECT_TRUE(Stops_With(
        [&] {
          Card_Device device(Path("card"));
          Card_Header header(device, 0, 512, Made_Up_Header::whole_card);
        },
        "\nTeskuio: warning: Flash card global header has wrong signature\n" +
            Fatal_Message("the device at '" + Path("card") + "' holds " + std::to_string(size) +
                              " bytes, less than 1 MB, so '-X' makes up no header for it",
                          "is '" + Path("card") +
                              "' the card? Nothing was written; a card image is made as large as the card it "
                              "stands for")))
        << size;
  }
}

// A 100-byte file cannot supply the 512 bytes the header read asks for, so the read itself fails
// before any signature check or made-up header.
TEST_F(CardHeader, CardShorterThanTheHeaderSectorCannotBeRead) {
  Write_File(Path("card"), Bytes(100));
  const std::string card = Path("card");
  EXPECT_TRUE(Stops_With(
      [&] {
        Card_Device device(card);
        Card_Header header(device, 0, 512, Made_Up_Header::one_megabyte);
      },
      Fatal_Message("failed to read from flash card @        0 +      200",
                    "'" + card + "' holds 100 bytes, too few for a card: is it the card? A new card image is made with "
                                 "'teskuio -d" + card + " --create 64M', in place of this file")));
}

} // namespace
