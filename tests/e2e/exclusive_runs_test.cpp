// Whole runs of the program against each other and against a host that
// fails them: a card held by another run, two runs started together, a
// standard output that cannot be written, a card image that must keep its
// size, a host file system without room, and a card whose objects reach
// 4 GB.
#include "e2e/card_run_fixture.h"
#include "support/loop_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A file descriptor of the test, closed when it goes.
class Descriptor {
public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { Close(); }
  int get() const { return descriptor_; }
  void Close() {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    descriptor_ = -1;
  }

private:
  int descriptor_;
};

class Exclusive_Runs : public Card_Run_Test {
protected:
  // Starts the program in the working directory without waiting for it: its
  // standard output goes to out (a descriptor of the test), its error stream
  // to the file err_name of the working directory.
  pid_t Start(const std::vector<std::string> &arguments, int out, const std::string &err_name) const {
    std::vector<std::string> strings{TESKUIO_BINARY};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &s : strings)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string work = Work_Dir().string();
    const std::string err_path = Path(err_name).string();
    const pid_t child = ::fork();
    if (child == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(work.c_str()) != 0)
        ::_exit(126);
      ::execv(strings.front().c_str(), argv.data());
      ::_exit(127);
    }
    return child;
  }

  // Waits for a started program: its exit status (128 + signal when killed).
  static int Wait(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
      if (errno != EINTR)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The names on card.img as -l lists them, sorted; empty when the program
  // refuses the card.
  std::vector<std::string> Names() const {
    const Run_Result result = Run({"-dcard.img", "-l", "-c", "# look"});
    EXPECT_EQ(result.status, 0) << result;
    std::vector<std::string> names;
    std::istringstream text(result.out.substr(result.out.find("Catalogue listing :")));
    for (std::string line; std::getline(text, line);) {
      if (line.size() > 60 && line[2] == ' ')
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static const std::string &In_Use() {
    static const std::string text = Error_Text("fatal error", "flash card at 'card.img' is in use by another program");
    return text;
  }
};

// Another program that holds the card makes a run stop before it reads the
// card at all: here the card's header is not even valid, and the run says
// only that the card is in use.
TEST_F(Exclusive_Runs, ACardInUseStopsTheRunBeforeItReadsTheCard) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a flock held by the test");
  const Card_Image blank(std::vector<std::uint8_t>(1 << 20, 0));
  blank.Write_File(Path("card.img").string());
  Write_Bytes("tool.bin", Filled(5000, 1));
  Descriptor holder(::open(Path("card.img").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const Run_Result refused = Run({"-dcard.img", "-x", "-f", "-c", "ADD TOOL T tool.bin"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(refused.out, Banner + "\n");
  EXPECT_EQ(refused.err, In_Use());
  EXPECT_EQ(Card_After().bytes(), blank.bytes());
  holder.Close();
  EXPECT_EQ(Run({"-dcard.img", "-x", "-f", "-c", "ADD TOOL T tool.bin"}).status, 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"T"});
}

// Two runs started together on one card: each either does all of its work
// or is refused because the card is in use; no object is ever lost.
TEST_F(Exclusive_Runs, TwoRunsAtOnceNeverLoseAnObject) {
  Write_Bytes("tool.bin", Filled(3000, 7));
  int both = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const bool rename = round % 2 == 1;
    Sample_Card().Write_File(Path("card.img").string());
    const std::array<std::vector<std::string>, 2> scripts = {{
        {"-dcard.img", "-c", "ADD TOOL ONE tool.bin"},
        {"-dcard.img", "-c", rename ? "RENAME TOOL C TWO" : "ADD TOOL TWO tool.bin"},
    }};
    Descriptor quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const pid_t first = Start(scripts[0], quiet.get(), "err0");
    const pid_t second = Start(scripts[1], quiet.get(), "err1");
    const std::array<int, 2> status = {Wait(first), Wait(second)};
    std::vector<std::string> expected = {"A", "C", "GAMES", "OLD", "Y", "notes"};
    for (std::size_t k = 0; k < 2; ++k) {
      if (status[k] == 0) {
        expected.push_back(k == 0 ? "ONE" : "TWO");
        if (k == 1 && rename)
          expected.erase(std::find(expected.begin(), expected.end(), "C"));
      } else {
        EXPECT_EQ(status[k], 1);
        EXPECT_EQ(Read_Text("err" + std::to_string(k)), In_Use());
      }
    }
    both += status[0] == 0 && status[1] == 0;
    expected.push_back("");
    expected.push_back(""); // FS 5 and UE 7 have no names
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
  }
  RecordProperty("rounds_with_both_runs_done", both);
}

// Progress that cannot be written does not stop the run halfway: the card
// gets its new state. Then a full disk ends the run with a fatal error and
// exit status 1; a pipe nobody reads is no error at all.
TEST_F(Exclusive_Runs, UnwritableStandardOutputIsReportedAfterTheCardIsDone) {
  Write_Bytes("tool.bin", Filled(3000, 7));
  for (const bool pipe_closed : {false, true}) {
    SCOPED_TRACE(pipe_closed ? "closed pipe" : "/dev/full");
    Sample_Card().Write_File(Path("card.img").string());
    int ends[2] = {-1, -1};
    if (pipe_closed) {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    }
    Descriptor reader(ends[0]);
    Descriptor out(pipe_closed ? ends[1] : ::open("/dev/full", O_WRONLY | O_CLOEXEC));
    reader.Close();
    const pid_t run = Start({"-dcard.img", "-l", "-c", "ADD TOOL NEW tool.bin"}, out.get(), "err");
    out.Close();
    EXPECT_EQ(Wait(run), pipe_closed ? 0 : 1);
    EXPECT_EQ(Read_Text("err"), pipe_closed ? "" : Error_Text("fatal error", "cannot write to standard output"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"", "", "A", "C", "GAMES", "NEW", "OLD", "Y", "notes"}));
  }
}

// A card image never grows: a run that would write beyond its end stops
// before it writes anything.
TEST_F(Exclusive_Runs, ImageFilesKeepTheirSize) {
  Write_Bytes("tool.bin", Filled(3000, 7));
  // Cut below its objects; the header and catalogue still read.
  Card_Image truncated = Sample_Card();
  truncated.bytes().resize(512 * 1024);
  // A made-up header describes a 1 MB card; the image is 100 KB.
  const Card_Image small(std::vector<std::uint8_t>(100 * 1024, 0));
  struct Case {
    const Card_Image &card;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {truncated, {}, "the flash card at 'card.img' ends at 00080000: this run would write up to 000f7c00"},
      {small, {"-x", "-f"}, "the flash card at 'card.img' ends at 00019000: this run would write up to 00100000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const Run_Result result = Run_On(c.card, c.options, {"ADD TOOL NEW tool.bin"});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(
        result.err.substr(result.err.rfind("\nTeskuio: fatal error: ")), "\n" + [&] {
          // Wrapped at the last blank before column 80.
          std::string text = "Teskuio: fatal error: " + c.message;
          const std::size_t cut = text.rfind(' ', 79);
          return text.substr(0, cut) + "\nTeskuio: " + text.substr(cut + 1) + "\n";
        }());
    EXPECT_EQ(Card_After().bytes(), c.card.bytes());
  }
}

// A host file system without room fails the run before the catalogue is
// touched: when the new objects find no room, before anything is written;
// when they do and the catalogue's next sector does not, after the object
// data and before the catalogue. Needs root to mount a small file system.
TEST_F(Exclusive_Runs, FullFileSystemFailsBeforeTheCatalogueIsTouched) {
  if (Program_On_Windows())
    GTEST_SKIP() << On_Windows_Text("a sparse image on a full tmpfs");
  const std::filesystem::path mount_point = Path("small");
  std::filesystem::create_directory(mount_point);
  if (::geteuid() != 0 || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point.string()};

  Write_Bytes("tool.bin", Filled(300, 7));
  // 56 records end exactly at 4096, so that a new one needs a new page.
  Card_Image card(256 * 1024);
  for (int k = 0; k < 56; ++k)
    card.Add_Object(Record(2, 0, "T" + std::to_string(k)), Filled(100, static_cast<std::uint8_t>(k)));
  const std::string image = (mount_point / "card.img").string();
  for (const bool room_for_objects : {false, true}) {
    SCOPED_TRACE(room_for_objects);
    std::filesystem::remove(image);
    for (int k = 0; std::filesystem::exists(mount_point / ("fill" + std::to_string(k))); ++k)
      std::filesystem::remove(mount_point / ("fill" + std::to_string(k)));
    // A sparse image: header and catalogue, then the objects; the free space
    // between them takes no room.
    {
      std::ofstream file(image, std::ios::binary);
      file.write(reinterpret_cast<const char *>(card.bytes().data()), 4096);
      file.seekp(card.Free_Pointer());
      file.write(reinterpret_cast<const char *>(card.bytes().data() + card.Free_Pointer()),
                 static_cast<std::streamsize>(card.bytes().size() - card.Free_Pointer()));
    }
    int filler = 0;
    for (;; ++filler) { // fill the file system up, page by page
      std::ofstream file(mount_point / ("fill" + std::to_string(filler)), std::ios::binary);
      file.write(std::string(4096, 'f').data(), 4096);
      file.close();
      if (!file)
        break;
    }
    std::filesystem::remove(mount_point / ("fill" + std::to_string(filler)));
    if (room_for_objects) // one page: the new object fits into it, its record does not
      std::filesystem::remove(mount_point / ("fill" + std::to_string(filler - 1)));
    const Run_Result result = Run({"-dsmall/card.img", "-c", "ADD TOOL NEW tool.bin"});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, Error_Text("fatal error", "no room left on the file system of 'small/card.img'") +
                              "Teskuio: note: " + std::strerror(ENOSPC) + "\n");
    const Card_Image after = Card_Image::Read_File(image);
    EXPECT_EQ(after.bytes().size(), card.bytes().size());
    EXPECT_EQ(after.Bytes(0, 4608), card.Bytes(0, 4608));
    if (!room_for_objects) {
      EXPECT_EQ(after.bytes(), card.bytes());
    } else {
      EXPECT_NE(after.bytes(), card.bytes()); // the object's data went out first
    }
  }
}

// A card whose objects end exactly at 4 GB: -f gives the whole area back
// (free pointer 4 GB, stored as 0), and new objects go right below 4 GB.
TEST_F(Exclusive_Runs, ObjectsEndingAtFourGigabytesStayUsable) {
  constexpr std::uint64_t four_gb = std::uint64_t{1} << 32;
  {
    // Sparse: only the header, the catalogue and the top object are written.
    Card_Image small(1 << 20);
    small.Add_Object(Record(2, 0, "TOP"), Filled(16384, 0x42));
    const std::uint32_t shift = static_cast<std::uint32_t>(four_gb - (1 << 20));
    Card_Record top = small.Record(0);
    top.address += shift;
    Card_Image head(4096);
    head.Set_Header(1, small.Free_Pointer() + shift).Set_Record(0, top);
    std::ofstream file(Path("card.img"), std::ios::binary);
    file.write(reinterpret_cast<const char *>(head.bytes().data()), 4096);
    file.seekp(static_cast<std::streamoff>(four_gb - 16384 - 512));
    file.write(reinterpret_cast<const char *>(small.bytes().data() + small.Free_Pointer()), 16384 + 512);
  }
  ASSERT_EQ(std::filesystem::file_size(Path("card.img")), four_gb);
  Write_Bytes("tool.bin", Filled(5000, 9));

  const Run_Result forget = Run({"-dcard.img", "-f", "-c", "# forget"});
  EXPECT_EQ(forget.status, 0) << forget;
  std::ifstream file(Path("card.img"), std::ios::binary);
  char header[24] = {};
  file.read(header, 24);
  EXPECT_EQ(std::string(header + 16, 8), std::string(8, '\0')); // no entries, free pointer 4 GB
  file.close();

  const Run_Result add = Run({"-dcard.img", "-c", "ADD TOOL NEW tool.bin"});
  EXPECT_EQ(add.status, 0) << add;
  EXPECT_NE(add.out.find("Objects at        : 00000000 + 00000000 (+ 00001600 -> ffffea00 + 00001600)\n"),
            std::string::npos)
      << add;
  const Run_Result list = Run({"-dcard.img", "-l", "-c", "# look"});
  EXPECT_NE(list.out.find("02 00 00 ffffec00 + 00001400 (00001388 used + 00000078 idle) NEW\n"), std::string::npos)
      << list;
}

// On a block device the exclusive open claims the device itself: a run
// finds it in use while another program holds it so.
using LoopDevice_Exclusive_Runs = Exclusive_Runs;

TEST_F(LoopDevice_Exclusive_Runs, ADeviceHeldExclusivelyIsInUse) {
  Sample_Card().Write_File(Path("card.img").string());
  Loop_Device loop;
  if (!loop.Attach(Path("card.img").string()))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  {
    Descriptor holder(::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    ASSERT_GE(holder.get(), 0);
    const Run_Result refused = Run({"-d" + loop.path(), "-l", "-c", "# look"});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_EQ(refused.err,
              Error_Text("fatal error", "flash card at '" + loop.path() + "' is in use by another program"));
  }
  EXPECT_EQ(Run({"-d" + loop.path(), "-l", "-c", "# look"}).status, 0);
}

} // namespace

// One card, two names: a run on the image file and a run on the loop device
// attached to it, started together, never both write it; the one that finds
// the other at work stops, as on one name, and no change is lost.
TEST_F(LoopDevice_Exclusive_Runs, TwoRunsOnAnImageAndItsLoopDeviceNeverLoseAnObject) {
  Write_Bytes("tool.bin", Filled(3000, 7));
  Sample_Card().Write_File(Path("card.img").string());
  Loop_Device loop;
  if (!loop.Attach(Path("card.img").string()))
    GTEST_SKIP() << Loop_Device::Missing_Text();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Sample_Card().Write_File(Path("card.img").string());
    const std::array<std::vector<std::string>, 2> scripts = {{
        {"-dcard.img", "-c", "ADD TOOL ONE tool.bin"},
        {"-d" + loop.path(), "-c", "ADD TOOL TWO tool.bin"},
    }};
    Descriptor quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const pid_t first = Start(scripts[static_cast<std::size_t>(round % 2)], quiet.get(), "err0");
    const pid_t second = Start(scripts[static_cast<std::size_t>(1 - round % 2)], quiet.get(), "err1");
    const std::array<int, 2> status = {Wait(first), Wait(second)};
    std::vector<std::string> expected = {"", "", "A", "C", "GAMES", "OLD", "Y", "notes"};
    int done = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const bool on_image = (k == 0) == (round % 2 == 0);
      if (status[k] == 0) {
        ++done;
        expected.push_back(on_image ? "ONE" : "TWO");
      } else {
        EXPECT_EQ(status[k], 1);
        const std::string path = on_image ? "card.img" : loop.path();
        EXPECT_EQ(Read_Text("err" + std::to_string(k)),
                  Error_Text("fatal error", "flash card at '" + path + "' is in use by another program"));
      }
    }
    EXPECT_GE(done, 1);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
  }
}
