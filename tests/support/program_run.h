// A test fixture for running the real program: every test gets a fresh
// working directory, helpers to put files there and read them back, and
// Run(), which starts the program binary in that directory without a shell.
#ifndef TESKUIO_TESTS_SUPPORT_PROGRAM_RUN_H
#define TESKUIO_TESTS_SUPPORT_PROGRAM_RUN_H

#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What one run of the program left behind.
struct Run_Result {
  int status = -1; // exit status; 128 + signal number when killed by a signal
  std::string out; // everything written to standard output
  std::string err; // everything written to the error stream
};

// Prints all three fields, so that a failed comparison shows the program's output.
std::ostream &operator<<(std::ostream &stream, const Run_Result &result);

// Waits for the child process and puts its exit status (128 + the signal
// number when a signal ended it) into status; false, with a test failure,
// when it cannot be waited for.
bool Wait_For_Child(pid_t child, int &status);

// The command that runs the program: the words of the environment variable
// TESKUIO_PROGRAM when it is set (e.g. "wine build-win/teskuio.exe"), else
// the program of this build.
std::vector<std::string> Program_Command();
// The program is the Windows one (run under wine): tests of what only a
// POSIX system has (block devices, flock between processes, signals,
// pseudo-terminals, address-space limits) skip, saying why:
//   if (Program_On_Windows()) GTEST_SKIP() << On_Windows_Text("signals");
bool Program_On_Windows();
std::string On_Windows_Text(const std::string &what);

class Program_Test : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The working directory of the program during Run(); empty at the start of
  // each test and removed after it.
  const std::filesystem::path &Work_Dir() const { return work_dir_; }

  // name relative to the working directory (absolute names pass unchanged).
  std::filesystem::path Path(const std::string &name) const { return work_dir_ / name; }

  // Writes a file in the working directory, creating missing parent
  // directories; an existing file is replaced.
  void Write_Text(const std::string &name, const std::string &text) const;
  void Write_Bytes(const std::string &name, const std::vector<std::uint8_t> &bytes) const;

  // Reads a whole file from the working directory; a missing file fails the
  // test and yields an empty result.
  std::string Read_Text(const std::string &name) const;
  std::vector<std::uint8_t> Read_Bytes(const std::string &name) const;

  // Makes the working directory the current directory of the test process
  // itself, so that unit tests can use short relative names; the previous
  // current directory comes back after the test.
  void Enter_Work_Dir();

  bool Exists(const std::string &name) const { return std::filesystem::exists(Path(name)); }

  // Runs the program binary with these arguments (the program name is added
  // in front) in the working directory, with standard input empty. Arguments
  // reach the program exactly as given.
  Run_Result Run(const std::vector<std::string> &arguments) const { return Run_With(Program_Command(), arguments); }
  // The same with another command in place of the program's.
  Run_Result Run_With(const std::vector<std::string> &command, const std::vector<std::string> &arguments) const;

  // Runs that follow in this test start in this folder of the working
  // directory (empty: the working directory itself), as a user runs the
  // restore script of a backup from the backup's folder.
  void Run_From(const std::string &folder) { run_folder_ = folder; }

  // Limits the address space of the runs that follow in this test to this
  // many bytes (0: no limit), so that a run can be made to run out of memory.
  // Sanitizer builds reserve far more address space than any such limit;
  // tests that use it skip there: if (Sanitized_Build()) GTEST_SKIP() << ...;
  void Limit_Memory(std::size_t bytes) { memory_limit_ = bytes; }
  static bool Sanitized_Build();

  // Limits the processor time of the runs that follow in this test to this
  // many seconds (0: no limit): a run that loops forever is killed with
  // SIGXCPU, and its status tells so, instead of hanging the test.
  void Limit_Cpu_Time(unsigned seconds) { cpu_limit_ = seconds; }

  // Limits the files that the runs that follow in this test write to this
  // many bytes (0: no limit): a write beyond it fails with EFBIG ("File too
  // large") as on a full disk, for an output that cannot be written.
  void Limit_File_Size(std::size_t bytes) { file_size_limit_ = bytes; }

  // Gives the runs that follow in this test a pseudo-terminal as their error
  // stream, in raw mode so that every byte passes unchanged; the result's
  // err holds what the terminal received. Standard output stays a file.
  void Error_Stream_On_Terminal(bool on) { error_terminal_ = on; }

  // Real media files shipped beside the project (read-only). Media_Path gives
  // the path of one, e.g. Media_Path("discs/elite.ssd"); Copy_Media copies one
  // into the working directory under the given name so that a run may change
  // it. Tests that use media skip when they are absent:
  //   if (!Media_Available()) GTEST_SKIP() << Media_Missing_Text();
  static bool Media_Available();
  static std::string Media_Missing_Text();
  static std::filesystem::path Media_Path(const std::string &relative);
  void Copy_Media(const std::string &relative, const std::string &name) const;

private:
  // One start of the command, as Run_With describes.
  Run_Result Run_Once(const std::vector<std::string> &command, const std::vector<std::string> &arguments) const;

  Scratch_Dir scratch_; // holds the working directory and the captured output
  std::filesystem::path work_dir_;
  std::filesystem::path previous_dir_; // set by Enter_Work_Dir
  std::size_t memory_limit_ = 0;
  unsigned cpu_limit_ = 0;
  std::size_t file_size_limit_ = 0;
  std::string run_folder_;
  bool error_terminal_ = false;
};

#endif
