/*
 * Turns script lines into commands through a table of command words, and keeps every command
 * except DO in line order, with a count per mixing group and the line where each group first
 * appears. Parse_Line matches the first word, builds the command (which parses the rest of the
 * line) and, for ADD and NEW, reserves card room. Check_Mixing then uses those counts to end the
 * run when groups mix. Only after that do Run_Update_Phase and Run_Execute_Phase drive the kept
 * commands: update first, execute second.
 */
#include "script/command_list.h"

#include "card/object_space.h"
#include "services/messages.h"
#include "script/command_add.h"
#include "script/command_backup.h"
#include "script/command_delete.h"
#include "script/command_do.h"
#include "script/command_extract.h"
#include "script/command_new.h"
#include "script/command_rename.h"

#include <iostream>
#include <limits>

Command_List Script_Commands;

namespace {

// Which mixing group a command word belongs to.
enum class Command_Group { Do, Add, Delete, Rename, Extract };

using Command_Factory = std::unique_ptr<Command> (*)(Script_Line &line);

// Each instantiation gives the table a plain function pointer that builds one command class.
template <class Command_Class>
std::unique_ptr<Command> Make_Command(Script_Line &line) {
  return std::make_unique<Command_Class>(line);
}

struct Command_Word {
  const char *word;
  Command_Group group;
  // Constructs the command, which parses the rest of the line.
  Command_Factory make;
};

// The command words in matching order.
const Command_Word Command_Words[] = {
    {"DO", Command_Group::Do, Make_Command<Command_Do>},
    {"ADD", Command_Group::Add, Make_Command<Command_Add>},
    {"NEW", Command_Group::Add, Make_Command<Command_New>},
    {"DELETE", Command_Group::Delete, Make_Command<Command_Delete>},
    {"RENAME", Command_Group::Rename, Make_Command<Command_Rename>},
    {"BACKUP", Command_Group::Extract, Make_Command<Command_Backup>},
    {"EXTRACT", Command_Group::Extract, Make_Command<Command_Extract>},
};

// Built once, in table order, so the 1-based position that Match_Keyword returns indexes straight
// back into Command_Words.
const Keyword_List &Command_Keywords() {
  static const Keyword_List words = [] {
    Keyword_List list;
    for (const Command_Word &word : Command_Words)
      list.emplace_back(word.word);
    return list;
  }();
  return words;
}

} // namespace

void Command_List::Parse_Line(Script_Line &line) {
  if (line.text.empty() || line.text.front() == '#')
    return;
  const int position = Match_Keyword(line, Command_Keywords());
  if (position == 0)
    Keyword_Error(line, "command name", Command_Keywords());
  // Positions start at 1: DELETE, the fourth word, reads Command_Words[3].
  const Command_Word &word = Command_Words[position - 1];
  std::unique_ptr<Command> command = word.make(line);
  const std::string where = "line " + std::to_string(line.source_number) + "." + std::to_string(line.line_number) +
                            " (" + word.word + ")";
  const auto note_first = [&](std::string &first) {
    if (first.empty())
      first = where;
  };
  switch (word.group) {
  case Command_Group::Do:
    // DO returns before any counting, so it never reaches commands_ or the mixing check.
    return; // DO has done its work while it was constructed
  case Command_Group::Add:
    ++add_count_;
    note_first(first_add_);
    Reserve(command->New_Object_Size());
    break;
  case Command_Group::Delete:
    ++delete_count_;
    note_first(first_delete_);
    break;
  case Command_Group::Rename:
    ++rename_count_;
    note_first(first_rename_);
    break;
  case Command_Group::Extract:
    ++extract_count_;
    note_first(first_extract_);
    break;
  }
  commands_.push_back(std::move(command));
}

void Command_List::Reserve(std::uint32_t object_size) {
  const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  // Done in 64 bits so the sum cannot wrap: a reservation of 0xFFFFF000 plus a footprint of 0x2000
  // gives 0x100001000, which is stored as 0xFFFFFFFF.
  const std::uint64_t total = std::uint64_t{reserved_bytes_} + Object_Space::Footprint(object_size);
  reserved_bytes_ = static_cast<std::uint32_t>(total < limit ? total : limit);
}

// The checks run in a fixed order, and that order decides which group the message names: with a=1
// and e=1, the ADD message wins.
std::string Mixing_Error(std::int64_t a, std::int64_t d, std::int64_t r, std::int64_t e) {
  if (a != 0 && d + e + r != 0)
    return "please don't mix ADD and/or NEW with other commands";
  if (e != 0 && a + d + r != 0)
    return "please don't mix EXTRACT and/or BACKUP with other commands";
  if (d != 0 && a + e + r != 0)
    return "please don't mix DELETE with other commands";
  if (r != 0 && a + d + e != 0)
    return "please don't mix RENAME with other commands";
  return "";
}

void Command_List::Check_Mixing() {
  if (add_count_ + delete_count_ + rename_count_ + extract_count_ == 0) {
    Warning("no commands to execute");
    nothing_to_do_ = true;
    return;
  }
  const std::string error = Mixing_Error(add_count_, delete_count_, rename_count_, extract_count_);
  if (error.empty())
    return;
  // The group the message names, then the first line of another group.
  const std::string *named = add_count_ != 0 ? &first_add_ : extract_count_ != 0 ? &first_extract_ : &first_delete_;
  std::string other;
  // Takes the first other group that appeared, trying ADD, DELETE, RENAME, EXTRACT in turn.
  for (const std::string *first : {&first_add_, &first_delete_, &first_rename_, &first_extract_})
    if (first != named && !first->empty() && other.empty())
      other = *first;
  Fatal_Error(error, *named + " and " + other +
                         " cannot share a run: ADD and NEW, DELETE, RENAME, and EXTRACT and BACKUP each go in a run "
                         "of their own, one run after the other");
}

void Command_List::Run_Update_Phase(Card_Run &run, Line_Errors_Gathered *gathered) {
  std::cout << "\n- Updating commands" << std::endl;
  for (const std::unique_ptr<Command> &command : commands_) {
    // Gathering lets a failing Update record its error and move on to the next command, so one
    // pass reports every bad line.
    if (gathered != nullptr)
      gathered->Run([&] { command->Update(run); });
    else
      command->Update(run);
  }
  if (gathered != nullptr)
    gathered->Stop_If_Any();
  std::cout << "- Updating done" << std::endl;
}

void Command_List::Run_Execute_Phase(Card_Run &run) {
  std::cout << "\n- Executing commands" << std::endl;
  // Execute starts only once every Update has passed, and each Execute sees the catalogue as the
  // earlier commands left it.
  for (const std::unique_ptr<Command> &command : commands_)
    command->Execute(run);
  std::cout << "- Executing done" << std::endl;
}

void Command_List::Clear() { *this = Command_List(); }
