// libFuzzer target: DFS drives from arbitrary bytes.
#include <cstdlib>

#include "fuzz/drive_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (!drive_exercise::Exercise_DFS(data, size))
    std::abort();
  return 0;
}
