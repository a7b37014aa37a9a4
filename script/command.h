// The base of the script commands: one command object per script line that
// holds a command. A command reads its operands from its line when it is
// constructed, plans its change against the new catalogue in Update and
// carries it out in Execute.
#ifndef TESKUIO_SCRIPT_COMMAND_H
#define TESKUIO_SCRIPT_COMMAND_H

#include "services/script_line.h"
#include "entries/catalogue_entry.h"
#include "media/disc_image_preparation.h"
#include "script/script_values.h"

#include <cstdint>
#include <memory>
#include <string>

class Card_Device;
class Card_Catalogue;
class Object_Space;

// The options that commands constructed from now on copy (Process_Options:
// how ADD treats the disc images it adds). DO changes the global instance;
// every command copies it when it is constructed.
extern Process_Options Global_Process_Options;

// The parts of the card a command acts on during the two phases.
struct Card_Run {
  Card_Device &device;
  Card_Catalogue &current_catalogue; // as read at the start; never written
  Card_Catalogue &new_catalogue;     // the copy the commands change
  Object_Space &new_space;           // where new objects are written
};

class Command {
public:
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;
  virtual ~Command() = default;

  // Plans the change: looks objects up, refuses duplicates, places new ones.
  virtual void Update(Card_Run &run);
  // Reports and performs the change.
  virtual void Execute(Card_Run &run);
  // Bytes of object data a new object needs on the card (0 for commands
  // that add nothing); the command list rounds it up and adds the header
  // sector.
  virtual std::uint32_t New_Object_Size() const;

  Script_Line &line() const { return line_; }
  const Process_Options &options() const { return options_; }

protected:
  // Copies the global options and remembers the line, which must live for
  // the whole run.
  explicit Command(Script_Line &line);

  // The parse helpers on this command's line.
  std::string Expect_Text(const std::string &what, bool rest_of_line);
  std::string Expect_Directory_Name();
  std::string Expect_Object_Name(std::size_t limit);
  std::uint8_t Expect_Number(const std::string &what);
  std::uint32_t Expect_Address(const std::string &what);
  Host_File_Name Expect_File_Name(bool must_exist);
  std::uint32_t Expect_Size(const std::string &what);
  void Expect_End();
  int Expect_Keyword(const std::string &what, const Keyword_List &keywords, const std::string &meaning = "");
  Object_Kind Expect_Object_Type();
  [[noreturn]] void Line_Error(const std::string &message) const;
  [[noreturn]] void Line_Error(const std::string &message, const std::string &note) const;
  void Line_Warning(const std::string &message) const;

  Process_Options options_;
  std::unique_ptr<Catalogue_Entry> entry;        // pattern naming an existing object
  std::unique_ptr<Catalogue_Entry> second_entry; // new entry, or the new-name pattern

private:
  Script_Line &line_;
};

// A new entry of the class the kind stands for, with the kind's type and
// subtype bytes and everything else zero.
std::unique_ptr<Catalogue_Entry> Make_Entry(Object_Kind kind);

// Reads the operand that names an existing object of the kind: the number
// for FS and UE (read as "FS number" or "UE number"), otherwise an object
// name of at most 48 characters (37 for files). Returns the pattern entry.
std::unique_ptr<Catalogue_Entry> Read_Object_Pattern(Script_Line &line, Object_Kind kind);

#endif
