// Random damage: real disc images, ROMs, tapes and cards, and made-up
// cards, with about 1 % of their bytes changed at random (fixed seeds), fed
// to the real program: listing, ADD with every processing option, DELETE,
// RENAME, EXTRACT, BACKUP, --check and --recover. Whatever the damage, a run
// ends with status 0 or 1 and a message, never with a signal, a sanitizer
// report or a loop; and a damaged card that --check finds sound recovers to
// itself.
//
// Each sample gets a few rounds here; TESKUIO_DAMAGE_ROUNDS in the
// environment sets another number of rounds per sample for a longer soak.
#include "e2e/card_run_fixture.h"
#include "support/media.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The default rounds per sample keep the whole file well under a minute
// in the sanitizer build.
std::uint32_t Rounds(std::uint32_t default_rounds) {
  const char *text = std::getenv("TESKUIO_DAMAGE_ROUNDS");
  if (text == nullptr)
    return default_rounds;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<std::uint32_t>(value) : default_rounds;
}

// The bytes with about 1 % of them (at least one) changed to another value.
Bytes Damaged(Bytes bytes, std::mt19937 &random) {
  if (bytes.empty())
    return bytes;
  const std::size_t count = std::max<std::size_t>(1, bytes.size() / 100);
  std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
  std::uniform_int_distribution<int> change(1, 255);
  for (std::size_t k = 0; k < count; ++k)
    bytes[position(random)] ^= static_cast<std::uint8_t>(change(random));
  return bytes;
}

// The files of one media folder, in name order.
std::vector<fs::path> Media_Files(const std::string &folder) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(Media_Dir() / folder))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The bytes of a file, decompressed when it is a gzip file (the tapes).
Bytes Sample_Bytes(const fs::path &path) {
  const std::string command = "gzip -dc '" + path.string() + "' 2>/dev/null";
  if (path.extension() == ".gz") {
    Bytes bytes;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (pipe) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) != 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fixed seed for each sample: the FNV-1a hash of its name.
std::uint32_t Seed(const std::string &name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name)
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return hash;
}

// The DO lines of each processing option, used in turn by the rounds.
const std::vector<std::vector<std::string>> Option_Lines = {
    {}, {"DO SHRINK"}, {"DO COMPACT"}, {"DO BLOWUP 400K"}, {"DO SHRINK", "DO COMPACT", "DO BLOWUP 2M"},
};

class RandomDamage : public Card_Run_Test {
protected:
  void SetUp() override {
    Card_Run_Test::SetUp();
    Limit_Cpu_Time(60);
  }

  // Runs the program with the arguments and checks how it ended.
  void Expect_Survives(const std::vector<std::string> &arguments, const std::string &what) {
    const Run_Result result = Run(arguments);
    const bool ended = result.status == 0 || result.status == 1;
    const bool reported =
        result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos;
    EXPECT_TRUE(ended && !reported) << what << "\n" << result;
  }

  // The arguments of a run on "card.img" with the script lines as -c.
  static std::vector<std::string> On_Card(const std::vector<std::string> &script,
                                          const std::vector<std::string> &options = {}) {
    std::vector<std::string> arguments{"-dcard.img"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const std::string &line : script) {
      arguments.push_back("-c");
      arguments.push_back(line);
    }
    return arguments;
  }

  // Puts a damaged copy of the sample into "in" and runs ADD of it onto the
  // sample card with the round's options, then EXTRACT of it and --check.
  void Add_Damaged(const std::string &what, const Bytes &sample, std::uint32_t rounds,
                   const std::function<std::string(std::uint32_t round)> &add_line) {
    std::mt19937 random(Seed(what));
    for (std::uint32_t round = 0; round < rounds; ++round) {
      const std::string name = what + " round " + std::to_string(round);
      Write_Bytes("in", Damaged(sample, random));
      Sample_Card().Write_File(Path("card.img").string());
      std::vector<std::string> script = Option_Lines[round % Option_Lines.size()];
      script.push_back(add_line(round));
      Expect_Survives(On_Card(script), name + ": " + script.back());
      Expect_Survives(On_Card({"BACKUP out"}), name + ": BACKUP");
      Expect_Survives({"-dcard.img", "--check"}, name + ": --check");
    }
  }

  // Runs every kind of command, each on its own copy of a damaged card.
  void Run_Damaged_Card(const std::string &what, const Bytes &card, std::uint32_t rounds) {
    std::mt19937 random(Seed(what));
    const std::vector<std::vector<std::string>> runs = {
        On_Card({"DO NONE"}, {"-l"}),
        On_Card({"DO SHRINK", "ADD FILE NEW 1900 8023 in", "ADD DFS DISC I D in"}, {"-l"}),
        On_Card({"DELETE TOOL A", "DELETE DFS DISC WELCOME"}),
        On_Card({"RENAME TOOL C D", "RENAME TAPE WELTAPE T"}),
        On_Card({"EXTRACT DFS DISC I GAMES g", "EXTRACT FS 5 f", "EXTRACT ADFS DISC N MASTER m"}),
        On_Card({"BACKUP out"}),
        {"-dcard.img", "--check"},
        {"-dcard.img", "--recover"},
    };
    Write_Bytes("in", Filled(3000, 0x5A));
    for (std::uint32_t round = 0; round < rounds; ++round) {
      const Bytes damaged = Damaged(card, random);
      for (const auto &arguments : runs) {
        Write_Bytes("card.img", damaged);
        Expect_Survives(arguments, what + " round " + std::to_string(round) + ": " + arguments.back());
      }
      // A card that --check finds sound recovers to itself.
      Write_Bytes("card.img", damaged);
      if (Run({"-dcard.img", "--check"}).status == 0) {
        const Run_Result recovered = Run({"-dcard.img", "--recover"});
        EXPECT_NE(recovered.out.find("nothing to change"), std::string::npos)
            << what << " round " << round << ": a sound card does not recover to itself\n"
            << recovered;
      }
    }
  }
};

TEST_F(RandomDamage, MadeUpCards) {
  Run_Damaged_Card("sample card", Sample_Card().bytes(), Rounds(6));
  // A small card whose catalogue fills most of it.
  Card_Image small(16384);
  for (std::uint32_t k = 0; k < 12; ++k)
    small.Add_Object(Record(2, 0, "T" + std::to_string(k)), Filled(100 * k, static_cast<std::uint8_t>(k)));
  Run_Damaged_Card("small card", small.bytes(), Rounds(6));
}

TEST_F(RandomDamage, CardWithRealMedia) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  Copy_Media("discs/welcome.ssd", "welcome.ssd");
  Copy_Media("discs/masterwelcome.adl", "master.adl");
  Copy_Media("roms/dfs226.rom", "dfs.rom");
  Write_Bytes("tape.uef", Sample_Bytes(Media_Path("tapes/welcome_b.uef.gz")));
  Card_Image(1536 * 1024).Write_File(Path("card.img").string());
  const Run_Result made = Run(On_Card({"ADD DFS DISC N WELCOME welcome.ssd", "ADD ADFS DISC I MASTER master.adl",
                                       "ADD FS 0 dfs.rom", "ADD TAPE WELTAPE tape.uef"}));
  ASSERT_EQ(made.status, 0) << made;
  Run_Damaged_Card("real card", Read_Bytes("card.img"), Rounds(3));
}

TEST_F(RandomDamage, RealDiscImagesAdded) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  for (const fs::path &path : Media_Files("discs")) {
    const std::string format = path.extension() == ".adl" ? "ADFS" : "DFS";
    const bool interlaced = path.extension() != ".ssd";
    Add_Damaged(path.filename().string(), Sample_Bytes(path), Rounds(3), [&](std::uint32_t round) {
      // Interlaced files are also tried as stored, and the others the other way.
      const bool as_interlaced = interlaced != (round % 3 == 2);
      return "ADD " + format + " DISC " + (as_interlaced ? "I" : "N") + " X in";
    });
  }
}

TEST_F(RandomDamage, RealRomsAndTapesAdded) {
  if (!Media_Available())
    GTEST_SKIP() << Media_Missing_Text();
  for (const fs::path &path : Media_Files("roms"))
    Add_Damaged(path.filename().string(), Sample_Bytes(path), Rounds(2),
                [](std::uint32_t round) { return round % 2 == 0 ? "ADD FS 0 in" : "ADD FS 3 in"; });
  for (const fs::path &path : Media_Files("tapes"))
    Add_Damaged(path.filename().string(), Sample_Bytes(path), Rounds(4),
                [](std::uint32_t) { return std::string("ADD TAPE X in"); });
}

} // namespace
