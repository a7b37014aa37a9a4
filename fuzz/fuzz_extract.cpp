// libFuzzer target: EXTRACT and BACKUP of the objects of a fuzzed card.
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Extract(data, size, Fuzz_Scratch()))
    std::abort();
  return 0;
}
