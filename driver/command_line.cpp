#include "driver/command_line.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "driver/catalogue_listing.h"
#include "driver/run_modes.h"
#include "media/known_fs_table.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"
#include "services/program_version.h"

namespace {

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
  bool line_pending = false;       // set by -c until the next argument that is no option
  const Option_Row *with = nullptr; // set by an option with an operand until the operand comes
  for (const std::string &argument : arguments) {
    if (with != nullptr) {
      options.*(with->operand) = argument; // taken as it is, even when it starts with '-'
      with = nullptr;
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
    if (const Option_Row *row = Find_Option(argument)) {
      options.*(row->given) = true;
      if (row->operand != nullptr)
        with = row;
      continue;
    }
    const std::string letter = argument.substr(0, 2);
    if (letter == "-d") {
      if (argument.size() == 2)
        Usage_Error("syntax: -d<device>, used: " + argument);
      options.device_path = argument.substr(2);
    } else if (letter == "-c" || letter == "-s" || (letter != "--" && Find_Option(letter) != nullptr)) {
      // Options without a value stand alone: -lf is no -l -f.
      if (argument.size() != 2)
        Usage_Error("syntax: " + letter + ", used: " + argument);
      if (letter == "-c")
        line_pending = true; // -s is accepted and does nothing
    } else {
      Usage_Error("unknown option: " + argument);
    }
  }
  if (with != nullptr)
    Usage_Error("syntax: " + std::string(with->text) + " " + with->operand_name + ", used: " + with->text);
}

namespace {
// Whether an option takes the argument after it as its operand.
bool Takes_Operand(const std::string &argument) {
  const Option_Row *row = Find_Option(argument);
  return row != nullptr && row->operand != nullptr;
}

// Whether the arguments hold the option --json, known before they are parsed
// (and script files read). The operands of --files, --find and --create are
// not options.
bool Json_Asked(const std::vector<std::string> &arguments) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (Takes_Operand(arguments[k]))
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
    if (Takes_Operand(argument)) {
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
  const Expected<const Mode *> mode = Choose_Mode(command_line.options, !command_line.lines.empty());
  if (!mode)
    Usage_Error(mode.reason());
  return (*mode)->entry(command_line.options, command_line.lines);
}
