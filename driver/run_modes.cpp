#include "driver/run_modes.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "card/card_device.h"
#include "card/card_header.h"
#include "card/card_open.h"
#include "check/card_check.h"
#include "check/card_reclaim.h"
#include "check/card_recover.h"
#include "driver/catalogue_listing.h"
#include "driver/run_sequence.h"
#include "inspect/card_inspect.h"
#include "services/byte_units.h"
#include "services/card_format.h"
#include "services/host_files.h"
#include "services/messages.h"

namespace {

constexpr std::array<Option_Row, 15> Options{{
    {Option::discard, "-f", &Run_Options::discard_contents, nullptr, nullptr, nullptr},
    {Option::fake_format, "-x", &Run_Options::fake_format, nullptr, nullptr, nullptr},
    {Option::fake_whole_card, "-X", &Run_Options::fake_whole_card, nullptr, nullptr, nullptr},
    {Option::create, "--create", &Run_Options::create_card, &Run_Options::create_size, "<size>", nullptr},
    {Option::list, "-l", &Run_Options::list_catalogue, nullptr, nullptr, nullptr},
    {Option::list_for_people, "-L", &Run_Options::list_for_people, nullptr, nullptr, nullptr},
    {Option::json, "--json", &Run_Options::json_listing, nullptr, nullptr, nullptr},
    {Option::dry_run, "-n", &Run_Options::dry_run, nullptr, nullptr, nullptr},
    {Option::check, "--check", &Run_Options::check_card, nullptr, nullptr, nullptr},
    {Option::recover, "--recover", &Run_Options::recover_card, nullptr, nullptr, nullptr},
    {Option::over_sector_0, over_sector_0_option, &Run_Options::over_sector_0, nullptr, nullptr, "--recover --yes"},
    {Option::yes, "--yes", &Run_Options::confirmed, nullptr, nullptr, "--recover, or with -f and -x or -X"},
    {Option::reclaim, "--reclaim", &Run_Options::reclaim_card, nullptr, nullptr, nullptr},
    {Option::files, "--files", &Run_Options::list_files, &Run_Options::files_of, "<name>", nullptr},
    {Option::find, "--find", &Run_Options::find_files, &Run_Options::find_text, "<text>", nullptr},
}};

// The rows stand in the order of the enumeration, so an option is its index.
static_assert([] {
  for (std::size_t k = 0; k < Options.size(); ++k)
    if (static_cast<std::size_t>(Options[k].option) != k)
      return false;
  return true;
}());

const Option_Row &Row(Option option) { return Options[static_cast<std::size_t>(option)]; }

bool Listing_Asked(const Run_Options &options) {
  return options.list_catalogue || options.list_for_people || options.json_listing;
}

// --- The entries of the modes ---

// A script run: the script lines (or, without them, only the listings)
// on the card.
int Run_Script(const Run_Options &options, std::list<Script_Line> &lines) {
  if ((options.fake_format || options.fake_whole_card) && !options.discard_contents)
    Warning(std::string("'") + (options.fake_whole_card ? "-X" : "-x") + "' is ignored without '-f'",
            "'-x' and '-X' make up a header only together with '-f', which discards the card's contents");
  Process_Card(options, lines);
  return 0;
}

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

// --create: the new card image with an empty card; script lines and
// listings go on with it.
int Create_Card(const Run_Options &options, std::list<Script_Line> &lines) {
  const std::uint64_t size = Card_Image_Size(options.create_size);
  Create_Card_Image(options.device_path, size);
  std::cout << "\nMade the card image '" << options.device_path << "': an empty card of " << size << " bytes"
            << std::endl;
  if (lines.empty() && !Listing_Asked(options)) {
    std::cout << "\nFinished !\n";
    return 0;
  }
  return Run_Script(options, lines);
}

int Check(const Run_Options &options, std::list<Script_Line> &) {
  return Check_Card(options.device_path).findings == 0 ? 0 : 1;
}

int Recover(const Run_Options &options, std::list<Script_Line> &) {
  Recover_Card(options.device_path, options.confirmed, options.over_sector_0);
  return 0;
}

int Reclaim(const Run_Options &options, std::list<Script_Line> &) {
  Reclaim_Card(options.device_path, options.dry_run);
  return 0;
}

// A reclaim cut short leaves one object whole at neither of its places:
// looking inside the card waits until --reclaim has finished it, as every
// run does; a run cut short after its catalogue journal is only told of.
void Refuse_Cut_Reclaim(const std::string &device_path) {
  Card_Device device(device_path, 0);
  device.Set_Read_Only();
  Open_Card(device).Refuse_Hot(Card_Use::reads);
}

int List_Files(const Run_Options &options, std::list<Script_Line> &) {
  Refuse_Cut_Reclaim(options.device_path);
  return List_Medium_Files(options.device_path, options.files_of,
                           options.json_listing ? &Listing_Output() : nullptr);
}

int Find_Files(const Run_Options &options, std::list<Script_Line> &) {
  Refuse_Cut_Reclaim(options.device_path);
  return Find_Medium_Files(options.device_path, options.find_text,
                           options.json_listing ? &Listing_Output() : nullptr);
}

// --- The table ---

// The listings list the catalogue a script run leaves: a mode that only
// inspects or checks the card has none to list.
const std::vector<Option> Catalogue_Listings{Option::list, Option::list_for_people};
const std::vector<Option> Check_Modes{Option::check, Option::recover};

using enum Option;

const Mode Modes[] = {
    // A refused --create makes no file: the mixture is known before it.
    {create,
     "--create",
     {list, list_for_people, json},
     {},
     {{discard, fake_format, fake_whole_card, dry_run, yes, check, recover, reclaim, files, find}},
     Script_Lines::optional,
     Create_Card},
    {files, "--files", {json, dry_run}, {}, {Catalogue_Listings, Check_Modes}, Script_Lines::refused, List_Files},
    {find, "--find", {json, dry_run}, {}, {Catalogue_Listings, Check_Modes}, Script_Lines::refused, Find_Files},
    {reclaim, "--reclaim", {dry_run}, {}, {Catalogue_Listings, Check_Modes}, Script_Lines::refused, Reclaim},
    {check, "--check", {dry_run}, {}, {Catalogue_Listings}, Script_Lines::refused, Check},
    {recover,
     "--recover",
     {yes, over_sector_0},
     {{over_sector_0, {yes}, {}}},
     {Catalogue_Listings},
     Script_Lines::refused,
     Recover},
    // --yes also lets -x or -X make up a header over a partition table or a
    // file system.
    {std::nullopt,
     "a script run",
     {discard, fake_format, fake_whole_card, list, list_for_people, json, dry_run, yes},
     {{yes, {discard}, {fake_format, fake_whole_card}}},
     {},
     Script_Lines::required,
     Run_Script},
};

bool Takes(const Mode &mode, Option option) { return std::ranges::find(mode.accepts, option) != mode.accepts.end(); }

// The one refusal of a mode given an option it does not take.
std::string Refusal(const Mode &mode, Option refused) {
  const auto texts = [](const std::vector<Option> &options) {
    std::vector<std::string> result;
    for (const Option option : options)
      result.emplace_back(Row(option).text);
    return result;
  };
  for (const std::vector<Option> &together : mode.named_together)
    if (std::ranges::find(together, refused) != together.end())
      return std::string(mode.name) + " cannot be combined with " + Join_Keywords(texts(together));
  const Option_Row &row = Row(refused);
  if (row.goes_with != nullptr)
    return std::string(row.text) + " only goes with " + row.goes_with;
  if (!mode.option) {
    std::vector<std::string> takers;
    for (const Mode &taker : Modes)
      if (taker.option && Takes(taker, refused))
        takers.emplace_back(taker.name);
    return std::string(row.text) + " only goes with " + Join_Keywords(takers);
  }
  const Option first = std::min(*mode.option, refused), second = std::max(*mode.option, refused);
  return std::string(Row(first).text) + " and " + Row(second).text + " cannot be combined";
}

} // namespace

std::span<const Option_Row> Option_Table() { return Options; }

const Option_Row *Find_Option(const std::string &text) {
  const auto row = std::ranges::find_if(Options, [&](const Option_Row &r) { return text == r.text; });
  return row == Options.end() ? nullptr : &*row;
}

std::span<const Mode> Mode_Table() { return Modes; }

Expected<const Mode *> Choose_Mode(const Run_Options &options, bool has_script_lines) {
  const auto given = [&](Option option) { return options.*(Row(option).given); };
  const Mode &mode = *std::ranges::find_if(Modes, [&](const Mode &m) { return !m.option || given(*m.option); });
  for (const Option_Row &row : Options)
    if (given(row.option) && row.option != mode.option && !Takes(mode, row.option))
      return Failure{Refusal(mode, row.option)};
  for (const Option_Needs &needs : mode.needs) {
    const bool all = std::ranges::all_of(needs.all_of, given);
    const bool any = needs.any_of.empty() || std::ranges::any_of(needs.any_of, given);
    if (given(needs.option) && !(all && any))
      return Failure{std::string(Row(needs.option).text) + " only goes with " + Row(needs.option).goes_with};
  }
  if (mode.lines == Script_Lines::refused && has_script_lines)
    return Failure{std::string(mode.name) + " takes no script lines"};
  // A listing alone lists the card; anything that would change it needs a
  // script.
  if (mode.lines == Script_Lines::required && !has_script_lines &&
      !(Listing_Asked(options) && !options.discard_contents))
    return Failure{"no script lines to execute"};
  return &mode;
}
