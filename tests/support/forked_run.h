// Runs a piece of the program's own code in a forked child of the test
// process, as a death test does, but hands back everything the child left:
// how it ended and both of its output streams. Tests use it where one run
// may end in several ways (an exit status, a signal, a planned stop) and
// the card it leaves is what is under test.
//   const Run_Result result = Run_Forked([&] { Process_Card(options, lines); });
#ifndef TESKUIO_TESTS_SUPPORT_FORKED_RUN_H
#define TESKUIO_TESTS_SUPPORT_FORKED_RUN_H

#include "support/program_run.h"

#include <functional>

// The child runs body with standard input empty and both output streams in
// files of a scratch directory of its own, then exits with status 0 when
// body returns. The result's status is the child's exit status, or 128 + the
// number of the signal that ended it.
Run_Result Run_Forked(const std::function<void()> &body);

#endif
