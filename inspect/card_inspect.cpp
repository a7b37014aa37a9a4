/*
 * Opens the card read-only, reads its header and catalogue, and then either lists one disc or tape
 * object or searches every such object for file names. Both paths build a Medium_Listing for each
 * object, read its summary through contents(), and walk its files with Visit. Visit hands each
 * drive and file to callbacks that write a text line on standard output or a JSON line on the
 * given stream. A refused object gives a warning and no output, while a problem on an object that
 * was still read is warned after its files. Write errors on the JSON stream are checked once all
 * output is done.
 */
#include "inspect/card_inspect.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "inspect/medium_contents.h"
#include "services/json_text.h"
#include "services/messages.h"

namespace {

const char *const Boot_Option_Names[] = {"off", "LOAD", "RUN", "EXEC"};

// Zero-padded upper-case hex of at least digits digits; a longer value is not cut, e.g.
// Hex(0x1900, 3) gives "1900".
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string Padded(const std::string &text, std::size_t width) {
  // Text already at or beyond width comes back unchanged, so a long path pushes the later columns
  // right instead of being cut.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Boot_Text(std::uint32_t option) {
  // Options 0 to 3 get their name in parentheses, e.g. 3 gives "3 (EXEC)"; a larger number is
  // shown bare, which also keeps the index inside Boot_Option_Names.
  return std::to_string(option) + (option < 4 ? std::string(" (") + Boot_Option_Names[option] + ")" : "");
}

// "DFS disc 'GAMES'": the kind and the name as a terminal shows it.
std::string Object_Name_Text(const Catalogue_Entry &entry) {
  return Kind_Text(entry, false) + " '" + Printable_Name(entry.name) + "'";
}

// The members every JSON line of an object starts with.
Json_Object Json_Object_Fields(const std::string &record, const Catalogue_Entry &entry) {
  Json_Object json;
  json.Text("record", record).Text("kind", Kind_Text(entry, false)).Text("object", entry.name);
  return json;
}

std::string Json_File(const Catalogue_Entry &entry, const Medium_Contents &contents, const Medium_Drive *drive,
                      const Medium_File &file) {
  Json_Object json = Json_Object_Fields("file", entry);
  // Tape files come with no drive, so the drive member is left out for them.
  if (drive != nullptr)
    json.Number("drive", drive->number);
  json.Text("path", file.path)
      .Text("name", file.name)
      .Text("attributes", file.attributes)
      .Boolean("directory", file.directory)
      .Boolean("locked", file.locked)
      .Number("load", file.load)
      .Number("exec", file.exec)
      .Number("length", file.length)
      .Number("start", file.start);
  // Only tape files carry complete; disc files never have the member.
  if (contents.format == Medium_Format::tape)
    json.Boolean("complete", file.complete);
  return json.Line();
}

std::string Json_Drive(const Catalogue_Entry &entry, const Medium_Drive &drive) {
  // One JSON line per drive, written by Print_Contents before the lines of that drive's files.
  return Json_Object_Fields("drive", entry)
      .Number("drive", drive.number)
      .Text("title", drive.title)
      .Number("boot_option", drive.boot_option)
      .Number("sectors", drive.sectors)
      .Number("files", drive.files)
      .Line();
}

// One line of --files: DFS as its catalogue shows a file (directory and
// name, lock, load, exec, length, start sector), ADFS with full path and
// attributes, a tape file with its name and addresses.
std::string File_Line(Medium_Format format, const Medium_File &file, std::size_t path_width) {
  if (format == Medium_Format::dfs)
    return "  " + Padded(Printable_Name(file.path), path_width) + " " + (file.locked ? "L" : " ") + " " +
           Hex(file.load, 6) + " " + Hex(file.exec, 6) + " " + Hex(file.length, 6) + " " + Hex(file.start, 3);
  if (format == Medium_Format::adfs)
    return "  " + Padded(Printable_Name(file.path), path_width) + " " + Padded(file.attributes, 4) + " " +
           Hex(file.load, 8) + " " + Hex(file.exec, 8) + " " + Hex(file.length, 8) + " " + Hex(file.start, 6) +
           (file.directory ? "  directory" : "");
  // Any format other than DFS and ADFS is laid out as tape; "incomplete" marks a file whose last
  // block was not found.
  return "  " + Padded(Printable_Name(file.path), path_width) + " " + Hex(file.load, 8) + " " + Hex(file.exec, 8) +
         " " + Hex(file.length, 8) + (file.complete ? "" : "  incomplete");
}

std::string Count_Text(std::size_t count, const char *one, const char *many) {
  // Only exactly one takes the singular, so zero reads "0 files".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void Print_Contents(const Catalogue_Entry &entry, const Medium_Listing &listing, std::ostream *json) {
  const Medium_Contents &contents = listing.contents();
  // With a JSON stream, only JSON lines are written (one per drive, one per file) and nothing
  // reaches standard output.
  if (json != nullptr) {
    listing.Visit([&](const Medium_Drive &drive) { *json << Json_Drive(entry, drive) << "\n"; },
                  [&](const Medium_Drive *drive, const Medium_File &file) {
                    *json << Json_File(entry, contents, drive, file) << "\n";
                  });
    *json << std::flush;
    return;
  }
  std::cout << "\nFiles of " << Object_Name_Text(entry) << " (" << entry.Data_Length() << " bytes)\n";
  const bool dfs = contents.format == Medium_Format::dfs;
  // Only a tape states its file count up front; discs state their counts in each drive line.
  if (contents.format == Medium_Format::tape)
    std::cout << Count_Text(contents.tape_files, "file", "files") << "\n";
  // The path column is at least 10 wide; for a tape this width holds for every file, because a
  // tape's Visit never calls the drive callback.
  std::size_t width = std::max<std::size_t>(10, contents.tape_path_width);
  listing.Visit(
      [&](const Medium_Drive &drive) {
        // Each drive resets the width to its own longest path (at least 9 for DFS, 10 otherwise),
        // so the files of each drive line up among themselves.
        width = std::max<std::size_t>(dfs ? 9 : 10, drive.path_width);
        // DFS drives are called sides; an ADFS disc with a single drive is just "Disc".
        const std::string label = dfs                          ? "Side " + std::to_string(drive.number)
                                  : contents.drives.size() > 1 ? "Drive " + std::to_string(drive.number)
                                                               : std::string("Disc");
        std::cout << label << ": title '" << Printable_Name(drive.title) << "', boot option "
                  << Boot_Text(drive.boot_option) << ", " << drive.sectors << " sectors, "
                  << Count_Text(drive.files, dfs ? "file" : "entry", dfs ? "files" : "entries") << "\n";
      },
      [&](const Medium_Drive *, const Medium_File &file) {
        std::cout << File_Line(contents.format, file, width) << "\n";
      });
  std::cout << std::flush;
}

// Whether name holds text, ASCII letters compared without regard to case.
bool Holds_Text(const std::string &name, const std::string &text) {
  // Only a to z is folded, so other bytes must match exactly; an empty text matches every name,
  // since std::search finds an empty sequence at the start.
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::search(name.begin(), name.end(), text.begin(), text.end(),
                     [&fold](char a, char b) { return fold(a) == fold(b); }) != name.end();
}

// One line of --find: the object, the drive where a disc has more than one
// (or the side of a DFS disc), the path and the length.
std::string Found_Line(const Catalogue_Entry &entry, const Medium_Contents &contents, const Medium_Drive *drive,
                       const Medium_File &file) {
  std::string line = Object_Name_Text(entry);
  // The drive number is shown for every DFS side, but for ADFS only when the disc has more than
  // one drive; tape files have no drive.
  if (drive != nullptr && (contents.format == Medium_Format::dfs || contents.drives.size() > 1))
    line += (contents.format == Medium_Format::dfs ? " side " : " drive ") + std::to_string(drive->number);
  return line + ": " + Printable_Name(file.path) + ", " + std::to_string(file.length) +
         (file.length == 1 ? " byte" : " bytes");
}

} // namespace

int List_Medium_Files(const std::string &device_path, const std::string &name, std::ostream *json) {
  Card_Device device(device_path, 0);
  device.Set_Read_Only(); // nothing is written; a write-protected card is enough
  const Card_Header header(device);
  const Card_Catalogue catalogue(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  Catalogue_Entry_Medium pattern;
  pattern.type = object_type::medium;
  pattern.name = name;
  const Catalogue_Entry *found = nullptr;
  // The first entry yielded that is live and a medium is taken, so a deleted object keyed the same
  // way is passed over.
  for (const Catalogue_Entry *entry : catalogue.Entries_Keyed_Like(pattern))
    if (!entry->deleted() && Is_Medium(*entry)) {
      found = entry;
      break;
    }
  if (found == nullptr)
    Fatal_Error(Kind_Text(pattern, true) + " does not exist");
  const Medium_Listing listing(device, *found);
  const Medium_Contents &contents = listing.contents();
  // A refused object gives exit status 1, with its drive error as the warning note and nothing
  // printed for it.
  if (contents.refused) {
    Warning(Object_Name_Text(*found) + " cannot be listed: " + contents.problem, contents.problem_note);
    return 1;
  }
  Print_Contents(*found, listing, json);
  // !*json tests the stream's failure state after all output, so any failed write of the listing
  // is caught here.
  if (json != nullptr && !*json)
    Fatal_Error("cannot write to standard output");
  // A problem that did not refuse the object (damaged tape data, an ADFS tree too deep) is warned
  // after the listing and still gives status 1.
  if (!contents.problem.empty()) {
    Warning(Object_Name_Text(*found) + ": " + contents.problem + "; only its sound files are listed");
    return 1;
  }
  return 0;
}

int Find_Medium_Files(const std::string &device_path, const std::string &text, std::ostream *json) {
  Card_Device device(device_path, 0);
  device.Set_Read_Only(); // nothing is written; a write-protected card is enough
  const Card_Header header(device);
  const Card_Catalogue catalogue(device, header, Card_Catalogue::catalogue_address, header.entry_count());
  // In the order of their card addresses, so that the card is read from one
  // end to the other.
  std::vector<const Catalogue_Entry *> media;
  for (const auto &entry : catalogue.entries())
    if (!entry->deleted() && Is_Medium(*entry))
      media.push_back(entry.get());
  // stable_sort keeps catalogue order among entries that share an address.
  std::stable_sort(media.begin(), media.end(),
                   [](const Catalogue_Entry *a, const Catalogue_Entry *b) { return a->address < b->address; });
  // Found lines go to the JSON stream when one is given, otherwise to standard output.
  std::ostream &out = json != nullptr ? *json : std::cout;
  if (json == nullptr)
    std::cout << "\nSearching " << Count_Text(media.size(), "disc or tape", "discs and tapes") << " for '"
              << Printable_Name(text) << "'" << std::endl;
  std::size_t found_files = 0, found_objects = 0, skipped = 0;
  for (const Catalogue_Entry *entry : media) {
    // ZIRVA discs are counted before any listing is built, so they give no warning, only the count
    // in the closing summary.
    if (entry->subtype == medium_subtype::zirva_disc) {
      ++skipped;
      continue;
    }
    // Each listing lives for one pass of the loop, so only one object's drives are held at a time.
    const Medium_Listing listing(device, *entry);
    const Medium_Contents &contents = listing.contents();
    if (contents.refused) {
      Warning(Object_Name_Text(*entry) + " is not searched: " + contents.problem, contents.problem_note);
      continue;
    }
    // Comparing found_files with this value after the visit tells whether the object matched
    // anything, so it is counted once however many of its files match.
    const std::size_t before = found_files;
    const auto visit = [&](const Medium_Drive *drive, const Medium_File &file) {
      // Directories are never reported, and only the last part of the path is searched, so a DFS
      // directory letter or an ADFS parent name cannot match.
      if (file.directory || !Holds_Text(file.name, text))
        return;
      ++found_files;
      out << (json != nullptr ? Json_File(*entry, contents, drive, file) : Found_Line(*entry, contents, drive, file))
          << "\n";
    };
    // The drive callback does nothing, but the file callback still gets the drive, which
    // Found_Line and Json_File need.
    listing.Visit([](const Medium_Drive &) {}, visit);
    if (found_files != before) {
      ++found_objects;
      // Flushing after each matching object lets results appear while the search goes on.
      out << std::flush;
    }
    // A problem on an object that was still searched is warned after its matches.
    if (!contents.problem.empty())
      Warning(Object_Name_Text(*entry) + ": " + contents.problem + "; its sound files are searched");
  }
  if (json != nullptr && !*json)
    Fatal_Error("cannot write to standard output");
  if (json == nullptr)
    std::cout << "\nFound " << Count_Text(found_files, "file", "files") << " in "
              << Count_Text(found_objects, "object", "objects")
              << (skipped == 0 ? "" : "; " + Count_Text(skipped, "ZIRVA disc", "ZIRVA discs") + " not searched")
              << std::endl;
  // Refused and damaged objects do not change the status.
  return 0;
}
