// libFuzzer target: a whole card image: header, catalogue, the -l listing, --check and the dry run
// of --recover.
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/program_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!program_exercise::Exercise_Card(data, size, Fuzz_Scratch()))
    std::abort();
  return 0;
}
