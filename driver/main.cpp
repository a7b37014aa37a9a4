#include <iostream>
#include <new>

#include "driver/command_line.h"
#include "services/messages.h"

namespace {
// Makes every failed allocation an exception, which main turns into the
// program's own fatal error.
void Throw_Bad_Alloc() { throw std::bad_alloc(); }
} // namespace

int main(int argc, char *argv[]) {
  // The card information pads its hexadecimal numbers with zeros; each
  // number sets its own width.
  std::cout.fill('0');
  std::set_new_handler(Throw_Bad_Alloc);
  int status = 0;
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc &) {
    Fatal_Error("unexpectedly out of memory");
  }
  std::cout << std::endl;
  return status;
}
