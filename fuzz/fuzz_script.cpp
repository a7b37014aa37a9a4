// libFuzzer target: script text through the command parser, without a card.
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Script(data, size, Fuzz_Script_Scratch()))
    std::abort();
  return 0;
}
