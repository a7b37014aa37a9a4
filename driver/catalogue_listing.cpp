/*
 * Writes a catalogue as a listing for people or as JSON lines, both in Compare_Entries order, and
 * moves std::cout aside so that the JSON listing alone reaches standard output. Write_Listings
 * picks the listings the options ask for. Keep_Standard_Output_For_Listing must run before
 * anything else is printed, since only what is printed after it goes to the error stream.
 * Listing_Output is std::cout until then, and the saved real output after it.
 */
#include "driver/catalogue_listing.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "card/card_catalogue.h"
#include "entries/catalogue_entry.h"
#include "entries/object_kind.h"
#include "services/byte_units.h"
#include "services/card_format.h"
#include "services/hex_text.h"
#include "services/json_text.h"
#include "services/messages.h"

namespace {

// Widths of the kind and size columns of the listing for people: the
// longest kind ("ZIRVA disc") and the longest size ("1023.9K").
constexpr int kind_width = 10;
constexpr int size_width = 7;

// The entries in the order a written catalogue has them.
std::vector<const Catalogue_Entry *> Sorted_Entries(const Card_Catalogue &catalogue) {
  std::vector<const Catalogue_Entry *> entries;
  entries.reserve(catalogue.entries().size());
  for (const auto &entry : catalogue.entries())
    entries.push_back(entry.get());
  // The stable sort keeps entries that Compare_Entries finds equal in their stored order, so the
  // same catalogue always lists the same way.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Catalogue_Entry *a, const Catalogue_Entry *b) { return Compare_Entries(*a, *b); });
  return entries;
}

// The script word of the entry's kind, or "UNKNOWN".
const char *Script_Word(const Catalogue_Entry &entry) {
  const Object_Kind kind = Kind_Of(entry);
  return kind == Object_Kind::Unknown ? "UNKNOWN" : Object_Kind_Info(kind).word;
}

// Text longer than the width is kept whole rather than cut, so a long kind or size shifts the rest
// of its line.
std::string Padded(std::string text, int width, bool right) {
  const auto w = static_cast<std::size_t>(width);
  if (text.size() < w)
    text.insert(right ? text.begin() : text.end(), w - text.size(), ' ');
  return text;
}

std::string Person_Line(const Catalogue_Entry &entry) {
  // A kind counts as known exactly when Script_Word finds a word for it; an unknown one shows its
  // raw type and subtype at the end of the line.
  const bool known = std::string(Script_Word(entry)) != "UNKNOWN";
  std::string line = Padded(known ? Kind_Text(entry, false) : "unknown", kind_width, false) + "  " +
                     Padded(Size_Text(entry.Data_Length()), size_width, true) + "  ";
  const std::string name = Printable_Name(entry.name);
  if (Has_Number(entry))
    line += std::to_string(entry.subtype) + (name.empty() ? "" : "  " + name);
  else
    line += name;
  // Only file entries carry load and execution addresses, each shown as four hexadecimal digits.
  if (const auto *file = dynamic_cast<const Catalogue_Entry_File *>(&entry))
    line += "  load " + Hex_Digits(file->load_address, 4) + " exec " + Hex_Digits(file->exec_address, 4);
  if (!known)
    line += "  (type " + std::to_string(entry.type) + ", subtype " + std::to_string(entry.subtype) + ")";
  if (entry.deleted())
    line += "  (deleted)";
  return line;
}

// This stays null until Keep_Standard_Output_For_Listing runs; after that it points at a stream
// that writes through std::cout's original buffer.
std::ostream *listing_output = nullptr; // set once std::cout is moved

} // namespace

std::string Size_Text(std::uint64_t bytes) {
  if (bytes < kilobyte)
    return std::to_string(bytes);
  // M from where K would round to 1024.0K.
  const std::uint64_t unit = (bytes * 10 + kilobyte / 2) / kilobyte < 10 * kilobyte ? kilobyte : megabyte;
  const char *suffix = unit == kilobyte ? "K" : "M";
  if (bytes % unit == 0)
    return std::to_string(bytes / unit) + suffix;
  const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + suffix;
}

void List_For_People(const Card_Catalogue &catalogue, std::ostream &out) {
  out << "\nFlash card catalogue\n====================\n"
      << Padded("Type", kind_width, false) << "  " << Padded("Size", size_width, true) << "  Name\n";
  std::uint64_t deleted_count = 0;
  std::uint64_t held = 0;
  const std::vector<const Catalogue_Entry *> entries = Sorted_Entries(catalogue);
  for (const Catalogue_Entry *entry : entries) {
    out << Person_Line(*entry) << "\n";
    if (entry->deleted()) {
      ++deleted_count;
      // A deleted object holds its allocated data and also the header sector below it.
      held += std::uint64_t{entry->Allocated_Size()} + card_sector_size;
    }
  }
  if (entries.empty())
    out << "<no entries>\n";
  const std::uint32_t end = catalogue.Catalogue_End();
  // When the free pointer is at or below the catalogue end, the free space shows as 0 instead of
  // wrapping round.
  const std::uint64_t free_space = catalogue.free_pointer() > end ? catalogue.free_pointer() - end : 0;
  out << "\n"
      << entries.size() << (entries.size() == 1 ? " object" : " objects") << ", " << deleted_count << " deleted; "
      << Size_Text(free_space) << " free, " << Size_Text(held) << " held by deleted objects" << std::endl;
}

void List_As_Json(const Card_Catalogue &catalogue, std::ostream &out) {
  for (const Catalogue_Entry *entry : Sorted_Entries(catalogue)) {
    Json_Object object;
    object.Text("type", Script_Word(*entry)).Text("name", entry->name);
    if (Has_Number(*entry))
      object.Number("number", entry->subtype);
    else
      object.Null("number");
    object.Number("address", entry->address)
        .Number("size", entry->Allocated_Size())
        .Number("length", entry->Data_Length());
    if (const auto *file = dynamic_cast<const Catalogue_Entry_File *>(entry)) {
      object.Number("load", file->load_address).Number("exec", file->exec_address);
    } else {
      object.Null("load").Null("exec");
    }
    object.Boolean("deleted", entry->deleted());
    out << object.Line() << "\n";
  }
  // The flush makes a failed write show up in the stream state that Write_Listings checks right
  // after this call.
  out.flush();
}

void Write_Listings(const Run_Options &options, const Card_Catalogue &catalogue) {
  if (options.list_catalogue)
    catalogue.List();
  if (options.list_for_people)
    List_For_People(catalogue, std::cout);
  if (options.json_listing) {
    // The JSON goes to the real standard output, while -L writes to std::cout, which under --json
    // reaches the error stream.
    std::ostream &out = Listing_Output();
    List_As_Json(catalogue, out);
    if (!out)
      Fatal_Error("cannot write to standard output");
  }
}

void Keep_Standard_Output_For_Listing() {
  // Without this return, a second call would save the error stream's buffer as the real output,
  // and standard output would be lost.
  if (listing_output != nullptr)
    return;
  static std::ostream real_output(std::cout.rdbuf());
  listing_output = &real_output;
  std::cout.rdbuf(std::cerr.rdbuf());
}

std::ostream &Listing_Output() { return listing_output != nullptr ? *listing_output : std::cout; }
