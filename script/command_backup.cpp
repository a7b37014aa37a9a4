#include "script/command_backup.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "ondrel/fs/fs_drive.h"
#include "script/card_output.h"
#include "media/known_fs_table.h"
#include "media/uef_tape.h"
#include "services/hex_text.h"
#include "services/host_files.h"
#include "services/host_system.h"
#include "services/messages.h"

namespace {

namespace fs = std::filesystem;

// What ADD accepts and how it stores the objects, as far as a backup must
// match it for its ADD lines to bring the same objects back.

// The ADD line for the entry, up to the data file name. It is put together
// here rather than by Describe, so that a name is written exactly as stored
// even when it holds text such as %cah, which Describe would expand.
std::string Add_Line(const Catalogue_Entry &entry, Object_Kind kind) {
  switch (kind) {
  case Object_Kind::FS:
    return "ADD FS " + std::to_string(entry.subtype) + " ";
  case Object_Kind::UE:
    return "ADD UE " + std::to_string(entry.subtype) + " ";
  case Object_Kind::DFS_Disc:
    return "ADD DFS DISC N " + entry.name + " ";
  case Object_Kind::ADFS_Disc:
    return "ADD ADFS DISC N " + entry.name + " ";
  case Object_Kind::File: {
    const auto &file = static_cast<const Catalogue_Entry_File &>(entry);
    return "ADD FILE " + file.name + " " + Hex_Digits(file.load_address, 4) + " " + Hex_Digits(file.exec_address, 4) +
           " ";
  }
  default:
    return "ADD " + std::string(Object_Kind_Info(kind).word) + " " + entry.name + " ";
  }
}

// Why no ADD line can carry the entry's name, or empty. The line gives the
// name as one word of at most 48 printable characters (37 for a file).
std::string Name_Problem(const Catalogue_Entry &entry, Object_Kind kind) {
  if (Has_Number(entry))
    return ""; // the line gives the number; ADD names the object itself
  const std::size_t limit = kind == Object_Kind::File ? file_name_limit : name_field_size;
  switch (Object_Name_Fault(entry.name, limit)) {
  case Name_Fault::empty:
    return "its name is empty";
  case Name_Fault::too_long:
    return "its name is longer than " + std::to_string(limit) + " characters";
  case Name_Fault::bad_character:
    return "its name holds a blank or a byte outside printable ASCII";
  case Name_Fault::none:
    break;
  }
  return "";
}

// Why ADD would refuse the entry's line, or store its data as another object,
// or empty. Reads what it needs of the object from the card.
std::string Content_Problem(const Catalogue_Entry &entry, Object_Kind kind, Card_Device &device) {
  switch (kind) {
  case Object_Kind::FS: {
    if (entry.size != fs_rom_size)
      return "an FS ROM image must be " + std::to_string(fs_rom_size) + " bytes";
    if (entry.subtype == 0)
      return "ADD takes FS number 0 as a request to recognise the ROM";
    std::vector<std::uint8_t> rom(fs_rom_size);
    device.Read(entry.address, rom.data(), fs_rom_size);
    const std::uint32_t detected = Recognise_FS_Rom(rom);
    if (FS_Rom_Mismatch(entry.subtype, detected))
      return detected == 0 ? "its ROM is not the known FS #" + std::to_string(entry.subtype)
                           : "its ROM is recognised as FS #" + std::to_string(detected);
    return "";
  }
  case Object_Kind::UE:
    if (entry.size != ue_block_size)
      return "a UE block must be " + std::to_string(ue_block_size) + " bytes";
    return "";
  case Object_Kind::Tape: {
    std::uint8_t first = 0;
    if (entry.size != 0)
      device.Read(entry.address, &first, 1);
    if (entry.size == 0 || first != tape_sync_byte)
      return "its data is not raw tape data, which begins with '*'";
    return "";
  }
  default:
    return "";
  }
}

// Why the object that ADD makes from the line differs in size from the
// entry, though its data is the same, or empty.
std::string Size_Difference(const Catalogue_Entry &entry, Object_Kind kind) {
  if (kind == Object_Kind::File) {
    const auto &file = static_cast<const Catalogue_Entry_File &>(entry);
    if (entry.size != Round_Up_To_Sector(file.file_length))
      return "its size is not its length rounded up to 512";
  } else if (kind == Object_Kind::DFS_Disc || kind == Object_Kind::ADFS_Disc) {
    if (entry.size % ondrel::fs_sector_size != 0)
      return "its size is not a multiple of 256, so ADD pads it with 0xE5 bytes";
  }
  return "";
}

// Why no ADD line of the script can bring the entry back as it is, or empty.
// restored holds the Identity_Key of every entry the script restores so far.
std::string Restore_Problem(const Catalogue_Entry &entry, Object_Kind kind, const std::set<std::string> &restored,
                            Card_Device &device) {
  std::string problem = Name_Problem(entry, kind);
  if (problem.empty() && restored.count(Identity_Key(entry)) != 0)
    problem = Has_Number(entry) ? "an earlier object of the script has its number"
                                : "an earlier object of the script has its name";
  if (problem.empty())
    problem = Content_Problem(entry, kind, device);
  return problem;
}

// What the object that ADD makes from the entry's line differs in, beyond
// its size, or empty: the name ADD gives a numbered object, the subtype 0
// of a tool or file, and the flags, which ADD leaves clear.
std::string Other_Difference(const Catalogue_Entry &entry, Object_Kind kind) {
  std::string difference;
  const auto add = [&](const std::string &text) { difference += (difference.empty() ? "" : ", ") + text; };
  if (Has_Number(entry)) {
    const std::string name =
        kind == Object_Kind::FS ? Known_FS_Name(entry.subtype) : "UE #" + std::to_string(entry.subtype);
    if (entry.name != name)
      add("under the name '" + Printable_Name(name) + "'");
  }
  if ((kind == Object_Kind::Tool || kind == Object_Kind::File) && entry.subtype != 0)
    add("with subtype 0, not " + std::to_string(entry.subtype));
  if (entry.flags != 0)
    add("with flags 0, not " + std::to_string(entry.flags));
  return difference;
}

// One entry of the catalogue as the backup treats it.
struct Planned_Entry {
  const Catalogue_Entry *entry;
  std::string number; // the name of its data file
  Object_Kind kind;
  const char *ignored; // "deleted" or "unknown" for an entry not backed up, else nullptr
  std::string problem; // why no ADD line can restore it, or empty
};

// True when the file holds exactly the object's data.
bool Same_Data(const std::string &name, const Catalogue_Entry &entry, Card_Device &device) {
  const std::uint32_t length = entry.Data_Length();
  if (Query_Full_File_Size(name) != std::optional<std::uintmax_t>(length))
    return false;
  Host_File file = Open_Host_File(name, "rb");
  const std::uint32_t chunk = std::min(length, Card_Device::transfer_buffer_size);
  std::vector<std::uint8_t> stored(chunk), kept(chunk);
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t k = std::min(length - done, chunk);
    device.Read(entry.address + done, stored.data(), k);
    if (std::fread(kept.data(), 1, k, file.get()) != k || !std::equal(stored.begin(), stored.begin() + k, kept.begin()))
      return false;
    done += k;
  }
  return true;
}

// The first name in the folder in sorted order, or empty when it is empty.
std::string First_Name_In(const std::string &folder) {
  std::error_code error;
  std::string first;
  for (fs::directory_iterator it(Host_Path(folder), error), end; !error && it != end; it.increment(error)) {
    const std::string name = Host_Name(it->path().filename());
    if (first.empty() || name < first)
      first = name;
  }
  return first;
}

} // namespace

std::string Backup_File_Name(std::uint32_t sequence) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(sequence));
  return text;
}

Command_Backup::Command_Backup(Script_Line &line) : Command(line) {
  directory_ = Expect_Directory_Name();
  Expect_End();
}

void Command_Backup::Update(Card_Run &run) {
  // No file this backup writes may be the card itself.
  const std::string prefix = directory_ + "/";
  Refuse_Card_As_Output(line(), prefix + "script", run.device);
  for (std::uint32_t sequence = 0; sequence < run.current_catalogue.entry_count(); ++sequence)
    Refuse_Card_As_Output(line(), prefix + Backup_File_Name(sequence), run.device);
}

void Command_Backup::Execute(Card_Run &run) {
  namespace fs = std::filesystem;
  std::error_code error, ignored;
  const fs::path directory = Host_Path(directory_);
  const bool created = fs::create_directory(directory, error);
  if (error || !fs::is_directory(directory, ignored))
    Fatal_Error("cannot create directory '" + directory_ + "'",
                fs::exists(directory, ignored) ? "a file named '" + directory_ + "' is in the way: name another folder"
                                               : Open_Failure_Note(directory_, error.message()));
  const std::string prefix = directory_ + "/";

  // The script first, in memory: it is written last, once every data file
  // it names is in place.
  std::vector<Planned_Entry> plan;
  std::string script;
  std::set<std::string> restored; // Identity_Key of every entry with an ADD line
  std::uint32_t sequence = 0;
  run.current_catalogue.For_Each_Entry([&](const Catalogue_Entry &object) {
    const Object_Kind kind = Known_Kind(object) ? Kind_Of(object) : Object_Kind::Unknown;
    Planned_Entry &planned = plan.emplace_back(Planned_Entry{&object, Backup_File_Name(sequence++), kind, nullptr, ""});
    if (object.type == 0 || object.deleted() || planned.kind == Object_Kind::Unknown) {
      planned.ignored = object.type == 0 || object.deleted() ? "deleted" : "unknown";
      return;
    }
    planned.problem = Restore_Problem(object, planned.kind, restored, run.device);
    if (planned.problem.empty()) {
      script += Add_Line(object, planned.kind) + planned.number + "\n";
      restored.insert(Identity_Key(object));
    } else {
      // A comment line in place of the ADD line keeps the script runnable
      // and tells a reader which data file holds the object.
      script += "# not restored: " + Kind_Text(object, false) + " '" + Printable_Name(object.name) + "' in " +
                planned.number + ": " + planned.problem + "\n";
    }
  });

  // One backup per directory: an earlier one is replaced only by a backup
  // of the same contents, which loses nothing; a directory without one
  // must be empty, as no file the backup did not write is replaced.
  if (Host_Entry_Of(prefix + "script") != Host_Entry::regular) {
    if (const std::string other = First_Name_In(directory_); !other.empty())
      Fatal_Error("directory '" + directory_ + "' holds '" + other + "', which this backup did not write",
                  "back up into a new or empty directory");
  } else {
    std::string why;
    const std::vector<std::uint8_t> earlier = Read_Host_File(prefix + "script");
    if (std::string(earlier.begin(), earlier.end()) != script)
      why = "its script differs";
    for (const Planned_Entry &planned : plan) {
      if (!why.empty())
        break;
      if (planned.ignored == nullptr && fs::exists(Host_Path(prefix + planned.number), ignored) &&
          !Same_Data(prefix + planned.number, *planned.entry, run.device))
        why = "its data file " + planned.number + " differs";
    }
    if (!why.empty())
      Fatal_Error("directory '" + directory_ + "' holds an earlier backup of other contents (" + why +
                  "): back up into a new directory");
  }

  {
    // The data files go to storage together (and whenever the batch is
    // full), not with one storage commit per file; each is renamed into
    // place once it is there.
    Host_Sync_Batch batch;
    for (const Planned_Entry &planned : plan) {
      const Catalogue_Entry &object = *planned.entry;
      if (planned.ignored != nullptr) {
        std::cout << "Ignoring " << planned.ignored << object.Describe(" type %tyd object '%nms'") << std::endl;
        continue;
      }
      const std::string shown = Kind_Text(object, false) + " '" + Printable_Name(object.name) + "'";
      std::cout << "Backing up " << Kind_Text(object, false) << object.Describe(" '%nms'") << std::endl;
      if (!planned.problem.empty()) {
        Line_Warning(shown + " is backed up in " + planned.number + ", but no ADD line can restore it: " +
                     planned.problem + "; the script has a comment line in its place");
      } else {
        if (const std::string difference = Size_Difference(object, planned.kind); !difference.empty())
          Line_Warning(shown + " is backed up in " + planned.number +
                       ", but its ADD line restores it with another size: " + difference);
        if (const std::string difference = Other_Difference(object, planned.kind); !difference.empty())
          Line_Warning(shown + " is backed up in " + planned.number + ", but its ADD line restores it " + difference);
      }
      const std::uint32_t length = object.Data_Length();
      if (length == 0)
        Host_Output_File(prefix + planned.number).Finish(); // Read_Object makes no file for no bytes
      else
        run.device.Read_Object(object.address, length, {Data_Piece::File(prefix + planned.number, length)});
    }
    batch.Sync_All();
  }
  // The names of the data files are on storage before the script that
  // names them; the script is on storage (renamed into place) before the
  // run reports it done.
  Sync_Directory(directory_);
  Host_Output_File script_file(prefix + "script");
  script_file.Write(script);
  script_file.Finish();
  Sync_Directory(directory_);
  if (created) {
    std::string path = directory_;
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    Sync_Directory_Of(path);
  }
}
