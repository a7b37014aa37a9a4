#include "driver/command_line.h"

#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "card/card_device.h"
#include "card/card_open.h"
#include "card/card_header.h"
#include "card/card_records.h"
#include "services/host_files.h"
#include "services/byte_units.h"
#include "services/card_format.h"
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
  Open_Card(device).Refuse_Hot(Card_Use::reads);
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

// A script file's text as UTF-8 bytes, one at a time. Windows editors
// write a byte order mark first: a UTF-8 one is skipped, and a UTF-16 one
// (little- or big-endian) makes the rest be read as UTF-16. A NUL byte (or
// character) means the file is no text at all: a card image, a ROM or a
// disc image named where a card was meant.
class Script_Text_Reader {
public:
  Script_Text_Reader(std::FILE *file, const std::string &name) : file_(file), name_(name) {
    const int first = Byte(), second = Byte();
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
      utf16_ = true;
      big_endian_ = first == 0xFE;
      return;
    }
    const int third = Byte();
    if (first == 0xEF && second == 0xBB && third == 0xBF)
      return;
    for (const int c : {first, second, third})
      if (c != EOF)
        pending_.push_back(static_cast<char>(c));
    // Bytes read ahead later are looked at for NULs as they are taken.
    Look_For_Mark_Less_Utf16();
  }

  // The next byte of the text, or EOF at its end.
  int Next() {
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
      if (!utf16_)
        return Text_Byte(Byte());
      if (!Decode_Utf16())
        return EOF;
    }
    return Text_Byte(static_cast<unsigned char>(pending_[taken_++]));
  }

private:
  int Byte() {
    const int c = std::getc(file_);
    // A read error (a directory opens fine but cannot be read) must not
    // pass for the end of the script.
    if (c == EOF && std::ferror(file_))
      Fatal_Error("cannot read file '" + name_ + "'");
    return c;
  }

  int Text_Byte(int c) const {
    if (c == 0)
      Fatal_Error("file '" + name_ + "' is not a script (binary data): name a card with -d",
                  "a card goes right after -d, as in '-dcard.img'; files to put on the card are named in ADD "
                  "lines, as in -c \"ADD DFS DISC N NAME disc.ssd\"");
    return c;
  }

  [[noreturn]] void Utf16_Refused() const {
    Fatal_Error("file '" + name_ + "' cannot be read: the script is UTF-16: save it as UTF-8",
                "an editor saves it as UTF-8 with 'Save as' and the encoding 'UTF-8'");
  }

  // UTF-16 text written without its mark: a printable ASCII character and
  // a NUL, twice, in one order or the other.
  void Look_For_Mark_Less_Utf16() {
    while (pending_.size() < 4) {
      const int c = Byte();
      if (c == EOF)
        return;
      pending_.push_back(static_cast<char>(c));
    }
    const auto ascii = [&](std::size_t k) { return pending_[k] >= 0x20 && pending_[k] < 0x7F; };
    const auto nul = [&](std::size_t k) { return pending_[k] == 0; };
    if ((ascii(0) && nul(1) && ascii(2) && nul(3)) || (nul(0) && ascii(1) && nul(2) && ascii(3)))
      Utf16_Refused();
  }

  // One 16-bit unit, or -1 at the end of the file; half a unit is refused.
  long Unit() {
    const int first = Byte();
    if (first == EOF)
      return -1;
    const int second = Byte();
    if (second == EOF)
      Utf16_Refused();
    return big_endian_ ? first << 8 | second : second << 8 | first;
  }

  // The next character of UTF-16 text as UTF-8 into pending_; false at the
  // end of the file. A surrogate without its partner is refused.
  bool Decode_Utf16() {
    const long unit = Unit();
    if (unit < 0)
      return false;
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    if (code >= 0xDC00 && code < 0xE000)
      Utf16_Refused();
    if (code >= 0xD800 && code < 0xDC00) {
      const long low = Unit();
      if (low < 0xDC00 || low >= 0xE000)
        Utf16_Refused();
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    }
    const auto put = [&](std::uint32_t byte) { pending_.push_back(static_cast<char>(byte)); };
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | code >> 6);
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | code >> 12);
      put(0x80 | (code >> 6 & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | code >> 18);
      put(0x80 | (code >> 12 & 0x3F));
      put(0x80 | (code >> 6 & 0x3F));
      put(0x80 | (code & 0x3F));
    }
    return true;
  }

  std::FILE *file_;
  const std::string &name_;
  bool utf16_ = false;
  bool big_endian_ = false;
  std::string pending_; // bytes of the text read but not yet taken
  std::size_t taken_ = 0;
};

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
    Fatal_Error("cannot read file '" + name + "'", "'" + name + "' is a folder; name the script file in it");
  Host_File file = Open_Host_File(name, "rb");
  Script_Text_Reader reader(file.get(), name);
  std::string line;
  bool first_line = true;
  int file_line_end = End_Of_File;
  for (;;) {
    const int c = reader.Next();
    int line_end;
    if (c == EOF) {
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
    if (argument == "--create") {
      options.create_card = true;
      operand = &options.create_size;
      operand_syntax = "--create <size>";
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
// (and script files read). The operands of --files, --find and --create are
// not options.
bool Json_Asked(const std::vector<std::string> &arguments) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k] == "--files" || arguments[k] == "--find" || arguments[k] == "--create")
      ++k;
    else if (arguments[k] == "--json")
      return true;
  }
  return false;
}
} // namespace

bool Print_Information(int argc, char *argv[]) {
  // --help and --version win wherever they stand, except as the operand
  // of --files, --find or --create (a script line never begins with '-').
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--files" || argument == "--find" || argument == "--create") {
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

namespace {
// The size of a card image to make, as sizes are written in scripts (512K,
// 64M) or in G or in bytes; a usage error when it is none, or not a whole
// number of sectors from 1 MB to 4 GB.
std::uint64_t Card_Image_Size(const std::string &text) {
  constexpr std::uint64_t gigabyte = std::uint64_t{1024} * megabyte, largest = 4 * gigabyte;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  const std::string unit = text.substr(digits);
  const std::uint64_t scale = unit.empty()                  ? 1
                              : unit == "K" || unit == "k" ? kilobyte
                              : unit == "M" || unit == "m" ? megabyte
                              : unit == "G" || unit == "g" ? gigabyte
                                                           : 0;
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < digits && value <= largest; ++k)
    value = value * 10 + static_cast<std::uint64_t>(text[k] - '0');
  if (digits == 0 || scale == 0 || value > largest / scale || value * scale < megabyte ||
      value * scale % card_sector_size != 0)
    Usage_Error("--create takes the size of the card image, from 1M to 4G, as 64M, 2G or 512K, or in bytes (a "
                "multiple of 512), used: --create " +
                text);
  return value * scale;
}

// --create: the new card image with an empty card. What else the run may
// do with it is checked first, so that a refused run makes no file.
void Create_Card(const Run_Options &options) {
  if (options.discard_contents || options.fake_format || options.fake_whole_card || options.confirmed ||
      options.dry_run || options.check_card || options.recover_card || options.reclaim_card || options.list_files ||
      options.find_files)
    Usage_Error("--create cannot be combined with -f, -x, -X, -n, --yes, --check, --recover, --reclaim, --files or "
                "--find");
  const std::uint64_t size = Card_Image_Size(options.create_size);
  Create_Card_Image(options.device_path, size);
  std::cout << "\nMade the card image '" << options.device_path << "': an empty card of " << size << " bytes"
            << std::endl;
}
} // namespace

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
  if (options.create_card) {
    Create_Card(options);
    // Script lines and listings go on with the new card.
    if (command_line.lines.empty() && !options.list_catalogue && !options.list_for_people && !options.json_listing) {
      std::cout << "\nFinished !\n";
      return 0;
    }
  }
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
