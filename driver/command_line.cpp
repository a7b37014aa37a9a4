#include "driver/command_line.h"

#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "card/card_device.h"
#include "card/hot_journal.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"
#include "services/program_version.h"
#include "check/card_check.h"
#include "check/card_reclaim.h"
#include "check/card_recover.h"
#include "driver/catalogue_listing.h"
#include "driver/run_sequence.h"
#include "inspect/card_inspect.h"
#include "media/known_fs_table.h"

namespace {

// A reclaim cut short leaves one object whole at neither of its places:
// looking inside the card waits until --reclaim has finished it, as every
// run does; a run cut short after its catalogue journal is only told of.
void Refuse_Cut_Reclaim(const std::string &device_path) {
  Card_Device device(device_path, 0);
  device.Set_Read_Only();
  if (const Card_Journals journals = Decide_Hot_Journal(device); journals.hot) {
    if (journals.hot->kind == Hot_Journal::Kind::reclaim)
      Fatal_Error(journals.hot->Stop_Text());
    Warning(journals.hot->Warning_Text());
  }
}

const char *const Commands_Text =
    "\nScript commands (one a line; names compare without regard to case):\n"
    "ADD FS <number> <file>                     a filing-system ROM (0: recognise it)\n"
    "ADD TOOL|ZIRVA DISC|TAPE <name> <file>     a tool, ZIRVA disc or tape (UEF or raw)\n"
    "ADD DFS|ADFS DISC N|I <name> <file>        a disc image, side after side (N) or interlaced (I)\n"
    "ADD UE <number> <file>                     a 4K UE block\n"
    "ADD FILE <name> <load> <exec> <file>       a file with hexadecimal load and exec addresses\n"
    "NEW DFS|ADFS DISC <name> <size>            an empty formatted disc, size as 200K or 20M\n"
    "DELETE <type> <name or number>             mark an object deleted\n"
    "RENAME <type> <name> <new name>            give an object a new name\n"
    "EXTRACT <type> [N|I] <name or number> <file>  copy one object into a host file\n"
    "BACKUP <directory>                         every object and a restore script into a directory\n"
    "DO SHRINK|COMPACT|BLOWUP <size>|NOSHRINK|NOCOMPACT|NOBLOWUP|NONE\n"
    "                                           how later ADD lines process disc images\n"
    "<type> is FS, TOOL, MEDIUM, DFS DISC, ADFS DISC, TAPE, ZIRVA DISC, UE or FILE.\n"
    "One run holds commands of one group only: ADD and NEW, or DELETE, or RENAME, or\n"
    "EXTRACT and BACKUP; DO lines go with any of them.\n";

// The usage, the script commands and the known filing systems.
void Print_Help() {
  std::cout << program_version_text << "\n"
            << Usage_Text << Commands_Text << "\nKnown FS numbers (plain form: number + " << fs_plain_offset << "):\n";
  for (const Known_FS &fs : Known_FS_Table)
    std::cout << (fs.number < 10 ? " " : "") << fs.number << "  " << fs.name << "\n";
  std::cout << std::flush;
}
constexpr int End_Of_File = -1; // line end of a line ended by the end of the file

// No real script line comes near this; a longer one (a device or a binary
// file given as a script) is refused before it fills memory.
constexpr std::size_t max_line_length = 65536;

[[noreturn]] void Line_Too_Long(std::uint32_t source, std::uint32_t line) {
  Fatal_Error("line " + std::to_string(source) + "." + std::to_string(line) + ": script line is longer than " +
              std::to_string(max_line_length) + " characters");
}
} // namespace

void Command_Line::Add_Script_Line(const std::string &text, bool new_source) {
  if (new_source || lines.empty()) {
    ++source_counter_;
    line_counter_ = 1;
  } else {
    ++line_counter_;
  }
  if (text.size() > max_line_length)
    Line_Too_Long(source_counter_, line_counter_);
  lines.push_back(Script_Line{source_counter_, line_counter_, text, text});
}

void Command_Line::Read_Script_File(const std::string &name) {
  // A folder is no script: it cannot be read (some systems cannot even
  // open it).
  if (std::error_code error; std::filesystem::is_directory(Host_Path(name), error))
    Fatal_Error("cannot read file '" + name + "'");
  Host_File file = Open_Host_File(name, "rb");
  std::string line;
  bool first_line = true;
  int file_line_end = End_Of_File;
  for (;;) {
    const int c = std::getc(file.get());
    int line_end;
    if (c == EOF) {
      // A read error (a directory opens fine but cannot be read) must not
      // pass for the end of the script.
      if (std::ferror(file.get()))
        Fatal_Error("cannot read file '" + name + "'");
      line_end = End_Of_File;
    } else if (c == '\r' || c == '\n') {
      line_end = c;
    } else {
      line += static_cast<char>(c);
      // The line is numbered as the next one of this file; an empty piece
      // between two line ends that would be dropped never gets this long.
      if (line.size() > max_line_length)
        Line_Too_Long(first_line ? source_counter_ + 1 : source_counter_, first_line ? 1 : line_counter_ + 1);
      continue;
    }
    if (first_line) {
      file_line_end = line_end;
      Add_Script_Line(line, true);
      first_line = false;
    } else if (!line.empty() || line_end == file_line_end) {
      Add_Script_Line(line, false);
    }
    line.clear();
    if (line_end == End_Of_File)
      return;
  }
}

void Command_Line::Parse_Arguments(const std::vector<std::string> &arguments) {
  bool line_pending = false;      // set by -c until the next argument that is no option
  std::string *operand = nullptr; // set by --files and --find until their operand comes
  std::string operand_syntax;
  for (const std::string &argument : arguments) {
    if (operand != nullptr) {
      *operand = argument; // taken as it is, even when it starts with '-'
      operand = nullptr;
      continue;
    }
    if (argument.empty() || argument[0] != '-') {
      if (line_pending)
        Add_Script_Line(argument, true);
      else
        Read_Script_File(argument);
      line_pending = false;
      continue;
    }
    if (argument == "--files" || argument == "--find") {
      const bool files = argument == "--files";
      (files ? options.list_files : options.find_files) = true;
      operand = files ? &options.files_of : &options.find_text;
      operand_syntax = files ? "--files <name>" : "--find <text>";
      continue;
    }
    if (argument == "--json") {
      options.json_listing = true;
      continue;
    }
    if (argument == over_sector_0_option) {
      options.over_sector_0 = true;
      continue;
    }
    if (argument == "--check" || argument == "--recover" || argument == "--yes" || argument == "--reclaim") {
      bool &option = argument == "--check"     ? options.check_card
                     : argument == "--recover" ? options.recover_card
                     : argument == "--reclaim" ? options.reclaim_card
                                               : options.confirmed;
      option = true;
      continue;
    }
    const char letter = argument.size() > 1 ? argument[1] : '\0';
    switch (letter) {
    case 'c':
    case 'f':
    case 'l':
    case 's':
    case 'x':
    case 'X':
    case 'L':
    case 'n':
      if (argument.size() != 2)
        Usage_Error(std::string("syntax: -") + letter + ", used: " + argument);
      if (letter == 'c')
        line_pending = true;
      else if (letter == 'f')
        options.discard_contents = true;
      else if (letter == 'l')
        options.list_catalogue = true;
      else if (letter == 'x')
        options.fake_format = true;
      else if (letter == 'X')
        options.fake_whole_card = true;
      else if (letter == 'L')
        options.list_for_people = true;
      else if (letter == 'n')
        options.dry_run = true;
      break; // -s is accepted and does nothing
    case 'd':
      if (argument.size() == 2)
        Usage_Error("syntax: -d<device>, used: " + argument);
      options.device_path = argument.substr(2);
      break;
    default:
      Usage_Error("unknown option: " + argument);
    }
  }
  if (operand != nullptr)
    Usage_Error("syntax: " + operand_syntax + ", used: " + operand_syntax.substr(0, operand_syntax.find(' ')));
}

namespace {
// Whether the arguments hold the option --json, known before they are parsed
// (and script files read). The operands of --files and --find are not
// options.
bool Json_Asked(const std::vector<std::string> &arguments) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k] == "--files" || arguments[k] == "--find")
      ++k;
    else if (arguments[k] == "--json")
      return true;
  }
  return false;
}
} // namespace

bool Print_Information(int argc, char *argv[]) {
  // --help and --version win wherever they stand, except as the name or
  // text of --files or --find (a script line never begins with '-').
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--files" || argument == "--find") {
      ++k;
    } else if (argument == "--help") {
      Print_Help();
      return true;
    } else if (argument == "--version") {
      std::cout << program_version_text << std::endl;
      return true;
    }
  }
  return false;
}

int Run(int argc, char *argv[]) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.emplace_back(argv[i]);
  // With --json, standard output is the listing's alone from the banner on.
  if (Json_Asked(arguments))
    Keep_Standard_Output_For_Listing();
  std::cout << '\n' << program_version_text << std::endl;
  Command_Line command_line;
  command_line.Parse_Arguments(arguments);
  if (command_line.options.device_path.empty())
    Usage_Error("please specify the -d option");
  const Run_Options &options = command_line.options;
  if (options.over_sector_0 && !(options.recover_card && options.confirmed))
    Usage_Error(std::string(over_sector_0_option) + " only goes with --recover --yes");
  const bool made_up_header = options.fake_format || options.fake_whole_card;
  if (made_up_header && !options.discard_contents)
    Warning(std::string("'") + (options.fake_whole_card ? "-X" : "-x") + "' is ignored without '-f'",
            "'-x' and '-X' make up a header only together with '-f', which discards the card's contents");
  // The listings list the catalogue a script run leaves; a run that only
  // inspects or checks the card has none to list.
  if ((options.list_catalogue || options.list_for_people) &&
      (options.list_files || options.find_files || options.check_card || options.recover_card))
    Usage_Error(std::string(options.list_files   ? "--files"
                            : options.find_files ? "--find"
                            : options.check_card ? "--check"
                                                 : "--recover") +
                " cannot be combined with -l or -L");
  if (options.list_files || options.find_files) {
    const std::string option = options.list_files ? "--files" : "--find";
    if (options.list_files && options.find_files)
      Usage_Error("--files and --find cannot be combined");
    if (options.check_card || options.recover_card)
      Usage_Error(option + " cannot be combined with --check or --recover");
    if (!command_line.lines.empty())
      Usage_Error(option + " takes no script lines");
    std::ostream *json = options.json_listing ? &Listing_Output() : nullptr;
    Refuse_Cut_Reclaim(options.device_path);
    return options.list_files ? List_Medium_Files(options.device_path, options.files_of, json)
                              : Find_Medium_Files(options.device_path, options.find_text, json);
  }
  if (options.reclaim_card) {
    if (options.check_card || options.recover_card || options.list_files || options.find_files ||
        options.list_catalogue || options.list_for_people || options.discard_contents)
      Usage_Error("--reclaim cannot be combined with --check, --recover, --files, --find, -f, -l or -L");
    if (options.confirmed)
      Usage_Error("--yes only goes with --recover, or with -f and -x or -X");
    if (!command_line.lines.empty())
      Usage_Error("--reclaim takes no script lines");
    return Reclaim_Card(options.device_path, options.dry_run);
  }
  if (options.check_card || options.recover_card) {
    const std::string option = options.check_card ? "--check" : "--recover";
    if (options.check_card && options.recover_card)
      Usage_Error("--check and --recover cannot be combined");
    if (options.dry_run && options.recover_card)
      Usage_Error("-n and --recover cannot be combined");
    if (!command_line.lines.empty())
      Usage_Error(option + " takes no script lines");
    if (options.check_card)
      return Check_Card(options.device_path).findings == 0 ? 0 : 1;
    return Recover_Card(options.device_path, options.confirmed, nullptr, options.over_sector_0);
  }
  // --yes also lets -x or -X make up a header over a partition table or a
  // file system.
  if (options.confirmed && !(made_up_header && options.discard_contents))
    Usage_Error("--yes only goes with --recover, or with -f and -x or -X");
  // A listing alone lists the card; anything that would change it needs a
  // script.
  const bool listing = options.list_catalogue || options.list_for_people || options.json_listing;
  const bool list_only = listing && !options.discard_contents;
  if (command_line.lines.empty() && !list_only)
    Usage_Error("no script lines to execute");
  Process_Card(command_line.options, command_line.lines);
  return 0;
}
