// The work of the program's fuzz targets, in plain functions that the unit
// tests also replay over the regression corpus (fuzz/corpus/<target>/).
//
// Each function feeds arbitrary bytes to one parser of outside input the way
// a run of the program does. A run that the program ends with a fatal, line
// or usage error is a normal outcome: the functions set the stop seam of
// services/messages, so that such an error throws Run_Stopped, which they
// catch, and the next input can follow in the same process. They return
// false when a promise that holds for every input is broken (named at each
// check); a crash, a sanitizer report or a hang is a failure too.
//
// Side effects: while a function runs, standard output and the error stream
// go nowhere, and the process-wide command list and DO options are reset
// before and after. The functions that need files keep them in the directory
// they are given, which the caller owns (one per process is enough).
#ifndef TESKUIO_FUZZ_PROGRAM_EXERCISE_H
#define TESKUIO_FUZZ_PROGRAM_EXERCISE_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <span>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "card/card_catalogue.h"
#include "card/card_device.h"
#include "card/card_header.h"
#include "check/card_check.h"
#include "check/card_recover.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "inspect/medium_contents.h"
#include "inspect/tape_files.h"
#include "ondrel/fs/fs_drive.h"
#include "script/command.h"
#include "script/command_list.h"
#include "media/disc_image_preparation.h"
#include "media/known_fs_table.h"
#include "script/script_values.h"
#include "media/gzip_stream.h"
#include "media/uef_tape.h"
#include "services/messages.h"

namespace program_exercise {

// Larger inputs teach the fuzzer nothing new and slow it down.
inline constexpr std::size_t max_input = 4u << 20;
// Disc images whose planned object is larger are not built: the program
// builds one only after a card with that much room was found.
inline constexpr std::uint32_t max_built_image = 64u << 20;
// EXTRACT lines made for the first entries of a fuzzed catalogue.
inline constexpr std::size_t max_extract_lines = 8;

// Thrown by the stop handler in place of the exit of a failed run.
struct Run_Stopped {};

[[noreturn]] inline void Throw_Stopped() { throw Run_Stopped{}; }

// A stream buffer that takes every character and keeps none.
class Null_Buffer : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize count) override { return count; }
};

// For its lifetime: failed runs throw Run_Stopped, the program's output goes
// nowhere, and the command list and DO options start empty. Restores all of
// it when it goes, also after an exception.
class Quiet_Run {
public:
  Quiet_Run() : out_(std::cout.rdbuf(&null_)), err_(std::cerr.rdbuf(&null_)) {
    Set_Stop_Handler(Throw_Stopped);
    Reset();
  }
  ~Quiet_Run() {
    Reset();
    Set_Stop_Handler(nullptr);
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
    std::cout.clear();
    std::cerr.clear();
  }
  Quiet_Run(const Quiet_Run &) = delete;
  Quiet_Run &operator=(const Quiet_Run &) = delete;

private:
  static void Reset() {
    Script_Commands.Clear();
    Global_Process_Options = Process_Options{};
  }
  Null_Buffer null_;
  std::streambuf *out_;
  std::streambuf *err_;
};

// Runs the step; true when it ran to its end, false when it stopped the run.
template <class Step>
bool Stops_Not(Step step) {
  try {
    step();
    return true;
  } catch (const Run_Stopped &) {
    return false;
  }
}

inline std::span<const std::uint8_t> Clipped(const std::uint8_t *data, std::size_t size) {
  return {data, std::min(size, max_input)};
}

inline void Write_File(const std::filesystem::path &path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> Read_File(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empties the directory, keeping the directory itself.
inline void Empty_Directory(const std::filesystem::path &directory) {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(directory, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// Makes the directory the current one for its lifetime.
class Inside_Directory {
public:
  explicit Inside_Directory(const std::filesystem::path &directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~Inside_Directory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  Inside_Directory(const Inside_Directory &) = delete;
  Inside_Directory &operator=(const Inside_Directory &) = delete;

private:
  std::filesystem::path previous_;
};

// ------------------------------------------------------------ a card image

// The card image as the program reads it: header, catalogue and the -l
// listing; then --check and the dry run of --recover.
// Promises: when --check finds nothing wrong, the header and catalogue read
// without an error and --recover proposes no change (a sound card recovers
// to itself); --recover without --yes leaves the card as it was.
inline bool Exercise_Card(const std::uint8_t *data, std::size_t size, const std::filesystem::path &directory) {
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  const std::string card = (directory / "card.img").string();
  Write_File(card, bytes);
  const Quiet_Run quiet;
  const bool read = Stops_Not([&] {
    Card_Device device(card, 0);
    const Card_Header header(device);
    const Card_Catalogue catalogue(device, header, Card_Catalogue::catalogue_address, header.entry_count());
    catalogue.List();
  });
  Check_Result checked;
  const bool check_ran = Stops_Not([&] { checked = Check_Card(card); });
  if (check_ran && checked.findings == 0 && !read)
    return false;
  bool would_change = false;
  const bool recovered = Stops_Not([&] { would_change = Recover_Card(card, false); });
  if (check_ran && checked.findings == 0 && (!recovered || would_change))
    return false;
  const std::vector<std::uint8_t> after = Read_File(card);
  return std::equal(after.begin(), after.end(), bytes.begin(), bytes.end());
}

// ------------------------------------------------------------ script text

// Small host files that script lines can name: "f" (a file), "d" (a DFS
// image whose catalogue declares more sectors than it has), "r" (a 16 KB
// ROM image that no row knows), "u" (4 KB), "t" (a UEF tape with one data
// block) and "z" (a gzip header); the rest are as the fuzzer names them.
inline void Make_Script_Files(const std::filesystem::path &directory) {
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  Write_File(directory / "f", text);
  std::vector<std::uint8_t> dfs(512, 0);
  dfs[256 + 6] = 0x01; // 0x190 sectors declared
  dfs[256 + 7] = 0x90;
  Write_File(directory / "d", dfs);
  Write_File(directory / "r", std::vector<std::uint8_t>(fs_rom_size, 0x55));
  Write_File(directory / "u", std::vector<std::uint8_t>(4096, 0));
  // Magic, version 0.10, one chunk 0x0100 of three bytes.
  const std::vector<std::uint8_t> uef = {
      'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0, 0x00, 0x01, 3, 0, 0, 0, tape_sync_byte, 'A', 0};
  Write_File(directory / "t", uef);
  Write_File(directory / "z", std::vector<std::uint8_t>{0x1F, 0x8B, 8, 0});
}

// The bytes as a script file through the command parser: line splitting,
// every command's operands, DO, host file checks and the mixing rules; the
// card is never opened. Host file names are relative to the directory,
// which must hold Make_Script_Files; text that names a path with a '/' is
// not run, so that no file outside the directory is ever opened.
// Promises: every line that was read stays within the line length limit.
inline bool Exercise_Script(const std::uint8_t *data, std::size_t size, const std::filesystem::path &directory) {
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  if (std::find(bytes.begin(), bytes.end(), '/') != bytes.end())
    return true;
  const std::string script = (directory / "script").string();
  Write_File(script, bytes);
  const Quiet_Run quiet;
  const Inside_Directory inside(directory);
  Command_Line command_line;
  Stops_Not([&] {
    command_line.Read_Script_File(script);
    for (Script_Line &line : command_line.lines)
      Script_Commands.Parse_Line(line);
    Script_Commands.Check_Mixing();
  });
  return std::all_of(command_line.lines.begin(), command_line.lines.end(),
                     [](const Script_Line &line) { return line.text.size() <= 65536; });
}

// ------------------------------------------------------------ UEF tapes

// Gzip streams unpack to this much at most here, so that a bomb costs the
// fuzzer little; the program's own limit is larger.
inline constexpr std::size_t max_unpacked_tape = 1u << 20;

// Both modes of the tape conversion, after unpacking a gzip stream as ADD
// TAPE does.
// Promises: unpacking gives bytes within the limit, or an error and no
// bytes; both modes give the same size and the same truncation; the
// size-only mode makes no data; the data is size bytes long, within the
// limit, and ends with 0x7A; or both modes find it passes the limit.
inline bool Exercise_Uef(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes = Clipped(data, size);
  Gunzip_Result unpacked;
  if (Is_Gzip(bytes)) {
    unpacked = Gunzip(bytes, max_unpacked_tape);
    if (unpacked.bytes.size() > max_unpacked_tape || (unpacked.error != Gunzip_Error::none && !unpacked.bytes.empty()))
      return false;
    bytes = unpacked.bytes;
  }
  // A limit the fuzzer's inputs can pass, as a tape of the program's limit.
  const std::uint32_t limit = 4096;
  const Uef_Conversion planned = Convert_UEF_Tape(bytes, true, limit);
  const Uef_Conversion built = Convert_UEF_Tape(bytes, false, limit);
  if (planned.too_large || built.too_large)
    return planned.too_large && built.too_large;
  return planned.size == built.size && planned.size <= limit && planned.truncated == built.truncated &&
         planned.data.empty() && built.data.size() == built.size && built.data.back() == 0x7A;
}

// ------------------------------------------------------------ tape files

// The tape file walker over the bytes as raw tape data, and the contents of
// the same bytes taken as a tape, a DFS and an ADFS object (the listings of
// --files and --find).
// Promises: the files lie in the data in tape order, each of at least one
// block and a name of at most 10 characters, and hold no more data than
// the bytes; damage is counted where its first place is named; an object is
// refused with a reason and nothing listed, or listed with at least one
// drive (a disc) and at most 31 files on each DFS drive.
inline bool Exercise_Tape_Files(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  const Tape_Walk walk = Walk_Tape_Files(bytes);
  std::uint64_t total = 0;
  std::uint64_t previous_end = 0;
  for (const Tape_File &file : walk.files) {
    if (file.offset < previous_end || file.offset >= bytes.size() || file.blocks == 0 || file.name.size() > 10)
      return false;
    previous_end = file.offset + 1;
    total += file.length;
  }
  if (total > bytes.size() || (walk.damaged_places == 0) != walk.first_damage_text.empty() ||
      (walk.damaged_places != 0 && walk.first_damage >= bytes.size()))
    return false;
  for (const std::uint8_t subtype : {medium_subtype::tape, medium_subtype::dfs_disc, medium_subtype::adfs_disc}) {
    Catalogue_Entry entry;
    entry.type = object_type::medium;
    entry.subtype = subtype;
    const Medium_Listing listing(
        entry,
        [bytes](std::uint64_t offset, std::uint8_t *out, std::size_t length) {
          if (offset > bytes.size() || length > bytes.size() - offset)
            return false;
          std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, out);
          return true;
        },
        static_cast<std::uint32_t>(bytes.size()));
    const Medium_Contents &contents = listing.contents();
    if (contents.refused && (contents.problem.empty() || !contents.drives.empty() || contents.tape_files != 0))
      return false;
    if (subtype != medium_subtype::tape && !contents.refused && !bytes.empty() && contents.drives.empty())
      return false;
    for (const Medium_Drive &drive : contents.drives)
      if (subtype == medium_subtype::dfs_disc && drive.files > 31)
        return false;
    // The files visited are those counted, drive by drive.
    std::size_t visited = 0, counted = contents.tape_files;
    for (const Medium_Drive &drive : contents.drives)
      counted += drive.files;
    listing.Visit([](const Medium_Drive &) {}, [&visited](const Medium_Drive *, const Medium_File &) { ++visited; });
    if (visited != (contents.refused ? 0 : counted))
      return false;
  }
  return true;
}

// ------------------------------------------------------------ FS ROMs

// Promises: a recognised image is 16 KB long and gets a number the table
// can produce, whose name is a known one.
inline bool Exercise_Rom(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  const std::uint32_t number = Recognise_FS_Rom(bytes);
  if (number == 0)
    return true;
  return bytes.size() == fs_rom_size && Is_Known_FS_Number(number) && Known_FS_Name(number) != "<unknown FS>";
}

// ------------------------------------------------------------ interlacing

// The first byte picks the direction (bit 0), the format (bit 1) and how
// the destination's size follows from the rest of the input (bits 2-3): the
// same size, the two-sided size, half, or a track and a bit more.
// Promises: converting back gives the input again, up to the two-sided
// size, with filler beyond it.
inline bool Exercise_Interlace(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return true;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> source = Clipped(data, size).subspan(1);
  const auto direction = (control & 1) != 0 ? Interlace_Direction::interlace : Interlace_Direction::deinterlace;
  const auto back = (control & 1) != 0 ? Interlace_Direction::deinterlace : Interlace_Direction::interlace;
  const Disc_Format format = (control & 2) != 0 ? Disc_Format::adfs : Disc_Format::dfs;
  const Disc_Geometry &geometry = Geometry_Of(format);
  std::size_t destination_size = source.size();
  switch (control >> 2 & 3) {
  case 1:
    destination_size = geometry.interlaced_size;
    break;
  case 2:
    destination_size = source.size() / 2;
    break;
  case 3:
    destination_size = source.size() + geometry.track_size + 1;
    break;
  default:
    break;
  }
  std::vector<std::uint8_t> converted(destination_size);
  Convert_Interlace(direction, format, source, converted);
  // The way back, through a buffer of the whole two-sided size.
  std::vector<std::uint8_t> whole(geometry.interlaced_size);
  Convert_Interlace(direction, format, source, whole);
  std::vector<std::uint8_t> again(source.size());
  Convert_Interlace(back, format, whole, again);
  for (std::size_t k = 0; k < again.size(); ++k) {
    const std::uint8_t expected = k < geometry.interlaced_size ? source[k] : ondrel::disc_fill_byte;
    if (again[k] != expected)
      return false;
  }
  // The sized destination agrees with the whole one wherever it reaches.
  for (std::size_t k = 0; k < converted.size(); ++k) {
    const std::uint8_t expected = k < whole.size() ? whole[k] : ondrel::disc_fill_byte;
    if (converted[k] != expected)
      return false;
  }
  return true;
}

// ------------------------------------------------------------ ADD of a disc

// An ADD of a disc image with options from the first byte: ADFS (bit 0),
// SHRINK (bit 1), BLOWUP (bit 2), COMPACT (bit 3), interlaced (bit 4); the
// next two bytes give BLOWUP's size in K. The rest is the image, which is
// prepared as an ADD line does it: planned when the line is read, then built
// with the options the plan left.
// Promises: the build gives the size that was planned (anything else would
// be taken for a file that changed during the run), and an image of exactly
// that size when it makes one; one pass that plans and builds, as ADD with
// processing does, gives the same image.
inline bool Exercise_Add(const std::uint8_t *data, std::size_t size, const std::filesystem::path &directory) {
  if (size < 3)
    return true;
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  const std::uint8_t control = bytes[0];
  const std::string file = (directory / "disc").string();
  Write_File(file, bytes.subspan(3));
  const Disc_Format format = (control & 1) != 0 ? Disc_Format::adfs : Disc_Format::dfs;
  Process_Options options;
  options.shrink = (control & 2) != 0;
  options.blowup = (control & 4) != 0;
  options.compact = (control & 8) != 0;
  options.interlaced = (control & 16) != 0;
  options.target_size = (std::uint32_t{bytes[1]} | std::uint32_t{bytes[2]} << 8) * 1024;
  const Quiet_Run quiet;
  Script_Line line{1, 1, "ADD", ""};
  Process_Options once_options = options;
  Prepared_Disc_Image planned;
  if (!Stops_Not([&] { planned = Prepare_Disc_Image(line, file, format, options, Prepare_Mode::plan); }))
    return true;
  if (planned.image || planned.size > max_built_image)
    return planned.image == std::nullopt;
  Prepared_Disc_Image built;
  if (!Stops_Not([&] { built = Prepare_Disc_Image(line, file, format, options, Prepare_Mode::build); }))
    return false; // the plan read the same file without an error
  if (built.size != planned.size || built.size_before != planned.size_before ||
      (built.image && built.image->size() != built.size))
    return false;
  // Planning and building in one pass, as ADD with processing does, makes
  // the same image.
  Prepared_Disc_Image once;
  if (!Stops_Not([&] { once = Prepare_Disc_Image(line, file, format, once_options, Prepare_Mode::plan_and_build); }))
    return false;
  return once.size == built.size && once.size_before == built.size_before && once.image == built.image;
}

// ------------------------------------------------------------ EXTRACT and BACKUP

// The script word of an entry's object type, or empty.
inline std::string Type_Word(const Catalogue_Entry &entry) {
  return Known_Kind(entry) ? Object_Kind_Info(Kind_Of(entry)).word : "";
}

// The card image with a run of one BACKUP and an EXTRACT of each of the
// first entries its catalogue names (discs alternately as stored and
// interlaced), all written into the directory.
// Promises: the card is only read, whatever the run does.
inline bool Exercise_Extract(const std::uint8_t *data, std::size_t size, const std::filesystem::path &directory) {
  const std::span<const std::uint8_t> bytes = Clipped(data, size);
  Empty_Directory(directory);
  const std::string card = (directory / "card.img").string();
  Write_File(card, bytes);
  const Quiet_Run quiet;
  std::list<Script_Line> lines;
  std::uint32_t number = 0;
  const auto add_line = [&](const std::string &text) {
    ++number;
    lines.push_back(Script_Line{1, number, text, text});
  };
  add_line("BACKUP " + (directory / "backup").string());
  Stops_Not([&] {
    Card_Device device(card, 0);
    const Card_Header header(device);
    const Card_Catalogue catalogue(device, header, Card_Catalogue::catalogue_address, header.entry_count());
    for (const auto &entry : catalogue.entries()) {
      if (lines.size() > max_extract_lines)
        break;
      const std::string word = Type_Word(*entry);
      if (word.empty())
        continue;
      std::string text = "EXTRACT " + word + " ";
      if (entry->type == object_type::medium &&
          (entry->subtype == medium_subtype::dfs_disc || entry->subtype == medium_subtype::adfs_disc))
        text += number % 2 == 0 ? "I " : "N ";
      if (entry->type == object_type::fs || entry->type == object_type::ue)
        text += std::to_string(entry->subtype);
      else
        text += entry->name;
      add_line(text + " " + (directory / ("x" + std::to_string(number))).string());
    }
  });
  Run_Options options;
  options.device_path = card;
  Stops_Not([&] { Process_Card(options, lines); });
  const std::vector<std::uint8_t> after = Read_File(card);
  return std::equal(after.begin(), after.end(), bytes.begin(), bytes.end());
}

} // namespace program_exercise

#endif
