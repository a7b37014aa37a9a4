// The command line: run options, script sources and the numbered list of
// script lines that a run works through.
#ifndef TESKUIO_DRIVER_COMMAND_LINE_H
#define TESKUIO_DRIVER_COMMAND_LINE_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "driver/run_options.h"
#include "services/script_line.h"

// Everything the command line gives one run. A std::list keeps every
// Script_Line at its address for the whole run, so commands may hold
// references to their line.
class Command_Line {
public:
  // Appends one numbered line. A new source (or the very first line) starts
  // at line 1 of the next source number; otherwise the line number grows.
  void Add_Script_Line(const std::string &text, bool new_source);

  // Splits a script file into lines at every CR and LF and appends them as
  // one new source. The empty piece inside a CR LF or LF CR pair and the one
  // after the last line end are dropped; really empty lines are kept. A file
  // that cannot be opened or read is a fatal error.
  void Read_Script_File(const std::string &name);

  // Parses the arguments after the program name strictly from left to right,
  // reading script files as they are met. Bad options are usage errors.
  void Parse_Arguments(const std::vector<std::string> &arguments);

  Run_Options options;
  std::list<Script_Line> lines;

private:
  std::uint32_t source_counter_ = 0; // number of the last source started
  std::uint32_t line_counter_ = 0;   // number of the last line in that source
};

// With --help or --version among the arguments (the first of them counts):
// prints the help text (the usage, the script commands and the known FS
// numbers) or the name and version on standard output and returns true.
// Otherwise does nothing.
bool Print_Information(int argc, char *argv[]);

// The whole program run below main: banner, command line, the mode that the
// table of modes (driver/run_modes.h) chooses for it, then its work. Returns
// the exit status of a run that ends normally: 0, or 1 when --check found
// something.
int Run(int argc, char *argv[]);

#endif
