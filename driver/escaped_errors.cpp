/*
 * Runs the work and turns an escaping std::exception into a fatal error; std::bad_alloc is caught
 * first to get its own message.
 */
#include "driver/escaped_errors.h"

#include <exception>
#include <new>
#include <string>

#include "services/messages.h"

int Report_Escaped_Errors(const std::function<int()> &work) {
  try {
    return work();
  } catch (const std::bad_alloc &) {
    Fatal_Error("unexpectedly out of memory");
  } catch (const std::exception &error) {
    Fatal_Error(std::string("unexpected error: ") + error.what());
  }
}
