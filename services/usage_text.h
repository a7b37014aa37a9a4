// The usage text: printed after every usage error and by --help. A header
// of its own, so that the tests compare the program's output with this very
// text.
#ifndef TESKUIO_SERVICES_USAGE_TEXT_H
#define TESKUIO_SERVICES_USAGE_TEXT_H

// Usage_Error writes this text straight after the wrapped message, without Wrap_Message, so its
// lines carry no "Teskuio: " prefix and are not wrapped. That is why the long --overwrite-sector-0
// entry is broken by hand, its second line indented to the description column. The leading "\n"
// leaves an empty line after the message, and the final "\n" ends the last line.
inline constexpr const char *Usage_Text =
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
    "--overwrite-sector-0 : let --recover --yes write over a partition table, a PC file\n"
    "              system or a disc image in sector 0\n"
    "--reclaim   : move live objects up over the space of deleted ones (-n: the plan)\n"
    "--files <name> : list the files on the disc or tape <name>, change nothing\n"
    "--find <text>  : list the files on every disc and tape whose names hold <text>\n"
    "--help      : this text, the script commands and the known FS numbers\n"
    "--version   : the program's name and version\n\n"
    "[x] means x is optional\n"
    "<x> means x is required\n"
    "x... means one or more times x\n";

#endif
