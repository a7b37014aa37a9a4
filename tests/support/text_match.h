// Matching the exact error stream text of a death test.
#ifndef TESKUIO_TESTS_SUPPORT_TEXT_MATCH_H
#define TESKUIO_TESTS_SUPPORT_TEXT_MATCH_H

#include <string>

// A regular expression for EXPECT_EXIT / EXPECT_DEATH that matches exactly
// this text and nothing before or after it:
//   EXPECT_EXIT(Fatal_Error("x"), testing::ExitedWithCode(1),
//               Exactly("\nTeskuio: fatal error: x\n"));
inline std::string Exactly(const std::string &text) {
  std::string pattern = "^";
  for (const char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The error stream text of Fatal_Error(text) for a line text that fits on
// one line.
inline std::string Fatal_Text(const std::string &text) { return "\nTeskuio: fatal error: " + text + "\n"; }

// The usage text that the program prints after every usage error; the one
// copy the tests hold.
inline const std::string Usage_Help_Text =
    "\nUsage: Teskuio [option...] [script file...]\n\n"
    "[option] is one of :\n"
    "-d<device>  : flash card is device <device>\n"
    "-f          : discard old contents of flash card\n"
    "-x          : fake a 1 MB (VOLPREP) format\n"
    "-X          : fake a (VOLPREP) format as large as the device\n"
    "-l          : list the new flash card catalogue\n"
    "-L          : list it for people: kinds, sizes, numbers, free space\n"
    "--json      : list it as JSON lines, alone on standard output\n"
    "-n          : dry run: the whole run up to its first write, writing nothing\n"
    "-c \"<line>\" : add single script line <line>\n"
    "--check     : check the flash card, change nothing\n"
    "--recover   : rebuild the catalogue from the objects (writes only with --yes)\n"
    "--reclaim   : move live objects up over the space of deleted ones (-n: the plan)\n"
    "--files <name> : list the files on the disc or tape <name>, change nothing\n"
    "--find <text>  : list the files on every disc and tape whose names hold <text>\n"
    "--help      : this text, the script commands and the known FS numbers\n"
    "--version   : the program's name and version\n\n"
    "[x] means x is optional\n"
    "<x> means x is required\n"
    "x... means one or more times x\n";

// The error stream text of Usage_Error(text) for a text that fits on one
// line.
inline std::string Usage_Error_Text(const std::string &text) {
  return "\nTeskuio: usage error: " + text + "\n" + Usage_Help_Text;
}

#endif
