/*
 * Defines the global process options and the base command's default phases. Each parse and message
 * helper is forwarded to the global function of the same name, on the command's own line.
 * Make_Entry builds the concrete entry class for an object kind, and Read_Object_Pattern fills
 * such an entry with the operand that names an existing object.
 */
#include "script/command.h"

Process_Options Global_Process_Options;

Command::Command(Script_Line &line) : options_(Global_Process_Options), line_(line) {}

// The default phases do nothing, so a command overrides only the phases it needs.
void Command::Update(Card_Run &) {}

void Command::Execute(Card_Run &) {}

std::uint32_t Command::New_Object_Size() const { return 0; }

// The leading :: selects the free function on purpose; without it the call would resolve to this
// member and recurse.
std::string Command::Expect_Text(const std::string &what, bool rest_of_line) {
  return ::Expect_Text(line_, what, rest_of_line);
}
std::string Command::Expect_Directory_Name() { return ::Expect_Directory_Name(line_); }
std::string Command::Expect_Object_Name(std::size_t limit) { return ::Expect_Object_Name(line_, limit); }
std::uint8_t Command::Expect_Number(const std::string &what) { return ::Expect_Number(line_, what); }
std::uint32_t Command::Expect_Address(const std::string &what) { return ::Expect_Address(line_, what); }
Host_File_Name Command::Expect_File_Name(bool must_exist) { return ::Expect_File_Name(line_, must_exist); }
std::uint32_t Command::Expect_Size(const std::string &what) { return ::Expect_Size(line_, what); }
void Command::Expect_End() { ::Expect_End(line_); }
int Command::Expect_Keyword(const std::string &what, const Keyword_List &keywords, const std::string &meaning) {
  return ::Expect_Keyword(line_, what, keywords, meaning);
}
Object_Kind Command::Expect_Object_Type() { return ::Expect_Object_Type(line_); }
void Command::Line_Error(const std::string &message) const { ::Line_Error(line_, message); }

void Command::Line_Error(const std::string &message, const std::string &note) const {
  ::Line_Error(line_, message, note);
}
void Command::Line_Warning(const std::string &message) const { ::Line_Warning(line_, message); }

std::unique_ptr<Catalogue_Entry> Make_Entry(Object_Kind kind) {
  std::unique_ptr<Catalogue_Entry> made;
  switch (kind) {
  case Object_Kind::FS:
    made = std::make_unique<Catalogue_Entry_FS>();
    break;
  case Object_Kind::Tool:
    made = std::make_unique<Catalogue_Entry_Tool>();
    break;
  case Object_Kind::Medium:
    made = std::make_unique<Catalogue_Entry_Medium>();
    break;
  case Object_Kind::DFS_Disc:
    made = std::make_unique<Catalogue_Entry_DFS_Disc>();
    break;
  case Object_Kind::ADFS_Disc:
    made = std::make_unique<Catalogue_Entry_ADFS_Disc>();
    break;
  case Object_Kind::Tape:
    made = std::make_unique<Catalogue_Entry_Tape>();
    break;
  case Object_Kind::ZIRVA_Disc:
    made = std::make_unique<Catalogue_Entry_ZIRVA_Disc>();
    break;
  case Object_Kind::UE:
    made = std::make_unique<Catalogue_Entry_UE>();
    break;
  case Object_Kind::File:
    made = std::make_unique<Catalogue_Entry_File>();
    break;
  // Unknown returns at once and skips the kind table lookup, so its type and subtype stay as its
  // class constructs them.
  case Object_Kind::Unknown:
    return std::make_unique<Catalogue_Entry_Unknown>();
  }
  // Every other kind takes its type and subtype bytes from its row in the kind table, MEDIUM
  // included.
  const Object_Kind_Row &row = Object_Kind_Info(kind);
  made->type = row.type;
  made->subtype = row.subtype;
  return made;
}

std::unique_ptr<Catalogue_Entry> Read_Object_Pattern(Script_Line &line, Object_Kind kind) {
  std::unique_ptr<Catalogue_Entry> pattern = Make_Entry(kind);
  // FS and UE patterns carry their number in subtype, which is what lookups compare. Other kinds
  // carry a name, limited to file_name_limit for files and name_field_size otherwise.
  if (kind == Object_Kind::FS)
    pattern->subtype = ::Expect_Number(line, "FS number");
  else if (kind == Object_Kind::UE)
    pattern->subtype = ::Expect_Number(line, "UE number");
  else
    pattern->name = ::Expect_Object_Name(line, kind == Object_Kind::File ? file_name_limit : name_field_size);
  return pattern;
}
