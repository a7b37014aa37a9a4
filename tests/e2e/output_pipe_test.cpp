// Standard output whose reader goes away (teskuio ... | head) is no error:
// the card work is finished and the exit status is that of the work, the
// same in every run however early the reader leaves. Output that cannot be
// written for any other reason (/dev/full) stays a fatal error.
#include "e2e/card_run_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// What one run with its standard output on a pipe left behind.
struct Piped_Run {
  int status = -1;
  std::string head; // what the reader took before it left
  std::string err;
};

class Output_Pipe_Test : public Card_Run_Test {
protected:
  // Runs the program with standard output on a pipe whose reader takes at
  // most `lines` lines and then closes its end, as head does; with lines 0
  // it closes before reading anything.
  Piped_Run Run_Into_Pipe(const std::vector<std::string> &arguments, int lines) const {
    Piped_Run result;
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "cannot make a pipe";
      return result;
    }
    const std::string err_path = Path("err.txt").string();
    std::vector<std::string> words{TESKUIO_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0 || ::chdir(Work_Dir().c_str()) != 0)
        ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::dup2(in, STDIN_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    int seen = 0;
    char c;
    while (seen < lines && ::read(out[0], &c, 1) == 1) {
      result.head += c;
      if (c == '\n')
        ++seen;
    }
    ::close(out[0]);
    if (child > 0)
      Wait_For_Child(child, result.status);
    result.err = Read_Text("err.txt");
    return result;
  }

  // One result of twenty runs: each status seen, and the error streams.
  template <typename Make_Run>
  void Expect_Twenty_Runs(Make_Run make_run, int status, const std::string &err) {
    std::set<int> statuses;
    for (int k = 0; k < 20; ++k) {
      const Piped_Run run = make_run(k);
      statuses.insert(run.status);
      EXPECT_EQ(run.err, err) << "run " << k;
    }
    EXPECT_EQ(statuses, std::set<int>{status});
  }
};

TEST_F(Output_Pipe_Test, AReaderThatLeavesEarlyEndsNoRunWithAnError) {
  Write_Bytes("card.img", Sample_Card().bytes());
  // The reader leaves after the banner's lines, or before reading anything.
  Expect_Twenty_Runs([&](int k) { return Run_Into_Pipe({"-dcard.img", "-L"}, k % 2 == 0 ? 3 : 0); }, 0, "");
  Expect_Twenty_Runs([&](int k) { return Run_Into_Pipe({"-dcard.img", "-l"}, k % 4); }, 0, "");
}

TEST_F(Output_Pipe_Test, ACardChangeWhoseOutputIsCutOffIsDoneAndSucceeds) {
  const std::vector<std::uint8_t> original = Sample_Card().bytes();
  Expect_Twenty_Runs(
      [&](int k) {
        Write_Bytes("card.img", original);
        Piped_Run run = Run_Into_Pipe({"-dcard.img", "-l", "-c", "DELETE TOOL A"}, k % 3);
        // The delete reached the card: a second delete of A finds it gone.
        const Run_Result again = Run({"-dcard.img", "-c", "DELETE TOOL A"});
        EXPECT_EQ(again.status, 1) << again;
        EXPECT_EQ(again.err, Error_Text("fatal error", "line 1.1: a tool named 'A' does not exist")) << again;
        return run;
      },
      0, "");
}

TEST_F(Output_Pipe_Test, AWorkThatFailsKeepsItsStatusWhenTheReaderHasGone) {
  Write_Bytes("card.img", Sample_Card().bytes());
  Expect_Twenty_Runs(
      [&](int k) {
        return Run_Into_Pipe({"-dcard.img", "-c", "DELETE TOOL NONE"}, k % 2);
      },
      1, Error_Text("fatal error", "line 1.1: a tool named 'NONE' does not exist"));
}

TEST_F(Output_Pipe_Test, OutputThatCannotBeWrittenForAnyOtherReasonIsAFatalError) {
  Write_Bytes("card.img", Sample_Card().bytes());
  for (int k = 0; k < 20; ++k) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int full = ::open("/dev/full", O_WRONLY);
      const int err = ::open(Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (full < 0 || err < 0 || ::chdir(Work_Dir().c_str()) != 0)
        ::_exit(127);
      ::dup2(full, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execl(TESKUIO_BINARY, TESKUIO_BINARY, "-dcard.img", "-L", static_cast<char *>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    Wait_For_Child(child, status);
    EXPECT_EQ(status, 1) << "run " << k;
    EXPECT_EQ(Read_Text("err.txt"), Error_Text("fatal error", "cannot write to standard output")) << "run " << k;
  }
}

} // namespace
