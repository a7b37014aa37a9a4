#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <iterator>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "services/host_files.h"
#include "support/fatal_pattern.h"
#include "support/file_size_limit.h"
#include "support/in_process_run.h"
#include "support/program_run.h"
#include "support/text_match.h"

namespace {

namespace fs = std::filesystem;

class HostFiles : public Program_Test {
protected:
  void SetUp() override {
    Program_Test::SetUp();
    Enter_Work_Dir();
    Write_Text("empty", "");
    Write_Text("a name with blanks ", "12345");
    Write_Bytes("binary", {0x00, 0x0D, 0x0A, 0xFF, 0x1A});
    fs::create_directory("folder");
  }
};

using HostFilesDeathTest = HostFiles;

TEST_F(HostFiles, QueryFileSizeFindsRegularFilesOnly) {
  // beyond 4 GB only the low 32 bits remain; the file is sparse
  Write_Text("huge", "");
  fs::resize_file("huge", (std::uintmax_t{1} << 32) + 7);
  const struct {
    const char *name;
    std::optional<std::uint32_t> size;
  } cases[] = {
      {"empty", 0u},      {"a name with blanks ", 5u}, {"binary", 5u},
      {"huge", 7u},       {"folder", std::nullopt},    {"missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Query_File_Size(c.name), c.size) << "'" << c.name << "'";
  EXPECT_EQ(Host_File_Size("a name with blanks "), 5u);
}

// A file that cannot be opened says why, in the system's words.
TEST_F(HostFiles, ReadabilityTellsWhyAFileCannotBeOpened) {
  EXPECT_TRUE(Host_File_Readable("binary"));
  const Expected<void> missing = Host_File_Readable("missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.reason(), "No such file or directory");
}

TEST_F(HostFiles, ReadHostFileReadsEveryByte) {
  EXPECT_EQ(Read_Host_File("binary"), (std::vector<std::uint8_t>{0x00, 0x0D, 0x0A, 0xFF, 0x1A}));
  EXPECT_EQ(Read_Host_File("a name with blanks "), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_TRUE(Read_Host_File("empty").empty());
}

TEST_F(HostFiles, OpenedFilesAreUsable) {
  {
    Host_File file = Open_Host_File("a name with blanks ", "rb");
    EXPECT_EQ(std::fgetc(file.get()), '1');
  }
  {
    Host_File file = Open_Host_File("written", "wb");
    std::fputs("abc", file.get());
  }
  EXPECT_EQ(Read_Text("written"), "abc");
  std::ofstream stream;
  Open_Host_Stream(stream, "binary", std::ios::out | std::ios::trunc);
  stream << "new";
  stream.close();
  EXPECT_EQ(Read_Text("binary"), "new");
}

TEST_F(HostFiles, MissingFilesAreFatal) {
  // Each note gives the reason: the system's, or a folder that is missing
  // or in the way.
  EXPECT_TRUE(Stops_With([] { Host_File_Size("missing"); },
                         Fatal_Message("cannot find file 'missing'", "No such file or directory")));
  EXPECT_TRUE(Stops_With([] { Read_Host_File("folder"); },
                         Fatal_Message("cannot find file 'folder'", "'folder' is a folder; name a file")));
  EXPECT_TRUE(Stops_With([] { Open_Host_File("missing file", "rb"); },
                         Fatal_Message("cannot open file 'missing file'", "No such file or directory")));
  EXPECT_TRUE(Stops_With([] { Open_Host_File("no dir/out", "wb"); },
                         Fatal_Message("cannot open file 'no dir/out'",
                                       "there is no folder 'no dir': make it first, or name a folder that exists")));
  EXPECT_TRUE(Stops_With(
      [] {
        std::ofstream stream;
        Open_Host_Stream(stream, "folder", std::ios::out | std::ios::trunc);
      },
      Fatal_Message("cannot open file 'folder'", "'folder' is a folder; name a file")));
}

TEST_F(HostFiles, OutputFilesHoldWhatWasWritten) {
  Write_Text("old", "a longer old file that the new one truncates");
  {
    Host_Output_File file("old");
    file.Write("new ");
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    file.Write(bytes, sizeof bytes);
    file.Write(nullptr, 0);
    file.Finish();
  }
  EXPECT_EQ(Read_Text("old"), std::string("new \0\n\xFF", 7));
  Host_Output_File("made empty").Finish();
  EXPECT_EQ(Query_File_Size("made empty"), 0u);
  Sync_Directory("folder");
  Sync_Directory("missing"); // passed over
  Sync_Directory_Of("a name with blanks ");
  Sync_Directory_Of("folder/new file");
}

// The names in the working directory, hidden temporary files included.
std::set<std::string> Names_Here() {
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

TEST_F(HostFiles, OutputFilesAppearWholeWhenFinishedAndNotBefore) {
  Write_Text("old", "the earlier contents");
  fs::permissions("old", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::set<std::string> before = Names_Here();
  {
    Host_Output_File file("old");
    file.Write("new");
    EXPECT_EQ(Read_Text("old"), "the earlier contents"); // replaced only when finished
    EXPECT_EQ(Names_Here().size(), before.size() + 1);   // the temporary file beside it
    file.Finish();
  }
  EXPECT_EQ(Read_Text("old"), "new");
  EXPECT_EQ(Names_Here(), before);
  EXPECT_EQ(fs::status("old").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Not finished: the existing file stays, a new one never appears.
  {
    Host_Output_File kept("old"), never("never");
    kept.Write("lost");
    never.Write("lost");
  }
  EXPECT_EQ(Read_Text("old"), "new");
  EXPECT_EQ(Names_Here(), before);

  // In a batch, files are renamed into place when the batch synchronises them.
  {
    Host_Sync_Batch batch;
    Host_Output_File file("batched");
    file.Write("b");
    file.Finish();
    EXPECT_FALSE(fs::exists("batched"));
    batch.Sync_All();
    EXPECT_EQ(Read_Text("batched"), "b");
  }
}

TEST_F(HostFilesDeathTest, AFatalErrorRemovesUnfinishedOutputFiles) {
  Write_Text("old", "the earlier contents");
  const std::set<std::string> before = Names_Here();
  EXPECT_EXIT(
      {
        Host_Output_File file("old");
        Host_Output_File other("new");
        file.Write("half");
        other.Write("half");
        Host_File_Size("missing");
      },
      testing::ExitedWithCode(1), Fatal_Pattern("cannot find file 'missing'", "No such file or directory"));
  EXPECT_EQ(Read_Text("old"), "the earlier contents");
  EXPECT_EQ(Names_Here(), before);
  // An interrupt or a termination ends the process as it would, and the
  // temporary files go with it.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          Host_Output_File file("old");
          file.Write("half");
          std::raise(signal_number);
        },
        testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(Names_Here(), before);
  }
  // A folder is no output file.
  EXPECT_TRUE(Stops_With([] { Host_Output_File("folder"); },
                         Fatal_Message("cannot open file 'folder'", "'folder' is a folder; name a file")));
}

// Open descriptors of the process.
std::size_t Open_Descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(HostFiles, BatchedFilesAreCompleteAndNeverHeldBeyondTheLimit) {
  if (!fs::is_directory("/proc/self/fd"))
    GTEST_SKIP() << "/proc/self/fd is not available";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(Host_Sync_Batch::open_limit(), 32u);
  const std::size_t before = Open_Descriptors();
  std::size_t most = 0;
  {
    Host_Sync_Batch batch;
    for (int k = 0; k < 100; ++k) {
      Host_Output_File file("batched " + std::to_string(k));
      file.Write(std::string(static_cast<std::size_t>(k), 'b'));
      file.Finish();
      most = std::max(most, Open_Descriptors());
    }
    batch.Sync_All();
    EXPECT_EQ(Open_Descriptors(), before);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LE(most, before + 32);
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(Read_Text("batched " + std::to_string(k)), std::string(static_cast<std::size_t>(k), 'b'));
  // Without a batch, Finish closes the file at once.
  Host_Output_File("alone").Finish();
  EXPECT_EQ(Open_Descriptors(), before);
}

TEST_F(HostFiles, OutputFilesThatCannotBeWrittenAreFatal) {
  EXPECT_TRUE(Stops_With([] { Host_Output_File("no dir/out"); },
                         Fatal_Message("cannot open file 'no dir/out'",
                                       "there is no folder 'no dir': make it first, or name a folder that exists")));
  // Files may not grow beyond 100 bytes, as on a full disk. A small write
  // fails only when the stream's buffer goes out, a large one at once (the
  // run stops before the body's end); both name the file.
  EXPECT_TRUE(Stops_With(
      [] {
        const File_Size_Limit limit(100);
        Host_Output_File file("out");
        file.Write(std::string(200, 'x'));
        file.Finish();
      },
      Fatal_Text("cannot write file 'out': File too large")));
  EXPECT_TRUE(Stops_With(
      [] {
        const File_Size_Limit limit(100);
        Host_Output_File file("out");
        file.Write(std::string(1 << 20, 'x'));
      },
      Fatal_Text("cannot write file 'out': File too large")));
  EXPECT_FALSE(fs::exists("out"));
}

// An output never goes through a link, wherever it leads (a file elsewhere,
// nowhere yet, a device), nor into a device or a pipe: each is refused by
// its name before anything is written, and what it leads to is untouched.
TEST_F(HostFiles, OutputsNeverGoThroughLinksOrIntoDevicesOrPipes) {
  Write_Text("elsewhere", "not ours");
  fs::create_symlink("elsewhere", "link");
  fs::create_symlink("nowhere yet", "dangling");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const std::string link_note = "remove the link, or name another file";
  const std::string other_note = "name a file to write";
  struct Case {
    std::string name, message, note;
  };
  std::vector<Case> cases = {
      {"link", "the output file 'link' is a symbolic link, which no output goes through", link_note},
      {"dangling", "the output file 'dangling' is a symbolic link, which no output goes through", link_note},
      {"pipe", "the output file 'pipe' is not a regular file (a device or a pipe)", other_note},
  };
  if (fs::exists("/dev/null"))
    cases.push_back(
        {"/dev/null", "the output file '/dev/null' is not a regular file (a device or a pipe)", other_note});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refused_Output(c.name).text, c.message);
    EXPECT_TRUE(Stops_With(
        [&] {
          Host_Output_File file(c.name);
          file.Write("card data");
          file.Finish();
        },
        Fatal_Message(c.message, c.note)));
  }
  EXPECT_EQ(Read_Text("elsewhere"), "not ours");
  EXPECT_FALSE(fs::exists("nowhere yet"));
  EXPECT_TRUE(fs::is_symlink("link"));
  for (const std::string name : {"old", "new", "folder"})
    EXPECT_EQ(Refused_Output(name).text, "") << name;
}

} // namespace
