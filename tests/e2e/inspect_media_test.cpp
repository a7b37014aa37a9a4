// --files and --find on a card holding the real discs and tapes of the
// media folder, added by the program itself as they are and processed,
// against the readers of the originals in tests/support.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "e2e/card_run_fixture.h"
#include "support/disc_images.h"
#include "support/tape_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A value of a flat JSON object as the program writes it: a string (with
// its \u00xx and backslash escapes undone) or a number, as text.
std::string Field(const std::string &line, const std::string &key) {
  // The key is matched together with its quotes and colon. A missing key gives "", which Listed
  // reads as a line with no drive, as tape lines have.
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos)
    return "";
  std::size_t p = at + marker.size();
  // Anything not opening with a quote (a number, true, false, null) is returned raw up to the next
  // comma or closing brace, so "load":6400, gives "6400".
  if (line[p] != '"')
    return line.substr(p, line.find_first_of(",}", p) - p);
  std::string text;
  for (++p; line[p] != '"'; ++p) {
    if (line[p] != '\\') {
      text += line[p];
    } else if (line[p + 1] == 'u') {
      text += static_cast<char>(std::stoul(line.substr(p + 2, 4), nullptr, 16));
      p += 5;
    } else {
      text += line[++p];
    }
  }
  return text;
}

// Empty lines are dropped so that blank separators never reach Field.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

// Upper-case hex without leading zeros, the form both sides are reduced to: 0x1900 gives "1900"
// and 0 gives "0".
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

// "name load exec length" of one file, the comparable part of both sides.
std::string File_Text(const std::string &name, std::uint32_t load, std::uint32_t exec, std::uint32_t length) {
  // For example ("0:$.ELITE", 0x1900, 0x8023, 0x1234) gives "0:$.ELITE 1900 8023 1234".
  return name + " " + Hex(load) + " " + Hex(exec) + " " + Hex(length);
}

// A DFS name as the independent reader gives it ("1:$.NAME   ", characters
// with bit 7 as stored), as a catalogue shows it: trailing spaces and bit 7
// dropped.
std::string Dfs_Name(const std::string &raw) {
  std::string name;
  for (const char c : raw)
    name += static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
  // Only trailing spaces go; spaces inside the name stay.
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  return name;
}

class InspectMedia : public Card_Run_Test {
protected:
  void SetUp() override {
    Card_Run_Test::SetUp();
    // Runs after the base set-up, so the skip happens with the fixture ready; every test here
    // needs the media folder.
    if (!Media_Available())
      GTEST_SKIP() << Media_Missing_Text();
  }

  Bytes Media_Bytes(const std::string &relative) const {
    // Each call overwrites the same work-folder file "copy", so its bytes are read before the next
    // call can replace them.
    Copy_Media(relative, "copy");
    return Read_Bytes("copy");
  }

  // The JSON file lines of --files for one object, as "drive:path load exec
  // length" (files only, no directories); the run must succeed.
  std::vector<std::string> Listed(const std::string &object) {
    // With --json the numbers come as decimal fields, which are parsed below rather than the
    // padded hex of the people listing.
    const Run_Result result = Run({"-dcard.img", "--json", "--files", object});
    // EXPECT rather than ASSERT: a failed run still returns whatever file lines it printed, and
    // the caller's comparison then shows the difference.
    EXPECT_EQ(result.status, 0) << object << result;
    std::vector<std::string> files;
    for (const std::string &line : Lines(result.out)) {
      // Drive records and directory entries are skipped, because the readers of tests/support give
      // files only.
      if (Field(line, "record") != "file" || Field(line, "directory") == "true")
        continue;
      const std::string drive = Field(line, "drive");
      // DFS and ADFS lines carry "drive":N and become "N:path". Tape lines have no drive field, so
      // the bare name is kept, as the tape reader gives it.
      files.push_back(File_Text((drive.empty() ? "" : drive + ":") + Field(line, "path"),
                                static_cast<std::uint32_t>(std::stoul(Field(line, "load"))),
                                static_cast<std::uint32_t>(std::stoul(Field(line, "exec"))),
                                static_cast<std::uint32_t>(std::stoul(Field(line, "length")))));
    }
    return files;
  }
};

// The reader's DFS names already begin with the drive, as in "1:$.NAME", so only Dfs_Name's
// clean-up is applied. drive_size goes to Read_Dfs_Drives unchanged, and is 0 for the single-sided
// images.
std::vector<std::string> Dfs_Expected(const Bytes &image, std::size_t drive_size) {
  std::vector<std::string> files;
  for (const disc_images::File &f : disc_images::Read_Dfs_Drives(image, drive_size))
    files.push_back(File_Text(Dfs_Name(f.name), f.load, f.exec, f.length));
  return files;
}

std::vector<std::string> Adfs_Expected(const Bytes &image) {
  std::vector<std::string> files;
  // Read_Adfs gives paths without a drive, so "0:" is put in front to match the drive 0 that
  // --files reports for an ADFS disc.
  for (const disc_images::File &f : disc_images::Read_Adfs(image))
    files.push_back(File_Text("0:" + f.name, f.load, f.exec, f.length));
  return files;
}

TEST_F(InspectMedia, EveryFileOfEveryDiscAndTapeAsTheReadersOfTheOriginalsListThem) {
  // Each pair is the card object name and the image file it is added from; the same list drives
  // the checks after the run.
  const std::vector<std::pair<std::string, std::string>> single_sided = {
      {"WELCOME", "welcome.ssd"}, {"ELITE", "elite.ssd"},   {"BEM", "bem-demo.ssd"},
      {"SAVE", "savedisc.ssd"},   {"ODDJOB", "oddjob.ssd"}, {"PI", "pi.ssd"}};
  std::string script;
  for (const auto &[object, file] : single_sided) {
    Copy_Media("discs/" + file, file);
    script += "ADD DFS DISC N " + object + " " + file + "\n";
  }
  // These images are only copied here; the script below adds them.
  for (const std::string file : {"pan141.dsd", "masterwelcome.adl", "armeval1.adl", "cpm1.dsd"})
    Copy_Media("discs/" + file, file);
  // The tapes are stored gzipped and are unpacked with the system gzip into the work folder, where
  // both the script and the tape reader find them. A non-zero exit stops the test.
  for (const std::string tape : {"welcome_b", "welcome_master1"})
    ASSERT_EQ(std::system(("gzip -dc '" + Media_Path("tapes/" + tape + ".uef.gz").string() + "' > '" +
                           Path(tape + ".uef").string() + "'")
                              .c_str()),
              0);
  // The three -SHRUNK objects are added after DO SHRINK from the same files, and each must list
  // exactly as its earlier copy does.
  script += "ADD DFS DISC I PAN pan141.dsd\n"
            "ADD ADFS DISC I MW masterwelcome.adl\n"
            "ADD ADFS DISC I ARM armeval1.adl\n"
            "ADD DFS DISC I CPM cpm1.dsd\n"
            "ADD TAPE WB welcome_b.uef\n"
            "ADD TAPE WM welcome_master1.uef\n"
            "DO SHRINK\n"
            "ADD DFS DISC I PAN-SHRUNK pan141.dsd\n"
            "ADD ADFS DISC I MW-SHRUNK masterwelcome.adl\n"
            "ADD DFS DISC N ELITE-SHRUNK elite.ssd\n";
  Write_Text("script", script);
  // 8 << 20 is 8388608 bytes, one card for the whole script.
  Card_Image(8 << 20).Write_File(Path("card.img").string());
  const Run_Result added = Run({"-dcard.img", "script"});
  ASSERT_EQ(added.status, 0) << added;

  for (const auto &[object, file] : single_sided) {
    const std::vector<std::string> expected = Dfs_Expected(Media_Bytes("discs/" + file), 0);
    // At least five files guards against two empty lists comparing equal if the reader found
    // nothing.
    EXPECT_GE(expected.size(), 5u) << file;
    EXPECT_EQ(Listed(object), expected) << object;
  }
  // The .dsd image goes through Deinterlace before the reader sees it, and its drives are then
  // read with drive_size 204800; the .adl images below go through Deinterlace with 4096.
  const Bytes pan = disc_images::Deinterlace(Media_Bytes("discs/pan141.dsd"), 2560);
  const std::vector<std::string> pan_files = Dfs_Expected(pan, 204800);
  // More than 20 files, for the same reason as the five above.
  ASSERT_GT(pan_files.size(), 20u);
  EXPECT_EQ(Listed("PAN"), pan_files);
  EXPECT_EQ(Listed("PAN-SHRUNK"), pan_files);
  EXPECT_EQ(Listed("ELITE-SHRUNK"), Dfs_Expected(Media_Bytes("discs/elite.ssd"), 0));
  const std::vector<std::string> welcome_files =
      Adfs_Expected(disc_images::Deinterlace(Media_Bytes("discs/masterwelcome.adl"), 4096));
  EXPECT_EQ(Listed("MW"), welcome_files);
  EXPECT_EQ(Listed("MW-SHRUNK"), welcome_files);
  EXPECT_EQ(Listed("ARM"), Adfs_Expected(disc_images::Deinterlace(Media_Bytes("discs/armeval1.adl"), 4096)));
  for (const auto &[object, tape] : {std::pair{"WB", "welcome_b"}, std::pair{"WM", "welcome_master1"}}) {
    std::vector<std::string> expected;
    // Reads the unpacked .uef in the work folder, the same file the script added.
    for (const tape_images::File &f : tape_images::Read_Uef_Files(Read_Bytes(std::string(tape) + ".uef")))
      expected.push_back(File_Text(f.name, f.load, f.exec, f.length));
    ASSERT_FALSE(expected.empty()) << tape;
    EXPECT_EQ(Listed(object), expected) << object;
  }

  // The CP/M disc is refused with the drive's error.
  const Run_Result cpm = Run({"-dcard.img", "--files", "CPM"});
  // Status 1 with only the banner line on standard output: nothing of CPM is listed.
  EXPECT_EQ(cpm.status, 1) << cpm;
  EXPECT_EQ(cpm.out, Banner + "\n");
  EXPECT_NE(cpm.err.find("warning: DFS disc 'CPM' cannot be listed: drive error"), std::string::npos) << cpm;
}

TEST_F(InspectMedia, FindReachesTheSecondSideOfADiscAndAnAdfsSubdirectory) {
  Copy_Media("discs/pan141.dsd", "pan141.dsd");
  Copy_Media("discs/masterwelcome.adl", "mw.adl");
  // 4 << 20 is 4194304 bytes.
  Card_Image(4 << 20).Write_File(Path("card.img").string());
  const Run_Result added =
      Run({"-dcard.img", "-c", "ADD DFS DISC I PAN pan141.dsd", "-c", "ADD ADFS DISC I MW mw.adl"});
  ASSERT_EQ(added.status, 0) << added;

  // A file known only from the readers of the originals: the first of side
  // 1, and the first inside a subdirectory.
  const Bytes pan = disc_images::Deinterlace(Media_Bytes("discs/pan141.dsd"), 2560);
  std::string side1;
  for (const disc_images::File &f : disc_images::Read_Dfs_Drives(pan, 204800))
    if (side1.empty() && f.name.rfind("1:", 0) == 0)
      side1 = Dfs_Name(f.name).substr(4); // "1:r.Utility" -> "Utility"
  std::string nested, nested_leaf;
  for (const disc_images::File &f :
       disc_images::Read_Adfs(disc_images::Deinterlace(Media_Bytes("discs/masterwelcome.adl"), 4096)))
    if (nested.empty() && f.name.find('.', 2) != std::string::npos) {
      nested = f.name;
      nested_leaf = f.name.substr(f.name.rfind('.') + 1);
    }
  // Without such files the searches below would test nothing.
  ASSERT_FALSE(side1.empty());
  ASSERT_FALSE(nested.empty());

  const auto found = [&](const std::string &text) {
    const Run_Result result = Run({"-dcard.img", "--find", text, "--json"});
    EXPECT_EQ(result.status, 0) << result;
    std::vector<std::string> where;
    for (const std::string &line : Lines(result.out))
      where.push_back(Field(line, "object") + " " + Field(line, "drive") + " " + Field(line, "path"));
    return where;
  };
  const std::vector<std::string> on_side1 = found(side1);
  // Only the start "PAN 1 " is fixed, and side1 may appear anywhere in the path.
  EXPECT_NE(std::find_if(
                on_side1.begin(), on_side1.end(),
                [&](const std::string &w) { return w.rfind("PAN 1 ", 0) == 0 && w.find(side1) != std::string::npos; }),
            on_side1.end())
      << side1;
  const std::vector<std::string> in_directory = found(nested_leaf);
  // The whole ADFS path must come back even though only its leaf name was searched for.
  EXPECT_NE(std::find(in_directory.begin(), in_directory.end(), "MW 0 " + nested), in_directory.end()) << nested;
}

} // namespace
