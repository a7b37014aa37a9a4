// The commands of one run in line order, the rules about which commands may
// share a run, and the two phases that drive them.
#ifndef TESKUIO_SCRIPT_COMMAND_LIST_H
#define TESKUIO_SCRIPT_COMMAND_LIST_H

#include "script/command.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Command_List {
public:
  // Turns one script line into at most one command: empty lines and lines
  // whose first character is '#' are skipped; DO acts at once and is not
  // kept; every other command is counted and appended. Parse errors end the
  // run.
  void Parse_Line(Script_Line &line);

  // Warns "no commands to execute" and sets nothing_to_do when no command
  // was given; ends the run when commands of different groups share it.
  void Check_Mixing();

  // Update, then Execute, of every command in line order, each phase framed
  // by its progress lines. With gathered line errors (a dry run), a command
  // whose line fails leaves the others to go on, and the phase stops at
  // its end when any failed.
  void Run_Update_Phase(Card_Run &run, Line_Errors_Gathered *gathered = nullptr);
  void Run_Execute_Phase(Card_Run &run);

  // Counts the room one new object of object_size data bytes needs: its
  // size rounded up to a multiple of 512 plus its header sector. The total
  // saturates at 0xFFFFFFFF, which no card can provide, so that new objects
  // too large to fit never wrap around into a small reservation.
  void Reserve(std::uint32_t object_size);

  bool nothing_to_do() const { return nothing_to_do_; }
  std::uint32_t reserved_bytes() const { return reserved_bytes_; }
  const std::vector<std::unique_ptr<Command>> &commands() const { return commands_; }

  // Forgets all commands and counts (the list is empty again).
  void Clear();

private:
  std::vector<std::unique_ptr<Command>> commands_;
  bool nothing_to_do_ = false;
  std::int32_t delete_count_ = 0;
  std::int32_t rename_count_ = 0;
  std::int32_t extract_count_ = 0; // EXTRACT and BACKUP
  std::int32_t add_count_ = 0;     // ADD and NEW
  // Where each group first appears ("line 1.2 (DELETE)"), for the note of a
  // mixing error: ADD and NEW, DELETE, RENAME, EXTRACT and BACKUP.
  std::string first_add_, first_delete_, first_rename_, first_extract_;
  std::uint32_t reserved_bytes_ = 0;
};

// The fatal error for a run with a add commands (ADD, NEW), d DELETE, r
// RENAME and e EXTRACT or BACKUP commands, or empty when they may share it.
std::string Mixing_Error(std::int64_t a, std::int64_t d, std::int64_t r, std::int64_t e);

// The command list of the run.
extern Command_List Script_Commands;

#endif
