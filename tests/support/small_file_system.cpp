/*
 * Mount_Small_File_System puts the calling process in a mount namespace of its own, makes all its
 * mounts private and mounts a tmpfs of the given size on a folder. Small_File_System_Missing runs
 * that in a forked child, which sends its reason, or nothing on success, back through a pipe.
 * Fill_File_System writes until the file system refuses more.
 */
#include "small_file_system.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

std::string Mount_Small_File_System(const std::string &folder, std::size_t bytes) {
  if (::geteuid() != 0)
    return "mounting a small file system needs root";
  // The new namespace belongs to the whole calling process for the rest of its life, which is why
  // the probe runs this in a child that exits.
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("no mount namespace of its own for the test (unshare: ") + std::strerror(errno) + ")";
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("the mounts cannot be made private (") + std::strerror(errno) + ")";
  // For example, 4096 bytes gives the option text "size=4096".
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("no tmpfs can be mounted (") + std::strerror(errno) + ")";
  return "";
}

std::string Small_File_System_Missing(const std::string &scratch) {
  const std::string folder = scratch + "/mount-probe";
  if (::mkdir(folder.c_str(), 0700) != 0)
    return "no folder to try a mount on";
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    ::rmdir(folder.c_str());
    return "no pipe to try a mount with";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string why = Mount_Small_File_System(folder, 4096);
    (void)!::write(pipe_ends[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string why;
  char buffer[256];
  // Reads until end of file, which comes once the child exits and its write end closes; the parent
  // closes its own write end first, or this read would never end.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    why.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  // Any reason the child sent is replaced when fork failed or the child did not exit normally.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    why = "no child process to try a mount in";
  ::rmdir(folder.c_str());
  return why;
}

void Fill_File_System(const std::string &folder) {
  std::ofstream filler(folder + "/filler", std::ios::binary);
  const std::vector<char> page(4096, 'f');
  // Flushing after each page makes a failed write show up at the first page that does not fit.
  while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
  }
  // The last page may take part of a page still: byte by byte to the end.
  filler.clear();
  while (filler.put('f') && filler.flush()) {
  }
}
