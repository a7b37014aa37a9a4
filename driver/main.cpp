#include <csignal>
#include <iostream>
#include <new>

#include "driver/command_line.h"
#include "driver/escaped_errors.h"
#include "services/host_system.h"
#include "services/messages.h"

namespace {
// Makes every failed allocation an exception, which main turns into the
// program's own fatal error (Report_Escaped_Errors).
void Throw_Bad_Alloc() { throw std::bad_alloc(); }
} // namespace

int main(int argc, char *argv[]) {
  // The card information pads its hexadecimal numbers with zeros; each
  // number sets its own width.
  std::cout.fill('0');
  std::set_new_handler(Throw_Bad_Alloc);
  // A closed pipe on standard output must not end the run halfway through
  // its writes to the card, nor is it an error: a reader such as head that
  // has seen enough has gone, and the rest of the output is dropped.
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Prepare_Standard_Streams();
  Watch_Standard_Output();
  if (Print_Information(argc, argv))
    return std::cout.flush() ? 0 : 1;
  const int status = Report_Escaped_Errors([&] { return Run(argc, argv); });
  std::cout << std::endl;
  // Progress that could not be written (a full disk) is an error, reported
  // once the card is consistent again.
  if (!std::cout)
    Fatal_Error("cannot write to standard output");
  return status;
}
