// Runs a piece of the program's own code in the test process itself and
// hands back what Run_Forked (support/forked_run.h) hands back for a child:
// how it ended and both of its output streams. A fatal or usage error ends
// the piece as it would end the program (status 1), through the stop seam
// of services/messages, without a new process; so the tests of what card
// code refuses take no fork and also run where fork does not exist.
//   const Run_Result result = Run_In_Process([&] { Command_Add(line); });
//   EXPECT_TRUE(Stops_With([&] { Command_Add(line); }, Fatal_Message("...")));
//
// What exit would leave behind is put back as well: the process-wide command
// list and DO options, a planned device fault or request recording, the
// temporary files of unfinished host outputs. What a planned stop, a signal
// or a real crash does to the process can only be seen from outside: those
// tests keep Run_Forked or a death test, and carry the ctest label "forked"
// (tests/CMakeLists.txt).
//
// Header-only: support/ is built into e2e_tests too, which does not link the
// program's code.
#ifndef TESKUIO_TESTS_SUPPORT_IN_PROCESS_RUN_H
#define TESKUIO_TESTS_SUPPORT_IN_PROCESS_RUN_H

#include "card/card_device.h"
#include "script/command.h"
#include "script/command_list.h"
#include "services/host_files.h"
#include "services/messages.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace in_process {

// Thrown by the stop handler where the program would exit with status 1.
struct Stopped {};

[[noreturn]] inline void Throw_Stopped() { throw Stopped{}; }

// The state a run leaves in the process, as a new process starts with it.
inline void Reset_Process_State() {
  Script_Commands.Clear();
  Global_Process_Options = Process_Options{};
  Card_Device::Plan_Fault(Device_Fault{});
  Card_Device::Record_Requests("");
}

// For its lifetime: both output streams go into strings, a stop throws
// Stopped. Puts all of it back when it goes, also after an exception.
class Capture {
public:
  Capture() {
    std::cout.flush();
    std::cerr.flush();
    out_ = std::cout.rdbuf(out_text_.rdbuf());
    err_ = std::cerr.rdbuf(err_text_.rdbuf());
    Set_Stop_Handler(Throw_Stopped);
    Reset_Process_State();
  }
  ~Capture() {
    Remove_Unfinished_Host_Files(); // as the exit of the program does
    Reset_Process_State();
    Set_Stop_Handler(nullptr);
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
    std::cout.clear();
    std::cerr.clear();
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  std::string Out() const { return out_text_.str(); }
  std::string Err() const { return err_text_.str(); }

private:
  std::ostringstream out_text_;
  std::ostringstream err_text_;
  std::streambuf *out_ = nullptr;
  std::streambuf *err_ = nullptr;
};

} // namespace in_process

// Runs body in this process; the result's status is 0 when body returns and
// 1 when a fatal or usage error stopped it. Any other exception passes on to
// the test, after the process state is put back.
inline Run_Result Run_In_Process(const std::function<void()> &body) {
  Run_Result result;
  in_process::Capture capture;
  try {
    body();
    result.status = 0;
  } catch (const in_process::Stopped &) {
    result.status = 1;
  }
  result.out = capture.Out();
  result.err = capture.Err();
  return result;
}

// Success when body stops as a fatal or usage error stops a run (status 1)
// having written exactly err to the error stream.
inline ::testing::AssertionResult Stops_With(const std::function<void()> &body, const std::string &err) {
  const Run_Result result = Run_In_Process(body);
  if (result.status == 1 && result.err == err)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected status 1 and the error stream\n"
                                       << err << "\ngot status " << result.status << " and\n"
                                       << result.err;
}

// The same for an error stream that holds part anywhere in it.
inline ::testing::AssertionResult Stops_Containing(const std::function<void()> &body, const std::string &part) {
  const Run_Result result = Run_In_Process(body);
  if (result.status == 1 && result.err.find(part) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected status 1 and an error stream holding\n"
                                       << part << "\ngot status " << result.status << " and\n"
                                       << result.err;
}

#endif
