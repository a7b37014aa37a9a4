/*
 * Runs a function in a forked child whose standard input reads /dev/null and whose output streams
 * go to files in a scratch directory, waits for it, and returns its status with both captured
 * texts.
 */
#include "support/forked_run.h"

#include "support/scratch_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string Read_Captured(const std::filesystem::path &path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

} // namespace

Run_Result Run_Forked(const std::function<void()> &body) {
  const Scratch_Dir scratch;
  const std::string out_name = (scratch / "stdout").string();
  const std::string err_name = (scratch / "stderr").string();
  // Flushing before the fork keeps output still buffered in the parent from being written a second
  // time by the child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed redirection ends the child with status 126 without running body.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(126);
    body();
    // _exit skips stream flushing, so the child flushes here first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
  }
  Run_Result result;
  if (!Wait_For_Child(child, result.status))
    return {};
  // The files are read only after the wait, while the scratch directory still exists.
  result.out = Read_Captured(out_name);
  result.err = Read_Captured(err_name);
  return result;
}
