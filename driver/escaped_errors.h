// The last word on an exception that nothing below caught: the program's
// fatal error, in place of an abort without a message.
#ifndef TESKUIO_DRIVER_ESCAPED_ERRORS_H
#define TESKUIO_DRIVER_ESCAPED_ERRORS_H

#include <functional>

// Returns what work returns. An exception that escapes it ends the process
// as a fatal error with status 1: "unexpectedly out of memory" for a failed
// allocation, "unexpected error: " and the exception's own text for any
// other std::exception.
int Report_Escaped_Errors(const std::function<int()> &work);

#endif
