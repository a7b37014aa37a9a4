#include "loop_device.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Quotes a path for the shell.
std::string Quoted(const std::string &text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A wait status as words, for failure messages.
std::string Status_Text(int status) {
  if (status == -1)
    return "could not be started";
  if (WIFEXITED(status))
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

bool Succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

} // namespace

std::string Loop_Device::Missing_Text() {
  return Program_On_Windows() ? On_Windows_Text("a block device") : "loop devices need root and a working losetup";
}

bool Loop_Device::Attach(const std::string &image) {
  Detach();
  if (geteuid() != 0 || Program_On_Windows())
    return false;
  FILE *const pipe = popen(("losetup -f --show " + Quoted(image) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return false;
  std::string device;
  char line[256] = {};
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    device += line;
  const int status = pclose(pipe);
  while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
    device.pop_back();
  if (!Succeeded(status)) // no losetup, no loop devices here, or none free
    return false;
  if (device.rfind("/dev/", 0) != 0) {
    ADD_FAILURE() << "losetup attached " << image << " but printed '" << device << "' as its device";
    return false;
  }
  path_ = device;
  return true;
}

void Loop_Device::Detach() {
  if (path_.empty())
    return;
  const std::string device = path_;
  path_.clear();
  // Whatever the program wrote may still sit in the block device's cache:
  // its close is not the last one while another process (such as udev
  // probing the device) has it open, and only the last close writes the
  // cache out. fsync writes it to the image file now.
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << device << " to flush it";
  } else {
    if (::fsync(fd) != 0)
      ADD_FAILURE() << "cannot flush " << device;
    if (::close(fd) != 0)
      ADD_FAILURE() << "cannot close " << device << " after flushing it";
  }
  const int status = std::system(("losetup -d " + Quoted(device)).c_str());
  if (!Succeeded(status))
    ADD_FAILURE() << "losetup -d " << device << " " << Status_Text(status);
}
