// libFuzzer target: ADD of a DFS or ADFS image with every processing option, planned and built.
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Add(data, size, Fuzz_Scratch()))
    std::abort();
  return 0;
}
