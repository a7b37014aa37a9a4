// libFuzzer target: UEF tape conversion, both modes.
#include <cstdlib>

#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Uef(data, size))
    std::abort();
  return 0;
}
