#include "loop_device.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// Quotes a path for the shell.
std::string Quoted(const std::string &text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

} // namespace

bool Loop_Device::Attach(const std::string &image) {
  Detach();
  if (geteuid() != 0)
    return false;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(
      popen(("losetup -f --show " + Quoted(image) + " 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe)
    return false;
  char line[256] = {};
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr)
    return false;
  std::string device = line;
  while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
    device.pop_back();
  if (device.rfind("/dev/", 0) != 0)
    return false;
  path_ = device;
  return true;
}

void Loop_Device::Detach() {
  if (path_.empty())
    return;
  const int status = std::system(("losetup -d " + Quoted(path_)).c_str());
  (void)status;
  path_.clear();
}
