#include "support/program_run.h"

#include "support/media.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Read_Whole_File(const fs::path &path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void Write_Whole_File(const fs::path &path, const char *data, std::size_t size) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(data, static_cast<std::streamsize>(size));
  stream.close();
  if (!stream)
    ADD_FAILURE() << "cannot write " << path;
}

// A pseudo-terminal pair in raw mode; both descriptors -1 when it cannot be
// made.
struct Terminal_Pair {
  int master = -1;
  int slave = -1;
};

Terminal_Pair Open_Terminal() {
  Terminal_Pair pair;
  pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char *name = pair.master >= 0 && ::grantpt(pair.master) == 0 && ::unlockpt(pair.master) == 0
                         ? ::ptsname(pair.master)
                         : nullptr;
  if (name != nullptr)
    pair.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (pair.slave < 0 || ::tcgetattr(pair.slave, &mode) != 0) {
    ADD_FAILURE() << "cannot make a pseudo-terminal";
    if (pair.master >= 0)
      ::close(pair.master);
    return {};
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(pair.slave, TCSANOW, &mode);
  return pair;
}

// Everything written to the terminal until its last writer has closed it.
std::string Read_Terminal(int master) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) // EIO once no process holds the other side
      return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

} // namespace

bool Wait_For_Child(pid_t child, int &status) {
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed";
      return false;
    }
  }
  if (WIFEXITED(wait_status))
    status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    status = 128 + WTERMSIG(wait_status);
  return true;
}

std::ostream &operator<<(std::ostream &stream, const Run_Result &result) {
  return stream << "status " << result.status << "\n--- stdout ---\n"
                << result.out << "\n--- stderr ---\n"
                << result.err << "\n---";
}

void Program_Test::SetUp() {
  work_dir_ = scratch_ / "work";
  fs::create_directory(work_dir_);
}

void Program_Test::TearDown() {
  // Back out of the working directory before the scratch directory goes.
  std::error_code ignored;
  if (!previous_dir_.empty())
    fs::current_path(previous_dir_, ignored);
}

void Program_Test::Enter_Work_Dir() {
  if (previous_dir_.empty())
    previous_dir_ = fs::current_path();
  fs::current_path(work_dir_);
}

void Program_Test::Write_Text(const std::string &name, const std::string &text) const {
  Write_Whole_File(Path(name), text.data(), text.size());
}

void Program_Test::Write_Bytes(const std::string &name, const std::vector<std::uint8_t> &bytes) const {
  Write_Whole_File(Path(name), reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::string Program_Test::Read_Text(const std::string &name) const { return Read_Whole_File(Path(name)); }

std::vector<std::uint8_t> Program_Test::Read_Bytes(const std::string &name) const {
  const std::string text = Read_Whole_File(Path(name));
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::string> Program_Command() {
  const char *command = std::getenv("TESKUIO_PROGRAM");
  if (command == nullptr || *command == '\0')
    return {TESKUIO_BINARY};
  std::vector<std::string> words;
  std::istringstream text(command);
  for (std::string word; text >> word;)
    words.push_back(word);
  return words;
}

bool Program_On_Windows() {
  const std::vector<std::string> command = Program_Command();
  const std::string &last = command.back();
  return last.size() > 4 && last.compare(last.size() - 4, 4, ".exe") == 0;
}

std::string On_Windows_Text(const std::string &what) {
  return "the program under test is the Windows one, and " + what + " is only a POSIX system's";
}

Run_Result Program_Test::Run_With(const std::vector<std::string> &command,
                                  const std::vector<std::string> &arguments) const {
  // Every run of the program prints its banner before anything else, so a
  // run that failed with nothing at all on either stream never reached the
  // program: under wine, that is wine failing to start it (a start that
  // meets its server busy or going away), not a result of the program. Such
  // a start is tried again, a few times at most and saying so, so that no
  // test depends on how fast wine starts; a program that really ends that
  // way still fails every try.
  const bool under_wine = Program_On_Windows() && command == Program_Command();
  Run_Result result = Run_Once(command, arguments);
  for (int attempt = 1; under_wine && attempt <= 2 && result.status > 0 && result.out.empty() && result.err.empty();
       ++attempt) {
    std::cerr << "(wine did not start the program: status " << result.status
              << " and no output at all; starting it again)" << std::endl;
    result = Run_Once(command, arguments);
  }
  return result;
}

Run_Result Program_Test::Run_Once(const std::vector<std::string> &command,
                                  const std::vector<std::string> &arguments) const {
  // Everything the child needs is prepared before fork: after it, the child
  // only calls async-signal-safe functions.
  const std::string work = (run_folder_.empty() ? work_dir_ : work_dir_ / run_folder_).string();
  const std::string out_name = (scratch_ / "stdout").string();
  const std::string err_name = (scratch_ / "stderr").string();
  std::vector<std::string> strings = command;
  const std::string binary = strings.front();
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  const Terminal_Pair terminal = error_terminal_ ? Open_Terminal() : Terminal_Pair{};
  if (error_terminal_ && terminal.slave < 0)
    return {};

  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    if (terminal.slave >= 0)
      ::close(terminal.slave), ::close(terminal.master);
    return {};
  }
  if (child == 0) {
    if (memory_limit_ != 0) {
      const rlimit limit{memory_limit_, memory_limit_};
      if (::setrlimit(RLIMIT_AS, &limit) != 0)
        ::_exit(125);
    }
    if (file_size_limit_ != 0) {
      // Ignored, the signal lets the write fail with EFBIG in place of
      // ending the program; the program keeps it ignored.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_size_limit_, file_size_limit_};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(125);
    }
    if (cpu_limit_ != 0) {
      const rlimit limit{cpu_limit_, cpu_limit_};
      if (::setrlimit(RLIMIT_CPU, &limit) != 0)
        ::_exit(125);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal.slave >= 0 ? terminal.slave : ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(work.c_str()) != 0)
      ::_exit(126);
    ::execvp(binary.c_str(), argv.data());
    ::_exit(127);
  }
  std::string terminal_text;
  if (terminal.slave >= 0) {
    ::close(terminal.slave);
    terminal_text = Read_Terminal(terminal.master);
    ::close(terminal.master);
  }
  Run_Result result;
  if (!Wait_For_Child(child, result.status))
    return {};
  result.out = Read_Whole_File(out_name);
  result.err = terminal.slave >= 0 ? terminal_text : Read_Whole_File(err_name);
  return result;
}

bool Program_Test::Sanitized_Build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool Program_Test::Media_Available() { return ::Media_Available(); }

std::string Program_Test::Media_Missing_Text() { return ::Media_Missing_Text(); }

fs::path Program_Test::Media_Path(const std::string &relative) { return ::Media_Path(relative); }

void Program_Test::Copy_Media(const std::string &relative, const std::string &name) const {
  std::error_code error;
  fs::copy_file(Media_Path(relative), Path(name), fs::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "cannot copy media file " << relative << ": " << error.message();
    return;
  }
  // The shipped files may be read-only; the copy is the test's own to change.
  fs::permissions(Path(name), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
}
