// libFuzzer target: the tape file walker and the disc and tape listings.
#include <cstdlib>

#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Tape_Files(data, size))
    std::abort();
  return 0;
}
