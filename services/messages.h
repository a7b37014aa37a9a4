// Warnings, fatal errors and usage errors: every diagnostic of the program is
// written to the error stream in one shape, wrapped at 80 columns with the
// prefix "Teskuio: " on every line.
#ifndef TESKUIO_SERVICES_MESSAGES_H
#define TESKUIO_SERVICES_MESSAGES_H

#include <string>
#include <vector>

#include "services/usage_text.h" // printed after the message of a usage error

// Writes an empty line and then kind + ": " + text, wrapped, to the error stream.
void Report(const std::string &kind, const std::string &text);

// Writes the message as Report does, then one more paragraph in the same
// shape, "note: " + note, that tells the user what to do next; no empty line
// comes between them. An empty note writes nothing more.
void Report(const std::string &kind, const std::string &text, const std::string &note);

// Reports a warning; the run goes on.
void Warning(const std::string &text);
void Warning(const std::string &text, const std::string &note);

// Reports a fatal error, ends the current line on standard output and exits
// the process with status 1.
[[noreturn]] void Fatal_Error(const std::string &text);
[[noreturn]] void Fatal_Error(const std::string &text, const std::string &note);

// Ends the run as a fatal error does (standard output's line ended, status
// 1) after errors that were reported already.
[[noreturn]] void Stop_After_Reported_Errors();

// Reports a usage error followed by the usage text, ends the current line on
// standard output and exits the process with status 1.
[[noreturn]] void Usage_Error(const std::string &text);

// A test seam for the fuzz targets, which run many inputs in one process: a
// handler set here is called by Fatal_Error and Usage_Error once their
// message is out, in place of ending the process, and is expected to throw
// an exception of its own, which unwinds the run to where the target catches
// it. Should the handler return, the process exits as usual. The program
// itself never sets one; nullptr restores the exit.
using Stop_Handler = void (*)();
void Set_Stop_Handler(Stop_Handler handler);

// Breaks text into lines of at most width - 1 characters including the prefix,
// at spaces only; every line starts with the prefix and ends with "\n".
std::string Wrap_Message(const std::string &prefix, const std::string &text, int width);

// "A, B or C": the items joined by ", ", the last separator being " or ".
std::string Join_Keywords(const std::vector<std::string> &items);

// Sends standard output from here on through a buffer of the program's own,
// written to file descriptor 1, for the rest of the process. When the reader
// of standard output has gone (a closed pipe: EPIPE), the output is dropped
// from then on and the stream stays good, so the run ends as its work on the
// card decides; any other failure to write (a full disk) leaves the stream
// failed, for the caller to report. Calling it again does nothing.
void Watch_Standard_Output();

#endif
