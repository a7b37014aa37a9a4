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

namespace {
int Main(int argc, char *argv[]) {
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
} // namespace

#if defined(_WIN32)
#include <string>
#include <vector>

// Windows gives the arguments as wide characters: the program takes them in
// UTF-8, as every name it handles.
int wmain(int argc, wchar_t *wide_argv[]) {
  std::vector<std::string> arguments;
  for (int k = 0; k < argc; ++k)
    arguments.push_back(Utf8_From_Wide(wide_argv[k]));
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char *argv[]) { return Main(argc, argv); }
#endif
